// Sound and video analysers on hand-made files.
#include <gtest/gtest.h>

#include "scan/raw/aiff_analyser.h"
#include "scan/raw/asf_analyser.h"
#include "scan/raw/au_analyser.h"
#include "scan/raw/cr3_analyser.h"
#include "scan/raw/heic_analyser.h"
#include "scan/raw/m4a_analyser.h"
#include "scan/raw/mid_analyser.h"
#include "scan/raw/mov_analyser.h"
#include "scan/raw/mp3_analyser.h"
#include "scan/raw/mp4_analyser.h"
#include "scan/raw/riff_analyser.h"
#include "scan/raw/swf_analyser.h"
#include "scan/tests/raw_walk_util.h"
#include "storage/scan_settings.h"

namespace {

using rawtest::Carve;
using rawtest::File;
using rawtest::kNoMatch;
using rawtest::kNoSize;

class RawMediaWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileWindowBufferForTests();
  }
  void TearDown() override { ResetScanSettingsForTests(); }
};

TEST_F(RawMediaWalks, RiffTypesAndSize) {
  struct Case {
    const char* form;
    const char* first;
    const char* at20;
    uint32_t type;
  } cases[] = {
      {"WAVE", "fmt ", "", 63}, {"wave", "FMT ", "", 63}, {"AVI ", "LIST", "", 8},  {"ACON", "anih", "", 4},
      {"ACON", "LIST", "", 4},  {"CMX1", "cont", "{Corel Binary Meta File}", 14},
      {"CMX1", "cont", "{corel binary meta file}", 55},  // CMX is compared exactly
      {"CARC", "vrsn", "", 13}, {"CSL2", "vrsn", "", 17}, {"cdrb", "vrsn", "", 11}, {"CDR6", "vrsn", "", 55},
      {"WAVE", "data", "", 55},
  };
  FileRIFFAnalyser a;
  for (const Case& c : cases) {
    File f;
    f.str("RIFF").u32(1000).str(c.form).str(c.first).u32(0).str(c.at20).to(600);
    uint32_t type = 0;
    EXPECT_EQ(Carve(a, f, 8, &type), 1008u) << c.form;
    EXPECT_EQ(type, c.type) << c.form << " " << c.first;
  }
  // No 32-bit wrap of the size field + 8.
  File big;
  big.str("RIFF").u32(0xFFFFFFF8u).str("WAVEfmt ").to(600);
  EXPECT_EQ(Carve(a, big), 0x100000000ULL);
}

TEST_F(RawMediaWalks, AiffFormsBySize) {
  FileAIFFAnalyser a;
  auto form = [](const char* type, uint32_t length, const char* chunk) {
    File f;
    f.str("FORM").be32(length).str(type).str(chunk).be32(18);
    return f.to(600);
  };
  struct Case {
    const char* name;
    File file;
    uint64_t size;
  } cases[] = {
      {"AIFF", form("AIFF", 88280, "COMM"), 88288},
      {"AIFF-C", form("AIFC", 88278, "FVER"), 88286},
      {"no wrap at the top", form("AIFF", 0xFFFFFFFFu, "COMM"), 0x100000007ULL},
      {"another IFF form", form("ILBM", 5000, "BMHD"), kNoMatch},
      {"a form too short for a chunk", form("AIFF", 11, "COMM"), kNoMatch},
      {"no chunk id after the form type", form("AIFF", 5000, "\x01\x02\x03\x04"), kNoMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t type = 0;
    EXPECT_EQ(Carve(a, c.file, 8, &type), c.size);
    if (c.size != kNoMatch) {
      EXPECT_EQ(type, kRawTypeAIFF);
    }
  }
}

TEST_F(RawMediaWalks, MpegFrameLengths) {
  EXPECT_TRUE(IsMpegFrameHeader(0xFFF37054));
  EXPECT_EQ(GetMpegFrameLength(0xFFF37054), 182u);  // MPEG-2 Layer III, 56 kbit/s, 22050 Hz
  EXPECT_EQ(GetMpegFrameLength(0xFFF3A060), 313u);
  EXPECT_EQ(GetMpegFrameLength(0xFFF3A260), 314u);  // padded
  EXPECT_EQ(GetMpegFrameLength(0xFFFB9064), 417u);  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz
  EXPECT_FALSE(IsMpegFrameHeader(0xFFEB9064));      // reserved version
  EXPECT_FALSE(IsMpegFrameHeader(0xFFF90064));      // layer bits 00
  EXPECT_FALSE(IsMpegFrameHeader(0xFFFBF064));      // bitrate index 15
  EXPECT_FALSE(IsMpegFrameHeader(0xFFFB9C64));      // sample-rate index 3
  uint32_t s = 0;
  const uint8_t ok[4] = {0, 0, 2, 1}, bad[4] = {0, 0x80, 0, 0};
  EXPECT_TRUE(ReadSynchsafeSize(ok, &s));
  EXPECT_EQ(s, 257u);
  EXPECT_FALSE(ReadSynchsafeSize(bad, &s));
}

// An ID3v2 tag of tag bytes, then frames of 182 bytes (some padded to 183),
// then what follows.
File Mp3(uint8_t version, uint32_t frames, const std::string& after, bool padded = false) {
  File f;
  f.str("ID3").u8(version).u8(0).u8(0).u8(0).u8(0).u8(1).u8(0).fill(128, 0x41);  // tag of 128 bytes
  for (uint32_t i = 0; i < frames; ++i) {
    bool pad = padded && i % 3 == 0;
    f.be32(pad ? 0xFFF37254 : 0xFFF37054).fill(pad ? 179 : 178, 0x11);
  }
  return f.str(after);
}

TEST_F(RawMediaWalks, Mp3TagFramesAndTrailer) {
  FileMP3Analyser a;
  File plain = Mp3(3, 20, "");
  EXPECT_EQ(Carve(a, plain), plain.size());
  File padded = Mp3(3, 20, "", true);
  EXPECT_EQ(Carve(a, padded), padded.size());
  std::string tag = "TAG" + std::string(125, 'x');
  File v1 = Mp3(3, 20, tag);
  EXPECT_EQ(Carve(a, v1), v1.size());
  File stray = Mp3(3, 20, "\x07" + tag);
  EXPECT_EQ(Carve(a, stray), stray.size());
  File v24 = Mp3(4, 20, "");
  EXPECT_EQ(Carve(a, v24), v24.size());
}

// The tag versions, v2.4's footer, the trailers after the frames and a file
// without a tag, which needs 4 frames in a row.
TEST_F(RawMediaWalks, Mp3TagVersionsTrailersAndBareFrames) {
  FileMP3Analyser a;
  File v22 = Mp3(2, 20, "");
  EXPECT_EQ(Carve(a, v22), v22.size());
  File footer = Mp3(4, 0, "");
  footer.b[5] = 0x10;
  footer.fill(10, 0x33);  // "3DI" footer bytes (content not checked)
  for (int i = 0; i < 20; ++i) footer.be32(0xFFF37054).fill(178, 0x11);
  EXPECT_EQ(Carve(a, footer), footer.size());
  File ape = Mp3(3, 20, "");
  ape.str("APETAGEX").u32(2000).u32(32).u32(0).u32(0xA0000000u).fill(8).fill(32, 0x44);  // header, items, footer
  EXPECT_EQ(Carve(a, ape), ape.size());
  File lyrics = Mp3(3, 20, "LYRICSBEGIN" + std::string(300, 'l') + "000311LYRICS200");
  lyrics.str("TAG").fill(125, 'x');
  EXPECT_EQ(Carve(a, lyrics), lyrics.size());

  File bare;
  for (int i = 0; i < 20; ++i) bare.be32(0xFFF37054).fill(178, 0x11);
  EXPECT_EQ(Carve(a, bare), bare.size());
  File three;
  for (int i = 0; i < 3; ++i) three.be32(0xFFF37054).fill(178, 0x11);
  EXPECT_EQ(Carve(a, three), kNoSize);
  // A header at a sector's start with no second one of its stream is no match.
  File lone;
  lone.be32(0xFFF37054).fill(178, 0x11).be32(0xFFFB9064).to(600, 0x11);
  EXPECT_EQ(Carve(a, lone), kNoMatch);
  // Followed at once by a frame of another stream: the file ends before it.
  File mixed = Mp3(3, 20, "");
  size_t end = mixed.size();
  mixed.be32(0xFFFB9064).fill(413, 0x11);
  EXPECT_EQ(Carve(a, mixed), end);
  // A damaged tag size (a byte above 0x7F) is no tag.
  File damaged = Mp3(3, 20, "");
  damaged.b[6] = 0x80;
  EXPECT_EQ(Carve(a, damaged), kNoMatch);
}

File Mp4(const char* brand, const std::vector<std::pair<uint64_t, std::string>>& boxes) {
  File f;
  f.be32(24).str("ftyp").str(brand).u32(0).str(brand).str("mp41");
  for (const auto& b : boxes) {
    if (b.first == 1) {
      f.be32(1).str(b.second).be64(4000).fill(4000 - 16, 0x22);
    } else {
      f.be32(uint32_t(b.first)).str(b.second).fill(b.first >= 8 ? size_t(b.first - 8) : 0, 0x22);
    }
  }
  return f;
}

TEST_F(RawMediaWalks, Mp4Boxes) {
  FileMP4Analyser a;
  File f = Mp4("isom", {{100, "free"}, {2000, "mdat"}, {500, "moov"}});
  EXPECT_EQ(Carve(a, f), f.size());
  EXPECT_EQ(Carve(a, Mp4("isom", {{100, "moov"}, {300, "skip"}, {100, "mdat"}})), 524u);
  EXPECT_EQ(Carve(a, Mp4("isom", {{100, "moov"}, {300, "junk"}, {100, "mdat"}})), 124u);
  // The 64-bit form: the size follows the type.
  File large = Mp4("mp42", {{1, "mdat"}, {200, "moov"}});
  EXPECT_EQ(Carve(a, large), large.size());
  // A size below 8 cannot be a box: the walk ends before it.
  EXPECT_EQ(Carve(a, Mp4("isom", {{100, "free"}, {5, "mdat"}})), 124u);
  EXPECT_EQ(Carve(a, Mp4("qt  ", {{100, "free"}})), kNoMatch);
  File3GPAnalyser g;
  uint32_t type = 0;
  File three = Mp4("3gp4", {{300, "mdat"}});
  EXPECT_EQ(Carve(g, three, 8, &type), three.size());
  EXPECT_EQ(type, 2u);
}

TEST_F(RawMediaWalks, MovAtoms) {
  FileMOVAnalyser a;
  File f;
  f.be32(300).str("moov").be32(292).str("mvhd").fill(284, 1).be32(16).str("wide").fill(8, 1).be32(1000).str("mdat").fill(992, 1);
  EXPECT_EQ(Carve(a, f), f.size());
  File ftyp;
  ftyp.be32(20).str("ftypqt  ").fill(8).be32(100).str("moov").fill(92, 1);
  EXPECT_EQ(Carve(a, ftyp), 120u);
  File tiny;
  tiny.be32(4).str("mdat").to(600);
  EXPECT_EQ(Carve(a, tiny), kNoMatch);
}

// The major brand names the type; an unknown one leaves it to the compatible
// brands; each analyser takes only its own.
TEST_F(RawMediaWalks, IsoBrandsNameTheType) {
  struct Case {
    const char* major;
    const char* compatible;
    uint32_t type;
  } cases[] = {
      {"qt  ", "qt  ", 40}, {"isom", "isom", 42}, {"iso2", "avc1", 42}, {"mp41", "mp41", 42},
      {"mp42", "isom", 42}, {"avc1", "isom", 42}, {"M4V ", "M4V ", 42}, {"3gp5", "3gp5", 2},
      {"3g2a", "3g2a", 2},  {"M4A ", "isom", kRawTypeM4A}, {"M4B ", "M4B ", kRawTypeM4A},
      {"heic", "mif1", kRawTypeHEIC}, {"heix", "heix", kRawTypeHEIC}, {"mif1", "mif1", kRawTypeHEIC},
      {"msf1", "msf1", kRawTypeHEIC}, {"crx ", "isom", kRawTypeCR3}, {"dash", "iso6", 0}, {"dash", "mp42", 42},
  };
  FileMP4Analyser mp4;
  File3GPAnalyser gp;
  FileMOVAnalyser mov;
  FileM4AAnalyser m4a;
  FileHEICAnalyser heic;
  FileCR3Analyser cr3;
  IRawFileAnalyser* all[] = {&mp4, &gp, &mov, &m4a, &heic, &cr3};
  for (const Case& c : cases) {
    File f;
    f.be32(24).str("ftyp").str(c.major).u32(0).str(c.compatible).str("abcd");
    f.be32(16).str("meta").fill(8, 1).be32(1000).str("mdat").fill(992, 2);
    EXPECT_EQ(GetIsoMediaType(f.b.data()), c.type) << c.major;
    rawtest::FamilyAnswer got = rawtest::CarveByFamily(all, f);
    EXPECT_EQ(got.matched, c.type ? 1 : 0) << c.major;
    if (got.matched == 0) continue;
    EXPECT_EQ(got.type, c.type) << c.major;
    EXPECT_EQ(got.size, f.size()) << c.major;
  }
}

// Box sizes: 64-bit, size 0 (to the end, so unsized), a size past the
// maximum (a damaged header), a box of a type no file has at its top.
TEST_F(RawMediaWalks, IsoBoxSizes) {
  FileMP4Analyser a;
  File open = Mp4("isom", {{100, "moov"}});
  open.be32(0).str("mdat").fill(500, 3);
  EXPECT_EQ(Carve(a, open), kNoSize);
  File damaged = Mp4("isom", {{100, "moov"}});
  damaged.be32(0x7FFFFFF0u).str("mdat").fill(500, 3);
  EXPECT_EQ(Carve(a, damaged), kNoSize);
  // Bytes behind the last box that are no box end the walk; so does the ftyp
  // of a file right behind (a file has one, first).
  File heif;
  heif.be32(24).str("ftypheic").u32(0).str("mif1heic");
  heif.be32(300).str("meta").fill(292, 1).be32(1).str("mdat").be64(2000).fill(1984, 2);
  size_t end = heif.size();
  File twice = heif;
  heif.fill(100, 0x99);
  FileHEICAnalyser h;
  EXPECT_EQ(Carve(h, heif), end);
  twice.bytes(twice.b.data(), end);
  EXPECT_EQ(Carve(h, twice), end);
  // Old QuickTime: a padding box first must have a known box behind it.
  FileMOVAnalyser mov;
  File wide;
  wide.be32(8).str("wide").be32(600).str("mdat").fill(592, 5).be32(108).str("moov").be32(100).str("mvhd").fill(92);
  EXPECT_EQ(Carve(mov, wide), wide.size());
  File freeText;
  freeText.be32(8).str("free").str("some text that is no box").to(600, 'x');
  EXPECT_EQ(Carve(mov, freeText), kNoMatch);
}

TEST_F(RawMediaWalks, MidiTracksAuAsfSwf) {
  FileMIDAnalyser m;
  File mid;
  mid.str("MThd").be32(6).be16(1).be16(5).be16(96).str("MTrk").be32(10).fill(10, 1).str("MTrk").be32(20).fill(20, 1);
  EXPECT_EQ(Carve(m, mid), mid.size());  // the count says 5; two chunks are there

  FileAUAnalyser au;
  File a;
  a.str(".snd").be32(24).be32(1000).be32(1).to(600);
  EXPECT_EQ(Carve(au, a), 1024u);
  a.putBE32(8, 0xFFFFFFFF);
  EXPECT_EQ(Carve(au, a), kNoMatch);
  a.putBE32(4, 0xFFFFFFFF);
  a.putBE32(8, 0xFFFFFFF0);
  EXPECT_EQ(Carve(au, a), 0x1FFFFFFEFULL);  // no 32-bit wrap

  FileSWFAnalyser s;
  File swf;
  swf.str("CWS").u8(10).u32(50000).to(600);
  EXPECT_EQ(Carve(s, swf), 50000u);
}

const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

File Asf(uint64_t header, uint64_t data, bool dataGuid, bool index) {
  File f;
  f.bytes(kHeaderGuid, 16).u64(header).to(size_t(header), 3);
  f.bytes(dataGuid ? kDataGuid : kIndexGuid, 16).u64(data).to(size_t(header + data), 4);
  if (index) f.bytes(kIndexGuid, 16).u64(100).to(size_t(header + data + 100), 5);
  return f;
}

TEST_F(RawMediaWalks, AsfObjects) {
  FileASFAnalyser a;
  File whole = Asf(700, 3000, true, true);
  EXPECT_EQ(Carve(a, whole), whole.size());
  EXPECT_EQ(Carve(a, Asf(700, 3000, true, false)), 3700u);  // no index: the data object's end
  EXPECT_EQ(Carve(a, Asf(700, 3000, false, true)), kNoSize);
  // The data object's header starts 10 bytes before a sector's end.
  File across = Asf(1014, 2000, true, true);
  EXPECT_EQ(Carve(a, across), across.size());
  // The file at the very end of the device, without an index.
  File last = Asf(700, 3396, true, false);
  EXPECT_EQ(Carve(a, last, 0), 4096u);
}

}  // namespace
