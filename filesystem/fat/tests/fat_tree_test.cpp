#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <initializer_list>
#include <vector>

#include "filesystem/fat/fat_dir.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/fat/tests/fat_test_util.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "storage/scan_settings.h"

namespace {

struct Built {
  std::unique_ptr<MemoryDevice> dev;
  CFileSystemNode* root = nullptr;
  ~Built() { FreeFileTree(root); }
};

std::unique_ptr<MemoryDevice> LoadImage(const char* name) {
  return std::make_unique<MemoryDevice>(lmxtest::ReadFileBytes(lmxtest::FixturePath(name)));
}

CFileSystemNode* Build(IStorageDevice* dev, FS_TYPE type, BOOL includeLive, IDIRBuildCallback* cb = nullptr,
                       uint32_t flags = 0) {
  FatPartitionRecord rec = MakeFatQuickBuildRecord(type);
  if (flags) rec.m_dwFatEvidenceFlags = flags;
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(cb, rec, dev, &params, includeLive);
}

FS_TYPE TypeOf(const std::string& image) {
  return image == "fat12.img" ? FS_FAT12 : image == "fat16.img" ? FS_FAT16 : FS_FAT32;
}

// The tree name of a manifest path: a deleted 8.3-only name lost its first letter.
std::string TreePath(const lmxtest::ManifestEntry& e) {
  static const std::regex shortName("[A-Z0-9_~]{1,8}(\\.[A-Z0-9_]{1,3})?");
  const std::string path = treetest::StoredPath(e.path);
  if (e.state != "deleted") return path;
  std::string out, part;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (std::regex_match(part, shortName)) part[0] = '#';
    out += (out.empty() ? "" : "/") + part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

class FatImageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FatImageTest, TreeMatchesTheManifest) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image.c_str());
  treetest::CountingCallback cb;
  CFileSystemNode* root = Build(dev.get(), TypeOf(image), TRUE, &cb);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(TypeOf(image), root->GetFileSystemType());
  std::string label = "LMX" + image.substr(3, 2);
  EXPECT_STREQ(label.c_str(), root->GetLabel() ? root->GetLabel() : "");
  EXPECT_EQ(std::string("1 FAT") + image.substr(3, 2), root->m_properties->GetName());
  ASSERT_GE(cb.texts.size(), 2u);
  EXPECT_EQ("Reading partition parameters...", cb.texts[0]);
  EXPECT_EQ("Building Directories...", cb.texts[1]);

  treetest::Walk w = treetest::WalkTree(root);
  EXPECT_FALSE(w.revisited);
  int checked = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    std::string path = TreePath(e);
    SCOPED_TRACE(path);
    if (e.kind == "file" && e.size == 0) {
      EXPECT_EQ(0u, w.byPath.count(path));  // an empty file has no runs and is left out
      continue;
    }
    auto it = w.byPath.find(path);
    ASSERT_NE(w.byPath.end(), it);
    IFileProperties* p = it->second->m_properties;
    EXPECT_EQ(e.kind == "dir", (p->GetAttributes() & 0x10) != 0);
    EXPECT_EQ(e.state == "deleted", (p->GetState() & 1) != 0);
    if (e.kind != "file") continue;
    EXPECT_EQ(e.size, p->GetSize());
    FILETIME t;
    p->GetLastWriteTime(&t);
    EXPECT_NE(0u, t.dwHighDateTime);
    if (!e.intact) continue;
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), it->second, &data));
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
    ++checked;
  }
  EXPECT_GT(checked, 5);
  FreeFileTree(root);
}

TEST_P(FatImageTest, DeletedFilesOnly) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image.c_str());
  CFileSystemNode* root = Build(dev.get(), TypeOf(image), FALSE);
  ASSERT_NE(nullptr, root);
  treetest::Walk w = treetest::WalkTree(root);
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    bool present = w.byPath.count(TreePath(e)) != 0;
    if (e.kind == "file") {
      EXPECT_EQ(e.state == "deleted", present) << e.path;
    }
  }
  // Live folders stay, whatever they hold.
  EXPECT_EQ(1u, w.byPath.count("DOS"));
  EXPECT_EQ(1u, w.byPath.count("Deleted Folder/Inner Folder"));
  FreeFileTree(root);
}

TEST_P(FatImageTest, CancelAtEveryStageLeavesNoTree) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image.c_str());
  treetest::CountingCallback count;
  CFileSystemNode* full = Build(dev.get(), TypeOf(image), TRUE, &count);
  ASSERT_NE(nullptr, full);
  FreeFileTree(full);
  for (int n = 1; n <= count.calls; ++n) {
    treetest::CancelAfter cb(n);
    CFileSystemNode* root = Build(dev.get(), TypeOf(image), TRUE, &cb);
    // Up to the final End() every answer of -1 reaches a check that gives up the tree.
    EXPECT_EQ(nullptr, root) << "cancel at call " << n;
    FreeFileTree(root);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FatImageTest, ::testing::Values("fat12.img", "fat16.img", "fat32.img"));

// First sector of the root directory (FAT12/16) from the boot sector.
uint64_t RootDirSector(MemoryDevice* dev) {
  FatBootSector b;
  b.Attach(dev->bytes.data());
  return b.GetReservedSectors() + static_cast<uint64_t>(b.GetFatCount()) * b.GetFatSize();
}

TEST(FatDamageTest, BootSectorDamage) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  struct Case {
    const char* what;
    void (*patch)(std::vector<uint8_t>&);
  } cases[] = {
      {"zeroed boot sector", [](std::vector<uint8_t>& b) { std::memset(b.data(), 0, 512); }},
      {"one FAT", [](std::vector<uint8_t>& b) { b[16] = 1; }},
      {"sectors per FAT beyond the volume", [](std::vector<uint8_t>& b) { b[22] = 0xFF; b[23] = 0xFF; }},
      {"garbled", [](std::vector<uint8_t>& b) { for (int i = 11; i < 62; ++i) b[i] = static_cast<uint8_t>(i * 77); }},
  };
  // FAT16 keeps no copy of its boot sector: its FATs and root folder give the
  // geometry, and every intact file reads back as it was put in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dev = LoadImage("fat16.img");
    c.patch(dev->bytes);
    CFileSystemNode* root = Build(dev.get(), FS_FAT16, TRUE);
    ASSERT_NE(nullptr, root);
    treetest::Walk w = treetest::WalkTree(root);
    int checked = 0;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img")) {
      if (e.kind != "file" || e.state != "live" || !e.intact || e.size == 0) continue;
      auto it = w.byPath.find(TreePath(e));
      ASSERT_NE(w.byPath.end(), it) << e.path;
      std::vector<uint8_t> data;
      ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), it->second, &data));
      EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data)) << e.path;
      ++checked;
    }
    EXPECT_GT(checked, 5);
    FreeFileTree(root);
  }
  // With the FATs' first sectors gone too, nothing tells the geometry.
  {
    auto dev = LoadImage("fat16.img");
    const uint64_t fat1 = FatLe16(dev->bytes.data() + 14), spf = FatLe16(dev->bytes.data() + 22);
    for (uint64_t s : {uint64_t(0), fat1, fat1 + spf}) std::memset(dev->bytes.data() + s * 512, 0, 512);
    EXPECT_EQ(nullptr, Build(dev.get(), FS_FAT16, TRUE));
  }
  // A device that ends inside the boot area.
  std::vector<uint8_t> cut = lmxtest::ReadFileBytes(lmxtest::FixturePath("fat16.img"));
  cut.resize(512 * 3);
  MemoryDevice small(cut);
  EXPECT_EQ(nullptr, Build(&small, FS_FAT16, TRUE));
  // A volume whose data area lies past the device's end builds a root without entries.
  cut = lmxtest::ReadFileBytes(lmxtest::FixturePath("fat16.img"));
  cut.resize(512 * 200);
  MemoryDevice truncated(cut);
  CFileSystemNode* root = Build(&truncated, FS_FAT16, TRUE);
  FreeFileTree(root);
}

TEST(FatDamageTest, TotalSectorsBelowTheDataArea) {
  // The used-cluster bits are sized from the total: a total smaller than the
  // data area's offset must not wrap round into a huge allocation.
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage("fat16.img");
  uint8_t* b = dev->bytes.data();
  // FAT16: 16-bit total 0 and 32-bit total tiny but not below FATs x sectors per FAT.
  uint32_t spf = b[22] | (b[23] << 8);
  uint32_t total = spf * 2;
  b[19] = 0;
  b[20] = 0;
  b[32] = static_cast<uint8_t>(total);
  b[33] = static_cast<uint8_t>(total >> 8);
  b[34] = 0;
  b[35] = 0;
  CFileSystemNode* root = Build(dev.get(), FS_FAT16, TRUE);
  ASSERT_NE(nullptr, root);
  EXPECT_FALSE(treetest::WalkTree(root).revisited);
  FreeFileTree(root);
}

TEST(FatDamageTest, FatCopyChoiceAndLoopingChains) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage("fat16.img");
  FatBootSector boot;
  boot.Attach(dev->bytes.data());
  const size_t fat1 = boot.GetReservedSectors() * 512, fatBytes = boot.GetFatSize() * 512;
  // A cycle in the first copy (clusters 3 -> 4 -> 3) makes it insane.
  std::vector<uint8_t> bytes = dev->bytes;
  uint8_t* f = bytes.data() + fat1;
  f[6] = 4; f[7] = 0; f[8] = 3; f[9] = 0;
  MemoryDevice looped(bytes);
  uint32_t both = 0x03 | 0xC0 | 0x300, firstOnly = 0x03 | 0xC0;
  // With both copies allowed the second answers: every intact file reads back.
  CFileSystemNode* root = Build(&looped, FS_FAT16, TRUE, nullptr, both);
  ASSERT_NE(nullptr, root);
  treetest::Walk w = treetest::WalkTree(root);
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img")) {
    if (e.kind != "file" || e.state != "live" || e.size == 0) continue;
    auto it = w.byPath.find(TreePath(e));
    ASSERT_NE(w.byPath.end(), it) << e.path;
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(&looped, it->second, &data));
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data)) << e.path;
  }
  FreeFileTree(root);
  // The first copy alone still serves: the cycle ends the chains that reach
  // it, and every file whose chain stays clear of clusters 3 and 4 reads back.
  root = Build(&looped, FS_FAT16, TRUE, nullptr, firstOnly);
  ASSERT_NE(nullptr, root);
  w = treetest::WalkTree(root);
  EXPECT_FALSE(w.revisited);
  int intact = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img")) {
    if (e.kind != "file" || e.state != "live" || e.size == 0) continue;
    auto it = w.byPath.find(TreePath(e));
    ASSERT_NE(w.byPath.end(), it) << e.path;
    std::unique_ptr<IDataRunList> runs(it->second->m_properties->GetDataRunList());
    ASSERT_TRUE(runs);
    bool nearLoop = false;
    for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) nearLoop |= r->start <= 2 && r->start + r->count > 1;
    if (nearLoop) continue;
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(&looped, it->second, &data)) << e.path;
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data)) << e.path;
    ++intact;
  }
  EXPECT_GT(intact, 5);
  FreeFileTree(root);
  // Both copies looped: still a tree, never a hang.
  std::memcpy(bytes.data() + fat1 + fatBytes, bytes.data() + fat1, fatBytes);
  MemoryDevice bothLooped(bytes);
  root = Build(&bothLooped, FS_FAT16, TRUE, nullptr, both);
  EXPECT_NE(nullptr, root);
  FreeFileTree(root);
  (void)fatBytes;
}

// One FAT32 entry that names its own cluster, in both copies: the file that
// holds it ends there, in part; every other node and file stays.
TEST(FatDamageTest, ClusterThatFollowsItselfEndsOnlyItsFile) {
  if (!lmxtest::FixtureExists("fat32.img")) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage("fat32.img");
  FatBootSector boot;
  boot.Attach(dev->bytes.data());
  const size_t fat1 = boot.GetReservedSectors() * 512, fatBytes = boot.GetFatSize() * 512;
  const uint32_t both = 0x03 | 0xC0 | 0x300;
  CFileSystemNode* intact = Build(dev.get(), FS_FAT32, TRUE, nullptr, both);
  CFileSystemNode* intactDeleted = Build(dev.get(), FS_FAT32, FALSE, nullptr, both);
  ASSERT_NE(nullptr, intact);
  ASSERT_NE(nullptr, intactDeleted);
  treetest::Walk wi = treetest::WalkTree(intact), wd = treetest::WalkTree(intactDeleted);
  // The victim: a live file of three clusters or more.
  std::string victim;
  uint32_t second = 0;
  const uint32_t clusterBytes = boot.GetSectorsPerCluster() * 512;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat32.img")) {
    if (e.kind != "file" || e.state != "live" || !e.intact || e.size < 3ull * clusterBytes) continue;
    auto it = wi.byPath.find(TreePath(e));
    ASSERT_NE(wi.byPath.end(), it);
    std::unique_ptr<IDataRunList> runs(it->second->m_properties->GetDataRunList());
    ASSERT_TRUE(runs && runs->GetFirstRun());
    const uint32_t first = static_cast<uint32_t>(runs->GetFirstRun()->start + 2);
    second = FatLe32(dev->bytes.data() + fat1 + 4 * first) & 0x0FFFFFFF;
    victim = e.path;
    break;
  }
  ASSERT_FALSE(victim.empty());
  std::vector<uint8_t> bytes = dev->bytes;
  for (size_t copy : {fat1, fat1 + fatBytes}) PutLe32(bytes.data() + copy + 4 * second, second);
  MemoryDevice looped(bytes);

  CFileSystemNode* deleted = Build(&looped, FS_FAT32, FALSE, nullptr, both);
  ASSERT_NE(nullptr, deleted);
  treetest::Walk w = treetest::WalkTree(deleted);
  EXPECT_EQ(wd.nodes, w.nodes);
  for (const auto& kv : wd.byPath) EXPECT_EQ(1u, w.byPath.count(kv.first)) << kv.first;
  FreeFileTree(deleted);

  CFileSystemNode* all = Build(&looped, FS_FAT32, TRUE, nullptr, both);
  ASSERT_NE(nullptr, all);
  w = treetest::WalkTree(all);
  EXPECT_EQ(wi.nodes, w.nodes);
  int checked = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat32.img")) {
    if (e.kind != "file" || e.size == 0 || !e.intact) continue;
    auto it = w.byPath.find(TreePath(e));
    ASSERT_NE(w.byPath.end(), it) << e.path;
    std::vector<uint8_t> data;
    if (e.path == victim) {
      // Two clusters, then the map ends: fewer bytes than the size.
      EXPECT_FALSE(treetest::ReadThroughRuns(&looped, it->second, &data));
      EXPECT_EQ(2ull * clusterBytes, data.size());
      continue;
    }
    ASSERT_TRUE(treetest::ReadThroughRuns(&looped, it->second, &data)) << e.path;
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data)) << e.path;
    ++checked;
  }
  EXPECT_GT(checked, 5);
  FreeFileTree(all);
  FreeFileTree(intact);
  FreeFileTree(intactDeleted);
}

// The short entry (attribute 0x10) in the sectors [first, first + count) whose first cluster is c.
uint8_t* FindDirEntry(std::vector<uint8_t>& img, uint64_t first, uint64_t count, uint32_t c) {
  for (uint64_t off = first * 512; off + 32 <= (first + count) * 512; off += 32) {
    FatDirEntry e(img.data() + off);
    if (!e.IsLongNameEntry() && e.IsDirectory() && e.GetFirstCluster() == c && img[off] != '.') return img.data() + off;
  }
  return nullptr;
}

TEST(FatDamageTest, DirectoryNeverBecomesItsOwnDescendant) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage("fat16.img");
  CFileSystemNode* root = Build(dev.get(), FS_FAT16, TRUE);
  ASSERT_NE(nullptr, root);
  treetest::Walk w = treetest::WalkTree(root);
  ASSERT_TRUE(w.byPath.count("Documents") && w.byPath.count("Documents/Nested Folder"));
  uint32_t docs = static_cast<CFATFileProperties*>(w.byPath["Documents"]->m_properties)->m_firstCluster;
  uint32_t nested = static_cast<CFATFileProperties*>(w.byPath["Documents/Nested Folder"]->m_properties)->m_firstCluster;
  FreeFileTree(root);

  std::vector<uint8_t>& img = dev->bytes;
  FatBootSector boot;
  boot.Attach(img.data());
  uint64_t rootDir = RootDirSector(dev.get());
  uint64_t rootSectors = boot.GetRootEntryCount() * 32 / 512;
  uint64_t data = rootDir + rootSectors;
  // "Documents" deleted in the root; a live folder entry inside "Nested Folder" claims its cluster.
  uint8_t* docEntry = FindDirEntry(img, rootDir, rootSectors, docs);
  ASSERT_NE(nullptr, docEntry);
  docEntry[0] = 0xE5;
  uint64_t nestedSector = data + static_cast<uint64_t>(nested - 2) * boot.GetSectorsPerCluster();
  uint8_t* slot = nullptr;
  for (uint64_t off = nestedSector * 512; off < (nestedSector + boot.GetSectorsPerCluster()) * 512; off += 32)
    if (IsZeroDirEntry(img.data() + off)) { slot = img.data() + off; break; }
  ASSERT_NE(nullptr, slot);
  std::memcpy(slot, docEntry, 32);
  std::memcpy(slot, "LOOP       ", 11);
  root = Build(dev.get(), FS_FAT16, TRUE);
  ASSERT_NE(nullptr, root);
  w = treetest::WalkTree(root);
  EXPECT_FALSE(w.revisited);
  EXPECT_EQ(1u, w.byPath.count("#ocuments") + w.byPath.count("Documents"));
  FreeFileTree(root);
}

TEST(FatDamageTest, GarbledLongNameRunFallsBackToTheShortName) {
  // Forty long-name entries in front of one short entry: more than the
  // 520-byte name buffer holds.
  std::vector<uint8_t> dir(41 * 32, 0);
  for (int i = 0; i < 40; ++i) {
    uint8_t* e = dir.data() + 32 * i;
    e[0] = static_cast<uint8_t>(40 - i);
    e[11] = 0x0F;
    static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int k = 0; k < 13; ++k) { e[pos[k]] = 'a' + (k % 26); e[pos[k] + 1] = 0; }
  }
  uint8_t* s = dir.data() + 40 * 32;
  std::memcpy(s, "SHORT   TXT", 11);
  s[11] = 0x20;
  s[26] = 5;
  s[28] = 10;
  CFATFileProperties* p = NewFatPropertiesFromEntries(dir.data(), static_cast<uint32_t>(dir.size()));
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("SHORT.TXT", p->GetName());
  delete p;
  // Two entries make a normal long name.
  p = NewFatPropertiesFromEntries(dir.data() + 38 * 32, 3 * 32);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(26, p->GetNameLength());
  delete p;
}

// A FAT16 copy holding the given (cluster, entry) pairs, every other cluster
// free, and a builder over it.
struct Fat16Chains {
  explicit Fat16Chains(std::initializer_list<std::pair<int, uint16_t>> entries)
      : dev(std::vector<uint8_t>(64 * 512, 0)) {
    std::vector<uint8_t>& img = dev.bytes;
    img[0] = 0xF8; img[1] = 0xFF; img[2] = 0xFF; img[3] = 0xFF;
    for (const auto& e : entries) {
      img[2 * e.first] = static_cast<uint8_t>(e.second);
      img[2 * e.first + 1] = static_cast<uint8_t>(e.second >> 8);
    }
    table = CreateDoubleFatTable(&dev, 0, FS_FAT16, 16, TRUE, TRUE);
    builder.Init(nullptr, &dev, FS_FAT16, 0, 1, 0, 0, 0, TRUE, 100, 10000, table);
  }
  ~Fat16Chains() {
    builder.Release();
    delete table;
  }
  MemoryDevice dev;
  IFATTable* table = nullptr;
  FatTreeBuilder builder;
};

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// The runs as (start, count), and the list deleted.
Runs TakeRuns(CFATDataRunList* runs) {
  Runs got;
  for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) got.push_back({r->start, r->count});
  delete runs;
  return got;
}

TEST(FatRunsTest, ChainAndSizeDecideTheRuns) {
  // The chain 5 -> 6 -> 9 and the chain 20 (one cluster).
  Fat16Chains fat({{5, 6}, {6, 9}, {9, 0xFFFF}, {20, 0xFFFF}});
  CFATDataRunList* runs = BuildFatClusterRuns(5, &fat.builder, 512 * 2 + 256, FALSE);
  ASSERT_NE(nullptr, runs);
  EXPECT_EQ((Runs{{3, 2}, {7, 1}}), TakeRuns(runs));
  runs = BuildFatClusterRuns(20, &fat.builder, 4 * 512, FALSE);
  ASSERT_NE(nullptr, runs);
  EXPECT_EQ((Runs{{18, 4}}), TakeRuns(runs));
  EXPECT_EQ(nullptr, BuildFatClusterRuns(0, &fat.builder, 0, FALSE));
  EXPECT_EQ(nullptr, BuildFatClusterRuns(20, &fat.builder, 100000 * 512ull, FALSE));  // past the volume
}

TEST(FatRunsTest, AChainThatComesBackEndsWhereItRepeats) {
  // 5 -> 5 (a cluster that follows itself), 7 -> 8 -> 20 -> 8, 30 -> 31 -> 29 -> 30,
  // and 40 -> 41 -> 42 beside them, untouched.
  Fat16Chains fat({{5, 5}, {7, 8}, {8, 20}, {20, 8}, {30, 31}, {31, 29}, {29, 30}, {40, 41}, {41, 42}, {42, 0xFFFF}});
  struct Case {
    uint32_t first;
    Runs want;
  } cases[] = {
      {5, {{3, 1}}},
      {7, {{5, 2}, {18, 1}}},
      {30, {{28, 2}, {27, 1}}},
      {40, {{38, 10}}},  // an end mark before the size: assumed contiguous, as before
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.first);
    CFATDataRunList* runs = BuildFatClusterRuns(k.first, &fat.builder, 10 * 512, FALSE);
    ASSERT_NE(nullptr, runs);
    EXPECT_EQ(k.want, TakeRuns(runs));
  }
}

TEST(FatRunsTest, DeletedRunsFollowAChainStillInTheFat) {
  // 5 -> 6 -> 9 (a live entry whose folder is lost), 30 -> 12 (runs back), 40
  // freed with 41 taken by another file.
  Fat16Chains fat({{5, 6}, {6, 9}, {9, 0xFFFF}, {30, 12}, {12, 0xFFFF}, {41, 0xFFFF}});
  struct Case {
    uint32_t first;
    uint64_t size;
    Runs want;
  } cases[] = {
      {5, 512 * 2 + 256, {{3, 2}, {7, 1}}},  // the chain, not the free clusters 7 and 8
      {30, 3 * 512, {{28, 3}}},              // a chain running back: the free clusters after the first
      {40, 3 * 512, {{38, 1}, {40, 2}}},     // freed: the free clusters after the first, 41 skipped
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.first);
    CFATDataRunList* runs = BuildFatClusterRuns(k.first, &fat.builder, k.size, TRUE);
    ASSERT_NE(nullptr, runs);
    EXPECT_EQ(k.want, TakeRuns(runs));
  }
}

}  // namespace

namespace {

TEST(FatSettingsTest, RecordFlagsAndEntryChecksFollowTheScanSettings) {
  ResetScanSettingsForTests();
  EXPECT_EQ(0x3C3u, MakeFatQuickBuildRecord(FS_FAT16).m_dwFatEvidenceFlags);
  EXPECT_EQ(0x3CCu, MakeFatQuickBuildRecord(FS_FAT32).m_dwFatEvidenceFlags);
  GetScanSettings()->bUseFirstFatCopy = FALSE;
  EXPECT_EQ(0x303u, MakeFatQuickBuildRecord(FS_FAT12).m_dwFatEvidenceFlags);
  GetScanSettings()->bUseSecondFatCopy = FALSE;
  EXPECT_EQ(0x03u, MakeFatQuickBuildRecord(FS_FAT12).m_dwFatEvidenceFlags);

  uint8_t e[32] = {};
  std::memcpy(e, "FILE    TXT", 11);
  e[11] = 0x20;
  e[16] = 0xA1;  // creation date with month 13
  e[17] = 0x01;
  e[26] = 5;
  e[28] = 1;
  EXPECT_FALSE(FatDirEntry(e).IsValid(FALSE));
  GetScanSettings()->bCheckDateField = FALSE;
  EXPECT_TRUE(FatDirEntry(e).IsValid(FALSE));
  ResetScanSettingsForTests();
}

}  // namespace

namespace {

TEST(FatNodesTest, PlaceholderAndLostFoldersArePrunedWhenEmpty) {
  CFileSystemNode* root = NewFatRootNode(0, FS_FAT16, 100, 4);
  EXPECT_STREQ("1 FAT16", root->m_properties->GetName());
  EXPECT_EQ(100u, root->m_startSector);
  EXPECT_EQ(4, root->m_sectorsPerCluster);
  CFileNode* lost = NewLostFoldersNode();
  CFileNode* a = NewFatPlaceholderFolder(7, 3);
  CFileNode* b = NewFatPlaceholderFolder(9, 3);
  std::string an = a->m_properties->GetName(), bn = b->m_properties->GetName();
  EXPECT_EQ(0u, an.rfind("DIR", 0));
  EXPECT_EQ(std::stoi(an.substr(3)) + 1, std::stoi(bn.substr(3)));
  EXPECT_EQ(9, a->m_properties->GetState());
  EXPECT_EQ(7u, static_cast<CFATFileProperties*>(a->m_properties)->m_firstCluster);
  EXPECT_STREQ("Lost Folders", lost->m_properties->GetName());
  EXPECT_EQ(9, lost->m_properties->GetState());
  root->AddChild(lost);
  lost->AddChild(a);
  lost->AddChild(b);
  CFATFileProperties* fp = NewFatFileProperties();
  fp->SetName("kept.txt");
  CFileNode* f = NewFileNode();
  f->m_properties = fp;
  b->AddChild(f);
  PruneDeletedEmptyFolders(root);
  treetest::Walk w = treetest::WalkTree(root);
  EXPECT_EQ(0u, w.byPath.count("Lost Folders/" + an));  // empty: pruned
  EXPECT_EQ(1u, w.byPath.count("Lost Folders/" + bn + "/kept.txt"));
  FreeFileTree(root);
}

}  // namespace
