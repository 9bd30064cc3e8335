/*
 * Checks the bzip2, zlib and LZMA coders behind one streaming interface, from the factories down
 * to the bytes of the streams. A compressor is driven by Init, SetInput and SetOutput, then
 * Compress(false) until the input is used up, Compress(true) to finish, and End; CompressBlock and
 * DecompressBlock wrap this order for one block. Tests of call order, output in pieces, Reset and
 * early End drive the objects directly. Other tests feed damaged or cut streams, hand streams to
 * outside decoders, and compare them with stored files so that every build writes the same bytes.
 */
#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "recovery/compressor.h"
#include "recovery/tests/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// data stays empty whenever rc is negative, so a partial stream cannot be taken for a result.
struct Packed {
  int rc = 0;  // first negative code, else the finishing call's result
  Bytes data;
};

// The one-block pattern of the disk image and the state store.
Packed CompressBlock(ICompressor* c, int level, int dict, const Bytes& in, size_t capacity) {
  Packed p;
  // At least one byte is allocated so that out.data() is a real pointer even with capacity 0; the
  // compressor is still told the true room.
  Bytes out(capacity ? capacity : 1);
  p.rc = c->Init(level, dict);
  // A refused Init has started nothing, so this path returns without End.
  if (p.rc < 0) return p;
  c->SetInput(in.data(), unsigned(in.size()));
  uint8_t* next = out.data();
  unsigned room = unsigned(capacity);
  c->SetOutput(next, room);
  // Stops the loop if a compressor neither takes input nor reports an error, so the test fails
  // instead of hanging.
  int guard = 0;
  while (c->GetAvailIn() != 0 && ++guard < 100000) {
    // Each round continues at the position and with the room that the round before left, which
    // keeps the stream in one unbroken piece of out.
    c->SetOutput(next, room);
    int rc = c->Compress(false);
    if (rc < 0) {
      p.rc = rc;
      c->End();
      return p;
    }
    next = static_cast<uint8_t*>(c->GetNextOut());
    room = c->GetAvailOut();
  }
  // No new SetOutput here: the finish writes on with the room left by the loop, and a negative
  // code means the end of the stream did not fit.
  p.rc = c->Compress(true);
  // The stream's length is what is missing from the room: with capacity 8192 and 8000 left it is
  // 192 bytes. It is read before End, while the compressor still holds its counters.
  size_t size = capacity - c->GetAvailOut();
  c->End();
  if (p.rc >= 0) p.data.assign(out.begin(), out.begin() + size);
  return p;
}

struct Unpacked {
  int rc = 0;
  Bytes data;
};

// One Decompress call gets the whole input and the whole room. A negative code covers both a bad
// stream and one that does not end within them, and data is then left empty.
Unpacked DecompressBlock(IDecompressor* d, const Bytes& in, size_t capacity) {
  Unpacked u;
  Bytes out(capacity ? capacity : 1);
  d->Init();
  d->SetInput(in.data(), unsigned(in.size()));
  d->SetOutput(out.data(), unsigned(capacity));
  u.rc = d->Decompress();
  if (u.rc >= 0) u.data.assign(out.begin(), out.begin() + (capacity - d->GetAvailOut()));
  d->End();
  return u;
}

// The order matches the names array in the factory test, which pairs them by index.
const int kMethods[] = {COMPRESS_METHOD_BZIP2, COMPRESS_METHOD_ZLIB, COMPRESS_METHOD_LZMA};
// bzip2 takes levels 1 to 9, and 9 selects its largest block, 900,000 bytes; the other two use a
// middle level.
int LevelFor(int method) { return method == COMPRESS_METHOD_BZIP2 ? 9 : 5; }
const int kDict = 1 << 20;

// The room is twice the input plus 1024, so one byte gets 1026: enough for headers and for random
// data that grows when packed. It uses EXPECT because ASSERT cannot return from a function with a
// result; a failure yields empty bytes.
Bytes PackOk(int method, const Bytes& in) {
  std::unique_ptr<ICompressor> c(CreateCompressor(method));
  Packed p = CompressBlock(c.get(), LevelFor(method), kDict, in, in.size() * 2 + 1024);
  EXPECT_GE(p.rc, 0) << c->GetName() << ": " << c->GetErrorText(p.rc);
  return p.data;
}

}  // namespace

// Ids outside the three methods must give null from both factories, and each valid id must give a
// pair.
TEST(Compressors, FactoriesAgreeOnMethodIds) {
  for (int m : {0, -1, 4, 7, 255}) {
    EXPECT_EQ(nullptr, CreateCompressor(m)) << m;
    EXPECT_EQ(nullptr, CreateDecompressor(m)) << m;
  }
  const char* names[] = {"bzip2", "zlib", "lzma"};
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<ICompressor> c(CreateCompressor(kMethods[i]));
    std::unique_ptr<IDecompressor> d(CreateDecompressor(kMethods[i]));
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ(names[i], c->GetName());
  }
}

// Every method over real and synthetic data, with one compressor and one
// decompressor object reused for all blocks as the disk image does.
TEST(Compressors, RoundTripEveryMethod) {
  Bytes text = rstest::TextFile();
  Bytes binary = rstest::BinaryFile(300000);
  // The size checks make sure that real sample data was loaded, so the cases below do not pass on
  // nearly empty input.
  ASSERT_GT(text.size(), 1000u);
  ASSERT_GT(binary.size(), 100000u);
  struct Case {
    const char* name;
    Bytes data;
  };
  // The sizes 4095, 4096 and 4097 sit on either side of a 4096-byte block, where errors of one
  // byte would show.
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"text", text},
      {"binary", binary},
      {"random 4096", rstest::RandomBytes(4096, 1)},
      {"random 4097", rstest::RandomBytes(4097, 2)},
      {"zeros 4095", Bytes(4095, 0)},
      {"zeros 4096", Bytes(4096, 0)},
      {"zeros 4097", Bytes(4097, 0)},
      {"text 131072", rstest::Sized(text, 131072)},
      {"random 131072", rstest::RandomBytes(131072, 3)},
  };
  for (int m : kMethods) {
    std::unique_ptr<ICompressor> c(CreateCompressor(m));
    std::unique_ptr<IDecompressor> d(CreateDecompressor(m));
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(c->GetName()) + " " + k.name);
      Packed p = CompressBlock(c.get(), LevelFor(m), kDict, k.data, k.data.size() * 2 + 1024);
      ASSERT_GE(p.rc, 0) << c->GetErrorText(p.rc);
      // Even empty input must give a stream, since its end has to be marked for the decoder.
      ASSERT_FALSE(p.data.empty());
      // Decoded first with 16 bytes to spare, which shows the decoder stops at the end of the
      // stream and not at the end of the room. The second pass has no spare byte, and for the
      // empty case that means a capacity of 0.
      Unpacked u = DecompressBlock(d.get(), p.data, k.data.size() + 16);
      ASSERT_GE(u.rc, 0);
      EXPECT_TRUE(u.data == k.data);
      // Exactly the decoded size is room enough.
      u = DecompressBlock(d.get(), p.data, k.data.size());
      ASSERT_GE(u.rc, 0);
      EXPECT_TRUE(u.data == k.data);
    }
  }
}

// The 65536 bytes of text must pack to fewer than 21845, a third of the input. A coder that merely
// stored its input would pass the round trip but not this.
TEST(Compressors, RepetitiveDataShrinks) {
  Bytes text = rstest::Sized(rstest::TextFile(), 65536);
  for (int m : kMethods) {
    Bytes packed = PackOk(m, text);
    EXPECT_LT(packed.size(), text.size() / 3) << m;
  }
}

// The stream starts with five bytes: one for the properties and four for the dictionary size, low
// byte first. The size must be the one given to Init, whatever the level.
TEST(Compressors, LzmaStreamHeader) {
  for (int dict : {1 << 16, 1 << 20, 0x800000}) {
    std::unique_ptr<ICompressor> c(CreateCompressor(COMPRESS_METHOD_LZMA));
    Packed p = CompressBlock(c.get(), 0, dict, Bytes(1000, 'a'), 4096);
    ASSERT_EQ(1, p.rc);
    ASSERT_GE(p.data.size(), 5u);
    // The byte is (pb * 5 + lp) * 9 + lc, so (2 * 5 + 0) * 9 + 3 = 93, which is 0x5D.
    EXPECT_EQ(0x5D, p.data[0]);  // lc=3, lp=0, pb=2
    // For 0x800000 the four bytes are 00 00 80 00. The last one is widened to unsigned before its
    // shift, as a high bit moved into the sign of an int would spoil the value.
    uint32_t stored = p.data[1] | (p.data[2] << 8) | (p.data[3] << 16) | (uint32_t(p.data[4]) << 24);
    EXPECT_EQ(uint32_t(dict), stored);
  }
}

// A damaged header claiming a 4 GiB dictionary: the decoder allocates no more
// than the block can need and still decodes the stream behind it.
TEST(Compressors, LzmaHugeDictionaryClaimDecodesWithinTheOutput) {
  Bytes plain(3000);
  // The phrase has 17 characters with its final space, so i % 17 repeats it without ever taking
  // the terminating zero.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("dictionary claim "[i % 17]);
  std::unique_ptr<ICompressor> c(CreateCompressor(COMPRESS_METHOD_LZMA));
  // Matches cannot reach back farther than the 3000 bytes of output, so a window of that size is
  // enough to decode, whatever the header claims.
  Packed p = CompressBlock(c.get(), 0, 1 << 16, plain, 8192);
  ASSERT_EQ(1, p.rc);
  for (uint32_t claim : {0xFFFFFFFFu, 0xC8ED5E78u, 0x40000000u}) {
    Bytes damaged = p.data;
    // Overwrites the dictionary size and leaves the properties byte and the coded data alone:
    // 0x40000000 becomes 00 00 00 40 in bytes 1 to 4.
    for (int i = 0; i < 4; ++i) damaged[1 + i] = uint8_t(claim >> (8 * i));
    std::unique_ptr<IDecompressor> d(CreateDecompressor(COMPRESS_METHOD_LZMA));
    Unpacked u = DecompressBlock(d.get(), damaged, plain.size());
    EXPECT_EQ(1, u.rc) << std::hex << claim;
    EXPECT_EQ(plain, u.data);
    EXPECT_LT(DecompressBlock(d.get(), damaged, 100).rc, 0);  // too little room: refused, not overrun
  }
}

// A finish that runs out of output room must not pass for a complete block.
TEST(Compressors, FinishWithoutRoomFails) {
  Bytes random = rstest::RandomBytes(4096, 9);
  for (int m : kMethods) {
    std::unique_ptr<ICompressor> c(CreateCompressor(m));
    // Random bytes do not shrink, so 4096 of them plus the stream's own framing do not fit into
    // 4096. The smaller rooms stop the coder at once or within its first bytes.
    for (size_t room : {size_t(0), size_t(10), size_t(4096)}) {
      Packed p = CompressBlock(c.get(), LevelFor(m), kDict, random, room);
      EXPECT_LT(p.rc, 0) << c->GetName() << " room " << room;
    }
  }
}

// A stream that does not end within its input or the output room is no success.
TEST(Compressors, DecompressorsRefuseUnfinishedStreams) {
  Bytes text = rstest::Sized(rstest::TextFile(), 20000);
  for (int m : kMethods) {
    Bytes packed = PackOk(m, text);
    // One decoder takes all the failures in turn, so the good decode at the end also shows that a
    // failed run does not disturb the next Init.
    std::unique_ptr<IDecompressor> d(CreateDecompressor(m));
    SCOPED_TRACE(m);
    Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_LT(DecompressBlock(d.get(), cut, text.size() + 16).rc, 0) << "half the stream";
    // Cutting one byte leaves nearly all the data decodable, so this checks that the decoder
    // insists on the true end of the stream. In zlib, for example, that byte belongs to the
    // closing checksum.
    Bytes lastMissing(packed.begin(), packed.end() - 1);
    EXPECT_LT(DecompressBlock(d.get(), lastMissing, text.size() + 16).rc, 0) << "last byte missing";
    EXPECT_LT(DecompressBlock(d.get(), packed, text.size() - 1).rc, 0) << "output one byte short";
    EXPECT_LT(DecompressBlock(d.get(), Bytes(), text.size()).rc, 0) << "no input";
    Bytes damaged = packed;
    // Starts at byte 8 to leave the first bytes intact, so that the damage reaches the coded data
    // and is not just refused as a bad header.
    for (size_t i = 8; i < damaged.size(); i += 17) damaged[i] ^= 0x5A;
    Unpacked u = DecompressBlock(d.get(), damaged, text.size() + 16);
    // Either outcome is accepted because an LZMA stream of this form has no checksum: damage may
    // decode without an error, but then to other bytes.
    EXPECT_TRUE(u.rc < 0 || u.data != text) << "damaged stream";
    // The object still works after all that.
    Unpacked ok = DecompressBlock(d.get(), packed, text.size());
    ASSERT_GE(ok.rc, 0);
    EXPECT_TRUE(ok.data == text);
  }
}

// Levels at and just outside the limits. End is called after the successful Inits, not after the
// refused ones.
TEST(Compressors, LevelChecks) {
  CZlibCompressor z;
  // zlib takes -1 to 9, where -1 selects its default level; 10 gives its stream error, -2.
  EXPECT_EQ(-2, z.Init(10, 0));
  EXPECT_EQ(0, z.Init(-1, 0));
  z.End();
  CBzip2Compressor b;
  EXPECT_EQ(BZ_PARAM_ERROR, b.Init(0, 0));
  EXPECT_EQ(BZ_PARAM_ERROR, b.Init(10, 0));
  EXPECT_EQ(0, b.Init(1, 0));
  b.End();
}

// The call that finishes this stream answers 0 and a repeated one answers 1, while LZMA answers 1
// on its first finish. Code that serves every method therefore has to test for a negative result,
// as CompressBlock does.
TEST(Compressors, Bzip2FinishAfterStreamEndAnswersOne) {
  CBzip2Compressor b;
  Bytes in(5000, 'x'), out(8192);
  ASSERT_EQ(0, b.Init(9, 0));
  b.SetInput(in.data(), unsigned(in.size()));
  b.SetOutput(out.data(), unsigned(out.size()));
  ASSERT_EQ(0, b.Compress(false));
  EXPECT_EQ(0u, b.GetAvailIn());
  EXPECT_EQ(0, b.Compress(true));
  EXPECT_EQ(1, b.Compress(true));
  b.End();
}

// Walks one object through its states: not started, started, finished, ended. Each state has its
// own answers to Compress.
TEST(Compressors, LzmaCallSequence) {
  CLZMACompressor c;
  EXPECT_EQ(-1, c.Compress(false)) << "before Init";
  Bytes in = rstest::Sized(rstest::TextFile(), 50000), out(100000);
  ASSERT_EQ(0, c.Init(0, kDict));
  c.SetInput(in.data(), unsigned(in.size()));
  c.SetOutput(out.data(), unsigned(out.size()));
  EXPECT_EQ(0, c.Compress(false));
  EXPECT_EQ(0u, c.GetAvailIn());
  EXPECT_EQ(1, c.Compress(true));
  // The bytes used and the next output position must agree, since callers rely on either one to
  // find the end of the stream.
  size_t size = out.size() - c.GetAvailOut();
  EXPECT_EQ(out.data() + size, c.GetNextOut());
  // The encoder has stopped.
  EXPECT_EQ(0, c.Compress(true));
  // After the finish, a further finish is harmless and answers 0, but offering more input is an
  // error, as it was before Init.
  EXPECT_EQ(-1, c.Compress(false));
  EXPECT_EQ(0, c.End());
  clzmadecompressor d;
  Unpacked u = DecompressBlock(&d, Bytes(out.begin(), out.begin() + size), in.size());
  ASSERT_GE(u.rc, 0);
  EXPECT_TRUE(u.data == in);
}

// Output handed over in small pieces: the encoder waits for room each time.
TEST(Compressors, LzmaOutputInPieces) {
  // The pieces lie one behind the other in out, so the joined output must be one valid stream.
  CLZMACompressor c;
  Bytes in = rstest::RandomBytes(30000, 4), out(40000);
  ASSERT_EQ(0, c.Init(0, kDict));
  c.SetInput(in.data(), unsigned(in.size()));
  size_t used = 0;
  int rc = 0;
  const size_t piece = 1000;
  c.SetOutput(out.data(), piece);
  // Each new piece starts exactly where the encoder stopped, so a piece that was not filled leaves
  // no gap.
  while ((rc = c.Compress(false)) == 0 && c.GetAvailIn() != 0) {
    used = static_cast<uint8_t*>(c.GetNextOut()) - out.data();
    c.SetOutput(out.data() + used, piece);
  }
  ASSERT_EQ(0, rc);
  // Here a negative code means that the room ran out, and the finish is repeated with another 1000
  // bytes. About 31 pieces hold the 30000 random bytes, so 100 tries are ample and still end the
  // loop if the encoder stalls.
  for (int i = 0; i < 100 && (rc = c.Compress(true)) < 0; ++i) {
    used = static_cast<uint8_t*>(c.GetNextOut()) - out.data();
    c.SetOutput(out.data() + used, piece);
  }
  ASSERT_EQ(1, rc);
  // Measured again because the last successful call wrote past the position noted in the loop.
  used = static_cast<uint8_t*>(c.GetNextOut()) - out.data();
  c.End();
  clzmadecompressor d;
  Unpacked u = DecompressBlock(&d, Bytes(out.begin(), out.begin() + used), in.size());
  ASSERT_GE(u.rc, 0);
  EXPECT_TRUE(u.data == in);
}

// End while the encoder waits for the caller must not deadlock (the CTest time-out catches a hang).
TEST(Compressors, LzmaEndDuringHandOver) {
  // Three ways to leave a started encoder: End while it waits for input, End while it waits for
  // output room, and Init or destruction without End.
  Bytes in = rstest::RandomBytes(20000, 5), out(100000);
  {
    CLZMACompressor c;  // waits for more input
    ASSERT_EQ(0, c.Init(0, kDict));
    c.SetInput(in.data(), unsigned(in.size()));
    c.SetOutput(out.data(), unsigned(out.size()));
    ASSERT_EQ(0, c.Compress(false));
    EXPECT_EQ(0, c.End());
    EXPECT_EQ(0, c.Compress(true)) << "stopped";
  }
  {
    CLZMACompressor c;  // waits for output room
    ASSERT_EQ(0, c.Init(0, kDict));
    c.SetInput(in.data(), unsigned(in.size()));
    // 100 bytes cannot hold 20000 random ones, so the finish stops with -4 and the encoder is
    // still waiting for room when End comes.
    c.SetOutput(out.data(), 100);
    ASSERT_EQ(0, c.Compress(false));
    ASSERT_EQ(-4, c.Compress(true));
    EXPECT_EQ(0, c.End());
  }
  {
    CLZMACompressor c;  // destroyed while waiting, then Init again on another
    ASSERT_EQ(0, c.Init(0, kDict));
    c.SetInput(in.data(), unsigned(in.size()));
    c.SetOutput(out.data(), unsigned(out.size()));
    ASSERT_EQ(0, c.Compress(false));
    // Init on an object whose first run was neither finished nor ended: that run has to be stopped
    // before the new one can take input.
    ASSERT_EQ(0, c.Init(0, kDict));
    c.SetInput(in.data(), 10);
    c.SetOutput(out.data(), unsigned(out.size()));
    // No End follows. The scope closes on a started encoder, so the destructor has to stop it.
    ASSERT_EQ(0, c.Compress(false));
  }
}

#ifndef _WIN32
// The streams are the standard formats: decoders that no one here wrote read them.
namespace {
// Returns false when the input cannot be written or the command exits with an error, so a decoder
// that is absent fails the test. The output is read only after success.
bool RunDecoder(const std::string& cmd, const Bytes& stream, const std::string& inPath, const std::string& outPath,
                Bytes* out) {
  if (!lmxtest::WriteFileBytes(inPath, stream.data(), stream.size())) return false;
  std::string full = cmd + " < '" + inPath + "' > '" + outPath + "'";
  if (std::system(full.c_str()) != 0) return false;
  *out = lmxtest::ReadFileBytes(outPath);
  return true;
}
}  // namespace

TEST(Compressors, StreamsReadByIndependentDecoders) {
  Bytes binary = rstest::BinaryFile(200000);
  // The single byte and the 4097 random bytes stand for very short and incompressible input,
  // beside the text and binary samples.
  for (const Bytes& in : {rstest::TextFile(), binary, rstest::RandomBytes(4097, 6), Bytes{7}}) {
    std::string dir = lmxtest::MakeTempDir("codec");
    Bytes got;
    ASSERT_TRUE(RunDecoder("bzip2 -d -c", PackOk(COMPRESS_METHOD_BZIP2, in), dir + "b.bz2", dir + "b.out", &got));
    EXPECT_TRUE(got == in) << "bzip2";
    ASSERT_TRUE(RunDecoder("python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'",
                           PackOk(COMPRESS_METHOD_ZLIB, in), dir + "z.z", dir + "z.out", &got));
    EXPECT_TRUE(got == in) << "zlib";
    // The .lzma container is our stream with an unknown size (all ones) behind the properties.
    Bytes lz = PackOk(COMPRESS_METHOD_LZMA, in);
    ASSERT_GE(lz.size(), 5u);
    // The .lzma header is 13 bytes: the five the stream already has, then the eight size bytes at
    // 5 to 12. With the size unknown, the decoder depends on the end marker inside the stream.
    lz.insert(lz.begin() + 5, 8, 0xFF);
    ASSERT_TRUE(RunDecoder("xz --format=lzma -d -c", lz, dir + "l.lzma", dir + "l.out", &got));
    EXPECT_TRUE(got == in) << "lzma";
  }
}
#endif

// ---- streams every build writes byte for byte alike ----

namespace {
// Text-like and random parts, so every coder has matches and literals.
Bytes GoldenInput() {
  // Must give the same bytes on every platform, since the stored streams were made from it;
  // changing it means writing those files again.
  Bytes v;
  for (int i = 0; i < 3000; ++i) {
    char line[64];
    // The product is unsigned and wraps at 32 bits the same way everywhere: 1 gives 9e3779b1 and 2
    // gives 3c6ef362. The longest line is 43 characters, so 64 is enough, and n leaves the
    // terminating zero out of the data.
    int n = std::snprintf(line, sizeof line, "record %d of the golden stream: %08x\n", i, unsigned(i * 2654435761u));
    v.insert(v.end(), line, line + n);
  }
  Bytes noise = rstest::RandomBytes(20000, 9);
  v.insert(v.end(), noise.begin(), noise.end());
  return v;
}
// Shared by the writer and the check below, so both use the same file for each method.
const struct {
  int method;
  const char* file;
} kGoldenStreams[] = {{COMPRESS_METHOD_BZIP2, "stream-bzip2.bin"},
                      {COMPRESS_METHOD_ZLIB, "stream-zlib.bin"},
                      {COMPRESS_METHOD_LZMA, "stream-lzma.bin"}};
}  // namespace

// The checked-in streams were written by the host build:
//   LMX_WRITE_GOLDEN=folder recovery_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteGolden*'
TEST(Compressors, DISABLED_WriteGoldenStreams) {
  // Run by hand only. Without the variable it fails before writing anything.
  const char* dir = std::getenv("LMX_WRITE_GOLDEN");
  ASSERT_NE(nullptr, dir);
  for (const auto& g : kGoldenStreams) {
    Bytes packed = PackOk(g.method, GoldenInput());
    ASSERT_TRUE(lmxtest::WriteFileBytes(lmxtest::NativePath(std::string(dir) + "/" + g.file), packed.data(),
                                        packed.size()));
  }
}

// Besides the input, the bytes depend on the levels and the dictionary size that PackOk uses, so
// changing one of those can break the comparison just as a changed coder can.
TEST(Compressors, StreamsAreTheSameInEveryBuild) {
  const Bytes input = GoldenInput();
  for (const auto& g : kGoldenStreams) {
    SCOPED_TRACE(g.file);
    Bytes golden = lmxtest::ReadFileBytes(rstest::RecoveryFile(std::string("tests/data/") + g.file));
    // A stored file that cannot be read is reported as such, and not as a difference between
    // streams.
    ASSERT_FALSE(golden.empty());
    EXPECT_TRUE(PackOk(g.method, input) == golden);
    std::unique_ptr<IDecompressor> d(CreateDecompressor(g.method));
    // Decodes the stored stream, not the new one. The comparison above does not end the test, so
    // this still tells whether older streams stay readable when the encoder's output has changed.
    Unpacked u = DecompressBlock(d.get(), golden, input.size());
    ASSERT_GE(u.rc, 0);
    EXPECT_TRUE(u.data == input);
  }
}

// The state store compresses each chunk as a stream of its own and keeps the
// compressor from one to the next: after Reset a stream is what a fresh Init gives.
TEST(Compressors, ZlibResetGivesTheStreamOfAFreshInit) {
  std::unique_ptr<ICompressor> kept(CreateCompressor(COMPRESS_METHOD_ZLIB));
  // The kept compressor gets this one Init for all four chunks; the fresh one inside the loop is
  // made anew each time.
  ASSERT_EQ(0, kept->Init(5, 0));
  for (int k = 0; k < 4; ++k) {
    Bytes in(4096);
    // Each chunk has its own pattern, so history left from the chunk before would change the
    // output. Chunk 0 runs through 3i mod 17, chunk 3 through 6i mod 137 with 3 added at every
    // 97th byte.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * (k + 3)) % (17 + 40 * k) + (i % 97 == 0 ? k : 0));
    Bytes fresh;
    {
      std::unique_ptr<ICompressor> c(CreateCompressor(COMPRESS_METHOD_ZLIB));
      Packed p = CompressBlock(c.get(), 5, 0, in, 8192);
      ASSERT_GE(p.rc, 0);
      fresh = p.data;
    }
    // The first chunk follows Init directly; Reset is needed between streams, not before the
    // first.
    if (k > 0) {
      ASSERT_EQ(0, kept->Reset()) << k;
    }
    Bytes out(8192);
    kept->SetInput(in.data(), unsigned(in.size()));
    kept->SetOutput(out.data(), unsigned(out.size()));
    ASSERT_GE(kept->Compress(false), 0);
    // Hands back the current position and room, the same step CompressBlock makes between its
    // calls, so both compressors see the same sequence.
    kept->SetOutput(kept->GetNextOut(), kept->GetAvailOut());
    ASSERT_GE(kept->Compress(true), 0);
    // Cuts the buffer to the bytes written, since the comparison covers the length as well as the
    // content.
    out.resize(out.size() - kept->GetAvailOut());
    EXPECT_TRUE(out == fresh) << "chunk " << k;
  }
  kept->End();
}
