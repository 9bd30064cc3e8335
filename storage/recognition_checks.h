// What file-system recognition reads beyond the boot-sector and superblock
// rules it shares with the readers (fat_boot_sector.h, ntfs_boot_sector.h,
// ext2_superblock.h): the volume-label searches, kept here so that the
// storage layer recognises volumes without linking the file-system readers
// above it. Each search checks every length it takes from the disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/fat_boot_sector.h"
#include "storage/le_bytes.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/storage_device.h"

namespace recognition {

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

// ---- FAT

// The label of the live volume-label entry of the root directory; false when none.
bool ReadFatVolumeLabel(IStorageDevice* device, uint64_t first, const FatBootSector& boot, char* label,
                        size_t labelSize);

// ---- NTFS

// The $VOLUME_NAME of MFT record 3, converted to the ANSI code page (at most 80 bytes).
bool ReadNtfsVolumeLabel(IStorageDevice* device, uint64_t first, const CNTFSDBR& boot, char* label,
                         size_t labelSize);
// Same, for a record already in memory (length bytes, at least 1024).
bool NtfsVolumeLabelFromRecord(const uint8_t* record, size_t length, char* label, size_t labelSize);

// ---- EXT2/EXT3

struct Ext2Recognition {
  FS_TYPE type = FS_UNKNOWN;  // FS_EXT2, FS_EXT3, FS_EXT4 or FS_UNKNOWN
  uint64_t totalSectors = 0;
  std::string label;  // s_volume_name up to its first NUL, at most 16 bytes
  uint32_t backupGroup = 0;   // the group of the backup superblock read, 0 for the primary
  uint64_t backupSector = 0;  // where that backup lies
};
// The superblock at the partition's sector 2, opened by the reader's rules:
// normalised and valid, inside the device, with a descriptor table chosen
// among the backup groups.
Ext2Recognition RecognizeExt2(IStorageDevice* device, uint64_t first);

}  // namespace recognition
