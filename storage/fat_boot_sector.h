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
