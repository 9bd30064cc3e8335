// FAT12/16/32 boot sectors: the classification by FAT type and the geometry
// by type. It sits here so that volume recognition and the FAT readers share
// one classification. The view points at memory the caller owns.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "storage/storage_device.h"

// Little-endian loads from disk bytes (no alignment assumed).
inline uint16_t FatLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t FatLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

class FatBootSector {
 public:
  FatBootSector() : m_sector(nullptr), m_type(FS_UNKNOWN), m_scale(1) {}
  // Keeps the 512-byte sector and classifies it; the type is fixed until the next Attach.
  // Sector counts are in 512-byte device sectors, also on a volume made with
  // 1024-, 2048- or 4096-byte sectors (clusters up to 64 KiB).
  FatBootSector& Attach(const uint8_t* sector);

  FS_TYPE GetFatType() const { return m_type; }
  BOOL IsFat() const { return m_type != FS_UNKNOWN; }
  BOOL IsFat12() const;
  BOOL IsFat16() const;
  BOOL IsFat32() const;

  uint32_t GetSectorsPerCluster() const;
  uint32_t GetReservedSectorCount() const;
  uint32_t GetReservedSectors() const;  // also for a sector that is not FAT
  uint32_t GetFatCount() const;
  uint32_t GetRootEntryCount() const;
  uint32_t GetTotalSectors() const;
  uint32_t GetFatSize() const;
  uint32_t GetRootCluster() const;
  const uint8_t* GetSector() const { return m_sector; }

 private:
  BOOL CommonTests(const char* typeText, uint32_t typeOffset) const;
  uint32_t TotalVolumeSectors() const;
  const uint8_t* m_sector;
  FS_TYPE m_type;
  uint32_t m_scale;  // device sectors per volume sector
};

BOOL HasBootSignature(const uint8_t* sector);

// A FAT12 or FAT16 volume whose boot sector is gone, on a device that is the
// volume: its geometry from the FATs and the root folder (the two FATs'
// first sectors alike, a FAT as long as the clusters need, a subfolder of the
// root whose "." entry lies where its cluster says). Writes a boot sector of
// that geometry into out (512 bytes); false when none fits.
bool RebuildFatBootSector(IStorageDevice* device, uint8_t* out);

// FAT32's FSInfo sector (the boot sector's field 48, sector 1 as formatters
// write it), else its copy 6 sectors further, in the backup boot region.
struct FatFsInfo {
  bool found = false;
  bool fromBackup = false;
  uint64_t sector = 0;              // from the device's start
  uint32_t freeCount = 0xFFFFFFFF;  // 0xFFFFFFFF: not known
  uint32_t nextFree = 0xFFFFFFFF;
};
FatFsInfo ReadFatFsInfo(IStorageDevice* device, uint64_t first, const FatBootSector& boot);

// The free clusters of a FAT32 volume counted in its FAT (the second copy
// where a sector of the first does not read), and whether its FSInfo's free
// count agrees: the count a program believes is the FAT's, never FSInfo's
// alone. counted is 0xFFFFFFFF when the FAT could not be read.
struct FatFreeCount {
  FatFsInfo info;
  uint32_t counted = 0xFFFFFFFF;
  uint32_t clusters = 0;
  bool InfoHolds() const { return info.found && counted != 0xFFFFFFFF && info.freeCount == counted; }
};
FatFreeCount CountFatFreeClusters(IStorageDevice* device, uint64_t first, const FatBootSector& boot);
