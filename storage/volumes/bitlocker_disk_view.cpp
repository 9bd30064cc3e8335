/*
 * Finds the BitLocker volumes on a device, unlocks those it can and presents the result as one
 * readable device. A volume at sector 0 becomes the view itself; otherwise a CBitLockerDiskView is
 * laid over the disk and routes each part of a read to a volume's view or to the raw disk. Views
 * of partitions only borrow the disk, which the disk view owns and deletes after them.
 */
#include "storage/volumes/bitlocker_disk_view.h"

#include <algorithm>

#include "storage/partition_table.h"
#include "storage/volumes/bitlocker_device.h"
#include "storage/volumes/bitlocker_unlock.h"

CBitLockerDiskView::~CBitLockerDiskView() {
  m_volumes.clear();  // the views read the disk: they go first
  if (m_owned) delete m_disk;
}

// Owns view from the first line on, so a view left out for overlapping is deleted on return and
// the caller must not use it again.
void CBitLockerDiskView::AddVolume(uint64_t start, IStorageDevice* view) {
  Volume v{start, view->GetTotalSectors(), std::unique_ptr<IStorageDevice>(view)};
  for (const Volume& o : m_volumes)
    if (start < o.start + o.sectors && o.start < start + v.sectors) return;  // overlaps one taken: left out
  m_volumes.push_back(std::move(v));
  std::sort(m_volumes.begin(), m_volumes.end(), [](const Volume& a, const Volume& b) { return a.start < b.start; });
}

// With a volume of 1000 sectors at 2048, reading 2000 sectors from 2000 takes 48 from the disk,
// 1000 from the volume and 952 from the disk. A failed piece makes the result FALSE, but the later
// ones are still read into their places.
BOOL CBitLockerDiskView::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  // Pieces: disk sectors up to the next volume, then the volume's own.
  bool ok = true;
  while (count > 0) {
    const Volume* in = nullptr;
    // Stays at this value when no volume starts after first; the disk piece then runs to the end
    // of the request.
    uint64_t next = ~0ULL;
    for (const Volume& v : m_volumes) {
      if (first >= v.start && first < v.start + v.sectors) in = &v;
      if (v.start > first) next = std::min(next, v.start);
    }
    uint64_t n = count;
    if (in) {
      n = std::min(n, in->start + in->sectors - first);
      // A volume's view counts its sectors from 0, hence the subtraction.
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

IStorageDevice* OpenBitLockerScanView(IStorageDevice* device, int* locked, bool* volumeLocked,
                                      BitLockerUnlock* lastWhy) {
  int left = 0;
  BitLockerUnlock last = kUnlockOpened;
  if (volumeLocked) *volumeLocked = false;
  IStorageDevice* view = nullptr;
  BitLockerMetadata m;
  if (IsBitLockerVolume(device, 0)) {
    BitLockerUnlock why = kUnlockNeedsKey;
    view = UnlockBitLockerVolume(device, true, 0, device->GetTotalSectors(), &why);
    if (!view) {
      ++left;
      last = why;
      if (volumeLocked) *volumeLocked = true;
    }
  } else {
    BasicPartitionList partitions;
    EnumerateDiskPartitions(device, &partitions);
    if (partitions.empty()) EnumerateGptPartitions(device, &partitions);
    CBitLockerDiskView* disk = nullptr;
    for (BASIC_PARTITION_RECORD* r : partitions) {
      if (!IsBitLockerVolume(device, r->llStartSector)) continue;  // a To Go volume may read as FAT32 too
      BitLockerUnlock why = kUnlockNeedsKey;
      // Passes false where the sector 0 case passes true: several views may share the device, and
      // the disk view deletes it.
      IStorageDevice* plain = UnlockBitLockerVolume(device, false, r->llStartSector, r->llSectorCount, &why);
      if (!plain) {
        ++left;
        last = why;
        continue;
      }
      // Made only once a volume has opened; with none, the result is nullptr and the device
      // remains the caller's.
      if (!disk) disk = new CBitLockerDiskView(device, true);
      disk->AddVolume(r->llStartSector, plain);
    }
    // A table that is gone (the lost-partition search's case): volumes at
    // the usual starts, and each at the 1 MiB boundary after one found.
    const uint64_t total = device->GetTotalSectors();
    for (uint64_t start : {uint64_t(63), uint64_t(2048)}) {
      if (!partitions.empty()) break;
      for (int volumes = 0; start < total && volumes < 128 && IsBitLockerVolume(device, start); ++volumes) {
        BitLockerMetadata m;
        if (!ReadBitLockerMetadata(device, start, &m)) break;
        uint64_t sectors = total - start;
        // A known size below one sector is ignored: with sectors at 0, an aligned start would not
        // advance and the same volume would be tried again.
        if (m.encryptedSize != kUnknown64 && m.encryptedSize / kSectorSize > 0)
          sectors = std::min(sectors, m.encryptedSize / kSectorSize);
        BitLockerUnlock why = kUnlockNeedsKey;
        IStorageDevice* plain = UnlockBitLockerVolume(device, false, start, sectors, &why);
        if (plain) {
          if (!disk) disk = new CBitLockerDiskView(device, true);
          disk->AddVolume(start, plain);
        } else {
          ++left;
          last = why;
        }
        // Rounds the end up to a multiple of 2048 sectors: 63 + 100000 gives 100352, while an end
        // already on a boundary stays.
        start = (start + sectors + 2047) / 2048 * 2048;
      }
    }
    FreeBasicPartitionList(&partitions, true);
    view = disk;
  }
  if (locked) *locked = left;
  if (lastWhy) *lastWhy = last;
  return view;
}

// The result still belongs to whoever owned it, so it must not outlive a view that owns it.
IStorageDevice* BitLockerCiphertextOf(IStorageDevice* device) {
  if (CBitLockerDiskView* disk = dynamic_cast<CBitLockerDiskView*>(device)) return disk->Disk();
  CBitLockerDevice* volume = dynamic_cast<CBitLockerDevice*>(device);
  // Only a view spanning its whole base is unwrapped, as sector numbers then mean the same in
  // both; a view of part of a disk is returned itself.
  if (volume && volume->BaseFirstSector() == 0 && volume->GetTotalSectors() == volume->Base()->GetTotalSectors())
    return volume->Base();
  return device;
}
