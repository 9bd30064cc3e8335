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
  uint32_t nSource;        // LostPartitionSource: what told the search of it
};
#pragma pack(pop)

// Where a found partition came from; 0 for records made before the search knew.
enum LostPartitionSource : uint32_t {
  kLostFromBootSector = 0,        // its boot sector or superblock at its start
  kLostFromBackupBootSector = 1,  // a copy of it further in (the first sectors are gone)
  kLostFromPrimaryGpt = 2,        // an entry of the GPT at block 1, its file system recognised
  kLostFromBackupGpt = 3,         // an entry of the GPT at the disk's end
  kLostFromMdSuperblock = 4,      // an md member's superblock: the row names the array, it reads nothing
  kLostFromLvmLabel = 5,          // an LVM physical volume's label: the row names its volume group
  kLostFromAssembly = 6,          // an array or logical volume assembled over that member and the others open
};

// Whether the row is a stretch of the searched disk (a partition to put in a
// table), rather than a member found or a volume assembled over several.
inline bool IsLostPartitionOnDisk(uint32_t source) { return source <= kLostFromBackupGpt; }

inline const char* LostPartitionSourceName(uint32_t source) {
  switch (source) {
    case kLostFromBackupBootSector: return "backup boot sector";
    case kLostFromPrimaryGpt: return "primary GPT";
    case kLostFromBackupGpt: return "backup GPT";
    case kLostFromMdSuperblock: return "md superblock";
    case kLostFromLvmLabel: return "LVM label";
    case kLostFromAssembly: return "assembly of its members";
    default: return "boot sector";
  }
}

// The same for the rows: ext volumes have superblocks, not boot sectors.
inline const char* LostPartitionSourceText(uint32_t source, int32_t fsType) {
  const bool ext = fsType == FS_EXT2 || fsType == FS_EXT3 || fsType == FS_EXT4;
  if (ext && source == kLostFromBootSector) return "superblock";
  if (ext && source == kLostFromBackupBootSector) return "backup superblock";
  return LostPartitionSourceName(source);
}

// 128 bytes with 4-byte pointers (the product); the pointer slot grows with
// the pointer elsewhere.
static_assert(sizeof(LOST_PARTITION_INFO) == 124 + sizeof(void*), "LOST_PARTITION_INFO layout");
static_assert(sizeof(void*) != 4 || sizeof(LOST_PARTITION_INFO) == 128, "LOST_PARTITION_INFO is 128 bytes");
static_assert(offsetof(LOST_PARTITION_INFO, szLabel) == 20 && offsetof(LOST_PARTITION_INFO, pDevice) == 120,
              "LOST_PARTITION_INFO field offsets");
