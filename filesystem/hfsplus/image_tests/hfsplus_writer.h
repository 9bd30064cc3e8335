// A small HFS+ writer for the tests: it changes a volume that xorriso made
// the way macOS changes one, so that deleted records, journal copies, hard
// links and compressed files can be read back.
//  - Grow: blocks appended at the volume's end (the header, its copy and the
//    allocation bitmap follow), for the journal, the attributes tree and
//    resource forks.
//  - Journal: a journal info block and a journal whose header is empty
//    (start == end, as after a clean unmount) with older transactions still
//    in its buffer: copies of the catalog nodes as they were before a change.
//  - Remove: a catalog record taken out of its leaf node as the B-tree code
//    does (the records after it moved down, the offsets and the count cut),
//    the old bytes left past the new free space; blocks freed in the bitmap.
//  - Hard links: the private folder (a name of four NULs and "HFS+ Private
//    Data") and link files of type 'hlnk' and creator 'hfs+' naming its
//    "iNode<n>" file.
//  - Compression: decmpfs attributes (zlib inline, zlib in the resource
//    fork, a type it does not decode) in a new attributes B-tree.
// It keeps no files for the journal in the catalog (macOS names them
// /.journal and /.journal_info_block); readers do not need them.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace hfswriter {

inline uint16_t G16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t G32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void P16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void P32(uint8_t* p, uint32_t v) {
  P16(p, v >> 16);
  P16(p + 2, v);
}
inline void P64(uint8_t* p, uint64_t v) {
  P32(p, uint32_t(v >> 32));
  P32(p + 4, uint32_t(v));
}
inline void L32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void L64(uint8_t* p, uint64_t v) {
  L32(p, uint32_t(v));
  L32(p + 4, uint32_t(v >> 32));
}

struct RecordAt {
  uint32_t node;
  uint16_t index;
};

class Volume {
 public:
  explicit Volume(std::vector<uint8_t> bytes) : b(std::move(bytes)) {
    if (b.size() < 4096 || G16(vh()) != 0x482B) throw std::runtime_error("no HFS+ volume header");
    bs = G32(vh() + 40);
    // xorriso writes the catalog in one extent.
    catalog = size_t(G32(vh() + 272 + 16)) * bs;
    nodeSize = G16(b.data() + catalog + 14 + 18);
  }
  uint8_t* vh() { return b.data() + 1024; }
  uint32_t TotalBlocks() { return G32(vh() + 44); }
  uint8_t* Node(uint32_t n) { return b.data() + catalog + size_t(n) * nodeSize; }
  uint8_t* Block(uint32_t n) { return b.data() + size_t(n) * bs; }
  uint16_t Offset(uint32_t node, uint32_t i) { return G16(Node(node) + nodeSize - 2 * (i + 1)); }
  uint16_t Count(uint32_t node) { return G16(Node(node) + 10); }

  // Appends blocks: the header's counts, the bitmap's length and the copy at the end follow.
  uint32_t Grow(uint32_t blocks) {
    const uint32_t first = TotalBlocks();
    b.resize(b.size() + size_t(blocks) * bs, 0);
    P32(vh() + 44, first + blocks);
    P32(vh() + 48, G32(vh() + 48) + blocks);
    const uint32_t total = first + blocks;
    if ((total + 7) / 8 > uint64_t(G32(vh() + 112 + 12)) * bs) throw std::runtime_error("bitmap too small");
    P64(vh() + 112, (total + 7) / 8);
    // The old copy's block is free space now; the last block holds the new copy.
    SetInUse(first - 1, false);
    SetInUse(total - 1, true);
    return first;
  }
  void SetInUse(uint32_t block, bool used) {
    uint8_t* map = Block(G32(vh() + 112 + 16));
    const uint8_t bit = uint8_t(0x80 >> (block % 8));
    const bool was = map[block / 8] & bit;
    if (was == used) return;
    map[block / 8] = used ? map[block / 8] | bit : map[block / 8] & ~bit;
    P32(vh() + 48, G32(vh() + 48) + (used ? -1 : 1));
  }
  void Allocate(uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) SetInUse(first + i, true);
  }
  void Finish() { std::memcpy(b.data() + b.size() - 1024, vh(), 512); }

  // Leaf records of the catalog in chain order.
  template <class Fn>
  void ForEachRecord(Fn fn) {
    for (uint32_t n = G32(b.data() + catalog + 14 + 10); n;) {
      uint8_t* node = Node(n);
      for (uint16_t i = 0; i < Count(n); ++i) fn(RecordAt{n, i}, node + Offset(n, i));
      n = G32(node);
    }
  }
  static uint32_t RecordType(const uint8_t* rec) { return G16(rec + 2 + G16(rec)); }
  static uint32_t KeyParent(const uint8_t* rec) { return G32(rec + 2); }
  static uint8_t* Body(uint8_t* rec) { return rec + 2 + G16(rec); }

  // The file or folder record of id (type 1 or 2) or its thread (type 3 or 4).
  RecordAt Find(uint32_t id, bool thread) {
    RecordAt found{0, 0};
    bool any = false;
    ForEachRecord([&](RecordAt at, uint8_t* rec) {
      const uint32_t t = RecordType(rec);
      if (thread ? ((t == 3 || t == 4) && KeyParent(rec) == id) : ((t == 1 || t == 2) && G32(Body(rec) + 8) == id)) {
        found = at;
        any = true;
      }
    });
    if (!any) throw std::runtime_error("no catalog record of id " + std::to_string(id));
    return found;
  }
  uint8_t* Record(RecordAt at) { return Node(at.node) + Offset(at.node, at.index); }

  // Takes the record out of its node; erase also clears the node's free space.
  void Remove(RecordAt at, bool erase) {
    uint8_t* node = Node(at.node);
    const uint16_t n = Count(at.node);
    const uint16_t from = Offset(at.node, at.index), to = Offset(at.node, at.index + 1), end = Offset(at.node, n);
    const uint16_t len = uint16_t(to - from);
    std::memmove(node + from, node + to, end - to);
    for (uint16_t i = at.index + 1; i <= n; ++i) P16(node + nodeSize - 2 * i, Offset(at.node, i) - len);
    P16(node + nodeSize - 2 * (n + 1), 0);
    P16(node + 10, n - 1);
    if (erase) std::memset(node + end - len, 0, nodeSize - 2 * n - (end - len));
    uint8_t* header = b.data() + catalog + 14;
    P32(header + 6, G32(header + 6) - 1);
  }
  // Removes a file's record and thread, its data blocks freed; journal: the
  // nodes' bytes as they were go to the journal first.
  void DeleteFile(uint32_t id, bool journal, bool erase = false) {
    RecordAt r = Find(id, false);
    uint8_t* body = Body(Record(r));
    const bool folder = G16(body) == 1;
    if (!folder)
      for (int fork = 0; fork < 2; ++fork)
        for (int i = 0; i < 8; ++i) {
          const uint8_t* e = body + 88 + 80 * fork + 16 + 8 * i;
          for (uint32_t k = 0; k < G32(e + 4); ++k) SetInUse(G32(e) + k, false);
        }
    RecordAt t = Find(id, true);
    if (journal) {
      Journal(r.node);
      if (t.node != r.node) Journal(t.node);
    }
    // The later record first, so the other's place stays.
    if (t.node == r.node && t.index > r.index) {
      Remove(t, erase);
      Remove(r, erase);
    } else {
      Remove(r, erase);
      Remove(Find(id, true), erase);
    }
    P32(vh() + (folder ? 36 : 32), G32(vh() + (folder ? 36 : 32)) - 1);
  }

  // Frees a leaf node as the B-tree does once its records are gone: out of
  // the leaf chain and the index, the bytes left as they were. The thread
  // records of its files go too. The ids of the files it held.
  std::vector<uint32_t> UnlinkLeaf(uint32_t n) {
    uint8_t* node = Node(n);
    std::vector<uint32_t> ids;
    for (uint16_t i = 0; i < Count(n); ++i) {
      uint8_t* rec = node + Offset(n, i);
      if (RecordType(rec) == 2) ids.push_back(G32(Body(rec) + 8));
    }
    const uint32_t prev = G32(node + 4), next = G32(node);
    uint8_t* header = b.data() + catalog + 14;
    if (prev)
      P32(Node(prev), next);
    else
      P32(header + 10, next);
    if (next)
      P32(Node(next) + 4, prev);
    else
      P32(header + 14, prev);
    P32(header + 6, G32(header + 6) - Count(n));
    // The index record that points at it.
    const uint32_t total = G32(header + 22);
    for (uint32_t k = 1; k < total; ++k) {
      uint8_t* in = Node(k);
      if (in[8] != 0) continue;
      for (uint16_t i = 0; i < Count(k); ++i) {
        uint8_t* rec = in + Offset(k, i);
        if (G32(rec + 2 + G16(rec)) == n) {
          Remove(RecordAt{k, i}, false);
          P32(header + 6, G32(header + 6) + 1);  // an index record is no leaf record
          break;
        }
      }
    }
    // Its map bit cleared: a free node.
    uint8_t* map = b.data() + catalog + 248;
    map[n / 8] &= uint8_t(~(0x80 >> (n % 8)));
    for (uint32_t id : ids) {
      RecordAt t = Find(id, true);
      Remove(t, false);
      P32(vh() + 32, G32(vh() + 32) - 1);
    }
    return ids;
  }

  // A journal of `blocks` blocks after its info block, from `first` on.
  void MakeJournal(uint32_t first, uint32_t blocks) {
    Allocate(first, blocks + 1);
    uint8_t* info = Block(first);
    P32(info, 1);  // in this file system
    P64(info + 36, uint64_t(first + 1) * bs);
    P64(info + 44, uint64_t(blocks) * bs);
    P32(vh() + 4, G32(vh() + 4) | 0x2000);
    P32(vh() + 12, first);
    jstart = uint64_t(first + 1) * bs;
    jsize = uint64_t(blocks) * bs;
    jat = 4096;  // transactions begin after the header's sector run
    WriteJournalHeader();
  }
  // The journal header as an Intel Mac writes it (little-endian), empty.
  void WriteJournalHeader() {
    uint8_t* h = b.data() + jstart;
    L32(h, 0x4A4E4C78);
    L32(h + 4, 0x12345678);
    L64(h + 8, jat);
    L64(h + 16, jat);
    L64(h + 24, jsize);
    L32(h + 32, 4096);  // block list header size
    L32(h + 40, 512);   // header size
  }
  // One transaction of one block: the node's bytes as they are now.
  void Journal(uint32_t node) {
    if (!jsize || jat + 4096 + nodeSize > jsize) throw std::runtime_error("no room in the journal");
    uint8_t* t = b.data() + jstart + jat;
    std::memset(t, 0, 4096);
    t[0] = 0xFF;
    t[2] = 2;  // the list's own entry and one block
    L32(t + 4, 4096 + nodeSize);
    L64(t + 32, (catalog + size_t(node) * nodeSize) / 512);
    L32(t + 40, nodeSize);
    std::memcpy(t + 4096, Node(node), nodeSize);
    jat += 4096 + nodeSize;
    WriteJournalHeader();
  }

  // Gives a file a resource fork of these bytes from block `first` on; the blocks it took.
  uint32_t AddResourceFork(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t first) {
    uint8_t* rf = Body(Record(Find(id, false))) + 168;
    const uint32_t blocks = uint32_t((bytes.size() + bs - 1) / bs);
    Allocate(first, blocks);
    std::memcpy(Block(first), bytes.data(), bytes.size());
    std::memset(rf, 0, 80);
    P64(rf, bytes.size());
    P32(rf + 12, blocks);
    P32(rf + 16, first);
    P32(rf + 20, blocks);
    return blocks;
  }

  // Renames four characters of a folder's name (and its thread's) to NULs.
  void MakePrivateFolder(uint32_t id) {
    uint8_t* rec = Record(Find(id, false));
    for (int i = 0; i < 4; ++i) P16(rec + 8 + 2 * i, 0);
    uint8_t* th = Body(Record(Find(id, true)));
    for (int i = 0; i < 4; ++i) P16(th + 10 + 2 * i, 0);
  }
  void MakeHardLink(uint32_t id, uint32_t inode) {
    uint8_t* body = Body(Record(Find(id, false)));
    P32(body + 44, inode);
    std::memcpy(body + 48, "hlnkhfs+", 8);
  }

  // decmpfs attributes for files, in a new attributes B-tree (node size 4096).
  struct Compressed {
    uint32_t id;
    uint32_t type;
    std::vector<uint8_t> content;
  };
  void Compress(std::vector<Compressed> files, uint32_t firstFree) {
    uint32_t next = firstFree;
    const uint32_t ns = 4096, nodeBlocks = ns / bs;
    const uint32_t tree = next;
    next += 2 * nodeBlocks;
    Allocate(tree, 2 * nodeBlocks);
    std::vector<std::vector<uint8_t>> records;
    for (Compressed& f : files) {
      uint8_t* body = Body(Record(Find(f.id, false)));
      std::vector<uint8_t> attr(16);
      std::memcpy(attr.data(), "fpmc", 4);
      L32(attr.data() + 4, f.type);
      L64(attr.data() + 8, f.content.size());
      std::vector<uint8_t> z(compressBound(f.content.size()));
      uLongf zn = z.size();
      compress2(z.data(), &zn, f.content.data(), f.content.size(), 9);
      z.resize(zn);
      if (f.type == 3) {
        attr.insert(attr.end(), z.begin(), z.end());
      } else if (f.type == 7) {
        attr.insert(attr.end(), 40, 0x06);  // no LZVN stream: the reader must not decode it
      } else {
        // Resource fork: header, the chunk table and the stream, then an empty map.
        std::vector<uint8_t> r(0x100 + 4 + 12);
        r.insert(r.end(), z.begin(), z.end());
        const uint32_t resLen = uint32_t(12 + z.size());
        P32(r.data(), 0x100);
        P32(r.data() + 4, 0x100 + 4 + resLen);
        P32(r.data() + 8, resLen + 4);
        P32(r.data() + 12, 50);
        P32(r.data() + 0x100, resLen);
        L32(r.data() + 0x104, 1);
        L32(r.data() + 0x108, 12);
        L32(r.data() + 0x10C, uint32_t(z.size()));
        r.resize(r.size() + 50, 0);
        const uint32_t blocks = uint32_t((r.size() + bs - 1) / bs);
        Allocate(next, blocks);
        std::memcpy(Block(next), r.data(), r.size());
        uint8_t* rf = body + 168;
        std::memset(rf, 0, 80);
        P64(rf, r.size());
        P32(rf + 12, blocks);
        P32(rf + 16, next);
        P32(rf + 20, blocks);
        next += blocks;
      }
      // The data fork is gone; its blocks are free.
      for (int i = 0; i < 8; ++i)
        for (uint32_t k = 0; k < G32(body + 88 + 16 + 8 * i + 4); ++k)
          SetInUse(G32(body + 88 + 16 + 8 * i) + k, false);
      std::memset(body + 88, 0, 80);
      body[41] |= 0x20;
      std::vector<uint8_t> rec(14 + 34 + 16);
      static const char kName[] = "com.apple.decmpfs";
      P16(rec.data(), 12 + 34);
      P32(rec.data() + 4, f.id);
      P16(rec.data() + 12, 17);
      for (int i = 0; i < 17; ++i) P16(rec.data() + 14 + 2 * i, uint8_t(kName[i]));
      P32(rec.data() + 48, 0x10);
      P32(rec.data() + 60, uint32_t(attr.size()));
      rec.insert(rec.end(), attr.begin(), attr.end());
      if (rec.size() & 1) rec.push_back(0);
      records.push_back(rec);
    }
    uint8_t* h = Block(tree);
    h[8] = 1;
    P16(h + 10, 3);
    uint8_t* hr = h + 14;
    P16(hr, 1);
    P32(hr + 2, 1);
    P32(hr + 6, uint32_t(records.size()));
    P32(hr + 10, 1);
    P32(hr + 14, 1);
    P16(hr + 18, ns);
    P16(hr + 20, 266);
    P32(hr + 22, 2);
    P32(hr + 32, ns * 2);
    P32(hr + 38, 6);
    h[248] = 0xC0;  // map record: nodes 0 and 1 in use
    P16(h + ns - 2, 14);
    P16(h + ns - 4, 120);
    P16(h + ns - 6, 248);
    P16(h + ns - 8, ns - 8);
    uint8_t* leaf = Block(tree + nodeBlocks);
    leaf[8] = 0xFF;
    leaf[9] = 1;
    P16(leaf + 10, uint32_t(records.size()));
    uint32_t at = 14;
    for (size_t i = 0; i < records.size(); ++i) {
      P16(leaf + ns - 2 * (i + 1), at);
      std::memcpy(leaf + at, records[i].data(), records[i].size());
      at += uint32_t(records[i].size());
    }
    P16(leaf + ns - 2 * (records.size() + 1), at);
    uint8_t* af = vh() + 352;
    std::memset(af, 0, 80);
    P64(af, 2 * ns);
    P32(af + 8, 2 * ns);
    P32(af + 12, 2 * nodeBlocks);
    P32(af + 16, tree);
    P32(af + 20, 2 * nodeBlocks);
  }

  std::vector<uint8_t> b;
  uint32_t bs = 0;
  size_t catalog = 0;
  uint32_t nodeSize = 0;
  uint64_t jstart = 0, jsize = 0, jat = 0;
};

}  // namespace hfswriter
