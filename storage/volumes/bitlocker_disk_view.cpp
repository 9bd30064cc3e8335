#include "storage/volumes/bitlocker_disk_view.h"

#include <algorithm>

void CBitLockerDiskView::AddVolume(uint64_t start, IStorageDevice* view) {
  Volume v{start, view->GetTotalSectors(), std::unique_ptr<IStorageDevice>(view)};
  for (const Volume& o : m_volumes)
    if (start < o.start + o.sectors && o.start < start + v.sectors) return;  // overlaps one taken: left out
  m_volumes.push_back(std::move(v));
  std::sort(m_volumes.begin(), m_volumes.end(), [](const Volume& a, const Volume& b) { return a.start < b.start; });
}

BOOL CBitLockerDiskView::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  // Pieces: disk sectors up to the next volume, then the volume's own.
  bool ok = true;
  while (count > 0) {
    const Volume* in = nullptr;
    uint64_t next = ~0ULL;
    for (const Volume& v : m_volumes) {
      if (first >= v.start && first < v.start + v.sectors) in = &v;
      if (v.start > first) next = std::min(next, v.start);
    }
    uint64_t n = count;
    if (in) {
      n = std::min(n, in->start + in->sectors - first);
      if (!in->view->ReadSectors(buffer, first - in->start, n)) ok = false;
    } else {
      if (next != ~0ULL) n = std::min(n, next - first);
      if (!m_disk->ReadSectors(buffer, first, n)) ok = false;
    }
    buffer += n * kSectorSize;
    first += n;
    count -= n;
  }
  return ok ? TRUE : FALSE;
}
