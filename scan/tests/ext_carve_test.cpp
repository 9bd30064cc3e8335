// The layout of a carved file inside an ext volume, on hand-made volumes of
// 1 KiB blocks (256 block numbers to an indirect block): which blocks are
// stepped over, and that the view reads the file's blocks in order.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "scan/ext_carve.h"
#include "scan/raw_analyser.h"
#include "storage/testing/memory_device.h"

namespace {

const uint32_t kBlock = 1024;
const uint64_t kBlocks = 4096;
const uint64_t kPerBlock = kBlock / 4;

struct Volume {
  MemoryDevice device{kBlocks * 2};
  RawExtVolume ext;
  explicit Volume(bool extents) {
    ext.u64FirstSector = 0;
    ext.dwSectorsPerBlock = 2;
    ext.u64BlockCount = kBlocks;
    ext.bExtents = extents;
  }
  uint8_t* Block(uint64_t b) { return device.Sector(b * 2); }
  void Put32(uint64_t b, uint64_t i, uint32_t v) {
    uint8_t* p = Block(b) + i * 4;
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
  }
  // A data block of the file: every byte says which logical block it is.
  void Data(uint64_t b, uint32_t logical) {
    for (uint32_t i = 0; i < kBlock; i += 4) Put32(b, i / 4, 0xDA000000u | logical);
  }
  // An indirect block mapping the given blocks.
  void Indirect(uint64_t b, const std::vector<uint64_t>& blocks) {
    std::memset(Block(b), 0, kBlock);
    for (size_t i = 0; i < blocks.size(); ++i) Put32(b, i, uint32_t(blocks[i]));
  }
  void ExtentNode(uint64_t b, uint16_t entries, uint16_t depth) {
    std::memset(Block(b), 0, kBlock);
    uint8_t* p = Block(b);
    p[0] = 0x0A, p[1] = 0xF3;
    p[2] = uint8_t(entries), p[3] = uint8_t(entries >> 8);
    const uint16_t most = (kBlock - 12) / 12;
    p[4] = uint8_t(most), p[5] = uint8_t(most >> 8);
    p[6] = uint8_t(depth), p[7] = uint8_t(depth >> 8);
  }
};

std::vector<uint64_t> Range(uint64_t first, uint64_t count) {
  std::vector<uint64_t> v;
  for (uint64_t i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

// Lays a block-mapped file written in one go from block at: 12 direct blocks,
// an indirect block, 256 blocks, a double-indirect block and its first
// indirect block, 256 blocks, an indirect block, tail blocks. gap: blocks
// left out after the first indirect block's 100th (another group's metadata).
// Returns the data blocks in file order.
std::vector<uint64_t> LayBlockMappedFile(Volume& v, uint64_t at, uint64_t tail, uint64_t gap) {
  std::vector<uint64_t> data = Range(at, 12);
  uint64_t next = at + 12;
  const uint64_t ind = next++;
  std::vector<uint64_t> mapped = Range(next, 100);
  next += 100 + gap;
  for (uint64_t b : Range(next, kPerBlock - 100)) mapped.push_back(b);
  next += kPerBlock - 100;
  v.Indirect(ind, mapped);
  data.insert(data.end(), mapped.begin(), mapped.end());
  const uint64_t dind = next++, ind2 = next++;
  const uint64_t ind3 = ind2 + 1 + kPerBlock;
  v.Indirect(dind, {ind2, ind3});
  v.Indirect(ind2, Range(ind2 + 1, kPerBlock));
  for (uint64_t b : Range(ind2 + 1, kPerBlock)) data.push_back(b);
  v.Indirect(ind3, Range(ind3 + 1, tail));
  for (uint64_t b : Range(ind3 + 1, tail)) data.push_back(b);
  for (size_t i = 0; i < data.size(); ++i) v.Data(data[i], uint32_t(i));
  return data;
}

// The logical blocks the view reads from the file's first sector on.
std::vector<uint32_t> ReadThroughView(Volume& v, ExtCarveLayout& layout, uint64_t firstBlock, uint64_t blocks) {
  CExtCarvedFileView view(&v.device, &layout, firstBlock * 2);
  std::vector<uint8_t> bytes(size_t(blocks * kBlock));
  std::vector<uint32_t> seen;
  if (!view.ReadSectors(bytes.data(), firstBlock * 2, blocks * 2)) return seen;
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint8_t* p = bytes.data() + i * kBlock;
    seen.push_back(uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)));
  }
  return seen;
}

std::vector<uint64_t> BlocksOf(const RawFilePieces& pieces) {
  std::vector<uint64_t> blocks;
  for (const RawFilePiece& p : pieces)
    for (uint64_t s = 0; s < p.llSectors; s += 2) blocks.push_back((p.llStartSector + s) / 2);
  return blocks;
}

}  // namespace

TEST(ExtCarveLayout, StepsOverTheIndirectChainOfAFileWrittenInOneGo) {
  for (uint64_t gap : {0, 37}) {
    SCOPED_TRACE(gap);
    Volume v(false);
    const std::vector<uint64_t> data = LayBlockMappedFile(v, 100, 20, gap);
    ExtCarveLayout layout(&v.device, v.ext, 100);
    const uint64_t bytes = uint64_t(data.size() - 1) * kBlock + 300;
    EXPECT_EQ(BlocksOf(layout.Pieces(bytes)), data);
    EXPECT_EQ(layout.Skipped(), 4u + gap);
    // Sectors 23 to 26 of the file: the second half of its 12th block, then
    // (past the indirect block) its 13th and half its 14th.
    std::vector<std::pair<uint64_t, uint64_t>> part;
    for (const RawFilePiece& p : layout.PiecesOfSectors(23, 4)) part.push_back({p.llStartSector, p.llSectors});
    EXPECT_EQ(part, (std::vector<std::pair<uint64_t, uint64_t>>{{223, 1}, {226, 3}}));
    const std::vector<uint32_t> seen = ReadThroughView(v, layout, 100, data.size());
    ASSERT_EQ(seen.size(), data.size());
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i) << "logical block " << i;
  }
}

TEST(ExtCarveLayout, ReadsBlocksAsTheyLieWhereNoIndirectBlockIsWhereOneWouldBe) {
  // Each case spoils the first indirect block (at the file's 13th block) or the double-indirect one.
  struct Case {
    const char* what;
    void (*spoil)(Volume&);
    uint64_t skipped;  // before the spoiled block the layout held
  };
  const Case cases[] = {
      {"data where the indirect block would be", [](Volume& v) { v.Data(112, 7); }, 0},
      {"a block number past the volume", [](Volume& v) { v.Put32(112, 5, uint32_t(kBlocks + 3)); }, 0},
      {"block numbers that descend", [](Volume& v) { v.Put32(112, 5, 50); }, 0},
      {"a number after the end of the list", [](Volume& v) { v.Put32(112, 200, 0), v.Put32(112, 230, 999); }, 0},
      {"the first not pointing just past it", [](Volume& v) { v.Put32(112, 0, 111); }, 0},
      {"zeros where the indirect block would be", [](Volume& v) { v.Indirect(112, {}); }, 0},
      {"a double-indirect block not pointing past itself", [](Volume& v) { v.Put32(369, 0, 371); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v(false);
    LayBlockMappedFile(v, 100, 20, 0);
    c.spoil(v);
    ExtCarveLayout layout(&v.device, v.ext, 100);
    const RawFilePieces pieces = layout.Pieces(600 * kBlock);
    EXPECT_EQ(layout.Skipped(), c.skipped);
    // From the spoiled block on, one piece to the file's end.
    EXPECT_EQ(pieces.back().llStartSector + pieces.back().llSectors, (100 + 600 + c.skipped) * 2);
  }
}

TEST(ExtCarveLayout, StepsOverExtentTreeNodesOnlyOnVolumesWithExtents) {
  for (bool extents : {true, false}) {
    SCOPED_TRACE(extents);
    Volume v(extents);
    for (uint32_t i = 0; i < 40; ++i) v.Data(200 + i, i);
    v.ExtentNode(210, 6, 0);  // a leaf between the file's blocks
    v.ExtentNode(230, 1, 1);  // an index node
    ExtCarveLayout layout(&v.device, v.ext, 200);
    const RawFilePieces pieces = layout.Pieces(30 * kBlock);
    if (extents) {
      std::vector<uint64_t> want = Range(200, 10);
      for (uint64_t b : Range(211, 19)) want.push_back(b);
      want.push_back(231);
      EXPECT_EQ(BlocksOf(pieces), want);
    } else {
      EXPECT_EQ(BlocksOf(pieces), Range(200, 30));
    }
  }
}

TEST(ExtCarveLayout, HostileVolumesEndTheFileAtTheVolumeEnd) {
  // Every block after the first an extent node: all stepped over, the file one block long.
  Volume v(true);
  for (uint64_t b = 1; b < kBlocks; ++b) v.ExtentNode(b, 0, 0);
  ExtCarveLayout layout(&v.device, v.ext, 0);
  EXPECT_EQ(BlocksOf(layout.Pieces(50 * kBlock)), Range(0, 1));
  EXPECT_EQ(layout.LogicalBlocksBound(), 1u);
  CExtCarvedFileView view(&v.device, &layout, 0);
  EXPECT_EQ(view.GetTotalSectors(), 2u);
  std::vector<uint8_t> bytes(4 * 512);
  EXPECT_FALSE(view.ReadSectors(bytes.data(), 0, 4));
  EXPECT_TRUE(view.ReadSectors(bytes.data(), 0, 2));

  // A volume larger than its device: the layout ends with the device.
  Volume w(false);
  w.ext.u64BlockCount = kBlocks * 4;
  ExtCarveLayout clipped(&w.device, w.ext, kBlocks - 3);
  EXPECT_EQ(BlocksOf(clipped.Pieces(100 * kBlock)), Range(kBlocks - 3, 3));
}

TEST(ExtCarveSizing, APdfIsSizedOnItsOwnBlocksPastItsIndirectBlock) {
  Volume v(false);
  for (uint64_t b = 100; b < 112; ++b) std::memset(v.Block(b), 'x', kBlock);
  std::memcpy(v.Block(100), "%PDF-1.4\n", 9);
  v.Indirect(112, Range(113, 40));
  for (uint64_t b = 113; b < 153; ++b) std::memset(v.Block(b), 'y', kBlock);
  std::memcpy(v.Block(152) + kBlock - 6, "%%EOF\n", 6);

  CRawFileAnalyserList analysers;
  AddRawFileAnalyserForType(46, &analysers);
  IRawFileAnalyser* pdf = *analysers.begin();
  CRawFileInfo hit{};
  hit.llStartSector = 200;
  hit.dwAnalyserType = 0xFFFF;
  ASSERT_TRUE(pdf->MatchSignature(v.Block(100), &hit));
  uint64_t size = 0;
  uint32_t type = 0;
  RawFilePieces pieces;
  ASSERT_TRUE(SizeHitInExtVolume(pdf, &hit, &v.device, v.ext, &size, &type, &pieces));
  EXPECT_EQ(size, 52u * kBlock);
  EXPECT_EQ(type, 46u);
  std::vector<uint64_t> want = Range(100, 12);
  for (uint64_t b : Range(113, 40)) want.push_back(b);
  EXPECT_EQ(BlocksOf(pieces), want);

  // Sized as the bytes lie, the size took the indirect block in: a size known
  // already is sized again when it reaches the block; one that ends before it stands.
  hit.llFileSize = 53u * kBlock;
  ASSERT_TRUE(SizeHitInExtVolume(pdf, &hit, &v.device, v.ext, &size, &type, &pieces));
  EXPECT_EQ(size, 52u * kBlock);
  hit.llFileSize = 5u * kBlock;
  EXPECT_FALSE(SizeHitInExtVolume(pdf, &hit, &v.device, v.ext, &size, &type, &pieces));
  // Off a block boundary, or outside the volume: the volume changes nothing.
  hit.llFileSize = 0;
  hit.llStartSector = 201;
  EXPECT_FALSE(SizeHitInExtVolume(pdf, &hit, &v.device, v.ext, &size, &type, &pieces));
  hit.llStartSector = kBlocks * 2 + 2;
  EXPECT_FALSE(SizeHitInExtVolume(pdf, &hit, &v.device, v.ext, &size, &type, &pieces));
}
