// A drive-letter volume ("\\.\%c:") and a raw image file as sector devices.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32.h"
#include "storage/device_io.h"
#include "storage/read_queue.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

class CVolumeDevice : public IStorageDevice {
 public:
  // The letter is kept as given; Open accepts it when its upper case is A to Z.
  explicit CVolumeDevice(char driveLetter);
  ~CVolumeDevice() override;

  // No clipping: TRUE when exactly count whole sectors were read.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // Cylinders x tracks x sectors of the volume's geometry; without one, the
  // length info, then the handle's file size (/ 512); 0 when all fail.
  uint64_t GetTotalSectors() override;
  BOOL Open() override;
  BOOL Close() override;
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override;
  bool GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) override;

  BOOL IsOpen() const;
  char GetDriveLetter() const { return m_cDriveLetter; }
  // MediaType of the geometry (11 removable, 12 fixed, 0 unknown or failed).
  uint32_t GetMediaType();
  // GetDiskFreeSpaceA on the letter's root succeeds.
  BOOL IsAccessible();

 private:
  HANDLE m_hDevice;
  char m_cDriveLetter;
  IDeviceIo* m_io;
  std::mutex m_readLock;  // a read is a seek and a read on the one handle
  ReadFailureRun m_failures;
  uint64_t m_knownSectors = 0;  // asked on the first failed read
};

class CImageFileDevice : public IStorageDevice {
 public:
  // The path is kept only when it has 1 to 259 characters; null skips Open.
  explicit CImageFileDevice(const char* path);
  ~CImageFileDevice() override;

  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // File size / 512, the partial tail dropped; 0 when not open. Asked of the
  // file once per open: an image does not grow while it is read.
  uint64_t GetTotalSectors() override;
  BOOL Open() override;
  BOOL Close() override;
  // Positioned reads of one file: any number at once, until a read fails
  // (from then on every read goes through ReadSectors, one at a time).
  bool ReadsBeside() override { return true; }
  bool ReadsOnceBeside() override { return true; }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override;
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override;
  bool GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) override;

  BOOL IsOpen() const;
  const char* GetPath() const { return m_szPath; }

 private:
  // One try of sectors [first, first + count) through h (a handle of
  // m_reads), the holes of a sparse file
  // zeros that are not read: 1 read, 0 the end of the data, -1 an I/O error
  // (as TryWholeSectors). With allHole, a request that is all one hole sets
  // it and leaves the buffer as it was. Any thread, any number at once.
  int TryWithHoles(HANDLE h, uint8_t* buffer, uint64_t first, uint64_t count, bool* allHole);
  // What lies at byte pos, up to *end (at most stop): under m_holesLock.
  enum Piece { kPieceData, kPieceHole, kPieceUnknown, kPieceEnd, kPieceError };
  Piece NextPiece(uint64_t pos, uint64_t stop, uint64_t* end);

  HANDLE m_hFile;
  char m_szPath[520];
  IDeviceIo* m_io;
  CReadHandles m_reads;   // reads at once each through a handle of their own
  std::mutex m_readLock;  // one failing read at a time: the run of failures
  ReadFailureRun m_failures;
  std::atomic<bool> m_bFailed{false};  // a read of this open met an I/O error
  std::atomic<uint64_t> m_llTotal{~0ULL};  // sectors, once asked
  std::mutex m_holesLock;
  // What the file said of [0, m_llKnownTo): its data lies in m_stretches
  // (in order), the rest is holes. Not asked again once the file cannot
  // tell its holes.
  bool m_bHolesKnown = true;
  uint64_t m_llKnownTo = 0;
  std::vector<IDeviceIo::Stretch> m_stretches;
  uint64_t m_llFileSize = ~0ULL;  // asked when a hole runs to the end
};

// Reads length bytes at offset, going on after a short read: a file on a
// failing device can answer a read that crosses a bad sector with the bytes
// before it (a file system that splits requests, as FUSE under Wine does),
// which is not its end. 1 every byte read, 0 the end of the data, -1 an I/O
// error.
int ReadAllAt(IDeviceIo* io, HANDLE h, uint64_t offset, uint8_t* buffer, DWORD length);

// A positioned read of count x 512 bytes at first x 512 (ReadAllAt): 1 every
// sector read, 0 the end of the data or a refused request (requests beyond
// 32-bit byte counts are refused), -1 an I/O error.
int TryWholeSectors(IDeviceIo* io, HANDLE h, uint8_t* buffer, uint64_t first, uint64_t count);
