/*
 * Builds small archives, documents and databases in memory, plants them on a memory device and
 * checks the type and byte length that the analysers report. The usual path is a builder filling a
 * Bytes, a Planted copying it to the device and preparing the hit, MatchSignature on the first
 * sector, then ComputeFileSize, which reads the device and writes its answer into the same hit.
 * The header-size test instead asks the whole analyser list about one sector, without a device.
 * Some tests lower the maximum file size in the shared scan settings, which the fixture resets
 * around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <bzlib.h>
#include <zlib.h>

#include "scan/raw/bz2_analyser.h"
#include "scan/raw/gz_analyser.h"
#include "scan/raw/lzh_analyser.h"
#include "scan/raw/mdb_analyser.h"
#include "scan/raw/ole_analyser.h"
#include "scan/raw/rar_analyser.h"
#include "scan/raw/tar_analyser.h"
#include "scan/raw/zip_analyser.h"
#include "storage/scan_settings.h"
#include "platform/testsupport/testsupport.h"
#include "storage/testing/memory_device.h"

namespace {

// Bytes of a file under construction.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Multi-byte values go out low byte first, as the formats built here store them: u16(0x90CF)
  // appends CF 90. u32 is two u16 calls, low half first.
  Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  // Copies s.size() bytes, so zero bytes inside a std::string survive. A plain literal argument is
  // cut at its first zero byte while it is converted to std::string.
  Bytes& str(const std::string& s) {
    const size_t at = b.size();
    b.resize(at + s.size());
    if (!s.empty()) std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // Overwrites four bytes in place, low byte first, and does not grow the vector. The builders
  // therefore zero-fill up to at + 4 before they patch a field.
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  size_t size() const { return b.size(); }
};

// The file at sector 2 of a device with room behind it, padded to sectors.
struct Planted {
  MemoryDevice dev;
  CRawFileInfo hit{};
  // The device has two sectors in front, the file rounded up to whole sectors, and the room
  // behind: a file of 113 bytes gives 2 + 1 + 8 = 11 sectors. With extraSectors 0 the device ends
  // where the file's last sector ends.
  explicit Planted(const std::vector<uint8_t>& file, uint64_t extraSectors = 8)
      : dev(2 + (file.size() + 511) / 512 + extraSectors) {
    std::memcpy(dev.Sector(2), file.data(), file.size());
    // The walk finds the file through this field, so it must agree with the sector the bytes were
    // copied to. Tests that call ComputeFileSize without a match before it depend on it being set
    // here.
    hit.llStartSector = 2;
    hit.dwAnalyserType = 0xFFFF;
  }
};

class RawWalks : public ::testing::Test {
 protected:
  // The scan settings are shared by the whole program. Resetting on both sides keeps a lowered
  // llMaxRawFileSize from reaching the next test, and keeps an earlier test's value out of this
  // one.
  void SetUp() override { ResetScanSettingsForTests(); }
  void TearDown() override { ResetScanSettingsForTests(); }
};

// ---------------------------------------------------------------- ZIP

Bytes ZipLocal(const std::string& name, const std::string& data, uint16_t method = 0, uint16_t flags = 0,
               bool sizes = true) {
  Bytes z;
  // The fixed part of a local header is 30 bytes, so with a 5-byte name the data begins at offset
  // 35. The time, date and CRC fields stay 0; the sizes expected below do not depend on them.
  z.u32(0x04034B50).u16(10).u16(flags).u16(method).u32(0).u32(0);
  // With sizes false both length fields are 0, which together with flag 0x8 says that the lengths
  // follow the data in a descriptor. A walk then cannot step over the data by the header alone.
  z.u32(sizes ? uint32_t(data.size()) : 0).u32(sizes ? uint32_t(data.size()) : 0);
  z.u16(uint16_t(name.size())).u16(0).str(name).str(data);
  return z;
}

Bytes ZipCentral(const std::string& name, uint16_t extra, uint32_t size) {
  Bytes z;
  // A central entry takes 46 bytes plus the name and the extra field. The local header offset at
  // its end is 0, because the archives here hold one member at their very start.
  z.u32(0x02014B50).u16(20).u16(10).u16(0).u16(0).u32(0).u32(0).u32(size).u32(size);
  z.u16(uint16_t(name.size())).u16(extra).u16(0).u16(0).u16(0).u32(0).u32(0).str(name).zeros(extra);
  return z;
}

Bytes ZipEnd(uint32_t cdSize, uint32_t cdOffset, const std::string& comment) {
  Bytes z;
  // An end record is 22 bytes plus the comment. cdSize and cdOffset tie it to the directory in
  // front of it, which is what tells a real end record from the same four signature bytes inside
  // data.
  z.u32(0x06054B50).u16(0).u16(0).u16(1).u16(1).u32(cdSize).u32(cdOffset).u16(uint16_t(comment.size())).str(comment);
  return z;
}

// For Zip(0, "") the parts are 30 + 5 + 5 = 40 bytes of local record, 46 + 5 = 51 of central entry
// and 22 of end record, 113 in all. Four extra bytes and a 10-byte comment make it 127.
Bytes Zip(uint16_t extra, const std::string& comment) {
  Bytes z = ZipLocal("a.txt", "hello");
  size_t cd = z.size();
  Bytes c = ZipCentral("a.txt", extra, 5);
  z.b.insert(z.b.end(), c.b.begin(), c.b.end());
  Bytes e = ZipEnd(uint32_t(c.size()), uint32_t(cd), comment);
  z.b.insert(z.b.end(), e.b.begin(), e.b.end());
  return z;
}

TEST_F(RawWalks, ZipRecordWalk) {
  struct Case {
    const char* name;
    Bytes file;
    BOOL result;
    uint64_t size;
  } cases[] = {
      {"one stored member", Zip(0, ""), TRUE, 113},
      {"extra field and comment", Zip(4, "0123456789"), TRUE, 127},
      {"method 12", ZipLocal("a.txt", "hello", 12), FALSE, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planted p(c.file.b);
    FileZIPAnalyser a;
    // The match accepts even the "method 12" member, which is a bare local record without
    // directory or end record. It is the size walk that turns it down, leaving the size at 0.
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_EQ(p.hit.dwFileType, 68u);
    EXPECT_EQ(a.ComputeFileSize(&p.hit, &p.dev), c.result);
    EXPECT_EQ(p.hit.llFileSize, c.size);
  }
}

TEST_F(RawWalks, ZipWithDataDescriptorsEndsAtItsEndRecord) {
  // Sizes after the data; a false end record (wrong offsets) inside the data.
  std::string data(1500, 'x');
  // This record claims a directory of 1 byte at offset 2. It lands at data offset 600, file offset
  // 635, so a scan that took the first end signature it met would stop far too early.
  Bytes fake = ZipEnd(1, 2, "");
  data.replace(600, fake.size(), std::string(fake.b.begin(), fake.b.end()));
  Bytes z = ZipLocal("a.txt", data, 0, 0x8, false);
  // The descriptor's 16 bytes follow the data, so the directory starts at 35 + 1500 + 16 = 1551.
  // With 51 bytes of directory and 24 of end record and comment, the archive ends at 1626.
  z.u32(0x08074B50).u32(0).u32(1500).u32(1500);
  size_t cd = z.size();
  Bytes c = ZipCentral("a.txt", 0, 1500);
  z.b.insert(z.b.end(), c.b.begin(), c.b.end());
  Bytes e = ZipEnd(uint32_t(c.size()), uint32_t(cd), "hi");
  z.b.insert(z.b.end(), e.b.begin(), e.b.end());
  size_t archive = z.size();
  // A local header signature directly behind the archive must not draw the walk on: the expected
  // size was taken before these bytes were added.
  z.str("PK\x03\x04 trailing bytes that are not part of it");
  Planted p(z.b);
  FileZIPAnalyser a;
  EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
  EXPECT_EQ(p.hit.llFileSize, archive);

  // Without any end record: no size.
  Bytes lone = ZipLocal("a.txt", data, 0, 0x8, false);
  Planted q(lone.b);
  // The lowered maximum bounds how far the search for an end record may go. When it finds none the
  // call returns FALSE and leaves the size at 0, rather than reporting the maximum as the gzip
  // walk does.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 100000;
  EXPECT_FALSE(a.ComputeFileSize(&q.hit, &q.dev));
  EXPECT_EQ(q.hit.llFileSize, 0u);
}

// ---------------------------------------------------------------- RAR

TEST_F(RawWalks, RarBlockWalkCountsTheEndBlock) {
  Bytes r;
  // The seven marker bytes come first, then blocks that each begin with a 2-byte CRC, a type byte,
  // 2 bytes of flags and a 2-byte header length.
  r.u8(0x52).u8(0x61).u8(0x72).u8(0x21).u8(0x1A).u8(0x07).u8(0x00);
  r.u16(0x90CF).u8(0x73).u16(0).u16(13).zeros(6);  // archive header
  std::string name = "a.txt", data = "hello rar";
  // Flag 0x8000 says that data follows the header, its length in the next four bytes. The walk
  // must add both: 32 + 5 for the header and 9 for the data, 46 bytes for this block.
  r.u16(0).u8(0x74).u16(0x8000).u16(uint16_t(32 + name.size()));
  r.u32(uint32_t(data.size())).u32(uint32_t(data.size())).u8(2).u32(0).u32(0).u8(20).u8(0x30);
  r.u16(uint16_t(name.size())).u32(0x20).str(name).str(data);
  size_t withoutEnd = r.size();
  // The end block is a bare 7-byte header of type 0x7B. The blocks before it take 7 + 13 + 46 = 66
  // bytes, so the expected size is 73; stopping on sight of the end block would give 66.
  r.u8(0xC4).u8(0x3D).u8(0x7B).u8(0x00).u8(0x40).u8(0x07).u8(0x00);
  Planted p(r.b);
  FileRARAnalyser a;
  ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
  EXPECT_EQ(p.hit.dwFileType, 54u);
  EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
  EXPECT_EQ(p.hit.llFileSize, withoutEnd + 7);
}

// ---------------------------------------------------------------- TAR

// The checksum of the header at the start: the sum of its bytes, the field
// itself taken as spaces.
void Sign(Bytes* h) {
  uint32_t sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? uint32_t(' ') : h->b[size_t(i)];
  // The sum is at most 512 * 255, which is 377000 in octal, so six digits suffice. They fill bytes
  // 148 to 153, the terminating zero goes to 154 and the space to 155. Since the field counts as
  // spaces whatever it holds, a changed header can be signed again.
  std::snprintf(reinterpret_cast<char*>(&h->b[148]), 8, "%06o", sum);
  h->b[155] = ' ';
}

Bytes TarHeader(const std::string& name, const char* size12, bool magic = true) {
  Bytes h;
  h.zeros(512);
  std::memcpy(&h.b[0], name.data(), name.size());
  // size12 is copied up to its terminating zero, so it can't carry zero bytes itself. Eleven octal
  // digits leave the field's twelfth byte 0.
  std::memcpy(&h.b[124], size12, std::strlen(size12));
  // The literal is split because "\000" would be read as a single zero byte. The eight bytes must
  // be "ustar", a zero and the two digits "00".
  if (magic) std::memcpy(&h.b[257], "ustar\0" "00", 8);
  // Signing comes last, because the checksum covers the name, size and magic written above.
  Sign(&h);
  return h;
}

void Append(Bytes& to, const Bytes& from) { to.b.insert(to.b.end(), from.b.begin(), from.b.end()); }

TEST_F(RawWalks, TarHeaderWalk) {
  // Data is stored in whole 512-byte blocks: 100 bytes (octal 144) take one and 600 (octal 1130)
  // take two. With two headers the entries come to 512 + 512 + 512 + 1024 = 2560 bytes.
  Bytes two;  // files of 100 and 600 bytes
  Append(two, TarHeader("a", "00000000144"));
  two.zeros(512);
  Append(two, TarHeader("b", "00000001130"));
  two.zeros(1024);
  Bytes folderFirst;  // a folder entry, a file in it
  Append(folderFirst, TarHeader("dir/", "00000000000"));
  Append(folderFirst, TarHeader("dir/a", "00000000144"));
  folderFirst.zeros(512);
  Bytes folderOnly;
  Append(folderOnly, TarHeader("dir/", "00000000000"));
  Bytes badSum = two;  // a header of the second entry that its checksum refutes
  // Byte 1124 lies in the second header, which starts at 1024. Once its sum no longer holds, the
  // walk ends behind the first entry, hence the expected 1024.
  badSum.b[512 + 512 + 100] ^= 1;
  Bytes big;  // an entry past one record, its size in the base-256 form: 12288 bytes
  // The 0x01 bytes only hold the places so that strlen sees all twelve bytes. The loop below
  // replaces them with zeros and 0x30 at byte 134, giving 0x3000 = 12288, and the header has to be
  // signed again after that.
  Append(big, TarHeader("big", "\x80\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"));
  for (int i = 125; i < 136; ++i) big.b[size_t(i)] = i == 134 ? 0x30 : 0;
  Sign(&big);
  big.zeros(12288);
  // Each: the entries, then the end as tar writes it (two zero blocks, the
  // record of 10240 bytes filled with zeros), then another file's bytes; or
  // with only one zero block before those bytes.
  struct Case {
    const char* name;
    Bytes& file;
    bool wholeEnd;
    uint64_t size;
  } cases[] = {{"two files", two, true, 10240},      {"folder first", folderFirst, true, 10240},
               {"folder alone", folderOnly, true, 10240}, {"one end block", two, false, 3072},
               {"a bad checksum", badSum, true, 1024},  {"past one record", big, true, 20480}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    // The inner remainder finds how far the entries plus two zero blocks reach into a record, and
    // the outer one turns a full record of padding into none. For 2560 bytes: 3584 used, 6656
    // added, 10240 in all. The big entry's 12800 bytes go to 20480.
    if (c.wholeEnd) file.zeros(1024 + (10240 - (file.size() + 1024) % 10240) % 10240);
    else file.zeros(512);
    // Non-zero bytes behind the archive show where the zero filling stops. With a single zero
    // block they follow at once, and the size is then 2560 + 512 = 3072 without rounding up to a
    // record.
    file.b.insert(file.b.end(), 2048, 0x5C);
    Planted p(file.b);
    FileTARAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, c.size);
  }
  // A header whose checksum does not hold is no match.
  Bytes wrong = TarHeader("a", "00000000144");
  // The header was signed with 'a' as its name, so changing that byte leaves everything but the
  // checksum plausible.
  wrong.b[0] = 'b';
  Planted p(wrong.b);
  FileTARAnalyser a;
  EXPECT_FALSE(a.MatchSignature(p.dev.Sector(2), &p.hit));
}

TEST_F(RawWalks, TarWithAHugeSizeFieldEnds) {
  // 37777777000 octal is 0xFFFFFE00: a 32-bit total came back to this header.
  Bytes t;
  Append(t, TarHeader("a", "37777777000"));
  Planted p(t.b, 4);
  FileTARAnalyser a;
  EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
  // The sum is exactly 0x100000000, which is 0 in 32 bits. The device has just seven sectors, so
  // the size comes from the header's arithmetic and is not cut to the device.
  EXPECT_EQ(p.hit.llFileSize, 512ULL + 0xFFFFFE00ULL);
}

// ---------------------------------------------------------------- BZ2

TEST_F(RawWalks, Bz2DecodedToTheEndOfItsStreams) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of the text\n";
  auto compress = [](const std::string& in) {
    // The bzip2 library asks for room of one per cent over the input plus 600 bytes; two per cent
    // plus 700 stays above that, so the call can't fail for lack of space.
    std::vector<char> out(in.size() + in.size() / 50 + 700);
    unsigned n = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(in.data()), unsigned(in.size()), 9, 0, 0),
              BZ_OK);
    return Bytes{std::vector<uint8_t>(out.begin(), out.begin() + n)};
  };
  const Bytes one = compress(text), other = compress(text.substr(100, 20000));
  // Two streams back to back count as one file, so the walk must look for another stream after the
  // first ends. The "PK" bytes in the next case don't begin one, and the size stays that of the
  // first.
  Bytes two = one;
  two.b.insert(two.b.end(), other.b.begin(), other.b.end());
  Bytes followed = one;  // another file right behind
  followed.str("PK\x03\x04").zeros(600);
  Bytes cut = one;
  // Forty bytes are more than the end marker and checksum of a stream, so the cut also takes the
  // last of the packed data.
  cut.b.resize(one.size() - 40);
  Bytes damaged = one;
  damaged.b[one.size() / 2] ^= 0x10;
  struct Case {
    const char* name;
    const Bytes& file;
    uint64_t size;  // 0: no size
  } cases[] = {{"one stream", one, one.size()}, {"two streams", two, two.size()},
               {"another file behind", followed, one.size()}, {"cut short", cut, 0}, {"damaged", damaged, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planted p(c.file.b);
    FileBZ2Analyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_EQ(p.hit.dwFileType, kRawTypeBZ2);
    EXPECT_EQ(bool(a.ComputeFileSize(&p.hit, &p.dev)), c.size != 0);
    if (c.size) {
      EXPECT_EQ(p.hit.llFileSize, c.size);
    }
  }
}

// ---------------------------------------------------------------- LZH

Bytes LzhLevel0(const std::string& name, const std::string& data, const char* method = "-lh0-") {
  Bytes h;
  // The level 0 length byte leaves out itself and the checksum byte behind it: the header is 24
  // bytes plus the name, and the byte says 22 plus the name. The checksum is left 0 and the tests
  // still expect a match.
  uint8_t headerSize = uint8_t(22 + name.size());
  h.u8(headerSize).u8(0).str(method).u32(uint32_t(data.size())).u32(uint32_t(data.size())).u32(0).u8(0x20).u8(0);
  h.u8(uint8_t(name.size())).str(name).u16(0).str(data);
  return h;
}

Bytes LzhLevel2(const std::string& name, const std::string& data, const char* method = "-lh0-") {
  Bytes h;
  // The stated length covers the whole header, and is two more than the fields below fill: 39
  // against 37 for "a.txt". The resize adds the rest, so a walk has to advance by this length, not
  // to the end of the extended headers.
  uint16_t total = uint16_t(26 + 3 + 3 + name.size() + 2);
  h.u16(total).str(method).u32(uint32_t(data.size())).u32(uint32_t(data.size())).u32(0).u8(0x20).u8(2);
  // The extended headers form a chain in which each ends with the length of the next, counting its
  // type byte and its own length field. The first has 3 bytes, the second holds the name under
  // type 1, and a length of 0 closes the chain.
  h.u16(0).u8('U').u16(3).u8(0).u16(uint16_t(3 + name.size())).u8(1).str(name).u16(0);
  h.u8(0);  // pad to the stated length
  h.b.resize(total);
  h.str(data);
  return h;
}

TEST_F(RawWalks, LzhHeaderWalk) {
  Bytes level0;
  Append(level0, LzhLevel0("a.txt", "hello"));
  Append(level0, LzhLevel0("b.txt", "world!", "-lh5-"));
  // The single zero byte ends the archive and belongs to it. Level 0 gives 34 + 35 + 1 = 70 bytes.
  level0.u8(0);
  Bytes level2;
  Append(level2, LzhLevel2("a.txt", "hello"));
  Append(level2, LzhLevel2("dir", "", "-lhd-"));
  Append(level2, LzhLevel2("b.txt", "0123456789"));
  level2.u8(0);
  struct Case {
    const char* name;
    Bytes& file;
  } cases[] = {{"level 0", level0}, {"level 2 with a folder", level2}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planted p(c.file.b);
    FileLZHAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, c.file.size());
  }
}

TEST_F(RawWalks, LzhWalksThatWouldStandStillEnd) {
  GetScanSettings()->RawSettings.llMaxRawFileSize = 65536;
  // Header byte 0xFE with size 0 (a signed byte made that advance 0), over
  // and over; and byte 0 with 0xFFFFFFFE (which wrapped a 32-bit total to 0).
  Bytes fe;
  for (int i = 0; i < 400; ++i) {
    Bytes h;
    h.u8(0xFE).u8(0).str("-lh0-").u32(0).u32(0).u32(0).u8(0x20).u8(0);
    // Each header states 0xFE + 2 = 256 bytes and no data, so the walk advances by 256 a time. As
    // a signed byte 0xFE is -2, and the advance would be 0.
    h.b.resize(256, 'x');
    Append(fe, h);
  }
  Bytes wrap;
  wrap.u8(0).u8(0).str("-lh5-").u32(0xFFFFFFFE).u32(0).u32(0).u8(0x20).u8(0);
  struct Case {
    const char* name;
    Bytes& file;
    // The first walk stops at the first total above the maximum: 65536 itself passes, one more
    // header gives 65792. In the second the advance is 0 + 2 + 0xFFFFFFFE = 0x100000000, beyond
    // the maximum after one step.
    uint64_t size;
  } cases[] = {{"0xFE", fe, 65536 + 256}, {"0xFFFFFFFE", wrap, 0x100000000ULL}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planted p(c.file.b);
    FileLZHAnalyser a;
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, c.size);
  }
}

// ---------------------------------------------------------------- header sizes

TEST_F(RawWalks, SizesFromTheFirstSector) {
  struct Case {
    const char* name;
    Bytes sector;
    BOOL match;
    uint32_t type;
    uint64_t size;
  };
  auto cab = [](uint32_t size) {
    Bytes b;
    b.str("MSCF").u32(0).u32(size).u32(0).u32(44).u32(0).u8(3).u8(1);
    return b;
  };
  // The size is the field at offset 12. The cases 512 and 511 mark the smallest size that is
  // accepted.
  auto hlp = [](uint32_t size) {
    Bytes b;
    b.u8(0x3F).u8(0x5F).u8(3).u8(0).u32(16).u32(0xFFFFFFFF).u32(size);
    return b;
  };
  // The low half of product selects the type: 0x0A01, 0x1601 and 0x0F0F are known, while 0x0F0E
  // differs from the last in one bit and must match nothing in the list. The size, 9000, is at
  // offset 20.
  auto wpd = [](uint32_t product, uint32_t version) {
    Bytes b;
    b.u8(0xFF).u8(0x57).u8(0x50).u8(0x43).u32(0x10).u32(product).u16(0).u32(version).u16(0).u32(9000);
    return b;
  };
  // Both size fields are filled, with different values, so the result shows which one was read:
  // format 23 takes offset 184 and format 14 takes 168. Format 15 uses neither and gets 1048576.
  auto pst = [](uint8_t format) {
    Bytes b;
    b.str("!BDN").zeros(508);
    b.b[10] = format;
    b.put32(168, 168000);
    b.put32(184, 184000);
    return b;
  };
  // The size comes from the sum of the two fields: 1000 + 24 = 1024. For 0xFFFFFFFF and 0x200 the
  // plain sum is 0x1000001FF and the expected size is one byte more; both need more than 32 bits.
  auto lowdoc = [](uint32_t text, uint16_t extra) {
    Bytes b;
    b.u8(0xDB).u8(0xA5).u8(0x2D).u8(0).zeros(508);
    b.put32(292, text);
    b.b[296] = uint8_t(extra);
    b.b[297] = uint8_t(extra >> 8);
    return b;
  };
  auto dbx = []() {
    Bytes b;
    const uint8_t h[16] = {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60};
    b.b.assign(h, h + 16);
    b.zeros(496);
    b.put32(124, 123456);
    return b;
  };
  Bytes one;
  const uint8_t oneGuid[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
  one.b.assign(oneGuid, oneGuid + 16);
  Bytes mny;
  mny.u32(0x100).str("MSISAM Database");
  Case cases[] = {
      {"cabinet", cab(70000), TRUE, 10, 70000},
      {"cabinet of size 0", cab(0), FALSE, 0, 0},
      {"help of 512", hlp(512), TRUE, 30, 512},
      {"help of 511", hlp(511), FALSE, 0, 0},
      {"WordPerfect document", wpd(0x01020A01, 0x00050200), TRUE, 64, 9000},
      {"WordPerfect graphics", wpd(0x00021601, 0x00030000), TRUE, 65, 9000},
      {"WordPerfect presentation", wpd(0x00010F0F, 0x00030000), TRUE, 57, 9000},
      {"WordPerfect, other product", wpd(0x00010F0E, 0x00030000), FALSE, 0, 0},
      {"PST format 23", pst(23), TRUE, 52, 184000},
      {"PST format 14", pst(14), TRUE, 52, 168000},
      {"PST format 15", pst(15), TRUE, 52, 1048576},
      {"old Word", lowdoc(1000, 24), TRUE, 21, 1024},
      {"old Word near 4 GiB", lowdoc(0xFFFFFFFF, 0x200), TRUE, 21, 0x100000200ULL},
      {"Outlook Express", dbx(), TRUE, 19, 123456},
      {"OneNote", one, TRUE, 45, 1048576},
      {"Money", mny, TRUE, 38, 1048576},
  };
  CRawFileAnalyserList all;
  AddAllRawFileAnalysers(&all);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most builders stop after the fields they need, but the analysers are given a whole sector,
    // so the rest is filled with zeros.
    c.sector.b.resize(512);
    CRawFileInfo hit{};
    BOOL matched = FALSE;
    // The list is asked in order and the first match wins, so a case also shows that no analyser
    // in front claims the sector. A case with match FALSE has to be refused by the entire list.
    for (IRawFileAnalyser* a : all) {
      // One hit serves the whole list, so both fields are cleared before each question; whatever a
      // refusing analyser wrote can't pass for the answer of the one that matches.
      hit.llFileSize = 0;
      hit.dwFileType = 0;
      if (a->MatchSignature(c.sector.b.data(), &hit)) {
        matched = TRUE;
        break;
      }
    }
    EXPECT_EQ(matched, c.match);
    if (!c.match) continue;
    EXPECT_EQ(hit.dwFileType, c.type);
    EXPECT_EQ(hit.llFileSize, c.size);
  }
}

// ---------------------------------------------------------------- compound documents

void PutName(Bytes& f, size_t entryAt, const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) f.b[entryAt + 2 * i] = uint8_t(name[i]);
  f.b[entryAt + 64] = uint8_t(2 * (name.size() + 1));
}

// A compound document with sectors of 1 << shift bytes: one FAT sector
// (sector 0) whose last used entry is lastUsed, the directory in sector 1.
Bytes Ole(const std::vector<std::string>& names, uint32_t lastUsed = 9, uint16_t shift = 9, bool withFat = true) {
  size_t ss = size_t(1) << shift;
  Bytes f;
  // The header takes one sector and sector n starts at (n + 1) << shift, so the file needs
  // lastUsed + 2 sectors: 11 * 512 = 5632 by default. The minimum of three leaves room for header,
  // FAT and directory.
  f.b.assign(ss * (lastUsed + 2 > 3 ? lastUsed + 2 : 3), 0);
  const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(f.b.data(), magic, 8);
  f.b[24] = 0x3E;
  f.b[26] = shift == 9 ? 3 : 4;
  f.b[28] = 0xFE;
  f.b[29] = 0xFF;
  f.b[30] = uint8_t(shift);
  f.put32(44, withFat ? 1 : 0);
  f.put32(48, 1);
  f.put32(60, 0xFFFFFFFE);
  f.put32(68, 0xFFFFFFFE);
  // The header lists the first 109 FAT sectors from offset 76, which fills its 512 bytes exactly.
  // Unused slots are 0xFFFFFFFF; slot 0 names sector 0 unless the caller wants a document without
  // a FAT.
  for (int i = 0; i < 109; ++i) f.put32(76 + 4 * i, 0xFFFFFFFF);
  if (withFat) f.put32(76, 0);
  // FAT: sector 0 is the FAT itself, 1 the directory, the rest a stream.
  size_t fat = ss;
  for (size_t i = 0; i < ss / 4; ++i) f.put32(fat + 4 * i, 0xFFFFFFFF);
  f.put32(fat, 0xFFFFFFFD);
  f.put32(fat + 4, 0xFFFFFFFE);
  // Sectors 2 to lastUsed form one chain, each pointing to the next and the last marked
  // 0xFFFFFFFE. Entries behind it stay free (0xFFFFFFFF), so lastUsed decides the size of the
  // document.
  for (uint32_t i = 2; i <= lastUsed; ++i) f.put32(fat + 4 * i, i == lastUsed ? 0xFFFFFFFE : i + 1);
  size_t dir = 2 * ss;
  // Entries are 128 bytes, so a 512-byte directory sector holds four names. Types and links
  // between entries stay 0; a test that needs a proper tree sets them itself.
  for (size_t e = 0; e < names.size(); ++e) PutName(f, dir + 128 * e, names[e]);
  return f;
}

TEST_F(RawWalks, CompoundDocumentSizeAndType) {
  // Most cases expect 5632, the end of the last used sector; the Visio one expects 1024 bytes
  // more. "WordDocumentX" must not pass for "WordDocument", while "Pictures and more" is accepted
  // by its beginning. The "\x01" literal is split because the C of "CompObj" would otherwise join
  // the hex escape.
  struct Case {
    const char* name;
    std::vector<std::string> names;
    uint32_t type;
    uint64_t size;
  } cases[] = {
      {"WordDocument", {"Root Entry", "WordDocument"}, 21, 5632},
      {"Workbook", {"Root Entry", "Workbook"}, 67, 5632},
      {"Book second", {"Root Entry", "x", "Book"}, 67, 5632},
      {"PowerPoint", {"Root Entry", "y", "z", "PowerPoint Document"}, 48, 5632},
      {"Pictures", {"Root Entry", "Pictures and more"}, 48, 5632},
      {"Visio", {"Root Entry", "VisioDocument"}, 62, 6656},
      {"Access project", {"Root Entry", "PropData", "Forms", "Reports"}, 3, 5632},
      {"Publisher", {"Root Entry", "Objects", "Quill", "Escher"}, 49, 5632},
      {"Project", {"Root Entry", "\x01" "CompObj", "   19", "   29"}, 43, 5632},
      {"WordPerfect", {"Root Entry", "PerfectOffice_MAIN", "PerfectOffice_OBJECTS"}, 65, 5632},
      {"nothing known", {"Root Entry", "Stuff", "WordDocumentX"}, 39, 5632},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = Ole(c.names);
    Planted p(f.b);
    FileOLEAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    // The match gives the general type 44. The size walk reads the directory and replaces it with
    // the specific one, or with 39 when no name is known.
    EXPECT_EQ(p.hit.dwFileType, 44u);
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.dwFileType, c.type);
    EXPECT_EQ(p.hit.llFileSize, c.size);
  }
}

// Documents whose main stream comes after entry 3: LibreOffice's Word files
// put it in the directory's second sector.
TEST_F(RawWalks, CompoundDocumentTypeFromTheRootsStreams) {
  for (auto doc : {std::make_pair("letter.doc", 21u), std::make_pair("workbook.xls", 67u)}) {
    SCOPED_TRACE(doc.first);
    std::vector<uint8_t> bytes =
        lmxtest::ReadFileBytes(lmxtest::NativePath(std::string(LMX_OFFICE_DOCUMENTS) + doc.first));
    ASSERT_GT(bytes.size(), 4096u);
    Planted p(bytes);
    FileOLEAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    ASSERT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.dwFileType, doc.second);
    EXPECT_EQ(p.hit.llFileSize, bytes.size());
  }
  // Hand-made: the directory in sectors 1 and 2, six entries; entry 5 is a
  // stream below the root, or below a storage of its own (an embedded object).
  struct Case {
    const char* what;
    uint32_t rootChild, storageChild;
    uint8_t type5;
    uint32_t want;
  } cases[] = {
      {"a stream of the root", 5, 0xFFFFFFFF, 2, 21},
      {"a stream of an embedded storage", 4, 5, 2, 39},
      {"a storage, not a stream", 5, 0xFFFFFFFF, 1, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = Ole({"Root Entry", "CompObj", "Ole", "1Table"});
    const size_t fat = 512;
    // Ole() made sector 2 the start of the stream's chain. It becomes the second directory sector
    // here, at file offset 3 * 512, holding entries 4 and 5.
    f.put32(fat + 4, 2);  // the directory goes on in sector 2
    f.put32(fat + 8, 0xFFFFFFFE);
    PutName(f, 3 * 512, "SummaryInformation");
    PutName(f, 3 * 512 + 128, "WordDocument");
    f.b[2 * 512 + 66] = 5;
    for (int e = 0; e < 6; ++e) {
      const size_t at = (e < 4 ? 2 * 512 : 3 * 512) + 128 * (e % 4);
      // The links at 68, 72 and 76 are left sibling, right sibling and child. They are set to
      // 0xFFFFFFFF first, since a 0 would link to entry 0, the root.
      f.put32(at + 68, 0xFFFFFFFF);
      f.put32(at + 72, 0xFFFFFFFF);
      f.put32(at + 76, 0xFFFFFFFF);
      if (e > 0) f.b[at + 66] = 2;
    }
    // Entries 1 to 4 are siblings: 1 <- 2 -> 3, 3 -> 4; entry 5 hangs below
    // the root or below entry 4.
    f.put32(2 * 512 + 76, 2);
    f.put32(2 * 512 + 128 * 2 + 68, 1);
    f.put32(2 * 512 + 128 * 2 + 72, 3);
    f.put32(2 * 512 + 128 * 3 + 72, 4);
    // As right sibling of entry 4, entry 5 belongs to the root's own streams. A rootChild of 4
    // adds no link here; entry 5 then hangs below entry 4, which is turned into a storage.
    if (c.rootChild == 5) f.put32(3 * 512 + 72, 5);
    if (c.storageChild == 5) {
      f.b[3 * 512 + 66] = 1;
      f.put32(3 * 512 + 76, 5);
    }
    // This comes after the loop, which had made every entry but the root a stream. The name
    // "WordDocument" counts when entry 5 is a stream (2) directly below the root.
    f.b[3 * 512 + 128 + 66] = c.type5;
    Planted p(f.b);
    FileOLEAnalyser a;
    ASSERT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.dwFileType, c.want);
  }
}

TEST_F(RawWalks, CompoundDocumentWithoutDirectoryOrFatOrWithLargeSectors) {
  FileOLEAnalyser a;
  {
    SCOPED_TRACE("directory unreadable");
    Bytes f = Ole({"Root Entry", "WordDocument"});
    // Sector 5000 lies far behind the 21 sectors of the device, so the directory can't be read.
    // The size still comes from the FAT; only the type falls back to 39.
    f.put32(48, 5000);
    Planted p(f.b);
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.dwFileType, 39u);
    EXPECT_EQ(p.hit.llFileSize, 5632u);
  }
  {
    SCOPED_TRACE("no FAT sector");
    Bytes f = Ole({"Root Entry", "WordDocument"}, 9, 9, false);
    Planted p(f.b);
    EXPECT_FALSE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, 0u);
  }
  {
    SCOPED_TRACE("4096-byte sectors");
    Bytes f = Ole({"Root Entry", "WordDocument"}, 9, 12);
    Planted p(f.b);
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.dwFileType, 21u);
    EXPECT_EQ(p.hit.llFileSize, 11u * 4096);
  }
  {
    SCOPED_TRACE("sector shift 10");
    Bytes f = Ole({"Root Entry", "WordDocument"});
    // Only the shift field changes, the layout remains that of 512-byte sectors. 9 and 12 are
    // accepted above, 10 is refused.
    f.b[30] = 10;
    Planted p(f.b);
    EXPECT_FALSE(a.ComputeFileSize(&p.hit, &p.dev));
  }
  {
    SCOPED_TRACE("extra FAT list beyond the maximum");
    GetScanSettings()->RawSettings.llMaxRawFileSize = 1000000;
    Bytes f = Ole({"Root Entry", "WordDocument"});
    f.put32(68, 5000);  // 2.5 MB into the file
    // With 6000 sectors behind the file, sector 5000 can be read from the device. The refusal must
    // therefore come from the maximum of 1000000 bytes and not from a failed read.
    Planted p(f.b, 6000);
    for (uint64_t s = 0; s < p.dev.GetTotalSectors(); ++s)
      for (int i = 0; i < 128; ++i) p.dev.Sector(s)[4 * i] = 0x10;  // every list entry names a sector
    // The loop also wrote into the document's own sectors, so the document is put back over them.
    std::memcpy(p.dev.Sector(2), f.b.data(), f.size());
    EXPECT_FALSE(a.ComputeFileSize(&p.hit, &p.dev));
  }
}

// ---------------------------------------------------------------- Access

TEST_F(RawWalks, AccessPageWalk) {
  // Makes a 2048-byte first page with the signature, then one page for each type given,
  // recognisable by its first byte.
  auto mdb = [](std::vector<uint8_t> pageTypes) {
    Bytes f;
    f.u8(0).u8(1).u8(0).u8(0).str("Standard Jet DB").u8(0);
    f.b.resize(2048, 0x22);
    for (uint8_t t : pageTypes) {
      f.u8(t);
      f.b.resize(f.size() + 2047, 0x33);
    }
    return f;
  };
  struct Case {
    const char* name;
    Bytes file;
    uint64_t size;
  } cases[] = {{"page types 1 then 6", mdb({1, 6}), 4096},
               {"page type 0x80 is none", mdb({1, 2, 0x80, 1}), 6144},
               {"no second page", mdb({}), 2048}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no room behind, the device ends with the file, so for "no second page" there is nothing
    // to read after the first 2048 bytes. In the other cases a page of type 6 or 0x80 ends the
    // count, even with a page of type 1 behind it.
    Planted p(c.file.b, 0);
    FileMDBAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, c.size);
  }
}

// A gzip member: header (with the optional fields the flags ask for), the
// data deflated by zlib, then CRC-32 and length.
Bytes Gzip(const std::vector<uint8_t>& data, uint8_t flags) {
  Bytes g;
  g.u8(0x1F).u8(0x8B).u8(0x08).u8(flags).u32(0).u8(2).u8(3);
  // The optional fields must come in this order: extra data with its length, name, comment, header
  // CRC. 0xBEEF is not a real CRC, and the size is expected all the same.
  if (flags & 0x04) g.u16(5).str("extra");
  if (flags & 0x08) g.str("name.txt").u8(0);
  if (flags & 0x10) g.str("a comment").u8(0);
  if (flags & 0x02) g.u16(0xBEEF);
  z_stream zs = {};
  // Negative window bits make zlib write a bare deflate stream, as the gzip header and trailer are
  // added by hand. The checks are EXPECT because ASSERT can't be used in a function that returns a
  // value.
  EXPECT_EQ(Z_OK, deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH completes
  // the stream.
  std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  deflateEnd(&zs);
  g.b.insert(g.b.end(), out.begin(), out.end());
  g.u32(uint32_t(crc32(0, data.data(), uInt(data.size())))).u32(uint32_t(data.size()));
  return g;
}

std::vector<uint8_t> Text(size_t n) {
  std::vector<uint8_t> v(n);
  // Fifteen characters repeat, shifted by one code every 1000 bytes, which packs well.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t("gzip walk text "[i % 15] + (i / 1000) % 7);
  return v;
}

// A generator with a fixed seed gives the same bytes on each run. They hardly compress, so the
// packed stream stays about as long as the input.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (uint8_t& b : v) {
    x = x * 1103515245 + 12345;
    b = uint8_t(x >> 23);
  }
  return v;
}

// A member ends after its deflate stream and trailer; one whose stream does
// not end (cut, damaged, or past the maximum) takes the maximum.
TEST_F(RawWalks, GzipEndsAfterItsDeflateStreamAndTrailer) {
  struct Case {
    const char* name;
    Bytes file;
    uint64_t size;  // 0: the member's own length
  };
  Bytes cut = Gzip(Text(40000), 0);
  cut.b.resize(cut.size() / 2);
  Bytes damaged = Gzip(Text(3000), 0x08);
  // Ten header bytes and nine of "name.txt" with its zero put the start of the deflate stream at
  // offset 19.
  damaged.b[10 + 9] = 0x07;  // the first block: final, reserved type 3
  Bytes reserved = Gzip(Text(3000), 0x20);
  Case cases[] = {
      {"plain", Gzip(Text(3000), 0), 0},
      {"every optional header field", Gzip(Text(3000), 0x1E), 0},
      {"stored blocks across windows of the reader", Gzip(Noise(700000), 0x08), 0},
      {"empty", Gzip({}, 0), 0},
      {"cut in the middle", cut, 50000000},
      {"damaged stream", damaged, 50000000},
      {"reserved flag bits", reserved, 50000000},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planted p(c.file.b);
    FileGZAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, c.size ? c.size : c.file.size());
  }
  // A member longer than the maximum keeps the maximum.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 2000;
  Planted p(Gzip(Noise(5000), 0).b);
  FileGZAnalyser a;
  ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
  EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
  EXPECT_EQ(p.hit.llFileSize, 2000u);
}

// The deflate streams zlib writes at every level and strategy, with flushes
// that put empty stored blocks and block ends anywhere, and a stream whose
// content is a hundred times the maximum: each ends where zlib ends it.
TEST_F(RawWalks, GzipStreamsOfEveryBlockKindEndWhereZlibEndsThem) {
  struct Case {
    const char* name;
    int level, strategy, flush;  // flush: every 1000 input bytes (Z_NO_FLUSH: none)
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> mixed = Text(30000);
  const std::vector<uint8_t> noise = Noise(20000);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  std::vector<uint8_t> short1(1, 'x'), zeros(10000000, 0);
  std::vector<Case> cases = {
      {"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, mixed},
      {"fastest", 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, mixed},
      {"default", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, mixed},
      {"fixed codes", 9, Z_FIXED, Z_NO_FLUSH, mixed},
      {"Huffman only", 9, Z_HUFFMAN_ONLY, Z_NO_FLUSH, mixed},
      {"runs only", 9, Z_RLE, Z_NO_FLUSH, mixed},
      {"filtered", 9, Z_FILTERED, Z_NO_FLUSH, mixed},
      {"sync flushes", 9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, mixed},
      {"full flushes", 5, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, mixed},
      {"partial flushes", 5, Z_FIXED, Z_PARTIAL_FLUSH, mixed},
      {"block ends", 3, Z_DEFAULT_STRATEGY, Z_BLOCK, mixed},
      {"one byte", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, short1},
      {"one byte, fixed", 9, Z_FIXED, Z_NO_FLUSH, short1},
      {"a hundred times the maximum of zeros", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, zeros},
  };
  GetScanSettings()->RawSettings.llMaxRawFileSize = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z_stream zs = {};
    ASSERT_EQ(Z_OK, deflateInit2(&zs, c.level, Z_DEFLATED, -MAX_WBITS, 8, c.strategy));
    // Each flush adds bytes that deflateBound does not allow for, hence the extra room.
    std::vector<uint8_t> out(deflateBound(&zs, uLong(c.data.size())) + 100000);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    for (size_t at = 0; at < c.data.size();) {
      // Without flushes the input goes in whole and the loop runs once; otherwise in pieces of
      // 1000 bytes. The last piece is given without a flush, as Z_FINISH closes the stream
      // afterwards.
      const size_t n = c.flush == Z_NO_FLUSH ? c.data.size() : std::min<size_t>(1000, c.data.size() - at);
      zs.next_in = const_cast<Bytef*>(c.data.data() + at);
      zs.avail_in = uInt(n);
      at += n;
      ASSERT_EQ(Z_OK, deflate(&zs, at < c.data.size() ? c.flush : Z_NO_FLUSH));
    }
    ASSERT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    deflateEnd(&zs);
    Bytes g;
    g.u8(0x1F).u8(0x8B).u8(0x08).u8(0).u32(0).u8(2).u8(3);
    g.b.insert(g.b.end(), out.begin(), out.end());
    g.u32(uint32_t(crc32(0, c.data.data(), uInt(c.data.size())))).u32(uint32_t(c.data.size()));
    // A longer member would be reported as the maximum and the comparison below would say nothing.
    // The ten million zeros also stay under it when packed, which shows that the limit applies to
    // packed bytes and not to the content.
    ASSERT_LT(g.size(), 100000u);
    // The rest of the last sector is then overwritten with 0xA5. If the member ends on a sector
    // boundary that is the whole next sector, which the room behind the file provides.
    Planted p(g.b);
    // What follows the member on the device is no part of it.
    std::memset(p.dev.Sector(2) + g.size(), 0xA5, 512 - g.size() % 512);
    FileGZAnalyser a;
    ASSERT_TRUE(a.MatchSignature(p.dev.Sector(2), &p.hit));
    EXPECT_TRUE(a.ComputeFileSize(&p.hit, &p.dev));
    EXPECT_EQ(p.hit.llFileSize, g.size());
  }
}

}  // namespace
