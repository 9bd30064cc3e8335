// A small writer of files into an APFS container that mkapfs made, for the
// tests: no Debian package can put files into APFS.
//
// What it writes, as one transaction of the container does:
//  - the volume's file-system tree anew: the records mkapfs made (the root and
//    private folders) with the records of the files given (inodes with their
//    name and data-stream fields, directory records with their name hashes,
//    file extents, data-stream ids, sibling links and maps for hard links,
//    a com.apple.decmpfs attribute for compressed files), packed into leaf
//    nodes under one index node when they do not fit one root leaf; every
//    node in newly allocated blocks under the transaction's id;
//  - the volume's object map: the new nodes' entries added, the older
//    entries kept (so the tree of the previous transaction still resolves, as
//    a snapshot keeps it);
//  - a new copy of the volume superblock (its counts updated), entered into
//    the container's object map;
//  - the space manager: the blocks taken marked in the bitmap, its free counts;
//  - the checkpoint: with newCheckpoint, a checkpoint map and superblock in the
//    next slots of the descriptor ring and the space manager copied to the
//    next slot of the data ring (the older checkpoint stays readable); else
//    the current checkpoint's objects rewritten in place; block 0 always.
// Every object's Fletcher-64 checksum is set. Files deleted between two
// commits are simply left out of the second; their blocks are freed in the
// bitmap unless reuse says otherwise.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/apfs_container.h"
#include "storage/le_bytes.h"

namespace apfswriter {

inline void Put16(uint8_t* p, uint64_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

inline uint32_t Crc32c(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
  }
  return crc;
}

// UTF-8 to code points (the writer's names are valid UTF-8, already decomposed).
inline std::vector<uint32_t> CodePoints(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The 22-bit name hash of a directory record: CRC-32C of the name's UTF-32
// (ASCII letters folded for a case-insensitive volume).
inline uint32_t NameHash(const std::string& name, bool foldCase) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t cp : CodePoints(name)) {
    if (foldCase && cp >= 'A' && cp <= 'Z') cp += 32;
    uint8_t b[4];
    Put32(b, cp);
    crc = Crc32c(crc, b, 4);
  }
  return crc & 0x3FFFFF;
}

struct Entry {
  std::string path;  // "/a/b.txt"; folders end without '/', folder = true
  bool folder = false;
  std::vector<uint8_t> data;            // a file's content
  bool compressed = false;              // content kept zlib-compressed in com.apple.decmpfs
  std::string linkOf;                   // a hard link: the path of the file it names
  std::vector<uint64_t> reuseBlocksOf;  // unused
};

struct Record {
  std::vector<uint8_t> key, value;
};

class Container {
 public:
  explicit Container(std::vector<uint8_t> bytes) : m_img(std::move(bytes)) {
    m_bs = Le32(m_img.data() + 36);
    if (Le32(m_img.data() + 32) != kApfsContainerMagic || m_bs != 4096) throw std::runtime_error("not a container");
    LoadCheckpoint();
    // The records mkapfs made, and whether its names are hashed.
    const uint64_t rootBlock = Lookup(m_volOmapEntries, m_rootOid);
    const uint8_t* n = Block(rootBlock);
    if (!(Le16(n + 32) & 2)) throw std::runtime_error("mkapfs's tree is not one leaf");
    ForEachEntry(n, [this](const uint8_t* k, size_t kl, const uint8_t* v, size_t vl) {
      m_base.push_back({std::vector<uint8_t>(k, k + kl), std::vector<uint8_t>(v, v + vl)});
    });
    const uint64_t incompat = Le64(Block(m_volBlock) + 56);
    m_foldCase = (incompat & 1) != 0;
    m_hashed = (incompat & 9) != 0;
  }
  const std::vector<uint8_t>& Bytes() const { return m_img; }
  bool Hashed() const { return m_hashed; }
  // The volume superblock's block (The Sleuth Kit's -B).
  uint64_t VolumeBlock() const { return m_volBlock; }
  // mkapfs's records of the tree, as read.
  const std::vector<Record>& BaseRecords() const { return m_base; }
  bool FoldsCase() const { return m_foldCase; }
  uint64_t Xid() const { return m_xid; }
  // The blocks given to each file's content in the last commit, by path.
  const std::map<std::string, std::vector<uint64_t>>& DataBlocks() const { return m_dataBlocks; }
  // Files of a later commit may take the blocks a file of an earlier one had.
  void ReuseBlocks(const std::vector<uint64_t>& blocks) { m_reuse = blocks; }

  // keepOlder: the previous tree stays resolvable through the object maps (as
  // a snapshot keeps it); else its nodes and superblock copy are freed, as a
  // transaction does without snapshots.
  void Commit(const std::vector<Entry>& entries, bool newCheckpoint, bool keepOlder = true) {
    m_keepOlder = keepOlder;
    const uint64_t xid = m_nextXid++;
    m_xid = xid;
    std::map<std::string, std::vector<uint64_t>> previous;
    previous.swap(m_dataBlocks);
    std::vector<Record> recs = m_base;
    std::map<std::string, uint64_t> ids = {{"", 2}};
    std::map<uint64_t, uint32_t> children;        // folder id -> entries in it
    std::map<uint64_t, std::vector<Link>> links;  // every name of a file with more than one
    std::set<std::string> linked;
    for (const Entry& e : entries)
      if (!e.linkOf.empty()) linked.insert(e.linkOf);
    uint64_t files = 0, folders = 0;
    for (const Entry& e : entries) {
      const size_t slash = e.path.rfind('/');
      const std::string parentPath = e.path.substr(0, slash), name = e.path.substr(slash + 1);
      const uint64_t parent = ids.at(parentPath);
      ++children[parent];
      if (!e.linkOf.empty()) {
        const uint64_t target = ids.at(e.linkOf);
        const uint64_t sib = m_nextInode++;
        links[target].push_back({sib, parent, name});
        recs.push_back(DirRecord(parent, name, target, 8, sib));
        continue;
      }
      // A path keeps its inode from one commit to the next, as a file does.
      auto known = m_inodeOf.find(e.path);
      const uint64_t id = known != m_inodeOf.end() ? known->second : (m_inodeOf[e.path] = m_nextInode++);
      ids[e.path] = id;
      uint64_t sib = 0;
      if (linked.count(e.path)) {
        sib = m_nextInode++;
        links[id].push_back({sib, parent, name});
      }
      recs.push_back(DirRecord(parent, name, id, e.folder ? 4 : 8, sib));
      if (e.folder) {
        ++folders;
        m_pending.push_back({id, parent, name, true, e});
      } else {
        ++files;
        m_pending.push_back({id, parent, name, false, e});
      }
    }
    for (const Pending& p : m_pending) {
      const uint32_t nlink = p.folder ? children[p.id] : std::max<uint32_t>(1, uint32_t(links[p.id].size()));
      AddInode(&recs, p, nlink, links[p.id]);
    }
    m_pending.clear();
    // The root folder's count of children.
    for (Record& r : recs)
      if (r.key.size() == 8 && Le64(r.key.data()) == (uint64_t(3) << 60 | 2)) Put32(r.value.data() + 56, children[2]);
    std::sort(recs.begin(), recs.end(), [this](const Record& a, const Record& b) { return KeyLess(a.key, b.key); });
    WriteTree(recs, xid);
    // The previous commit's file blocks are given back (a deleted file's stay as they were written).
    std::vector<uint8_t> taken(size_t(m_totalBlocks), 0);
    for (auto& f : m_dataBlocks)
      for (uint64_t b : f.second) taken[size_t(b)] = 1;
    for (auto& f : previous)
      for (uint64_t b : f.second)
        if (!taken[size_t(b)] && !m_snapBlocks.count(b)) SetBit(b, false);
    WriteExtentRefs(xid);
    WriteVolume(xid, files, folders);
    WriteCheckpoint(xid, newCheckpoint);
  }

  // A snapshot of the volume as the last commit left it, taken as macOS
  // takes one: a metadata and a name record in the snapshot metadata tree, a
  // copy of the volume superblock, the extent-reference tree handed to the
  // snapshot (the volume starts a new one), an entry of the object map's
  // snapshot tree; its files' blocks stay taken after later commits. Written
  // into the last commit's transaction.
  void Snapshot(const std::string& name, uint64_t createTime = kTime) {
    const uint64_t xid = m_xid;
    uint8_t* vol = Block(m_volBlock);
    const uint64_t oldRefs = Le64(vol + 144), metaTree = Le64(vol + 152);
    // The copy of the superblock, a physical object.
    const uint64_t sblock = Allocate();
    std::memcpy(Block(sblock), Block(m_volBlock), m_bs);
    Put64(Block(sblock) + 8, sblock);
    Put32(Block(sblock) + 24, 0x4000000D);
    // Its record holds the extent-reference tree; the volume's object map resolves its tree; it has no
    // snapshots of its own.
    Put64(Block(sblock) + 128, 0);
    Put64(Block(sblock) + 144, 0);
    Put64(Block(sblock) + 152, 0);
    Seal(sblock);
    // A new, empty extent-reference tree for the volume.
    const uint64_t refs = Allocate();
    uint8_t info[40];
    std::memcpy(info, Block(oldRefs) + m_bs - 40, 40);
    Put32(info + 16, 0);
    Put32(info + 20, 0);
    Put64(info + 24, 0);
    Put64(info + 32, 1);
    WriteNode(refs, refs, xid, true, 0, {}, info, 0x0F);
    // The two records.
    Record meta;
    meta.key.assign(8, 0);
    Put64(meta.key.data(), uint64_t(1) << 60 | xid);
    meta.value.assign(50 + name.size() + 1, 0);
    Put64(meta.value.data(), oldRefs);
    Put64(meta.value.data() + 8, sblock);
    Put64(meta.value.data() + 16, createTime);
    Put64(meta.value.data() + 24, createTime);
    Put32(meta.value.data() + 40, 0x40000002);
    Put16(meta.value.data() + 48, name.size() + 1);
    std::memcpy(meta.value.data() + 50, name.data(), name.size());
    Record byName;
    byName.key.assign(10 + name.size() + 1, 0);
    Put64(byName.key.data(), uint64_t(11) << 60 | 0x0FFFFFFFFFFFFFFFull);
    Put16(byName.key.data() + 8, name.size() + 1);
    std::memcpy(byName.key.data() + 10, name.data(), name.size());
    byName.value.assign(8, 0);
    Put64(byName.value.data(), xid);
    m_snapRecs.push_back(meta);
    m_snapRecs.push_back(byName);
    std::sort(m_snapRecs.begin(), m_snapRecs.end(), [](const Record& a, const Record& b) {
      const uint64_t ia = Le64(a.key.data()) & 0x0FFFFFFFFFFFFFFFull, ib = Le64(b.key.data()) & 0x0FFFFFFFFFFFFFFFull;
      if (ia != ib) return ia < ib;
      if ((Le64(a.key.data()) >> 60) != (Le64(b.key.data()) >> 60))
        return (Le64(a.key.data()) >> 60) < (Le64(b.key.data()) >> 60);
      return a.key < b.key;
    });
    std::memcpy(info, Block(metaTree) + m_bs - 40, 40);
    size_t longestKey = 0, longestValue = 0;
    for (const Record& r : m_snapRecs) {
      longestKey = std::max(longestKey, r.key.size());
      longestValue = std::max(longestValue, r.value.size());
    }
    Put32(info + 16, longestKey);
    Put32(info + 20, longestValue);
    Put64(info + 24, m_snapRecs.size());
    Put64(info + 32, 1);
    WriteNode(metaTree, metaTree, xid, true, 0, m_snapRecs, info, 0x10);
    // The object map's snapshot tree: one fixed-size leaf keyed by transaction.
    m_snapXids.push_back(xid);
    uint8_t* om = Block(m_volOmap);
    if (!m_omapSnapTree) m_omapSnapTree = Allocate();
    WriteOmapSnapshots(m_omapSnapTree, xid, Block(Le64(om + 48)) + m_bs - 40);
    om = Block(m_volOmap);
    Put32(om + 36, m_snapXids.size());
    Put64(om + 56, m_omapSnapTree);
    Put64(om + 64, xid);
    Seal(m_volOmap);
    vol = Block(m_volBlock);
    Put64(vol + 144, refs);
    Put64(vol + 216, m_snapXids.size());
    Seal(m_volBlock);
    for (auto& f : m_dataBlocks) m_snapBlocks.insert(f.second.begin(), f.second.end());
    WriteCheckpoint(xid, false);
  }

 private:
  void WriteOmapSnapshots(uint64_t block, uint64_t xid, const uint8_t* omapInfo) {
    uint8_t* t = Block(block);
    std::memset(t, 0, m_bs);
    Header(t, block, xid, 0x40000002, 0x13);
    Put16(t + 32, 7);  // root, leaf, fixed
    const size_t n = m_snapXids.size(), end = m_bs - 40;
    const size_t tocLen = (m_bs - 56 - 40) / (8 + 16 + 4) * 4, keys = 56 + tocLen;
    Put32(t + 36, n);
    Put16(t + 42, tocLen);
    for (size_t i = 0; i < n; ++i) {
      Put16(t + 56 + 4 * i, 8 * i);
      Put16(t + 58 + 4 * i, 16 * (i + 1));
      Put64(t + keys + 8 * i, m_snapXids[i]);
    }
    Put16(t + 44, 8 * n);
    Put16(t + 46, end - 16 * n - (keys + 8 * n));
    Put16(t + 48, 0xFFFF);
    Put16(t + 52, 0xFFFF);
    std::memcpy(t + end, omapInfo, 40);
    Put32(t + end + 8, 8);
    Put32(t + end + 12, 16);
    Put32(t + end + 16, 8);
    Put32(t + end + 20, 16);
    Put64(t + end + 24, n);
    Put64(t + end + 32, 1);
    Seal(block);
  }

  struct Link {
    uint64_t sibling, parent;
    std::string name;
  };
  struct Pending {
    uint64_t id, parent;
    std::string name;
    bool folder;
    Entry entry;
  };

  uint8_t* Block(uint64_t b) {
    if ((b + 1) * m_bs > m_img.size()) throw std::runtime_error("block outside the image");
    return m_img.data() + b * m_bs;
  }
  void Seal(uint64_t b) { Put64(Block(b), ApfsFletcher64(Block(b), m_bs)); }
  void Header(uint8_t* p, uint64_t oid, uint64_t xid, uint32_t type, uint32_t subtype) {
    Put64(p + 8, oid);
    Put64(p + 16, xid);
    Put32(p + 24, type);
    Put32(p + 28, subtype);
  }

  template <class Fn>
  void ForEachEntry(const uint8_t* n, Fn fn) {
    const uint16_t flags = Le16(n + 32);
    const uint32_t count = Le32(n + 36);
    const size_t toc = 56 + Le16(n + 40), keys = toc + Le16(n + 42);
    const size_t end = (flags & 1) ? m_bs - 40 : m_bs;
    for (uint32_t i = 0; i < count; ++i) {
      if (flags & 4) {
        const uint8_t* t = n + toc + 4 * i;
        fn(n + keys + Le16(t), 16, n + end - Le16(t + 2), 16);
      } else {
        const uint8_t* t = n + toc + 8 * i;
        fn(n + keys + Le16(t), Le16(t + 2), n + end - Le16(t + 4), Le16(t + 6));
      }
    }
  }

  struct OmapRec {
    uint64_t oid, xid, paddr;
  };
  std::vector<OmapRec> ReadOmapTree(uint64_t omapObject) {
    std::vector<OmapRec> out;
    const uint8_t* tree = Block(Le64(Block(omapObject) + 48));
    if (!(Le16(tree + 32) & 2)) throw std::runtime_error("object map is not one leaf");
    ForEachEntry(tree, [&out](const uint8_t* k, size_t, const uint8_t* v, size_t) {
      out.push_back({Le64(k), Le64(k + 8), Le64(v + 8)});
    });
    return out;
  }
  static uint64_t Lookup(const std::vector<OmapRec>& m, uint64_t oid) {
    uint64_t best = 0, bestXid = 0;
    for (const OmapRec& r : m)
      if (r.oid == oid && r.xid >= bestXid) {
        best = r.paddr;
        bestXid = r.xid;
      }
    if (!best) throw std::runtime_error("oid not in the object map");
    return best;
  }
  // Rewrites an object map's tree with the entries: one root leaf in place
  // while they fit, else leaves in new blocks under the root.
  void WriteOmapTree(uint64_t omapObject, std::vector<OmapRec> recs, uint64_t xid) {
    std::sort(recs.begin(), recs.end(),
              [](const OmapRec& a, const OmapRec& b) { return a.oid != b.oid ? a.oid < b.oid : a.xid < b.xid; });
    const uint64_t treeBlock = Le64(Block(omapObject) + 48);
    uint8_t* t = Block(treeBlock);
    uint8_t info[40];
    std::memcpy(info, t + m_bs - 40, 40);
    const uint64_t oid = Le64(t + 8);
    const uint32_t subtype = Le32(t + 28);
    const size_t rootLeafRoom = (m_bs - 56 - 40 - OmapToc(true)) / 32;
    if (recs.size() <= rootLeafRoom) {
      WriteOmapNode(treeBlock, oid, xid, subtype, true, 0, recs, info);
      Put64(info + 32, 1);
    } else {
      const size_t leafRoom = (m_bs - 56 - OmapToc(true)) / 32;
      std::vector<OmapRec> index;
      for (size_t from = 0; from < recs.size(); from += leafRoom) {
        const std::vector<OmapRec> part(recs.begin() + from, recs.begin() + std::min(recs.size(), from + leafRoom));
        const uint64_t b = Allocate();
        WriteOmapNode(b, b, xid, subtype, false, 0, part, nullptr);
        index.push_back({part.front().oid, part.front().xid, b});
      }
      if (index.size() > (m_bs - 56 - 40 - OmapToc(false)) / 24) throw std::runtime_error("object map too big");
      Put64(info + 32, index.size() + 1);
      WriteOmapNode(treeBlock, oid, xid, subtype, true, 1, index, info);
    }
    Put64(treeBlock * m_bs + m_img.data() + m_bs - 40 + 24, recs.size());
    Put64(treeBlock * m_bs + m_img.data() + m_bs - 40 + 32, Le64(info + 32));
    Seal(treeBlock);
    Put64(Block(omapObject) + 16, xid);
    Seal(omapObject);
  }
  // Fixed-size trees keep the whole table of contents: as many entries as the node could hold.
  size_t OmapToc(bool leaf) const { return (m_bs - 56) / (16 + (leaf ? 16 : 8) + 4) * 4; }
  void WriteOmapNode(uint64_t block, uint64_t oid, uint64_t xid, uint32_t subtype, bool root, uint16_t level,
                     const std::vector<OmapRec>& recs, const uint8_t* info) {
    uint8_t* t = Block(block);
    const bool leaf = level == 0;
    const size_t vs = leaf ? 16 : 8, tocLen = OmapToc(leaf);
    const size_t end = root ? m_bs - 40 : m_bs, keys = 56 + tocLen;
    if (keys + recs.size() * (16 + vs) > end) throw std::runtime_error("object map node full");
    std::memset(t, 0, m_bs);
    Header(t, oid, xid, root ? 0x40000002 : 0x40000003, subtype);
    Put16(t + 32, (root ? 1 : 0) | (leaf ? 2 : 0) | 4);
    Put16(t + 34, level);
    Put32(t + 36, recs.size());
    Put16(t + 42, tocLen);
    for (size_t i = 0; i < recs.size(); ++i) {
      Put16(t + 56 + 4 * i, 16 * i);
      Put16(t + 58 + 4 * i, vs * (i + 1));
      Put64(t + keys + 16 * i, recs[i].oid);
      Put64(t + keys + 16 * i + 8, recs[i].xid);
      uint8_t* v = t + end - vs * (i + 1);
      if (leaf) {
        Put32(v + 4, m_bs);
        Put64(v + 8, recs[i].paddr);
      } else {
        Put64(v, recs[i].paddr);
      }
    }
    Put16(t + 44, 16 * recs.size());
    Put16(t + 46, end - vs * recs.size() - (keys + 16 * recs.size()));
    Put16(t + 48, 0xFFFF);
    Put16(t + 52, 0xFFFF);
    if (root) std::memcpy(t + end, info, 40);
    Seal(block);
  }

  void LoadCheckpoint() {
    uint8_t* sb = Block(0);
    m_nextXid = Le64(sb + 96);
    m_descBlocks = Le32(sb + 104);
    m_dataBlocks_ = Le32(sb + 108);
    m_descBase = Le64(sb + 112);
    m_dataBase = Le64(sb + 120);
    m_descNext = Le32(sb + 128);
    m_dataNext = Le32(sb + 132);
    m_descIndex = Le32(sb + 136);
    m_descLen = Le32(sb + 140);
    m_dataIndex = Le32(sb + 144);
    m_dataLen = Le32(sb + 148);
    m_containerOmap = Le64(sb + 160);
    m_volOid = Le64(sb + 184);
    m_smOid = Le64(sb + 152);
    m_xid = Le64(sb + 16);
    m_nextOid = Le64(sb + 88);
    m_containerOmapEntries = ReadOmapTree(m_containerOmap);
    m_volBlock = Lookup(m_containerOmapEntries, m_volOid);
    const uint8_t* v = Block(m_volBlock);
    m_volOmap = Le64(v + 128);
    m_rootOid = Le64(v + 136);
    m_nextInode = Le64(v + 176);
    m_volOmapEntries = ReadOmapTree(m_volOmap);
    // The checkpoint map: the last descriptor block before the superblock copy.
    m_cpm = m_descBase + (m_descIndex + m_descLen - 2) % m_descBlocks;
    if ((Le32(Block(m_cpm) + 24) & 0xFFFF) != kApfsObjCheckpointMap) throw std::runtime_error("no checkpoint map");
    const uint8_t* cpm = Block(m_cpm);
    for (uint32_t i = 0; i < Le32(cpm + 36); ++i)
      if (Le64(cpm + 40 + 40 * i + 24) == m_smOid) m_sm = Le64(cpm + 40 + 40 * i + 32);
    if (!m_sm) throw std::runtime_error("no space manager");
    const uint8_t* sm = Block(m_sm);
    m_cib = Le64(sm + Le32(sm + 80));
    const uint8_t* cib = Block(m_cib);
    if (Le32(cib + 36) != 1) throw std::runtime_error("more than one chunk");
    m_bitmap = Le64(cib + 40 + 24);
    m_totalBlocks = Le64(sm + 48);
  }

  void SetBit(uint64_t b, bool used) {
    uint8_t* bm = Block(m_bitmap);
    const bool was = (bm[b / 8] >> (b % 8)) & 1;
    if (was == used) return;
    bm[b / 8] ^= uint8_t(1u << (b % 8));
    uint8_t* cib = Block(m_cib);
    Put32(cib + 40 + 20, Le32(cib + 40 + 20) + (used ? -1 : 1));
    uint8_t* sm = Block(m_sm);
    Put64(sm + 72, Le64(sm + 72) + (used ? uint64_t(-1) : 1));
    m_allocDelta += used ? 1 : -1;
  }
  uint64_t Allocate() {
    if (!m_reuse.empty()) {
      const uint64_t b = m_reuse.front();
      m_reuse.erase(m_reuse.begin());
      SetBit(b, true);
      return b;
    }
    const uint8_t* bm = Block(m_bitmap);
    // From the middle on: mkapfs keeps its metadata near the start.
    for (uint64_t b = m_totalBlocks / 2; b < m_totalBlocks; ++b)
      if (!((bm[b / 8] >> (b % 8)) & 1)) {
        SetBit(b, true);
        return b;
      }
    throw std::runtime_error("container full");
  }

  Record DirRecord(uint64_t parent, const std::string& name, uint64_t target, uint16_t type, uint64_t sibling = 0) {
    Record r;
    const size_t len = name.size() + 1;
    if (m_hashed) {
      r.key.assign(12 + len, 0);
      Put64(r.key.data(), uint64_t(9) << 60 | parent);
      Put32(r.key.data() + 8, (NameHash(name, m_foldCase) << 10) | uint32_t(len));
      std::memcpy(r.key.data() + 12, name.data(), name.size());
    } else {
      r.key.assign(10 + len, 0);
      Put64(r.key.data(), uint64_t(9) << 60 | parent);
      Put16(r.key.data() + 8, len);
      std::memcpy(r.key.data() + 10, name.data(), name.size());
    }
    r.value.assign(18, 0);
    Put64(r.value.data(), target);
    Put64(r.value.data() + 8, kTime);
    Put16(r.value.data() + 16, type);
    if (sibling) {
      // One extended field: the sibling id that names this link.
      const uint8_t xf[8] = {1, 0, 8, 0, 1, 0, 8, 0};
      r.value.insert(r.value.end(), xf, xf + 8);
      r.value.resize(r.value.size() + 8);
      Put64(r.value.data() + r.value.size() - 8, sibling);
    }
    return r;
  }

  void AddInode(std::vector<Record>* recs, const Pending& p, uint32_t nlink, const std::vector<Link>& names) {
    const Entry& e = p.entry;
    const bool stream = !p.folder && !e.compressed && !e.data.empty();
    // Extended fields: the name, then a file's data stream.
    std::vector<uint8_t> xf;
    const size_t nameLen = p.name.size() + 1, fields = stream ? 2 : 1;
    const size_t namePadded = (nameLen + 7) & ~size_t(7);
    xf.assign(4 + 4 * fields + namePadded + (stream ? 40 : 0), 0);
    Put16(xf.data(), fields);
    Put16(xf.data() + 2, namePadded + (stream ? 40 : 0));
    xf[4] = 4;
    xf[5] = 2;
    Put16(xf.data() + 6, nameLen);
    std::memcpy(xf.data() + 4 + 4 * fields, p.name.data(), p.name.size());
    uint64_t blocks = 0;
    if (stream) {
      xf[8] = 8;
      xf[9] = 0x20;
      Put16(xf.data() + 10, 40);
      blocks = (e.data.size() + m_bs - 1) / m_bs;
      uint8_t* ds = xf.data() + 4 + 4 * fields + namePadded;
      Put64(ds, e.data.size());
      Put64(ds + 8, blocks * m_bs);
    }
    Record r;
    r.key.assign(8, 0);
    Put64(r.key.data(), uint64_t(3) << 60 | p.id);
    r.value.assign(92, 0);
    uint8_t* v = r.value.data();
    Put64(v, p.parent);
    Put64(v + 8, p.id);
    for (int i = 0; i < 4; ++i) Put64(v + 16 + 8 * i, kTime);
    Put32(v + 56, nlink);
    Put32(v + 68, e.compressed ? 0x20 : 0);
    Put16(v + 80, p.folder ? 040755 : 0100644);
    r.value.insert(r.value.end(), xf.begin(), xf.end());
    recs->push_back(r);
    if (stream) {
      // One extent per run of consecutive blocks taken.
      std::vector<uint64_t> taken;
      for (uint64_t i = 0; i < blocks; ++i) taken.push_back(Allocate());
      m_dataBlocks[e.path] = taken;
      m_owner[e.path] = p.id;
      for (uint64_t i = 0; i < blocks; ++i) {
        uint8_t* b = Block(taken[i]);
        std::memset(b, 0, m_bs);
        const size_t n = std::min<size_t>(m_bs, e.data.size() - i * m_bs);
        std::memcpy(b, e.data.data() + i * m_bs, n);
      }
      for (uint64_t i = 0; i < blocks;) {
        uint64_t j = i + 1;
        while (j < blocks && taken[j] == taken[j - 1] + 1) ++j;
        Record x;
        x.key.assign(16, 0);
        Put64(x.key.data(), uint64_t(8) << 60 | p.id);
        Put64(x.key.data() + 8, i * m_bs);
        x.value.assign(24, 0);
        Put64(x.value.data(), (j - i) * m_bs);
        Put64(x.value.data() + 8, taken[i]);
        recs->push_back(x);
        i = j;
      }
      Record ds;
      ds.key.assign(8, 0);
      Put64(ds.key.data(), uint64_t(6) << 60 | p.id);
      ds.value.assign(4, 0);
      Put32(ds.value.data(), 1);
      recs->push_back(ds);
    }
    if (e.compressed) {
      // Type 3: the zlib stream in the attribute after its 16-byte header.
      uLongf n = compressBound(e.data.size());
      std::vector<uint8_t> z(n);
      if (compress(z.data(), &n, e.data.data(), e.data.size()) != Z_OK) throw std::runtime_error("zlib");
      z.resize(n);
      std::vector<uint8_t> attr(16, 0);
      Put32(attr.data(), 0x636D7066);  // "fpmc"
      Put32(attr.data() + 4, 3);
      Put64(attr.data() + 8, e.data.size());
      attr.insert(attr.end(), z.begin(), z.end());
      // The most an embedded attribute holds.
      if (attr.size() > 3804) throw std::runtime_error("compressed content too big to embed");
      recs->push_back(Xattr(p.id, "com.apple.decmpfs", attr));
    }
    // Sibling links and maps: every name of a file that has more than one.
    {
      for (const Link& l : names) {
        const uint64_t sib = l.sibling;
        Record s;
        s.key.assign(16, 0);
        Put64(s.key.data(), uint64_t(5) << 60 | p.id);
        Put64(s.key.data() + 8, sib);
        s.value.assign(10 + l.name.size() + 1, 0);
        Put64(s.value.data(), l.parent);
        Put16(s.value.data() + 8, l.name.size() + 1);
        std::memcpy(s.value.data() + 10, l.name.data(), l.name.size());
        recs->push_back(s);
        Record m;
        m.key.assign(8, 0);
        Put64(m.key.data(), uint64_t(12) << 60 | sib);
        m.value.assign(8, 0);
        Put64(m.value.data(), p.id);
        recs->push_back(m);
      }
    }
  }

  static Record Xattr(uint64_t id, const std::string& name, const std::vector<uint8_t>& data) {
    Record r;
    r.key.assign(10 + name.size() + 1, 0);
    Put64(r.key.data(), uint64_t(4) << 60 | id);
    Put16(r.key.data() + 8, name.size() + 1);
    std::memcpy(r.key.data() + 10, name.data(), name.size());
    r.value.assign(4, 0);
    Put16(r.value.data(), 2);  // embedded
    Put16(r.value.data() + 2, data.size());
    r.value.insert(r.value.end(), data.begin(), data.end());
    return r;
  }

  bool KeyLess(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    const uint64_t ha = Le64(a.data()), hb = Le64(b.data());
    const uint64_t ia = ha & 0x0FFFFFFFFFFFFFFFull, ib = hb & 0x0FFFFFFFFFFFFFFFull;
    if (ia != ib) return ia < ib;
    if ((ha >> 60) != (hb >> 60)) return (ha >> 60) < (hb >> 60);
    const uint64_t type = ha >> 60;
    if (type == 9 && m_hashed) {
      const uint32_t xa = Le32(a.data() + 8) >> 10, xb = Le32(b.data() + 8) >> 10;
      if (xa != xb) return xa < xb;
      return std::string(a.begin() + 12, a.end()) < std::string(b.begin() + 12, b.end());
    }
    if (type == 8 || type == 5) return Le64(a.data() + 8) < Le64(b.data() + 8);
    if (type == 9 || type == 4) return std::string(a.begin() + 10, a.end()) < std::string(b.begin() + 10, b.end());
    return false;
  }

  // The table of contents grows by 16 entries, as mkapfs sizes it.
  static size_t TocEntries(size_t n) { return (n + 16) / 16 * 16; }
  // One node's bytes: entries packed, keys from the table's end, values from the end.
  size_t NodeBytes(const std::vector<Record>& rs, size_t from, size_t to) const {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += 8 + rs[i].key.size() + rs[i].value.size();
    return n + 128;
  }
  void WriteNode(uint64_t block, uint64_t oid, uint64_t xid, bool root, uint16_t level, const std::vector<Record>& rs,
                 const uint8_t* info, uint32_t physicalSubtype = 0) {
    uint8_t* t = Block(block);
    std::memset(t, 0, m_bs);
    if (physicalSubtype)
      Header(t, oid, xid, 0x40000002, physicalSubtype);
    else
      Header(t, oid, xid, root ? 2 : 3, 0x0E);
    Put16(t + 32, (root ? 1 : 0) | (level == 0 ? 2 : 0));
    Put16(t + 34, level);
    Put32(t + 36, rs.size());
    const size_t tocLen = TocEntries(rs.size()) * 8;
    Put16(t + 40, 0);
    Put16(t + 42, tocLen);
    const size_t keys = 56 + tocLen, end = root ? m_bs - 40 : m_bs;
    if (keys + NodeBytes(rs, 0, rs.size()) > end + 128) throw std::runtime_error("node overfull");
    size_t k = 0, v = 0;
    for (size_t i = 0; i < rs.size(); ++i) {
      uint8_t* e = t + 56 + 8 * i;
      Put16(e, k);
      Put16(e + 2, rs[i].key.size());
      std::memcpy(t + keys + k, rs[i].key.data(), rs[i].key.size());
      k += rs[i].key.size();
      v += rs[i].value.size();
      Put16(e + 4, v);
      Put16(e + 6, rs[i].value.size());
      std::memcpy(t + end - v, rs[i].value.data(), rs[i].value.size());
    }
    if (keys + k > end - v) throw std::runtime_error("node overfull");
    Put16(t + 44, k);
    Put16(t + 46, end - v - (keys + k));
    Put16(t + 48, 0xFFFF);
    Put16(t + 52, 0xFFFF);
    if (root) std::memcpy(t + end, info, 40);
    Seal(block);
  }

  void WriteTree(const std::vector<Record>& recs, uint64_t xid) {
    const uint8_t* oldRoot = Block(Lookup(m_volOmapEntries, m_rootOid));
    uint8_t info[40];
    std::memcpy(info, oldRoot + m_bs - 40, 40);
    size_t longestKey = 0, longestValue = 0;
    for (const Record& r : recs) {
      longestKey = std::max(longestKey, r.key.size());
      longestValue = std::max(longestValue, r.value.size());
    }
    Put32(info + 16, longestKey);
    Put32(info + 20, longestValue);
    Put64(info + 24, recs.size());
    const size_t room = m_bs - 56;
    std::vector<OmapRec> added;
    // Levels of nodes filled to three quarters, each indexed by the next, until one root holds the rest.
    std::vector<Record> level = recs;
    uint16_t height = 0;
    uint64_t nodes = 1;
    while (NodeBytes(level, 0, level.size()) > room - 40) {
      std::vector<Record> index;
      for (size_t from = 0; from < level.size();) {
        size_t to = from + 1;
        while (to < level.size() && NodeBytes(level, from, to + 1) <= room * 3 / 4) ++to;
        const std::vector<Record> part(level.begin() + from, level.begin() + to);
        const uint64_t oid = m_nextOid++, b = Allocate();
        WriteNode(b, oid, xid, false, height, part, nullptr);
        added.push_back({oid, xid, b});
        ++nodes;
        Record ix;
        ix.key = level[from].key;
        ix.value.assign(8, 0);
        Put64(ix.value.data(), oid);
        index.push_back(ix);
        from = to;
      }
      level.swap(index);
      ++height;
    }
    Put64(info + 32, nodes);
    const uint64_t b = Allocate();
    WriteNode(b, m_rootOid, xid, true, height, level, info);
    added.push_back({m_rootOid, xid, b});
    if (!m_keepOlder) Supersede(&m_volOmapEntries);
    m_volOmapEntries.insert(m_volOmapEntries.end(), added.begin(), added.end());
    WriteOmapTree(m_volOmap, m_volOmapEntries, xid);
  }

  // Drops every entry of a map and frees its block: the transaction writes them all anew.
  void Supersede(std::vector<OmapRec>* entries) {
    for (const OmapRec& r : *entries) SetBit(r.paddr, false);
    entries->clear();
  }

  // The volume's extent-reference tree: one record per run of blocks a file's content holds.
  void WriteExtentRefs(uint64_t xid) {
    const uint64_t block = Le64(Block(m_volBlock) + 144);
    std::vector<Record> recs;
    for (const auto& f : m_dataBlocks) {
      const std::vector<uint64_t>& b = f.second;
      for (size_t i = 0; i < b.size();) {
        size_t j = i + 1;
        while (j < b.size() && b[j] == b[j - 1] + 1) ++j;
        Record r;
        r.key.assign(8, 0);
        Put64(r.key.data(), uint64_t(2) << 60 | b[i]);
        r.value.assign(20, 0);
        Put64(r.value.data(), uint64_t(1) << 60 | (j - i));  // kind: new
        Put64(r.value.data() + 8, m_owner.at(f.first));
        Put32(r.value.data() + 16, 1);
        recs.push_back(r);
        i = j;
      }
    }
    std::sort(recs.begin(), recs.end(),
              [](const Record& a, const Record& b) { return Le64(a.key.data()) < Le64(b.key.data()); });
    uint8_t info[40];
    std::memcpy(info, Block(block) + m_bs - 40, 40);
    Put32(info + 16, recs.empty() ? 0 : 8);
    Put32(info + 20, recs.empty() ? 0 : 20);
    Put64(info + 24, recs.size());
    WriteNode(block, block, xid, true, 0, recs, info, 0x0F);
  }

  void WriteVolume(uint64_t xid, uint64_t files, uint64_t folders) {
    // The volume counts its trees' and files' blocks, not its superblock's.
    const int64_t delta = m_allocDelta;
    const uint64_t b = Allocate();
    if (!m_keepOlder) Supersede(&m_containerOmapEntries);
    m_allocDelta = delta;
    std::memcpy(Block(b), Block(m_volBlock), m_bs);
    uint8_t* v = Block(b);
    Put64(v + 16, xid);
    Put64(v + 176, m_nextInode);
    Put64(v + 184, files);
    Put64(v + 192, folders);
    Put64(v + 88, Le64(v + 88) + uint64_t(m_allocDelta));
    m_allocDelta = 0;
    Seal(b);
    m_volBlock = b;
    m_containerOmapEntries.push_back({m_volOid, xid, b});
    WriteOmapTree(m_containerOmap, m_containerOmapEntries, xid);
  }

  void WriteCheckpoint(uint64_t xid, bool fresh) {
    if (fresh) {
      // Every ephemeral object to the next data slots, the map and superblock to the next two descriptor slots.
      const uint64_t newCpm = m_descBase + m_descNext;
      std::memcpy(Block(newCpm), Block(m_cpm), m_bs);
      m_cpm = newCpm;
      uint8_t* map = Block(m_cpm);
      Put64(map + 8, m_cpm);  // a physical object's id is its block
      m_dataIndex = m_dataNext;
      m_dataLen = 0;
      for (uint32_t i = 0; i < Le32(map + 36); ++i) {
        uint8_t* e = map + 40 + 40 * i;
        const uint32_t blocks = Le32(e + 8) / m_bs;
        const uint64_t from = Le64(e + 32), to = m_dataBase + m_dataNext;
        if (m_dataNext + blocks > m_dataBlocks_) throw std::runtime_error("data ring wraps");
        std::memmove(Block(to), Block(from), size_t(blocks) * m_bs);
        Put64(e + 32, to);
        if (Le64(e + 24) == m_smOid) m_sm = to;
        m_dataNext = (m_dataNext + blocks) % m_dataBlocks_;
        m_dataLen += blocks;
      }
      m_descIndex = m_descNext;
      m_descLen = 2;
      m_descNext = (m_descNext + 2) % m_descBlocks;
    }
    // Every ephemeral object of the checkpoint carries its transaction.
    for (uint32_t i = 0; i < Le32(Block(m_cpm) + 36); ++i) {
      const uint64_t b = Le64(Block(m_cpm) + 40 + 40 * i + 32);
      Put64(Block(b) + 16, xid);
      Seal(b);
    }
    Put64(Block(m_cib) + 16, xid);
    Put64(Block(m_cib) + 40, xid);  // the chunk's own record of its last change
    Seal(m_cib);
    Put64(Block(m_sm) + 16, xid);
    Seal(m_sm);
    uint8_t* cpm = Block(m_cpm);
    Put64(cpm + 16, xid);
    Put32(cpm + 32, 1);  // the last map of the checkpoint
    Seal(m_cpm);
    const uint64_t copy = m_descBase + (m_descIndex + 1) % m_descBlocks;
    if (fresh) std::memcpy(Block(copy), Block(0), m_bs);
    for (uint64_t at : {copy, uint64_t(0)}) {
      uint8_t* sb = Block(at);
      Put64(sb + 16, xid);
      Put64(sb + 88, m_nextOid);
      Put64(sb + 96, m_nextXid);
      Put32(sb + 128, m_descNext);
      Put32(sb + 132, m_dataNext);
      Put32(sb + 136, m_descIndex);
      Put32(sb + 140, m_descLen);
      Put32(sb + 144, m_dataIndex);
      Put32(sb + 148, m_dataLen);
      Seal(at);
    }
  }

  static const uint64_t kTime = 1700000000ull * 1000000000ull;
  std::vector<uint8_t> m_img;
  uint32_t m_bs = 0;
  uint64_t m_nextXid = 0, m_xid = 0, m_nextInode = 0, m_nextOid = 0x10000;
  uint32_t m_descBlocks = 0, m_dataBlocks_ = 0, m_descNext = 0, m_dataNext = 0;
  uint32_t m_descIndex = 0, m_descLen = 0, m_dataIndex = 0, m_dataLen = 0;
  uint64_t m_descBase = 0, m_dataBase = 0;
  uint64_t m_containerOmap = 0, m_volOid = 0, m_volBlock = 0, m_volOmap = 0, m_rootOid = 0, m_smOid = 0;
  uint64_t m_cpm = 0, m_sm = 0, m_cib = 0, m_bitmap = 0, m_totalBlocks = 0;
  int64_t m_allocDelta = 0;
  std::vector<OmapRec> m_containerOmapEntries, m_volOmapEntries;
  std::vector<Record> m_base;
  std::vector<Pending> m_pending;
  std::vector<uint64_t> m_reuse;
  std::map<std::string, std::vector<uint64_t>> m_dataBlocks;
  std::map<std::string, uint64_t> m_owner, m_inodeOf;
  bool m_hashed = false, m_foldCase = false, m_keepOlder = true;
  std::vector<Record> m_snapRecs;
  std::vector<uint64_t> m_snapXids;
  std::set<uint64_t> m_snapBlocks;
  uint64_t m_omapSnapTree = 0;
};

}  // namespace apfswriter
