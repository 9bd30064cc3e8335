/*
 * Turns parsed FILE records into tree nodes and links them by parent record number. A record
 * yields an NTFS_FILE_INFO, whose name and packed runs pass to a CNTFSFileProperties; those
 * properties then move to the parent index and finally to a node, one owner at a time. Linking
 * walks breadth first from the root's record number, and what that walk cannot reach is grouped
 * among itself and put under a virtual folder. Inserting has to be finished before the first
 * lookup, because lookups sort the index, and nodes must be moved off the group's holder before
 * the group is deleted.
 */
#include "filesystem/ntfs/ntfs_tree_link.h"

#include <algorithm>
#include <functional>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/searched_partition_info.h"
#include "platform/name_text.h"
#include "platform/win32.h"

namespace {

const uint64_t kUnknown = ~0ULL;
const uint64_t kRootRecord = 5;
// Far more attributes of one type than one record and its extensions can hold.
const int kMaxAttributeIndex = 4096;

bool Cancelled(IDIRBuildCallback* cb) { return cb && cb->CheckCancel() == -1; }

FILETIME ToFileTime(uint64_t v) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(v);
  t.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return t;
}

// The copy comes from new[], so the builders below free it with delete[] when they fail before the
// properties take it. The stored length leaves out the terminating zero.
char* NewText(const char* s, uint16_t* length) {
  size_t n = std::strlen(s);
  char* p = new char[n + 1];
  std::memcpy(p, s, n + 1);
  *length = static_cast<uint16_t>(n);
  return p;
}

void ClearInfo(NTFS_FILE_INFO& info) {
  std::memset(&info, 0, sizeof(info));
}

// Looks at the first two name attributes and takes the second when its namespace is 1 (the long
// Win32 name), so a short DOS name stored first does not win. False is returned only before the
// name is allocated, which leaves the caller nothing to free.
bool ReadNtfsFileName(NtfsRecordSet& set, NTFS_FILE_INFO& info, uint64_t* parent) {
  const uint8_t* first = set.FindAttribute(NTFS_ATTR_FILE_NAME, 0, nullptr, nullptr);
  const uint8_t* second = set.FindAttribute(NTFS_ATTR_FILE_NAME, 1, nullptr, nullptr);
  const uint8_t* chosen = (second && GetNtfsFileNameNamespace(second) == 1) ? second : first;
  if (!chosen) chosen = second;
  if (!chosen) return false;
  uint64_t p;
  // The parent is picked apart from the text: a number below 5 is passed over while the other name
  // offers a better one. With second's parent 0 and first's 40, the result is 40; if neither
  // reaches 5, the chosen name's own number is used.
  if (second && GetNtfsFileNameParent(second) >= kRootRecord) p = GetNtfsFileNameParent(second);
  else if (first && GetNtfsFileNameParent(first) >= kRootRecord) p = GetNtfsFileNameParent(first);
  else p = GetNtfsFileNameParent(chosen);
  if (parent && p != kUnknown) *parent = p;

  int n = GetNtfsFileNameLength(chosen);
  const uint8_t* text = GetNtfsFileNameText(chosen);
  if (n <= 0 || !text) return false;
  if (GetNtfsFileNameFlags(chosen) & 0x10000000) info.attributes |= FILE_ATTR_DIRECTORY;
  // Kept as stored: what Windows cannot hold is mended only when saved.
  uint16_t units[256];
  for (int i = 0; i < n && i < 256; ++i) units[i] = ntfs::Rd16(text + 2 * i);
  const std::string stored = NameFromUtf16(units, static_cast<size_t>(n < 256 ? n : 256));
  // The limit applies to the converted text, not to the UTF-16 units read, since one unit can
  // become several bytes.
  const size_t got = stored.size() < kMaxStoredNameLength ? stored.size() : kMaxStoredNameLength;
  char* name = new char[got + 1];
  std::memcpy(name, stored.data(), got);
  name[got] = 0;
  info.name = name;
  info.nameLength = static_cast<uint16_t>(got);
  info.creationTime = ToFileTime(GetNtfsFileNameCreationTime(chosen));
  info.lastWriteTime = ToFileTime(GetNtfsFileNameModificationTime(chosen));
  info.lastAccessTime = ToFileTime(GetNtfsFileNameAccessTime(chosen));
  // Provisional: the size in a name attribute can be stale, and ReadNtfsDataRuns may replace it
  // from the data attribute.
  info.size = GetNtfsFileNameDataSize(chosen);
  return true;
}

// Has to run after ReadNtfsFileName, because its times replace those of the name attribute. The
// mask 0x27 keeps read-only (1), hidden (2), system (4) and archive (0x20). Without usable times
// the name's values stay.
void ReadNtfsStdInfo(NtfsRecordSet& set, NTFS_FILE_INFO& info) {
  const uint8_t* si = set.FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, 0, nullptr, nullptr);
  if (!si || !HasNtfsStdInfoTimes(si)) return;
  info.creationTime = ToFileTime(GetNtfsStdInfoCreationTime(si));
  info.lastWriteTime = ToFileTime(GetNtfsStdInfoLastWriteTime(si));
  info.lastAccessTime = ToFileTime(GetNtfsStdInfoLastAccessTime(si));
  info.attributes |= static_cast<uint16_t>(GetNtfsStdInfoAttributes(si) & 0x27);
}

// Gathers the unnamed data stream, which may be split over several attributes in the record and
// its extensions. A resident value ends the search at once; non-resident pieces are collected
// first and turned into a run list afterwards.
void ReadNtfsDataRuns(NtfsRecordSet& set, NTFS_FILE_INFO& info) {
  std::unique_ptr<IDataRunList> list;
  bool resident = false;
  NtfsRunList runs;
  for (int i = 0; i < kMaxAttributeIndex; ++i) {
    int offset = 0;
    uint64_t sector = 0;
    const uint8_t* a = set.FindAttribute(NTFS_ATTR_DATA, i, &offset, &sector);
    if (!a) break;
    // Named data attributes are alternate streams; mixing their runs in would corrupt the file's
    // main content.
    if (IsNtfsAttributeNamed(a)) continue;
    if (IsNtfsAttributeCompressed(a)) info.attributes |= FILE_ATTR_COMPRESSED;
    if (IsNtfsAttributeEncrypted(a)) info.attributes |= FILE_ATTR_ENCRYPTED;
    if (IsNtfsAttributeResident(a)) {
      CResidentNTFSDataRunList* r = new CResidentNTFSDataRunList;
      list.reset(r);
      // A resident value lies inside the FILE record, so its run is one sector plus a byte offset:
      // an attribute at offset 256 with its value at 24 gives 280.
      r->SetRun(sector, 1, static_cast<uint32_t>(offset) + GetNtfsAttributeValueOffset(a));
      info.size = GetNtfsAttributeValueLength(a);
      resident = true;
      break;
    }
    uint64_t dataSize = 0, lowVcn = kUnknown;
    CollectAttributeRuns(a, &dataSize, &lowVcn, runs);
    // The piece that starts at VCN 0 is the one that carries the stream's sizes, so later pieces
    // add runs but leave the size alone.
    if (lowVcn == 0) {
      uint64_t ds = GetNtfsDataSize(a);
      if (static_cast<int64_t>(info.size) <= 0 || info.size < ds) info.size = ds;
    }
  }
  if (!resident && !runs.IsEmpty()) {
    // Pieces arrive in attribute order, which need not be file order, and the list built below
    // keeps no VCNs; sorting here is what puts the content in sequence.
    runs.SortByVcn();
    CNoneResidentNTFSDataRunList* nr = new CNoneResidentNTFSDataRunList;
    list.reset(nr);
    for (NtfsRunList::const_iterator it = runs.Begin(); it != runs.End(); ++it) {
      // The pointer keeps the run until AddRun has returned, so an exception there does not leak
      // it; after that the list owns it.
      std::unique_ptr<DATA_RUN> run(new DATA_RUN{it->lcn, it->length});
      nr->AddRun(run.get());
      run.release();
    }
  }
  if (list) info.packedRuns = PackRunList(list.get());
  // When both flags were seen, encryption wins and the compressed flag is dropped, so a file never
  // shows both.
  if ((info.attributes & FILE_ATTR_COMPRESSED) && (info.attributes & FILE_ATTR_ENCRYPTED))
    info.attributes &= static_cast<uint16_t>(~FILE_ATTR_COMPRESSED);
}

bool IsDirectoryNode(CFileNode* node) {
  return node->m_properties && (node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY);
}

}  // namespace

MftRecordGroup::MftRecordGroup(MFTRecordInfo* info) : pInfo(info), pHolder(NewFileNode()) {}

MftRecordGroup::~MftRecordGroup() {
  delete pHolder;
  FreeGroupEntries(entries);
}

// Lives for the whole process, so BuildNtfsTreeMain sets it to zero first; NewLostFilesFolder
// increments before use, which makes the first folder number 1.
int& NtfsLostFilesCounter() {
  static int counter = 0;
  return counter;
}

// Reads the given record alone, without its extensions. The parent stays unknown when neither name
// gives a number of at least 5; ParseMftRecordBatch then tries the parent found through the record
// set.
bool FillFileRecordEntry(uint8_t* record, FileRecordEntry& entry, int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  entry.dwDirectory = r.IsDirectory() ? 2 : 0;
  if (r.HasRecordNumber()) entry.u64RecordNumber = r.GetRecordNumber();
  const uint8_t* first = r.FindAttribute(NTFS_ATTR_FILE_NAME, 0);
  const uint8_t* second = r.FindAttribute(NTFS_ATTR_FILE_NAME, 1);
  if (second && GetNtfsFileNameParent(second) >= kRootRecord) entry.u64Parent = GetNtfsFileNameParent(second);
  else if (first && GetNtfsFileNameParent(first) >= kRootRecord) entry.u64Parent = GetNtfsFileNameParent(first);
  else
    entry.u64Parent = kUnknown;
  r.Release();
  return true;
}

// The order of the readers matters: the name supplies times and size, standard information
// overrides the times, and the data attributes correct the size. A record without a usable name
// gives null. Until SetFileInfo succeeds, the name and packed runs belong to info and are freed in
// the handler.
CNTFSFileProperties* NtfsPropertiesFromRecord(NtfsRecordSet& set, uint64_t sector, uint64_t* parent) {
  if (!set.HasRecord()) return nullptr;
  NTFS_FILE_INFO info;
  ClearInfo(info);
  try {
    if (!ReadNtfsFileName(set, info, parent)) return nullptr;
    ReadNtfsStdInfo(set, info);
    info.recordSector = sector;
    if (!set.IsInUse()) info.state = FILE_STATE_DELETED;
    ReadNtfsDataRuns(set, info);
    std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties(CNTFSFileProperties::HeldLengthOf(info)));
    // Takes over the name and the runs only once it cannot fail.
    p->SetFileInfo(&info);
    return p.release();
  } catch (...) {
    delete[] info.name;
    delete info.packedRuns;
    throw;
  }
}

// Applies only when the size is negative as a signed number. Runs of 4, 2 and 1 clusters with 8
// sectors each give 7 * 8 * 512 = 28672 bytes, a size rounded up to whole clusters. The list
// handed out by GetDataRunList is deleted here.
void FixNtfsSizeFromRuns(CNTFSFileProperties* p, uint8_t spc) {
  if (!p || static_cast<int64_t>(p->m_size) >= 0) return;
  IDataRunList* list = p->GetDataRunList();
  if (!list) return;
  if (!list->IsResident()) {
    uint64_t clusters = 0;
    for (DATA_RUN* r = list->GetFirstRun(); r; r = list->GetNextRun()) clusters += r->count;
    p->m_size = clusters * spc * 512;
  }
  delete list;
}

void FreeFileRecordEntry(FileRecordEntry* e) {
  if (!e) return;
  // Null once the index has taken the properties, so freeing the entry then leaves them alive.
  delete e->pProperties;
  delete e;
}

void FreeGroupEntries(NtfsEntryList& entries) {
  for (FileRecordEntry* e : entries) FreeFileRecordEntry(e);
  entries.clear();
}

CNTFSFileProperties* NewNtfsRootProperties(int index) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d NTFS", index + 1);
  NTFS_FILE_INFO info;
  ClearInfo(info);
  info.name = NewText(text, &info.nameLength);
  info.attributes = FILE_ATTR_DIRECTORY;
  try {
    std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties(CNTFSFileProperties::HeldLengthOf(info)));
    p->SetFileInfo(&info);
    return p.release();
  } catch (...) {
    delete[] info.name;
    throw;
  }
}

CFileSystemNode* NewNtfsRootNode(const char* label, uint64_t start, uint8_t spc, int index) {
  std::unique_ptr<CFileSystemNode> root(NewFileSystemNode());
  root->m_properties = NewNtfsRootProperties(index);
  root->SetFileSystemInfo(start, spc);
  root->SetFileSystemType(FS_NTFS);
  if (label) {
    // At most 64 characters (a name: its UTF-8 sequences count once).
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx): a two-byte letter
    // such as C3 A9 adds one, not two.
    for (const char* c = label; *c; ++c) n += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
    try {
      if (n >= 1 && n <= 64) root->SetLabel(label);
    } catch (...) {
      // Deleting the node does not cover its properties, so they are freed separately before the
      // exception goes on.
      delete root->m_properties;
      throw;
    }
  }
  return root.release();
}

CNTFSFileProperties* NewLostFilesFolder() {
  int n = ++NtfsLostFilesCounter();
  char text[32];
  std::snprintf(text, sizeof(text), "LostFiles%d", n);
  NTFS_FILE_INFO info;
  ClearInfo(info);
  info.name = NewText(text, &info.nameLength);
  info.attributes = FILE_ATTR_DIRECTORY;
  info.state = FILE_STATE_VIRTUAL_FOLDER;
  try {
    CNTFSFileProperties* p = NewNtfsFileProperties(CNTFSFileProperties::HeldLengthOf(info));
    p->SetFileInfo(&info);
    return p;
  } catch (...) {
    delete[] info.name;
    throw;
  }
}

CFileNode* NewLostFilesNode() {
  std::unique_ptr<CFileNode> n(NewFileNode());
  n->m_properties = NewLostFilesFolder();
  return n.release();
}

// Unhooks the first child, clears its links and hands it to target, so it arrives as a single
// detached node. The next sibling has to be saved in the holder before the link is cleared, or the
// rest of the chain would be lost.
void MoveGroupChildren(MftRecordGroup& group, CFileNode* target) {
  CFileNode* holder = group.pHolder;
  while (holder && holder->m_firstChild) {
    CFileNode* c = holder->m_firstChild;
    holder->m_firstChild = c->m_nextSibling;
    c->m_parent = nullptr;
    c->m_nextSibling = nullptr;
    target->AddChild(c);
  }
}

namespace {
const uint64_t kParentMask = 0x0000FFFFFFFFFFFFULL;
// One bit shorter than the parent mask, because the top bit of the stored 48 marks a folder. In
// both masks the all-ones value is reserved for unknown.
const uint64_t kRecordMask = 0x00007FFFFFFFFFFFULL;

// Unknown numbers decode to 64-bit all ones and therefore sort last, both among parents and among
// records of one parent.
bool ItemBefore(const NtfsParentIndex::Item& a, const NtfsParentIndex::Item& b) {
  const uint64_t pa = a.parent(), pb = b.parent();
  return pa < pb || (pa == pb && a.record() < b.record());
}
}  // namespace

NtfsParentIndex::Item::Item(uint64_t parent, uint64_t record, CNTFSFileProperties* properties, bool directory)
    : props(properties) {
  // Parent references are 48 bits: all ones stands for unknown.
  if (parent > kParentMask) parent = kParentMask;
  if (record > kRecordMask) record = kRecordMask;
  m_parentLow = static_cast<uint32_t>(parent);
  m_parentHigh = static_cast<uint16_t>(parent >> 32);
  m_recordLow = static_cast<uint32_t>(record);
  // After the clamp the high part is at most 0x7FFF, so bit 15 is free for the folder mark. Record
  // 0x100000007 of a folder is stored as low 7 and high 0x8001.
  m_recordHigh = static_cast<uint16_t>((record >> 32) | (directory ? 0x8000 : 0));
}

uint64_t NtfsParentIndex::Item::parent() const {
  const uint64_t p = static_cast<uint64_t>(m_parentHigh) << 32 | m_parentLow;
  return p == kParentMask ? kUnknown : p;
}

uint64_t NtfsParentIndex::Item::record() const {
  const uint64_t r = static_cast<uint64_t>(m_recordHigh & 0x7FFF) << 32 | m_recordLow;
  return r == kRecordMask ? kUnknown : r;
}

void NtfsParentIndex::insert(uint64_t parent, FileRecordEntry* entry) {
  const Item item(parent, entry->u64RecordNumber, entry->pProperties, entry->dwDirectory != 0);
  // True when the pieces are all full, including the start with none: at 65536 items in one piece,
  // a second is allocated.
  if (m_size == m_pieces.size() * static_cast<size_t>(kPieceItems)) {
    // Room for the pointer is made first, so push_back cannot throw and leak the new piece.
    m_pieces.reserve(m_pieces.size() + 1);
    m_pieces.push_back(static_cast<Item*>(::operator new(sizeof(Item) * kPieceItems)));
  }
  // Compares with the last item before the size grows. Input already in order never needs sorting,
  // and one item out of place clears the flag until Sort runs.
  if (m_size > 0 && m_sorted) m_sorted = !ItemBefore(item, Back());
  new (&*end()) Item(item);
  ++m_size;
  entry->pProperties = nullptr;
}

void NtfsParentIndex::Sort() {
  if (m_sorted) return;
  // The start is built by hand because begin() calls Sort and would recurse. Sorting moves items
  // between slots, so iterators and references taken earlier no longer name the same record.
  std::sort(iterator(m_pieces.data(), 0), end(), ItemBefore);
  m_sorted = true;
}

// Finds the first match by binary search, then steps over the equal ones. A key of all ones
// returns the records with an unknown parent. The range is valid until the index is changed.
std::pair<NtfsParentIndex::iterator, NtfsParentIndex::iterator> NtfsParentIndex::equal_range(uint64_t parent) {
  Sort();
  iterator first =
      std::lower_bound(begin(), end(), parent, [](const Item& a, uint64_t k) { return a.parent() < k; });
  iterator last = first;
  while (last != end() && last->parent() == parent) ++last;
  return std::make_pair(first, last);
}

NtfsParentIndex::iterator NtfsParentIndex::begin() {
  Sort();
  return iterator(m_pieces.data(), 0);
}

// Removes from the end by position, so it means the newest records only while no sort has
// reordered them; call it before any lookup.
void NtfsParentIndex::DropNewest(size_t n) {
  while (n-- > 0 && m_size > 0) {
    delete Back().props;
    --m_size;
    // The last piece goes as soon as its first slot is vacated: with two pieces, that is when the
    // size falls to 65536. This keeps insert's test for full pieces correct.
    if (m_size == (m_pieces.size() - 1) * static_cast<size_t>(kPieceItems)) {
      ::operator delete(m_pieces.back());
      m_pieces.pop_back();
    }
  }
}

void NtfsParentIndex::clear() {
  // Walks the slots without begin(), as order does not matter when freeing. Properties already
  // taken by a node are null here.
  for (iterator it = iterator(m_pieces.data(), 0); it != end(); ++it) delete it->props;
  for (Item* piece : m_pieces) ::operator delete(piece);
  std::vector<Item*>().swap(m_pieces);
  m_size = 0;
  m_sorted = true;
}

void IndexEntriesByParent(MftRecordGroup& group, NtfsParentIndex& index) {
  // Each entry goes once the index holds what linking needs of it.
  while (!group.entries.empty()) {
    FileRecordEntry* e = group.entries.front();
    // If this throws, the entry is still in the group with its properties, and the group's
    // destructor frees both.
    index.insert(e->u64Parent, e);
    group.entries.pop_front();
    FreeFileRecordEntry(e);
  }
}

// Hangs the records whose parent is key under node and queues the folders among them. Clearing an
// item's properties marks it as used, which stops damaged parent references from looping. On
// cancel, the child just added stays in the tree.
bool AttachChildrenOf(CFileNode* node, uint64_t key, NtfsParentIndex& index, NtfsFolderQueue& queue,
                      IDIRBuildCallback* callback) {
  auto range = index.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    int answer = 0;
    if (it->props) {
      CFileNode* child = NewFileNode();
      child->m_properties = it->props;
      it->props = nullptr;
      node->AddChild(child);
      if (it->directory()) queue.emplace_back(child, it->record());
      if (callback) answer = callback->Step(1);
    } else if (callback) {
      answer = callback->CheckCancel();
    }
    if (answer == -1) return false;
  }
  return true;
}

void AttachBreadthFirst(NtfsParentIndex& index, CFileNode* holder, const MFTRecordInfo& info, uint64_t start,
                        uint8_t spc, IDIRBuildCallback* callback) {
  if (Cancelled(callback)) return;
  NtfsFolderQueue queue;
  CFileNode* node = holder;
  uint64_t key = kRootRecord;
  // A record's properties leave the index when a node takes them, so every node is queued once.
  for (;;) {
    if (!AttachChildrenOf(node, key, index, queue, callback)) return;
    if (queue.empty()) return;
    node = queue.front().first;
    key = queue.front().second;
    queue.pop_front();
    // A folder whose record number is unknown would match all records of unknown parent, so its
    // number is first worked out from the sector its record was read from.
    if (key == kUnknown && node->m_properties && node->m_properties->GetPropertiesType() == FILE_PROPERTIES_NTFS) {
      const uint64_t sector = static_cast<CNTFSFileProperties*>(node->m_properties)->GetRecordSector();
      key = MftSectorToRecordNumber(spc, sector, info, start);
    }
    // Checked once a folder as well, since a folder without children makes no callback in
    // AttachChildrenOf.
    if (IsDirectoryNode(node) && Cancelled(callback)) return;
  }
}

static CFileNode* LinkOrphans(NtfsParentIndex& index, NtfsOrphanIndex& orphans, IDIRBuildCallback* callback);

CFileNode* BuildLostFilesFolder(NtfsParentIndex& index, IDIRBuildCallback* callback) {
  if (Cancelled(callback)) return nullptr;
  // Declared outside the try block so that the handler can still reach the nodes made before the
  // exception.
  NtfsOrphanIndex orphans;
  try {
    return LinkOrphans(index, orphans, callback);
  } catch (...) {
    // Out of memory part way: the orphans not yet under the folder go, with
    // whatever was hung below them.
    for (auto& kv : orphans)
      if (!kv.second.first->m_parent) FreeFileTreeAll(kv.second.first);
    throw;
  }
}

// Makes a node for each record left in the index, hangs orphans under orphan folders, and collects
// those still without a parent. After a cancel the linking stops, and the remaining nodes go
// directly under the lost folder.
static CFileNode* LinkOrphans(NtfsParentIndex& index, NtfsOrphanIndex& orphans, IDIRBuildCallback* callback) {
  for (NtfsParentIndex::Item& item : index) {
    if (!item.props) continue;
    std::unique_ptr<CFileNode> n(NewFileNode());
    // The map gets the node before the node gets the properties, so if the insertion throws, the
    // index still owns them.
    orphans.insert(std::make_pair(item.parent(), std::make_pair(n.get(), item.record())));
    n.release()->m_properties = item.props;
    item.props = nullptr;
  }
  bool stop = false;
  for (auto it = orphans.begin(); it != orphans.end() && !stop; ++it) {
    CFileNode* dir = it->second.first;
    uint64_t number = it->second.second;
    // Records numbered 24 or lower, and those with no known number, do not adopt orphans.
    if (!IsDirectoryNode(dir) || number == kUnknown || number <= 24) continue;
    auto range = orphans.equal_range(number);
    for (auto c = range.first; c != range.second; ++c) {
      CFileNode* child = c->second.first;
      if (child == dir || child->m_parent) continue;
      bool ancestor = false;
      // Guards against cycles. If record 200 names 100 as parent and 100 names 200, then 200
      // adopts 100 first; when 100 looks for children, 200 is found above it and skipped, so 200
      // stays as the top.
      for (CFileNode* a = dir; a; a = a->m_parent) {
        if (a == child) {
          ancestor = true;
          break;
        }
      }
      if (!ancestor) dir->AddChild(child);
    }
    if (callback && callback->Step(1) == -1) stop = true;
  }
  for (auto it = orphans.begin(); it != orphans.end();) {
    if (it->second.first->m_parent)
      it = orphans.erase(it);
    else ++it;
  }
  if (orphans.empty()) return nullptr;
  CFileNode* lost = NewLostFilesNode();
  for (auto& kv : orphans) lost->AddChild(kv.second.first);
  orphans.clear();
  return lost;
}

// The returned holder still belongs to group, so the caller must not free it. Null means cancelled
// before anything was linked; a later cancel returns what was attached so far.
CFileNode* LinkNtfsTree(NtfsParentIndex& index, IDIRBuildCallback* callback, MftRecordGroup& group,
                        const CSearchedPartitionInfo& partition) {
  if (Cancelled(callback)) return nullptr;
  IndexEntriesByParent(group, index);
  static MFTRecordInfo noInfo;
  const MFTRecordInfo& info = group.pInfo ? *group.pInfo : noInfo;
  AttachBreadthFirst(index, group.pHolder, info, partition.m_u64DataAreaStartSector,
                     partition.m_bySectorsPerCluster, callback);
  // Must follow the walk from the root, because it treats each record still holding properties as
  // an orphan.
  CFileNode* lost = BuildLostFilesFolder(index, callback);
  if (lost) group.pHolder->AddChild(lost);
  index.clear();
  return group.pHolder;
}
