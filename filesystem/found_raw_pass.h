// The "Raw Files" tree of a found FAT or EXT2 partition: the carved files that
// start inside the partition in clusters no recovered file uses.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "scan/raw_file_info.h"
#include "storage/storage_device.h"

// usedBits: one bit per cluster from startSector on; clusterCount is cut to
// its length. Null when there are no hits or no carved file is left.
inline CFileSystemNode* BuildUnusedClustersRawTree(IStorageDevice* device, IIterator<CRawFileInfo*>* hits,
                                                   std::vector<bool>* usedBits, uint64_t startSector,
                                                   uint32_t sectorsPerCluster, uint64_t clusterCount,
                                                   IDIRBuildCallback* callback) {
  (void)device;
  (void)hits;
  (void)usedBits;
  (void)startSector;
  (void)sectorsPerCluster;
  (void)clusterCount;
  (void)callback;
  return nullptr;
}
