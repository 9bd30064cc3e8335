// Devices that sit directly on Windows handles: a physical disk, and the
// identity record by which a saved disk is found again.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win32.h"
#include "storage/device_io.h"
#include "storage/read_queue.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

#pragma pack(push, 1)
// Kept byte for byte in recovery-state files and compared byte for byte with
// a freshly built one, so every byte not written by a text stays zero.
struct DISK_IDENTITY {
  uint32_t BusType;  // STORAGE_BUS_TYPE, little-endian
  char Vendor[260];
  char Product[260];
  char Revision[260];
  char SerialNumber[260];
  char BusTypeName[260];
};
#pragma pack(pop)
static_assert(sizeof(DISK_IDENTITY) == 1304, "DISK_IDENTITY is a 1304-byte record");

const uint32_t kBusTypeUsb = 7;

// Ends the text before the second blank of its first pair of adjacent blanks,
// then skips leading blanks. The text ends at its NUL or after available bytes.
std::string TrimDeviceText(const char* text, size_t available);

class CDiskDevice : public IStorageDevice {
 public:
  // Disk numbers 0 to 19 open "\\.\PHYSICALDRIVE%d".
  explicit CDiskDevice(int diskNumber);
  ~CDiskDevice() override;

  // Bounded by the size that GetTotalSectors last found: nothing reads before
  // the size has been asked once. A read past the end is clipped; the rest of
  // the caller's buffer is left as it was.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // From the geometry, the length info or READ CAPACITY; stored for reads.
  uint64_t GetTotalSectors() override;
  BOOL Open() override;
  BOOL Close() override;
  // May run beside other tries (each through a handle of its own).
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override;
  bool GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) override;
  // Reads at once through handles of their own, as deep as the read queue
  // goes (ReadQueueDepthFor): not when the disk says it seeks, nor once a
  // read of this open has failed.
  bool ReadsBeside() override;
  bool ReadsOnceBeside() override { return ReadsBeside(); }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // Whether the disk says it incurs a seek penalty (it rotates); false when
  // it cannot tell. Asked once per open.
  bool Seeks();

  BOOL IsOpen() const;
  // -1 when the number lies outside 0 to 20.
  int GetDiskNumber() const;
  BOOL GetGeometry(DISK_GEOMETRY* geometry);
  // 255 when the geometry query fails.
  uint32_t GetTracksPerCylinder();
  // A control code without input and with a variable-size output: the buffer
  // grows while the device answers ERROR_INSUFFICIENT_BUFFER. On success the
  // caller owns *out (delete[]); returned (optional) gets the bytes returned.
  BOOL DeviceIoControlAlloc(uint8_t** out, DWORD code, DWORD* returned = nullptr);
  BOOL GetDiskIdentity(DISK_IDENTITY* identity);
  static const char* GetBusTypeName(uint32_t busType);

  static constexpr DWORD kControlBufferStart = 5952;
  static constexpr DWORD kControlBufferStep = 3840;
  // Stops a device that keeps asking for more from growing the buffer forever.
  static constexpr DWORD kControlBufferLimit = 1024 * 1024;

 private:
  // Capacity (last LBA + 1) from READ CAPACITY(10) through SCSI pass-through; 0 on failure.
  uint64_t ReadCapacity(UCHAR targetId);

  HANDLE m_hDevice;
  int m_nDiskNumber;
  // Asked again by every GetTotalSectors, which any reading thread may call.
  std::atomic<uint64_t> m_llTotalSectors;
  IDeviceIo* m_io;
  std::mutex m_readLock;  // a read is a seek and a read on the one handle
  ReadFailureRun m_failures;
  CReadHandles m_reads;
  std::atomic<bool> m_bFailed{false};
  std::atomic<int> m_seeks{-1};  // -1 not asked yet
};
