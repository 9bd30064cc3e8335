// exFAT boot regions: the boot sector's checks, the region's checksum and the
// geometry they give, in 512-byte device sectors from the volume's start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/le_bytes.h"
#include "storage/storage_device.h"

struct ExfatGeometry {
  uint32_t bytesPerSector = 0;     // the volume's own sector (512 to 4096)
  uint32_t sectorsPerCluster = 0;  // in 512-byte sectors
  uint64_t volumeSectors = 0;      // in 512-byte sectors
  uint64_t fatFirstSector = 0;     // first FAT, from the volume's start
  uint64_t fatSectors = 0;         // one FAT
  uint32_t fatCount = 0;
  uint64_t heapFirstSector = 0;    // cluster 2
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t volumeFlags = 0;

  uint64_t ClusterBytes() const { return static_cast<uint64_t>(sectorsPerCluster) * kSectorSize; }
  bool IsHeapCluster(uint64_t c) const { return c >= 2 && c < static_cast<uint64_t>(clusterCount) + 2; }
  // Sector of cluster c from the volume's start (c a heap cluster).
  uint64_t ClusterSector(uint64_t c) const { return heapFirstSector + (c - 2) * sectorsPerCluster; }
};

// The boot sector's own checks (signature, name, zero field, shifts, layout
// inside the volume). sector holds at least 512 bytes.
bool ParseExfatBootSector(const uint8_t* sector, ExfatGeometry* out);
// The checksum of a boot region's first 11 sectors (bytesPerSector each).
uint32_t ExfatBootChecksum(const uint8_t* region, uint32_t bytesPerSector);
// A boot region of 12 sectors: a valid boot sector whose checksum sector matches.
bool CheckExfatBootRegion(const uint8_t* region, size_t size, ExfatGeometry* out);

struct ExfatRecognition {
  bool found = false;
  bool fromBackup = false;  // the main region failed, the backup (sectors 12-23) held
  ExfatGeometry geometry;
};
// The main boot region at firstSector, else the backup one.
ExfatRecognition RecognizeExfat(IStorageDevice* device, uint64_t firstSector);
// The volume label from the root folder's label entry ("" when none), in the ANSI code page.
std::string ReadExfatVolumeLabel(IStorageDevice* device, uint64_t firstSector, const ExfatGeometry& g);

inline uint64_t ExfatLe64(const uint8_t* p) { return lebytes::Le64(p); }
