// Reads the windows of a device a few ahead of the one its user works on,
// so that reading the next windows and working on this one overlap. A device
// that allows reads beside each other (an image file) is read by several
// threads at once, each taking a run of windows in turn; any other by one,
// one request at a time.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/memory_use.h"
#include "storage/block_buffers.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

class CBlockReadAhead {
 public:
  // Windows of blockSectors sectors from window first on; depth buffers (at
  // least 2, and room for a run of windows for each reader and one more
  // besides the one taken last). readers: threads that read at once, 0 for
  // ReadersFor. zerosAsHoles: a window read whole (nothing noted
  // unreadable) that holds nothing but zeros is handed out as a hole.
  // The device is not owned and must allow a read from another thread
  // beside its user's reads.
  CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, uint64_t first, uint32_t depth, unsigned readers = 0,
                  bool zerosAsHoles = false);
  // The same over a list of spans instead of the device's windows: window n
  // is spans[n], read whole as asked (a span past the device's end fails as
  // the device fails it). Spans are at most blockSectors long.
  struct Span {
    uint64_t first;
    uint32_t sectors;
  };
  CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, std::vector<Span> spans, uint32_t depth,
                  unsigned readers = 0);
  ~CBlockReadAhead();
  CBlockReadAhead(const CBlockReadAhead&) = delete;
  CBlockReadAhead& operator=(const CBlockReadAhead&) = delete;

  // Window n, when it is the next in order, as one read of it gives it: its
  // bytes (valid until the next Take), whether that read succeeded, the
  // sectors it asked for and those of them noted unreadable (0-based, valid
  // until the next Take). Null when n is not the next window or lies past
  // the device's end. However many threads read, each window is what a
  // lone reader reading them in order would have given. The readers work
  // for the operation of the thread that made this: a window they had no
  // memory to read throws std::bad_alloc here, on the user's thread.
  const uint8_t* Take(uint64_t n, bool* ok, uint64_t* sectors, const CSectorRangeList** unreadable);
  // The buffer Take handed out last, for a holder that keeps its bytes past
  // the next Take (the reading then goes on in another buffer).
  SharedBlock HoldTaken() const { return m_taken; }
  // Whether the window Take handed out last is a hole of the device, or was
  // read as nothing but zeros when those are taken as holes: every sector of
  // it reads as zeros (the bytes are the zeros kept for that).
  bool TakenIsHole() const { return m_taken && m_taken == m_zero; }

  // Readers for a device: one unless it reads beside, else the read queue's
  // depth (ReadQueueDepthFor).
  static unsigned ReadersFor(IStorageDevice* device);
  // Windows a reader takes at once while reads go beside each other (at
  // most): the readers and the user meet once a run, not once a window.
  static const uint32_t kRunWindows = 4;

 private:
  struct Slot {
    std::shared_ptr<uint8_t> own;  // the buffer read into
    bool zero = false;             // the window is a hole: m_zero is handed out
    std::atomic<uint64_t> window{~0ULL};  // the window it holds, once read
    uint64_t sectors = 0;
    bool ok = false;
    CSectorRangeList unreadable;  // noted on the reading thread
    bool shortOfMemory = false;   // the reading ran out of memory
  };
  void Init(uint32_t depth, unsigned readers);
  void Start(unsigned readers);
  void Run();
  // Reads window n into its slot; false when a try beside others failed.
  bool ReadWindow(uint64_t n, bool beside);
  bool ReadWindowInto(Slot& slot, uint64_t n, bool beside);
  // Windows the next reader would take from m_nextRead (under m_lock).
  uint64_t RunAt(uint64_t next) const;
  // Whether a reader may take a run: exact under m_lock; without it, never
  // less than there is (what the user's thread asks before waking one).
  bool RoomToRead() const;

  IStorageDevice* m_device;
  const lmx::MemoryUse m_use = lmx::CurrentMemoryUse();  // the readers' operation
  uint32_t m_blockSectors;
  uint64_t m_blocks;  // windows of the device when the reading began
  uint64_t m_total;   // its sectors then
  std::vector<Span> m_spans;  // the windows, when given as spans
  bool m_zerosAsHoles = false;
  CBlockBuffers m_buffers;
  std::shared_ptr<uint8_t> m_zero;  // one window of zeros, never written
  std::unique_ptr<Slot[]> m_slots;
  uint64_t m_depth = 0;
  uint64_t m_run = 1;   // windows a reader takes at once while reading beside
  SharedBlock m_taken;  // the user's thread only
  std::mutex m_lock;
  std::condition_variable m_toRead;  // readers wait for room to read a run
  std::condition_variable m_toTake;  // Take waits for its window
  std::atomic<uint64_t> m_nextRead;  // the window a reader reads next (set under m_lock)
  // The window Take hands out next: set by the user's thread alone, so a
  // window already read is taken without the lock.
  std::atomic<uint64_t> m_nextTake;
  std::atomic<unsigned> m_readersWaiting{0};
  bool m_takeWaiting = false;  // under m_lock
  // Windows are tried beside each other until a try fails; from that window
  // on they are read again one at a time, in order, by ReadSectors.
  std::atomic<bool> m_beside;
  uint64_t m_redoFrom = ~0ULL;
  std::atomic<unsigned> m_inFlight{0};
  bool m_stop = false;
  // The stream of reads of the thread that asked for the windows: the
  // readers read in it (a run of failures is its own).
  uint64_t m_stream;
  std::vector<std::thread> m_threads;
};
