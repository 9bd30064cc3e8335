/*
 * Exercises a sectioned state-file store from both ends: the bytes a writer leaves on disk, and
 * what a reader gives back or refuses. Files are commonly built by WriteFile in the order Open,
 * SetVersion, then BeginSection, Write and EndSection per section. They are then read through a
 * second store object or parsed byte by byte with ChunksOfFirstSection. Errors arrive as
 * exceptions, which ErrorOf turns into numbers to compare. A code such as 7 stays with the store
 * until its next Open, so several tests reopen a file between two expected failures.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recovery/rsdata.h"
#include "recovery/tests/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The number goes into both the first field and the last byte, so SectionId(1) and SectionId(2)
// differ at both ends of the GUID and agree in between.
GUID SectionId(uint32_t n) {
  GUID g = {0x5EC70000u + n, 0x1234, 0x4ABC, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, uint8_t(n)}};
  return g;
}

// WrongMode and NoOpenSection ask for the same tag twice while the first file is still open, so
// they count on MakeTempDir handing out a new folder per call.
std::string TempState(const char* tag) { return lmxtest::MakeTempDir(tag) + "state.rdf"; }

// Writes in the small pieces the nested Save operations use, with a large one now and then.
void WritePieces(IRSData* rs, const Bytes& data) {
  // The sizes repeat in a cycle. The first four writes end at byte 15 and the fifth at 1015, so
  // the 70000-byte one starts off a chunk edge and crosses many 4096-byte chunks.
  static const size_t steps[] = {4, 8, 2, 1, 1000, 70000, 4};
  size_t at = 0, i = 0;
  while (at < data.size()) {
    size_t n = steps[i++ % 7];
    // Clamps the last piece to what is left, so the total written is exactly data.size(); empty
    // data makes no Write call.
    if (n > data.size() - at) n = data.size() - at;
    rs->Write(data.data() + at, uint32_t(n));
    at += n;
  }
}

Bytes ReadPieces(IRSData* rs, size_t total) {
  // Deliberately out of step with WritePieces: after 3 bytes, the 4096-byte read covers payload
  // bytes 3 to 4098 and so needs two chunks.
  static const size_t steps[] = {3, 4096, 1, 9000, 2, 600000};
  Bytes out(total);
  size_t at = 0, i = 0;
  while (at < total) {
    size_t n = steps[i++ % 6];
    if (n > total - at) n = total - at;
    rs->Read(out.data() + at, uint32_t(n));
    at += n;
  }
  return out;
}

// Runs f and answers the code it threw, or 0 when nothing was thrown. The codes met in these tests
// are 2 for a bad header value, 3 for the wrong mode, 5 for payload that cannot be read, 6 for a
// failed write, 7 for a section not found and 8 for no open section.
int ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (IRSException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// A failed ASSERT here leaves only this helper, not the calling test, which then goes on with an
// incomplete file. SetVersion must precede the sections because it creates the file header.
void WriteFile(const std::string& path, const std::vector<std::pair<GUID, Bytes>>& sections, int version = 2) {
  CRSDataEx w(RS_MODE_WRITE);
  ASSERT_TRUE(w.Open(path.c_str(), true));
  ASSERT_TRUE(w.SetVersion(version));
  for (const auto& s : sections) {
    w.BeginSection(s.first);
    WritePieces(&w, s.second);
    w.EndSection();
  }
  w.Close();
}

// One chunk as it lies on disk. In the header, bit 15 marks deflated data, bits 12 to 14 stay
// zero, and the low 12 bits hold the stored length minus one, so 0x0FFF means 4096 raw bytes.
struct Chunk {
  uint16_t header;
  Bytes stored;
};

// Parses the first section's chunks straight from the file bytes.
std::vector<Chunk> ChunksOfFirstSection(const Bytes& file, uint32_t* sectionLength) {
  std::vector<Chunk> chunks;
  // 160 is the 124-byte file header plus a 36-byte section header. The latter opens with the same
  // magic as the file and ends with a four-byte length at offset 156.
  EXPECT_GE(file.size(), 160u);
  if (file.size() < 160) return chunks;
  EXPECT_EQ(0, std::memcmp(file.data() + 124, RSFileMagic, 16));
  // Little-endian. The top byte is widened to unsigned before the shift, since shifting a promoted
  // int by 24 could run into its sign bit.
  uint32_t len = file[156] | (file[157] << 8) | (file[158] << 16) | (uint32_t(file[159]) << 24);
  *sectionLength = len;
  size_t at = 160, end = 160 + len;
  EXPECT_LE(end, file.size());
  // EXPECT does not stop the function, so the bounds are tested again here and before the copy to
  // keep a bad length from reading outside the file bytes.
  while (at + 2 <= end && end <= file.size()) {
    Chunk c;
    c.header = uint16_t(file[at] | (file[at + 1] << 8));
    size_t n = (c.header & 0xFFF) + 1;
    EXPECT_LE(at + 2 + n, end);
    if (at + 2 + n > end) break;
    c.stored.assign(file.begin() + at + 2, file.begin() + at + 2 + n);
    chunks.push_back(c);
    at += 2 + n;
  }
  // Holds only if the chunks fill the section exactly, with no stray byte after the last one.
  EXPECT_EQ(end, at);
  return chunks;
}

}  // namespace

TEST(RSData, SectionsRoundTrip) {
  Bytes text = rstest::TextFile();
  ASSERT_FALSE(text.empty());
  // Sizes on and beside multiples of 4096, up to 128 chunks (524288), where a partial last chunk
  // appears or vanishes: 4096 bytes make one chunk, 4097 make two.
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 8193, 524287, 524288, 524289, 1300000};
  std::vector<std::pair<GUID, Bytes>> sections;
  uint32_t n = 0;
  for (size_t size : sizes) {
    // Each size is written as zeros, random bytes and text, so that strongly packed, raw and
    // ordinarily deflated chunks all meet the same edges.
    sections.push_back({SectionId(n++), Bytes(size, 0)});
    sections.push_back({SectionId(n++), rstest::RandomBytes(size, uint32_t(size))});
    sections.push_back({SectionId(n++), rstest::Sized(text, size)});
  }
  std::string path = TempState("rt");
  WriteFile(path, sections);

  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  ASSERT_TRUE(r.IsValid());
  EXPECT_EQ(2, r.GetVersion());
  // Backwards, so that every lookup walks past other sections.
  for (size_t i = sections.size(); i-- > 0;) {
    SCOPED_TRACE(i);
    ASSERT_EQ(1, r.BeginSection(sections[i].first));
    const Bytes& want = sections[i].second;
    uint32_t len = r.GetSectionLength();
    // Rounds up: 4097 bytes give (4097 + 4095) / 4096 = 2 chunks, and an empty section gives 0.
    size_t chunks = (want.size() + 4095) / 4096;
    // A chunk takes at least its two header bytes and one stored byte, and at most two bytes more
    // than its payload, as data that does not shrink is kept raw. For 4097 bytes the length must
    // lie between 6 and 4101.
    EXPECT_GE(len, chunks * 3);
    EXPECT_LE(len, want.size() + chunks * 2);
    EXPECT_TRUE(ReadPieces(&r, want.size()) == want);
    EXPECT_EQ(5, ErrorOf([&] { uint8_t b; r.Read(&b, 1); })) << "past the payload";
    r.Open(path.c_str(), false);  // clears that error
  }
  r.Close();
}

TEST(RSData, ChunkLayout) {
  std::string dir = lmxtest::MakeTempDir("chunks");
  struct Case {
    Bytes data;
    size_t chunks;
    bool compressed;
  };
  // Files are named by position in this table and the check after the loop reopens 1.rdf, so the
  // 8193-byte case must stay second. Counts follow from 4096-byte pieces: 10000 bytes are 4096 +
  // 4096 + 1808, hence 3 chunks.
  Case cases[] = {
      {Bytes(8192, 0), 2, true},
      {Bytes(8193, 0), 3, true},
      {rstest::RandomBytes(4096, 11), 1, false},
      {rstest::RandomBytes(10000, 12), 3, false},
      {Bytes(), 0, false},
      // Sections of more than one buffer: the same layout, in order.
      {Bytes(2 * kRSWriteBufferSize + 5000, 0), 2 * kRSWriteBufferSize / 4096 + 2, true},
      {rstest::RandomBytes(2 * kRSWriteBufferSize + 5000, 13), 2 * kRSWriteBufferSize / 4096 + 2, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k);
    std::string path = dir + std::to_string(k++) + ".rdf";
    WriteFile(path, {{SectionId(1), c.data}});
    uint32_t len = 0;
    std::vector<Chunk> chunks = ChunksOfFirstSection(lmxtest::ReadFileBytes(path), &len);
    ASSERT_EQ(c.chunks, chunks.size());
    Bytes joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& ch = chunks[i];
      EXPECT_EQ(0, ch.header & 0x7000);
      // Every chunk but the last carries 4096 payload bytes. For 8193 bytes the third one gets
      // 8193 - 4096 * 2 = 1.
      size_t piece = i + 1 < chunks.size() ? 4096 : c.data.size() - 4096 * i;
      // A single byte cannot shrink as a zlib stream, so even a compressible case ends in a raw
      // chunk when one byte is left over.
      if (c.compressed && piece > 1) {
        ASSERT_TRUE(ch.header & 0x8000);
        Bytes out(4096);
        // uncompress takes the room available here and replaces it with the size produced. A
        // stream that unpacks to more than 4096 bytes would therefore fail instead of overrunning
        // the buffer.
        uLongf outLen = out.size();
        ASSERT_EQ(Z_OK, uncompress(out.data(), &outLen, ch.stored.data(), ch.stored.size()));
        out.resize(outLen);
        EXPECT_LT(ch.stored.size(), piece);
        joined.insert(joined.end(), out.begin(), out.end());
      } else {
        // Comparing the whole header also proves the deflate bit is clear: a full raw chunk reads
        // 0x0FFF, a one-byte chunk 0.
        EXPECT_EQ(piece - 1, ch.header) << "stored raw";
        joined.insert(joined.end(), ch.stored.begin(), ch.stored.end());
      }
    }
    EXPECT_TRUE(joined == c.data);
  }
  // 8193 bytes: the last chunk holds one stored byte, header 0.
  uint32_t len = 0;
  std::vector<Chunk> chunks = ChunksOfFirstSection(lmxtest::ReadFileBytes(dir + "1.rdf"), &len);
  ASSERT_EQ(3u, chunks.size());
  EXPECT_EQ(0, chunks[2].header);
#ifndef _WIN32
  // The deflated chunks are plain zlib streams to a decoder no one here wrote.
  std::string in = dir + "chunk.z", out = dir + "chunk.out";
  ASSERT_TRUE(lmxtest::WriteFileBytes(in, chunks[0].stored.data(), chunks[0].stored.size()));
  // Needs python3 on the path. The binary buffers of stdin and stdout are used so that no text
  // decoding touches the bytes.
  std::string cmd = "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))' < '" +
                    in + "' > '" + out + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  EXPECT_TRUE(lmxtest::ReadFileBytes(out) == Bytes(4096, 0));
#endif
}

// Every chunk depends on its own bytes: a buffer packed by helpers beside the
// caller is the bytes one deflater makes alone, chunk after chunk.
TEST(RSDataPacker, TheSameChunksWithAnyNumberOfHelpers) {
  Bytes lines;
  for (int i = 0; lines.size() < 300001; ++i) {
    char line[48];
    int n = std::snprintf(line, sizeof line, "d%05d/f%07d.dat %d\n", i / 1000, i, i * 7);
    lines.insert(lines.end(), line, line + n);
  }
  // Cuts the text to 300001 bytes, which is 73 full chunks and a last one of 993 bytes.
  lines.resize(300001);
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"one byte", Bytes(1, 7)},
      {"a chunk and a byte", Bytes(4097, 'x')},
      {"names", lines},
      {"zeros, a whole buffer", Bytes(kRSWriteBufferSize, 0)},
      {"random, a byte short of a buffer", rstest::RandomBytes(kRSWriteBufferSize - 1, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference result: one deflater goes through the chunks in order on this thread, and its
    // packed pieces are joined without gaps.
    CRSChunkDeflater alone;
    Bytes expected;
    for (size_t at = 0; at < c.data.size(); at += kRSChunkSize) {
      uint8_t room[kRSPackedChunkRoom];
      const size_t n = std::min<size_t>(kRSChunkSize, c.data.size() - at);
      expected.insert(expected.end(), room, room + alone.Pack(c.data.data() + at, unsigned(n), room));
    }
    for (unsigned helpers : {0u, 1u, 2u, CRSChunkPacker::kMostHelpers}) {
      SCOPED_TRACE(helpers);
      CRSChunkPacker packer;
      // StartHelpers answers how many helpers it started. With 0 the caller has to pack everything
      // itself, and the bytes must still be the same.
      EXPECT_EQ(helpers, packer.StartHelpers(helpers));
      // Twice: the second buffer goes to helpers already waiting.
      for (int round = 0; round < 2; ++round) {
        // Room for the worst case of a whole buffer, filled with 0xEE so that a byte left
        // unwritten does not pass for a zero.
        Bytes out(kRSWriteBufferSize / kRSChunkSize * kRSPackedChunkRoom, 0xEE);
        // Helpers may still be using both buffers after Begin returns, so neither is touched until
        // Finish has answered the packed size.
        packer.Begin(c.data.data(), uint32_t(c.data.size()), out.data());
        out.resize(packer.Finish());
        EXPECT_TRUE(out == expected);
      }
    }
  }
}

// A section left while a buffer is being packed: its store still closes, or
// opens the next file, cleanly, and that file is whole.
TEST(RSDataPacker, ASectionLeftWhilePacking) {
  // Three full buffers and 100 bytes, so packing has been started by the time the section is
  // abandoned.
  const Bytes data = rstest::RandomBytes(3 * kRSWriteBufferSize + 100, 21);
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen);
    std::string path = TempState("left");
    {
      // The inner scope matters: the store is destroyed, and its file closed, before the reader
      // below opens anything.
      CRSDataEx w(RS_MODE_WRITE);
      ASSERT_TRUE(w.Open(TempState("left-cut").c_str(), true));
      w.SetVersion(1);
      w.BeginSection(SectionId(1));
      w.Write(data.data(), uint32_t(data.size()));  // a buffer in hand, no end
      // Here the same object goes on to a second file, and nothing of the abandoned section may
      // leak into it. In the other round the store is just destroyed and WriteFile makes the
      // second file.
      if (reopen) {
        ASSERT_TRUE(w.Open(path.c_str(), true));
        w.SetVersion(1);
        w.BeginSection(SectionId(2));
        WritePieces(&w, data);
        w.EndSection();
      }
    }
    if (!reopen) WriteFile(path, {{SectionId(2), data}});
    CRSDataEx r(RS_MODE_READ);
    ASSERT_TRUE(r.Open(path.c_str(), false));
    r.BeginSection(SectionId(2));
    EXPECT_TRUE(ReadPieces(&r, data.size()) == data);
  }
}

TEST(RSData, HeaderOperations) {
  std::string path = TempState("hdr");
  {
    CRSDataEx w(RS_MODE_WRITE);
    ASSERT_FALSE(w.Open(nullptr, true));
    ASSERT_FALSE(w.Open("", true));
    ASSERT_TRUE(w.Open(path.c_str(), true));
    // SetVersion is what writes the header, so before it there is no description field to fill.
    EXPECT_FALSE(w.SetDescription("no header yet"));
    ASSERT_TRUE(w.SetVersion(4));
    // 150 characters exceed the 100-byte field and are still accepted; the file size checked below
    // shows that they did not spill past the header.
    EXPECT_TRUE(w.SetDescription(std::string(150, 'd').c_str()));
    EXPECT_TRUE(w.SetDescription("short"));
    w.Close();
  }
  Bytes file = lmxtest::ReadFileBytes(path);
  // 16 bytes of magic, 4 of version, 4 of description length and 100 of description make 124.
  ASSERT_EQ(124u, file.size());
  EXPECT_EQ(0, std::memcmp(file.data(), RSFileMagic, 16));
  EXPECT_EQ(4, file[16]);
  EXPECT_EQ(5, file[20]);
  // Offset 29 is the byte right after "short". It still holds a 'd' of the longer text, so no
  // terminator is stored and a reader must go by the length, here 5.
  EXPECT_EQ('d', file[24 + 5]) << "later description bytes keep their content";

  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(4, r.GetVersion());
  char buf[200];
  EXPECT_TRUE(r.GetDescription(buf, sizeof buf));
  EXPECT_STREQ("short", buf);
  // The size counts the terminator: 3 leaves room for two characters, 1 for none, and 0 is refused
  // because not even the terminator fits.
  EXPECT_TRUE(r.GetDescription(buf, 3));
  EXPECT_STREQ("sh", buf);
  EXPECT_TRUE(r.GetDescription(buf, 1));
  EXPECT_STREQ("", buf);
  EXPECT_FALSE(r.GetDescription(buf, 0));
  EXPECT_FALSE(r.GetDescription(nullptr, 10));
  EXPECT_EQ(7, ErrorOf([&] { r.BeginSection(SectionId(1)); })) << "a header-only file has no sections";
  r.Close();

  // Hand-patched headers.
  struct Patch {
    const char* name;
    size_t size;  // file length kept
    int at;
    uint32_t value;
    bool valid;
    // Since -1 stands for a throw, -2 stands for GetVersion returning -1 without one.
    int versionResult;  // -1: throws error 2
    int descriptionError;
  };
  // Validity and the getters are judged separately. A foreign magic makes the file invalid yet
  // version 4 is still answered, while a description length of 101 leaves it valid and only
  // GetDescription throws.
  const Patch patches[] = {
      {"as written", 124, -1, 0, true, 4, 0},
      {"version 5", 124, 16, 5, false, -1, 0},
      {"version 0", 124, 16, 0, false, 0, 0},
      {"negative version", 124, 16, 0xFFFFFFFFu, false, -2, 0},
      {"description 100", 124, 20, 100, true, 4, 0},
      {"description 101", 124, 20, 101, true, 4, 2},
      {"description negative", 124, 20, 0x80000000u, true, 4, 2},
      {"foreign magic", 124, 0, 0x12345678u, false, 4, 0},
      {"short file", 100, -1, 0, false, 0, 0},
      {"empty file", 0, -1, 0, false, 0, 0},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    Bytes b(file.begin(), file.begin() + p.size);
    // A negative offset means no patch; otherwise four bytes are replaced, lowest byte first, as
    // the header stores its integers.
    if (p.at >= 0)
      for (int i = 0; i < 4; ++i) b[p.at + i] = uint8_t(p.value >> (8 * i));
    std::string pp = TempState("patch");
    ASSERT_TRUE(lmxtest::WriteFileBytes(pp, b.data(), b.size()));
    ASSERT_TRUE(r.Open(pp.c_str(), false));
    EXPECT_EQ(p.valid, r.IsValid());
    int version = 0;
    int err = ErrorOf([&] { version = r.GetVersion(); });
    if (p.versionResult == -1) {
      EXPECT_EQ(2, err);
    } else {
      EXPECT_EQ(0, err);
      EXPECT_EQ(p.versionResult == -2 ? -1 : p.versionResult, version);
    }
    // Opened again so that an error 2 from GetVersion does not carry over into the description
    // check.
    ASSERT_TRUE(r.Open(pp.c_str(), false));
    bool got = false;
    err = ErrorOf([&] { got = r.GetDescription(buf, sizeof buf); });
    EXPECT_EQ(p.descriptionError, err);
    if (!err) {
      // A file shorter than the full header must answer false without throwing.
      EXPECT_EQ(p.size == 124, got);
    }
    r.Close();
  }
}

TEST(RSData, WrongMode) {
  std::string path = TempState("mode");
  WriteFile(path, {{SectionId(1), Bytes(10, 1)}});
  CRSDataEx r(RS_MODE_READ), w(RS_MODE_WRITE);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  // With a section open, the code 3 expected below cannot be confused with the 8 given for having
  // none.
  r.BeginSection(SectionId(1));
  uint8_t b[10] = {};
  char text[10];
  EXPECT_EQ(3, ErrorOf([&] { r.Write(b, 1); }));
  EXPECT_EQ(3, ErrorOf([&] { r.SetVersion(1); }));
  EXPECT_EQ(3, ErrorOf([&] { r.SetDescription("x"); }));
  // Unlike the calls above, WriteHeader reports the wrong mode by its result and not by an
  // exception.
  EXPECT_FALSE(r.WriteHeader(nullptr));
  ASSERT_TRUE(w.Open(TempState("mode").c_str(), true));
  w.SetVersion(1);
  w.BeginSection(SectionId(1));
  EXPECT_EQ(3, ErrorOf([&] { w.Read(b, 1); }));
  EXPECT_EQ(3, ErrorOf([&] { w.GetVersion(); }));
  EXPECT_EQ(3, ErrorOf([&] { w.GetDescription(text, sizeof text); }));
}

TEST(RSData, NoOpenSection) {
  std::string path = TempState("noopen");
  WriteFile(path, {{SectionId(1), Bytes(10, 1)}});
  uint8_t b[4] = {};
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  EXPECT_EQ(8, ErrorOf([&] { r.Read(b, 1); }));
  // Reopening clears the 8 from the previous call, so this one has to raise its own.
  ASSERT_TRUE(r.Open(path.c_str(), false));
  EXPECT_EQ(8, ErrorOf([&] { r.GetSectionLength(); }));
  ASSERT_TRUE(r.Open(path.c_str(), false));
  r.BeginSection(SectionId(1));
  r.EndSection();
  EXPECT_EQ(8, ErrorOf([&] { r.Read(b, 1); })) << "after EndSection";

  CRSDataEx w(RS_MODE_WRITE);
  ASSERT_TRUE(w.Open(TempState("noopen").c_str(), true));
  w.SetVersion(1);
  EXPECT_EQ(8, ErrorOf([&] { w.Write(b, 4); }));
}

// The error code stays for the file but a newly opened file starts clean.
TEST(RSData, SectionNotFoundSticksUntilOpen) {
  std::string path = TempState("nf");
  WriteFile(path, {{SectionId(1), Bytes(100, 1)}, {SectionId(2), Bytes(100, 2)}});
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  EXPECT_EQ(7, ErrorOf([&] { r.BeginSection(SectionId(9)); }));
  // Section 2 does exist; the 7 comes from the failed search before it.
  EXPECT_EQ(7, ErrorOf([&] { r.BeginSection(SectionId(2)); })) << "same file: the code stays";
  EXPECT_EQ(2, r.GetVersion()) << "a good version is still answered";
  ASSERT_TRUE(r.Open(path.c_str(), false));
  EXPECT_EQ(0, ErrorOf([&] {
    r.BeginSection(SectionId(2));
    Bytes got(100);
    r.Read(got.data(), 100);
    EXPECT_TRUE(got == Bytes(100, 2));
    r.EndSection();
  }));

  CRSDataEx w(RS_MODE_WRITE);
  uint8_t b = 0;
  // A mode error raised before any file is open is cleared by the first Open just like a later
  // one.
  EXPECT_EQ(3, ErrorOf([&] { w.Read(&b, 1); }));
  std::string out = TempState("nf");
  ASSERT_TRUE(w.Open(out.c_str(), true));
  EXPECT_EQ(0, ErrorOf([&] {
    w.SetVersion(1);
    w.BeginSection(SectionId(3));
    w.Write(&b, 1);
    w.EndSection();
  }));
}

TEST(RSData, FirstOfTwoEqualSectionsWins) {
  std::string path = TempState("dup");
  // The writer accepts a repeated id. The reader searches from the front, so the 'b' section hides
  // the 'c' one.
  WriteFile(path, {{SectionId(1), Bytes(10, 'a')}, {SectionId(5), Bytes(10, 'b')}, {SectionId(5), Bytes(10, 'c')}});
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  r.BeginSection(SectionId(5));
  Bytes got(10);
  r.Read(got.data(), 10);
  EXPECT_TRUE(got == Bytes(10, 'b'));
}

TEST(RSData, EmptySectionHasNoBytes) {
  std::string path = TempState("empty");
  WriteFile(path, {{SectionId(1), Bytes()}});
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  r.BeginSection(SectionId(1));
  EXPECT_EQ(0u, r.GetSectionLength());
  uint8_t b;
  // Asking for zero bytes at the end of the payload is allowed; one byte more gives 5.
  r.Read(&b, 0);
  EXPECT_EQ(5, ErrorOf([&] { r.Read(&b, 1); }));
}

// Reads every byte of the section; answers the error code and how many bytes came out right.
int ReadAll(const std::string& path, const Bytes& want, size_t* good) {
  CRSDataEx r(RS_MODE_READ);
  *good = 0;
  // -1 cannot be mistaken for a store error or for the 0 of a full read.
  if (!r.Open(path.c_str(), false)) return -1;
  return ErrorOf([&] {
    r.BeginSection(SectionId(1));
    uint8_t b[1000];
    while (*good < want.size()) {
      uint32_t n = uint32_t(std::min<size_t>(sizeof b, want.size() - *good));
      r.Read(b, n);
      // Wrong bytes end the lambda without an exception, so the answer is 0 with *good short of
      // the full size. Callers expecting success must check both.
      if (std::memcmp(b, want.data() + *good, n) != 0) return;
      *good += n;
    }
  });
}

TEST(RSData, TruncatedFile) {
  Bytes data = rstest::Sized(rstest::TextFile(), 30000);
  Bytes random = rstest::RandomBytes(9000, 3);
  // Text followed by random bytes, 39000 in all, so cuts near the end fall in poorly compressible
  // data and those near the start in deflated text.
  data.insert(data.end(), random.begin(), random.end());
  std::string path = TempState("trunc");
  WriteFile(path, {{SectionId(1), data}});
  Bytes file = lmxtest::ReadFileBytes(path);
  size_t good = 0;
  // Reads the uncut file first, so the failures below come from the cut alone.
  ASSERT_EQ(0, ReadAll(path, data, &good));
  ASSERT_EQ(data.size(), good);
  // The last three cuts leave half a chunk header (161), a header with one stored byte (163), and
  // a section header with no chunk at all (160).
  for (size_t cut : {file.size() - 1, file.size() - 3000, file.size() - 9000, size_t(124 + 36 + 1), size_t(124 + 36 + 3),
                     size_t(124 + 36)}) {
    SCOPED_TRACE(cut);
    std::string p = TempState("trunc");
    ASSERT_TRUE(lmxtest::WriteFileBytes(p, file.data(), cut));
    EXPECT_EQ(5, ReadAll(p, data, &good));
    EXPECT_LT(good, data.size());
  }
  std::string p = TempState("trunc");
  // Only 20 of the 36 section header bytes remain, so the section is not found (7), as opposed to
  // found but unreadable (5).
  ASSERT_TRUE(lmxtest::WriteFileBytes(p, file.data(), 124 + 20));
  EXPECT_EQ(7, ReadAll(p, data, &good)) << "cut inside the section header";
}

TEST(RSData, DamagedChunks) {
  Bytes data = rstest::Sized(rstest::TextFile(), 12000);
  std::string path = TempState("dmg");
  WriteFile(path, {{SectionId(1), data}});
  Bytes file = lmxtest::ReadFileBytes(path);
  uint32_t len = 0;
  std::vector<Chunk> chunks = ChunksOfFirstSection(file, &len);
  ASSERT_EQ(3u, chunks.size());
  // The damages below assume a zlib stream in the first chunk, with its header at the front and
  // its checksum in the last four bytes.
  ASSERT_TRUE(chunks[0].header & 0x8000);
  const size_t first = 160;  // first chunk header
  const size_t second = first + 2 + chunks[0].stored.size();
  struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  // The first damage skips the two zlib header bytes and the four checksum bytes, leaving those to
  // the next two cases. The last one sets the second chunk's header to 0x8FFF, a deflated chunk
  // claiming 4096 stored bytes.
  const Damage damages[] = {
      {"deflate data flipped", [&](Bytes& b) { for (size_t i = first + 4; i < second - 4; i += 7) b[i] ^= 0xA5; }},
      {"zlib header broken", [&](Bytes& b) { b[first + 2] = 0x00; }},
      {"adler checksum broken", [&](Bytes& b) { b[second - 1] ^= 0xFF; }},
      {"reserved header bits", [&](Bytes& b) { b[second + 1] |= 0x10; }},
      {"chunk longer than the section", [&](Bytes& b) { b[second] = 0xFF; b[second + 1] = 0x8F; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes b = file;
    d.apply(b);
    std::string p = TempState("dmg");
    ASSERT_TRUE(lmxtest::WriteFileBytes(p, b.data(), b.size()));
    size_t good = 0;
    EXPECT_EQ(5, ReadAll(p, data, &good));
  }
}

// A store whose file handle a test can swap for a read-only one, so that writes fail.
class ReadOnlyAfter : public CRSDataEx {
 public:
  ReadOnlyAfter() : CRSDataEx(RS_MODE_WRITE) {}
  void MakeReadOnly(const std::string& path) {
    uint64_t pos = 0;
    // The position is taken before the handle is closed and restored on the new one, so the store
    // carries on at the same offset. OPEN_EXISTING keeps what was written so far.
    Tell(&pos);
    CloseHandle(m_file);
    m_file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    SeekTo(pos);
  }
};

TEST(RSData, WriteFailures) {
  uint8_t b[16] = {};
  {
    // The final rewrite of the section header is checked.
    std::string path = TempState("wf");
    ReadOnlyAfter w;
    ASSERT_TRUE(w.Open(path.c_str(), true));
    w.SetVersion(1);
    w.BeginSection(SectionId(1));
    w.MakeReadOnly(path);
    // No payload was written, so the write that fails here is the one putting the length into the
    // section header.
    EXPECT_EQ(6, ErrorOf([&] { w.EndSection(); }));
  }
  {
    std::string path = TempState("wf");
    ReadOnlyAfter w;
    ASSERT_TRUE(w.Open(path.c_str(), true));
    w.SetVersion(1);
    w.MakeReadOnly(path);
    // BeginSection writes its header at once and does not wait for the buffer to fill.
    EXPECT_EQ(6, ErrorOf([&] { w.BeginSection(SectionId(1)); }));
    EXPECT_EQ(6, ErrorOf([&] { w.EndSection(); })) << "the code stays";
  }
  {
    std::string path = TempState("wf");
    ReadOnlyAfter w;
    ASSERT_TRUE(w.Open(path.c_str(), true));
    w.SetVersion(1);
    w.BeginSection(SectionId(1));
    w.MakeReadOnly(path);
    // Stands outside ErrorOf on purpose: if these 16 bytes reached the file now, the exception
    // would fail the test.
    w.Write(b, sizeof b);  // buffered, no write yet
    // Together with the 16 bytes already held, this overfills one buffer by 16 and so forces a
    // write.
    Bytes big(kRSWriteBufferSize, 1);
    // A full buffer is packed beside the filling of the next one: its write
    // fails by the end of the section at the latest.
    EXPECT_EQ(6, ErrorOf([&] {
                w.Write(big.data(), uint32_t(big.size()));
                w.EndSection();
              }));
    // A new file starts clean.
    ASSERT_TRUE(w.Open(TempState("wf").c_str(), true));
    EXPECT_EQ(0, ErrorOf([&] {
      w.SetVersion(1);
      w.BeginSection(SectionId(1));
      w.Write(b, sizeof b);
      w.EndSection();
    }));
  }
}

TEST(RSData, PlainPayloadOfTheBaseClass) {
  std::string path = TempState("plain");
  // The second block is 10 bytes larger than kRSBufferSize, so one Write and one Read each have to
  // handle more than a buffer's worth.
  Bytes small = rstest::RandomBytes(1000, 1), big = rstest::RandomBytes(kRSBufferSize + 10, 2);
  {
    CRSData w(RS_MODE_WRITE);
    ASSERT_TRUE(w.Open(path.c_str(), true));
    w.SetVersion(1);
    w.BeginSection(SectionId(1));
    w.Write(small.data(), uint32_t(small.size()));
    w.Write(big.data(), uint32_t(big.size()));
    w.EndSection();
  }
  // The payload follows the two headers byte for byte: the base class adds no chunk headers and
  // compresses nothing.
  EXPECT_EQ(124u + 36 + small.size() + big.size(), lmxtest::ReadFileBytes(path).size());
  CRSData r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  r.BeginSection(SectionId(1));
  EXPECT_EQ(small.size() + big.size(), r.GetSectionLength());
  Bytes a(small.size()), c(big.size());
  r.Read(a.data(), uint32_t(a.size()));
  r.Read(c.data(), uint32_t(c.size()));
  EXPECT_TRUE(a == small);
  EXPECT_TRUE(c == big);
  uint8_t x;
  EXPECT_EQ(5, ErrorOf([&] { r.Read(&x, 1); }));
}

// Repeated calls must give the same object, and each one is fixed to its mode: the reader refuses
// Write and the writer refuses Read, even with no file open.
TEST(RSData, OneReaderAndOneWriter) {
  IRSData* r = GetRSDataReader();
  IRSData* w = GetRSDataWriter();
  ASSERT_NE(nullptr, r);
  EXPECT_NE(r, w);
  EXPECT_EQ(r, GetRSDataReader());
  EXPECT_EQ(w, GetRSDataWriter());
  uint8_t b = 0;
  EXPECT_EQ(3, ErrorOf([&] { r->Write(&b, 1); }));
  EXPECT_EQ(3, ErrorOf([&] { w->Read(&b, 1); }));
}

// ---- a state file shared by both builds ----

namespace {
// The checked-in sample files hold exactly this content, so changing a loop bound, format string
// or argument here breaks the tests that compare against them.
std::vector<std::pair<GUID, Bytes>> SampleSections() {
  Bytes lines;
  for (int i = 0; i < 400; ++i) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "line %d of the sample state\n", i);
    lines.insert(lines.end(), line, line + n);
  }
  Bytes words;
  for (uint32_t i = 0; i < 3000; ++i)
    for (int k = 0; k < 4; ++k) words.push_back(uint8_t((i * 40503u) >> (8 * k)));
  // Section 3 is empty on purpose, and section 4 holds 3000 little-endian words; the one for i = 1
  // is 40503, stored as 37 9E 00 00.
  return {{SectionId(1), lines}, {SectionId(2), rstest::RandomBytes(5000, 77)}, {SectionId(3), Bytes()}, {SectionId(4), words}};
}
const char kSampleDescription[] = "sample state file";
}  // namespace

// Writes the checked-in file of the writer's bytes (written-state.rdf):
//   LMX_WRITE_SAMPLE=path recovery_tests --gtest_also_run_disabled_tests
// sample-state.rdf, written by the writer of before (zlib level 5), stays
// as it is: it must keep loading.
TEST(RSDataSample, DISABLED_WriteSample) {
  const char* path = std::getenv("LMX_WRITE_SAMPLE");
  ASSERT_NE(nullptr, path);
  WriteFile(lmxtest::NativePath(path), SampleSections(), 3);
  CRSDataEx w(RS_MODE_WRITE);
  // Passing false opens the finished file without starting it over, so only the description in its
  // header changes.
  ASSERT_TRUE(w.Open(lmxtest::NativePath(path).c_str(), false));
  EXPECT_TRUE(w.SetDescription(kSampleDescription));
}

// Written again here, the sample has the checked-in bytes in every build.
TEST(RSDataSample, WritesTheSameBytesInEveryBuild) {
  std::string path = TempState("sample-again");
  WriteFile(path, SampleSections(), 3);
  {
    CRSDataEx w(RS_MODE_WRITE);
    ASSERT_TRUE(w.Open(path.c_str(), false));
    EXPECT_TRUE(w.SetDescription(kSampleDescription));
  }
  Bytes golden = lmxtest::ReadFileBytes(rstest::RecoveryFile("tests/data/written-state.rdf"));
  ASSERT_FALSE(golden.empty());
  // Compares the whole file, so compressed bytes, section order and the unused part of the
  // description field all have to match.
  EXPECT_TRUE(lmxtest::ReadFileBytes(path) == golden);
}

// The file of the writer of before and the one of today's writer both load.
class RSDataSampleFiles : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(RSDataSample, RSDataSampleFiles,
                         ::testing::Values("tests/data/sample-state.rdf", "tests/data/written-state.rdf"));
TEST_P(RSDataSampleFiles, ReadsTheFileOfTheOtherBuild) {
  std::string path = rstest::RecoveryFile(GetParam());
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  ASSERT_TRUE(r.IsValid());
  EXPECT_EQ(3, r.GetVersion());
  // The longest description, 100 bytes, and its terminator.
  char text[101];
  ASSERT_TRUE(r.GetDescription(text, sizeof text));
  EXPECT_STREQ(kSampleDescription, text);
  auto sections = SampleSections();
  // Goes from the last section to the first, so each search has to start from the front of the
  // file again.
  for (size_t i = sections.size(); i-- > 0;) {
    r.BeginSection(sections[i].first);
    EXPECT_TRUE(ReadPieces(&r, sections[i].second.size()) == sections[i].second) << i;
    r.EndSection();
  }
}
