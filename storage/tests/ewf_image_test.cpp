// EWF images made by ewfacquire and split raw images made by split, read
// sector by sector against the disk they were made from (and the sha256 of
// what ewfexport gives); their stored MD5 checked; damaged copies (a chunk
// that fails its checksum, a table entry past the file, a missing segment, the
// acquisition's own list of unreadable sectors, a missing piece) read with
// their unreadable sectors counted and the reasons given.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/images/ewf_device.h"
#include "storage/images/md5.h"
#include "storage/unreadable_sectors.h"

namespace {

using imagebytes::Le32;
using imagebytes::Le64;

// Sizes the acquired images are checked against: 81920 sectors of 512 bytes are 40 MiB, and at 64
// sectors to a chunk that makes 1280 chunks of 32768 bytes. The damage tests turn chunk numbers
// into sector numbers with these two, so fixtures made with another chunk size would break their
// arithmetic.
const uint64_t kDiskSectors = 81920;
const uint64_t kChunkSectors = 64;

std::string Ewf(const std::string& name) { return lmxtest::FixturePath("ewf/" + name); }
bool HaveFixtures() { return lmxtest::FixtureExists("ewf/disk.raw"); }

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = lmxtest::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Reads the whole device in requests of 333 sectors (across chunk ends).
std::vector<uint8_t> ReadAll(IStorageDevice* d, uint64_t* failedRequests = nullptr) {
  // 333 is no multiple of 64, so requests start and end inside chunks. On 81920 sectors 246 full
  // requests reach sector 81918 and the last one asks for 2. A failed request does not stop the
  // loop: its part of the buffer stays as the device left it, and failedRequests, if given, counts
  // requests rather than sectors.
  std::vector<uint8_t> all(size_t(d->GetTotalSectors() * 512));
  for (uint64_t s = 0; s < d->GetTotalSectors(); s += 333) {
    const uint64_t n = std::min<uint64_t>(333, d->GetTotalSectors() - s);
    if (!d->ReadSectors(&all[size_t(s * 512)], s, n) && failedRequests) ++*failedRequests;
  }
  return all;
}

// Compares as far as the shorter buffer goes and ignores a partial sector at its end, so a result
// of 0 says nothing about equal lengths. Callers check the device's sector count first.
uint64_t DifferingSectors(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint64_t n = 0;
  for (size_t s = 0; s + 512 <= std::min(a.size(), b.size()); s += 512)
    if (std::memcmp(&a[s], &b[s], 512) != 0) ++n;
  return n;
}

// Files kept in memory, opened by their paths.
class CMapOpener : public IImageFileOpener {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  // A path that is not in the map gives null, which is how the tests make a segment or piece
  // missing: they erase its entry before opening the image.
  std::unique_ptr<IImageBytes> OpenFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(it->second));
  }
};

// Tries the container formats first and split raw only when none of them recognised the bytes. An
// image that was recognised but refused therefore comes back null with its reason in ctx->problem
// and is not tried again as raw pieces. The tests declare the opener and the context before the
// device, so both outlive it.
std::unique_ptr<IStorageDevice> OpenFromMap(CMapOpener* opener, const std::string& path, ImageOpenContext* ctx) {
  ctx->path = path;
  ctx->opener = opener;
  std::unique_ptr<IImageBytes> bytes = opener->OpenFile(path);
  if (!bytes) return nullptr;
  bool recognised = false;
  std::unique_ptr<IStorageDevice> d = OpenVirtualDisk(&bytes, ctx, &recognised);
  if (!recognised) d = OpenSplitRaw(&bytes, ctx, &recognised);
  return d;
}

// One entry of the section chain: at is the file offset of the section's 76-byte header, next the
// offset of the following header, and size the length field, all as stored in the file.
struct Section {
  std::string type;
  uint64_t at, next, size;
};

// Walks the chain from offset 13, just past the file header. It ends at a done or next section, at
// a header that would run past the file, or at a link that does not lead forward, so a section
// that points to itself cannot loop. The checksums are not looked at here.
std::vector<Section> Sections(const std::vector<uint8_t>& f) {
  std::vector<Section> out;
  uint64_t at = 13;
  while (at + 76 <= f.size() && out.size() < 100000) {
    // One byte longer than the 16-byte name field, so a name that fills the field still ends in a
    // zero.
    char type[17] = {};
    std::memcpy(type, &f[size_t(at)], 16);
    out.push_back(Section{type, at, Le64(&f[size_t(at + 16)]), Le64(&f[size_t(at + 24)])});
    if (out.back().type == "done" || out.back().type == "next" || out.back().next <= at) break;
    at = out.back().next;
  }
  return out;
}

// Written byte by byte, lowest first, so the result does not depend on the byte order of the host.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// zlib returns the starting value 1 when it is called with Z_NULL, and the sum over the data
// continues from there.
uint32_t Adler(const uint8_t* p, size_t n) { return uint32_t(adler32(adler32(0L, Z_NULL, 0), p, uInt(n))); }

// Where chunk k of the first table of f lies (file offset), and the next's.
void ChunkAt(const std::vector<uint8_t>& f, size_t k, uint64_t* at, uint64_t* next) {
  // The table's data follows its 76-byte header: the entry count at 0, a base offset at 8, and
  // 4-byte entries from 24. The top bit of an entry is a flag and is masked off before the base is
  // added. Entry k + 1 is read as well, so k must not be the table's last entry, after which the
  // checksum lies.
  for (const Section& s : Sections(f)) {
    if (s.type != "table") continue;
    const uint8_t* t = &f[size_t(s.at + 76)];
    const uint64_t base = Le64(t + 8);
    *at = base + (Le32(t + 24 + 4 * k) & 0x7FFFFFFFu);
    *next = base + (Le32(t + 24 + 4 * (k + 1)) & 0x7FFFFFFFu);
    return;
  }
  // FAIL returns from the function, which is why this one is void and gives its results through
  // pointers. The outputs then keep what the caller put in them.
  FAIL() << "no table section";
}

// Entry k of every table and table2 set to value, their checksums made to hold.
void SetEntry(std::vector<uint8_t>* f, size_t k, uint32_t value) {
  // Changes the first table and the table2 that goes with it, then stops at the next table. With
  // both copies alike and their checksums valid, a reader finds the bad entry itself, not a
  // damaged table. The count stays the same, so just the checksum behind the entries has to be
  // made again.
  bool first = true;
  for (const Section& s : Sections(*f)) {
    if (s.type != "table" && s.type != "table2") continue;
    if (s.type == "table" && !first) break;
    first = false;
    uint8_t* t = &(*f)[size_t(s.at + 76)];
    const uint32_t count = Le32(t);
    PutLe32(t + 24 + 4 * k, value);
    PutLe32(t + 24 + 4 * count, Adler(t + 24, size_t(count) * 4));
  }
}

// An acquired image by its first segment file, below the ewf fixture folder, and the number of
// segment files it was written to.
struct Made {
  const char* first;
  int segments;
};

class EwfImages : public testing::TestWithParam<Made> {};

// Reads one image in several ways (forwards, backwards, from three threads, and through the MD5
// check) and holds each against the same bytes, so a chunk kept from one read and wrongly given to
// another would show up as a difference.
TEST_P(EwfImages, EverySectorEqualsWhatEwfexportGives) {
  if (!HaveFixtures()) GTEST_SKIP() << "EWF fixture images not made";
  const Made m = GetParam();
  std::string problem, note;
  std::unique_ptr<IStorageDevice> d(OpenImageFileDevice(Ewf(m.first).c_str(), &problem, &note));
  ASSERT_TRUE(d) << problem;
  EXPECT_EQ(note, "");
  auto* v = dynamic_cast<CVirtualDiskDevice*>(d.get());
  ASSERT_TRUE(v);
  EXPECT_STREQ(v->FormatName(), "EWF");
  // Dropping the four characters of ".E01" gives the name shared by the image's side files:
  // disk-seg.E01 leads to disk-seg.ewfinfo and disk-seg.raw.sha256.
  const std::string info = ReadText(Ewf(std::string(m.first).substr(0, std::strlen(m.first) - 4) + ".ewfinfo"));
  ASSERT_NE(info.find("Number of sectors:\t" + std::to_string(kDiskSectors)), std::string::npos) << info;
  ASSERT_EQ(d->GetTotalSectors(), kDiskSectors);
  // The notes are shared by the whole process, so what an earlier test left there has to go before
  // this count means anything.
  UnreadableNotes::Reset();
  uint64_t failed = 0;
  const std::vector<uint8_t> all = ReadAll(d.get(), &failed);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(UnreadableNotes::Count(), 0u);
  const std::string exported =
      ReadText(Ewf(std::string(m.first).substr(0, std::strlen(m.first) - 4) + ".raw.sha256"));
  // The side file holds the hex digest and a line end and nothing else, hence the added newline.
  EXPECT_EQ(lmxtest::Sha256Hex(all) + "\n", exported);
  EXPECT_EQ(DifferingSectors(all, lmxtest::ReadFileBytes(Ewf("disk.raw"))), 0u);
  // Read again on a fresh device from the end backwards, a piece at a
  // time as files saved from the end of a folder are: the same sectors.
  std::unique_ptr<IStorageDevice> back(OpenImageFileDevice(Ewf(m.first).c_str(), &problem, &note));
  ASSERT_TRUE(back) << problem;
  std::vector<uint8_t> backwards(all.size());
  for (uint64_t end = kDiskSectors; end > 0;) {
    // 195 is no multiple of 64 either, so a chunk is often met tail first and finished by the
    // following request. 420 full pieces leave 20 sectors for the last read at the disk's start.
    const uint64_t n = std::min<uint64_t>(195, end), s = end - n;
    EXPECT_TRUE(back->ReadSectors(&backwards[size_t(s * 512)], s, n)) << s;
    end = s;
  }
  EXPECT_EQ(DifferingSectors(all, backwards), 0u);
  EXPECT_EQ(UnreadableNotes::Count(), 0u);
  EXPECT_EQ(ImageUnreadableSectorsMet(d.get()), 0u);
  // The highest-numbered segment must be there under the name EwfSegmentPath gives, which ties the
  // naming rule to files ewfacquire wrote.
  if (m.segments > 1) {
    EXPECT_TRUE(lmxtest::FixtureExists("ewf/" + EwfSegmentPath(m.first, uint32_t(m.segments))));
  }

  // Three readers beside each other, as ahead of a scan, read the same.
  ASSERT_TRUE(d->ReadsBeside());
  // Reader r starts at sector 200 * r and steps by 600, so the three share the disk without
  // overlap. Blocks that would pass the end are left out: 409 blocks cover 81800 sectors, and the
  // last 120 are not read here. The threads share the device and the read-only buffer all, and
  // report through the atomic counter, which is looked at after the joins.
  std::vector<std::thread> readers;
  std::atomic<uint64_t> besideDiffering{0};
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      std::vector<uint8_t> buf(200 * 512);
      for (uint64_t s = uint64_t(r) * 200; s + 200 <= kDiskSectors; s += 600)
        if (d->TryReadBeside(buf.data(), s, 200) != IStorageDevice::kTriedRead ||
            std::memcmp(buf.data(), &all[size_t(s * 512)], buf.size()) != 0)
          ++besideDiffering;
    });
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(besideDiffering.load(), 0u);

  // The stored MD5 is the one ewfinfo shows, and the media's.
  ASSERT_TRUE(ImageHasStoredMd5(d.get()));
  ImageVerifyResult r;
  // The callback must see a constant total and a position that does not go back, ending at the
  // last sector. More than 100 calls over 81920 sectors means progress comes on average at least
  // about every 800 sectors.
  uint64_t last = 0, calls = 0;
  ASSERT_TRUE(VerifyImageMd5(
      d.get(),
      [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, kDiskSectors);
        EXPECT_GE(done, last);
        last = done;
        ++calls;
        return true;
      },
      &r));
  EXPECT_TRUE(r.Matches()) << r.storedMd5 << " " << r.computedMd5;
  EXPECT_NE(info.find("MD5:\t\t\t" + r.storedMd5), std::string::npos) << info;
  EXPECT_EQ(last, kDiskSectors);
  EXPECT_GT(calls, 100u);
  // Hashes the bytes ReadAll returned, so the computed digest is checked against data the
  // verification did not read itself.
  CMd5 md5;
  md5.Update(all.data(), all.size());
  uint8_t digest[16];
  md5.Final(digest);
  EXPECT_EQ(CMd5::Hex(digest), r.computedMd5);
}

INSTANTIATE_TEST_SUITE_P(Acquired, EwfImages,
                         testing::Values(Made{"disk-none.E01", 1}, Made{"disk-fast.E01", 1}, Made{"disk-best.E01", 1},
                                         Made{"disk-seg.E01", 5}, Made{"disk-none-seg.E01", 6}));

// Every file format ewfacquire writes: the sectors, and the stored MD5.
TEST(EwfFormats, EachOfEwfacquiresFormatsReads) {
  if (!lmxtest::FixtureExists("ewf/formats/tiny.raw")) GTEST_SKIP() << "EWF fixture images not made";
  const std::vector<uint8_t> raw = lmxtest::ReadFileBytes(Ewf("formats/tiny.raw"));
  // The names differ in more than the format: small and capital extensions and the .s01 family all
  // have to open by their first file.
  for (const char* name :
       {"ewf.e01", "smart.s01", "ftk.E01", "encase2.E01", "encase3.E01", "encase4.E01", "encase5.E01", "encase6.E01",
        "encase7.E01", "linen5.E01", "linen6.E01", "linen7.E01", "ewfx.e01"}) {
    SCOPED_TRACE(name);
    std::string problem, note;
    std::unique_ptr<IStorageDevice> d(
        OpenImageFileDevice(Ewf(std::string("formats/") + name).c_str(), &problem, &note));
    ASSERT_TRUE(d) << problem;
    EXPECT_EQ(note, "");
    ASSERT_EQ(d->GetTotalSectors(), raw.size() / 512);
    uint64_t failed = 0;
    EXPECT_EQ(DifferingSectors(ReadAll(d.get(), &failed), raw), 0u);
    EXPECT_EQ(failed, 0u);
    ImageVerifyResult r;
    // Verification also works without a progress callback.
    ASSERT_TRUE(VerifyImageMd5(d.get(), nullptr, &r));
    EXPECT_TRUE(r.Matches());
  }
}

// The empty text reaches Final without one Update. The 80-character text takes eleven updates of 7
// bytes and one of 3, and the 64-byte block ends inside the tenth, which brings bytes 63 to 69.
TEST(Md5, KnownDigests) {
  const struct {
    const char* text;
    const char* md5;
  } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
               {"abc", "900150983cd24fb0d6963f7d28e17f72"},
               {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& c : cases) {
    CMd5 m;
    // In uneven steps, so block ends fall inside updates.
    for (size_t i = 0; i < std::strlen(c.text); i += 7)
      m.Update(c.text + i, std::min<size_t>(7, std::strlen(c.text) - i));
    uint8_t d[16];
    m.Final(d);
    EXPECT_EQ(CMd5::Hex(d), c.md5) << c.text;
  }
}

// Numbers run to 99, then letters count in base 26 from 100: 126 is 26 past EAA and gives EBA, 776
// is 676 past it and carries into the first letter, FAA. From E to Z there are 22 first letters,
// so the last name is 100 + 22 * 676 - 1 = 14971. The case of the extension is kept, and an empty
// string means there is no such segment.
TEST(EwfNames, SegmentsAfterTheFirst) {
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 1), "/x/disk.E01");
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 2), "/x/disk.E02");
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 99), "/x/disk.E99");
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 100), "/x/disk.EAA");
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 101), "/x/disk.EAB");
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 126), "/x/disk.EBA");
  EXPECT_EQ(EwfSegmentPath("/x/disk.E01", 776), "/x/disk.FAA");
  EXPECT_EQ(EwfSegmentPath("d.e01", 100), "d.eaa");
  EXPECT_EQ(EwfSegmentPath("d.E01", 14971), "d.ZZZ");
  EXPECT_EQ(EwfSegmentPath("d.E01", 14972), "");
  EXPECT_EQ(EwfSegmentPath("d.img", 2), "");
  EXPECT_EQ(EwfSegmentPath("d.s01", 12), "d.s12");
}

// The suffix keeps its width, so three digits end at 999 and two letters at 26 * 26 = 676 pieces;
// with three letters piece 677 is baa. The given path must be a first piece: .002 is refused, and
// so are a two-digit suffix and a name made of the letters alone with nothing before them.
TEST(SplitNames, PiecesAfterTheFirst) {
  EXPECT_EQ(SplitPiecePath("/x/disk.raw.001", 2), "/x/disk.raw.002");
  EXPECT_EQ(SplitPiecePath("/x/disk.raw.001", 999), "/x/disk.raw.999");
  EXPECT_EQ(SplitPiecePath("/x/disk.raw.001", 1000), "");
  EXPECT_EQ(SplitPiecePath("d.0001", 12), "d.0012");
  EXPECT_EQ(SplitPiecePath("/x/diskaa", 2), "/x/diskab");
  EXPECT_EQ(SplitPiecePath("/x/diskaa", 27), "/x/diskba");
  EXPECT_EQ(SplitPiecePath("xaaa", 677), "xbaa");
  EXPECT_EQ(SplitPiecePath("xaa", 677), "");
  EXPECT_EQ(SplitPiecePath("d.002", 2), "");
  EXPECT_EQ(SplitPiecePath("d.01", 2), "");
  EXPECT_EQ(SplitPiecePath("/x/aa", 2), "");
  EXPECT_EQ(SplitPiecePath("disk.img", 2), "");
}

class SplitImages : public testing::TestWithParam<const char*> {};

// Pieces numbered .001 and pieces lettered aa must both give the whole disk. Raw pieces carry no
// digest, so ImageHasStoredMd5 has to say no.
TEST_P(SplitImages, OneDiskFromThePieces) {
  if (!HaveFixtures()) GTEST_SKIP() << "split fixture images not made";
  std::string problem;
  std::unique_ptr<IStorageDevice> d(OpenImageFileDevice(Ewf(std::string("split/") + GetParam()).c_str(), &problem));
  ASSERT_TRUE(d) << problem;
  auto* v = dynamic_cast<CVirtualDiskDevice*>(d.get());
  ASSERT_TRUE(v);
  EXPECT_STREQ(v->FormatName(), "split raw");
  ASSERT_EQ(d->GetTotalSectors(), kDiskSectors);
  uint64_t failed = 0;
  EXPECT_EQ(DifferingSectors(ReadAll(d.get(), &failed), lmxtest::ReadFileBytes(Ewf("disk.raw"))), 0u);
  EXPECT_EQ(failed, 0u);
  EXPECT_FALSE(ImageHasStoredMd5(d.get()));
}

INSTANTIATE_TEST_SUITE_P(Split, SplitImages, testing::Values("disk.raw.001", "diskaa"));

// Five pieces of 4096 bytes are 8 sectors each, and piece p holds sectors (p - 1) * 8 to p * 8 -
// 1, filled with the number p. Piece 3 is thus sectors 16 to 23. The cases cover one gap, two side
// by side, which still get a note each, and two apart. Piece 5 is there in each case, so the disk
// keeps its 40 sectors.
TEST(SplitImages, MissingPiecesReadAsUnreadableAndAreNamed) {
  struct Case {
    std::vector<int> missing;
    std::string note;
  } cases[] = {
      {{3}, "the piece d.003 of the split image is missing: sectors 16 to 23 read as unreadable"},
      {{2, 3},
       "the piece d.002 of the split image is missing: sectors 8 to 15 read as unreadable; "
       "the piece d.003 of the split image is missing: sectors 16 to 23 read as unreadable"},
      {{2, 4},
       "the piece d.002 of the split image is missing: sectors 8 to 15 read as unreadable; "
       "the piece d.004 of the split image is missing: sectors 24 to 31 read as unreadable"},
  };
  for (const Case& c : cases) {
    CMapOpener o;
    for (int i = 1; i <= 5; ++i) o.files["d.00" + std::to_string(i)] = std::vector<uint8_t>(4096, uint8_t(i));
    for (int m : c.missing) o.files.erase("d.00" + std::to_string(m));
    ImageOpenContext ctx;
    std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, "d.001", &ctx);
    ASSERT_TRUE(d) << ctx.problem;
    EXPECT_EQ(ctx.note, c.note);
    ASSERT_EQ(d->GetTotalSectors(), 40u);
    // One read across the whole disk fills the pieces there and fails the rest.
    std::vector<uint8_t> all(40 * 512, 0xEE);
    UnreadableNotes::Reset();
    EXPECT_FALSE(d->ReadSectors(all.data(), 0, 40));
    EXPECT_EQ(UnreadableNotes::Count(), 8u * c.missing.size());
    // The ranges count sectors from the start of the buffer. The read began at sector 0, so here
    // they are disk sectors too.
    std::vector<bool> noted(40, false);
    const CSectorRangeList inBuffer = UnreadableNotes::InBuffer(all.data(), 40);
    for (const SectorRange& r : inBuffer.Ranges())
      for (uint64_t k = r.first; k < r.first + r.count; ++k) noted[size_t(k)] = true;
    for (int piece = 1; piece <= 5; ++piece) {
      const bool gone = std::find(c.missing.begin(), c.missing.end(), piece) != c.missing.end();
      for (int k = 0; k < 8; ++k) {
        const uint8_t* sector = &all[size_t((piece - 1) * 8 + k) * 512];
        EXPECT_EQ(sector[0], gone ? 0 : piece) << c.note;
        EXPECT_EQ(noted[size_t((piece - 1) * 8 + k)], gone) << c.note;
      }
    }
    auto* v = dynamic_cast<CVirtualDiskDevice*>(d.get());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->UnreadableSectorCount(), 8u * c.missing.size());
    std::vector<uint8_t> good(8 * 512);
    // Sectors 32 to 39 are piece 5: a read that touches no missing piece succeeds even after the
    // failed one.
    EXPECT_TRUE(d->ReadSectors(good.data(), 32, 8));
    EXPECT_EQ(good[0], 5);
  }
}

TEST(SplitImages, ShortPieceNamed) {
  CMapOpener o;
  for (int i = 1; i <= 5; ++i) o.files["d.00" + std::to_string(i)] = std::vector<uint8_t>(4096, uint8_t(i));
  // A short piece in the middle would shift all sectors behind it, so the image is refused, unlike
  // one with a piece missing.
  o.files["d.003"] = std::vector<uint8_t>(1024, 3);
  ImageOpenContext shortCtx;
  EXPECT_FALSE(OpenFromMap(&o, "d.001", &shortCtx));
  EXPECT_EQ(shortCtx.problem, "the piece d.003 of the split image is shorter than the pieces before it");

  // A shorter last piece is the disk's end; a lone .001 is a raw image.
  o.files["d.003"] = std::vector<uint8_t>(4096, 3);
  o.files["d.005"] = std::vector<uint8_t>(1024, 5);
  ImageOpenContext lastCtx;
  std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, "d.001", &lastCtx);
  ASSERT_TRUE(d) << lastCtx.problem;
  EXPECT_EQ(d->GetTotalSectors(), (4 * 4096 + 1024) / 512u);
  std::vector<uint8_t> s(512);
  // Sector 31 is the last one of piece 4, just before the short piece of 2 sectors that brings the
  // disk to 34.
  ASSERT_TRUE(d->ReadSectors(s.data(), 8 * 3 + 7, 1));
  EXPECT_EQ(s[0], 4);
  CMapOpener lone;
  lone.files["e.001"] = std::vector<uint8_t>(4096, 1);
  ImageOpenContext loneCtx;
  // Null with an empty problem tells a file that is no split image from one that is refused.
  EXPECT_FALSE(OpenFromMap(&lone, "e.001", &loneCtx));
  EXPECT_EQ(loneCtx.problem, "");
}

// Base of the tests that damage an image in memory: raw is the disk the fixtures were made from,
// loaded anew for each test. A skip in SetUp keeps the test body from running, so the bodies need
// no check of their own.
class EwfDamage : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFixtures()) GTEST_SKIP() << "EWF fixture images not made";
    raw = lmxtest::ReadFileBytes(Ewf("disk.raw"));
  }
  // Sectors of the chunk range [from, to) unreadable, every other as the disk.
  void ExpectOnlyChunksFail(IStorageDevice* d, uint64_t from, uint64_t to) {
    // Both counts must agree although they work differently. The notes are reset here and ReadAll
    // asks for each sector once, while the device's count goes on from earlier reads, so a sector
    // that had already failed must not be counted twice.
    UnreadableNotes::Reset();
    const std::vector<uint8_t> all = ReadAll(d);
    EXPECT_EQ(UnreadableNotes::Count(), (to - from) * kChunkSectors);
    EXPECT_EQ(ImageUnreadableSectorsMet(d), (to - from) * kChunkSectors);
    uint64_t differing = 0;
    for (uint64_t s = 0; s < kDiskSectors; ++s) {
      // For chunks [40, 41) these are sectors 2560 to 2623. They must be zeros, and their
      // neighbours in the same 333-sector request must still hold the disk's data.
      const bool bad = s / kChunkSectors >= from && s / kChunkSectors < to;
      static const uint8_t zeros[512] = {};
      if (std::memcmp(&all[size_t(s * 512)], bad ? zeros : &raw[size_t(s * 512)], 512) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
  std::vector<uint8_t> raw;
};

TEST_F(EwfDamage, ChunkFailingItsChecksumReadsAsUnreadable) {
  for (const char* name : {"disk-none.E01", "disk-best.E01"}) {
    SCOPED_TRACE(name);
    CMapOpener o;
    // f refers to the map's own entry, so the damage must be done before OpenFromMap hands the
    // bytes out.
    std::vector<uint8_t>& f = o.files[name] = lmxtest::ReadFileBytes(Ewf(name));
    // A chunk of file data (stored large even when compressed).
    size_t k = 40;
    uint64_t at = 0, next = 0;
    for (;; ++k) {
      // Looks for a chunk of more than 8000 stored bytes, so that the byte changed in its middle
      // is chunk data even in the well-compressed image.
      ChunkAt(f, k, &at, &next);
      if (next - at > 8000) break;
    }
    f[size_t(at + (next - at) / 2)] ^= 0x5A;
    ImageOpenContext ctx;
    std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, name, &ctx);
    ASSERT_TRUE(d) << ctx.problem;
    std::vector<uint8_t> buf(kChunkSectors * 512);
    // A read beside declines the damaged chunk with kTriedNot and leaves it to ReadSectors to
    // report it, while the chunk after it is read beside as usual.
    EXPECT_EQ(d->TryReadBeside(buf.data(), k * kChunkSectors + 3, 2), IStorageDevice::kTriedNot);
    EXPECT_EQ(d->TryReadBeside(buf.data(), (k + 1) * kChunkSectors, 2), IStorageDevice::kTriedRead);
    EXPECT_FALSE(d->ReadSectors(buf.data(), k * kChunkSectors, kChunkSectors));
    ExpectOnlyChunksFail(d.get(), k, k + 1);
    ImageVerifyResult r;
    // True means that the check ran to its end. The mismatch and the 64 unreadable sectors are in
    // the result.
    ASSERT_TRUE(VerifyImageMd5(d.get(), nullptr, &r));
    EXPECT_FALSE(r.Matches());
    EXPECT_EQ(r.unreadableSectors, kChunkSectors);
  }
}

// Zero chunks compress to the same bytes, and one is known by them once
// another inflated to zeros; a copy of them damaged in its checksum is not
// such a chunk and fails, read before or after the others.
TEST_F(EwfDamage, DamagedCopyOfAZeroChunkStillFails) {
  const char* name = "disk-best.E01";
  const std::vector<uint8_t> whole = lmxtest::ReadFileBytes(Ewf(name));
  // The chunks stored alike as the most common small chunk, zeros.
  std::map<std::string, std::vector<uint64_t>> byStored;
  // Stops one short of the last chunk because ChunkAt also reads the entry after k. Grouping by
  // the stored bytes finds equal chunks without inflating them.
  for (size_t k = 0; k + 1 < kDiskSectors / kChunkSectors; ++k) {
    uint64_t at = 0, next = 0;
    ChunkAt(whole, k, &at, &next);
    if (next - at <= 200) byStored[std::string(whole.begin() + long(at), whole.begin() + long(next))].push_back(k);
  }
  std::vector<uint64_t> alike;
  for (const auto& kv : byStored)
    if (kv.second.size() > alike.size()) alike = kv.second;
  // Three are needed so that the damaged copy can come before the intact ones (the first) or after
  // them (the third).
  alike.resize(std::min<size_t>(alike.size(), 3));
  ASSERT_EQ(3u, alike.size()) << "no three chunks of zeros";
  for (uint64_t damagedChunk : {alike[0], alike[2]}) {
    SCOPED_TRACE(damagedChunk);
    CMapOpener o;
    std::vector<uint8_t>& f = o.files[name] = whole;
    uint64_t at = 0, next = 0;
    ChunkAt(f, size_t(damagedChunk), &at, &next);
    // Everything but the last stored byte stays equal to the other copies, so a comparison that
    // left out the end of the stream would take this for a zero chunk.
    f[size_t(next - 1)] ^= 0x01;  // the stream's own checksum
    ImageOpenContext ctx;
    std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, name, &ctx);
    ASSERT_TRUE(d) << ctx.problem;
    std::vector<uint8_t> buf(kChunkSectors * 512, 0xEE);
    // The undamaged zero chunk first, so that its bytes are known.
    const uint64_t good = damagedChunk == alike[0] ? alike[1] : alike[0];
    EXPECT_TRUE(d->ReadSectors(buf.data(), good * kChunkSectors, kChunkSectors));
    EXPECT_EQ(std::vector<uint8_t>(kChunkSectors * 512, 0), buf);
    ExpectOnlyChunksFail(d.get(), damagedChunk, damagedChunk + 1);
  }
}

TEST_F(EwfDamage, TableEntryPastTheFileReadsAsUnreadable) {
  for (const char* name : {"disk-none.E01", "disk-fast.E01"}) {
    SCOPED_TRACE(name);
    CMapOpener o;
    std::vector<uint8_t>& f = o.files[name] = lmxtest::ReadFileBytes(Ewf(name));
    uint64_t at = 0, next = 0;
    ChunkAt(f, 100, &at, &next);
    // The offset is nearly 2 GiB, far past an image of a 40 MiB disk. Entry 100 is also where
    // chunk 99 ends, as ChunkAt reckons it, yet chunk 99 must still read correctly.
    SetEntry(&f, 100, 0x7FFFFF00u);
    ImageOpenContext ctx;
    std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, name, &ctx);
    ASSERT_TRUE(d) << ctx.problem;
    EXPECT_EQ(ctx.note,
              "1 chunk(s) of the EWF image lie past the end of their segment file: their sectors read as unreadable");
    ExpectOnlyChunksFail(d.get(), 100, 101);
  }
}

TEST_F(EwfDamage, MissingSegmentNamedAndItsSectorsUnreadable) {
  CMapOpener o;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = EwfSegmentPath("disk-seg.E01", uint32_t(i));
    o.files[n] = lmxtest::ReadFileBytes(Ewf(n));
  }
  o.files.erase("disk-seg.E03");
  // Chunks the first two segments list.
  uint64_t listed = 0;
  // A segment can hold several tables, so their counts are added up. table2 is left out, as it
  // repeats the same chunks. The sum is the number of the first chunk that cannot be placed.
  for (const char* n : {"disk-seg.E01", "disk-seg.E02"})
    for (const Section& s : Sections(o.files[n]))
      if (s.type == "table") listed += Le32(&o.files[n][size_t(s.at + 76)]);
  ImageOpenContext ctx;
  std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, "disk-seg.E01", &ctx);
  ASSERT_TRUE(d) << ctx.problem;
  EXPECT_EQ(ctx.note, "the EWF segment file disk-seg.E03 is missing: sectors " +
                          std::to_string(listed * kChunkSectors) + " to " + std::to_string(kDiskSectors - 1) +
                          " read as unreadable");
  // Segments 4 and 5 are still in the map, but all chunks from the gap to the disk's end are
  // expected to be unreadable, as the note says.
  ExpectOnlyChunksFail(d.get(), listed, kDiskSectors / kChunkSectors);

  // A later segment chosen first names the first.
  ImageOpenContext later;
  EXPECT_FALSE(OpenFromMap(&o, "disk-seg.E02", &later));
  EXPECT_EQ(later.problem, "it is segment 2 of an EWF image: open its first segment disk-seg.E01");
}

TEST_F(EwfDamage, AcquisitionErrorListReadsAsUnreadable) {
  CMapOpener o;
  std::vector<uint8_t>& f = o.files["e.E01"] = lmxtest::ReadFileBytes(Ewf("disk-none.E01"));
  const Section done = Sections(f).back();
  ASSERT_EQ(done.type, "done");
  // error2 where done was, listing sectors 100-107 and 5000, then done again.
  f.resize(size_t(done.at));
  // The section is 616 bytes: the 76-byte header, a 520-byte block with the count first and its
  // checksum at 516, two entries of 8 bytes (first sector, number of sectors), and their checksum.
  // Each checksum is made after the fields it covers, or it would not hold.
  std::vector<uint8_t> e(76 + 520 + 16 + 4, 0);
  std::memcpy(e.data(), "error2", 6);
  PutLe64(&e[16], done.at + e.size());
  PutLe64(&e[24], e.size());
  PutLe32(&e[72], Adler(e.data(), 72));
  PutLe32(&e[76], 2);
  PutLe32(&e[76 + 516], Adler(&e[76], 516));
  PutLe32(&e[76 + 520], 100);
  PutLe32(&e[76 + 524], 8);
  PutLe32(&e[76 + 528], 5000);
  PutLe32(&e[76 + 532], 1);
  PutLe32(&e[76 + 536], Adler(&e[76 + 520], 16));
  std::vector<uint8_t> d2(76, 0);
  std::memcpy(d2.data(), "done", 4);
  // The closing done section points to its own offset, which is where the 616 bytes before it end.
  PutLe64(&d2[16], done.at + e.size());
  PutLe32(&d2[72], Adler(d2.data(), 72));
  f.insert(f.end(), e.begin(), e.end());
  f.insert(f.end(), d2.begin(), d2.end());

  ImageOpenContext ctx;
  std::unique_ptr<IStorageDevice> d = OpenFromMap(&o, "e.E01", &ctx);
  ASSERT_TRUE(d) << ctx.problem;
  EXPECT_EQ(ctx.note, "the acquisition could not read 9 sector(s) of the disk: they read as unreadable");
  UnreadableNotes::Reset();
  std::vector<uint8_t> buf(200 * 512);
  EXPECT_FALSE(d->ReadSectors(buf.data(), 0, 200));
  EXPECT_EQ(UnreadableNotes::Count(), 8u);
  // Sectors 0 to 99 and 108 to 199 must be intact around the 8 listed ones, although sectors of
  // both kinds share chunk 1 (64 to 127).
  EXPECT_EQ(std::memcmp(buf.data(), raw.data(), 100 * 512), 0);
  EXPECT_EQ(std::memcmp(&buf[108 * 512], &raw[108 * 512], 92 * 512), 0);
  EXPECT_FALSE(d->ReadSectors(buf.data(), 5000, 1));
  // Sectors 4990 to 5009 include the listed 5000, so the whole read beside is declined. Sector
  // 5001 lies in the same chunk as 5000 and reads well, because the list works by sector and not
  // by chunk.
  EXPECT_EQ(d->TryReadBeside(buf.data(), 4990, 20), IStorageDevice::kTriedNot);
  EXPECT_TRUE(d->ReadSectors(buf.data(), 5001, 1));
  EXPECT_EQ(ImageUnreadableSectorsMet(d.get()), 9u);
  // The stored MD5 covers what was stored, zeros or not.
  ImageVerifyResult r;
  ASSERT_TRUE(VerifyImageMd5(d.get(), nullptr, &r));
  EXPECT_TRUE(r.Matches());
}

TEST_F(EwfDamage, DamagedHeadersRefusedWithReasons) {
  const std::vector<uint8_t> good = lmxtest::ReadFileBytes(Ewf("disk-fast.E01"));
  const std::vector<Section> sections = Sections(good);
  uint64_t volumeAt = 0;
  for (const Section& s : sections)
    if (s.type == "volume" || s.type == "disk") volumeAt = s.at;
  ASSERT_GT(volumeAt, 0u);
  // Each case flips the lowest bit of one byte. Offset 13 + 20 lies in the next field of the first
  // section header, volumeAt + 76 + 8 in the volume's data, both under a checksum. Offset 10 is
  // the high byte of the segment number, so 1 becomes 1 + 256 = 257.
  const struct {
    uint64_t at;
    const char* problem;
  } cases[] = {{13 + 20, "a section header at offset 13 of d.E01 is damaged"},
               {volumeAt + 76 + 8, "the EWF volume section is damaged (its checksum fails)"},
               {10, "it is segment 257 of an EWF image: open its first segment d.E01"}};
  for (const auto& c : cases) {
    CMapOpener o;
    std::vector<uint8_t>& f = o.files["d.E01"] = good;
    f[size_t(c.at)] ^= 1;
    ImageOpenContext ctx;
    EXPECT_FALSE(OpenFromMap(&o, "d.E01", &ctx));
    EXPECT_EQ(ctx.problem, c.problem);
  }
  CMapOpener o;
  // Ten bytes are fewer than the 13 of the file header, so the file ends before the first section.
  o.files["d.E01"] = std::vector<uint8_t>(good.begin(), good.begin() + 10);
  ImageOpenContext ctx;
  EXPECT_FALSE(OpenFromMap(&o, "d.E01", &ctx));
  EXPECT_EQ(ctx.problem, "the EWF file header is cut short");
}

}  // namespace
