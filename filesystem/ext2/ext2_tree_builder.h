// Builds the recovered-file tree of an EXT2/EXT3 file system from its inode
// tables: every plausible inode, live or deleted, becomes a node, named by the
// directory entries that point at it.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_inode.h"
#include "filesystem/ext2/ext2_tree_glue.h"
#include "platform/win32.h"
#include "platform/worker.h"
#include "filesystem/found_raw_pass.h"

class CFileNode;
class CFileSystemNode;
class CExt2FileProperties;
class Ext2Journal;

struct Ext2TreeBuilder {
  uint32_t cancelled = 0;
  // Inodes in unreadable sectors of the inode tables, not listed.
  uint64_t lostInodes = 0;
  std::vector<bool> usedBlocks;
  // Files by inode, in ascending order (the walk meets them so); a node
  // linked into a folder leaves a null behind.
  std::vector<std::pair<uint32_t, CFileNode*>> fileMap;
  size_t fileMapHint = 0;  // where FindFile looks first: after the last one found
  CFileNode** FindFile(uint32_t inode);
  std::multimap<uint32_t, CFileNode*> directoryMap;  // parent inode -> directory node
  Ext2RunAccumulator runs;  // CollectRuns' list, kept for the next file
  IDIRBuildCallback* callback = nullptr;
  IStorageDevice* device = nullptr;
  uint64_t superBlockSector = 0;
  uint32_t recordUsedBlocks = 0;
  CFileSystemNode* result = nullptr;
  lmx::DoneFlag done;
  // The volume's journal while a build reads it (null without one), and
  // whether the inode at hand was taken from it.
  Ext2Journal* journal = nullptr;
  bool fromJournal = false;
  // Blocks that files taken from the journal read, with their owners, and
  // those files' inodes in ascending order.
  struct JournalClaim {
    uint64_t first;
    uint64_t count;
    CExt2FileProperties* owner;
  };
  std::vector<JournalClaim> journalClaims;
  std::vector<uint32_t> journalInodes;
  // The volume while the linking reads each folder's names (null otherwise).
  CExt2FileSystem* linkFileSystem = nullptr;
  // The reading or the linking ran out of memory: the tree holds what was
  // listed before.
  bool outOfMemory = false;

  static CFileNode* BuildFromFileSystem(Ext2TreeBuilder* builder, CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                        BOOL recordUsedBlocks);
  void ReadFiles(CExt2FileSystem* fs);
  void AddInodeNode(const Ext2Inode& inode);
  CExt2FileProperties* MakeProperties(const Ext2Inode& inode);
  void CollectRuns(const Ext2Inode& inode, CExt2FileProperties* props);
  // A folder's entry names, its journal's included, into props.
  void ReadFolderNames(const Ext2Inode& folder, CExt2FileProperties* props);
  // Those of a folder about to be linked, unless they were read with it.
  void ReadFolderNamesForLinking(CFileNode* folder);
  // FALSE when cancelled.
  BOOL BuildDirectoryTree(CFileNode* root);
  void FreeBuilderNodes();
  // A node for properties MakeProperties gave; they go (with their journal
  // claims) when it cannot be had.
  CFileNode* NodeFor(CExt2FileProperties* p);
  void DiscardProperties(CExt2FileProperties* p);
  // After the reading ran out of memory: the last third of the files read
  // go, so that linking the rest has room.
  void DropFilesForLinking();
  // After the linking ran out of memory: what is not yet in a folder hangs
  // at the root as it is, with no allocation.
  void PlaceRestAtRoot(CFileNode* root);
  // A deleted inode without its block map becomes its newest earlier form
  // in the journal (ext2_journal_build.cpp); true when it did.
  bool TakeFromJournal(Ext2Inode* inode);
  // Names of a folder's blocks that only the journal's copies still hold.
  void AddJournalFolderNames(const Ext2Inode& folder, CExt2FileProperties* props);
  // Marks the files taken from the journal whose blocks the live bitmap or a
  // live file now holds as possibly overwritten.
  void MarkOverwrittenJournalFiles(CExt2FileSystem* fs);
  bool IsFromJournal(uint32_t inode) const;
};

// The build of an EXT2/EXT3 partition found by the whole-disk scan: the
// volume build with the blocks files use recorded, the root numbered by the
// partition index, and the carved files of the unused blocks as its first child.
struct Ext2FoundTreeBuilder : Ext2TreeBuilder {
  CExt2FileSystem* fileSystem = nullptr;  // the caller's
  IDIRBuildCallback* foundCallback = nullptr;
  FoundRawHits raw;
  uint32_t partitionIndex = 0;
  CFileSystemNode* foundResult = nullptr;
  lmx::DoneFlag foundDone;

  // Runs on a worker while this thread keeps dispatching its messages.
  // Without hits there is no "Raw Files" child.
  CFileSystemNode* Run(CExt2FileSystem* fs, IDIRBuildCallback* callback, const FoundRawHits& raw,
                       uint32_t partitionIndex);
};
void Ext2FoundTreeBuildThread(Ext2FoundTreeBuilder* builder);
// "<index + 1> <old name>".
void NumberFoundRoot(CFileSystemNode* root, uint32_t partitionIndex);
CFileSystemNode* AddUnusedBlocksRawTree(CExt2FileSystem* fs, IDIRBuildCallback* callback, const FoundRawHits& raw,
                                        std::vector<bool>* usedBlocks);
// Blocks of the file system that the device holds: s_blocks_count, or fewer
// when the device ends before them.
uint64_t Ext2BlocksOnDevice(CExt2FileSystem* fs);

CFileSystemNode* BuildExt2FileTree(IStorageDevice* volume, IDIRBuildCallback* callback, Ext2TreeBuilder* builder);
void Ext2TreeBuildThread(Ext2TreeBuilder* builder);
CFileSystemNode* NewExt2RootNode(CExt2FileSystem* fs);
// "1 EXT4": the root's name; the volume's name is its label (Ext2RootLabel).
void SetExt2RootName(CExt2FileSystem* fs, char* out, size_t size);
std::string Ext2RootLabel(CExt2FileSystem* fs);
FILETIME Ext2TimeToFileTime(uint32_t t);
// The local time of tt as a FILETIME (the broken-down local time counted as
// if it were UTC), by the C library alone; false when it cannot be had.
bool Ext2LocalFileTime(std::time_t tt, FILETIME* ft);
void AttachExt2Node(CFileNode* child, CFileNode* parent);
// The same with the child's entry name in parent already at hand.
void AttachExt2NodeNamed(CFileNode* child, CFileNode* parent, const std::string& name);
// "LostFiles1", the virtual folder of the files only the journal gave that no folder names.
CFileNode* NewExt2LostFilesNode();
