#include "storage/block_read_ahead.h"

#include <cstring>
#include <new>
#include <system_error>

#include "storage/read_queue.h"

namespace {

// Whether sectors of bytes are all zeros: looked at on the reading thread,
// while they are still in its cache, a line at a time.
bool AllZeros(const uint8_t* bytes, uint64_t sectors) {
  const size_t n = size_t(sectors) * kSectorSize;
  for (size_t at = 0; at < n; at += 64) {
    uint64_t w[8];
    std::memcpy(w, bytes + at, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return false;
  }
  return true;
}

}  // namespace

unsigned CBlockReadAhead::ReadersFor(IStorageDevice* device) {
  if (!device || !device->ReadsBeside()) return 1;
  // Each reader keeps one request in flight: as many as the queue is deep.
  return ReadQueueDepthFor(false);
}

CBlockReadAhead::CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, uint64_t first, uint32_t depth,
                                 unsigned readers, bool zerosAsHoles)
    : m_device(device),
      m_blockSectors(blockSectors),
      m_blocks(0),
      m_total(0),
      m_zerosAsHoles(zerosAsHoles),
      m_buffers(size_t(blockSectors) * kSectorSize),
      m_nextRead(first),
      m_nextTake(first),
      m_beside(device && device->ReadsBeside()),
      m_stream(CReadStream::Current()) {
  m_total = device ? device->GetTotalSectors() : 0;
  if (blockSectors > 0) m_blocks = m_total / blockSectors + (m_total % blockSectors ? 1 : 0);
  Init(depth, readers);
  if (!m_device || blockSectors == 0 || first >= m_blocks) return;
  Start(readers);
}

CBlockReadAhead::CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, std::vector<Span> spans,
                                 uint32_t depth, unsigned readers)
    : m_device(device),
      m_blockSectors(blockSectors),
      m_blocks(0),
      m_total(0),
      m_spans(std::move(spans)),
      m_buffers(size_t(blockSectors) * kSectorSize),
      m_nextRead(0),
      m_nextTake(0),
      m_beside(device && device->ReadsBeside()),
      m_stream(CReadStream::Current()) {
  for (Span& s : m_spans)
    if (s.sectors > blockSectors) s.sectors = blockSectors;
  m_blocks = m_spans.size();
  Init(depth, readers);
  if (!m_device || blockSectors == 0 || m_blocks == 0) return;
  Start(readers);
}

void CBlockReadAhead::Init(uint32_t depth, unsigned readers) {
  if (readers == 0) readers = ReadersFor(m_device);
  if (!m_beside) readers = 1;
  // Runs only where there are windows enough for every reader to have a
  // few: a short list keeps all of its reads in flight at once.
  m_run = m_blocks / (2 * uint64_t(readers));
  if (m_run > kRunWindows) m_run = kRunWindows;
  if (m_run < 1 || !m_beside) m_run = 1;
  // Each reader fills a run while the user works through another.
  const uint64_t least = (uint64_t(readers) + 1) * m_run + 1;
  m_depth = depth < least ? least : depth;
  m_slots.reset(new Slot[size_t(m_depth)]);
}

void CBlockReadAhead::Start(unsigned readers) {
  if (readers == 0) readers = ReadersFor(m_device);
  if (!m_beside) readers = 1;
  if (m_beside || m_zerosAsHoles) {
    const size_t bytes = size_t(m_blockSectors) * kSectorSize;
    m_zero = std::shared_ptr<uint8_t>(new uint8_t[bytes](), std::default_delete<uint8_t[]>());
  }
  m_threads.emplace_back([this] { Run(); });
  for (unsigned k = 1; k < readers; ++k) {
    try {
      m_threads.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // fewer readers read the same windows
    }
  }
}

CBlockReadAhead::~CBlockReadAhead() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_toRead.notify_all();
  for (std::thread& t : m_threads) t.join();
}

uint64_t CBlockReadAhead::RunAt(uint64_t next) const {
  if (next >= m_blocks) return 0;
  const uint64_t run = m_beside ? m_run : 1;
  return m_blocks - next < run ? m_blocks - next : run;
}

bool CBlockReadAhead::RoomToRead() const {
  // One buffer stays with the window taken last; reads one at a time wait
  // for every try beside others to end.
  const uint64_t next = m_nextRead.load();
  const uint64_t run = RunAt(next);
  return run > 0 && next + run < m_nextTake.load() + m_depth && (m_beside || m_inFlight == 0);
}

bool CBlockReadAhead::ReadWindow(uint64_t n, bool beside) {
  Slot& slot = m_slots[size_t(n % m_depth)];
  slot.shortOfMemory = false;
  try {
    return ReadWindowInto(slot, n, beside);
  } catch (const std::bad_alloc&) {
    // Told to the user's thread when it takes the window, not as a failed read.
    UnreadableNotes::Reset();
    slot.shortOfMemory = true;
    slot.ok = false;
    slot.zero = false;
    return true;
  }
}

bool CBlockReadAhead::ReadWindowInto(Slot& slot, uint64_t n, bool beside) {
  // A buffer someone still holds keeps its bytes: read into another.
  if (!slot.own || slot.own.use_count() > 1) slot.own = m_buffers.Get();
  uint64_t first = n * m_blockSectors;
  if (m_spans.empty()) {
    slot.sectors = first < m_total ? (m_total - first < m_blockSectors ? m_total - first : m_blockSectors) : 0;
  } else {
    first = m_spans[size_t(n)].first;
    slot.sectors = m_spans[size_t(n)].sectors;
  }
  slot.zero = false;
  if (beside) {
    int tried = IStorageDevice::kTriedNot;
    try {
      if (slot.sectors > 0) tried = m_device->TryReadBeside(slot.own.get(), first, slot.sectors);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      tried = IStorageDevice::kTriedNot;
    }
    slot.ok = tried != IStorageDevice::kTriedNot;
    slot.zero = tried == IStorageDevice::kTriedHole ||
                (tried == IStorageDevice::kTriedRead && m_zerosAsHoles && AllZeros(slot.own.get(), slot.sectors));
    slot.unreadable.Clear();
    return slot.ok;
  }
  // Unreadable sectors are noted for the thread that reads: kept with the
  // window for the one that takes it.
  UnreadableNotes::Reset();
  try {
    slot.ok = slot.sectors > 0 && m_device->ReadSectors(slot.own.get(), first, slot.sectors);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    slot.ok = false;
  }
  slot.unreadable = UnreadableNotes::InBuffer(slot.own.get(), slot.sectors);
  UnreadableNotes::Reset();
  slot.zero =
      slot.ok && m_zerosAsHoles && slot.unreadable.SectorCount() == 0 && AllZeros(slot.own.get(), slot.sectors);
  return true;
}

void CBlockReadAhead::Run() {
  CReadStream joined(m_stream);
  lmx::MemoryUseScope use(m_use);
  for (;;) {
    uint64_t n = 0, run = 0;
    bool beside = false;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      if (!m_stop && !RoomToRead()) {
        ++m_readersWaiting;
        m_toRead.wait(hold, [&] { return m_stop || RoomToRead(); });
        --m_readersWaiting;
      }
      if (m_stop) return;
      n = m_nextRead.load();
      run = RunAt(n);
      m_nextRead.store(n + run);
      ++m_inFlight;
      beside = m_beside;
      // Room for more than this run: another reader that waits may go too.
      if (m_readersWaiting.load() > 0 && RoomToRead()) m_toRead.notify_one();
    }
    // The slots of the run are neither held nor waiting to be taken, and no
    // other reader has its windows: read them unlocked.
    uint64_t done = 0;
    while (done < run && ReadWindow(n + done, beside)) ++done;
    const bool failed = done < run;
    bool others = false, wake = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      --m_inFlight;
      // Reads one at a time wait for the one before them to end.
      others = !m_beside;
      for (uint64_t k = 0; k < done; ++k)
        if (!beside || n + k < m_redoFrom) m_slots[size_t((n + k) % m_depth)].window.store(n + k);
      if (failed) {
        // A lone reader would have read this window by ReadSectors, and the
        // ones after it with what that read learnt of failures.
        const uint64_t at = n + done;
        m_beside = false;
        if (at < m_redoFrom) m_redoFrom = at;
        if (m_nextRead.load() > m_redoFrom) m_nextRead.store(m_redoFrom);
        // Later windows read beside before this failure was known are read
        // again too; none of them has been taken, as this one has not.
        for (uint64_t w = at + 1; w < at + m_depth && w < m_blocks; ++w) {
          Slot& later = m_slots[size_t(w % m_depth)];
          if (later.window.load() == w) later.window.store(~0ULL);
        }
        others = true;
      }
      wake = m_takeWaiting && done > 0;
    }
    if (wake) m_toTake.notify_one();
    if (others) m_toRead.notify_all();
  }
}

const uint8_t* CBlockReadAhead::Take(uint64_t n, bool* ok, uint64_t* sectors, const CSectorRangeList** unreadable) {
  if (n != m_nextTake.load() || n >= m_blocks || m_threads.empty()) return nullptr;
  const Slot& slot = m_slots[size_t(n % m_depth)];
  if (slot.window.load() != n) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_takeWaiting = true;
    m_toTake.wait(hold, [&] { return slot.window.load() == n; });
    m_takeWaiting = false;
  }
  if (slot.shortOfMemory) throw std::bad_alloc();
  // The buffer taken before is let go before the readers may read into its
  // slot again.
  m_taken = slot.zero ? m_zero : slot.own;
  *ok = slot.ok;
  *sectors = slot.sectors;
  *unreadable = &slot.unreadable;
  m_nextTake.store(n + 1);
  // A reader waits for room for a whole run: woken once there is.
  if (m_readersWaiting.load() > 0 && RoomToRead()) {
    { std::lock_guard<std::mutex> hold(m_lock); }
    m_toRead.notify_one();
  }
  return m_taken.get();
}
