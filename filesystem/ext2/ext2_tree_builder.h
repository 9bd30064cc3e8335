// Builds the recovered-file tree of an EXT2/EXT3 file system from its inode
// tables: every plausible inode, live or deleted, becomes a node, named by the
// directory entries that point at it.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_inode.h"
#include "platform/win32.h"
#include "platform/worker.h"

class CFileNode;
class CFileSystemNode;
class CExt2FileProperties;

struct Ext2TreeBuilder {
  uint32_t cancelled = 0;
  std::vector<bool> usedBlocks;
  std::map<uint32_t, CFileNode*> fileMap;
  std::multimap<uint32_t, CFileNode*> directoryMap;  // parent inode -> directory node
  IDIRBuildCallback* callback = nullptr;
  IStorageDevice* device = nullptr;
  uint64_t superBlockSector = 0;
  uint32_t recordUsedBlocks = 0;
  CFileSystemNode* result = nullptr;
  lmx::DoneFlag done;

  static CFileNode* BuildFromFileSystem(Ext2TreeBuilder* builder, CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                        BOOL recordUsedBlocks);
  void ReadFiles(CExt2FileSystem* fs);
  void AddInodeNode(const Ext2Inode& inode);
  CExt2FileProperties* MakeProperties(const Ext2Inode& inode);
  void CollectRuns(const Ext2Inode& inode, CExt2FileProperties* props);
  // FALSE when cancelled.
  BOOL BuildDirectoryTree(CFileNode* root);
  void FreeBuilderNodes();
};

CFileSystemNode* BuildExt2FileTree(IStorageDevice* volume, IDIRBuildCallback* callback, Ext2TreeBuilder* builder);
void Ext2TreeBuildThread(Ext2TreeBuilder* builder);
CFileSystemNode* NewExt2RootNode(CExt2FileSystem* fs);
void SetExt2RootName(CExt2FileSystem* fs, char* out, size_t size);
FILETIME Ext2TimeToFileTime(uint32_t t);
void AttachExt2Node(CFileNode* child, CFileNode* parent);
