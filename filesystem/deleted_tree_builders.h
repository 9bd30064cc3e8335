// The deleted-files tree of a volume, built by its kind's reader as the kinds'
// list names it.
#pragma once
#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "storage/storage_device.h"

// One builder family of the kinds' list: BuildDeletedTree_<Tree>, defined in
// its reader's folder. keepLive: the live files too, where the reader can
// leave them out.
typedef CFileSystemNode* DeletedTreeBuildFn(FS_TYPE type, IStorageDevice* volume, IDIRBuildCallback* callback,
                                            BOOL keepLive);
#define LMX_FS_DECLARE_TREE_BUILDER(code, Id, name, Boot, bootTry, Lost, Tree, ...) \
  DeletedTreeBuildFn BuildDeletedTree_##Tree;
LMX_FILE_SYSTEM_KINDS(LMX_FS_DECLARE_TREE_BUILDER)
#undef LMX_FS_DECLARE_TREE_BUILDER

// nullptr for a kind without a builder.
DeletedTreeBuildFn* FindDeletedTreeBuilder(int fsType);
// The tree, or nullptr (no builder, or nothing found).
CFileSystemNode* BuildDeletedTree(int fsType, IStorageDevice* volume, IDIRBuildCallback* callback, BOOL keepLive);
