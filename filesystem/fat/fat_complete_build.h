// The complete build of a FAT partition found by the whole-disk scan: every
// directory whose first sector the scan saw is read, whatever the state of the
// boot sector, the root directory or the links between directories.
#pragma once
#include <cstdint>
#include <map>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/found_raw_pass.h"
#include "filesystem/raw_file_info.h"
#include "platform/worker.h"
#include "storage/storage_device.h"

class CFileNode;
class CFileSystemNode;

// Directory sectors the FAT search saw: the clusters of a directory's "." and
// ".." entries when the sector begins one, 0xFFFFFFFF in both for a sector
// that is only a piece of a directory.
struct FatDirSectorEntry {
  uint32_t dwDotCluster;
  uint32_t dwDotDotCluster;
};
typedef std::map<uint64_t, FatDirSectorEntry> FatDirSectorMap;

// The parameters of one threaded complete build; the caller owns it.
struct FatTreeBuildParams {
  IDIRBuildCallback* callback = nullptr;
  const CFATSearchedPartitionInfo* record = nullptr;
  IStorageDevice* device = nullptr;
  CFileSystemNode* result = nullptr;
  lmx::DoneFlag done;
  const FatDirSectorMap* dirSectors = nullptr;
  FoundRawHits raw;
  int partitionIndex = 0;
  void Clear();
};

// Builds on a worker while this thread keeps dispatching its messages; the
// root ("<index + 1> FAT16" and so on) or null. Without hits there is no
// "Raw Files" child.
CFileSystemNode* BuildFatFileTreeComplete(IDIRBuildCallback* callback, const FatDirSectorMap& dirSectors,
                                          const CFATSearchedPartitionInfo& record, const FoundRawHits& raw,
                                          IStorageDevice* device, int partitionIndex);
void FatCompleteBuildThread(FatTreeBuildParams* params);
CFileSystemNode* FatCompleteBuildMain(const CFATSearchedPartitionInfo& record, IDIRBuildCallback* callback,
                                      const FatDirSectorMap& dirSectors, const FoundRawHits& raw,
                                      IStorageDevice* device, int partitionIndex);
CFileSystemNode* FatCompleteBuildDirectories(int partitionIndex, FatTreeBuilder* builder,
                                             const FatDirSectorMap& dirSectors);
void BuildFatLostFiles(const FatDirSectorMap& dirSectors, FatTreeBuilder* builder, CFileNode* lostFolders,
                       uint64_t count);
void FixFatPlaceholderFolders(CFileNode* dir);
// FALSE for geometry no FAT partition can have (it would divide by zero or
// ask for a bit per cluster of a range the partition does not hold).
BOOL IsUsableFatGeometry(const CFATSearchedPartitionInfo& record);
