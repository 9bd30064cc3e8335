#include "fuzz/volume_copies_fuzz.h"

#include <cstring>
#include <exception>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/file_node.h"
#include "storage/exfat_boot_sector.h"
#include "storage/fat_boot_sector.h"
#include "storage/ext2_superblock.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/volume_recognition.h"

namespace {

const size_t kHeader = 8;
const uint64_t kMostSectors = 1ull << 20;

// Sectors of zeros but for the front (from sector 0), the backup bytes (at
// the backup group's start) and their last sectors again at the device's end.
class CopiesDevice : public IStorageDevice {
 public:
  CopiesDevice(const uint8_t* front, size_t frontSectors, const uint8_t* backup, size_t backupSectors,
               uint64_t backupAt, uint64_t total, uint64_t unreadable)
      : m_front(front),
        m_frontSectors(frontSectors),
        m_backup(backup),
        m_backupSectors(backupSectors),
        m_backupAt(backupAt),
        m_total(total),
        m_unreadable(unreadable) {
    m_tail = backupSectors < 8 ? backupSectors : 8;
    if (m_tail > total) m_tail = total;
  }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (first > m_total || count > m_total - first) return FALSE;
    BOOL ok = TRUE;
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* out = buffer + i * kSectorSize;
      const uint64_t s = first + i;
      std::memset(out, 0, kSectorSize);
      // An unreadable sector reads as zeros and fails the request, as the devices on handles do.
      if (s == m_unreadable) {
        ok = FALSE;
        continue;
      }
      const uint8_t* from = nullptr;
      if (s < m_frontSectors)
        from = m_front + s * kSectorSize;
      else if (s >= m_backupAt && s - m_backupAt < m_backupSectors)
        from = m_backup + (s - m_backupAt) * kSectorSize;
      else if (s >= m_total - m_tail)
        from = m_backup + (m_backupSectors - m_tail + (s - (m_total - m_tail))) * kSectorSize;
      if (from) std::memcpy(out, from, kSectorSize);
    }
    return ok;
  }
  uint64_t GetTotalSectors() override { return m_total; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  const uint8_t* m_front;
  size_t m_frontSectors;
  const uint8_t* m_backup;
  size_t m_backupSectors;
  uint64_t m_backupAt;
  uint64_t m_total;
  uint64_t m_unreadable;
  uint64_t m_tail;
};

// Where backup group `pick` of the layout's block size starts, in sectors.
uint64_t BackupSector(uint8_t layout) {
  static const uint64_t groups[] = {1, 3, 5, 7, 9, 1};
  const uint32_t bs = 1024u << (layout % 3);
  const uint64_t spb = bs / kSectorSize, bpg = 8ull * bs, fdb = bs == 1024 ? 1 : 0;
  return (groups[(layout / 3) % 6] * bpg + fdb) * spb;
}

}  // namespace

std::vector<uint8_t> VolumeCopiesInput(uint8_t layout, uint8_t unreadable, uint32_t totalSectors,
                                       const std::vector<uint8_t>& front, const std::vector<uint8_t>& backup) {
  std::vector<uint8_t> in(kHeader, 0);
  in[0] = layout;
  in[1] = unreadable;
  in[2] = static_cast<uint8_t>(front.size() / kSectorSize);
  in[3] = static_cast<uint8_t>(front.size() / kSectorSize >> 8);
  for (int i = 0; i < 4; ++i) in[4 + i] = static_cast<uint8_t>(totalSectors >> (8 * i));
  in.insert(in.end(), front.begin(), front.end());
  in.insert(in.end(), backup.begin(), backup.end());
  return in;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t layout = data[0];
  const size_t sectors = (size - kHeader) / kSectorSize;
  size_t frontSectors = static_cast<size_t>(data[2] | (data[3] << 8));
  if (frontSectors > sectors) frontSectors = sectors;
  const uint8_t* front = data + kHeader;
  const uint8_t* backup = front + frontSectors * kSectorSize;
  const size_t backupSectors = sectors - frontSectors;
  const uint64_t backupAt = BackupSector(layout);
  // Layouts 15-17 take the device to end just after the backup: a last group there.
  uint64_t total = backupAt + backupSectors + 8 + (layout / 3 % 6 == 5 ? 0 : 4096);
  const uint64_t asked = static_cast<uint64_t>(data[4]) | (static_cast<uint64_t>(data[5]) << 8) |
                         (static_cast<uint64_t>(data[6]) << 16) | (static_cast<uint64_t>(data[7]) << 24);
  if (asked) total = asked;
  if (total > kMostSectors) total = kMostSectors;
  const uint64_t unreadable = data[1] == 0xFF ? ~0ull : data[1] % 32;
  CopiesDevice device(front, frontSectors, backup, backupSectors, backupAt, total, unreadable);

  RecognizeVolume(&device, 0);
  CExt2SuperBlock sb;
  const Ext2SuperBlockSource source = FindExt2SuperBlock(&device, 0, &sb);
  // A copy found places the primary at the partition's sector 2.
  if (source.found && source.group && ComputePrimarySuperBlockSector(sb, source.sector) != 2) __builtin_trap();
  uint8_t sector[512];
  FindNtfsBackupBootSector(&device, sector);
  RecognizeExfat(&device, 0);
  // FAT12/16 geometry from the FATs, and FAT32's free count against FSInfo.
  RebuildFatBootSector(&device, sector);
  if (frontSectors) {
    std::memcpy(sector, front, kSectorSize);
    FatBootSector boot;
    if (boot.Attach(sector).IsFat32()) CountFatFreeClusters(&device, 0, boot);
  }
  try {
    CExt2FileSystem* fs = CExt2FileSystem::OpenWithBackups(&device, 0);
    delete fs;
  } catch (const std::exception&) {
  }
  // The tree build where the device is small enough to walk.
  if (layout % 3 == 0 && source.found) FreeFileTree(BuildDeletedTree(FS_EXT2, &device, nullptr, TRUE));
  return 0;
}
