/*
 * Shared steps for volumes found whole: recording one, cutting its extent to the disk, naming its
 * tree's root and filling in a lost-partition answer.
 */
#include "scan/found_volume.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "filesystem/file_properties.h"
#include "storage/partition_device.h"

CSearchedPartitionInfo* NewFoundVolumeRecord(int fsType, uint64_t start, uint64_t sectors, uint32_t sectorsPerBlock) {
  CSearchedPartitionInfo* r = new (std::nothrow) CSearchedPartitionInfo();
  if (!r) return nullptr;
  r->m_nFileSystemType = fsType;
  r->m_u64PartitionStartSector = start;
  r->m_dwPartitionSectors = sectors;
  // The field holds one byte: 256 sectors or more are stored as 0 instead of being cut to the low
  // byte (257 would become 1).
  r->m_bySectorsPerCluster = static_cast<uint8_t>(sectorsPerBlock <= 255 ? sectorsPerBlock : 0);
  r->m_u64DataAreaStartSector = start;
  return r;
}

bool FoundVolumeWindow(const CSearchedPartitionInfo& partition, IStorageDevice* disk, uint64_t* start,
                       uint64_t* sectors) {
  const uint64_t total = disk->GetTotalSectors();
  *start = partition.m_u64PartitionStartSector;
  if (*start >= total) return false;
  *sectors = partition.m_dwPartitionSectors;
  // With 1000 sectors in all, a start of 900 and 200 recorded, 100 remain. Subtracting from total
  // cannot wrap, as start is below it, while start plus size could.
  if (!*sectors || *sectors > total - *start) *sectors = total - *start;
  return true;
}

void NameFoundVolumeRoot(CFileSystemNode* root, int partitionIndex, const char* kind) {
  char name[32];
  std::snprintf(name, sizeof name, "%d %s", partitionIndex + 1, kind);
  if (CExt2FileProperties* p = dynamic_cast<CExt2FileProperties*>(root->m_properties)) p->SetName(name);
}

BOOL TakeLostVolume(IStorageDevice* disk, uint64_t candidate, uint64_t count, int fsType, const std::string& label,
                    LOST_PARTITION_INFO* info) {
  if (count == 0) return FALSE;
  // Made before info is touched, so a failure leaves info as it was.
  CBasicPartitionDevice* window = new (std::nothrow) CBasicPartitionDevice(disk, candidate, count);
  if (!window) return FALSE;
  info->llStartSector = candidate;
  info->llSectorCount = count;
  info->fsType = fsType;
  std::memset(info->szLabel, 0, sizeof info->szLabel);
  // At most one byte less than the field is copied, so the zeros set above end the label.
  std::memcpy(info->szLabel, label.data(),
              label.size() < sizeof info->szLabel - 1 ? label.size() : sizeof info->szLabel - 1);
  info->pDevice = window;
  info->nSource = kLostFromBootSector;
  return TRUE;
}
