// One partition found by the quick lost-partition search. Whoever holds the
// record owns its partition device.
#pragma once
#include <cstdint>

#include "storage/storage_device.h"

const unsigned kLostPartitionLabelSize = 100;

#pragma pack(push, 1)
struct LOST_PARTITION_INFO {
  uint64_t llStartSector;  // on the disk
  uint64_t llSectorCount;
  int32_t nFsType;         // FS_TYPE; 7 when nothing was recognised
  char szLabel[kLostPartitionLabelSize];  // zero-filled
  IStorageDevice* pDevice;  // a CBasicPartitionDevice over the disk
  uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(LOST_PARTITION_INFO) == (sizeof(void*) == 4 ? 128 : 132),
              "LOST_PARTITION_INFO is 128 bytes with 4-byte pointers");
