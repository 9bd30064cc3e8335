// The boot-sector and superblock checks that file-system recognition needs,
// kept here so that the storage layer recognises volumes without linking the
// file-system readers above it. Each check reads only the bytes it is given
// and checks every length it takes from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/storage_device.h"

namespace recognition {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// ---- FAT boot sector (512 bytes)

// FS_FAT12, FS_FAT16, FS_FAT32 or FS_UNKNOWN: the FAT12 test, then FAT16, then FAT32.
FS_TYPE ClassifyFatBootSector(const uint8_t* sector);
bool IsFat12BootSector(const uint8_t* sector);
bool IsFat16BootSector(const uint8_t* sector);
bool IsFat32BootSector(const uint8_t* sector);

// Geometry of a classified FAT boot sector.
struct FatGeometry {
  FS_TYPE type = FS_UNKNOWN;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t rootEntries = 0;
  uint32_t totalSectors = 0;  // the 16-bit count (FAT12), or the 32-bit one when it is 0 (FAT16), 32-bit (FAT32)
  uint32_t fatSize = 0;
  uint32_t rootCluster = 0;
};
FatGeometry ReadFatGeometry(const uint8_t* sector);

// The label of the live volume-label entry of the root directory; false when none.
bool ReadFatVolumeLabel(IStorageDevice* device, uint64_t first, const FatGeometry& g, char* label,
                        size_t labelSize);

// ---- NTFS boot sector (512 bytes)

bool IsValidNtfsBootSector(const uint8_t* sector);
// FILE record size from the signed byte at 0x40; 0 when it makes no sense.
uint32_t NtfsFileRecordSize(const uint8_t* sector);
// The $VOLUME_NAME of MFT record 3, converted to the ANSI code page (at most 80 bytes).
bool ReadNtfsVolumeLabel(IStorageDevice* device, uint64_t first, const uint8_t* bootSector, char* label,
                         size_t labelSize);
// Same, for a record already in memory (length bytes, at least 1024).
bool NtfsVolumeLabelFromRecord(const uint8_t* record, size_t length, char* label, size_t labelSize);

// ---- EXT2/EXT3 superblock (1024 bytes at partition sector 2)

struct Ext2Recognition {
  FS_TYPE type = FS_UNKNOWN;  // FS_EXT2, FS_EXT3 or FS_UNKNOWN
  uint64_t totalSectors = 0;
  std::string label;  // s_volume_name up to its first NUL, at most 16 bytes
};
Ext2Recognition RecognizeExt2(IStorageDevice* device, uint64_t first);
// The superblock tests after normalisation; superblock is 1024 bytes and is normalised in place.
void NormalizeExt2SuperBlock(uint8_t* superblock);
bool IsValidExt2SuperBlock(const uint8_t* superblock);

}  // namespace recognition
