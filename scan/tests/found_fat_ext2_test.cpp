// Trees of found FAT and EXT2 partitions, built through their collectors from
// the records of a whole-disk scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_complete_build.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_test_util.h"
#include "scan/tests/scan_test_util.h"

using scantest::LoadFixture;

namespace {

// What a node is, as the comparisons see it.
struct NodeFacts {
  uint64_t size = 0;
  bool dir = false;
  bool deleted = false;
  bool overwritten = false;
  std::string sha;  // of the content read through the runs; "-" for folders, "?" when unreadable
  bool operator==(const NodeFacts& o) const {
    return size == o.size && dir == o.dir && deleted == o.deleted && overwritten == o.overwritten && sha == o.sha;
  }
};

std::map<std::string, NodeFacts> Describe(IStorageDevice* dev, CFileNode* root, bool* revisited = nullptr) {
  treetest::Walk w = treetest::WalkTree(root);
  if (revisited) *revisited = w.revisited;
  std::map<std::string, NodeFacts> out;
  for (auto& kv : w.byPath) {
    IFileProperties* p = kv.second->m_properties;
    NodeFacts f;
    f.size = p->GetSize();
    f.dir = (p->GetAttributes() & 0x10) != 0;
    f.deleted = (p->GetState() & 1) != 0;
    f.overwritten = (p->GetAttributes() & FILE_ATTR_POSSIBLY_OVERWRITTEN) != 0;
    if (f.dir) {
      f.sha = "-";
    } else {
      std::vector<uint8_t> data;
      f.sha = treetest::ReadThroughRuns(dev, kv.second, &data) ? lmxtest::Sha256Hex(data) : "?";
    }
    out[kv.first] = f;
  }
  return out;
}

// Every run of every file below root lies inside [first, first + sectors).
bool RunsInside(CFileNode* root, uint64_t first, uint64_t sectors, std::string* why) {
  treetest::Walk w = treetest::WalkTree(root);
  for (auto& kv : w.byPath) {
    std::unique_ptr<IDataRunList> runs(kv.second->m_properties->GetDataRunList());
    if (!runs) continue;
    uint64_t start = 0;
    int spc = 0;
    if (!kv.second->GetFileSystemInfo(&start, &spc) || spc <= 0) continue;
    for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) {
      if (r->start == kSparseRunStart || r->count == 0) continue;
      uint64_t s = start + r->start * spc, e = s + r->count * spc;
      if (s < first || e > first + sectors) {
        *why = kv.first;
        return false;
      }
    }
  }
  return true;
}

template <class T>
std::vector<T*> RecordsOfKind(const SearchedPartitionList& list, int kind) {
  std::vector<T*> out;
  for (CSearchedPartitionInfo* p : list)
    if (p->GetKind() == kind) out.push_back(static_cast<T*>(p));
  return out;
}

// The FAT record of the volume that starts at sector 0 of the image, heaviest first.
CFATSearchedPartitionInfo* FatRecordAtStart(const SearchedPartitionList& list) {
  CFATSearchedPartitionInfo* best = nullptr;
  for (CFATSearchedPartitionInfo* p : RecordsOfKind<CFATSearchedPartitionInfo>(list, 1))
    if (p->m_u64PartitionStartSector == 0 && (!best || p->m_u64Weight > best->m_u64Weight)) best = p;
  return best;
}

struct FatScan {
  MemoryDevice dev;
  CFATSearchController fat;
  CRawFileInfoContainer hits;
  scantest::ScanResult scan;
  CFATSearchedPartitionInfo* record = nullptr;
  explicit FatScan(std::vector<uint8_t> img)
      : dev(std::move(img)), scan(scantest::RunScan(&dev, {&fat}, &hits, false)) {
    record = FatRecordAtStart(scan.found);
  }
};

struct Tree {
  CFileSystemNode* root = nullptr;
  explicit Tree(CFileSystemNode* r) : root(r) {}
  ~Tree() { FreeFileTree(root); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

std::string RootName(CFileSystemNode* root) { return root->m_properties->GetName(); }

CFileNode* ChildNamed(CFileNode* n, const std::string& name) {
  for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling)
    if (name == c->m_properties->GetName()) return c;
  return nullptr;
}

uint32_t FirstClusterOf(CFileNode* root, const std::string& path) {
  treetest::Walk w = treetest::WalkTree(root);
  auto it = w.byPath.find(path);
  if (it == w.byPath.end()) return 0;
  return static_cast<CFATFileProperties*>(it->second->m_properties)->m_firstCluster;
}

CFileSystemNode* QuickBuild(IStorageDevice* dev, FS_TYPE type, BOOL includeLive) {
  FatPartitionRecord rec = MakeFatQuickBuildRecord(type);
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(nullptr, rec, dev, &params, includeLive);
}

FS_TYPE FatTypeOf(const std::string& image) {
  return image.find("fat12") == 0 ? FS_FAT12 : image.find("fat16") == 0 ? FS_FAT16 : FS_FAT32;
}

// A carved JPEG hit of a known size at a sector.
void AddHit(CRawFileInfoContainer* hits, uint64_t sector, uint64_t size) {
  CRawFileInfo* h = NewRawFileInfo();
  h->llStartSector = sector;
  h->llFileSize = size;
  h->dwFileType = 33;
  hits->AddHit(h);
}

// Sizes of the carved files under "Raw Files", which must lie where their hits were.
std::multiset<uint64_t> RawSizes(CFileNode* root) {
  std::multiset<uint64_t> out;
  CFileNode* raw = ChildNamed(root, "Raw Files");
  if (!raw) return out;
  EXPECT_EQ(raw, root->m_firstChild);
  for (auto& kv : treetest::WalkTree(raw).byPath)
    if (!(kv.second->m_properties->GetAttributes() & 0x10)) {
      EXPECT_EQ(0u, kv.first.rfind("JPEG Graphics file/FILE00", 0)) << kv.first;
      out.insert(kv.second->m_properties->GetSize());
    }
  return out;
}

// ---------------------------------------------------------------- FAT

class FoundFatVolumeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FoundFatVolumeTest, HoldsEveryFileOfTheQuickBuildAndStaysInsideThePartition) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  FatScan s(LoadFixture(image));
  ASSERT_NE(s.record, nullptr);
  Tree found(s.fat.BuildFileSystem(s.record, &s.dev, 1, nullptr));
  ASSERT_NE(found.root, nullptr);
  EXPECT_EQ("2 FAT" + image.substr(3, 2), RootName(found.root));
  Tree quick(QuickBuild(&s.dev, FatTypeOf(image), TRUE));
  ASSERT_NE(quick.root, nullptr);
  bool revisited = true;
  std::map<std::string, NodeFacts> got = Describe(&s.dev, found.root, &revisited);
  EXPECT_FALSE(revisited);
  int compared = 0;
  for (auto& kv : Describe(&s.dev, quick.root)) {
    if (kv.second.dir || kv.second.deleted) continue;
    SCOPED_TRACE(kv.first);
    auto it = got.find(kv.first);
    ASSERT_NE(it, got.end());
    EXPECT_EQ(kv.second, it->second);
    ++compared;
  }
  EXPECT_GT(compared, 5);
  std::string why;
  EXPECT_TRUE(RunsInside(found.root, 0, s.record->m_dwPartitionSectors, &why)) << why;
}

TEST_P(FoundFatVolumeTest, StateSavedAfterTheScanBuildsTheSameTree) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  FatScan s(LoadFixture(image));
  ASSERT_NE(s.record, nullptr);
  MemoryRSData rs;
  s.record->Save(&rs);
  s.fat.SaveState(&rs);
  CFATSearchedPartitionInfo restored;
  CFATSearchController fresh;
  restored.Load(&rs);
  fresh.LoadState(&rs);
  fresh.SetResultTarget(&s.hits);
  Tree before(s.fat.BuildFileSystem(s.record, &s.dev, 0, nullptr));
  Tree after(fresh.BuildFileSystem(&restored, &s.dev, 0, nullptr));
  ASSERT_NE(before.root, nullptr);
  ASSERT_NE(after.root, nullptr);
  EXPECT_EQ(RootName(before.root), RootName(after.root));
  EXPECT_EQ(Describe(&s.dev, before.root), Describe(&s.dev, after.root));
}

INSTANTIATE_TEST_SUITE_P(Images, FoundFatVolumeTest, ::testing::Values("fat12.img", "fat16.img", "fat32.img"));

// A folder of 120 files that grew between other files and was then deleted:
// its chain is gone, so only the complete build finds its later clusters.
class ScatteredDeletedFolderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ScatteredDeletedFolderTest, EveryIntactFileComesBackAsTheSleuthKitFindsThem) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  FatScan s(LoadFixture(image));
  ASSERT_NE(s.record, nullptr);
  treetest::CountingCallback cb;
  Tree found(s.fat.BuildFileSystem(s.record, &s.dev, 0, &cb));
  ASSERT_NE(found.root, nullptr);
  EXPECT_EQ("1 FAT" + image.substr(3, 2), RootName(found.root));
  bool revisited = true;
  std::map<std::string, NodeFacts> got = Describe(&s.dev, found.root, &revisited);
  EXPECT_FALSE(revisited);

  // The deleted files of the folder or of placeholders under "Lost Folders", by content.
  std::multiset<std::pair<uint64_t, std::string>> ours;
  for (auto& kv : got) {
    if (kv.second.dir || !kv.second.deleted) continue;
    EXPECT_TRUE(kv.first.rfind("Grown/", 0) == 0 || kv.first.rfind("Lost Folders/", 0) == 0) << kv.first;
    ours.insert({kv.second.size, kv.second.sha});
  }
  int intact = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file") continue;
    if (e.state == "live") {
      auto it = got.find(e.path);
      ASSERT_NE(it, got.end()) << e.path;
      EXPECT_EQ(e.sha256, it->second.sha) << e.path;
      continue;
    }
    if (!e.intact) continue;
    ++intact;
    EXPECT_EQ(1u, ours.count({e.size, e.sha256})) << e.path;
  }
  EXPECT_GT(intact, 100);

  std::ifstream fls(lmxtest::FixtureDir() + "/" + image + ".fls-deleted");
  ASSERT_TRUE(fls.good());
  std::multiset<std::pair<uint64_t, std::string>> theirs;
  std::string line;
  std::getline(fls, line);
  while (std::getline(fls, line)) {
    std::istringstream in(line);
    std::string path, size, sha;
    std::getline(in, path, '\t');
    std::getline(in, size, '\t');
    std::getline(in, sha, '\t');
    theirs.insert({std::stoull(size), sha});
  }
  EXPECT_EQ(theirs, ours);

  // The quick build follows the freed chain no further than the folder's first cluster.
  Tree quick(QuickBuild(&s.dev, FatTypeOf(image), FALSE));
  ASSERT_NE(quick.root, nullptr);
  size_t quickFiles = 0;
  for (auto& kv : Describe(&s.dev, quick.root))
    if (!kv.second.dir && kv.first.rfind("Grown/", 0) == 0) ++quickFiles;
  EXPECT_LT(quickFiles, 20u);
}

INSTANTIATE_TEST_SUITE_P(Images, ScatteredDeletedFolderTest,
                         ::testing::Values("fat32-scattered.img", "fat12-scattered.img"));

void PutCluster(std::vector<uint8_t>& img, uint64_t entryOffset, uint32_t cluster) {
  img[entryOffset + 26] = static_cast<uint8_t>(cluster);
  img[entryOffset + 27] = static_cast<uint8_t>(cluster >> 8);
  img[entryOffset + 20] = static_cast<uint8_t>(cluster >> 16);
  img[entryOffset + 21] = static_cast<uint8_t>(cluster >> 24);
}

// Carved hits in the clusters no live file uses become "Raw Files"; hits in a
// live file's cluster, before the data area or past the partition do not.
TEST(FoundFatRawTest, CarvedFilesOfFreeAndDeletedClustersOnly) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> img = LoadFixture("fat16.img");
  const uint64_t partition = img.size() / 512;
  img.resize(img.size() + 64 * 512);  // a disk that goes on after the partition
  FatScan s(img);
  ASSERT_NE(s.record, nullptr);
  const uint64_t data = s.record->m_u64DataAreaStartSector, spc = s.record->m_bySectorsPerCluster;
  uint32_t live = 0, deleted = 0;
  {
    Tree quick(QuickBuild(&s.dev, FS_FAT16, TRUE));
    live = FirstClusterOf(quick.root, "README.TXT");
    deleted = FirstClusterOf(quick.root, "Deleted file with long name.txt");
  }
  ASSERT_GE(live, 2u);
  ASSERT_GE(deleted, 2u);
  const uint64_t lastCluster = (partition - data) / spc - 1;
  AddHit(&s.hits, data + (live - 2) * spc, 1000);
  AddHit(&s.hits, data + lastCluster * spc, 2000);
  AddHit(&s.hits, data + (deleted - 2) * spc + spc - 1, 3000);
  AddHit(&s.hits, 1, 4000);
  AddHit(&s.hits, partition, 5000);
  Tree t(s.fat.BuildFileSystem(s.record, &s.dev, 0, nullptr));
  ASSERT_NE(t.root, nullptr);
  EXPECT_EQ((std::multiset<uint64_t>{2000, 3000}), RawSizes(t.root));
  std::string why;
  EXPECT_TRUE(RunsInside(t.root, 0, partition, &why)) << why;
}

// A record (from a state file) that claims more sectors than the disk holds:
// the tree is built, and no carved file is taken from past the disk's end.
TEST(FoundFatRawTest, ARecordClaimingMoreThanTheDiskHolds) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  FatScan s(LoadFixture("fat16.img"));
  ASSERT_NE(s.record, nullptr);
  const uint64_t disk = s.dev.GetTotalSectors();
  CFATSearchedPartitionInfo big = *s.record;
  big.m_dwPartitionSectors = 0xFFFFFFF0u;
  MemoryRSData rs;
  big.Save(&rs);
  CFATSearchedPartitionInfo loaded;
  loaded.Load(&rs);
  AddHit(&s.hits, disk - 1, 1000);
  AddHit(&s.hits, disk + 100, 2000);
  Tree t(s.fat.BuildFileSystem(&loaded, &s.dev, 0, nullptr));
  ASSERT_NE(t.root, nullptr);
  EXPECT_TRUE(ChildNamed(t.root, "DOS"));
  EXPECT_EQ((std::multiset<uint64_t>{1000}), RawSizes(t.root));
}

// ".." entries that make a folder its own parent, or two folders each
// other's, or that name no cluster: the folders go to "Lost Folders" with
// their files instead of coming loose from the root.
TEST(FoundFatDamageTest, DotDotCyclesEndUnderLostFolders) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  const std::vector<uint8_t> original = LoadFixture("fat16.img");
  FatBootSector boot;
  boot.Attach(original.data());
  const uint64_t dataFirst = boot.GetReservedSectors() + uint64_t(boot.GetFatCount()) * boot.GetFatSize() +
                             boot.GetRootEntryCount() * 32 / 512;
  const uint32_t spc = boot.GetSectorsPerCluster();
  uint32_t docs = 0, dos = 0;
  {
    MemoryDevice dev(original);
    Tree quick(QuickBuild(&dev, FS_FAT16, TRUE));
    ASSERT_NE(quick.root, nullptr);
    docs = FirstClusterOf(quick.root, "Documents");
    dos = FirstClusterOf(quick.root, "DOS");
  }
  ASSERT_GE(docs, 2u);
  ASSERT_GE(dos, 2u);
  auto dotDot = [&](uint32_t c) { return (dataFirst + uint64_t(c - 2) * spc) * 512 + 32; };
  struct Case {
    const char* name;
    uint32_t docsParent, dosParent;
  } cases[] = {{"each other", dos, docs}, {"itself", 0, dos}, {"no parent cluster at all", 0, 0xFFFFFFFF}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> img = original;
    std::fill(img.begin(), img.begin() + 512, 0);
    // And both FATs' starts, so that no FAT copy places the root folder: the
    // folders' own entries are all there is.
    for (size_t fat : {size_t(boot.GetReservedSectors()), boot.GetReservedSectors() + size_t(boot.GetFatSize())})
      std::fill(img.begin() + static_cast<long>(fat * 512), img.begin() + static_cast<long>(fat * 512) + 512, 0);
    PutCluster(img, dotDot(docs), k.docsParent);
    PutCluster(img, dotDot(dos), k.dosParent);
    FatScan s(img);
    CFATSearchedPartitionInfo* rec = nullptr;
    for (auto* p : RecordsOfKind<CFATSearchedPartitionInfo>(s.scan.found, 1))
      if (p->m_u64DataAreaStartSector == dataFirst && p->m_bySectorsPerCluster == spc) rec = p;
    ASSERT_NE(rec, nullptr);
    Tree found(s.fat.BuildFileSystem(rec, &s.dev, 0, nullptr));
    ASSERT_NE(found.root, nullptr);
    bool revisited = true;
    std::map<std::string, NodeFacts> got = Describe(&s.dev, found.root, &revisited);
    EXPECT_FALSE(revisited);
    auto under = [&](const std::string& leaf) {
      for (auto& kv : got)
        if (kv.first.size() > leaf.size() && kv.first.compare(kv.first.size() - leaf.size(), leaf.size(), leaf) == 0)
          return kv.first;
      return std::string();
    };
    std::string config = under("/CONFIG.SYS");
    EXPECT_EQ(0u, config.rfind("Lost Folders/", 0)) << config;
    std::string report = under("/Quarterly report 2024.txt");
    ASSERT_FALSE(report.empty());
    if (k.docsParent == dos) EXPECT_EQ(0u, report.rfind("Lost Folders/", 0)) << report;
    else EXPECT_EQ(std::string::npos, report.find("Lost Folders")) << report;
    EXPECT_NE("?", got[report].sha);
  }
}

// A deleted FAT32 folder whose entry kept only the low 16 bits of its first
// cluster: its content, found from the folder's own first sector as a
// placeholder, moves under the deleted folder's name.
TEST(FoundFatDamageTest, ADeletedFolderWithTheLowHalfOfItsClusterTakesItsContent) {
  if (!lmxtest::FixtureExists("fat32-scattered.img")) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> img = LoadFixture("fat32-scattered.img");
  FatBootSector boot;
  boot.Attach(img.data());
  ASSERT_EQ(1u, boot.GetSectorsPerCluster());
  const uint64_t data = boot.GetReservedSectors() + uint64_t(boot.GetFatCount()) * boot.GetFatSize();
  const uint64_t clusters = img.size() / 512 - data;
  // The deleted entry of "Grown" in the root folder.
  size_t entry = 0;
  for (size_t off = data * 512; off + 32 <= img.size() && !entry; off += 32)
    if (std::memcmp(&img[off], "\xE5ROWN      ", 11) == 0 && img[off + 11] == 0x10) entry = off;
  ASSERT_NE(0u, entry);
  const uint32_t grown = (uint32_t(img[entry + 21]) << 24) | (uint32_t(img[entry + 20]) << 16) |
                         (uint32_t(img[entry + 27]) << 8) | img[entry + 26];
  // The folder's first cluster, copied to a cluster above 65535; the entry keeps its low half.
  const uint32_t high = 65536 + 200;
  ASSERT_LT(high - 2, clusters);
  std::memcpy(&img[(data + high - 2) * 512], &img[(data + grown - 2) * 512], 512);
  PutCluster(img, (data + high - 2) * 512, high);
  PutCluster(img, entry, high & 0xFFFF);
  FatScan s(img);
  ASSERT_NE(s.record, nullptr);
  Tree t(s.fat.BuildFileSystem(s.record, &s.dev, 0, nullptr));
  ASSERT_NE(t.root, nullptr);
  std::map<std::string, NodeFacts> got = Describe(&s.dev, t.root);
  ASSERT_TRUE(got.count("Grown"));
  EXPECT_TRUE(got["Grown"].deleted);
  int inside = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat32-scattered.img")) {
    auto it = got.find(e.path);
    if (e.kind != "file" || e.state != "deleted" || it == got.end()) continue;
    EXPECT_EQ(e.sha256, it->second.sha) << e.path;
    ++inside;
  }
  EXPECT_GE(inside, 2);
  // The emptied placeholder is pruned away.
  for (CFileNode* c = t.root->m_firstChild; c; c = c->m_nextSibling)
    if (std::string(c->m_properties->GetName()).rfind("DIR", 0) == 0) { EXPECT_NE(nullptr, c->m_firstChild); }
}

// The root folder overwritten while boot sector and FATs survive: its folders
// come back as placeholders, and the live files in them, whose chains the FAT
// still holds, keep their content.
TEST(FoundFatDamageTest, LiveFilesBelowALostRootKeepTheirChains) {
  for (const char* image : {"fat16.img", "fat32.img"}) {
    SCOPED_TRACE(image);
    if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
    std::vector<uint8_t> img = LoadFixture(image);
    FatBootSector boot;
    boot.Attach(img.data());
    const uint32_t spc = boot.GetSectorsPerCluster();
    const uint64_t fat = boot.GetReservedSectors();
    const uint64_t rootFirst = fat + uint64_t(boot.GetFatCount()) * boot.GetFatSize();
    if (std::string(image) == "fat16.img") {
      std::fill_n(img.begin() + rootFirst * 512, boot.GetRootEntryCount() * 32, 0);
    } else {
      for (uint32_t c = boot.GetRootCluster(); c >= 2 && c < 0x0FFFFFF8;) {
        std::fill_n(img.begin() + (rootFirst + uint64_t(c - 2) * spc) * 512, spc * 512, 0);
        const uint8_t* e = &img[fat * 512 + c * 4];
        c = (uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24) & 0x0FFFFFFF;
      }
    }
    FatScan s(img);
    ASSERT_NE(s.record, nullptr);
    ASSERT_NE(0u, s.record->m_dwFatEvidenceFlags & 0x40);
    Tree t(s.fat.BuildFileSystem(s.record, &s.dev, 0, nullptr));
    ASSERT_NE(t.root, nullptr);
    // Below the lost root a folder's own name is gone: compare what follows it.
    auto belowFirst = [](const std::string& p) {
      size_t slash = p.find('/');
      return slash == std::string::npos ? std::string() : p.substr(slash + 1);
    };
    std::map<std::string, NodeFacts> got;
    for (auto& kv : Describe(&s.dev, t.root)) got[belowFirst(kv.first)] = kv.second;
    int compared = 0;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
      const std::string rest = belowFirst(e.path);
      if (e.kind != "file" || e.state != "live" || e.size <= spc * 512ull || rest.empty() ||
          std::any_of(e.path.begin(), e.path.end(), [](char ch) { return uint8_t(ch) >= 0x80; }))
        continue;
      auto it = got.find(rest);
      ASSERT_NE(it, got.end()) << e.path;
      EXPECT_EQ(e.sha256, it->second.sha) << e.path;
      ++compared;
    }
    EXPECT_GE(compared, 2);
  }
}

// The sector right after the partition belongs to the next one: a directory
// piece there is not read as a lost cluster of this partition.
TEST(FoundFatDamageTest, TheSectorAfterThePartitionIsNotItsOwn) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> img = LoadFixture("fat16.img");
  const uint64_t end = img.size() / 512;
  FatScan s(img);
  ASSERT_NE(s.record, nullptr);
  const uint64_t data = s.record->m_u64DataAreaStartSector, spc = s.record->m_bySectorsPerCluster;
  ASSERT_EQ(end, s.record->m_dwPartitionSectors);
  ASSERT_EQ(0u, (end - data) % spc);
  uint32_t dos = 0;
  {
    Tree quick(QuickBuild(&s.dev, FS_FAT16, TRUE));
    dos = FirstClusterOf(quick.root, "DOS");
  }
  ASSERT_GE(dos, 2u);
  // The next partition starts with a copy of the folder DOS, past its "." and "..".
  std::vector<uint8_t> disk = s.dev.bytes;
  disk.resize(disk.size() + spc * 512);
  std::memcpy(disk.data() + end * 512, disk.data() + (data + (dos - 2) * spc) * 512, spc * 512);
  std::memset(disk.data() + end * 512, 0xE5, 1);
  std::memset(disk.data() + end * 512 + 32, 0xE5, 1);
  MemoryDevice dev(disk);
  FatDirSectorMap map = s.fat.DirSectorMap();
  map[end] = FatDirSectorEntry{0xFFFFFFFF, 0xFFFFFFFF};
  Tree t(FatCompleteBuildMain(*s.record, nullptr, map, FoundRawHits(), &dev, 0));
  ASSERT_NE(t.root, nullptr);
  int configs = 0;
  for (auto& kv : treetest::WalkTree(t.root).byPath)
    if (kv.first.size() >= 10 && kv.first.compare(kv.first.size() - 10, 10, "CONFIG.SYS") == 0) ++configs;
  EXPECT_EQ(1, configs);
}

// Records restored from a hostile state stream: geometry no FAT partition
// can have builds nothing.
TEST(FoundFatDamageTest, ImpossibleGeometryFromAStateStreamBuildsNothing) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  FatScan s(LoadFixture("fat16.img"));
  ASSERT_NE(s.record, nullptr);
  struct Case {
    const char* name;
    void (*damage)(CFATSearchedPartitionInfo*);
  } cases[] = {
      {"no sectors per cluster", [](CFATSearchedPartitionInfo* r) { r->m_bySectorsPerCluster = 0; }},
      {"data area before the partition",
       [](CFATSearchedPartitionInfo* r) { r->m_u64PartitionStartSector = r->m_u64DataAreaStartSector + 1; }},
      {"data area past the partition",
       [](CFATSearchedPartitionInfo* r) { r->m_u64DataAreaStartSector += r->m_dwPartitionSectors; }},
      {"partition of no sectors", [](CFATSearchedPartitionInfo* r) { r->m_dwPartitionSectors = 0; }},
      {"data area at the last sector a u64 holds",
       [](CFATSearchedPartitionInfo* r) { r->m_u64DataAreaStartSector = ~0ull; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CFATSearchedPartitionInfo bad = *s.record;
    k.damage(&bad);
    MemoryRSData rs;
    bad.Save(&rs);
    CFATSearchedPartitionInfo loaded;
    loaded.Load(&rs);
    Tree t(s.fat.BuildFileSystem(&loaded, &s.dev, 0, nullptr));
    EXPECT_EQ(t.root, nullptr);
  }
}

TEST(FoundFatDamageTest, CancelAtAnyCallGivesNoTree) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> img = LoadFixture("fat16.img");
  std::fill(img.begin(), img.begin() + 512, 0);  // the root directory is not read: placeholders too
  FatScan s(img);
  CFATSearchedPartitionInfo* rec = nullptr;
  for (auto* p : RecordsOfKind<CFATSearchedPartitionInfo>(s.scan.found, 1))
    if (!rec || p->m_u64Weight > rec->m_u64Weight) rec = p;
  ASSERT_NE(rec, nullptr);
  treetest::CountingCallback count;
  Tree full(s.fat.BuildFileSystem(rec, &s.dev, 0, &count));
  ASSERT_NE(full.root, nullptr);
  ASSERT_GE(count.texts.size(), 5u);
  for (int n = 1; n <= count.calls; ++n) {
    treetest::CancelAfter cb(n);
    Tree t(s.fat.BuildFileSystem(rec, &s.dev, 0, &cb));
    EXPECT_EQ(t.root, nullptr) << "cancel at call " << n;
  }
}

// ---------------------------------------------------------------- EXT2

struct Ext2Scan {
  MemoryDevice dev;
  CEXT2SearchController ext2;
  CRawFileInfoContainer hits;
  scantest::ScanResult scan;
  CExt2SearchedPartitionInfo* record = nullptr;
  explicit Ext2Scan(std::vector<uint8_t> img)
      : dev(std::move(img)), scan(scantest::RunScan(&dev, {&ext2}, &hits, false)) {
    for (auto* p : RecordsOfKind<CExt2SearchedPartitionInfo>(scan.found, 2))
      if (!record || p->m_u64Weight > record->m_u64Weight) record = p;
  }
};

// The tree without its "Raw Files" child and with the root's name left out.
std::map<std::string, NodeFacts> DescribeWithoutRaw(IStorageDevice* dev, CFileSystemNode* root) {
  std::map<std::string, NodeFacts> all = Describe(dev, root);
  for (auto it = all.begin(); it != all.end();)
    it = it->first == "Raw Files" || it->first.rfind("Raw Files/", 0) == 0 ? all.erase(it) : std::next(it);
  return all;
}

class FoundExt2VolumeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FoundExt2VolumeTest, GivesTheNodesOfTheVolumeBuild) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  Ext2Scan s(LoadFixture(image));
  ASSERT_NE(s.record, nullptr);
  Tree found(s.ext2.BuildFileSystem(s.record, &s.dev, 2, nullptr));
  ASSERT_NE(found.root, nullptr);
  Ext2TreeBuilder b;
  Tree volume(BuildExt2FileTree(&s.dev, nullptr, &b));
  ASSERT_NE(volume.root, nullptr);
  // Its number in place of the volume's own "1".
  ASSERT_EQ(0u, RootName(volume.root).find("1 "));
  EXPECT_EQ("3 " + RootName(volume.root).substr(2), RootName(found.root));
  EXPECT_EQ(Describe(&s.dev, volume.root), DescribeWithoutRaw(&s.dev, found.root));
  std::string why;
  EXPECT_TRUE(RunsInside(found.root, 0, s.dev.GetTotalSectors(), &why)) << why;
}

TEST_P(FoundExt2VolumeTest, ARecordRestoredFromTheStateFileRereadsTheDisk) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  Ext2Scan s(LoadFixture(image));
  ASSERT_NE(s.record, nullptr);
  MemoryRSData rs;
  s.record->Save(&rs);
  s.ext2.SaveState(&rs);
  CExt2SearchedPartitionInfo restored;
  CEXT2SearchController fresh;
  restored.Load(&rs);
  fresh.LoadState(&rs);
  fresh.SetResultTarget(&s.hits);
  ASSERT_EQ(restored.DescriptorTable(), nullptr);
  Tree before(s.ext2.BuildFileSystem(s.record, &s.dev, 0, nullptr));
  Tree after(fresh.BuildFileSystem(&restored, &s.dev, 0, nullptr));
  ASSERT_NE(before.root, nullptr);
  ASSERT_NE(after.root, nullptr);
  EXPECT_NE(restored.DescriptorTable(), nullptr);
  EXPECT_EQ(s.record->m_nFileSystemType, restored.m_nFileSystemType);
  EXPECT_EQ(s.record->m_dwPartitionSectors, restored.m_dwPartitionSectors);
  EXPECT_EQ(RootName(before.root), RootName(after.root));
  EXPECT_EQ(Describe(&s.dev, before.root), Describe(&s.dev, after.root));

  // The disk no longer holds the superblock, or the descriptors (overwritten): nothing.
  for (uint64_t wiped : {restored.m_u64DataAreaStartSector, restored.m_u64DescriptorTableSector}) {
    std::vector<uint8_t> img = s.dev.bytes;
    std::fill(img.begin() + wiped * 512, img.begin() + wiped * 512 + 1024, 0xFF);
    MemoryDevice dev(img);
    CExt2SearchedPartitionInfo again;
    MemoryRSData rs2;
    s.record->Save(&rs2);
    again.Load(&rs2);
    Tree none(fresh.BuildFileSystem(&again, &dev, 0, nullptr));
    EXPECT_EQ(none.root, nullptr) << "wiped sector " << wiped;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FoundExt2VolumeTest,
                         ::testing::Values("ext2-128.img", "ext3-256.img", "ext2-i4k.img", "ext4-1k.img",
                                           "ext4-4k.img", "ext3-kernel.img", "ext4-reuse.img", "ext3-reuse.img",
                                           "ext4-metabg.img", "ext4-dirs.img"));

// The carved files of the blocks no file uses; with the disk cut short, a
// hit past its end is no carved file of this partition.
TEST(FoundExt2RawTest, CarvedFilesOfUnusedBlocksOnly) {
  if (!lmxtest::FixtureExists("ext2-128.img")) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> img = LoadFixture("ext2-128.img");
  const uint64_t claimed = CExt2SuperBlock(img.data() + 1024).BlocksCount();
  uint64_t used = 0;
  {
    MemoryDevice whole(img);  // the volume build asks for the whole volume
    Ext2TreeBuilder b;
    Tree volume(BuildExt2FileTree(&whole, nullptr, &b));
    ASSERT_NE(volume.root, nullptr);
    treetest::Walk w = treetest::WalkTree(volume.root);
    ASSERT_TRUE(w.byPath.count("etc/hosts"));
    std::unique_ptr<IDataRunList> runs(w.byPath["etc/hosts"]->m_properties->GetDataRunList());
    ASSERT_TRUE(runs && runs->GetFirstRun());
    used = runs->GetFirstRun()->start;
  }
  img.resize(img.size() * 2 / 3);
  Ext2Scan s(img);
  ASSERT_NE(s.record, nullptr);
  const uint64_t held = s.dev.GetTotalSectors() / 2;
  AddHit(&s.hits, used * 2 + 1, 1000);
  AddHit(&s.hits, (held - 1) * 2, 2000);  // the last block the disk holds, free
  AddHit(&s.hits, held * 2 + 10, 3000);   // claimed by the superblock, not on the disk
  ASSERT_LT(held + 5, claimed);
  Tree t(s.ext2.BuildFileSystem(s.record, &s.dev, 0, nullptr));
  ASSERT_NE(t.root, nullptr);
  EXPECT_EQ((std::multiset<uint64_t>{2000}), RawSizes(t.root));
}

// A disk that ends before the blocks its superblock claims: the used-block
// bits follow what the disk holds, and the tree is built from what is there.
TEST(FoundExt2DamageTest, ASuperblockClaimingMoreBlocksThanTheDiskHolds) {
  if (!lmxtest::FixtureExists("ext2-128.img")) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> img = LoadFixture("ext2-128.img");
  const uint32_t claimed = CExt2SuperBlock(img.data() + 1024).BlocksCount();
  img.resize(img.size() * 2 / 3);
  const uint64_t held = img.size() / 1024;
  ASSERT_LT(held, claimed);
  Ext2Scan s(img);
  ASSERT_NE(s.record, nullptr);
  Tree found(s.ext2.BuildFileSystem(s.record, &s.dev, 0, nullptr));
  ASSERT_NE(found.root, nullptr);
  EXPECT_TRUE(ChildNamed(found.root, "etc"));

  Ext2GcInit();
  Ext2GcThreadScope gc;
  std::unique_ptr<CExt2FileSystem> fs(CExt2FileSystem::InitFromSuperBlock(
      &s.dev, s.record->m_u64PartitionStartSector, s.record->Bytes(), s.record->DescriptorTable()));
  EXPECT_EQ(held, Ext2BlocksOnDevice(fs.get()));
  Ext2TreeBuilder b;
  CFileNode* root = Ext2TreeBuilder::BuildFromFileSystem(&b, fs.get(), nullptr, TRUE);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(held, b.usedBlocks.size());
  FreeFileTree(root);
}

// Counts calls and notes at which call each Begin came.
class PhaseCallback : public treetest::CountingCallback {
 public:
  int Begin(const char* text, int total) override {
    begins[text] = calls + 1;
    return CountingCallback::Begin(text, total);
  }
  std::map<std::string, int> begins;
};

// A cancel while the inodes are read or linked gives nothing; one in the
// carved-files pass that follows leaves the tree as far as it got, for the
// caller to free.
TEST(FoundExt2DamageTest, CancelInEitherPhaseGivesNoTree) {
  if (!lmxtest::FixtureExists("ext2-128.img")) GTEST_SKIP() << "no fixture images";
  Ext2Scan s(LoadFixture("ext2-128.img"));
  ASSERT_NE(s.record, nullptr);
  PhaseCallback count;
  Tree full(s.ext2.BuildFileSystem(s.record, &s.dev, 0, &count));
  ASSERT_NE(full.root, nullptr);
  ASSERT_EQ(1u, count.begins.count("Building RAW file tree."));
  const int rawBegin = count.begins["Building RAW file tree."];
  std::set<int> at;
  for (int n = 1; n <= 20; ++n) at.insert(n);
  for (int n = 1; n <= count.calls; n += std::max(1, count.calls / 40)) at.insert(n);
  for (int n = rawBegin - 10; n <= count.calls; ++n) at.insert(n);
  for (int n : at) {
    if (n < 1) continue;
    treetest::CancelAfter cb(n);
    Tree t(s.ext2.BuildFileSystem(s.record, &s.dev, 0, &cb));
    if (n < rawBegin) EXPECT_EQ(t.root, nullptr) << "cancel at call " << n << " of " << count.calls;
    else EXPECT_NE(t.root, nullptr) << "cancel at call " << n << " of " << count.calls;
  }
}

// ---------------------------------------------------------------- the wiped disks

// The disks whose partition table is gone: scanned with the three
// collectors, each suggested FAT and EXT2 partition built in disk order.
class WipedDiskTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WipedDiskTest, SuggestedPartitionsGiveTheirVolumesFiles) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(LoadFixture(image));
  scantest::Collectors cs;
  CRawFileInfoContainer hits;
  SearchControllerList list = cs.List();
  scantest::ScanResult scan = scantest::RunScan(&dev, list, &hits);
  std::vector<CSearchedPartitionInfo*> suggested;
  for (CSearchedPartitionInfo* p : scan.found)
    if (p->m_nSuggested) suggested.push_back(p);
  std::sort(suggested.begin(), suggested.end(), [](CSearchedPartitionInfo* a, CSearchedPartitionInfo* b) {
    return a->m_u64PartitionStartSector < b->m_u64PartitionStartSector;
  });
  int built = 0;
  for (const lmxtest::PartitionEntry& part : lmxtest::ReadPartitions(image)) {
    const bool fat = part.volume.rfind("fat", 0) == 0, ext = part.volume.rfind("ext", 0) == 0;
    if (!fat && !ext) continue;
    SCOPED_TRACE(part.volume);
    int index = -1;
    for (size_t i = 0; i < suggested.size(); ++i)
      if (suggested[i]->m_u64PartitionStartSector == part.start && suggested[i]->GetKind() == (fat ? 1 : 2))
        index = static_cast<int>(i);
    ASSERT_GE(index, 0) << "no suggested record at " << part.start;
    Tree t(BuildFileSystemWithControllers(list, suggested[index], &dev, index, nullptr));
    ASSERT_NE(t.root, nullptr);
    ++built;
    EXPECT_EQ(std::to_string(index + 1) + " ", RootName(t.root).substr(0, std::to_string(index + 1).size() + 1));
    bool revisited = true;
    std::map<std::string, NodeFacts> got = Describe(&dev, t.root, &revisited);
    EXPECT_FALSE(revisited);
    std::string why;
    EXPECT_TRUE(RunsInside(t.root, part.start, part.sectors, &why)) << why;
    std::map<int64_t, int> names;
    const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(part.volume);
    for (const lmxtest::ManifestEntry& e : manifest) ++names[e.meta];
    int live = 0, deleted = 0;
    for (const lmxtest::ManifestEntry& e : manifest) {
      if (e.kind != "file" || e.size == 0) continue;
      SCOPED_TRACE(e.path);
      auto sameContent = [&](bool wantDeleted, const std::string& prefix) {
        for (auto& kv : got)
          if (!kv.second.dir && kv.second.deleted == wantDeleted && kv.second.size == e.size &&
              kv.second.sha == e.sha256 && kv.first.rfind(prefix, 0) == 0)
            return true;
        return false;
      };
      if (e.state == "live") {
        auto it = got.find(treetest::StoredPath(e.path));
        if (it != got.end()) {
          EXPECT_EQ(e.size, it->second.size);
          EXPECT_EQ(e.sha256, it->second.sha);
        } else if (ext && names[e.meta] > 1) {
          EXPECT_TRUE(sameContent(false, ""));  // a second name of one inode
        } else {
          EXPECT_TRUE(sameContent(true, "Lost Folders/") || sameContent(false, "LostFiles")) << "missing";
        }
        ++live;
      } else if (e.intact && (fat || names[e.meta] == 1)) {
        EXPECT_TRUE(sameContent(true, "")) << "deleted file missing";
        ++deleted;
      }
    }
    EXPECT_GT(live, 5);
    EXPECT_GT(deleted, 0);
  }
  EXPECT_EQ(built, 2);
}

INSTANTIATE_TEST_SUITE_P(Disks, WipedDiskTest, ::testing::Values("wiped.img", "wiped-damaged.img"));

class Ext4WipedDiskTest : public ::testing::TestWithParam<const char*> {};

// An ext4 disk with its table wiped (one with meta_bg, whose descriptor
// blocks lie in three groups apart, with superblock copies between them): the
// scan suggests the EXT4 volume where it was, and its found tree is the
// volume's own: the live files as The Sleuth Kit lists them and the deleted
// ones the journal gives back.
TEST_P(Ext4WipedDiskTest, TheScanSuggestsTheVolumeAndBuildsItsFiles) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(LoadFixture(image));
  scantest::Collectors cs;
  CRawFileInfoContainer hits;
  SearchControllerList list = cs.List();
  scantest::ScanResult scan = scantest::RunScan(&dev, list, &hits);
  const lmxtest::PartitionEntry part = lmxtest::ReadPartitions(image).at(0);
  CSearchedPartitionInfo* record = nullptr;
  int index = 0;
  for (CSearchedPartitionInfo* p : scan.found) {
    if (p->m_nSuggested && p->m_u64PartitionStartSector == part.start) record = p;
    if (!record) ++index;
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(FS_EXT4, record->m_nFileSystemType);
  Tree t(BuildFileSystemWithControllers(list, record, &dev, index, nullptr));
  ASSERT_NE(t.root, nullptr);
  std::map<std::string, NodeFacts> got = Describe(&dev, t.root);
  std::string why;
  EXPECT_TRUE(RunsInside(t.root, part.start, part.sectors, &why)) << why;
  int live = 0, deleted = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(part.volume)) {
    if (e.kind != "file" || e.size == 0) continue;
    SCOPED_TRACE(e.path);
    auto it = got.find(treetest::StoredPath(e.path));
    ASSERT_NE(it, got.end());
    EXPECT_EQ(e.state == "deleted", it->second.deleted);
    EXPECT_EQ(e.sha256, it->second.sha);
    ++(e.state == "live" ? live : deleted);
  }
  EXPECT_GT(live, 5);
  EXPECT_GT(deleted, 4);
  MemoryDevice volume(LoadFixture(part.volume));
  Ext2TreeBuilder b;
  Tree own(BuildExt2FileTree(&volume, nullptr, &b));
  ASSERT_NE(own.root, nullptr);
  EXPECT_EQ(Describe(&volume, own.root), DescribeWithoutRaw(&dev, t.root));
}

INSTANTIATE_TEST_SUITE_P(Disks, Ext4WipedDiskTest, ::testing::Values("ext4-wiped.img", "ext4-metabg-wiped.img"));

}  // namespace
