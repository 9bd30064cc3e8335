// The recognisers of the lost-partition search.
#include <cstring>
#include <new>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/fat/fat_dir.h"
#include "storage/exfat_boot_sector.h"
#include "storage/ntfs_boot_sector.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "scan/file_system_collectors.h"
#include "scan/lost_partition_search.h"
#include "storage/ext2_superblock.h"
#include "storage/recognition_checks.h"
#include "storage/partition_device.h"

uint64_t LostPartitionSectorCount(uint64_t fsSectors, uint64_t first, uint64_t diskSectors) {
  if (first >= diskSectors) return 0;
  const uint64_t left = diskSectors - first;
  return fsSectors == 0 || fsSectors > left ? left : fsSectors;
}

namespace {

// Everything but the label: the caller writes that into the zeroed field.
// FALSE when the partition has no sectors on the disk or the window cannot be made.
BOOL FillLostPartition(IStorageDevice* disk, LOST_PARTITION_INFO* info, uint64_t first, uint64_t fsSectors,
                       FS_TYPE type) {
  const uint64_t count = LostPartitionSectorCount(fsSectors, first, disk->GetTotalSectors());
  if (count == 0) return FALSE;
  CBasicPartitionDevice* window = new (std::nothrow) CBasicPartitionDevice(disk, first, count);
  if (!window) return FALSE;
  info->llStartSector = first;
  info->llSectorCount = count;
  info->fsType = type;
  // The record is reused from candidate to candidate: no earlier label may show through.
  std::memset(info->szLabel, 0, sizeof info->szLabel);
  info->pDevice = window;
  info->nSource = kLostFromBootSector;
  return TRUE;
}

// The boot sector at backupAt - T is the primary of a volume whose backup boot sector is at backupAt.
bool IsNtfsBackupBootSector(IStorageDevice* disk, uint64_t backupAt, const CNTFSDBR& boot) {
  const uint64_t t = boot.GetTotalSectors();
  if (t == 0 || backupAt < t) return false;
  uint8_t primary[kSectorSize];
  if (!disk->ReadSectors(primary, backupAt - t, 1) || !IsValidNtfsBootSector(primary)) return false;
  CNTFSDBR other;
  if (!other.Assign(primary)) return false;
  return other.GetTotalSectors() == t && other.GetVolumeSerialNumber() == boot.GetVolumeSerialNumber() &&
         other.GetMftLcn() == boot.GetMftLcn();
}

// The first four FILE records are $MFT, $MFTMirr, $LogFile and $Volume,
// read at the MFT or, failing that, at its mirror.
bool HasNtfsSystemRecords(IStorageDevice* disk, uint64_t first, const CNTFSDBR& boot) {
  // Only sizes the record parser handles are read; a size byte that claims
  // 2^30 or 127 clusters per record is no volume this reader can use.
  const int recordSize = boot.GetFileRecordSize();
  if (!IsUsableNtfsFileRecordSize(recordSize) || boot.GetSectorsPerCluster() == 0) return false;
  const size_t size = static_cast<size_t>(recordSize);
  const uint32_t sectors = static_cast<uint32_t>(4 * size / kSectorSize);
  std::vector<uint8_t> records(4 * size);
  const uint64_t spc = boot.GetSectorsPerCluster();
  if (!disk->ReadSectors(records.data(), first + boot.GetMftLcn() * spc, sectors) &&
      !disk->ReadSectors(records.data(), first + boot.GetMftMirrLcn() * spc, sectors))
    return false;
  bool (*const is[4])(uint8_t*, int) = {IsNtfsMftRecord, IsNtfsMftMirrRecord, IsNtfsLogFileRecord,
                                        IsNtfsVolumeRecord};
  for (size_t k = 0; k < 4; ++k) {
    uint8_t* r = records.data() + k * size;
    if (!ValidateNtfsFileRecord(r, recordSize) || !is[k](r, recordSize)) return false;
  }
  return true;
}

}  // namespace

BOOL CPartitionFATSearchController::RecognizePartition(const uint8_t* sector, uint64_t candidate,
                                                       LOST_PARTITION_INFO* info) {
  if (!m_pDisk || !sector || !info) return FALSE;
  FatBootSector boot;
  boot.Attach(sector);
  if (!boot.IsFat()) return FALSE;
  uint8_t fat[kSectorSize];
  if (!m_pDisk->ReadSectors(fat, candidate + boot.GetReservedSectors(), 1) || !IsFatTableStart(fat)) return FALSE;
  if (!FillLostPartition(m_pDisk, info, candidate, boot.GetTotalSectors(), boot.GetFatType())) return FALSE;
  char label[260] = {};
  VolumeLabelReader(m_pDisk).ReadFatLabel(candidate, boot, label);
  std::memcpy(info->szLabel, label, sizeof info->szLabel - 1);
  return TRUE;
}

IPartitionFileSystemSearchController* NewLostRecognizer_Fat() { return new CPartitionFATSearchController; }

BOOL CPartitionNTFSSearchController::RecognizePartition(const uint8_t* sector, uint64_t candidate,
                                                        LOST_PARTITION_INFO* info) {
  if (!m_pDisk || !sector || !info) return FALSE;
  if (!IsValidNtfsBootSector(sector)) return FALSE;
  CNTFSDBR boot;
  if (!boot.Assign(sector)) return FALSE;
  if (IsNtfsBackupBootSector(m_pDisk, candidate, boot)) return FALSE;
  if (!HasNtfsSystemRecords(m_pDisk, candidate, boot)) return FALSE;
  if (!FillLostPartition(m_pDisk, info, candidate, boot.GetTotalSectors(), FS_NTFS)) return FALSE;
  char label[260] = {};
  VolumeLabelReader(m_pDisk).ReadNtfsLabel(candidate, boot, label);
  std::memcpy(info->szLabel, label, sizeof info->szLabel - 1);
  return TRUE;
}

IPartitionFileSystemSearchController* NewLostRecognizer_Ntfs() { return new CPartitionNTFSSearchController; }

BOOL CPartitionEXT2SearchController::RecognizePartition(const uint8_t*, uint64_t candidate,
                                                        LOST_PARTITION_INFO* info) {
  if (!m_pDisk || !info) return FALSE;
  // A superblock copy of a later block group marks no volume start: a volume
  // taken from there would begin inside the real one.
  uint8_t super[kExt2SuperBlockSize];
  if (!m_pDisk->ReadSectors(super, candidate + 2, kExt2SuperBlockSize / kSectorSize)) return FALSE;
  const CExt2SuperBlock copy(super);
  if (copy.Magic() == 0xEF53 && copy.BlockGroupNr() != 0) return FALSE;
  CExt2Volume volume(m_pDisk, candidate);
  FS_TYPE type = volume.GetFileSystemType();
  if (type == FS_UNKNOWN) return FALSE;
  if (!FillLostPartition(m_pDisk, info, candidate, volume.GetTotalSectors(), type)) return FALSE;
  volume.GetVolumeLabel(info->szLabel, static_cast<int>(sizeof info->szLabel));
  return TRUE;
}

IPartitionFileSystemSearchController* NewLostRecognizer_Ext2() { return new CPartitionEXT2SearchController; }

BOOL CPartitionEXFATSearchController::RecognizePartition(const uint8_t* sector, uint64_t candidate,
                                                         LOST_PARTITION_INFO* info) {
  if (!m_pDisk || !sector || !info) return FALSE;
  ExfatGeometry g;
  if (!ParseExfatBootSector(sector, &g)) return FALSE;
  // The whole main region, so that its checksum is checked; a backup region
  // (12 sectors into a volume) is no volume start.
  std::vector<uint8_t> region(static_cast<size_t>(g.bytesPerSector) * 12);
  if (!m_pDisk->ReadSectors(region.data(), candidate, region.size() / kSectorSize) ||
      !CheckExfatBootRegion(region.data(), region.size(), &g))
    return FALSE;
  if (!FillLostPartition(m_pDisk, info, candidate, g.volumeSectors, FS_EXFAT)) return FALSE;
  const std::string label = ReadExfatVolumeLabel(m_pDisk, candidate, g);
  std::memcpy(info->szLabel, label.data(), label.size() < sizeof info->szLabel - 1 ? label.size() : sizeof info->szLabel - 1);
  return TRUE;
}

IPartitionFileSystemSearchController* NewLostRecognizer_Exfat() { return new CPartitionEXFATSearchController; }

// ---- volumes whose first sectors are gone, from the copies further in

namespace {

// FAT32 keeps a copy of its boot sector at the sector its field 50 names, 6 as
// every formatter writes it.
BOOL FatFromBackup(IStorageDevice* disk, uint64_t start, LOST_PARTITION_INFO* info) {
  uint8_t copy[kSectorSize];
  if (!disk->ReadSectors(copy, start + 6, 1)) return FALSE;
  FatBootSector boot;
  boot.Attach(copy);
  if (!boot.IsFat32() || recognition::Le16(copy + 50) != 6) return FALSE;
  CPartitionFATSearchController fat;
  fat.SetDevice(disk);
  return fat.RecognizePartition(copy, start, info);
}

// exFAT's backup boot region is the volume's sectors 12 to 23, of 512 or of
// 4096 bytes (device sectors 96 to 191 on a disk of 4 KiB sectors).
BOOL ExfatFromBackup(IStorageDevice* disk, uint64_t start, LOST_PARTITION_INFO* info) {
  for (uint32_t scale : {1u, 8u}) {
    uint8_t first[kSectorSize];
    ExfatGeometry g;
    const uint64_t at = start + 12ull * scale;
    if (!disk->ReadSectors(first, at, 1) || !ParseExfatBootSector(first, &g) ||
        g.bytesPerSector != kSectorSize * scale)
      continue;
    std::vector<uint8_t> region(size_t(kSectorSize) * scale * 12);
    if (!disk->ReadSectors(region.data(), at, 12ull * scale) ||
        !CheckExfatBootRegion(region.data(), region.size(), &g))
      continue;
    if (!FillLostPartition(disk, info, start, g.volumeSectors, FS_EXFAT)) return FALSE;
    const std::string label = ReadExfatVolumeLabel(disk, start, g);
    std::memcpy(info->szLabel, label.data(),
                label.size() < sizeof info->szLabel - 1 ? label.size() : sizeof info->szLabel - 1);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOL FindLostPartitionFromBackupAt(IStorageDevice* disk, uint64_t start, LOST_PARTITION_INFO* info) {
  if (!disk || !info) return FALSE;
  if (FatFromBackup(disk, start, info) || ExfatFromBackup(disk, start, info)) {
    info->nSource = kLostFromBackupBootSector;
    return TRUE;
  }
  return FALSE;
}

BOOL FindLostNtfsEndingAt(IStorageDevice* disk, uint64_t last, LOST_PARTITION_INFO* info) {
  if (!disk || !info) return FALSE;
  uint8_t copy[kSectorSize];
  if (!disk->ReadSectors(copy, last, 1) || !IsValidNtfsBootSector(copy)) return FALSE;
  CNTFSDBR boot;
  if (!boot.Assign(copy)) return FALSE;
  // The copy at the volume's last sector counts the sectors before it; on a
  // volume of larger sectors last is the first device sector of its last one.
  const uint64_t t = boot.GetTotalSectors(), own = recognition::Le16(copy + 11) / kSectorSize;
  if (t == 0 || t > last || own == 0) return FALSE;
  const uint64_t start = last - t;
  uint8_t primary[kSectorSize];
  // A sound boot sector at the start is found there, by the start's own candidate.
  if (disk->ReadSectors(primary, start, 1) && IsValidNtfsBootSector(primary)) return FALSE;
  if (!HasNtfsSystemRecords(disk, start, boot)) return FALSE;
  // The window takes in the copy, the only boot sector the volume has left,
  // so the reader finds it in its last sector; the count stays the boot
  // sector's, as for a volume found by its start.
  if (!FillLostPartition(disk, info, start, t + own, FS_NTFS)) return FALSE;
  if (info->llSectorCount > t) info->llSectorCount = t;
  char label[260] = {};
  VolumeLabelReader(disk).ReadNtfsLabel(start, boot, label);
  std::memcpy(info->szLabel, label, sizeof info->szLabel - 1);
  info->nSource = kLostFromBackupBootSector;
  return TRUE;
}

BOOL FindLostExtFromSuperblockCopy(IStorageDevice* disk, uint64_t at, LOST_PARTITION_INFO* info) {
  if (!disk || !info) return FALSE;
  uint8_t bytes[kExt2SuperBlockSize];
  if (!disk->ReadSectors(bytes, at, kExt2SuperBlockSize / kSectorSize)) return FALSE;
  CExt2SuperBlock sb(bytes);
  if (sb.Magic() != 0xEF53 || sb.BlockGroupNr() == 0 || !sb.IsValid()) return FALSE;
  const uint64_t behind = uint64_t(sb.BlockGroupNr()) * (sb.BlockSize() / kSectorSize) * sb.BlocksPerGroup();
  if (behind > at || !sb.GroupHasSuperBlock(sb.BlockGroupNr())) return FALSE;
  const uint64_t primary = ComputePrimarySuperBlockSector(sb, at);
  if (primary < 2) return FALSE;
  const uint64_t start = primary - 2;
  // A sound primary superblock is found at the start itself.
  uint8_t first[kExt2SuperBlockSize];
  if (disk->ReadSectors(first, primary, kExt2SuperBlockSize / kSectorSize) &&
      CExt2SuperBlock(first).Magic() == 0xEF53)
    return FALSE;
  const FS_TYPE type = Ext2FileSystemType(sb);
  if (!FillLostPartition(disk, info, start, uint64_t(sb.BlocksCount()) * (sb.BlockSize() / kSectorSize), type))
    return FALSE;
  size_t n = 0;
  while (n < 16 && sb.VolumeName()[n]) ++n;
  std::memcpy(info->szLabel, sb.VolumeName(), n);
  info->nSource = kLostFromBackupBootSector;
  return TRUE;
}
