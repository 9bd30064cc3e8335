/*
 * Builds the file tree of an APFS container: a root, a folder for each volume, and beside a volume
 * with snapshots a group folder holding one folder per snapshot. The container's superblock and
 * the space manager's bitmap are read first, as the bitmap decides which deleted files are marked
 * possibly overwritten. Each tree is then built by a VolumeBuilder, which attaches the folders
 * before the files so that a file can look up its parent by inode id. Snapshots are built before
 * their volume's live tree, because the blocks they hold must be known when the deleted files are
 * judged. Running out of memory keeps the part already made once the root exists, while a failure
 * before that gives no tree.
 */
#include "filesystem/apfs/apfs_tree_builder.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "filesystem/data_run_list.h"
#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tree_making.h"
#include "filesystem/hfsplus/hfsplus_volume.h"
#include "filesystem/mapping_pairs.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "storage/le_bytes.h"

using lebytes::Le32;
using lebytes::Le64;

namespace {
// Most older views of one volume's tree read for deleted files.
const size_t kMaxOlderViews = 64;
// Most bytes of a bitmap kept (a 16 TiB container of 4 KiB blocks).
const uint64_t kMaxBitmapBytes = 512ull << 20;
// Most bytes of an attribute's stream read (a compressed file's resource fork).
const uint64_t kMaxStreamBytes = 64ull << 20;

FILETIME ToFileTime(uint64_t ns) { return SplitFileTime(ApfsTimeToFileTime(ns)); }

void SetTimes(CExt2FileProperties* p, const ApfsInode& n) {
  p->m_creationTime = ToFileTime(n.createTime);
  p->m_lastWriteTime = ToFileTime(n.modTime);
  p->m_lastAccessTime = ToFileTime(n.accessTime);
  // The property keeps only the low 32 bits of the 64-bit inode id: 0x100000005 is stored as 5.
  // Lookups by inode must therefore use ApfsInode::id, not this field.
  p->m_inode = static_cast<uint32_t>(n.id);
}

// Takes the first attribute of that name; a null list counts as having none. The result points
// into the caller's vector and lasts only as long as it.
const ApfsXattr* FindXattr(const std::vector<ApfsXattr>* xs, const char* name) {
  if (!xs) return nullptr;
  for (const ApfsXattr& x : *xs)
    if (x.name == name) return &x;
  return nullptr;
}

// Works from the leaves up: a child folder is pruned first, so a folder that held only empty
// folders becomes empty itself and goes too. Returns whether n is now an empty, live, ordinary
// folder; n itself is left for the caller to remove, which is how the root survives.
bool PruneLiveEmptyFolders(CFileNode* n) {
  for (CFileNode* c = n->m_firstChild; c;) {
    // Taken before the child may be freed, since its sibling link goes with it.
    CFileNode* next = c->m_nextSibling;
    if (c->m_properties && (c->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) && PruneLiveEmptyFolders(c)) {
      UnlinkChildNode(n, c);
      FreeFileTreeAll(c);
    }
    c = next;
  }
  IFileProperties* p = n->m_properties;
  return !n->m_firstChild && p && !(p->GetState() & FILE_STATE_DELETED) &&
         !(p->GetState() & FILE_STATE_VIRTUAL_FOLDER);
}

// Reads one volume of the container into a folder of the tree.
class VolumeBuilder {
 public:
  VolumeBuilder(const ApfsContainer& c, const ApfsAllocation& alloc, BOOL includeLive)
      : m_c(c), m_alloc(alloc), m_includeLive(includeLive) {}
  // The volume's tree at transaction xid into folder; withDeleted: the inodes
  // older views hold and it does not are added, marked deleted.
  void Build(const ApfsVolumeSuperblock& v, CFileNode* folder, uint64_t xid, bool withDeleted);
  // Blocks the snapshots' files hold: a deleted file on them is not overwritten.
  void KeepBlocksOf(const ApfsFsTree& tree);
  // The tree the last Build read.
  const ApfsFsTree& Tree() const { return m_tree; }
  // Builds of a snapshot: the live tree its files are compared with.
  void SetLive(const ApfsFsTree* live) { m_live = live; }

 private:
  // What FillFile needs of one file. The pointers are borrowed and must outlive the call; extents
  // and xattrs may be null for none, but streams is dereferenced for an attribute kept in a stream
  // and must be set.
  struct Content {
    const ApfsInode* inode;
    const std::vector<ApfsFileExtent>* extents;
    const std::vector<ApfsXattr>* xattrs;
    const std::unordered_map<uint64_t, std::vector<ApfsFileExtent>>* streams;
  };
  CFileNode* FileNode(const std::string& name, const Content& c, bool deleted);
  void FillFile(CExt2FileProperties* p, const std::string& name, const Content& c, bool deleted);
  void PlaceFolders(CFileNode* holder, const std::vector<uint64_t>& order,
                    const std::unordered_map<uint64_t, CFileNode*>& folders,
                    const std::unordered_map<uint64_t, uint64_t>& parentOf);
  void SetRuns(CExt2FileProperties* p, const std::vector<ApfsFileExtent>& extents, bool deleted);
  bool ReadStream(const std::vector<ApfsFileExtent>& extents, uint64_t size, std::vector<uint8_t>* out) const;
  CFileNode* Lost();

  // Held by reference: the container and the allocation must outlive the builder.
  const ApfsContainer& m_c;
  const ApfsAllocation& m_alloc;
  BOOL m_includeLive;
  std::vector<std::pair<uint64_t, uint64_t>> m_kept;  // (first block, end), sorted once used
  bool m_keptSorted = false;
  bool Kept(uint64_t block);
  // Replaced at the start of each Build, so whatever is wanted from it, such as the blocks for
  // KeepBlocksOf, must be taken before the next one.
  ApfsFsTree m_tree;
  // Null for the volume's own build. Build takes a non-null value as the sign that it is reading a
  // snapshot.
  const ApfsFsTree* m_live = nullptr;
  // Whether the live tree lacks this version of the inode: it is gone, or
  // its size, modification time or flags changed.
  bool VersionGone(const ApfsInode& n) const;
  CFileNode* m_folder = nullptr;
  CFileNode* m_lost = nullptr;
  uint64_t m_notDecoded = 0;
};

// Makes the folder on first need, so a volume without strays shows none. Build clears m_lost
// because the folder belongs to the m_folder of one build.
CFileNode* VolumeBuilder::Lost() {
  if (!m_lost) {
    m_lost = NewNode(NewProps("LostFiles1", FILE_ATTR_DIRECTORY, FILE_STATE_VIRTUAL_FOLDER));
    m_folder->AddChild(m_lost);
  }
  return m_lost;
}

// Turns extents in logical order into a run list counted in blocks, filling gaps with sparse runs,
// and sets the attribute flags for data beyond the container or, for a deleted file, on blocks now
// in use.
void VolumeBuilder::SetRuns(CExt2FileProperties* p, const std::vector<ApfsFileExtent>& extents, bool deleted) {
  const uint64_t bs = m_c.BlockSize();
  const uint64_t total = m_c.Super().blockCount;
  std::unique_ptr<CExt2DataRunList> list(new CExt2DataRunList);
  uint64_t at = 0;  // logical bytes the runs cover
  bool outside = false, inUse = false;
  for (const ApfsFileExtent& e : extents) {
    if (e.logical < at || e.length == 0) continue;  // overlapping or empty: damage
    // A gap becomes a hole rounded up to whole blocks. With 4096-byte blocks, at = 4096 and an
    // extent at 12288 give a hole of 2 blocks. An extent that is not block-aligned, say at 5000
    // with at = 0, gets a 2-block hole reaching 8192 and is then skipped, as it would start inside
    // the hole.
    if (e.logical > at) {
      DATA_RUN hole = {kSparseRunStart, (e.logical - at + bs - 1) / bs};
      list->AddRunMerging(&hole);
      at += hole.count * bs;
      if (e.logical < at) continue;
    }
    uint64_t count = (e.length + bs - 1) / bs;
    DATA_RUN r = {e.block ? e.block : kSparseRunStart, count};
    if (e.block) {
      // Written as a subtraction so that a huge block number cannot overflow the sum. With 1000
      // blocks in all, an extent of 20 blocks at 990 is cut to 10, and one starting at 1000 or
      // later adds no run.
      if (e.block >= total || count > total - e.block) {
        outside = true;
        r.count = e.block < total ? total - e.block : 0;
      }
      // Only deleted files are checked, and the search ends at the first block that is allocated
      // without a snapshot holding it. One such block is enough for the flag.
      for (uint64_t b = 0; deleted && !inUse && b < r.count; ++b)
        inUse = m_alloc.InUse(e.block + b) && !Kept(e.block + b);
    }
    if (r.count) list->AddRunMerging(&r);
    at += count * bs;
  }
  // The property takes the list over here; until then the unique_ptr frees it if adding a run
  // throws.
  p->SetRunList(list.release());
  if (outside) p->m_attributes |= FILE_ATTR_DATA_OUTSIDE;
  if (inUse) p->m_attributes |= FILE_ATTR_POSSIBLY_OVERWRITTEN;
}

// Adds each real extent as a half-open block range: block 50 with 5000 bytes in 4096-byte blocks
// becomes (50, 52). Holes are left out. Clearing the sorted flag makes the next Kept sort and
// merge again, so calls may be mixed with lookups.
void VolumeBuilder::KeepBlocksOf(const ApfsFsTree& tree) {
  const uint64_t bs = m_c.BlockSize();
  for (const auto& s : tree.extents)
    for (const ApfsFileExtent& e : s.second)
      if (e.block && e.length) m_kept.push_back({e.block, e.block + (e.length + bs - 1) / bs});
  m_keptSorted = false;
}

bool VolumeBuilder::Kept(uint64_t block) {
  if (m_kept.empty()) return false;
  if (!m_keptSorted) {
    std::sort(m_kept.begin(), m_kept.end());
    // Merged, so that one search finds the range that holds a block.
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    // Ranges that touch are joined as well as those that overlap: (10, 20) and (20, 25) become
    // (10, 25). Without the merge a long range could hide behind a shorter one that starts later,
    // and the single look at the preceding range would miss it.
    for (const auto& r : m_kept) {
      if (!merged.empty() && r.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    m_kept.swap(merged);
    m_keptSorted = true;
  }
  // The pair with the largest end sorts after any range starting at block, so the one before the
  // result is the last that starts at or below it. With (10, 20) and (30, 35), block 15 finds (10,
  // 20) and is kept; block 20 finds the same range but is not, since the end is exclusive.
  auto it = std::upper_bound(m_kept.begin(), m_kept.end(), std::make_pair(block, ~uint64_t(0)));
  return it != m_kept.begin() && block < (it - 1)->second;
}

// Needs m_live set; Build calls it only for a snapshot.
bool VolumeBuilder::VersionGone(const ApfsInode& n) const {
  auto it = m_live->inodes.find(n.id);
  // A change writes a new time; the blocks say nothing (a file may move without changing).
  return it == m_live->inodes.end() || it->second.size != n.size || it->second.modTime != n.modTime ||
         it->second.bsdFlags != n.bsdFlags;
}

// Reads a stream into memory, filled with zeros first, so holes and parts no extent covers read as
// zeros. False when the size is over the limit or a block cannot be read; out may then be partly
// filled.
bool VolumeBuilder::ReadStream(const std::vector<ApfsFileExtent>& extents, uint64_t size,
                               std::vector<uint8_t>* out) const {
  if (size > kMaxStreamBytes) return false;
  out->assign(static_cast<size_t>(size), 0);
  const uint64_t bs = m_c.BlockSize();
  std::vector<uint8_t> b;
  for (const ApfsFileExtent& e : extents) {
    if (!e.block || e.logical >= size) continue;
    for (uint64_t off = 0; off < e.length && e.logical + off < size; off += bs) {
      if (!m_c.ReadBlock(e.block + off / bs, &b)) return false;
      // The last block is cut to the stream's size: of 5000 bytes in 4096-byte blocks, the second
      // block gives 904. Copying it whole would run past the end of out.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bs, size - (e.logical + off)));
      std::copy(b.begin(), b.begin() + n, out->begin() + static_cast<size_t>(e.logical + off));
    }
  }
  return true;
}

// Until the node is made nothing else owns the properties, so a throw while they are filled must
// delete them here.
CFileNode* VolumeBuilder::FileNode(const std::string& name, const Content& c, bool deleted) {
  CExt2FileProperties* p = NewProps(name, 0, deleted ? FILE_STATE_DELETED : 0);
  try {
    FillFile(p, name, c, deleted);
  } catch (...) {
    delete p;
    throw;
  }
  return NewNode(p);
}

// Gives the properties their times, size and content. A compressed file gets its decoded bytes
// held in memory and no run list; any other file gets runs over its extents.
void VolumeBuilder::FillFile(CExt2FileProperties* p, const std::string& name, const Content& c, bool deleted) {
  SetTimes(p, *c.inode);
  static const std::vector<ApfsFileExtent> kNone;
  // The content of such a file is in its attributes, not its own extents: a header in
  // com.apple.decmpfs, with any larger data in the resource fork. Both are gathered before the
  // shared HFS+ decoder is called.
  if (c.inode->bsdFlags & kApfsCompressedFlag) {
    p->m_attributes |= FILE_ATTR_COMPRESSED;
    const ApfsXattr* attr = FindXattr(c.xattrs, "com.apple.decmpfs");
    const ApfsXattr* fork = FindXattr(c.xattrs, "com.apple.ResourceFork");
    std::vector<uint8_t> header, rsrc, bytes;
    auto streamOf = [&c](const ApfsXattr* x) -> const std::vector<ApfsFileExtent>& {
      auto it = c.streams->find(x->streamId);
      return it != c.streams->end() ? it->second : kNone;
    };
    // Stays true only while each piece needed has been read. A missing header or a failed stream
    // skips the decoder and is treated as damage, which leaves the size 0.
    bool read = attr != nullptr;
    if (attr && attr->Embedded())
      header = attr->data;
    else if (attr)
      read = ReadStream(streamOf(attr), attr->streamSize, &header);
    if (read && fork && !fork->Embedded()) read = ReadStream(streamOf(fork), fork->streamSize, &rsrc);
    uint64_t size = 0;
    const HfsDecmpfsResult r =
        read ? DecodeHfsDecmpfs(header.data(), header.size(), rsrc, kHfsMaxDecodedBytes, &bytes, &size) : kHfsDamaged;
    // The size comes from the decoder, not from the inode, and is set even when the content is not
    // decoded.
    p->m_size = size;
    if (r == kHfsDecoded) {
      p->SetHeldBytes(bytes.data(), bytes.size());
    } else {
      ++m_notDecoded;
      // The type is the second 32-bit field, so a header shorter than 8 bytes is logged as type 0.
      const uint32_t type = header.size() >= 8 ? Le32(header.data() + 4) : 0;
      LogInfo("APFS file %llu (%s) is compressed (%s, %u): %s.", static_cast<unsigned long long>(c.inode->id),
              name.c_str(), HfsDecmpfsTypeName(type), type,
              r == kHfsNotDecoded ? "not decoded"
              : r == kHfsTooLarge ? "too large to decode here"
                                  : "its compressed data does not decode");
    }
    return;
  }
  p->m_size = c.inode->size;
  SetRuns(p, c.extents ? *c.extents : kNone, deleted);
}

// Moves each folder out of the holder to its parent, or to the lost folder when the parent is
// unknown or the chain does not lead to the root. On return, or when it throws for lack of memory,
// the holder is empty: each node is either in the tree or freed.
void VolumeBuilder::PlaceFolders(CFileNode* holder, const std::vector<uint64_t>& order,
                                 const std::unordered_map<uint64_t, CFileNode*>& folders,
                                 const std::unordered_map<uint64_t, uint64_t>& parentOf) {
  // The holder's chain runs from the last made: turned round, it runs beside order.
  CFileNode* inOrder = nullptr;
  // After folders A, B and C the chain is C, B, A; relinking gives A, B, C, matching order[0] to
  // order[2]. Only links change, so this step cannot fail for lack of memory.
  while (CFileNode* n = holder->m_firstChild) {
    holder->m_firstChild = n->m_nextSibling;
    n->m_nextSibling = inOrder;
    inOrder = n;
  }
  std::unordered_map<uint64_t, bool> reach;
  bool judged = true;
  try {
    reach = FoldersReachingRoot<uint64_t>(order, kApfsRootDirId, [&parentOf](uint64_t id, uint64_t* parent) {
      auto it = parentOf.find(id);
      if (it == parentOf.end()) return false;
      *parent = it->second;
      return true;
    });
  } catch (const std::bad_alloc&) {
    judged = false;  // without the verdicts no folder is placed safely: they go
  }
  for (size_t i = 0; inOrder; ++i) {
    CFileNode* n = inOrder;
    inOrder = n->m_nextSibling;
    // The old links are cleared first, since the node is about to enter another parent's chain.
    n->m_parent = n->m_nextSibling = nullptr;
    if (!judged) {
      FreeFileTreeAll(n);
      continue;
    }
    const uint64_t id = order[i];
    auto p = parentOf.find(id);
    auto parent = p != parentOf.end() ? folders.find(p->second) : folders.end();
    auto r = reach.find(id);
    // Attaching needs a parent that has a node and a chain of parents that ends at the root. Two
    // folders naming each other as parent both have nodes but never reach the root; joined to each
    // other they would form a ring cut off from the tree, so both go to the lost folder.
    const bool ok = parent != folders.end() && r != reach.end() && r->second && parent->second != n;
    CFileNode* to = ok ? parent->second : nullptr;
    if (!to) {
      try {
        to = Lost();
      } catch (const std::bad_alloc&) {
        // The lost folder may itself fail to be made; the volume's folder already exists and takes
        // the stray instead.
        to = m_folder;
      }
    }
    to->AddChild(n);
  }
  // Thrown only after the loop, when all the waiting folders have been freed.
  if (!judged) throw std::bad_alloc();
}

// Reads the tree, makes and places the folders, then adds the files. If the object map or the tree
// cannot be read, the folder stays empty and the build ends without an error to the caller.
void VolumeBuilder::Build(const ApfsVolumeSuperblock& v, CFileNode* folder, uint64_t xid, bool withDeleted) {
  m_folder = folder;
  m_lost = nullptr;
  std::vector<ApfsOmapEntry> omap;
  ApfsFsTree& tree = m_tree;
  tree = ApfsFsTree();
  const bool hashed = v.CaseInsensitive() || v.NormalizationInsensitive();
  if (!m_c.ReadOmap(v.omapOid, &omap) || !ReadApfsFsTree(m_c, omap, v.rootTreeOid, xid, hashed, &tree)) {
    ReleaseTrace("The file-system tree of APFS volume \"%s\" could not be read.", v.name.c_str());
    return;
  }
  // The root directory stands for the volume's own folder from the start, so entries whose parent
  // is the root land directly in it.
  std::unordered_map<uint64_t, CFileNode*> folders = {{kApfsRootDirId, folder}};
  // Folders first, each by its one directory record; then attached, a loop or a missing parent sending it to the lost
  // folder. Until then each waits in the holder, the i-th made for order[i], so that none is lost when memory runs
  // out.
  std::unordered_map<uint64_t, uint64_t> parentOf;
  std::vector<uint64_t> order;
  CFileNode holder;
  auto made = [&](uint64_t id, uint64_t parentId, const std::string& name, const ApfsInode& inode, uint8_t state) {
    // The id goes in before the node is made and is taken back if that fails. Pushing it
    // afterwards could throw with the node already in the holder, and PlaceFolders would then pair
    // later nodes with the wrong ids.
    order.push_back(id);
    CFileNode* n = nullptr;
    try {
      CExt2FileProperties* p = NewProps(name, FILE_ATTR_DIRECTORY, state);
      SetTimes(p, inode);
      n = NewNode(p);
    } catch (...) {
      order.pop_back();
      throw;
    }
    holder.AddChild(n);
    // If one of these inserts throws, the node is already in both the holder and order, so
    // PlaceFolders still finds it a place.
    folders[id] = n;
    parentOf[id] = parentId;
  };
  std::vector<ApfsDeletedFile> deleted;
  try {
    for (const ApfsDirRecord& r : tree.records) {
      auto it = tree.inodes.find(r.fileId);
      // A folder gets one node, from the first record that names it. Files have no such check: a
      // file with two directory records, a hard link, is listed under both names.
      if (it == tree.inodes.end() || !it->second.IsDir() || r.fileId == kApfsRootDirId || folders.count(r.fileId))
        continue;
      // The root and private folders are named from the root's parent.
      if (r.parentId == kApfsRootParentId || r.fileId == kApfsPrivateDirId) continue;
      made(r.fileId, r.parentId, r.name, it->second, 0);
    }
    // Deleted folders: inodes older views hold.
    if (withDeleted) deleted = FindApfsDeletedInodes(m_c, v, omap, tree);
    for (const ApfsDeletedFile& d : deleted) {
      // A deleted inode carries its own parent id and name, so it needs no directory record. Its
      // parent may be a live folder or another deleted one, as both are in folders.
      if (!d.inode.IsDir() || folders.count(d.inode.id)) continue;
      made(d.inode.id, d.inode.parentId, d.inode.name.empty() ? "Folder" + std::to_string(d.inode.id) : d.inode.name,
           d.inode, FILE_STATE_DELETED);
    }
  } catch (const std::bad_alloc&) {
    // The folders made so far are still attached before the error goes on, so the partial tree
    // shows them.
    PlaceFolders(&holder, order, folders, parentOf);
    throw;
  }
  PlaceFolders(&holder, order, folders, parentOf);
  // A snapshot's file whose version the live volume no longer holds is marked deleted (it is, there), and
  // only those stay in the deleted-files mode.
  const bool snapshot = m_live != nullptr;
  if (m_includeLive || snapshot) {
    for (const ApfsDirRecord& r : tree.records) {
      auto it = tree.inodes.find(r.fileId);
      if (it == tree.inodes.end() || !it->second.IsFile()) continue;
      // Extents are keyed by the inode's private id, which names its data stream, and attributes
      // by the inode id. The two ids may differ, so they must not be exchanged.
      auto ext = tree.extents.find(it->second.privateId);
      auto xs = tree.xattrs.find(it->second.id);
      const Content c = {&it->second, ext != tree.extents.end() ? &ext->second : nullptr,
                         xs != tree.xattrs.end() ? &xs->second : nullptr, &tree.extents};
      const bool gone = snapshot && VersionGone(it->second);
      if (!m_includeLive && !gone) continue;
      auto parent = folders.find(r.parentId);
      CFileNode* to = parent != folders.end() ? parent->second : Lost();
      // Made as not deleted even when gone, so SetRuns skips the bitmap check: the snapshot itself
      // still holds these blocks. The deleted state is added afterwards.
      CFileNode* n = FileNode(r.name, c, false);
      if (gone) static_cast<CExt2FileProperties*>(n->m_properties)->m_state |= FILE_STATE_DELETED;
      to->AddChild(n);
    }
  }
  // Deleted files keep their extents' map: the streams of the tree they came from are not kept.
  for (const ApfsDeletedFile& d : deleted) {
    if (!d.inode.IsFile()) continue;
    std::unordered_map<uint64_t, std::vector<ApfsFileExtent>> streams;
    const Content c = {&d.inode, &d.extents, &d.xattrs, &streams};
    const std::string name = d.inode.name.empty() ? "File" + std::to_string(d.inode.id) : d.inode.name;
    // The parent is looked up among live and deleted folders alike; a file whose folder has no
    // node goes to the lost folder.
    auto parent = folders.find(d.inode.parentId);
    (parent != folders.end() ? parent->second : Lost())->AddChild(FileNode(name, c, true));
  }
  if (m_notDecoded)
    LogInfo("%llu compressed APFS file(s) are listed without their content.",
            static_cast<unsigned long long>(m_notDecoded));
}

}  // namespace

// Reads the space manager's list of chunk-info blocks and copies each chunk's bitmap into one
// bitmap of the whole container, a bit per block. The result replaces m_bits only when at least
// one chunk was read. Chunks that cannot be read keep zero bits and so count as free.
bool ApfsAllocation::Load(const ApfsContainer& c, const ApfsContainerSuperblock& sb) {
  m_bits.clear();
  const uint64_t smBlock = c.EphemeralBlock(sb, sb.spacemanOid);
  std::vector<uint8_t> sm, b, bm;
  if (!smBlock || !c.ReadObject(smBlock, kApfsObjSpaceman, sb.spacemanOid, &sm)) return false;
  const uint32_t perChunk = Le32(sm.data() + 36);
  const uint64_t blocks = Le64(sm.data() + 48);
  const uint32_t cibCount = Le32(sm.data() + 64), cabCount = Le32(sm.data() + 68);
  const uint32_t addrOffset = Le32(sm.data() + 80);
  // One bitmap block must describe exactly one chunk: 4096-byte blocks give 32768 blocks per
  // chunk. The later copy from bm relies on it, and the other tests bound the memory taken for a
  // damaged count.
  if (perChunk != uint64_t(c.BlockSize()) * 8 || blocks == 0 || blocks > sb.blockCount ||
      blocks / 8 > kMaxBitmapBytes)
    return false;
  // The chunk-info blocks, listed in the space manager or, for big containers, through address blocks.
  std::vector<uint64_t> cibs;
  const uint32_t listed = cabCount ? cabCount : cibCount;
  // Widened to 64 bits so that a damaged offset or count cannot wrap round and pass.
  if (uint64_t(addrOffset) + 8ull * listed > sm.size()) return false;
  for (uint32_t i = 0; i < listed; ++i) {
    const uint64_t a = Le64(sm.data() + addrOffset + 8 * i);
    if (!cabCount) {
      cibs.push_back(a);
      continue;
    }
    if (!c.ReadObject(a, 0x08, 0, &b)) continue;
    const uint32_t n = Le32(b.data() + 36);
    for (uint32_t j = 0; j < n && 40 + 8 * (j + 1) <= b.size(); ++j) cibs.push_back(Le64(b.data() + 40 + 8 * j));
  }
  std::vector<uint8_t> bits(static_cast<size_t>((blocks + 7) / 8), 0);
  bool any = false;
  for (uint64_t cib : cibs) {
    if (!c.ReadObject(cib, kApfsObjSpacemanCib, 0, &b)) continue;
    const uint32_t n = Le32(b.data() + 36);
    // Stops at the end of the block as well as at the stated count, since a damaged count may
    // claim more entries than fit.
    for (uint32_t j = 0; j < n && 40 + 32 * (j + 1) <= b.size(); ++j) {
      const uint8_t* ci = b.data() + 40 + 32 * j;
      const uint64_t first = Le64(ci + 8), bitmap = Le64(ci + 24);
      const uint32_t count = Le32(ci + 16);
      // A chunk without a bitmap block is wholly free.
      if (!bitmap || first >= blocks || first % 8 || count > perChunk || !c.ReadBlock(bitmap, &bm)) continue;
      // The last chunk may reach past the container's end and is cut to it. The chunk starting at
      // block 32768 is copied to byte 4096, which is why a first block that is not a multiple of 8
      // was refused above.
      const uint64_t take = std::min<uint64_t>(count, blocks - first);
      std::copy(bm.begin(), bm.begin() + static_cast<size_t>((take + 7) / 8),
                bits.begin() + static_cast<size_t>(first / 8));
      any = true;
    }
  }
  if (!any) return false;
  m_bits.swap(bits);
  m_blocks = blocks;
  return true;
}

// Bits run from the lowest in each byte: block 10 is bit 2 of byte 1. A block beyond the bitmap
// counts as not in use.
bool ApfsAllocation::InUse(uint64_t block) const {
  if (block >= m_blocks) return false;
  return (m_bits[static_cast<size_t>(block / 8)] >> (block % 8)) & 1;
}

// Gathers older views of the volume's tree, from the current object map's older entries and from
// older checkpoints, and returns the files and folders they hold that the current tree does not.
// Extents and attributes are copied, so the result does not depend on the views, which are dropped
// one by one.
std::vector<ApfsDeletedFile> FindApfsDeletedInodes(const ApfsContainer& c, const ApfsVolumeSuperblock& v,
                                                   const std::vector<ApfsOmapEntry>& omap,
                                                   const ApfsFsTree& current) {
  struct View {
    std::vector<ApfsOmapEntry> ownOmap;  // empty: the current volume's map
    uint64_t rootOid, xid;
  };
  std::vector<View> views;
  std::set<uint64_t> roots;  // the root nodes' blocks met, each tree read once
  const uint64_t xid = c.Super().xid;
  // The current root's block is entered first, so an older view that still points at it is not
  // read again.
  if (const ApfsOmapEntry* now = ApfsOmapLookup(omap, v.rootTreeOid, xid)) roots.insert(now->paddr);
  // Older entries of the current map that are still kept, newest first.
  for (size_t i = omap.size(); i-- > 0 && views.size() < kMaxOlderViews;) {
    const ApfsOmapEntry& e = omap[i];
    // The insert comes last on purpose: an entry refused by an earlier test must not mark its
    // block as met.
    if (e.oid != v.rootTreeOid || e.xid > xid || (e.flags & 1) || !roots.insert(e.paddr).second) continue;
    views.push_back({{}, v.rootTreeOid, e.xid});
  }
  // Older checkpoints: the volume superblock each one names, with its own map.
  for (const ApfsContainerSuperblock& sb : c.Checkpoints()) {
    if (sb.xid >= xid || views.size() >= kMaxOlderViews) continue;
    for (const ApfsVolumeSuperblock& old : c.Volumes(sb)) {
      if (old.oid != v.oid) continue;
      View view{{}, old.rootTreeOid, sb.xid};
      if (old.omapOid != v.omapOid && !c.ReadOmap(old.omapOid, &view.ownOmap)) continue;
      // A checkpoint that shares the current map is looked up in it at the checkpoint's own
      // transaction, which gives the root as it was then.
      const ApfsOmapEntry* e = ApfsOmapLookup(view.ownOmap.empty() ? omap : view.ownOmap, old.rootTreeOid, sb.xid);
      if (!e || !roots.insert(e->paddr).second) continue;
      views.push_back(std::move(view));
    }
  }
  std::vector<ApfsDeletedFile> found;
  std::unordered_set<uint64_t> seen;
  const bool hashed = v.CaseInsensitive() || v.NormalizationInsensitive();
  for (const View& view : views) {
    ApfsFsTree older;
    if (!ReadApfsFsTree(c, view.ownOmap.empty() ? omap : view.ownOmap, view.rootOid, view.xid, hashed, &older))
      continue;
    for (auto& it : older.inodes) {
      // An inode found in several views is taken from the first that has it. If inode 500 is in
      // the views of transactions 90 and 80 of the current map, the one of 90 is kept, as that
      // view comes first. Ids up to the private folder's are reserved and skipped.
      const ApfsInode& n = it.second;
      if (current.inodes.count(n.id) || n.id <= kApfsPrivateDirId || (!n.IsFile() && !n.IsDir()) ||
          !seen.insert(n.id).second)
        continue;
      ApfsDeletedFile d;
      d.inode = n;
      d.xid = view.xid;
      auto e = older.extents.find(n.privateId);
      if (e != older.extents.end()) d.extents = e->second;
      auto x = older.xattrs.find(n.id);
      if (x != older.xattrs.end()) d.xattrs = x->second;
      found.push_back(std::move(d));
    }
  }
  // The inodes come from a hash map in no fixed order; sorting by id makes the tree's order the
  // same on each run.
  std::sort(found.begin(), found.end(),
            [](const ApfsDeletedFile& a, const ApfsDeletedFile& b) { return a.inode.id < b.inode.id; });
  return found;
}

namespace {
CFileSystemNode* BuildApfsTree(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive);
void AddApfsVolumes(const ApfsContainer& c, const ApfsAllocation& alloc,
                    const std::vector<ApfsVolumeSuperblock>& volumes, CFileSystemNode* root, IDIRBuildCallback* cb,
                    BOOL includeLive);
}  // namespace

// Catches only what fails before the root exists; later shortages are handled inside
// BuildApfsTree, which returns the partial tree.
CFileSystemNode* BuildApfsFileTreeOn(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  try {
    return BuildApfsTree(device, cb, includeLive);
  } catch (const std::bad_alloc&) {
    LogInfo("APFS: out of memory before the tree had a root; nothing is listed.");
    return nullptr;
  }
}

namespace {
CFileSystemNode* BuildApfsTree(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  if (!device) return nullptr;
  const DWORD start = GetTickCount();
  CbBegin(cb, "Reading partition parameters...", 100);
  ApfsContainer c(device, 0);
  if (!c.Open()) {
    CbEnd(cb);
    ReleaseTrace("Failed to read the APFS container superblock!");
    return nullptr;
  }
  CbEnd(cb);
  CbBegin(cb, "Building Directories...", 100);
  const std::vector<ApfsVolumeSuperblock> volumes = c.Volumes(c.Super());
  ApfsAllocation alloc;
  // A failed load does not stop the build; it only costs the overwritten marks.
  if (!alloc.Load(c, c.Super()))
    LogInfo("The APFS space manager's bitmap could not be read: no deleted file is marked possibly overwritten.");
  CExt2FileProperties* rootProps = NewProps("1 APFS", FILE_ATTR_DIRECTORY, 0);
  CFileSystemNode* root = NewRootHolding(rootProps);
  root->SetFileSystemInfo(0, static_cast<int>(c.BlockSize() / kSectorSize));
  root->SetFileSystemType(FS_APFS);
  bool outOfMemory = false;
  try {
    root->SetLabel(ApfsVolumeListText(volumes).c_str());
    AddApfsVolumes(c, alloc, volumes, root, cb, includeLive);
  } catch (const std::bad_alloc&) {
    // Every node made is in the tree; the volumes not yet read are not listed.
    outOfMemory = true;
  }
  // Without live files most folders may be left empty, so those not deleted are dropped. The
  // deleted files keep the folders above them.
  if (!includeLive) PruneLiveEmptyFolders(root);
  // An answer of -1 from the callback discards the whole tree, partial or not.
  if (CbEnd(cb) == -1) {
    FreeFileTreeAll(root);
    return nullptr;
  }
  if (outOfMemory) {
    ReportTreeOutOfMemory(root, "APFS");
  }
  ReleaseTrace("APFS build directory tree used %d millseconds!", static_cast<int>(GetTickCount() - start));
  return root;
}
}  // namespace

namespace {
void AddApfsVolumes(const ApfsContainer& c, const ApfsAllocation& alloc,
                    const std::vector<ApfsVolumeSuperblock>& volumes, CFileSystemNode* root, IDIRBuildCallback* cb,
                    BOOL includeLive) {
  int done = 0;
  for (const ApfsVolumeSuperblock& v : volumes) {
    std::string name = v.name.empty() ? "Volume " + std::to_string(v.index + 1) : v.name;
    if (v.Encrypted()) name += " (encrypted)";
    CFileNode* folder = NewNode(NewProps(name, FILE_ATTR_DIRECTORY, FILE_STATE_VIRTUAL_FOLDER));
    // Added to the root before anything is read, so a later shortage of memory leaves the folder
    // and its contents in the tree.
    root->AddChild(folder);
    if (v.Encrypted()) {
      LogInfo("The APFS volume \"%s\" is encrypted (FileVault): its files are not read.", v.name.c_str());
      continue;
    }
    // Made before the snapshots so that it can collect their blocks, but built after them.
    VolumeBuilder live(c, alloc, includeLive);
    // Each snapshot a folder of its own beside the volume's, read through the
    // object map as its transaction left it.
    const std::vector<ApfsSnapshot> snapshots = c.Snapshots(v);
    ApfsFsTree liveTree;
    std::vector<ApfsOmapEntry> omap;
    if (!snapshots.empty() && c.ReadOmap(v.omapOid, &omap))
      ReadApfsFsTree(c, omap, v.rootTreeOid, c.Super().xid, v.CaseInsensitive() || v.NormalizationInsensitive(),
                     &liveTree);
    if (!snapshots.empty()) {
      CFileNode* group = NewNode(NewProps(name + " (snapshots)", FILE_ATTR_DIRECTORY, FILE_STATE_VIRTUAL_FOLDER));
      root->AddChild(group);
      std::set<std::string> names;
      for (const ApfsSnapshot& s : snapshots) {
        std::string sname = s.name.empty() ? "Snapshot " + std::to_string(s.xid) : s.name;
        // Two snapshots of the same name stay apart by transaction: a second "Daily" of
        // transaction 812 becomes "Daily (812)".
        if (!names.insert(sname).second) sname += " (" + std::to_string(s.xid) + ")";
        CExt2FileProperties* p = NewProps(sname, FILE_ATTR_DIRECTORY, FILE_STATE_VIRTUAL_FOLDER);
        p->m_creationTime = ToFileTime(s.createTime);
        CFileNode* snapFolder = NewNode(p);
        group->AddChild(snapFolder);
        // Its copy of the volume superblock names the tree (the volume's object map resolves it); without
        // a readable copy the volume's own names it.
        ApfsVolumeSuperblock sv = v;
        // Only the root tree's id is taken from the copy; the object map and the name remain those
        // of v.
        std::vector<uint8_t> b;
        if (c.ReadObject(s.sblock, kApfsObjFs, 0, &b) && Le32(b.data() + 32) == kApfsVolumeMagic &&
            Le64(b.data() + 136))
          sv.rootTreeOid = Le64(b.data() + 136);
        VolumeBuilder snap(c, alloc, includeLive);
        snap.SetLive(&liveTree);
        // No search for deleted inodes here: it is done once, for the live tree, and would repeat
        // the same finds in each snapshot.
        snap.Build(sv, snapFolder, s.xid, false);
        // Must come before live.Build: a block held by a snapshot is allocated in the bitmap, and
        // without this a deleted file still intact there would be marked possibly overwritten.
        live.KeepBlocksOf(snap.Tree());
        LogInfo("APFS volume \"%s\": snapshot \"%s\" of transaction %llu.", v.name.c_str(), s.name.c_str(),
                static_cast<unsigned long long>(s.xid));
      }
    }
    live.Build(v, folder, c.Super().xid, true);
    CbSetPos(cb, static_cast<int>(++done * 100 / volumes.size()));
  }
}
}  // namespace

CFileSystemNode* BuildApfsFileTree(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  // The lambda captures the arguments by reference, so they must stay valid until the worker has
  // returned the tree.
  return BuildTreeOnWorker([&] { return BuildApfsFileTreeOn(device, cb, includeLive); });
}

// The file-system type is not used; keepLive is passed on as includeLive.
CFileSystemNode* BuildDeletedTree_Apfs(FS_TYPE, IStorageDevice* volume, IDIRBuildCallback* callback, BOOL keepLive) {
  return BuildApfsFileTree(volume, callback, keepLive);
}
