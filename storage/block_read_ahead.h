// Reads the windows of a device one after the other on a thread of its own,
// a few ahead of the one its user works on, so that reading the next window
// and working on this one overlap.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/block_buffers.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

class CBlockReadAhead {
 public:
  // Windows of blockSectors sectors from window first on; depth buffers (at
  // least 2), one of them the one taken last. The device is not owned and
  // must allow a read from another thread beside its user's reads.
  CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, uint64_t first, uint32_t depth);
  ~CBlockReadAhead();
  CBlockReadAhead(const CBlockReadAhead&) = delete;
  CBlockReadAhead& operator=(const CBlockReadAhead&) = delete;

  // Window n, when it is the next in order, as one read of it gives it: its
  // bytes (valid until the next Take), whether that read succeeded, the
  // sectors it asked for and those of them noted unreadable (0-based, valid
  // until the next Take). Null when n is not the next window or lies past
  // the device's end.
  const uint8_t* Take(uint64_t n, bool* ok, uint64_t* sectors, const CSectorRangeList** unreadable);
  // The buffer Take handed out last, for a holder that keeps its bytes past
  // the next Take (the reading then goes on in another buffer).
  SharedBlock HoldTaken() const { return m_taken; }

 private:
  struct Slot {
    std::shared_ptr<uint8_t> bytes;
    uint64_t sectors = 0;
    bool ok = false;
    CSectorRangeList unreadable;  // noted on the reading thread
  };
  void Run();

  IStorageDevice* m_device;
  uint32_t m_blockSectors;
  uint64_t m_blocks;  // windows of the device when the reading began
  CBlockBuffers m_buffers;
  std::vector<Slot> m_slots;
  SharedBlock m_taken;  // the user's thread only
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_nextRead;  // the window the reader reads next
  uint64_t m_nextTake;  // the window Take hands out next
  bool m_stop = false;
  std::thread m_thread;
};
