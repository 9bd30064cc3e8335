// From FILE records to tree nodes: one entry per kept record with its
// properties, and the linking of the entries into a tree by their parent
// references, with unreachable entries gathered under "LostFiles%d" folders.
#pragma once
#include <cstdint>
#include <cstddef>
#include <deque>
#include <iterator>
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

// The records by parent, for linking: 16 bytes a record with 4-byte pointers
// (48-bit parent numbers, 47-bit record numbers), in pieces that are never
// moved, sorted once. Inserting takes the entry's properties (the index owns
// them until a node does, and frees those no node took). Records with the same
// parent keep the order of their numbers. A record numbered past 2^47 - 2 (a
// volume of more than 2^48 sectors) counts as unnumbered.
class NtfsParentIndex {
 public:
  // Pieces of 64K records (1 MiB with 4-byte pointers): large blocks that go
  // back whole when freed, where small ones would leave the heap in holes.
  static const unsigned kPieceShift = 16;
  static const std::ptrdiff_t kPieceItems = std::ptrdiff_t(1) << kPieceShift;
  class Item {
   public:
    Item(uint64_t parent, uint64_t record, CNTFSFileProperties* properties, bool directory);
    CNTFSFileProperties* props;  // null once a node took them
    uint64_t parent() const;     // all ones when unknown
    uint64_t record() const;     // all ones when unknown
    bool directory() const { return (m_recordHigh & 0x8000) != 0; }

   private:
    uint32_t m_parentLow, m_recordLow;
    uint16_t m_parentHigh, m_recordHigh;  // the record's top bit: a folder's record
  };
  // Over the pieces, for sorting and searching.
  class iterator {
   public:
    typedef std::random_access_iterator_tag iterator_category;
    typedef Item value_type;
    typedef std::ptrdiff_t difference_type;
    typedef Item* pointer;
    typedef Item& reference;
    iterator() = default;
    iterator(Item* const* pieces, std::ptrdiff_t at) : m_pieces(pieces), m_at(at) {}
    Item& operator*() const { return m_pieces[m_at >> kPieceShift][m_at & (kPieceItems - 1)]; }
    Item* operator->() const { return &**this; }
    Item& operator[](std::ptrdiff_t n) const { return *(*this + n); }
    iterator& operator++() { return ++m_at, *this; }
    iterator& operator--() { return --m_at, *this; }
    iterator operator++(int) { return iterator(m_pieces, m_at++); }
    iterator operator--(int) { return iterator(m_pieces, m_at--); }
    iterator& operator+=(std::ptrdiff_t n) { return m_at += n, *this; }
    iterator& operator-=(std::ptrdiff_t n) { return m_at -= n, *this; }
    iterator operator+(std::ptrdiff_t n) const { return iterator(m_pieces, m_at + n); }
    friend iterator operator+(std::ptrdiff_t n, const iterator& it) { return it + n; }
    iterator operator-(std::ptrdiff_t n) const { return iterator(m_pieces, m_at - n); }
    std::ptrdiff_t operator-(const iterator& o) const { return m_at - o.m_at; }
    bool operator==(const iterator& o) const { return m_at == o.m_at; }
    bool operator!=(const iterator& o) const { return m_at != o.m_at; }
    bool operator<(const iterator& o) const { return m_at < o.m_at; }
    bool operator>(const iterator& o) const { return m_at > o.m_at; }
    bool operator<=(const iterator& o) const { return m_at <= o.m_at; }
    bool operator>=(const iterator& o) const { return m_at >= o.m_at; }

   private:
    Item* const* m_pieces = nullptr;
    std::ptrdiff_t m_at = 0;
  };
  NtfsParentIndex() = default;
  ~NtfsParentIndex() { clear(); }
  NtfsParentIndex(const NtfsParentIndex&) = delete;
  NtfsParentIndex& operator=(const NtfsParentIndex&) = delete;
  // Keyed by parent; takes entry's properties only once it cannot fail.
  void insert(uint64_t parent, FileRecordEntry* entry);
  std::pair<iterator, iterator> equal_range(uint64_t parent);
  iterator begin();
  iterator end() { return iterator(m_pieces.data(), static_cast<std::ptrdiff_t>(m_size)); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // Frees the last n records inserted, with their properties.
  void DropNewest(size_t n);
  // Frees the properties no node took.
  void clear();

 private:
  void Sort();
  Item& Back() { return *(end() - 1); }
  std::vector<Item*> m_pieces;
  size_t m_size = 0;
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
