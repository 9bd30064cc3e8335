/*
 * Builds file trees from an NTFS image held in memory and checks them against a manifest, the
 * output of fls, or a tree built from the undamaged image. Each test gets its own copy of the
 * image in dev, which it may damage, and calls Build, in some cases with failing reads, a
 * cancelling callback or a memory ceiling. Paths flattens a tree into a map of borrowed nodes and
 * ReadContent reads a file back through its runs, so both must be done with before FreeFileTree.
 * Without the image the tests are skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/testing/memory_device.h"

namespace {

const char* kImage = "ntfs.img";

// All five methods share one counter, so cancelAt names the nth callback of a build, whichever
// method it lands on. The answer stays -1 from then on: with cancelAt 3, calls 1 and 2 return 0,
// call 3 and later ones -1. The default -1 never cancels.
class CountingCallback : public IDIRBuildCallback {
 public:
  explicit CountingCallback(int cancelAt = -1) : m_cancelAt(cancelAt) {}
  int Begin(const char* text, int total) override {
    begins.push_back(std::string(text));
    totals.push_back(total);
    return Answer();
  }
  int Step(int) override { return Answer(); }
  int SetPos(int) override { return Answer(); }
  int End() override { return Answer(); }
  int CheckCancel() override { return Answer(); }
  std::vector<std::string> begins;
  std::vector<int> totals;
  int calls = 0;

 private:
  int Answer() {
    ++calls;
    if (m_cancelAt >= 0 && calls >= m_cancelAt) return -1;
    return 0;
  }
  int m_cancelAt;
};

// A device that fails reads touching [failFrom, failTo).
class FailingDevice : public MemoryDevice {
 public:
  uint64_t failFrom = 0, failTo = 0;
  BOOL ReadSectors(uint8_t* b, uint64_t first, uint64_t count) override {
    // Both ranges are half-open. With failFrom 256 and failTo 384, a read of 128 sectors at 128 or
    // at 384 passes and one at 256 fails. The initial 0 and 0 fail nothing, as no unsigned sector
    // is below 0.
    if (first < failTo && first + count > failFrom) return FALSE;
    return MemoryDevice::ReadSectors(b, first, count);
  }
};

// The tree keeps a name as stored: a manifest's UTF-8 path is its name.
std::string ToAnsi(const std::string& utf8) { return utf8; }

struct Found {
  CFileNode* node;
  int count;
};

// path -> node, '/' separated below the root; duplicates counted.
std::map<std::string, Found> Paths(CFileNode* root) {
  std::map<std::string, Found> out;
  std::vector<std::pair<CFileNode*, std::string>> stack;
  // The root's own name is left out, so the paths compare directly with those of the manifest.
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, c->m_properties->GetName()});
  while (!stack.empty()) {
    auto [n, p] = stack.back();
    stack.pop_back();
    // The first visit creates the entry with a count of 0. A second node with the same path raises
    // the count to 2 and takes the node's place.
    auto& f = out[p];
    f.node = n;
    ++f.count;
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling)
      stack.push_back({c, p + "/" + c->m_properties->GetName()});
  }
  return out;
}

std::vector<uint8_t> LoadImage() { return lmxtest::ReadFileBytes(lmxtest::FixturePath(kImage)); }

CFileSystemNode* Build(IStorageDevice* dev, IDIRBuildCallback* cb) {
  NtfsTreeBuildParams params;
  return BuildNtfsFileTree(params, dev, cb);
}

// The file's bytes read back through its runs (or its resident value).
std::vector<uint8_t> ReadContent(IStorageDevice* dev, CFileNode* node) {
  std::vector<uint8_t> out;
  uint64_t size = node->m_properties->GetSize();
  IDataRunList* runs = node->m_properties->GetDataRunList();
  if (!runs) return out;
  if (runs->IsResident()) {
    std::vector<uint8_t> buf(kNtfsResidentDataBuffer);
    uint64_t len = 0;
    if (ReadNtfsResidentData(dev, node, &len, buf.data())) out.assign(buf.begin(), buf.begin() + len);
  } else {
    uint64_t start = 0;
    int spc = 0;
    node->GetFileSystemInfo(&start, &spc);
    for (DATA_RUN* r = runs->GetFirstRun(); r && out.size() < size; r = runs->GetNextRun()) {
      // Zeroed first, so a sparse run, which is not read, contributes zeros. At 8 sectors per
      // cluster a run of 2 clusters takes 2 * 8 * 512 = 8192 bytes.
      std::vector<uint8_t> b(static_cast<size_t>(r->count * spc * 512), 0);
      // Runs count clusters from the volume's first sector: with start 0 and 8 sectors per
      // cluster, cluster 100 is sector 800.
      if (r->start != kSparseRunStart) dev->ReadSectors(b.data(), start + r->start * spc, r->count * spc);
      out.insert(out.end(), b.begin(), b.end());
    }
    // Runs cover whole clusters, so the tail past the file's end is cut: 5000 bytes in two 4 KiB
    // clusters shrink from 8192 to 5000.
    if (out.size() > size) out.resize(static_cast<size_t>(size));
  }
  // The list belongs to the caller of GetDataRunList.
  delete runs;
  return out;
}

class NtfsVolumeBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lmxtest::FixtureExists(kImage)) GTEST_SKIP() << "no fixture image";
    dev.bytes = LoadImage();
    manifest = lmxtest::ReadManifest(kImage);
  }
  FailingDevice dev;
  std::vector<lmxtest::ManifestEntry> manifest;

  // One node per FILE record: a record with several hard links shows under one
  // of its names. Compressed files are checked by attribute (their runs hold
  // the compressed form; the saver expands them).
  void CheckAgainstManifest(CFileSystemNode* root, bool contents) {
    auto paths = Paths(root);
    std::map<int64_t, int> namesPerRecord, foundPerRecord;
    for (const auto& m : manifest)
      if (m.kind != "stream") ++namesPerRecord[m.meta];
    size_t checked = 0;
    for (const auto& m : manifest) {
      if (m.kind == "stream") continue;
      std::string p = ToAnsi(m.path);
      auto it = paths.find(p);
      if (namesPerRecord[m.meta] > 1) {
        // Not a failure yet: the loop over namesPerRecord below demands that exactly one of the
        // record's names was found.
        if (it == paths.end()) continue;
      } else {
        // A failed ASSERT leaves only this helper; the calling test goes on and still frees the
        // tree.
        ASSERT_NE(it, paths.end()) << m.path;
      }
      ++foundPerRecord[m.meta];
      EXPECT_EQ(it->second.count, 1) << m.path;
      IFileProperties* props = it->second.node->m_properties;
      EXPECT_EQ((props->GetState() & 1) != 0, m.state == "deleted") << m.path;
      EXPECT_EQ((props->GetAttributes() & 0x10) != 0, m.kind == "dir") << m.path;
      if (m.kind != "file") continue;
      EXPECT_EQ(props->GetSize(), m.size) << m.path;
      bool compressed = m.path.rfind("Compressed/", 0) == 0;
      EXPECT_EQ((props->GetAttributes() & 0x800) != 0, compressed) << m.path;
      if (contents && m.intact && !compressed) {
        EXPECT_EQ(lmxtest::Sha256Hex(ReadContent(&dev, it->second.node)), m.sha256) << m.path;
        ++checked;
      }
    }
    // A record found under none of its names has no entry in foundPerRecord, so the lookup yields
    // 0 and the check fails.
    for (auto& kv : namesPerRecord) EXPECT_EQ(foundPerRecord[kv.first], 1) << "record " << kv.first;
    if (contents) {
      // Keeps the content check from passing merely because almost no file qualified for it.
      EXPECT_GT(checked, 20u);
    }
  }
};

}  // namespace

TEST_F(NtfsVolumeBuilder, TreeMatchesManifestAndContent) {
  CountingCallback cb;
  CFileSystemNode* root = Build(&dev, &cb);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->m_properties->GetName(), "1 NTFS");
  EXPECT_EQ(root->GetFileSystemType(), FS_NTFS);
  EXPECT_STREQ(root->GetLabel(), "LMXNTFS");
  // Starts at a wrong value, so the 0 expected below must have been written by the call.
  uint64_t start = 1;
  int spc = 0;
  root->GetFileSystemInfo(&start, &spc);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(spc, 8);
  ASSERT_GE(cb.begins.size(), 2u);
  EXPECT_EQ(cb.begins[0], "NTFS:Reading files");
  EXPECT_EQ(cb.begins[1], "NTFS:Building directory tree");
  CheckAgainstManifest(root, true);
  // System files and the root directory's own record never become nodes.
  auto paths = Paths(root);
  for (const char* sys : {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$Bitmap", ".", "$Extend"})
    EXPECT_EQ(paths.count(sys), 0u) << sys;
  // Times and attributes come from $STANDARD_INFORMATION.
  FILETIME t;
  paths["tiny.txt"].node->m_properties->GetLastWriteTime(&t);
  EXPECT_NE(t.dwHighDateTime, 0u);
  EXPECT_EQ(paths["tiny.txt"].node->m_properties->GetAttributes() & 0x10, 0);
  FreeFileTree(root);
}

// The Sleuth Kit runs on the host build only.
#ifndef _WIN32
TEST_F(NtfsVolumeBuilder, DeletedEntriesMatchTheSleuthKit) {
  // The flags ask for a recursive listing (-r) with full paths (-p) of deleted entries only (-d).
  std::string cmd = "fls -r -p -d '" + lmxtest::FixtureDir() + "/" + kImage + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) LMX_SKIP_OR_FAIL_UNDER_CI("no fls");
  std::set<std::string> tsk;
  char line[4096];
  while (std::fgets(line, sizeof(line), f)) {
    std::string s(line);
    size_t tab = s.find('\t');
    if (tab == std::string::npos) continue;
    // The path follows the tab: a line ending in a tab and "tiny-deleted.txt" yields just that
    // name.
    std::string path = s.substr(tab + 1);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.rfind("$OrphanFiles", 0) == 0) continue;  // nameless reserved records
    tsk.insert(ToAnsi(path));
  }
  pclose(f);
  // popen succeeds as soon as the shell starts, so an uninstalled fls shows up here as empty
  // output, not as a null stream.
  if (tsk.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("fls gave nothing");
  CFileSystemNode* root = Build(&dev, nullptr);
  ASSERT_NE(root, nullptr);
  std::set<std::string> ours;
  for (auto& kv : Paths(root))
    if (kv.second.node->m_properties->GetState() & 1) ours.insert(kv.first);
  EXPECT_EQ(ours, tsk);
  FreeFileTree(root);
}
#endif

// Names written by other systems may hold characters Windows forbids: the
// record and its data stay, and the name shows them as '_'.
TEST_F(NtfsVolumeBuilder, NamesWithCharactersWindowsForbidsAreKept) {
  const lmxtest::ManifestEntry* tiny = nullptr;
  for (const auto& m : manifest)
    if (m.path == "tiny.txt") tiny = &m;
  ASSERT_NE(nullptr, tiny);
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.Assign(dev.Sector(0)));
  // Records here are 1024 bytes, two sectors each, so record 147 would begin 294 sectors past the
  // start of the MFT. This holds only while the MFT is contiguous up to that record.
  const uint64_t record = dbr.GetMftLcn() * dbr.GetSectorsPerCluster() + 2 * uint64_t(tiny->meta);
  // Its "tiny" in UTF-16, in every FILE_NAME of its record.
  const uint8_t name[] = {'t', 0, 'i', 0, 'n', 0, 'y', 0};
  std::vector<size_t> at;
  // Collects every match, since a name left unpatched in another FILE_NAME could still list the
  // file as tiny.txt.
  for (size_t i = 0; i + sizeof name <= 1024; ++i)
    if (std::memcmp(dev.Sector(record) + i, name, sizeof name) == 0) at.push_back(i);
  ASSERT_FALSE(at.empty());
  CFileSystemNode* intact = Build(&dev, nullptr);
  ASSERT_NE(intact, nullptr);
  const size_t nodes = Paths(intact).size();
  FreeFileTree(intact);
  for (char c : std::string("\"*/:<>?\\|")) {
    SCOPED_TRACE(std::string(1, c));
    // Offset 2 is the low byte of the UTF-16 "i"; its high byte is already 0. Each pass overwrites
    // the same byte, so nothing has to be restored in between.
    for (size_t i : at) dev.Sector(record)[i + 2] = uint8_t(c);  // "t?ny"
    CFileSystemNode* root = Build(&dev, nullptr);
    ASSERT_NE(root, nullptr);
    auto paths = Paths(root);
    // Kept as stored; the saver mends what Windows cannot hold.
    const std::string kept = std::string("t") + c + "ny.txt";
    EXPECT_EQ(0u, paths.count("tiny.txt"));
    ASSERT_EQ(1u, paths.count(kept));
    EXPECT_EQ(lmxtest::Sha256Hex(ReadContent(&dev, paths[kept].node)), tiny->sha256);
    // The renamed file must replace the old entry without any other node appearing or vanishing.
    EXPECT_EQ(nodes, paths.size());
    FreeFileTree(root);
  }
}

TEST_F(NtfsVolumeBuilder, MirrorUsedWhenFirstMftRecordIsDamaged) {
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.Assign(dev.Sector(0)));
  uint64_t mft = dbr.GetMftLcn() * dbr.GetSectorsPerCluster();
  // Clears record 0 only; the records after it stay, so the mirror's copy of record 0 is enough to
  // find them all.
  std::memset(dev.Sector(mft), 0, 1024);
  CFileSystemNode* root = Build(&dev, nullptr);
  ASSERT_NE(root, nullptr);
  CheckAgainstManifest(root, true);
  FreeFileTree(root);
  // Both copies gone: no tree.
  std::memset(dev.Sector(dbr.GetMftMirrLcn() * dbr.GetSectorsPerCluster()), 0, 1024);
  EXPECT_EQ(Build(&dev, nullptr), nullptr);
}

TEST_F(NtfsVolumeBuilder, CancelAtEveryStageGivesNoTree) {
  CountingCallback probe;
  CFileSystemNode* root = Build(&dev, &probe);
  ASSERT_NE(root, nullptr);
  FreeFileTree(root);
  int total = probe.calls;
  // Keeps the derived cancel points apart from the first three and above 0: a total of 30 gives 1,
  // 2, 3, 10, 15, 28, 29 and 30.
  ASSERT_GT(total, 10);
  for (int n : {1, 2, 3, total / 3, total / 2, total - 2, total - 1, total}) {
    CountingCallback cb(n);
    // Holds even for the very last callback, when nearly all the work is done.
    EXPECT_EQ(Build(&dev, &cb), nullptr) << "cancel at " << n;
  }
}

TEST_F(NtfsVolumeBuilder, NotNtfsOrBadRecordSizeGivesNull) {
  MemoryDevice zeros(64);
  EXPECT_EQ(Build(&zeros, nullptr), nullptr);
  // A clusters-per-record byte that asks for 16 KiB records: refused before any buffer is sized from it.
  for (uint8_t c : {uint8_t(0xF2), uint8_t(0x02), uint8_t(0x80), uint8_t(0xF7)}) {
    FailingDevice d;
    d.bytes = dev.bytes;
    // As a signed byte, a negative value -n means 2^n bytes: 0xF2 is -14, or 16 KiB, 0xF7 is -9,
    // or 512 bytes, and 0x80 is -128. A positive one counts clusters: 0x02 is 8 KiB here.
    d.Sector(0)[0x40] = c;
    EXPECT_EQ(Build(&d, nullptr), nullptr) << int(c);
  }
}

TEST_F(NtfsVolumeBuilder, FailedBatchReadIsNotParsedFromThePreviousBatch) {
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.Assign(dev.Sector(0)));
  uint64_t mft = dbr.GetMftLcn() * dbr.GetSectorsPerCluster();
  // At two sectors per record, MFT sectors 256 to 383 hold records 128 to 191; record 147 starts
  // at sector 294.
  dev.failFrom = mft + 256;  // the third batch of 128 sectors
  dev.failTo = mft + 384;
  CFileSystemNode* root = Build(&dev, nullptr);
  ASSERT_NE(root, nullptr);
  // Parsing the stale buffer would list the previous batch's records a second time, which shows as
  // a count of 2.
  for (auto& kv : Paths(root)) EXPECT_EQ(kv.second.count, 1) << kv.first;
  auto paths = Paths(root);
  EXPECT_EQ(paths.count("Documents"), 1u);
  EXPECT_EQ(paths.count("tiny-deleted.txt"), 0u);  // record 147 lies in the unreadable batch
  FreeFileTree(root);
}

TEST_F(NtfsVolumeBuilder, GarbledMftNeverCrashes) {
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.Assign(dev.Sector(0)));
  uint64_t mft = dbr.GetMftLcn() * dbr.GetSectorsPerCluster();
  // Restored at the start of each round, so damage does not pile up from one round to the next.
  const std::vector<uint8_t> clean = dev.bytes;
  uint32_t seed = 12345;
  auto rnd = [&] {
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    // The shift drops the low bits, which repeat quickly in such a generator.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    dev.bytes = clean;
    int edits = 1 + rnd() % 200;
    for (int i = 0; i < edits; ++i) {
      // Edits fall in the first 310 sectors of the MFT, which are records 0 to 154.
      uint64_t off = mft * 512 + rnd() % (310 * 512);
      switch (rnd() % 3) {
        case 0: dev.bytes[off] = static_cast<uint8_t>(rnd()); break;
        case 1: dev.bytes[off] = 0xFF; break;
        default: dev.bytes[off] = 0; break;
      }
    }
    // Random damage may leave any tree or none, so nothing is asserted about the result; building
    // and freeing just have to return.
    CFileSystemNode* root = Build(&dev, nullptr);
    FreeFileTree(root);
  }
}

// Out of memory at every point of the build, from the first record to the
// last link: never a crash or a leak; what is listed is a part of the whole
// tree, marked with its count, and once the ceiling is high enough the tree
// is whole again.
TEST_F(NtfsVolumeBuilder, OutOfMemoryKeepsWhatWasListed) {
  CFileSystemNode* whole = Build(&dev, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_FALSE(whole->m_outOfMemory);
  // Holds nodes of the whole tree, which is therefore freed only at the end of the test.
  const auto all = Paths(whole);
  int partial = 0;
  bool wholeAgain = false;
  // Raises the ceiling by a quarter each time (256, 320, 400, 500, 625), so it runs out at many
  // different points of the build, and stops at the first complete tree.
  for (size_t limit = 256; limit < (64u << 20) && !wholeAgain; limit = limit * 5 / 4) {
    SCOPED_TRACE(limit);
    SetTreeBlockLimit(limit);
    CFileSystemNode* root = Build(&dev, nullptr);
    // Reset before any assertion can leave the test, so the ceiling does not carry over into later
    // builds.
    SetTreeBlockLimit(0);
    // At the lowest ceilings there may be no tree at all, which is accepted.
    if (!root) continue;
    const auto listed = Paths(root);
    for (const auto& kv : listed) {
      auto it = all.find(kv.first);
      ASSERT_NE(it, all.end()) << kv.first;
      // A listed node must be complete: one cut off before its size was set would differ here.
      EXPECT_EQ(it->second.node->m_properties->GetSize(), kv.second.node->m_properties->GetSize()) << kv.first;
    }
    if (root->m_outOfMemory) {
      uint64_t files = 0;
      for (const auto& kv : listed)
        if (!(kv.second.node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY)) ++files;
      EXPECT_EQ(files, root->m_listedFiles);
      EXPECT_NE(std::string::npos, OutOfMemoryText(files).find(" " + std::to_string(files) + " " + FilesNoun(files)));
      if (files > 0 && listed.size() < all.size()) ++partial;
    } else {
      EXPECT_EQ(all.size(), listed.size());
      wholeAgain = true;
    }
    FreeFileTree(root);
  }
  // At least one ceiling must have stopped the build midway with files listed; otherwise the
  // checks on partial trees proved nothing.
  EXPECT_GT(partial, 0);
  EXPECT_TRUE(wholeAgain);
  FreeFileTree(whole);
}
