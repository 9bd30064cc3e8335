#include "storage/block_read_ahead.h"

#include <system_error>

#include "storage/read_queue.h"

unsigned CBlockReadAhead::ReadersFor(IStorageDevice* device) {
  if (!device || !device->ReadsBeside()) return 1;
  // Each reader keeps one request in flight: as many as the queue is deep.
  return ReadQueueDepthFor(false);
}

CBlockReadAhead::CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, uint64_t first, uint32_t depth,
                                 unsigned readers)
    : m_device(device),
      m_blockSectors(blockSectors),
      m_blocks(0),
      m_total(0),
      m_buffers(size_t(blockSectors) * kSectorSize),
      m_nextRead(first),
      m_nextTake(first),
      m_beside(device && device->ReadsBeside()) {
  if (readers == 0) readers = ReadersFor(device);
  if (!m_beside) readers = 1;
  if (depth < readers + 2) depth = readers + 2;
  m_total = device ? device->GetTotalSectors() : 0;
  if (blockSectors > 0) m_blocks = m_total / blockSectors + (m_total % blockSectors ? 1 : 0);
  m_slots.resize(depth);
  for (Slot& s : m_slots) s.own = m_buffers.Get();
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
      m_beside(device && device->ReadsBeside()) {
  if (readers == 0) readers = ReadersFor(device);
  if (!m_beside) readers = 1;
  if (depth < readers + 2) depth = readers + 2;
  for (Span& s : m_spans)
    if (s.sectors > blockSectors) s.sectors = blockSectors;
  m_blocks = m_spans.size();
  m_slots.resize(depth);
  for (Slot& s : m_slots) s.own = m_buffers.Get();
  if (!m_device || blockSectors == 0 || m_blocks == 0) return;
  Start(readers);
}

void CBlockReadAhead::Start(unsigned readers) {
  if (m_beside) {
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

void CBlockReadAhead::Run() {
  const uint64_t depth = m_slots.size();
  for (;;) {
    uint64_t n = 0;
    bool beside = false;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      // One buffer stays with the window taken last; reads one at a time
      // wait for every try beside others to end.
      m_toRead.wait(hold, [&] {
        return m_stop || (m_nextRead < m_blocks && m_nextRead < m_nextTake + depth - 1 && (m_beside || m_inFlight == 0));
      });
      if (m_stop) return;
      n = m_nextRead++;
      ++m_inFlight;
      beside = m_beside;
    }
    // The slot of n is neither held nor waiting to be taken, and no other
    // reader has n: read it unlocked.
    Slot& slot = m_slots[size_t(n % depth)];
    // A buffer someone still holds keeps its bytes: read into another.
    if (slot.own.use_count() > 1) slot.own = m_buffers.Get();
    uint64_t first = n * m_blockSectors;
    if (m_spans.empty()) {
      slot.sectors = first < m_total ? (m_total - first < m_blockSectors ? m_total - first : m_blockSectors) : 0;
    } else {
      first = m_spans[size_t(n)].first;
      slot.sectors = m_spans[size_t(n)].sectors;
    }
    slot.zero = false;
    bool read = true;
    if (beside) {
      int tried = IStorageDevice::kTriedNot;
      try {
        if (slot.sectors > 0) tried = m_device->TryReadBeside(slot.own.get(), first, slot.sectors);
      } catch (...) {
        tried = IStorageDevice::kTriedNot;
      }
      read = tried != IStorageDevice::kTriedNot;
      slot.ok = read;
      slot.zero = tried == IStorageDevice::kTriedHole;
      slot.unreadable.Clear();
    } else {
      // Unreadable sectors are noted for the thread that reads: kept with the
      // window for the one that takes it.
      UnreadableNotes::Reset();
      try {
        slot.ok = slot.sectors > 0 && m_device->ReadSectors(slot.own.get(), first, slot.sectors);
      } catch (...) {
        slot.ok = false;
      }
      slot.unreadable = UnreadableNotes::InBuffer(slot.own.get(), slot.sectors);
      UnreadableNotes::Reset();
    }
    bool others = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      --m_inFlight;
      // Reads one at a time wait for the one before them to end.
      others = !m_beside;
      if (!read) {
        // A lone reader would have read this window by ReadSectors, and the
        // ones after it with what that read learnt of failures.
        m_beside = false;
        if (n < m_redoFrom) m_redoFrom = n;
        if (m_nextRead > m_redoFrom) m_nextRead = m_redoFrom;
        // Later windows read beside before this failure was known are read
        // again too; none of them has been taken, as this one has not.
        for (uint64_t w = n + 1; w < n + depth && w < m_blocks; ++w) {
          Slot& later = m_slots[size_t(w % depth)];
          if (later.window == w) later.window = ~0ULL;
        }
        others = true;
      } else if (!beside || n < m_redoFrom) {
        slot.window = n;
      }
    }
    m_toTake.notify_one();
    if (others) m_toRead.notify_all();
  }
}

const uint8_t* CBlockReadAhead::Take(uint64_t n, bool* ok, uint64_t* sectors, const CSectorRangeList** unreadable) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (n != m_nextTake || n >= m_blocks || m_threads.empty()) return nullptr;
  const Slot& slot = m_slots[size_t(n % m_slots.size())];
  m_toTake.wait(hold, [&] { return slot.window == n; });
  m_nextTake = n + 1;
  m_taken = slot.zero ? m_zero : slot.own;
  *ok = slot.ok;
  *sectors = slot.sectors;
  *unreadable = &slot.unreadable;
  hold.unlock();
  m_toRead.notify_one();  // the buffer taken before is free again: one more window may be read
  return m_taken.get();
}
