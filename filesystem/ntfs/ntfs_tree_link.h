// From FILE records to tree nodes: one entry per kept record with its
// properties, and the linking of the entries into a tree by their parent
// references, with unreachable entries gathered under "LostFiles%d" folders.
#pragma once
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"

class IDIRBuildCallback;
class NtfsRecordSet;
class CSearchedPartitionInfo;
struct MFTRecordInfo;

// The 64-bit fields first: no padding (one per record while a volume is read).
// The record's sector is its properties'.
struct FileRecordEntry {
  LMX_TREE_POOLED_CLASS
  uint64_t u64Parent = ~0ULL;         // parent record number (48 bits), all ones when unknown
  uint64_t u64RecordNumber = ~0ULL;
  CNTFSFileProperties* pProperties = nullptr;  // owned until a node takes it
  uint32_t dwDirectory = 0;                    // FILE header flags & 2
};

// A pointer a record, not a list node each.
typedef std::deque<FileRecordEntry*> NtfsEntryList;

struct MftRecordGroup {
  MFTRecordInfo* pInfo = nullptr;  // not owned
  NtfsEntryList entries;
  CFileNode* pHolder = nullptr;
  explicit MftRecordGroup(MFTRecordInfo* info);
  // Deletes the holder node (not its children) and every entry with its properties.
  ~MftRecordGroup();
  MftRecordGroup(const MftRecordGroup&) = delete;
  MftRecordGroup& operator=(const MftRecordGroup&) = delete;
};

// The records by parent, for linking: one array sorted once, 24 bytes a
// record with 4-byte pointers, where a tree of nodes would cost a heap block
// each. Inserting takes the entry's properties (the index owns them until a
// node does, and frees those no node took). Records with the same parent keep
// the order of their numbers.
class NtfsParentIndex {
 public:
  struct Item {
    uint64_t parent;
    uint64_t record;
    CNTFSFileProperties* props;  // null once a node took them
    uint32_t directory;
  };
  typedef std::vector<Item>::iterator iterator;
  NtfsParentIndex() = default;
  ~NtfsParentIndex() { clear(); }
  NtfsParentIndex(const NtfsParentIndex&) = delete;
  NtfsParentIndex& operator=(const NtfsParentIndex&) = delete;
  void reserve(size_t n) { m_items.reserve(n); }
  // Keyed by parent; takes entry's properties. Cannot fail within the room reserved.
  void insert(uint64_t parent, FileRecordEntry* entry);
  std::pair<iterator, iterator> equal_range(uint64_t parent);
  iterator begin();
  iterator end() { return m_items.end(); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  // Frees the properties no node took.
  void clear();

 private:
  void Sort();
  std::vector<Item> m_items;
  bool m_sorted = true;
};

// An orphan's node and its record number, by its parent's.
typedef std::multimap<uint64_t, std::pair<CFileNode*, uint64_t>> NtfsOrphanIndex;
// A folder waiting for its children, with its record number (all ones when unknown).
typedef std::deque<std::pair<CFileNode*, uint64_t>> NtfsFolderQueue;

// The number of the last "LostFiles%d" folder of the running NTFS build.
int& NtfsLostFilesCounter();

bool FillFileRecordEntry(uint8_t* record, FileRecordEntry& entry, int length);
CNTFSFileProperties* NtfsPropertiesFromRecord(NtfsRecordSet& set, uint64_t sector, uint64_t* parent);
void FixNtfsSizeFromRuns(CNTFSFileProperties* properties, uint8_t sectorsPerCluster);

void FreeFileRecordEntry(FileRecordEntry* entry);
void FreeGroupEntries(NtfsEntryList& entries);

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
