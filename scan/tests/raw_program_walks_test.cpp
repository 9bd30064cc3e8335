// The program analysers (ELF, PE) on the real programs of the carving
// fixture: each as it is, followed at once by another, cut short, and with
// one header field damaged at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/raw/elf_analyser.h"
#include "scan/raw/exe_analyser.h"
#include "scan/tests/carving_manifest.h"
#include "scan/tests/raw_walk_util.h"
#include "storage/scan_settings.h"

namespace {

using rawtest::Carve;
using rawtest::File;
using rawtest::kNoMatch;
using rawtest::kNoSize;

class RawProgramWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileWindowBufferForTests();
    image = lmxtest::ReadFileBytes(lmxtest::FixturePath("carve-raw.img"));
    if (!image.empty()) manifest = carvingtest::ReadCarving("carve-raw.img");
  }
  void TearDown() override { ResetScanSettingsForTests(); }
  // The planted file of that name, as it was put in.
  File Program(const std::string& name, uint32_t* id) {
    File f;
    for (const carvingtest::Planted& p : manifest)
      if (p.name == name) {
        f.b.assign(image.begin() + long(p.start * 512), image.begin() + long(p.start * 512 + p.size));
        *id = p.id;
      }
    return f;
  }
  std::vector<uint8_t> image;
  std::vector<carvingtest::Planted> manifest;
};

struct Elf {
  bool wide, big;
  uint64_t Get(const File& f, size_t at, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(f.b[at + size_t(big ? bytes - 1 - i : i)]) << (8 * i);
    return v;
  }
  void Put(File* f, size_t at, int bytes, uint64_t v) const {
    for (int i = 0; i < bytes; ++i) f->b[at + size_t(big ? bytes - 1 - i : i)] = uint8_t(v >> (8 * i));
  }
  int Word() const { return wide ? 8 : 4; }
  size_t SectionTable() const { return wide ? 40 : 32; }
};

TEST_F(RawProgramWalks, ElfOfEitherWidthAndByteOrder) {
  if (image.empty()) GTEST_SKIP() << "no fixture carve-raw.img";
  FileELFAnalyser a;
  for (const char* name : {"prog.elf", "stripped.elf", "lib.so", "prog.o", "tiny32.elf", "be32.elf", "be64.elf"}) {
    SCOPED_TRACE(name);
    uint32_t id = 0, type = 0;
    const File f = Program(name, &id);
    ASSERT_GT(f.size(), 512u);
    EXPECT_EQ(Carve(a, f, 8, &type), f.size());
    EXPECT_EQ(type, kRawTypeELF);
    EXPECT_EQ(id, kRawTypeELF);
    const Elf e{f.b[4] == 2, f.b[5] == 2};
    // Another program right behind: the same size.
    File two = f;
    two.bytes(f.b.data(), f.size());
    EXPECT_EQ(Carve(a, two), f.size());
    // Cut short: the section headers at the end are gone, so no size.
    File cut = f;
    cut.b.resize(f.size() / 2);
    EXPECT_EQ(Carve(a, cut, 0), kNoSize);
    // The section table, or one section, placed past any file: no size.
    const uint64_t shoff = e.Get(f, e.SectionTable(), e.Word());
    File distant = f;
    e.Put(&distant, e.SectionTable(), e.Word(), 0xFFFFF000u);
    EXPECT_EQ(Carve(a, distant), kNoSize);
    File section = f;
    const size_t entry = size_t(shoff) + (e.wide ? 64 : 40);  // section 1
    e.Put(&section, entry + (e.wide ? 24 : 16), e.Word(), 0xFFFFF000u);
    EXPECT_EQ(Carve(a, section), kNoSize);
    // Not an ELF header: a version other than 1, a header of another size.
    File version = f;
    version.b[6] = 2;
    EXPECT_EQ(Carve(a, version), kNoMatch);
    File header = f;
    e.Put(&header, e.wide ? 52 : 40, 2, 60);
    EXPECT_EQ(Carve(a, header), kNoMatch);
  }
}

TEST_F(RawProgramWalks, PeSectionsCertificateAndSymbols) {
  if (image.empty()) GTEST_SKIP() << "no fixture carve-raw.img";
  FileEXEAnalyser a;
  for (const char* name :
       {"prog32.exe", "stripped32.exe", "lib32.dll", "prog64.exe", "stripped64.exe", "lib64.dll", "signed.exe"}) {
    SCOPED_TRACE(name);
    uint32_t id = 0, type = 0;
    const File f = Program(name, &id);
    ASSERT_GT(f.size(), 512u);
    EXPECT_EQ(Carve(a, f, 8, &type), f.size());
    EXPECT_EQ(type, id);
    EXPECT_EQ(type, std::string(name).find(".dll") != std::string::npos ? kRawTypeDLL : kRawTypeEXE);
    File two = f;
    two.bytes(f.b.data(), f.size());
    EXPECT_EQ(Carve(a, two), f.size());

    const uint32_t pe = f.b[0x3C] | (uint32_t(f.b[0x3D]) << 8);
    const bool wide = f.b[pe + 24] == 0x0B && f.b[pe + 25] == 0x02;
    const size_t table = pe + 24 + (f.b[pe + 20] | (size_t(f.b[pe + 21]) << 8));
    const size_t security = pe + 24 + (wide ? 112 : 96) + 8 * 4;
    const bool symbols = f.b[pe + 12] | f.b[pe + 13] | f.b[pe + 14] | f.b[pe + 15];
    const bool signature = f.b[security + 4] | f.b[security + 5];
    EXPECT_TRUE(symbols || signature || std::string(name).find("stripped") == 0);
    // A section's raw data, or the certificate table, past any file: no size.
    File section = f;
    section.put32(table + 20, 0xFFFFF000u);
    EXPECT_EQ(Carve(a, section), kNoSize);
    File certificate = f;
    certificate.put32(security, 0x200);
    certificate.put32(security + 4, 0xFFFFF000u);
    EXPECT_EQ(Carve(a, certificate), kNoSize);
    // A symbol pointer no file holds counts for nothing: the sections (and
    // certificate) still give the end.
    if (symbols) {
      File junk = f;
      junk.put32(pe + 12, 0xFFFFF000u);
      const uint64_t sized = Carve(a, junk);
      EXPECT_LT(sized, f.size());
      EXPECT_EQ(sized % 512, 0u);
    }
    // Cut short before the symbols' string table: the sections' end, which
    // the search then clips at the device's end.
    File cut = f;
    cut.b.resize(f.size() - 100);
    EXPECT_LE(Carve(a, cut, 0), f.size());
    // Not a PE image: no sections, an optional header of no known kind.
    File none = f;
    none.b[pe + 6] = none.b[pe + 7] = 0;
    EXPECT_EQ(Carve(a, none), kNoMatch);
    File magic = f;
    magic.b[pe + 24] = 0x07;
    EXPECT_EQ(Carve(a, magic), kNoMatch);
  }
}

TEST_F(RawProgramWalks, PeHeaderBeyondTheFirstSectorIsNoMatch) {
  File f;
  f.str("MZ").to(0x3C).u32(0x300).to(0x300).str("PE").u16(0).u16(0x14C).u16(1).to(0x400);
  FileEXEAnalyser a;
  EXPECT_EQ(Carve(a, f), kNoMatch);
}

}  // namespace
