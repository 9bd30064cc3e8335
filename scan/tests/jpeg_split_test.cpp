// JPEGs split by foreign blocks, over the image of make-carving that holds
// real JPEGs cut in two by 2, 3 and 4 blocks of random bytes, text, deflated
// bytes or zeros: each comes back whole from its pieces, through the search
// and through the "Raw Files" tree; whole files stay one run; a JPEG whose
// rest is nowhere is glued to nothing; hostile bytes keep the tries bounded.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filesystem/raw_file_tree.h"
#include "platform/testsupport/testsupport.h"
#include "scan/raw/jpeg_reassembly.h"
#include "scan/raw/jpg_analyser.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/carving_manifest.h"
#include "scan/testing/raw_scan_loop.h"
#include "scan/tests/found_tree_test_util.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

using carvingtest::Planted;
using carvingtest::ReadCarving;

const char kImage[] = "carve-split.img";
const uint64_t kBlock = kJpegBlockBytes;

// The bytes of a hit: its pieces in order, or its one run.
std::vector<uint8_t> HitBytes(MemoryDevice* device, const CRawFileInfo* h) {
  std::vector<uint8_t> out;
  const size_t n = h->pPieces ? h->pPieces->size() : 1;
  for (size_t i = 0; i < n && out.size() < h->llFileSize; ++i) {
    const uint64_t start = h->pPieces ? (*h->pPieces)[i].llStartSector : h->llStartSector;
    const uint64_t bytes = h->pPieces ? (*h->pPieces)[i].llSectors * 512 : h->llFileSize;
    const uint8_t* p = device->Sector(start);
    const size_t take = size_t(std::min<uint64_t>(bytes, h->llFileSize - out.size()));
    out.insert(out.end(), p, p + take);
  }
  return out;
}

class JpegSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileAnalyserListForTests();
  }
  void TearDown() override { ResetRawFileAnalyserListForTests(); }

  // The JPEG analyser's size of bytes at sector 0 of a device.
  static CRawFileInfo Size(MemoryDevice* device) {
    FileJPGAnalyser jpg;
    CRawFileInfo hit{};
    hit.dwAnalyserType = 33;
    EXPECT_TRUE(jpg.MatchSignature(device->Sector(0), &hit));
    jpg.ComputeFileSize(&hit, device);
    return hit;
  }
};

TEST_F(JpegSplit, EverySplitFileComesBackWholeAndNothingElseIsGlued) {
  if (!lmxtest::FixtureExists(kImage)) GTEST_SKIP() << "no fixture " << kImage;
  MemoryDevice device(lmxtest::ReadFileBytes(lmxtest::FixturePath(kImage)));
  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&controller, &device, &hits);
  lmxtest::SizeLeftOnDevice(&hits, &device);
  size_t split = 0;
  for (const Planted& p : ReadCarving(kImage)) {
    SCOPED_TRACE(p.name + " at " + std::to_string(p.start));
    CRawFileInfo* h = hits.FindBySector(p.start);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->dwFileType, p.id);
    if (p.check == "split") {
      ASSERT_NE(h->pPieces, nullptr);
      EXPECT_EQ(h->pPieces->size(), 2u);
      EXPECT_EQ((*h->pPieces)[0].llStartSector, p.start);
      EXPECT_EQ(h->llFileSize, p.size);
      EXPECT_EQ(lmxtest::Sha256Hex(HitBytes(&device, h)), p.sha256);
      ++split;
    } else if (p.check == "cut") {
      // The head alone is on the disk: one run, no more than the marker
      // walk takes of the foreign bytes behind it.
      EXPECT_EQ(h->pPieces, nullptr);
      EXPECT_LT(h->llFileSize, p.size + kBlock);
    } else {
      EXPECT_EQ(h->pPieces, nullptr);
      EXPECT_EQ(h->llFileSize, p.size);
      EXPECT_EQ(lmxtest::Sha256Hex(HitBytes(&device, h)), p.sha256);
    }
  }
  EXPECT_EQ(split, 9u);
}

// The tree holds each split file as its runs in order, and reading the node
// gives the original; the hit list the search keeps holds one run per hit.
TEST_F(JpegSplit, TheTreeHoldsThePiecesOfEachSplitFile) {
  if (!lmxtest::FixtureExists(kImage)) GTEST_SKIP() << "no fixture " << kImage;
  MemoryDevice device(lmxtest::ReadFileBytes(lmxtest::FixturePath(kImage)));
  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&controller, &device, &hits);
  for (const CRawFileInfo* h : hits.Hits()) EXPECT_EQ(h->pPieces, nullptr);
  RawTreeBuilder builder(GetRawFileCatalog());
  CFileSystemNode* root = BuildRawFileTree(nullptr, nullptr, hits.GetIterator(), &builder, &device, FALSE);
  ASSERT_NE(root, nullptr);
  const std::map<uint64_t, CFileNode*> byStart = foundtest::FilesByFirstSector(foundtest::IndexTree(root));
  size_t checked = 0;
  for (const Planted& p : ReadCarving(kImage)) {
    if (p.check == "cut") continue;
    SCOPED_TRACE(p.name);
    auto it = byStart.find(p.start);
    ASSERT_NE(it, byStart.end());
    std::unique_ptr<IDataRunList> runs(it->second->m_properties->GetDataRunList());
    EXPECT_EQ(runs->GetRunCount(), p.check == "split" ? 2u : 1u);
    EXPECT_EQ(it->second->m_properties->GetSize(), p.size);
    EXPECT_EQ(lmxtest::Sha256Hex(foundtest::ReadContent(&device, it->second)), p.sha256);
    ++checked;
  }
  EXPECT_EQ(checked, 18u);
  // The hits are as the search left them, for the next build.
  for (const CRawFileInfo* h : hits.Hits()) EXPECT_EQ(h->pPieces, nullptr);
  FreeFileTree(root);
}

// Hand-laid from real split files of the image: gaps past the bound, a
// continuation past the device's end, foreign bytes for as far as the
// tries go, and frames of the largest size, each glued to nothing and none
// of them a huge file.
TEST_F(JpegSplit, NoContinuationWithinTheBoundsGivesOneRun) {
  if (!lmxtest::FixtureExists(kImage)) GTEST_SKIP() << "no fixture " << kImage;
  const std::vector<uint8_t> image = lmxtest::ReadFileBytes(lmxtest::FixturePath(kImage));
  std::vector<uint8_t> jpeg;
  for (const carvingtest::Planted& p : ReadCarving(kImage))
    if (p.name == "split2.jpg") {
      // Its pieces as the image holds them: two blocks, two foreign, the rest.
      std::vector<uint8_t> head(image.begin() + p.start * 512, image.begin() + p.start * 512 + 2 * kBlock);
      std::vector<uint8_t> rest(image.begin() + p.start * 512 + 4 * kBlock,
                                image.begin() + p.start * 512 + 2 * kBlock + p.size);
      jpeg = head;
      jpeg.insert(jpeg.end(), rest.begin(), rest.end());
    }
  ASSERT_GT(jpeg.size(), 3 * kBlock);
  std::mt19937 random(3);
  auto noise = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(random());
    return v;
  };
  auto laid = [&](uint64_t gapBlocks, size_t restBytes) {
    std::vector<uint8_t> v(jpeg.begin(), jpeg.begin() + 2 * kBlock);
    std::vector<uint8_t> gap = noise(gapBlocks * kBlock);
    v.insert(v.end(), gap.begin(), gap.end());
    v.insert(v.end(), jpeg.begin() + 2 * kBlock, jpeg.begin() + 2 * kBlock + restBytes);
    v.resize((v.size() + 511) / 512 * 512, 0);
    return v;
  };
  const size_t rest = jpeg.size() - 2 * kBlock;
  {
    SCOPED_TRACE("the last gap within the bound");
    MemoryDevice device(laid(kJpegMaxGapBlocks - 1, rest));
    CRawFileInfo hit = Size(&device);
    ASSERT_NE(hit.pPieces, nullptr);
    EXPECT_EQ(hit.llFileSize, jpeg.size());
    FreeRawFilePieces(&hit);
  }
  {
    SCOPED_TRACE("a gap past the bound");
    MemoryDevice device(laid(kJpegMaxGapBlocks + 1, rest));
    CRawFileInfo hit = Size(&device);
    EXPECT_EQ(hit.pPieces, nullptr);
    EXPECT_LT(hit.llFileSize, 3 * kBlock);
  }
  {
    SCOPED_TRACE("the rest cut off by the device's end");
    MemoryDevice device(laid(3, kBlock / 2));
    CRawFileInfo hit = Size(&device);
    EXPECT_EQ(hit.pPieces, nullptr);
    EXPECT_LT(hit.llFileSize, 3 * kBlock);
  }
  {
    SCOPED_TRACE("foreign bytes only");
    MemoryDevice device(laid(200, 0));
    CRawFileInfo hit = Size(&device);
    EXPECT_EQ(hit.pPieces, nullptr);
    EXPECT_LT(hit.llFileSize, 3 * kBlock);
  }
  {
    // A progressive frame past the blocks whose coefficients can be kept:
    // nothing kept, nothing glued.
    SCOPED_TRACE("the largest progressive frame");
    for (const carvingtest::Planted& p : ReadCarving(kImage))
      if (p.name == "split3p.jpg") {
        std::vector<uint8_t> v(image.begin() + p.start * 512, image.begin() + p.start * 512 + 2 * kBlock);
        bool patched = false;
        for (size_t i = 0; i + 8 < v.size() && !patched; ++i)
          if (v[i] == 0xFF && v[i + 1] == 0xC2) {
            v[i + 5] = v[i + 6] = v[i + 7] = v[i + 8] = 0xFF;
            patched = true;
          }
        ASSERT_TRUE(patched);
        v.resize(1 << 20, 0);
        MemoryDevice device(v);
        RawFileWindowReader reader;
        reader.Attach(&device, 0);
        std::vector<JpegPiece> pieces;
        uint64_t size = 0;
        EXPECT_NE(kJpegReassembled, ReassembleJpeg(&reader, v.size(), &pieces, &size));
        EXPECT_EQ(1u, pieces.size());
      }
  }
  {
    SCOPED_TRACE("the largest frame over zeros");
    GetScanSettings()->RawSettings.llMaxRawFileSize = 1 << 20;
    std::vector<uint8_t> v(jpeg.begin(), jpeg.begin() + 2 * kBlock);
    for (size_t i = 0; i + 8 < v.size(); ++i)
      if (v[i] == 0xFF && v[i + 1] == 0xC0) v[i + 5] = v[i + 6] = v[i + 7] = v[i + 8] = 0xFF;
    v.resize(4 << 20, 0);
    MemoryDevice device(v);
    CRawFileInfo hit = Size(&device);
    EXPECT_EQ(hit.pPieces, nullptr);
    EXPECT_LE(hit.llFileSize, uint64_t(1 << 20) + 16);
  }
}

}  // namespace

namespace {

// A baseline grey JPEG of one row of blocks, laid down code by code with
// tiny tables (DC: "0" category 0, "10" category 1; AC: "0" end of block,
// "10" a coefficient of 1), a restart marker every `interval` blocks.
class TinyJpeg {
 public:
  std::vector<uint8_t> Make(uint32_t blocks, uint32_t interval, uint32_t seed, int wrongRestart = -1) {
    std::mt19937 random(seed);
    out_ = {0xFF, 0xD8};
    Segment(0xDB, {0x00});
    out_.insert(out_.end(), 64, 1);  // every step 1
    Fix();
    const uint32_t width = blocks * 8;
    Segment(0xC0, {8, 0, 8, uint8_t(width >> 8), uint8_t(width), 1, 1, 0x11, 0});
    Segment(0xC4, {0x00, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    Segment(0xC4, {0x10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01});
    Segment(0xDD, {uint8_t(interval >> 8), uint8_t(interval)});
    Segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    int dc = 0, restart = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (b && b % interval == 0) {
        Flush();
        out_.push_back(0xFF);
        out_.push_back(uint8_t(0xD0 + (restart == wrongRestart ? (restart + 3) & 7 : restart)));
        restart = (restart + 1) & 7;
        dc = 0;
      }
      if (random() % 3 == 0) {
        Bits(0, 1);  // DC unchanged
      } else {
        const bool up = dc < 0 || (dc < 500 && random() % 2);
        Bits(2, 2);  // "10": category 1, then its bit
        Bits(up ? 1 : 0, 1);
        dc += up ? 1 : -1;
      }
      const int coefficients = int(random() % 20);
      for (int k = 0; k < coefficients; ++k) {
        Bits(2, 2);
        Bits(random() % 2, 1);
      }
      Bits(0, 1);  // end of block
    }
    Flush();
    out_.push_back(0xFF);
    out_.push_back(0xD9);
    return out_;
  }

 private:
  void Segment(uint8_t marker, std::vector<uint8_t> body) {
    out_.push_back(0xFF);
    out_.push_back(marker);
    const size_t length = body.size() + 2;
    out_.push_back(uint8_t(length >> 8));
    out_.push_back(uint8_t(length));
    out_.insert(out_.end(), body.begin(), body.end());
    last_ = out_.size() - body.size() - 2;
  }
  // The length of the last segment after more of its body was appended.
  void Fix() {
    const size_t length = out_.size() - last_;
    out_[last_] = uint8_t(length >> 8);
    out_[last_ + 1] = uint8_t(length);
  }
  void Bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      byte_ = uint8_t(byte_ << 1 | ((value >> i) & 1));
      if (++count_ == 8) Put();
    }
  }
  void Put() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0x00);
    byte_ = 0;
    count_ = 0;
  }
  void Flush() {
    while (count_) Bits(1, 1);
  }
  std::vector<uint8_t> out_;
  size_t last_ = 0;
  uint8_t byte_ = 0;
  int count_ = 0;
};

}  // namespace

// Restart markers are part of the check: in sequence the image decodes to
// its end and is put together across foreign blocks; one out of sequence
// stops the decoding, and nothing is glued.
TEST_F(JpegSplit, RestartMarkersInSequence) {
  TinyJpeg maker;
  const std::vector<uint8_t> jpeg = maker.Make(6000, 7, 1);
  ASSERT_GT(jpeg.size(), 5 * kBlock);
  auto device = [](std::vector<uint8_t> v) {
    v.resize((v.size() + 511) / 512 * 512 + 512, 0);
    return v;
  };
  {
    SCOPED_TRACE("whole");
    MemoryDevice d(device(jpeg));
    RawFileWindowReader reader;
    reader.Attach(&d, 0);
    std::vector<JpegPiece> pieces;
    uint64_t size = 0;
    EXPECT_EQ(kJpegWhole, ReassembleJpeg(&reader, d.GetTotalSectors() * 512, &pieces, &size));
    EXPECT_EQ(jpeg.size(), size);
  }
  std::mt19937 random(9);
  std::vector<uint8_t> gap(3 * kBlock);
  for (uint8_t& b : gap) b = uint8_t(random());
  {
    SCOPED_TRACE("split by three blocks");
    std::vector<uint8_t> v(jpeg.begin(), jpeg.begin() + 2 * kBlock);
    v.insert(v.end(), gap.begin(), gap.end());
    v.insert(v.end(), jpeg.begin() + 2 * kBlock, jpeg.end());
    MemoryDevice d(device(v));
    CRawFileInfo hit = Size(&d);
    ASSERT_NE(hit.pPieces, nullptr);
    ASSERT_EQ(hit.llFileSize, jpeg.size());
    EXPECT_EQ(lmxtest::Sha256Hex(HitBytes(&d, &hit)), lmxtest::Sha256Hex(jpeg));
    FreeRawFilePieces(&hit);
  }
  {
    SCOPED_TRACE("a restart out of sequence");
    const std::vector<uint8_t> wrong = maker.Make(6000, 7, 1, 5);
    MemoryDevice d(device(wrong));
    RawFileWindowReader reader;
    reader.Attach(&d, 0);
    std::vector<JpegPiece> pieces;
    uint64_t size = 0;
    EXPECT_EQ(kJpegBroken, ReassembleJpeg(&reader, d.GetTotalSectors() * 512, &pieces, &size));
    EXPECT_EQ(1u, pieces.size());
  }
}
