/*
 * Builds the file tree of an HFS+ volume from its catalog, with deleted items found in older
 * bytes. The entry points recognize the volume, open it at its offset and hand it to a Builder.
 * ScanHfsCatalog first collects live records along the leaf chain, then older ones from slack,
 * unlinked nodes and the journal, keeping one record per id among the older ones. The Builder then
 * places folders before files, since a file looks up its parent by id, and items without a usable
 * parent go to a lost folder. Running out of memory after the root exists yields a partial tree,
 * while a cancel yields none.
 */
#include "filesystem/hfsplus/hfsplus_tree_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>

#include "filesystem/data_run_list.h"
#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tree_making.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "storage/partition_device.h"

namespace {

const uint32_t kRootFolderId = 2;
const uint32_t kHardLinkType = 0x686C6E6B;     // 'hlnk'
const uint32_t kHardLinkCreator = 0x6866732B;  // 'hfs+'
const uint8_t kCompressedFlag = 0x20;          // UF_COMPRESSED
// Most bytes of the journal's area searched for older node copies.
const uint64_t kMaxJournalBytes = 256ull << 20;

// Matches the whole name, unit by unit: the files' folder has four zero characters in front, and
// the directories' folder ends in a carriage return.
bool IsPrivateFolderName(const std::vector<uint16_t>& n) {
  static const char kFiles[] = "HFS+ Private Data";
  static const char kFolders[] = ".HFS+ Private Directory Data\r";
  auto is = [&n](const char* text, size_t zeros) {
    const size_t len = std::strlen(text);
    if (n.size() != zeros + len) return false;
    for (size_t i = 0; i < zeros; ++i)
      if (n[i] != 0) return false;
    for (size_t i = 0; i < len; ++i)
      if (n[zeros + i] != static_cast<uint8_t>(text[i])) return false;
    return true;
  };
  return is(kFiles, 4) || is(kFolders, 0);
}

// A date of 0 means not set and stays 0, where converting it would show the year 1904.
FILETIME ToFileTime(uint32_t date) { return SplitFileTime(date ? HfsDateToFileTime(date) : 0); }

void SetTimes(CExt2FileProperties* p, const HfsCatalogRecord& r) {
  p->m_creationTime = ToFileTime(r.createDate);
  p->m_lastWriteTime = ToFileTime(r.contentModDate);
  p->m_lastAccessTime = ToFileTime(r.accessDate);
}

void SetRuns(CExt2FileProperties* p, const std::vector<HfsPlusExtent>& extents) {
  if (extents.empty()) return;
  // The list has an owner until the properties take it, so a throw while adding runs does not leak
  // it.
  std::unique_ptr<CExt2DataRunList> list(new CExt2DataRunList);
  for (const HfsPlusExtent& e : extents) {
    DATA_RUN r = {e.startBlock, e.blockCount};
    list->AddRunMerging(&r);
  }
  p->SetRunList(list.release());
}

bool IsHardLink(const HfsCatalogRecord& r) { return r.fdType == kHardLinkType && r.fdCreator == kHardLinkCreator; }

// Removes folders left empty that are not deleted (a tree of deleted files only).
bool PruneLiveEmptyFolders(CFileNode* n) {
  for (CFileNode* c = n->m_firstChild; c;) {
    // Read before the child can be freed. Children are handled first, so a live folder holding
    // only an empty live folder goes as well.
    CFileNode* next = c->m_nextSibling;
    if (c->m_properties && (c->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) && PruneLiveEmptyFolders(c)) {
      UnlinkChildNode(n, c);
      FreeFileTreeAll(c);
    }
    c = next;
  }
  IFileProperties* p = n->m_properties;
  // Tells the caller whether to remove n itself. Deleted folders and the file system's root stay
  // even when empty.
  return !n->m_firstChild && p && !(p->GetState() & FILE_STATE_DELETED) && !n->IsFileSystemNode();
}

// Makes one tree from one scan. Its maps hold plain pointers: to nodes owned by the tree, and to
// records inside the scan, which therefore must not change or go away while Build runs.
class Builder {
 public:
  Builder(const HfsPlusVolume& v, IDIRBuildCallback* cb, BOOL includeLive)
      : m_v(v), m_cb(cb), m_includeLive(includeLive) {}

  CFileSystemNode* Build(uint64_t startSector);

 private:
  void AddFolders(const HfsCatalogScan& scan);
  void AddFiles(const HfsCatalogScan& scan);
  CFileNode* FolderNode(const HfsCatalogRecord& r, bool deleted);
  void AddFile(const HfsCatalogRecord& r, bool deleted);
  void FillFile(CExt2FileProperties* p, const HfsCatalogRecord& link, const HfsCatalogRecord* content,
                const std::string& name, bool deleted);
  CFileNode* Lost();
  CFileNode* ParentOf(uint32_t parentId);

  const HfsPlusVolume& m_v;
  IDIRBuildCallback* m_cb;
  BOOL m_includeLive;
  CFileSystemNode* m_root = nullptr;
  // Made on first need, so a tree without strays has no lost folder.
  CFileNode* m_lost = nullptr;
  // Folder id to node, with the root under id 2. An id present here is not made again from a
  // deleted record.
  std::unordered_map<uint32_t, CFileNode*> m_folders;
  std::unordered_map<uint32_t, const HfsCatalogRecord*> m_inodes;  // hard-link targets by link number
  std::unordered_map<uint32_t, bool> m_private;                    // the private folders' ids
  // Compressed files whose content could not be produced; reported once at the end of Build.
  uint64_t m_notDecoded = 0;
  // Set when some items were dropped; Build then skips the files if they are still to come, and
  // reports the tree as incomplete.
  bool m_outOfMemory = false;
};

// May throw when memory is short; m_lost then stays null and a later call tries again.
CFileNode* Builder::Lost() {
  if (!m_lost) {
    m_lost = NewNode(NewProps("LostFiles1", FILE_ATTR_DIRECTORY, FILE_STATE_VIRTUAL_FOLDER));
    m_root->AddChild(m_lost);
  }
  return m_lost;
}

CFileNode* Builder::ParentOf(uint32_t parentId) {
  auto it = m_folders.find(parentId);
  return it != m_folders.end() ? it->second : Lost();
}

CFileNode* Builder::FolderNode(const HfsCatalogRecord& r, bool deleted) {
  CExt2FileProperties* p =
      NewProps(NameFromUtf16(r.name.data(), r.name.size()), FILE_ATTR_DIRECTORY, deleted ? FILE_STATE_DELETED : 0);
  SetTimes(p, r);
  p->m_inode = r.id;
  return NewNode(p);
}

// Adds a file and, when it has one, its resource fork as a sibling entry. Name, parent and deleted
// state come from the link record; size, times, id and extents come from the content record, which
// differs only for a resolved hard link.
void Builder::AddFile(const HfsCatalogRecord& link, bool deleted) {
  if (!deleted && !m_includeLive) return;
  // Files in a private folder are not listed themselves; they show up as the content of the links
  // that name them.
  if (m_private.count(link.parentId)) return;
  // A hard link's content is its inode file's in the private folder.
  const HfsCatalogRecord* content = &link;
  if (IsHardLink(link)) {
    auto it = m_inodes.find(link.special);
    // A link whose inode file was not found falls back to its own record, so it is still listed.
    if (it != m_inodes.end()) content = it->second;
  }
  const std::string name = NameFromUtf16(link.name.data(), link.name.size());
  CExt2FileProperties* p = NewProps(name, 0, deleted ? FILE_STATE_DELETED : 0);
  CFileNode* parent = nullptr;
  // Until NewNode takes p, this method owns it. The parent is looked up inside the block because
  // ParentOf may have to create the lost folder, and that can throw.
  try {
    FillFile(p, link, content, name, deleted);
    parent = ParentOf(link.parentId);
  } catch (...) {
    delete p;
    throw;
  }
  parent->AddChild(NewNode(p));  // p is the tree's from here, or freed
  // The resource fork beside the file, named as a stream of it.
  if (content->resourceFork.logicalSize && !(content->ownerFlags & kCompressedFlag)) {
    // Compressed files get no such entry: their resource fork is an input to DecodeCompressed, not
    // separate content.
    CExt2FileProperties* rp = NewProps(name + ":rsrc", 0, deleted ? FILE_STATE_DELETED : 0);
    try {
      SetTimes(rp, *content);
      rp->m_inode = content->id;
      rp->m_size = content->resourceFork.logicalSize;
      bool rout = false;
      // 0xFF selects the resource fork's overflow extents; FillFile passes 0 for the data fork of
      // the same id.
      std::vector<HfsPlusExtent> rext = m_v.ForkExtents(content->id, 0xFF, content->resourceFork, &rout);
      SetRuns(rp, rext);
      if (rout) rp->m_attributes |= FILE_ATTR_DATA_OUTSIDE;
      // Asked only for deleted files, since a live file's blocks are in use by the file itself.
      if (deleted && m_v.AnyBlockInUse(rext)) rp->m_attributes |= FILE_ATTR_POSSIBLY_OVERWRITTEN;
    } catch (...) {
      delete rp;
      throw;
    }
    parent->AddChild(NewNode(rp));
  }
}

// Handles two kinds of content: a compressed file gets decoded bytes and no runs, others get runs
// from their data fork. The link record is not used, so a hard link shows its inode file's times.
void Builder::FillFile(CExt2FileProperties* p, const HfsCatalogRecord&, const HfsCatalogRecord* content,
                       const std::string& name, bool deleted) {
  SetTimes(p, *content);
  p->m_inode = content->id;
  bool outside = false;
  std::vector<HfsPlusExtent> ext;
  if (content->ownerFlags & kCompressedFlag) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    const HfsDecmpfsResult r = m_v.DecodeCompressed(content->id, content->resourceFork, &bytes, &size);
    // The size is kept even when decoding fails, so the file is listed with the size
    // DecodeCompressed reported.
    p->m_size = size;
    if (r == kHfsDecoded) {
      p->SetHeldBytes(bytes.data(), bytes.size());
    } else {
      ++m_notDecoded;
      const std::vector<uint8_t>* a = m_v.Decmpfs(content->id);
      // The type is read low byte first, unlike the big-endian catalog: bytes 04 00 give 4. It
      // serves only the log message, and is 0 when the attribute is missing or shorter than 8
      // bytes.
      const uint32_t type = a && a->size() >= 8 ? uint32_t((*a)[4]) | uint32_t((*a)[5]) << 8 : 0;
      LogInfo("HFS+ file %u (%s) is compressed (%s, %u): %s.", content->id, name.c_str(), HfsDecmpfsTypeName(type),
              type,
              r == kHfsNotDecoded ? "not decoded"
              : r == kHfsTooLarge ? "too large to decode here"
                                  : "its compressed data does not decode");
    }
  } else {
    p->m_size = content->dataFork.logicalSize;
    ext = m_v.ForkExtents(content->id, 0, content->dataFork, &outside);
    SetRuns(p, ext);
  }
  if (outside) p->m_attributes |= FILE_ATTR_DATA_OUTSIDE;
  if (deleted && m_v.AnyBlockInUse(ext)) p->m_attributes |= FILE_ATTR_POSSIBLY_OVERWRITTEN;
}

// Returns null when the catalog cannot be read or the user cancels. The scan is a local that
// outlives both passes, because byId and m_inodes point into it.
CFileSystemNode* Builder::Build(uint64_t startSector) {
  HfsCatalogScan scan;
  CbBegin(m_cb, "Building Directories...", 100);
  if (!ScanHfsCatalog(m_v, &scan)) {
    CbEnd(m_cb);
    return nullptr;
  }
  CbSetPos(m_cb, 40);
  const HfsPlusVolumeHeader& h = m_v.Header();
  CExt2FileProperties* rootProps = NewProps("1 HFS+", FILE_ATTR_DIRECTORY, 0);
  m_root = NewRootHolding(rootProps);
  m_root->SetFileSystemInfo(startSector, static_cast<int>(h.SectorsPerBlock()));
  m_root->SetFileSystemType(FS_HFSPLUS);
  try {
    // Must precede AddFolders, which looks parents up here and would otherwise treat the root's
    // own children as strays.
    m_folders[kRootFolderId] = m_root;
    AddFolders(scan);
    CbSetPos(m_cb, 60);
    if (!m_outOfMemory) AddFiles(scan);
  } catch (const std::bad_alloc&) {
    // Every node made is in the tree; what was not read is not listed.
    m_outOfMemory = true;
  }
  if (m_notDecoded)
    LogInfo("%llu compressed HFS+ file(s) are listed without their content.",
            static_cast<unsigned long long>(m_notDecoded));
  // Without live files many live folders have nothing to show; those on the path to a deleted item
  // stay.
  if (!m_includeLive) PruneLiveEmptyFolders(m_root);
  // The cancel is seen only here, after the work, so the whole finished tree has to be freed.
  if (CbEnd(m_cb) == -1) {
    FreeFileTreeAll(m_root);
    return nullptr;
  }
  if (m_outOfMemory) {
    ReportTreeOutOfMemory(m_root, "HFS+");
  }
  return m_root;
}

void Builder::AddFolders(const HfsCatalogScan& scan) {
  // Folders first, live then deleted, so every file finds its folder. Each
  // waits in the holder until it is placed, so none is lost when memory runs out.
  CFileNode holder;
  std::unordered_map<uint32_t, const HfsCatalogRecord*> byId;
  std::vector<uint32_t> ids;
  // The node goes into the holder first, so if a map insertion below throws it still has an owner.
  // It may then be missing from byId, which the placing loop allows for.
  auto made = [&](const HfsCatalogRecord& r, bool deleted) {
    CFileNode* n = FolderNode(r, deleted);
    holder.AddChild(n);
    m_folders[r.id] = n;
    byId[r.id] = &r;
    ids.push_back(r.id);
  };
  try {
    for (const HfsCatalogRecord& r : scan.live) {
      if (r.type != kHfsCatalogFolder) continue;
      // The root folder's record makes no node; its name is the volume's label.
      if (r.id == kRootFolderId) {
        const std::string label = NameFromUtf16(r.name.data(), r.name.size());
        m_root->SetLabel(NameToAnsi(label.c_str()).c_str());
        continue;
      }
      // Private folders are remembered by id and left out, which is how AddFile and AddFiles
      // recognize their contents.
      if (r.parentId == kRootFolderId && IsPrivateFolderName(r.name)) {
        m_private[r.id] = true;
        continue;
      }
      made(r, false);
    }
    for (const HfsFoundRecord& f : scan.deleted) {
      const HfsCatalogRecord& r = f.record;
      // Skips ids that already have a node, so a live folder wins over any older copy of it.
      if (r.type != kHfsCatalogFolder || m_folders.count(r.id)) continue;
      made(r, true);
    }
  } catch (const std::bad_alloc&) {
    // Not rethrown: the folders made so far are still placed below.
    m_outOfMemory = true;
  }
  // A folder whose parent chain loops or ends nowhere goes to the lost folder.
  std::unordered_map<uint32_t, bool> reach;
  try {
    // Answers with a folder's parent, or false for an id that has no folder record, which ends the
    // chain there.
    reach = FoldersReachingRoot<uint32_t>(ids, kRootFolderId, [&byId](uint32_t id, uint32_t* parent) {
      auto it = byId.find(id);
      if (it == byId.end()) return false;
      *parent = it->second->parentId;
      return true;
    });
  } catch (const std::bad_alloc&) {
    // Without the verdicts no folder is placed safely: they go, the root's stay.
    while (CFileNode* n = holder.m_firstChild) {
      holder.m_firstChild = n->m_nextSibling;
      n->m_parent = n->m_nextSibling = nullptr;
      FreeFileTreeAll(n);
    }
    // The map still points at the nodes just freed, so it is emptied before the root is put back.
    // The rethrow reaches Build, which then lists no files.
    m_folders.clear();
    m_folders[kRootFolderId] = m_root;
    throw;
  }
  // Placed in the order they were made, as the tree always had them.
  CFileNode* inOrder = nullptr;
  // Reverses the list in place without allocating: C, B, A becomes A, B, C.
  while (CFileNode* n = holder.m_firstChild) {
    holder.m_firstChild = n->m_nextSibling;
    n->m_nextSibling = inOrder;
    inOrder = n;
  }
  // Handed back to the holder, so nodes not yet placed keep an owner.
  holder.m_firstChild = inOrder;
  while (CFileNode* n = holder.m_firstChild) {
    holder.m_firstChild = n->m_nextSibling;
    // Cut loose from its old siblings first, or the rest of the holder's list would come along
    // with it.
    n->m_parent = n->m_nextSibling = nullptr;
    const uint32_t id = static_cast<CExt2FileProperties*>(n->m_properties)->m_inode;
    auto rec = byId.find(id);
    auto r = reach.find(id);
    auto it = rec != byId.end() ? m_folders.find(rec->second->parentId) : m_folders.end();
    // The parent is used only if the chain reaches the root. Folders 20 and 21 that name each
    // other as parent would form a ring cut off from the tree; both go to the lost folder instead.
    // A folder below a stray also fails the test, so it lands directly in the lost folder.
    CFileNode* to = it != m_folders.end() && r != reach.end() && r->second && it->second != n ? it->second : nullptr;
    if (!to) {
      try {
        to = Lost();
      } catch (const std::bad_alloc&) {
        m_outOfMemory = true;
        // With no memory even for the lost folder, the root takes the stray so that it is not
        // leaked.
        to = m_root;
      }
    }
    to->AddChild(n);
  }
}

// Takes three passes: inode files are indexed first, so a link finds its target wherever it stands
// in the catalog; then live files are added, then deleted ones.
void Builder::AddFiles(const HfsCatalogScan& scan) {
  for (const HfsCatalogRecord& r : scan.live)
    if (r.type == kHfsCatalogFile && m_private.count(r.parentId) && r.name.size() > 5) {
      // "iNode<n>": the content of the hard links numbered n.
      uint32_t num = 0;
      // Reading starts after the five characters of the prefix: "iNode25" gives 2, then 25. A
      // non-digit ends the loop and the number is dropped.
      bool digits = true;
      for (size_t i = 5; i < r.name.size() && digits; ++i) {
        digits = r.name[i] >= '0' && r.name[i] <= '9';
        num = num * 10 + (r.name[i] - '0');
      }
      if (digits) m_inodes[num] = &r;
    }
  for (const HfsCatalogRecord& r : scan.live)
    if (r.type == kHfsCatalogFile) AddFile(r, false);
  for (const HfsFoundRecord& f : scan.deleted)
    if (f.record.type == kHfsCatalogFile) AddFile(f.record, true);
}

// In a node still in use only the gap between its last record and the offset table can hold old
// records. Nodes from elsewhere are searched from the end of the 14-byte descriptor. Non-leaf
// nodes are passed over, as catalog items are in leaves.
void ScanNodeRecords(const uint8_t* node, const HfsNodeDescriptor& d, uint32_t nodeSize, const HfsPlusVolumeHeader& h,
                     HfsRecordSource source, std::vector<HfsFoundRecord>* out, std::unordered_set<uint32_t>* seen) {
  if (d.kind != kHfsNodeLeaf || d.height != 1) return;
  const size_t table = d.TableStart(nodeSize);
  if (source == kHfsFromSlack)
    ScanHfsRecordsIn(node, d.FreeSpace(), table, h, source, out, seen);
  else
    ScanHfsRecordsIn(node, 14, table, h, source, out, seen);
}

}  // namespace

// Tries each even position as the start of a record, trusting no offset table. A hit skips its
// whole length, so a folder record of 102 bytes at 1000 moves on to 1102; a miss moves 2 bytes.
// The caller's id set spans all calls, so the first copy found of an id is the one kept.
void ScanHfsRecordsIn(const uint8_t* node, size_t from, size_t to, const HfsPlusVolumeHeader& h,
                      HfsRecordSource source, std::vector<HfsFoundRecord>* out,
                      std::unordered_set<uint32_t>* seenIds) {
  HfsFoundRecord f;
  f.source = source;
  for (size_t o = from & ~size_t(1); o + 8 <= to;) {
    const size_t keyLength = lebytes::Be16(node + o);
    if (keyLength >= 6 && keyLength <= 516 && DecodeHfsCatalogRecord(node + o, to - o, &f.record) &&
        IsPlausibleHfsRecord(f.record, h.nextCatalogId, h.totalBlocks, h.blockSize)) {
      if (seenIds->insert(f.record.id).second) out->push_back(f);
      o += f.record.bytes;
      continue;
    }
    o += 2;
  }
}

// False means the catalog file or its header could not be read; a damaged node or record is just
// skipped. The order of the sources matters, because the earliest to hold an id supplies its
// record.
bool ScanHfsCatalog(const HfsPlusVolume& v, HfsCatalogScan* out) {
  const HfsPlusVolumeHeader& h = v.Header();
  std::vector<uint8_t> file;
  HfsBTreeHeader bh;
  if (!v.ReadSpecialFile(4, h.catalogFile, &file) || !ParseHfsBTreeHeader(file.data(), file.size(), &bh)) {
    ReleaseTrace("The HFS+ catalog could not be read.");
    return false;
  }
  out->caseSensitive = h.IsHfsx() && bh.keyCompareType == 0xBC;
  const uint32_t ns = bh.nodeSize;
  std::vector<uint32_t> chain = HfsLeafChain(file, bh);
  std::unordered_set<uint32_t> inChain(chain.begin(), chain.end());
  std::unordered_set<uint32_t> ids;
  HfsNodeDescriptor d;
  for (uint32_t n : chain) {
    const uint8_t* node = file.data() + size_t(n) * ns;
    if (!ParseHfsNode(node, ns, &d)) continue;
    for (size_t i = 0; i < d.numRecords; ++i) {
      HfsCatalogRecord r;
      // The extra offset after the last record gives that one an end as well, so i + 1 is in range
      // for each i.
      if (!DecodeHfsCatalogRecord(node + d.offsets[i], d.offsets[i + 1] - d.offsets[i], &r)) continue;
      // Thread records are kept in the live list but add no ids, so a leftover thread does not
      // hide a deleted item.
      if (r.type == kHfsCatalogFolder || r.type == kHfsCatalogFile) ids.insert(r.id);
      out->live.push_back(std::move(r));
    }
  }
  // Ids live records hold are never taken again from older bytes.
  std::unordered_set<uint32_t> seen = ids;
  // Nodes in the leaf chain give only their slack, as their records were read above; nodes outside
  // it are searched whole.
  ForEachHfsNode(file, ns, [&](uint32_t n, const uint8_t* node, const HfsNodeDescriptor& nd) {
    ScanNodeRecords(node, nd, ns, h, inChain.count(n) ? kHfsFromSlack : kHfsFromUnlinkedNode, &out->deleted, &seen);
  });
  // The journal keeps older copies of the nodes it wrote, each at a sector's start.
  const std::pair<uint64_t, uint64_t> j = v.JournalArea();
  if (j.second >= ns) {
    // Read in windows that overlap by a node, so a copy across two is met whole.
    const uint64_t bytes = std::min(j.second, kMaxJournalBytes);
    const size_t window = size_t(8) << 20;
    std::vector<uint8_t> area;
    // One extent over all blocks makes ReadFork address the volume itself, so the journal's byte
    // offset can be used as it is.
    std::vector<HfsPlusExtent> whole = {{0, h.totalBlocks}};
    for (uint64_t from = 0; from + ns <= bytes; from += window) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(window + ns, bytes - from));
      area.resize(n);
      // A window that cannot be read is passed over and the search goes on with the next.
      if (!v.ReadFork(whole, j.first + from, n, area.data())) continue;
      // Starts in the overlap are left to the next window. With 8192-byte nodes a full read is
      // 8396800 bytes, yet a node starting at 8388608 is taken by the window that begins there.
      for (size_t at = 0; at + ns <= n && at < window; at += kSectorSize) {
        const uint8_t* node = area.data() + at;
        // The two byte tests, for a leaf and for height 1, reject most sectors before the costlier
        // parse of the offsets.
        if (node[8] != 0xFF || node[9] != 1 || !ParseHfsNode(node, ns, &d)) continue;
        ScanNodeRecords(node, d, ns, h, kHfsFromJournal, &out->deleted, &seen);
      }
    }
  }
  return true;
}

// Expects a header already recognized at offsetSectors. A nonzero offset, as for a volume inside a
// wrapper, is hidden behind a window device, so the volume counts its sectors from 0 while the
// tree's root records the real start.
CFileSystemNode* BuildHfsPlusFileTreeWith(IStorageDevice* device, uint64_t offsetSectors,
                                          const HfsPlusVolumeHeader& header, IDIRBuildCallback* cb,
                                          BOOL includeLive) {
  if (!device) return nullptr;
  const DWORD start = GetTickCount();
  const uint64_t total = device->GetTotalSectors();
  // Also keeps the subtraction below from wrapping.
  if (offsetSectors >= total) return nullptr;
  uint64_t sectors = header.VolumeSectors();
  // A header may claim more sectors than the device has, as in a cut-off image; the window then
  // ends with the device.
  if (sectors > total - offsetSectors) sectors = total - offsetSectors;
  // Declared before the volume that may read through it, so it outlives that volume.
  CBasicPartitionDevice window(device, offsetSectors, sectors);
  CFileSystemNode* root = nullptr;
  try {
    HfsPlusVolume volume(offsetSectors ? static_cast<IStorageDevice*>(&window) : device, header);
    volume.LoadMetadata();
    Builder b(volume, cb, includeLive);
    root = b.Build(offsetSectors);
  } catch (const std::bad_alloc&) {
    // Reached when memory ends while the metadata or catalog is being read; Build itself handles
    // shortages once the root exists.
    LogInfo("HFS+: out of memory before the tree had a root; nothing is listed.");
    return nullptr;
  }
  if (root) ReleaseTrace("HFS+ build directory tree used %d millseconds!", static_cast<int>(GetTickCount() - start));
  return root;
}

CFileSystemNode* BuildHfsPlusFileTreeOn(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  if (!device) return nullptr;
  CbBegin(cb, "Reading partition parameters...", 100);
  HfsPlusRecognition rec = RecognizeHfsPlus(device, 0);
  // CbEnd is tested first so that it runs whether or not a volume was found, closing the CbBegin
  // above.
  if (CbEnd(cb) == -1 || !rec.found) {
    ReleaseTrace("Failed to read the HFS+ volume header!");
    return nullptr;
  }
  if (rec.wrapped)
    LogInfo("The HFS volume is a wrapper: the HFS+ volume inside it, at its sector %I64u, is read.",
            static_cast<unsigned long long>(rec.offsetSectors));
  return BuildHfsPlusFileTreeWith(device, rec.offsetSectors, rec.header, cb, includeLive);
}

CFileSystemNode* BuildHfsPlusFileTree(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  // The lambda captures by reference, which relies on the call returning only once the build is
  // done.
  return BuildTreeOnWorker([&] { return BuildHfsPlusFileTreeOn(device, cb, includeLive); });
}

// Adapts the HFS+ builder to a signature with a file system type, which is ignored here. With
// keepLive false, live files are left out and live folders stay only where they lead to something
// deleted.
CFileSystemNode* BuildDeletedTree_Hfsplus(FS_TYPE, IStorageDevice* volume, IDIRBuildCallback* callback,
                                          BOOL keepLive) {
  return BuildHfsPlusFileTree(volume, callback, keepLive);
}
