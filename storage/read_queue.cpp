/*
 * Lends handles on one device path to concurrent reads. Reset seeds the free list with the
 * device's own handle; Take pops from it, opens another or sleeps until Give refills it. One mutex
 * guards all of this, even while a handle is being opened.
 */
#include "storage/read_queue.h"

#include "storage/scan_settings.h"

uint32_t& ReadQueueDepthSetting() { return GetScanSettings()->nReadQueueDepth; }

unsigned ReadQueueDepthFor(bool seeks) {
  const unsigned set = ReadQueueDepthSetting();
  if (set > 0) return set < kMostReadQueueDepth ? set : kMostReadQueueDepth;
  return seeks ? 1 : kDefaultReadQueueDepth;
}

void CReadHandles::Reset(HANDLE main, const char* path, DWORD access, DWORD share, DWORD flags, unsigned depth) {
  // Must come before the lock: Close takes m_lock itself, and a std::mutex cannot be locked twice
  // by one thread.
  Close();
  std::lock_guard<std::mutex> hold(m_lock);
  m_main = IsValidDeviceHandle(main) ? main : nullptr;
  m_path = path ? path : "";
  m_access = access;
  m_share = share;
  m_flags = flags;
  m_depth = depth < 1 ? 1 : depth;
  if (m_main) m_free.push_back(m_main);
}

void CReadHandles::SetDepth(unsigned depth) {
  std::lock_guard<std::mutex> hold(m_lock);
  const unsigned open = unsigned(1 + m_extra.size());
  // With 3 handles open, a depth of 1 becomes 3, since open handles are not closed here.
  m_depth = depth < open ? open : depth;
}

void CReadHandles::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (HANDLE h : m_extra) m_io->CloseDevice(h);
  m_extra.clear();
  m_free.clear();
  m_main = nullptr;
}

HANDLE CReadHandles::Take() {
  std::unique_lock<std::mutex> hold(m_lock);
  if (!m_main) return nullptr;
  while (m_free.empty()) {
    if (1 + m_extra.size() < m_depth) {
      // Room first, so that giving a handle back never needs memory.
      m_extra.reserve(m_extra.size() + 1);
      // Room for every handle: with no extras yet this reserves 2, the main one and the one about
      // to open.
      m_free.reserve(m_extra.size() + 2);
      HANDLE h = m_io->OpenDevice(m_path.c_str(), m_access, m_share, OPEN_EXISTING, m_flags);
      if (IsValidDeviceHandle(h)) {
        m_extra.push_back(h);
        return h;
      }
      m_depth = unsigned(1 + m_extra.size());  // no more handles: the reads queue for these
    }
    m_freed.wait(hold);
    if (!m_main) return nullptr;
  }
  HANDLE h = m_free.back();
  m_free.pop_back();
  return h;
}

void CReadHandles::Give(HANDLE h) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // After Close the handle is dropped, not listed.
    if (!m_main) return;
    m_free.push_back(h);
  }
  m_freed.notify_one();
}

unsigned CReadHandles::Opened() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_main ? unsigned(1 + m_extra.size()) : 0;
}
