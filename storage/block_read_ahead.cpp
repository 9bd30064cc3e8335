#include "storage/block_read_ahead.h"

CBlockReadAhead::CBlockReadAhead(IStorageDevice* device, uint32_t blockSectors, uint64_t first, uint32_t depth)
    : m_device(device),
      m_blockSectors(blockSectors),
      m_blocks(0),
      m_buffers(size_t(blockSectors) * kSectorSize),
      m_nextRead(first),
      m_nextTake(first) {
  if (depth < 2) depth = 2;
  const uint64_t total = device ? device->GetTotalSectors() : 0;
  if (blockSectors > 0) m_blocks = total / blockSectors + (total % blockSectors ? 1 : 0);
  m_slots.resize(depth);
  for (Slot& s : m_slots) s.bytes = m_buffers.Get();
  if (m_device && blockSectors > 0 && first < m_blocks) m_thread = std::thread([this] { Run(); });
}

CBlockReadAhead::~CBlockReadAhead() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CBlockReadAhead::Run() {
  const uint64_t depth = m_slots.size();
  const uint64_t total = m_device->GetTotalSectors();
  for (;;) {
    uint64_t n = 0;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      // One buffer stays with the window taken last.
      m_changed.wait(hold, [&] { return m_stop || m_nextRead < m_nextTake + depth - 1; });
      if (m_stop || m_nextRead >= m_blocks) return;
      n = m_nextRead;
    }
    // The slot of n is neither held nor waiting to be taken: read it unlocked.
    Slot& slot = m_slots[size_t(n % depth)];
    // A buffer someone still holds keeps its bytes: read into another.
    if (slot.bytes.use_count() > 1) slot.bytes = m_buffers.Get();
    const uint64_t first = n * m_blockSectors;
    slot.sectors = first < total ? (total - first < m_blockSectors ? total - first : m_blockSectors) : 0;
    // Unreadable sectors are noted for the thread that reads: kept with the
    // window for the one that takes it.
    UnreadableNotes::Reset();
    try {
      slot.ok = slot.sectors > 0 && m_device->ReadSectors(slot.bytes.get(), first, slot.sectors);
    } catch (...) {
      slot.ok = false;
    }
    slot.unreadable = UnreadableNotes::InBuffer(slot.bytes.get(), slot.sectors);
    UnreadableNotes::Reset();
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_nextRead = n + 1;
    }
    m_changed.notify_all();
  }
}

const uint8_t* CBlockReadAhead::Take(uint64_t n, bool* ok, uint64_t* sectors, const CSectorRangeList** unreadable) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (n != m_nextTake || n >= m_blocks || !m_thread.joinable()) return nullptr;
  m_changed.wait(hold, [&] { return m_nextRead > n; });
  m_nextTake = n + 1;
  const Slot& slot = m_slots[size_t(n % m_slots.size())];
  m_taken = slot.bytes;
  *ok = slot.ok;
  *sectors = slot.sectors;
  *unreadable = &slot.unreadable;
  hold.unlock();
  m_changed.notify_all();  // the buffer taken before is free again
  return slot.bytes.get();
}
