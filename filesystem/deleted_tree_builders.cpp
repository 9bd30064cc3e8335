/*
 * Picks the tree builder for a file-system kind from a switch generated out of the kinds' list,
 * and runs it, with null standing for no tree.
 */
#include "filesystem/deleted_tree_builders.h"

#include <new>

#include "platform/kelmtrace/kelmtrace.h"

DeletedTreeBuildFn* FindDeletedTreeBuilder(int fsType) {
#define LMX_FS_TREE_BUILDER(code, Id, name, Boot, bootTry, Lost, Tree, ...) \
  case code:                                                              \
    return LMX_FS_WHEN(Tree, &BuildDeletedTree_##Tree, nullptr);
  switch (fsType) {
    LMX_FILE_SYSTEM_KINDS(LMX_FS_TREE_BUILDER)
    default:
      return nullptr;
  }
#undef LMX_FS_TREE_BUILDER
}

CFileSystemNode* BuildDeletedTree(int fsType, IStorageDevice* volume, IDIRBuildCallback* callback, BOOL keepLive) {
  DeletedTreeBuildFn* build = FindDeletedTreeBuilder(fsType);
  try {
    // An unknown kind and one without a builder both end here as null, without touching the
    // volume.
    return build ? build(static_cast<FS_TYPE>(fsType), volume, callback, keepLive) : nullptr;
  } catch (const std::bad_alloc&) {
    // Out before the build had a root to keep what it listed on.
    LogInfo("Not enough memory to list the volume.");
    return nullptr;
  }
}
