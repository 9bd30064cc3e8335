// What the collectors of volumes found whole (HFS+, APFS) do alike: the record
// of a volume found, the window its tree reads, the tree's name, and the
// quick search's answer for a volume at a candidate sector.
#pragma once
#include <cstdint>
#include <string>

#include "filesystem/file_node.h"
#include "filesystem/searched_partition_info.h"
#include "scan/lost_partition_info.h"
#include "storage/storage_device.h"

// A record of kind fsType at start over sectors, its data from the start;
// nullptr when out of memory.
CSearchedPartitionInfo* NewFoundVolumeRecord(int fsType, uint64_t start, uint64_t sectors, uint32_t sectorsPerBlock);
// The start and extent the tree of a found volume reads: the recorded size,
// cut at the disk's end (all of the rest when none is recorded); false when it
// starts beyond the disk.
bool FoundVolumeWindow(const CSearchedPartitionInfo& partition, IStorageDevice* disk, uint64_t* start,
                       uint64_t* sectors);
// Names a found volume's root "<partitionIndex + 1> <kind>".
void NameFoundVolumeRoot(CFileSystemNode* root, int partitionIndex, const char* kind);
// Fills info with the volume of fsType at candidate over count sectors (0: none
// is told), read through a window of its own; the label is cut to fit.
BOOL TakeLostVolume(IStorageDevice* disk, uint64_t candidate, uint64_t count, int fsType, const std::string& label,
                    LOST_PARTITION_INFO* info);
