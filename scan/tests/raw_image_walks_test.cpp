// Image analysers on hand-made files: each rule or kind of damage alone.
#include <gtest/gtest.h>

#include "scan/raw/bmp_analyser.h"
#include "scan/raw/camraw_analyser.h"
#include "scan/raw/cpt_analyser.h"
#include "scan/raw/crw_analyser.h"
#include "scan/raw/emf_analyser.h"
#include "scan/raw/gif_analyser.h"
#include "scan/raw/ico_analyser.h"
#include "scan/raw/jpg_analyser.h"
#include "scan/raw/png_analyser.h"
#include "scan/raw/psd_analyser.h"
#include "scan/raw/psp_analyser.h"
#include "scan/raw/tif_analyser.h"
#include "scan/raw/wmf_analyser.h"
#include "scan/tests/raw_walk_util.h"
#include "storage/scan_settings.h"

namespace {

using rawtest::Carve;
using rawtest::File;
using rawtest::kNoMatch;
using rawtest::kNoSize;

class RawImageWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileWindowBufferForTests();
  }
  void TearDown() override { ResetScanSettingsForTests(); }
};

File Bmp(uint32_t size, uint32_t info) {
  File f;
  f.str("BM").u32(size).u32(0).u32(54).u32(info);
  return f.to(600, 0x11);
}

TEST_F(RawImageWalks, BmpByItsHeader) {
  FileBMPAnalyser a;
  EXPECT_EQ(Carve(a, Bmp(4000, 40)), 4000u);
  EXPECT_EQ(Carve(a, Bmp(4000, 124)), 4000u);
  EXPECT_EQ(Carve(a, Bmp(4000, 108)), kNoMatch);
  EXPECT_EQ(Carve(a, Bmp(0, 40)), 0u);  // matched, and no file is made of it
}

// A GIF: header, global table, images of one sub-block each, trailer.
File Gif(uint8_t packed, int images, bool trailer = true) {
  File f;
  f.str("GIF89a").u16(10).u16(10).u8(packed).u8(0).u8(0);
  if (packed & 0x80) f.fill(3u << ((packed & 7) + 1), 0x40);
  for (int i = 0; i < images; ++i) {
    f.u8(0x21).u8(0xF9).u8(4).fill(4, 1).u8(0);  // graphic control extension
    f.u8(0x2C).u16(0).u16(0).u16(10).u16(10).u8(0).u8(8).u8(5).fill(5, 0x33).u8(0);
  }
  if (trailer) f.u8(0x3B);
  return f;
}

TEST_F(RawImageWalks, GifBlocks) {
  FileGIFAnalyser a;
  File one = Gif(0xF4, 1);  // a global table of 3 x 2^5 = 96 bytes: the first block at 109
  EXPECT_EQ(Carve(a, one), one.size());
  EXPECT_EQ(one.b[109], 0x21);
  File many = Gif(0x80, 25);
  EXPECT_EQ(Carve(a, many), many.size());
  // A comment followed by the trailer: no image within 512 bytes, no size.
  File comment;
  comment.str("GIF87a").u16(1).u16(1).u8(0).u8(0).u8(0).u8(0x21).u8(0xFE).u8(3).str("abc").u8(0).u8(0x3B);
  EXPECT_EQ(Carve(a, comment), kNoSize);
}

TEST_F(RawImageWalks, GifOverErasedFlashStopsAtTheMaximum) {
  GetScanSettings()->RawSettings.llMaxRawFileSize = 1000000;
  File g = Gif(0, 1, false);
  g.b.resize(g.b.size() - 1);  // the image's terminator
  rawtest::Planted p(g.b, 120000);  // about 60 MB
  std::memset(p.dev.Sector(2) + g.size(), 0xFF, p.dev.bytes.size() - 1024 - g.size());
  FileGIFAnalyser a;
  ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
  ASSERT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
  EXPECT_GT(p.hit.llFileSize, 1000000u);
  EXPECT_LT(p.hit.llFileSize, 1000000u + 512);
  // Nothing beyond the window that holds the maximum was read.
  EXPECT_LT(p.dev.furthest, 2 + 1000000 / 512 + 2 * 1025);
}

// A baseline JFIF JPEG header up to its scan data.
File Jpeg(uint16_t w, uint16_t h, const char* id = "JFIF", uint8_t frame = 0xC0) {
  File f;
  f.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).str(id).u8(0).fill(9, 1);
  f.u8(0xFF).u8(0xDB).be16(67).fill(65, 2);
  f.u8(0xFF).u8(frame).be16(17).u8(8).be16(h).be16(w).u8(3).fill(9, 1);
  f.u8(0xFF).u8(0xDA).be16(12).u8(3).fill(9, 0);
  return f;
}

TEST_F(RawImageWalks, JpegSegmentsAndEndMarker) {
  FileJPGAnalyser a;
  File j = Jpeg(8, 8);
  size_t data = j.size();
  j.fill(100, 0x55).u8(0xFF).u8(0xD9);
  EXPECT_EQ(Carve(a, j), j.size());
  // No end marker: the data is taken as W x H x 3 bytes.
  File cut = Jpeg(8, 8);
  cut.fill(300, 0x55);
  EXPECT_EQ(Carve(a, cut), data + 8 * 8 * 3 + 2);
  EXPECT_EQ(Carve(a, Jpeg(8, 8, "jfif")), kNoSize);        // matched, but the walk wants "JFIF"
  File plain;
  plain.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xD9).to(512);
  EXPECT_EQ(Carve(a, plain), kNoMatch);
}

// A progressive image: scans of one or three components, Huffman tables
// between them, restarts and stuffed bytes in the data.
TEST_F(RawImageWalks, JpegProgressiveScansToTheEndMarker) {
  FileJPGAnalyser a;
  File j;
  j.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).be16(200).str("Exif").u8(0).u8(0).fill(192, 3);
  // An embedded thumbnail inside the APP1 segment ends nothing.
  j.b[30] = 0xFF, j.b[31] = 0xD8, j.b[60] = 0xFF, j.b[61] = 0xD9;
  j.u8(0xFF).u8(0xC2).be16(17).u8(8).be16(64).be16(64).u8(3).fill(9, 1);
  for (int scan = 0; scan < 6; ++scan) {
    j.u8(0xFF).u8(0xC4).be16(20).fill(18, 4);
    uint8_t components = scan % 2 ? 1 : 3;
    j.u8(0xFF).u8(0xDA).be16(uint16_t(6 + 2 * components)).u8(components).fill(2 * components + 3, 0);
    for (int i = 0; i < 300; ++i) {
      j.u8(0x5A);
      if (i % 50 == 7) j.u8(0xFF).u8(0x00);
      if (i % 100 == 9) j.u8(0xFF).u8(uint8_t(0xD0 + i / 100));
    }
  }
  j.u8(0xFF).u8(0xFF).u8(0xD9);  // a fill byte before the end marker
  EXPECT_EQ(Carve(a, j), j.size());
  // The same image followed at once by another one: the first ends at its marker.
  File two = j;
  two.bytes(j.b.data(), j.size());
  EXPECT_EQ(Carve(a, two), j.size());
  // Cut in its third scan: the data ends where the foreign bytes' marker starts.
  File cut;
  cut.bytes(j.b.data(), 900).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).to(1600, 0x33);
  EXPECT_EQ(Carve(a, cut), 900u);
  // A damaged segment length between the scans gives no size.
  File damaged = j;
  damaged.b[2 + 202 + 19 + 3] = 0x01;  // the first DHT's length: 1
  EXPECT_EQ(Carve(a, damaged), kNoSize);
}

// Other segments first: an ICC profile (APP2), Adobe's APP14, a comment, a
// Huffman table; the next marker must follow one that ends in the sector.
TEST_F(RawImageWalks, JpegOtherFirstSegments) {
  FileJPGAnalyser a;
  for (uint8_t first : {0xE2, 0xEE, 0xFE, 0xC4}) {
    File j;
    j.u8(0xFF).u8(0xD8).u8(0xFF).u8(first).be16(30).fill(28, 7);
    File body = Jpeg(8, 8);
    j.bytes(body.b.data() + 2, body.size() - 2).fill(50, 0x55).u8(0xFF).u8(0xD9);
    EXPECT_EQ(Carve(a, j), j.size()) << int(first);
    File stray = j;
    stray.b[4 + 30] = 0x12;  // no marker after the first segment
    EXPECT_EQ(Carve(a, stray), kNoMatch) << int(first);
  }
}

TEST_F(RawImageWalks, JpegWithoutEndMarkerStopsAtTheMaximum) {
  // 65535 x 65535 x 3 would wrap in 32 bits and then scan 4 GB of disk.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 1000000;
  File j = Jpeg(65535, 65535);
  rawtest::Planted p(j.b, 120000);
  FileJPGAnalyser a;
  ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
  ASSERT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
  EXPECT_GT(p.hit.llFileSize, 1000000u);
  EXPECT_LE(p.hit.llFileSize, 1000000u + 3);
  EXPECT_LT(p.dev.furthest, 2 + 1000000 / 512 + 2 * 1025);
}

TEST_F(RawImageWalks, JpegEndMarkerAtAnyOffsetAndTheWalksBounds) {
  FileJPGAnalyser a;
  // Data with a stuffed FF 00 now and then; the end marker at offset `at`.
  for (size_t at : {size_t(700), size_t(1023), size_t(1024), size_t(524286), size_t(524287), size_t(524288),
                    size_t(1048575)}) {
    File j = Jpeg(2000, 2000);
    while (j.size() < at) {
      if (j.size() % 1000 == 0) j.u8(0xFF).u8(0x00);
      else j.u8(0x55);
    }
    j.b.resize(at);
    j.u8(0xFF).u8(0xD9);
    EXPECT_EQ(Carve(a, j), at + 2) << "end marker at " << at;
  }
  // No marker: W x H x 3 bytes of data, or up to the maximum, whichever is less.
  File open = Jpeg(300, 300);
  size_t data = open.size();
  open.to(600000, 0x55);
  EXPECT_EQ(Carve(a, open), data + 300 * 300 * 3 + 2);
  File big = Jpeg(2000, 2000);
  big.to(600000, 0x55);
  GetScanSettings()->RawSettings.llMaxRawFileSize = 524290;
  EXPECT_EQ(Carve(a, big), 524290u + 3);
}

File Png(uint32_t idatLength, bool idat, uint32_t nextLength) {
  File f;
  f.u8(0x89).str("PNG\r\n\x1a\n").be32(13).str("IHDR").be32(10).be32(10).fill(5, 0).be32(0);
  if (idat) f.be32(idatLength).str("IDAT").fill(idatLength, 7).be32(0);
  f.be32(nextLength).str("tEXt");
  return f.to(f.size() + 64);
}

TEST_F(RawImageWalks, PngChunks) {
  FilePNGAnalyser a;
  File p;
  p.u8(0x89).str("PNG\r\n\x1a\n").be32(13).str("IHDR").be32(10).be32(10).fill(5, 0).be32(0);
  p.be32(20).str("IDAT").fill(20, 7).be32(0).be32(0).str("IEND").be32(0);
  EXPECT_EQ(Carve(a, p), p.size());
  // A 20 MiB chunk after the first IDAT ends the file where it starts;
  // without an IDAT before it there is no size.
  EXPECT_EQ(Carve(a, Png(100, true, 0x1400001)), 33u + 112u);
  EXPECT_EQ(Carve(a, Png(100, false, 0x1400001)), kNoSize);
}

// A TIFF of one directory: entries as given, the directory at dirAt.
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
File Tiff(bool big, uint32_t dirAt, const std::vector<TiffEntry>& entries, size_t size) {
  File f;
  auto w16 = [&](uint16_t v) { big ? f.be16(v) : f.u16(v); };
  auto w32 = [&](uint32_t v) { big ? f.be32(v) : f.u32(v); };
  f.str(big ? "MM" : "II");
  w16(42);
  w32(dirAt);
  f.to(dirAt, 0x77);
  w16(uint16_t(entries.size()));
  for (const TiffEntry& e : entries) {
    w16(e.tag);
    w16(e.type);
    w32(e.count);
    if (e.type == 3 && e.count == 1) {
      w16(uint16_t(e.value));
      w16(0);
    } else {
      w32(e.value);
    }
  }
  w32(0);
  return f.to(size, 0x77);
}

TEST_F(RawImageWalks, TiffTakesTheDirectoryAndItsValues) {
  FileTIFAnalyser a;
  // Two strips (SHORT pairs kept inline: offsets 8 and 256, counts 256 and
  // 512) before the directory at 2000, a rational out of line at 3000. The
  // make's four bytes are inline text, not an offset to read.
  std::vector<TiffEntry> e = {{256, 3, 1, 10},
                              {271, 2, 4, 0x7A7A7A7A},
                              {273, 3, 2, 8 | (0x100u << 16)},
                              {279, 3, 2, 0x100 | (0x200u << 16)},
                              {282, 5, 1, 3000}};
  EXPECT_EQ(Carve(a, Tiff(false, 2000, e, 3100)), 3008u);  // the rational ends last
  e.pop_back();
  EXPECT_EQ(Carve(a, Tiff(false, 2000, e, 2100)), 2000u + 2 + 12 * 4 + 4);  // the directory's end
  e = {{273, 3, 2, 8 | (0x100u << 16)}, {279, 3, 2, 0x100 | (0x2000u << 16)}};
  EXPECT_EQ(Carve(a, Tiff(false, 100, e, 9000)), 0x2100u);  // the last strip's end
  // Without byte counts there is no size.
  e.pop_back();
  EXPECT_EQ(Carve(a, Tiff(false, 100, e, 200)), 0u);
}

TEST_F(RawImageWalks, TiffSameSizeInEitherByteOrder) {
  FileTIFAnalyser a;
  // One strip of 5000 bytes at 8, the directory after it.
  std::vector<TiffEntry> e = {{256, 4, 1, 50}, {273, 4, 1, 8}, {279, 4, 1, 5000}};
  EXPECT_EQ(Carve(a, Tiff(false, 5008, e, 5100)), 5008u + 2 + 36 + 4);
  EXPECT_EQ(Carve(a, Tiff(true, 5008, e, 5100)), 5008u + 2 + 36 + 4);
  // A directory beyond the maximum: size 0.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 4000;
  EXPECT_EQ(Carve(a, Tiff(false, 5008, e, 5100)), 0u);
}

TEST_F(RawImageWalks, TiffLongStripListAcrossAWindowBoundary) {
  // 5,000 LONG offsets from 100 bytes before the end of the first window,
  // 5,000 byte counts after them; each strip 10 bytes.
  const uint32_t n = 5000;
  const uint32_t offsets = 524288 - 100, counts = offsets + 4 * n, dir = counts + 4 * n;
  std::vector<TiffEntry> e = {{273, 4, n, offsets}, {279, 4, n, counts}};
  File t = Tiff(false, dir, e, dir + 100);
  for (uint32_t i = 0; i < n; ++i) {
    t.put32(offsets + 4 * i, 16 + 10 * i);
    t.put32(counts + 4 * i, 10);
  }
  FileTIFAnalyser a;
  EXPECT_EQ(Carve(a, t), uint64_t(dir) + 2 + 24 + 4);
  // The directory before the strips, the lists after them.
  std::vector<TiffEntry> e2 = {{273, 4, n, 600000}, {279, 4, n, 600000 + 4 * n}};
  File s = Tiff(false, 8, e2, 700000);
  for (uint32_t i = 0; i < n; ++i) {
    s.put32(600000 + 4 * i, 16 + 100 * i);
    s.put32(600000 + 4 * n + 4 * i, 100);
  }
  EXPECT_EQ(Carve(a, s), 600000u + 8 * n);  // the lists themselves end last
}

TEST_F(RawImageWalks, IconsAndCursors) {
  FileICOAnalyser a;
  auto icon = [](uint16_t kind, uint16_t count, uint8_t width) {
    File f;
    f.u16(0).u16(kind).u16(count);
    for (uint16_t i = 0; i < count; ++i) f.u8(width).u8(16).u8(0).u8(0).u16(1).u16(32).u32(1000).u32(0);
    return f.to(600);
  };
  uint32_t type = 0;
  EXPECT_EQ(Carve(a, icon(1, 2, 16), 8, &type), 6u + 2 * 1016);
  EXPECT_EQ(type, 32u);
  EXPECT_EQ(Carve(a, icon(2, 1, 16), 8, &type), 6u + 1016);
  EXPECT_EQ(type, 18u);
  EXPECT_EQ(Carve(a, icon(1, 17, 16)), kNoMatch);
  EXPECT_EQ(Carve(a, icon(1, 1, 0)), kNoMatch);  // 256 pixels stored as 0
}

File Psd(uint16_t channels, uint32_t h, uint32_t w, uint16_t depth, uint16_t compression) {
  File f;
  f.str("8BPS").be16(1).fill(6).be16(channels).be32(h).be32(w).be16(depth).be16(3);
  f.be32(0).be32(0).be32(0).be16(compression);
  return f;
}

TEST_F(RawImageWalks, PsdSections) {
  FilePSDAnalyser a;
  File raw = Psd(3, 100, 100, 8, 0);
  EXPECT_EQ(Carve(a, raw.to(600)), 30040u);
  // No 32-bit wrap: 16 bits x 4 channels x 65536 x 65536 / 8.
  EXPECT_EQ(Carve(a, Psd(4, 65536, 65536, 16, 0).to(600)), 40ULL + 0x800000000ULL);
  File rle = Psd(2, 3, 10, 8, 1);
  for (int i = 0; i < 6; ++i) rle.be16(uint16_t(5 + i));
  EXPECT_EQ(Carve(a, rle.to(600)), 40u + 12 + (5 + 6 + 7 + 8 + 9 + 10));
  EXPECT_EQ(Carve(a, Psd(3, 10, 10, 8, 2).to(600)), kNoSize);
}

TEST_F(RawImageWalks, PspBlocks) {
  FilePSPAnalyser a;
  auto psp = [](uint32_t n) {
    File f;
    f.str("Paint Shop Pro Image File\n\x1a").fill(5).u16(5).u16(0);
    f.str("~BK").u8(0).u16(0).u32(n).fill(n, 3);
    return f;
  };
  EXPECT_EQ(Carve(a, psp(1000)), 1046u);
  EXPECT_EQ(Carve(a, psp(100)), kNoSize);  // shorter than 512 bytes
}

TEST_F(RawImageWalks, CrwRecordSearch) {
  FileCRWAnalyser a;
  auto crw = [](size_t at) {
    File f;
    f.bytes("II\x1a\0\0\0HEAPCCDR\x02\0", 16).to(at, 0x20);
    f.put(at, "High definition CCD image");
    f.put(at + 32, "CRW:High definition CCD image");
    f.put(at + 122, "Canon");
    f.put(at + 128, "Canon PowerShot");
    return f.to(2048, 0x20);
  };
  EXPECT_EQ(Carve(a, crw(600)), 1024u);
  EXPECT_EQ(Carve(a, crw(1000)), 1024u);  // its 144 bytes reach into the third sector
  EXPECT_EQ(Carve(a, crw(1030)), 1536u);
}

TEST_F(RawImageWalks, CptFieldsOutOfRangeGiveNoSize) {
  FileCPTAnalyser a;
  auto cpt = [](uint32_t entries, uint32_t record, uint32_t e) {
    File f;
    f.str("CPT9FILE").to(40).u32(entries).to(52).u32(316).to(316);
    f.put32(316 + 8 * (entries ? (entries - 1) % 8 : 0), record);
    f.to(2000);
    f.put32(1060, e);
    f.put32(1064, 1);
    f.put32(992, 1500);
    f.put32(996, 500);
    return f;
  };
  EXPECT_EQ(Carve(a, cpt(2, 1000, 1000)), 2000u);
  // N with A + 8N far beyond the device, or the record after the file: no size.
  EXPECT_EQ(Carve(a, cpt(0x40000000, 1000, 1000)), kNoSize);
  EXPECT_EQ(Carve(a, cpt(0, 1000, 1000)), kNoSize);
  // E below 8 would read 8 bytes before the file.
  EXPECT_EQ(Carve(a, cpt(2, 1000, 4)), kNoSize);
}

TEST_F(RawImageWalks, MetafilesByTheirHeaders) {
  FileWMFAnalyser w;
  File wmf;
  wmf.u16(1).u16(9).u16(0x300).u32(0x80000000u).u16(0).u32(5).u16(0);
  EXPECT_EQ(Carve(w, wmf.to(600)), 0x100000000ULL);  // 2 x words without a wrap
  // A placeable metafile: its 22-byte header (key, no handle, the box, the
  // units, the checksum of its first ten words) before the standard one.
  auto placeable = [](uint16_t handle, uint16_t sumChange) {
    File f;
    f.u32(0x9AC6CDD7).u16(handle).u16(0).u16(0).u16(2000).u16(1000).u16(1440).u32(0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(f.b[i] | f.b[i + 1] << 8);
    f.u16(uint16_t(sum ^ sumChange));
    return f.u16(1).u16(9).u16(0x300).u32(3000).u16(2).u32(5).u16(0).to(600);
  };
  EXPECT_EQ(Carve(w, placeable(0, 0)), 22u + 6000);
  EXPECT_EQ(Carve(w, placeable(0, 1)), kNoMatch);  // a wrong checksum
  EXPECT_EQ(Carve(w, placeable(7, 0)), kNoMatch);  // a handle: no file on disk has one
  FileEMFAnalyser e;
  File emf;
  emf.u32(1).u32(108).to(40).u32(0x464D4520).u32(0x10000).u32(5000).u32(3).u16(1).u16(0);
  EXPECT_EQ(Carve(e, emf.to(600)), 5000u);
  emf.put32(48, 0);
  EXPECT_EQ(Carve(e, emf), kNoMatch);
}

}  // namespace

namespace {

// A little-endian camera raw: IFD0 at 8 (the maker, a SubIFD with tiles, an
// EXIF directory, a strip), a second directory in the chain with a preview;
// the furthest piece is the SubIFD's last tile.
File CameraRaw(const char* make, bool cr2, bool dng) {
  File f;
  f.str("II").u16(42).u32(cr2 ? 16 : 8);
  if (cr2) f.str("CR").u8(2).u8(0).u32(0);  // the raw directory: none here
  const uint32_t ifd0 = uint32_t(f.size());
  const uint16_t entries = dng ? 6 : 5;
  const uint32_t values = ifd0 + 2 + 12 * entries + 4;  // the Make string
  const uint32_t sub = values + 32, exif = sub + 2 + 12 * 2 + 4, ifd1 = exif + 2 + 12 + 4;
  const uint32_t tiles = ifd1 + 2 + 24 + 4;  // two tile offsets, two counts
  f.u16(entries);
  f.u16(271).u16(2).u32(32).u32(values);    // Make
  f.u16(273).u16(4).u32(1).u32(4000);       // one strip
  f.u16(279).u16(4).u32(1).u32(100);
  f.u16(330).u16(4).u32(1).u32(sub);        // SubIFD
  f.u16(34665).u16(4).u32(1).u32(exif);     // EXIF
  if (dng) f.u16(50706).u16(1).u32(4).u32(0x00000401);
  f.u32(ifd1);
  f.str(make).to(values + 32);
  f.u16(2).u16(324).u16(4).u32(2).u32(tiles).u16(325).u16(4).u32(2).u32(tiles + 8).u32(0);
  f.u16(1).u16(0x829A).u16(5).u32(1).u32(tiles + 16).u32(0);  // an exposure time out of line
  f.u16(2).u16(513).u16(4).u32(1).u32(5000).u16(514).u16(4).u32(1).u32(300).u32(0);
  f.u32(6000).u32(9000).u32(3000).u32(1500).u32(1).u32(250);  // tile offsets, counts, the rational
  return f.to(10500, 0x5C);
}

}  // namespace

TEST_F(RawImageWalks, CameraRawsNamedByMakerAndWalkedThroughEveryDirectory) {
  struct Case {
    const char* make;
    bool cr2, dng;
    uint32_t type;
  } cases[] = {
      {"NIKON CORPORATION", false, false, kRawTypeNEF}, {"SONY", false, false, kRawTypeARW},
      {"Canon", true, false, kRawTypeCR2},              {"Maker", false, true, kRawTypeDNG},
  };
  FileCR2Analyser cr2;
  FileNEFAnalyser nef;
  FileARWAnalyser arw;
  FileDNGAnalyser dng;
  FileTIFAnalyser tif;
  IRawFileAnalyser* all[] = {&cr2, &nef, &arw, &dng, &tif};
  for (const Case& c : cases) {
    File f = CameraRaw(c.make, c.cr2, c.dng);
    rawtest::FamilyAnswer got = rawtest::CarveByFamily(all, f);
    EXPECT_EQ(got.matched, 1) << c.make;
    EXPECT_EQ(got.type, c.type) << c.make;
    EXPECT_EQ(got.size, 10500u) << c.make;  // the second tile: 9000 + 1500
  }
  // A TIFF from another maker, and a Canon TIFF without the CR2 header, stay TIFFs.
  {
    for (const char* make : {"Maker", "Canon"}) {
      File f = CameraRaw(make, false, false);
      for (IRawFileAnalyser* a : {static_cast<IRawFileAnalyser*>(&cr2), static_cast<IRawFileAnalyser*>(&nef),
                                  static_cast<IRawFileAnalyser*>(&arw), static_cast<IRawFileAnalyser*>(&dng)})
        EXPECT_EQ(Carve(*a, f), kNoMatch) << make;
      uint32_t type = 0;
      EXPECT_NE(Carve(tif, f, 8, &type), kNoMatch) << make;
      EXPECT_EQ(type, 60u);
    }
  }
  // A damaged tile offset far past the maximum gives no size, not a huge file.
  File damaged = CameraRaw("NIKON CORPORATION", false, false);
  size_t tileTable = 0;
  for (size_t i = 0; i + 8 <= damaged.size(); ++i)
    if (damaged.b[i] == 0x70 && damaged.b[i + 1] == 0x17 && damaged.b[i + 2] == 0 && damaged.b[i + 3] == 0) {
      tileTable = i;  // 6000, the first tile offset
      break;
    }
  ASSERT_NE(tileTable, 0u);
  damaged.put32(tileTable, 0x7FFFFFF0u);
  EXPECT_EQ(Carve(nef, damaged), kNoSize);
  // A directory chain that loops back to the first directory ends.
  File loop = CameraRaw("SONY", false, false);
  for (size_t i = 0; i + 4 <= loop.size(); ++i)
    if (loop.b[i] == 0 && loop.b[i + 1] == 0 && loop.b[i + 2] == 0 && loop.b[i + 3] == 0) {
      loop.put32(i, 8);  // the first zero word after IFD1's entries is its next pointer
      break;
    }
  EXPECT_EQ(Carve(arw, loop), 10500u);
}

TEST_F(RawImageWalks, ATiffSectorIsNamedOnceForTheWholeFamily) {
  FileTIFAnalyser tif;
  FileCR2Analyser cr2;
  FileNEFAnalyser nef;
  FileARWAnalyser arw;
  FileDNGAnalyser dng;
  IRawFileAnalyser* family[] = {&tif, &cr2, &nef, &arw, &dng};
  std::vector<uint8_t> sector = rawtest::Sector(CameraRaw("Maker", false, true));
  auto ask = [&](const std::vector<uint8_t>& s) {
    uint32_t type = 0;
    for (IRawFileAnalyser* a : family) {
      CRawFileInfo hit{};
      if (a->MatchSignature(s.data(), &hit)) type = hit.dwFileType;
    }
    return type;
  };
  const uint64_t before = CameraRawNamingsForTests();
  EXPECT_EQ(ask(sector), kRawTypeDNG);
  EXPECT_EQ(CameraRawNamingsForTests(), before + 1) << "five analysers, one reading of the directory";
  const std::vector<uint8_t> copy = sector;  // the same bytes elsewhere
  EXPECT_EQ(ask(copy), kRawTypeDNG);
  EXPECT_EQ(CameraRawNamingsForTests(), before + 1);
  // Other bytes at the same place are read again.
  const std::vector<uint8_t> nikon = rawtest::Sector(CameraRaw("NIKON", false, false));
  std::memcpy(sector.data(), nikon.data(), 512);
  EXPECT_EQ(ask(sector), kRawTypeNEF);
  EXPECT_EQ(CameraRawNamingsForTests(), before + 2);
  // A TIFF analyser that keeps camera raws takes them as TIFFs, and sizes
  // them by the walk over all their directories.
  FileTIFAnalyser keeping;
  keeping.keptTypes.Add(kRawTypeNEF);
  uint32_t type = 0;
  EXPECT_EQ(Carve(keeping, CameraRaw("NIKON", false, false), 8, &type), 10500u);
  EXPECT_EQ(type, 60u);
  EXPECT_EQ(Carve(keeping, CameraRaw("Maker", false, true)), kNoMatch) << "DNG is not kept";
}
