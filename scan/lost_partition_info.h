// One partition found by the lost-partition search: where it lies, what it
// holds and a window over it. Copied byte for byte between the search and
// its callback, so it is a packed memory image with a pointer slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "storage/storage_device.h"

const size_t kLostPartitionLabelSize = 100;

#pragma pack(push, 1)
struct LOST_PARTITION_INFO {
  uint64_t llStartSector;  // first sector on the disk
  uint64_t llSectorCount;
  int32_t fsType;          // FS_TYPE; FS_UNKNOWN when nothing was recognised
  char szLabel[kLostPartitionLabelSize];  // ANSI, zero-filled
  // A window over the disk. Whoever holds a copy owns it and deletes it.
  IStorageDevice* pDevice;
  uint32_t dwReserved;     // never written
};
#pragma pack(pop)

// 128 bytes with 4-byte pointers (the product); the pointer slot grows with
// the pointer elsewhere.
static_assert(sizeof(LOST_PARTITION_INFO) == 124 + sizeof(void*), "LOST_PARTITION_INFO layout");
static_assert(sizeof(void*) != 4 || sizeof(LOST_PARTITION_INFO) == 128, "LOST_PARTITION_INFO is 128 bytes");
static_assert(offsetof(LOST_PARTITION_INFO, szLabel) == 20 && offsetof(LOST_PARTITION_INFO, pDevice) == 120,
              "LOST_PARTITION_INFO field offsets");
