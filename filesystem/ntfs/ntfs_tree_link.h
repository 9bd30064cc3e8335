// From FILE records to tree nodes: one entry per kept record with its
// properties, and the linking of the entries into a tree by their parent
// references, with unreachable entries gathered under "LostFiles%d" folders.
#pragma once
#include <cstdint>
#include <deque>
#include <list>
#include <map>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"

class IDIRBuildCallback;
class NtfsRecordSet;
class CSearchedPartitionInfo;
struct MFTRecordInfo;

struct FileRecordEntry {
  uint32_t dwDirectory = 0;           // FILE header flags & 2
  uint64_t u64Sector = 0;             // first sector of the record
  uint64_t u64Parent = ~0ULL;         // parent record number (48 bits), all ones when unknown
  CNTFSFileProperties* pProperties = nullptr;  // owned until a node takes it
  uint64_t u64RecordNumber = ~0ULL;
};

struct MftRecordGroup {
  MFTRecordInfo* pInfo = nullptr;  // not owned
  std::list<FileRecordEntry*> entries;
  CFileNode* pHolder = nullptr;
  explicit MftRecordGroup(MFTRecordInfo* info);
  // Deletes the holder node (not its children) and every entry with its properties.
  ~MftRecordGroup();
  MftRecordGroup(const MftRecordGroup&) = delete;
  MftRecordGroup& operator=(const MftRecordGroup&) = delete;
};

typedef std::multimap<uint64_t, FileRecordEntry*> NtfsParentIndex;
// An orphan's node and its record number, by its parent's.
typedef std::multimap<uint64_t, std::pair<CFileNode*, uint64_t>> NtfsOrphanIndex;
// A folder waiting for its children, with its record.
typedef std::deque<std::pair<CFileNode*, FileRecordEntry*>> NtfsFolderQueue;

// The number of the last "LostFiles%d" folder of the running NTFS build.
int& NtfsLostFilesCounter();

bool FillFileRecordEntry(uint8_t* record, FileRecordEntry& entry, int length, uint64_t sector);
CNTFSFileProperties* NtfsPropertiesFromRecord(NtfsRecordSet& set, uint64_t sector, uint64_t* parent);
void FixNtfsSizeFromRuns(CNTFSFileProperties* properties, uint8_t sectorsPerCluster);

void FreeFileRecordEntry(FileRecordEntry* entry);
void FreeGroupEntries(std::list<FileRecordEntry*>& entries);

CNTFSFileProperties* NewNtfsRootProperties(int partitionIndex);
CFileSystemNode* NewNtfsRootNode(const char* label, uint64_t startSector, uint8_t sectorsPerCluster,
                                 int partitionIndex);
CNTFSFileProperties* NewLostFilesFolder();
CFileNode* NewLostFilesNode();
void MoveGroupChildren(MftRecordGroup& group, CFileNode* target);

CFileNode* LinkNtfsTree(NtfsParentIndex& index, IDIRBuildCallback* callback, MftRecordGroup& group,
                        const CSearchedPartitionInfo& partition);
void IndexEntriesByParent(MftRecordGroup& group, NtfsParentIndex& index);
void AttachBreadthFirst(NtfsParentIndex& index, CFileNode* holder, const MFTRecordInfo& info,
                        uint64_t partitionStart, uint8_t sectorsPerCluster, IDIRBuildCallback* callback);
// False when the callback reported cancel.
bool AttachChildrenOf(CFileNode* node, uint64_t recordNumber, NtfsParentIndex& index, NtfsFolderQueue& queue,
                      IDIRBuildCallback* callback);
CFileNode* BuildLostFilesFolder(NtfsParentIndex& index, IDIRBuildCallback* callback);
