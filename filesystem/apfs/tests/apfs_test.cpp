// APFS decoders on hand-made bytes: the checksum, B-tree nodes whose counts
// and offsets lie, walks over trees that loop, object-map versions, and the
// records of the file-system tree with lengths that disagree.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filesystem/apfs/apfs_fs_tree.h"
#include "storage/apfs_container.h"

namespace {

// The Put helpers write the low bytes of v, lowest first, whatever the host's byte order; higher
// bits are dropped.
void Put16(uint8_t* p, uint64_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

const size_t kBs = 4096;

// Puts the checksum into the block's first 8 bytes, so it has to come after the last change to the
// block.
void Seal(uint8_t* b) { Put64(b, ApfsFletcher64(b, kBs)); }

// A variable-size node of one entry per (key, value), keys and values packed.
void Node(uint8_t* b, uint16_t flags, uint16_t level,
          const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& kv) {
  std::memset(b, 0, kBs);
  // Bit 0 of flags marks a root, whose object type is 2; other nodes have type 3.
  Put32(b + 24, (flags & 1) ? 2 : 3);
  Put16(b + 32, flags);
  Put16(b + 34, level);
  Put32(b + 36, kv.size());
  // Room for 16 entries of 8 bytes. A 17th would be written over the first key.
  const size_t toc = 8 * 16;
  Put16(b + 42, toc);
  // Keys grow up from 56 + 128 = 184. Values grow down from the end of the block, or from 4096 -
  // 40 = 4056 in a root, whose last 40 bytes are kept for the tree's info.
  const size_t keys = 56 + toc, end = (flags & 1) ? kBs - 40 : kBs;
  size_t k = 0, v = 0;
  for (size_t i = 0; i < kv.size(); ++i) {
    uint8_t* e = b + 56 + 8 * i;
    Put16(e, k);
    Put16(e + 2, kv[i].first.size());
    std::memcpy(b + keys + k, kv[i].first.data(), kv[i].first.size());
    k += kv[i].first.size();
    // Value offsets count back from end to the value's first byte, so v grows before it is stored:
    // two 8-byte values in a root get offsets 8 and 16 and lie at 4048 and 4040.
    v += kv[i].second.size();
    Put16(e + 4, v);
    Put16(e + 6, kv[i].second.size());
    std::memcpy(b + end - v, kv[i].second.data(), kv[i].second.size());
  }
  Seal(b);
}

std::vector<uint8_t> U64(uint64_t v) {
  std::vector<uint8_t> b(8);
  Put64(b.data(), v);
  return b;
}

class Blocks : public IStorageDevice {
 public:
  explicit Blocks(size_t n) : m_b(n * kBs, 0) {}
  uint8_t* At(size_t block) { return m_b.data() + block * kBs; }
  BOOL ReadSectors(uint8_t* out, uint64_t first, uint64_t count) override {
    // first is tested before the subtraction, which therefore cannot wrap below zero.
    if (first > GetTotalSectors() || count > GetTotalSectors() - first) return FALSE;
    std::memcpy(out, m_b.data() + first * kSectorSize, size_t(count) * kSectorSize);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_b.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  std::vector<uint8_t> m_b;
};

TEST(ApfsChecksum, SealedBlocksHoldAndAnyChangeOrZerosDoNot) {
  std::vector<uint8_t> b(kBs, 0);
  EXPECT_FALSE(ApfsChecksumValid(b.data(), kBs));
  // Starts at 8 because the first 8 bytes belong to the checksum.
  for (size_t i = 8; i < kBs; ++i) b[i] = uint8_t(i * 7);
  Seal(b.data());
  EXPECT_TRUE(ApfsChecksumValid(b.data(), kBs));
  b[100] ^= 1;
  EXPECT_FALSE(ApfsChecksumValid(b.data(), kBs));
}

TEST(ApfsBtree, NodesWhoseCountsOrOffsetsLieAreRefusedOrGiveNoEntry) {
  std::vector<uint8_t> b(kBs);
  // Flags 3 is a root that is also a leaf.
  Node(b.data(), 3, 0, {{U64(1), U64(2)}});
  ApfsBtreeNode n;
  ASSERT_TRUE(ParseApfsBtreeNode(b.data(), kBs, &n));
  const uint8_t *k, *v;
  size_t kl, vl;
  EXPECT_TRUE(ApfsBtreeEntry(n, 0, 0, 0, &k, &kl, &v, &vl));
  EXPECT_FALSE(ApfsBtreeEntry(n, 1, 0, 0, &k, &kl, &v, &vl));
  // One field of the good node is overwritten; parses tells a node refused whole from one where
  // just the entry is refused. Key offset 4000 points to 184 + 4000 = 4184, beyond the 4096-byte
  // block, and value offset 0xFFF0 reaches back to before the block begins.
  struct Case {
    size_t at;
    uint64_t value;
    int width;
    bool parses;
  } cases[] = {
      {36, 0xFFFFFFFF, 4, false},  // more entries than the table holds
      {42, 0xFFFF, 2, false},      // a table past the node
      {34, 1, 2, false},           // a leaf above level 0
      {56, 4000, 2, true},         // a key offset past the value area
      {60, 0xFFF0, 2, true},       // a value offset before the key area
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = b;
    // The copy is not sealed again, so the cases that expect to parse also need a parser that
    // leaves the checksum to its caller.
    if (c.width == 2) Put16(d.data() + c.at, c.value);
    if (c.width == 4) Put32(d.data() + c.at, c.value);
    ApfsBtreeNode m;
    EXPECT_EQ(ParseApfsBtreeNode(d.data(), kBs, &m), c.parses) << c.at;
    if (c.parses) {
      EXPECT_FALSE(ApfsBtreeEntry(m, 0, 0, 0, &k, &kl, &v, &vl)) << c.at;
    }
  }
}

TEST(ApfsBtree, WalksOverLoopsAndLevelsThatDoNotFallEnd) {
  Blocks dev(8);
  // Root (level 1) at 1: children 2 (a leaf), 1 (itself) and 3 (an index at level 1 again, naming 1).
  Node(dev.At(1), 1, 1, {{U64(10), U64(2)}, {U64(20), U64(1)}, {U64(30), U64(3)}});
  Node(dev.At(2), 2, 0, {{U64(11), U64(5)}, {U64(12), U64(6)}});
  Node(dev.At(3), 0, 1, {{U64(31), U64(1)}});
  ApfsContainer c(&dev, 0);
  size_t leaves = 0;
  // Object ids serve directly as block numbers here. A walk that followed the loop would meet leaf
  // 2 again and again until the callback stops it at 100, so a count of 2 shows that each record
  // came once.
  EXPECT_TRUE(c.WalkTree(
      1, [](uint64_t oid) { return oid; }, 0, 0,
      [&](const uint8_t*, size_t, const uint8_t*, size_t) { return ++leaves < 100; }));
  EXPECT_EQ(leaves, 2u);
}

TEST(ApfsOmap, TheNewestVersionAtOrBeforeTheTransactionAndDeletionsHide) {
  // Object 5 has versions at transactions 1, 4 and 9, the last a deletion. A lookup at 3 gives the
  // version of 1, at 9 nothing although older versions exist, and at 0 nothing because none had
  // been written.
  std::vector<ApfsOmapEntry> e = {{5, 1, 0, 100}, {5, 4, 0, 140}, {5, 9, 1, 0}, {6, 2, 0, 200}};
  EXPECT_EQ(ApfsOmapLookup(e, 5, 3)->paddr, 100u);
  EXPECT_EQ(ApfsOmapLookup(e, 5, 4)->paddr, 140u);
  EXPECT_EQ(ApfsOmapLookup(e, 5, 9), nullptr);
  EXPECT_EQ(ApfsOmapLookup(e, 5, 0), nullptr);
  EXPECT_EQ(ApfsOmapLookup(e, 6, 1), nullptr);
  EXPECT_EQ(ApfsOmapLookup(e, 7, 100), nullptr);
}

TEST(ApfsRecords, DirectoryRecordsHashedAndPlainAndLengthsThatDisagree) {
  std::vector<uint8_t> key(12 + 4, 0), value(18, 0);
  // The top 4 bits hold the record type, 9 for a directory entry, and the low 60 the parent's id.
  Put64(key.data(), uint64_t(9) << 60 | 2);
  // Hashed form: the low 10 bits are the name's length with its 0, the upper 22 the hash.
  Put32(key.data() + 8, (0x12345u << 10) | 4);
  std::memcpy(key.data() + 12, "abc", 4);
  Put64(value.data(), 77);
  ApfsDirRecord r;
  ASSERT_TRUE(DecodeApfsDirRecord(key.data(), key.size(), value.data(), value.size(), true, &r));
  EXPECT_EQ(r.name, "abc");
  EXPECT_EQ(r.fileId, 77u);
  EXPECT_EQ(r.parentId, 2u);
  std::vector<uint8_t> plain(10 + 4, 0);
  Put64(plain.data(), uint64_t(9) << 60 | 2);
  Put16(plain.data() + 8, 4);
  std::memcpy(plain.data() + 10, "xyz", 4);
  // The flag is still true, as for the hashed key. Read that way, the name would need 12 + 4 = 16
  // bytes and this key has 14, so the plain form has to be recognised.
  ASSERT_TRUE(DecodeApfsDirRecord(plain.data(), plain.size(), value.data(), value.size(), true, &r));
  EXPECT_EQ(r.name, "xyz");
  Put16(plain.data() + 8, 400);  // longer than the key
  EXPECT_FALSE(DecodeApfsDirRecord(plain.data(), plain.size(), value.data(), value.size(), false, &r));
  EXPECT_FALSE(DecodeApfsDirRecord(key.data(), key.size(), value.data(), 10, true, &r));
}

TEST(ApfsRecords, InodeFieldsPastTheValueAreRefused) {
  // 92 fixed bytes, a 4-byte field header, one 4-byte field descriptor, and the 6-byte name padded
  // to 8.
  std::vector<uint8_t> key(8, 0), value(92 + 4 + 4 + 8, 0);
  Put64(key.data(), uint64_t(3) << 60 | 16);
  Put16(value.data() + 80, 0100644);
  Put16(value.data() + 92, 1);  // one field: the name
  value[96] = 4;
  Put16(value.data() + 98, 6);
  std::memcpy(value.data() + 100, "f.txt", 6);
  ApfsInode n;
  ASSERT_TRUE(DecodeApfsInode(key.data(), key.size(), value.data(), value.size(), &n));
  EXPECT_EQ(n.name, "f.txt");
  EXPECT_TRUE(n.IsFile());
  // Just 8 bytes follow the descriptor.
  Put16(value.data() + 98, 60);  // a field longer than the value
  EXPECT_FALSE(DecodeApfsInode(key.data(), key.size(), value.data(), value.size(), &n));
  Put16(value.data() + 92, 0xFFFF);  // more fields than there is room for
  EXPECT_FALSE(DecodeApfsInode(key.data(), key.size(), value.data(), value.size(), &n));
}

}  // namespace
