// qcow2 images made by qemu-img and qemu-io, read sector by sector against
// the raw disks qemu-img converts them to: every form (versions 2 and 3,
// compressed, extended L2 entries, cluster sizes), children through their
// backing files, internal snapshots; encrypted images refused; damaged and
// hostile tables refused or read as failed sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/images/qcow2_image.h"
#include "storage/images/virtual_disk.h"
#include "storage/unreadable_sectors.h"

namespace {

using imagebytes::Be32;
using imagebytes::Be64;

std::string Image(const std::string& name) { return lmxtest::FixturePath("qcow2/" + name); }
bool Made() { return lmxtest::FixtureExists("qcow2/images"); }

std::unique_ptr<IStorageDevice> OpenFile(const std::string& path, const ImageChoices& choices, std::string* problem) {
  std::string note;
  return std::unique_ptr<IStorageDevice>(OpenImageFileDevice(path.c_str(), choices, problem, &note));
}

// Every sector equals the raw disk's, read in requests of 333 sectors (they
// cross cluster and subcluster ends); the end is refused.
void ExpectSameSectors(IStorageDevice* image, const std::vector<uint8_t>& raw, const std::string& what) {
  ASSERT_EQ(image->GetTotalSectors(), raw.size() / 512) << what;
  std::vector<uint8_t> buf(333 * 512);
  uint64_t differing = 0, failed = 0;
  for (uint64_t s = 0; s < image->GetTotalSectors(); s += 333) {
    const uint64_t n = std::min<uint64_t>(333, image->GetTotalSectors() - s);
    if (!image->ReadSectors(buf.data(), s, n)) ++failed;
    for (uint64_t k = 0; k < n; ++k)
      if (std::memcmp(&buf[size_t(k * 512)], &raw[size_t((s + k) * 512)], 512) != 0) ++differing;
  }
  EXPECT_EQ(failed, 0u) << what;
  EXPECT_EQ(differing, 0u) << what;
  EXPECT_FALSE(image->ReadSectors(buf.data(), image->GetTotalSectors(), 1)) << what;
}

// Each line of qcow2/images: image, snapshot ("-" for the current disk), raw.
TEST(Qcow2, EveryImageEqualsWhatQemuImgConvertsItTo) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  std::ifstream list(Image("images"));
  std::string line;
  int n = 0;
  std::map<std::string, std::vector<uint8_t>> raws;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string image, snapshot, raw;
    std::getline(fields, image, '\t');
    std::getline(fields, snapshot, '\t');
    std::getline(fields, raw, '\t');
    ImageChoices choices;
    if (snapshot != "-") choices.snapshot = snapshot;
    std::string problem;
    std::unique_ptr<IStorageDevice> d = OpenFile(Image(image), choices, &problem);
    ASSERT_TRUE(d) << image << ": " << problem;
    auto* v = dynamic_cast<CVirtualDiskDevice*>(d.get());
    ASSERT_TRUE(v);
    EXPECT_STREQ(v->FormatName(), "QCOW2");
    if (!raws.count(raw)) raws[raw] = lmxtest::ReadFileBytes(Image(raw));
    ExpectSameSectors(d.get(), raws[raw], image + " " + snapshot);
    ++n;
  }
  EXPECT_GE(n, 16);
}

TEST(Qcow2, SnapshotsAreListedAndOpenByIdOrName) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  CImageFileBytes bytes(Image("qdisk-snap.qcow2"));
  std::vector<Qcow2Snapshot> snaps;
  std::string problem;
  ASSERT_TRUE(ReadQcow2Snapshots(&bytes, &snaps, &problem)) << problem;
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].id, "1");
  EXPECT_EQ(snaps[0].name, "before");
  EXPECT_EQ(snaps[1].id, "2");
  EXPECT_EQ(snaps[1].name, "after");
  EXPECT_EQ(snaps[0].diskBytes, lmxtest::ReadFileBytes(Image("qdisk.raw")).size());
  EXPECT_GT(snaps[1].dateSeconds, 1600000000u);
  ImageChoices byId;
  byId.snapshot = "1";
  std::unique_ptr<IStorageDevice> d = OpenFile(Image("qdisk-snap.qcow2"), byId, &problem);
  ASSERT_TRUE(d) << problem;
  ExpectSameSectors(d.get(), lmxtest::ReadFileBytes(Image("qdisk.raw")), "snapshot 1");

  ImageChoices none;
  none.snapshot = "never taken";
  EXPECT_FALSE(OpenFile(Image("qdisk-snap.qcow2"), none, &problem));
  EXPECT_NE(problem.find("no internal snapshot \"never taken\""), std::string::npos) << problem;
  EXPECT_FALSE(OpenFile(Image("qdisk.raw"), byId, &problem));
  EXPECT_NE(problem.find("only qcow2 images"), std::string::npos) << problem;
  CImageFileBytes plain(Image("qdisk.qcow2"));
  ASSERT_TRUE(ReadQcow2Snapshots(&plain, &snaps, &problem));
  EXPECT_TRUE(snaps.empty());
}

// A child copied away from its backing file is refused with the file's
// name; chosen from where it is, it reads as qemu-img reads it.
TEST(Qcow2, ChildWithoutItsBackingFileAndWithOneChosen) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  const std::string dir = lmxtest::MakeTempDir("qcow2-orphan");
  for (const char* name : {"qdisk-child.qcow2", "qdisk-rawchild.qcow2"}) {
    const std::vector<uint8_t> child = lmxtest::ReadFileBytes(Image(name));
    ASSERT_TRUE(lmxtest::WriteFileBytes(dir + name, child.data(), child.size()));
  }
  std::string problem;
  EXPECT_FALSE(OpenFile(dir + "qdisk-child.qcow2", ImageChoices(), &problem));
  EXPECT_NE(problem.find("parent disk \"qdisk.qcow2\" is not beside it"), std::string::npos) << problem;
  EXPECT_FALSE(OpenFile(dir + "qdisk-rawchild.qcow2", ImageChoices(), &problem));
  EXPECT_NE(problem.find("\"qdisk.raw\""), std::string::npos) << problem;

  ImageChoices chosen;
  chosen.parent = Image("qdisk.qcow2");
  std::unique_ptr<IStorageDevice> d = OpenFile(dir + "qdisk-child.qcow2", chosen, &problem);
  ASSERT_TRUE(d) << problem;
  ExpectSameSectors(d.get(), lmxtest::ReadFileBytes(Image("qdisk-child.raw")), "chosen parent");
  chosen.parent = dir + "no such file.qcow2";
  EXPECT_FALSE(OpenFile(dir + "qdisk-child.qcow2", chosen, &problem));
  EXPECT_NE(problem.find("chosen for it"), std::string::npos) << problem;
}

TEST(Qcow2, EncryptedImagesAreRefusedWithTheirMethod) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  struct Case {
    const char* name;
    const char* method;
  } cases[] = {{"encrypted-luks.qcow2", "(LUKS)"}, {"encrypted-aes.qcow2", "(AES)"}};
  int seen = 0;
  for (const Case& c : cases) {
    // The old AES method is written only by the qemu-img versions that still offer it.
    if (!std::ifstream(Image(c.name)).good()) continue;
    ++seen;
    std::string problem;
    EXPECT_FALSE(OpenFile(Image(c.name), ImageChoices(), &problem));
    EXPECT_NE(problem.find("encrypted"), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.method), std::string::npos) << problem;
  }
  EXPECT_GE(seen, 1);
}

// ---- the small image, damaged on purpose ------------------------------------

class MemoryOpener : public IImageFileOpener {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::unique_ptr<IImageBytes> OpenFile(const std::string& path) override {
    auto f = files.find(path);
    if (f == files.end()) return nullptr;
    return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(f->second));
  }
};

std::unique_ptr<IStorageDevice> OpenBytes(std::vector<uint8_t> bytes, std::string* problem,
                                          IImageFileOpener* opener = nullptr, const std::string& path = "/d/x") {
  ImageOpenContext ctx;
  ctx.path = path;
  ctx.opener = opener;
  std::unique_ptr<IImageBytes> b(new CMemoryImageBytes(std::move(bytes)));
  bool recognised = false;
  std::unique_ptr<IStorageDevice> d = OpenVirtualDisk(&b, &ctx, &recognised);
  EXPECT_TRUE(recognised);
  *problem = ctx.problem;
  return d;
}

void PutBe32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) (*v)[at + i] = uint8_t(x >> (24 - 8 * i));
}
void PutBe64(std::vector<uint8_t>* v, size_t at, uint64_t x) {
  PutBe32(v, at, uint32_t(x >> 32));
  PutBe32(v, at + 4, uint32_t(x));
}

// tiny.qcow2: 4 KiB clusters, so 512 L2 entries (2 MiB) per L1 entry. The
// written sectors are 0, 2048 (1 MiB) and 8191.
struct Tiny {
  std::vector<uint8_t> bytes;
  uint64_t l1At = 0;
  uint64_t L1(int i) const { return Be64(&bytes[size_t(l1At + 8 * i)]); }
  // The L2 entry of the guest cluster.
  size_t L2EntryAt(uint64_t cluster) const {
    return size_t((L1(int(cluster / 512)) & 0x00FFFFFFFFFFFE00ull) + 8 * (cluster % 512));
  }
};

Tiny LoadTiny(const char* name) {
  Tiny t;
  t.bytes = lmxtest::ReadFileBytes(Image(name));
  if (t.bytes.size() >= 72) t.l1At = Be64(&t.bytes[40]);
  return t;
}

TEST(Qcow2Damage, HeadersAndTablesThatCannotBeReadAreRefusedWithAReason) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  const Tiny tiny = LoadTiny("tiny.qcow2");
  ASSERT_GT(tiny.bytes.size(), 4096u);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>*);
    const char* reason;
  } cases[] = {
      {"version 1", [](std::vector<uint8_t>* v) { PutBe32(v, 4, 1); }, "version 1"},
      {"version 4", [](std::vector<uint8_t>* v) { PutBe32(v, 4, 4); }, "version 4"},
      {"cluster bits", [](std::vector<uint8_t>* v) { PutBe32(v, 20, 31); }, "cluster size"},
      {"unknown feature", [](std::vector<uint8_t>* v) { PutBe64(v, 72, (1ull << 5) | (1ull << 40)); },
       "bit 5, bit 40"},
      {"data file", [](std::vector<uint8_t>* v) { PutBe64(v, 72, 4); }, "separate data file"},
      {"zstd",
       [](std::vector<uint8_t>* v) {
         PutBe64(v, 72, 8);
         (*v)[104] = 1;
       },
       "zstd"},
      {"encrypted", [](std::vector<uint8_t>* v) { PutBe32(v, 32, 2); }, "(LUKS)"},
      {"header length", [](std::vector<uint8_t>* v) { PutBe32(v, 100, 7); }, "header length"},
      {"L1 past the file", [](std::vector<uint8_t>* v) { PutBe64(v, 40, uint64_t(1) << 40); },
       "L1 table lies beyond"},
      {"L1 too small", [](std::vector<uint8_t>* v) { PutBe32(v, 36, 1); }, "too small"},
      {"absurd size", [](std::vector<uint8_t>* v) { PutBe64(v, 24, uint64_t(1) << 60); }, "larger than any"},
      {"larger than any disk", [](std::vector<uint8_t>* v) { PutBe64(v, 24, ~0ull); }, "larger than any disk"},
      {"backing name past the file",
       [](std::vector<uint8_t>* v) {
         PutBe64(v, 8, uint64_t(1) << 33);
         PutBe32(v, 16, 10);
       },
       "backing file"},
      {"snapshot table past the file", [](std::vector<uint8_t>* v) { PutBe64(v, 64, uint64_t(1) << 40); }, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = tiny.bytes;
    c.damage(&v);
    std::string problem;
    std::unique_ptr<IStorageDevice> d = OpenBytes(v, &problem);
    if (!c.reason) {
      // The snapshot table is read only when a snapshot is listed or chosen.
      EXPECT_TRUE(d) << c.what << ": " << problem;
      CMemoryImageBytes b(v);
      std::vector<Qcow2Snapshot> snaps;
      EXPECT_FALSE(ReadQcow2Snapshots(&b, &snaps, &problem)) << c.what;
      EXPECT_NE(problem.find("snapshot table"), std::string::npos) << problem;
      continue;
    }
    EXPECT_FALSE(d) << c.what;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.what << ": " << problem;
  }
}

// Tables that point past the file, at unaligned clusters or at streams
// that do not inflate: those sectors fail, the rest still read.
TEST(Qcow2Damage, EntriesPointingPastTheFileFailTheirSectorsOnly) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> raw = lmxtest::ReadFileBytes(Image("tiny.raw"));
  ASSERT_EQ(raw.size(), 4u << 20);
  struct Case {
    const char* image;
    const char* what;
    uint64_t entry;
    bool l1;  // the L1 entry of the first 2 MiB instead of the L2 entry of cluster 256 (sector 2048)
  } cases[] = {
      {"tiny.qcow2", "L2 entry past the file", uint64_t(1) << 40, false},
      {"tiny.qcow2", "L2 entry unaligned", 0x1200, false},
      {"tiny.qcow2", "L1 entry past the file", uint64_t(1) << 40, true},
      {"tiny-compressed.qcow2", "compressed past the file", (1ull << 62) | (uint64_t(1) << 40), false},
      {"tiny-compressed.qcow2", "compressed stream of header bytes", (1ull << 62) | 0x10, false},
  };
  for (const Case& c : cases) {
    Tiny t = LoadTiny(c.image);
    const size_t at = c.l1 ? size_t(t.l1At) : t.L2EntryAt(256);
    ASSERT_LT(at + 8, t.bytes.size()) << c.what;
    PutBe64(&t.bytes, at, c.entry);
    std::string problem;
    std::unique_ptr<IStorageDevice> d = OpenBytes(t.bytes, &problem);
    ASSERT_TRUE(d) << c.what << ": " << problem;
    uint8_t buf[8 * 512];
    EXPECT_FALSE(d->ReadSectors(buf, 2048, 8)) << c.what;
    // A request into the damaged cluster keeps the sectors before it and
    // notes the others as unreadable, as a disk's bad sectors are.
    UnreadableNotes::Reset();
    EXPECT_FALSE(d->ReadSectors(buf, 2046, 4)) << c.what;
    EXPECT_EQ(UnreadableNotes::InBuffer(buf, 4).SectorCount(), c.l1 ? 4u : 2u) << c.what;
    if (!c.l1) {
      EXPECT_EQ(std::memcmp(buf, &raw[2046 * 512], 1024), 0) << c.what;
    }
    // The second 2 MiB hold the last written sector, under another L1 entry.
    ASSERT_TRUE(d->ReadSectors(buf, 8184, 8)) << c.what;
    EXPECT_EQ(std::memcmp(buf, &raw[8184 * 512], sizeof buf), 0) << c.what;
    if (!c.l1) {
      ASSERT_TRUE(d->ReadSectors(buf, 0, 8)) << c.what;
      EXPECT_EQ(std::memcmp(buf, &raw[0], sizeof buf), 0) << c.what;
    }
  }
}

// Backing files that name each other: the chain is cut, not followed forever.
TEST(Qcow2Damage, BackingFilesInALoopAreRefused) {
  if (!Made()) GTEST_SKIP() << "fixture images not made";
  Tiny child = LoadTiny("tiny-child.qcow2");
  const uint64_t at = Be64(&child.bytes[8]);
  const uint32_t length = Be32(&child.bytes[16]);
  ASSERT_EQ(std::string(child.bytes.begin() + at, child.bytes.begin() + at + length), "tiny.qcow2");
  MemoryOpener opener;
  opener.files["/d/tiny.qcow2"] = child.bytes;  // names itself: skipped
  std::string problem;
  EXPECT_FALSE(OpenBytes(child.bytes, &problem, &opener, "/d/tiny.qcow2"));
  EXPECT_NE(problem.find("is not beside it"), std::string::npos) << problem;
  // tiny.qcow2 names tinz.qcow2, which names tiny.qcow2 again.
  std::vector<uint8_t> other = child.bytes;
  other[size_t(at + 3)] = 'z';
  opener.files["/d/tiny.qcow2"] = other;
  opener.files["/d/tinz.qcow2"] = child.bytes;
  EXPECT_FALSE(OpenBytes(other, &problem, &opener, "/d/tiny.qcow2"));
  EXPECT_NE(problem.find("chain of more than"), std::string::npos) << problem;
}

}  // namespace
