// The rows of the device pages beside the volume records: the disk row of
// partition recovery, and the image layout that a volume row of kind 1 (the
// program's own image) or 2 (a raw image file) takes after its device pointer.
// Here, with the state-file code that stores them, below every page that shows them.
#pragma once
#include <cstdint>
#include <cstring>

#include "storage/device_collection.h"
#include "storage/disk_device.h"
#include "storage/storage_device.h"

enum {
  DISK_ROW_PHYSICAL = 0,
  DISK_ROW_IMAGE = 1,
};

enum {
  VOLUME_ROW_VOLUME = 0,
  VOLUME_ROW_IMAGE = 1,      // the program's compressed image
  VOLUME_ROW_RAW_IMAGE = 2,  // a raw image file opened by its path
};

const unsigned kRowTextSize = 260;
const unsigned kDiskDescriptionSize = 528;

#pragma pack(push, 1)
// One disk row of the partition-recovery disk page; zeroed before it is filled.
// Its state-file form is 548 bytes with 4-byte pointer slots.
struct DISK_DEVICE_INFO {
  uint32_t nKind;            // DISK_ROW_*
  IStorageDevice* pDevice;   // the CDiskDevice or the image device; owned
  uint32_t nTracksPerCylinder;
  union {
    uint32_t bUsb;           // physical disk: its bus type is USB
    uint32_t nImageId;       // image
  };
  union {
    struct {
      CDiskDevice* pDisk;    // the same disk again
      char szDescription[kDiskDescriptionSize];
    } disk;
    struct {
      char szTitle[kRowTextSize];
      uint32_t nSectorsLow;
      uint32_t nSectorsHigh;
      char szImagePath[kRowTextSize];
      uint8_t unused[4];
    } image;
  };
};
#pragma pack(pop)
static_assert(sizeof(DISK_DEVICE_INFO) == (sizeof(void*) == 4 ? 548 : 556),
              "DISK_DEVICE_INFO is 548 bytes with 4-byte pointers");

// The image layout of a volume row of kind 1 or 2 follows the kind and the
// device pointer (state-file offsets 8, 12, 272, 276 and 280).
inline uint8_t* VolumeImageArea(PARTITION_DEVICE_INFO* row) { return reinterpret_cast<uint8_t*>(&row->bDynamic); }
const unsigned kVolumeImageIdAt = 0, kVolumeImageTitleAt = 4, kVolumeImageSectorsAt = 264,
               kVolumeImagePathAt = 272, kVolumeImageAreaSize = 532;
static_assert(offsetof(PARTITION_DEVICE_INFO, szParentDisk) + sizeof(PARTITION_DEVICE_INFO::szParentDisk) -
                      offsetof(PARTITION_DEVICE_INFO, bDynamic) >=
                  kVolumeImageAreaSize,
              "the image layout fits the volume row");

inline char* VolumeImageTitle(PARTITION_DEVICE_INFO* row) {
  return reinterpret_cast<char*>(VolumeImageArea(row) + kVolumeImageTitleAt);
}
inline char* VolumeImagePath(PARTITION_DEVICE_INFO* row) {
  return reinterpret_cast<char*>(VolumeImageArea(row) + kVolumeImagePathAt);
}
inline uint32_t GetVolumeImageId(PARTITION_DEVICE_INFO* row) {
  uint32_t v;
  std::memcpy(&v, VolumeImageArea(row) + kVolumeImageIdAt, 4);
  return v;
}
inline void SetVolumeImageId(PARTITION_DEVICE_INFO* row, uint32_t id) {
  std::memcpy(VolumeImageArea(row) + kVolumeImageIdAt, &id, 4);
}
inline uint64_t GetVolumeImageSectors(PARTITION_DEVICE_INFO* row) {
  uint32_t w[2];
  std::memcpy(w, VolumeImageArea(row) + kVolumeImageSectorsAt, 8);
  return uint64_t(w[0]) | (uint64_t(w[1]) << 32);
}
inline void SetVolumeImageSectors(PARTITION_DEVICE_INFO* row, uint64_t sectors) {
  uint32_t w[2] = {uint32_t(sectors), uint32_t(sectors >> 32)};
  std::memcpy(VolumeImageArea(row) + kVolumeImageSectorsAt, w, 8);
}
inline uint64_t GetDiskImageSectors(const DISK_DEVICE_INFO* row) {
  return uint64_t(row->image.nSectorsLow) | (uint64_t(row->image.nSectorsHigh) << 32);
}

// Copies text into a fixed field, cut so that it ends with a NUL inside it.
inline void CopyRowText(char* field, size_t size, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n >= size) n = size - 1;
  std::memset(field, 0, size);
  if (n) std::memcpy(field, text, n);
}
