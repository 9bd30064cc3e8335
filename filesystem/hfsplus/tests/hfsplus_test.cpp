// HFS+ structures from hand-made bytes: one rule or one kind of damage each.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "filesystem/hfsplus/hfsplus_btree.h"
#include "filesystem/hfsplus/hfsplus_volume.h"
#include "storage/hfsplus_volume_header.h"

namespace {

// Builds HFS+ structures byte by byte in memory and passes them to the parsers under test. P16 and
// P32 write the big-endian fields of the volume, while L32 writes the little-endian ones used by
// compression data. Leaf, FileRecord and Decmpfs each return a well-formed sample. The tests
// mostly have a good sample accepted first, then change a field or two and expect a refusal, so
// that the refusal can be laid to that change.
void P16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void P32(uint8_t* p, uint32_t v) {
  P16(p, v >> 16);
  P16(p + 2, v);
}
void L32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A leaf node of 512 bytes with records of the given lengths from 14 on.
std::vector<uint8_t> Leaf(const std::vector<uint16_t>& lengths, uint32_t fLink = 0) {
  std::vector<uint8_t> n(512, 0);
  P32(n.data(), fLink);
  n[8] = 0xFF;
  n[9] = 1;
  P16(n.data() + 10, uint32_t(lengths.size()));
  uint16_t at = 14;
  // Runs one step past the last record, because the offset table also holds where free space
  // begins. Offsets are stored backwards from the node's end: lengths {100, 50} put 14 at byte
  // 510, 114 at 508 and 164 at 506.
  for (size_t i = 0; i <= lengths.size(); ++i) {
    P16(n.data() + 512 - 2 * (i + 1), at);
    if (i < lengths.size()) at = uint16_t(at + lengths[i]);
  }
  return n;
}

TEST(HfsPlusNode, OffsetsMustRiseInsideTheNode) {
  HfsNodeDescriptor d;
  std::vector<uint8_t> good = Leaf({100, 50});
  ASSERT_TRUE(ParseHfsNode(good.data(), 512, &d));
  EXPECT_EQ(d.numRecords, 2);
  EXPECT_EQ(d.FreeSpace(), 164);
  // Each case overwrites one 16-bit field of the good node, whose offsets are 14, 114 and 164. 115
  // still rises between its neighbours, so only its being odd is wrong. Three offsets take the
  // bytes from 506 on, so free space at 508 would lie within the table, and 300 records would need
  // 602 bytes of offsets in a 512-byte node.
  struct Case {
    const char* what;
    size_t at;
    uint16_t value;
  } cases[] = {
      {"a record inside the descriptor", 510, 8},       {"offsets falling", 508, 12},
      {"free space inside the offset table", 506, 508}, {"an odd offset", 508, 115},
      {"more records than the node holds", 10, 300},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    P16(bad.data() + c.at, c.value);
    EXPECT_FALSE(ParseHfsNode(bad.data(), 512, &d)) << c.what;
  }
  EXPECT_FALSE(ParseHfsNode(good.data(), 256, &d)) << "a node size below 512";
}

TEST(HfsPlusNode, ALeafChainThatLoopsIsWalkedOnce) {
  HfsBTreeHeader h;
  h.nodeSize = 512;
  h.firstLeaf = 1;
  std::vector<uint8_t> file(512 * 3, 0);
  // Node 1 links to node 2 and node 2 back to node 1; node 0, the header's place, stays zero as
  // the walk starts from h.
  std::vector<uint8_t> a = Leaf({}, 2), b = Leaf({}, 1);
  std::memcpy(file.data() + 512, a.data(), 512);
  std::memcpy(file.data() + 1024, b.data(), 512);
  EXPECT_EQ(HfsLeafChain(file, h), (std::vector<uint32_t>{1, 2}));
  // A link past the file's end ends the chain.
  P32(file.data() + 1024, 99);
  // Node 2 is still listed although its link is bad, since the file has only nodes 0 to 2 and just
  // the step to 99 is refused.
  EXPECT_EQ(HfsLeafChain(file, h), (std::vector<uint32_t>{1, 2}));
}

// A file record keyed (parent, "a.txt").
std::vector<uint8_t> FileRecord(uint32_t parent, uint32_t id, uint32_t start, uint32_t blocks, uint64_t size) {
  std::vector<uint8_t> r(2 + 6 + 10 + 248, 0);
  // The key length leaves out its own two bytes: 4 for the parent, 2 for the name's length and 10
  // for five UTF-16 units make 16, so the record body starts at 18.
  P16(r.data(), 16);
  P32(r.data() + 2, parent);
  P16(r.data() + 6, 5);
  for (int i = 0; i < 5; ++i) P16(r.data() + 8 + 2 * i, uint8_t("a.txt"[i]));
  uint8_t* b = r.data() + 18;
  P16(b, 2);
  P32(b + 8, id);
  // Only the low half of the 64-bit fork size is written; the high half stays zero.
  P32(b + 88 + 4, uint32_t(size));
  // The fork's total equals its first extent's count, so the file lies in one piece and needs no
  // further extents.
  P32(b + 88 + 12, blocks);
  P32(b + 88 + 16, start);
  P32(b + 88 + 20, blocks);
  return r;
}

TEST(HfsPlusCatalog, RecordsAreCheckedAgainstTheVolume) {
  HfsCatalogRecord r;
  std::vector<uint8_t> rec = FileRecord(2, 20, 10, 2, 5000);
  ASSERT_TRUE(DecodeHfsCatalogRecord(rec.data(), rec.size(), &r));
  EXPECT_EQ(r.type, kHfsCatalogFile);
  EXPECT_EQ(r.id, 20u);
  EXPECT_EQ(r.name.size(), 5u);
  EXPECT_EQ(r.bytes, rec.size());
  // 5000 bytes fit in two blocks of 4096, blocks 10 and 11 are below 1000, and both ids are below
  // 100.
  EXPECT_TRUE(IsPlausibleHfsRecord(r, 100, 1000, 4096));
  EXPECT_FALSE(DecodeHfsCatalogRecord(rec.data(), rec.size() - 1, &r)) << "a record cut short";
  std::vector<uint8_t> longKey = rec;
  P16(longKey.data(), 600);
  EXPECT_FALSE(DecodeHfsCatalogRecord(longKey.data(), longKey.size(), &r)) << "a key past the record";
  // These records are well formed and must decode; only the comparison with the volume refuses
  // them. Blocks 999 and 1000 overrun a volume of 1000 blocks, 5000 bytes exceed one block of
  // 4096, and the ids 200 and 300 lie beyond the limit of 100.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t totalBlocks;
  } cases[] = {
      {"an extent past the volume", FileRecord(2, 20, 999, 2, 5000), 1000},
      {"a size past its blocks", FileRecord(2, 20, 10, 1, 5000), 1000},
      {"an id not given yet", FileRecord(2, 200, 10, 2, 5000), 1000},
      {"a parent not given yet", FileRecord(300, 20, 10, 2, 5000), 1000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(DecodeHfsCatalogRecord(c.bytes.data(), c.bytes.size(), &r)) << c.what;
    EXPECT_FALSE(IsPlausibleHfsRecord(r, 100, c.totalBlocks, 4096)) << c.what;
  }
}

std::vector<uint8_t> Decmpfs(uint32_t type, uint64_t size, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> a(16 + payload.size(), 0);
  std::memcpy(a.data(), "fpmc", 4);
  L32(a.data() + 4, type);
  L32(a.data() + 8, uint32_t(size));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(a.data() + 16, payload.data(), payload.size());
  return a;
}

TEST(HfsPlusDecmpfs, ZlibAndStoredDecodeOthersAreSaid) {
  std::vector<uint8_t> text(3000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t('a' + i % 7);
  std::vector<uint8_t> z(compressBound(text.size()));
  uLongf zn = z.size();
  ASSERT_EQ(compress2(z.data(), &zn, text.data(), text.size(), 9), Z_OK);
  z.resize(zn);
  std::vector<uint8_t> out;
  uint64_t size = 0;
  std::vector<uint8_t> a = Decmpfs(3, text.size(), z);
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), {}, 65535, &out, &size), kHfsDecoded);
  EXPECT_EQ(out, text);
  // A first byte of 0xFF: the bytes after it as they are.
  std::vector<uint8_t> raw = {0xFF, 'h', 'i'};
  // The size is 2, not 3, because the marker byte is not part of the file's content.
  a = Decmpfs(3, 2, raw);
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), {}, 65535, &out, &size), kHfsDecoded);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hi");
  for (uint32_t type : {7u, 8u, 11u, 12u}) {
    a = Decmpfs(type, 100, {1, 2, 3});
    EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), {}, 65535, &out, &size), kHfsNotDecoded) << type;
    // The size comes from the attribute's header, so it is reported even when the content can't be
    // decoded.
    EXPECT_EQ(size, 100u);
  }
  a = Decmpfs(3, text.size(), std::vector<uint8_t>(z.begin(), z.begin() + z.size() / 2));
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), {}, 65535, &out, &size), kHfsDamaged) << "a stream cut short";
  a = Decmpfs(3, text.size(), z);
  // The same stream decoded under a limit of 65535; here the limit of 1000 is below the 3000 bytes
  // it declares.
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), {}, 1000, &out, &size), kHfsTooLarge);
  // In the resource fork: a chunk table whose entry points past the data.
  std::vector<uint8_t> rsrc(0x100 + 4 + 12 + z.size(), 0);
  P32(rsrc.data(), 0x100);
  P32(rsrc.data() + 0x100, uint32_t(12 + z.size()));
  L32(rsrc.data() + 0x104, 1);
  // Chunk offsets count from the table's start at 0x104: 4 bytes of count and 8 of entry make 12,
  // so the stream sits at 0x110.
  L32(rsrc.data() + 0x108, 12);
  L32(rsrc.data() + 0x10C, uint32_t(z.size()));
  std::memcpy(rsrc.data() + 0x110, z.data(), z.size());
  a = Decmpfs(4, text.size(), {});
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), rsrc, 65535, &out, &size), kHfsDecoded);
  EXPECT_EQ(out, text);
  L32(rsrc.data() + 0x10C, uint32_t(z.size() + 1000));
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), rsrc, 65535, &out, &size), kHfsDamaged);
  L32(rsrc.data() + 0x104, 0x7FFFFFFF);
  EXPECT_EQ(DecodeHfsDecmpfs(a.data(), a.size(), rsrc, 65535, &out, &size), kHfsDamaged) << "an absurd chunk count";
}

TEST(HfsPlusVolumeHeader, SpecialFilesMustLieInsideTheVolume) {
  uint8_t h[512] = {0};
  P16(h, 0x482B);
  P16(h + 2, 4);
  P32(h + 40, 4096);
  P32(h + 44, 1000);
  P32(h + 272 + 4, 8192);  // catalog size (low half)
  P32(h + 272 + 12, 2);
  P32(h + 272 + 16, 10);
  P32(h + 272 + 20, 2);
  HfsPlusVolumeHeader v;
  ASSERT_TRUE(ParseHfsPlusVolumeHeader(h, &v));
  // 1000 blocks of 4096 bytes are 8000 sectors of 512.
  EXPECT_EQ(v.VolumeSectors(), 8000u);
  EXPECT_FALSE(v.IsHfsx());
  P16(h, 0x4858);
  EXPECT_FALSE(ParseHfsPlusVolumeHeader(h, &v)) << "HX with version 4";
  P16(h + 2, 5);
  EXPECT_TRUE(ParseHfsPlusVolumeHeader(h, &v));
  EXPECT_TRUE(v.IsHfsx());
  // The catalog's two blocks would be 999 and 1000, but the last block of the volume is 999.
  P32(h + 272 + 16, 999);
  EXPECT_FALSE(ParseHfsPlusVolumeHeader(h, &v)) << "the catalog past the volume";
  // Puts the good extent back, so that the block size alone is at fault in the next check.
  P32(h + 272 + 16, 10);
  P32(h + 40, 3000);
  EXPECT_FALSE(ParseHfsPlusVolumeHeader(h, &v)) << "a block size that is no power of two";
}

TEST(HfsPlusVolumeHeader, AnHfsWrapperNamesTheVolumeItEmbeds) {
  uint8_t mdb[512] = {0};
  P16(mdb, 0x4244);
  P32(mdb + 0x14, 4096);  // allocation block size
  P16(mdb + 0x1C, 16);    // first allocation block's sector
  P16(mdb + 0x7C, 0x482B);
  P16(mdb + 0x7E, 3);
  P16(mdb + 0x80, 100);
  uint64_t at = 0, sectors = 0;
  ASSERT_TRUE(ParseHfsWrapper(mdb, &at, &sectors));
  // An allocation block of 4096 bytes is 8 sectors, so block 3 begins 24 sectors after sector 16,
  // at sector 40; the 100 blocks give 800 sectors.
  EXPECT_EQ(at, 16u + 3 * 8);
  EXPECT_EQ(sectors, 800u);
  // The embedded extent stays filled in, so the signature alone decides.
  P16(mdb + 0x7C, 0);
  EXPECT_FALSE(ParseHfsWrapper(mdb, &at, &sectors)) << "a plain HFS volume embeds nothing";
}

}  // namespace
