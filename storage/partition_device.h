// Devices stacked on another device: a window over a run of its sectors, and
// a cache of one window of consecutive sectors.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "storage/block_buffers.h"
#include "storage/storage_device.h"

// Sector 0 is the parent's sector start. The parent is not owned.
class CBasicPartitionDevice : public IStorageDevice {
 public:
  CBasicPartitionDevice(IStorageDevice* parent, uint64_t start, uint64_t sectorCount);
  ~CBasicPartitionDevice() override {}

  // Refuses a request that starts at or beyond the end or is longer than the
  // whole window; clips one that runs past the end and zero-fills the rest.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_llSectorCount; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  bool ReadsBeside() override { return m_pParent && m_pParent->ReadsBeside(); }
  // Only requests wholly inside the window.
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override;

  IStorageDevice* GetParent() const { return m_pParent; }
  uint64_t GetStartSector() const { return m_llStart; }
  // Which table copy listed the window and the entry's name ("backup GPT,
  // "Basic data""), for the rows that show it; empty for an MBR entry.
  void SetTableSource(const std::string& text) { m_tableSource = text; }
  const std::string& GetTableSource() const { return m_tableSource; }

 private:
  IStorageDevice* m_pParent;
  uint64_t m_llStart;
  uint64_t m_llSectorCount;
  std::string m_tableSource;
};

// The table source of a device that is a partition window, else "".
std::string TableSourceOf(IStorageDevice* device);

// Serves reads that start inside the loaded window from memory. The inner
// device is not owned and must not be null.
class CStorageDeviceWithCache : public IStorageDevice {
 public:
  static constexpr uint32_t kDefaultBlockSize = 1000;
  static constexpr uint64_t kNoBlock = ~0ULL;

  explicit CStorageDeviceWithCache(IStorageDevice* inner);
  ~CStorageDeviceWithCache() override;

  // New window size in sectors; forgets the loaded window. FALSE only when
  // the window would not fit in a 32-bit byte count.
  BOOL SetBlockSize(uint32_t sectors);
  uint32_t GetBlockSize() const { return m_nBlockSize; }
  BOOL IsValidBlock(uint32_t n);
  // Loads window n. A failed inner read leaves no window loaded, so that its
  // sectors are read from the inner device (and fail there) instead of being
  // served from a half-filled buffer.
  BOOL LoadBlock(uint32_t n);
  // The loaded window's index, kNoBlock when none.
  uint64_t GetLoadedBlock() const { return m_llLoadedBlock; }
  // The loaded window's bytes of sectors first .. first + count - 1, or null
  // when they do not all lie in it: lets a reader look without copying. Valid
  // until the next LoadBlock, SetBlockSize or Close.
  const uint8_t* PeekLoadedSectors(uint64_t first, uint64_t count) const;
  // The loaded window's buffer, shared, when it came from the reading ahead
  // (null otherwise): a holder may keep its bytes past the next LoadBlock.
  SharedBlock HoldLoadedWindow() const;
  // From now on LoadBlock takes windows that a thread of their own read
  // ahead, depth of them at most, while the caller works on the one it
  // loaded (the same bytes and the same answers as reading each itself).
  // For a caller that loads the windows in order; one out of order starts
  // the reading ahead again from there. Ends with SetBlockSize or the cache.
  // With zerosAsHoles a window read whole that holds nothing but zeros is
  // taken as a hole too (LoadedWindowIsHole).
  void StartReadAhead(uint32_t depth, bool zerosAsHoles = false);
  // Sectors of the loaded window that hold data (0 when none is loaded).
  uint64_t GetLoadedSectors() const { return m_llLoadedBlock == kNoBlock ? 0 : m_llLoadedSectors; }
  // Serves window n from bytes another cache loaded, as if this one had
  // loaded them (sectors of them hold data), and keeps them until the next
  // load; null bytes leave no window loaded. Lets several readers each work
  // on a window of their own while the windows are read only once.
  void ShowWindow(uint64_t n, SharedBlock bytes, uint64_t sectors);
  // Whether the loaded window came from the reading ahead as a hole of the
  // device (every sector reads as zeros, and none was read) or, when asked
  // for, as a window read whole of nothing but zeros.
  bool LoadedWindowIsHole() const;
  // Shows windows n .. n + windows - 1 (whole windows) as zeros, zeros being
  // one window of them, in place of what is loaded: until the next load or
  // show, or EndZeros, which puts back the window loaded before.
  void ShowZeros(uint64_t n, uint64_t windows, SharedBlock zeros);
  void EndZeros();

  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override;
  BOOL Open() override;
  BOOL Close() override;

 private:
  void StopReadAhead();
  // Window n (sectors long) from the reading ahead into m_pBuffer, with the
  // read's answer in *read; false when it must be read here.
  bool TakeReadAhead(uint32_t n, uint64_t sectors, BOOL* read);

  IStorageDevice* m_pInner;
  uint8_t* m_pBuffer;  // the loaded window: m_pOwnBuffer, or a read-ahead buffer
  uint8_t* m_pOwnBuffer = nullptr;
  SharedBlock m_shown;  // the window another cache loaded, when shown
  class CBlockReadAhead* m_pAhead = nullptr;
  uint32_t m_nAheadDepth = 0;
  bool m_aheadZerosAsHoles = false;
  uint32_t m_nBlockSize;
  uint64_t m_llLoadedBlock;
  uint64_t m_llLoadedSectors;  // sectors of the loaded window that hold data
  // Windows of zeros shown from m_llLoadedBlock on (0: one window, as loaded),
  // and what they were shown in place of.
  uint64_t m_llZeroWindows = 0;
  struct Loaded {
    uint8_t* buffer = nullptr;
    SharedBlock shown;
    uint64_t block = kNoBlock, sectors = 0;
  } m_beforeZeros;
};
