// The "Raw Files" tree of a found FAT or EXT2 partition: the carved files that
// start inside the partition in clusters no recovered file uses.
#pragma once
#include <cstdint>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "filesystem/raw_file_info.h"
#include "filesystem/raw_file_tree.h"
#include "storage/storage_device.h"

// The carved hits of a scan with what sizes and names them.
struct FoundRawHits {
  IIterator<CRawFileInfo*>* hits = nullptr;
  IRawFileCatalog* catalog = nullptr;
};

// usedBits: one bit per cluster from startSector on (the bitmap also stops at
// its length). Null without hits or catalog, or when no carved file is left.
// ext: the ext volume the clusters are blocks of, whose metadata between a
// carved file's blocks is stepped over; null for other file systems.
inline CFileSystemNode* BuildUnusedClustersRawTree(IStorageDevice* device, const FoundRawHits& raw,
                                                   ClusterBitVector* usedBits, uint64_t startSector,
                                                   uint32_t sectorsPerCluster, uint64_t clusterCount,
                                                   IDIRBuildCallback* callback, const RawExtVolume* ext = nullptr) {
  if (!raw.hits || !raw.catalog || !usedBits || sectorsPerCluster == 0 || sectorsPerCluster > 255) return nullptr;
  ClusterMarkContext context;
  context.pBits = usedBits;
  context.u64StartSector = startSector;
  context.bySectorsPerCluster = static_cast<uint8_t>(sectorsPerCluster);
  context.u64ClusterCount = clusterCount;
  CClusterUseBitMap bitmap(context);
  RawTreeBuilder builder(raw.catalog);
  builder.m_pExtVolume = ext;
  return KeepRawTreeWithFiles(BuildRawTreeMain(&builder, device, raw.hits, &bitmap, callback));
}
