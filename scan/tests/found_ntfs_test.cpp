// Trees of the partitions that the whole-disk scan finds on the wiped fixture
// disks, built by the controllers that found them; and the NTFS found-partition
// builder's options, damage and mends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/ntfs/ntfs_found_builder.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/ntfs/ntfs_tree_link.h"
#include "filesystem/raw_file_tree.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/found_tree_test_util.h"
#include "scan/tests/scan_test_util.h"
#include "storage/partition_device.h"
#include "storage/scan_settings.h"
#include "storage/volume_device.h"

namespace {

using foundtest::CheckAgainstManifest;
using foundtest::IndexTree;
using foundtest::ManifestCheck;
using foundtest::TreeIndex;
using scantest::Collectors;

const char* kWiped = "wiped.img";

const lmxtest::PartitionEntry* PartitionAt(const std::vector<lmxtest::PartitionEntry>& parts, uint64_t start) {
  for (const auto& p : parts)
    if (p.start == start) return &p;
  return nullptr;
}

uint32_t RawTypeNamed(const char* name) {
  for (uint32_t id = 1; id < kRawTypeSlots; ++id)
    if (std::strcmp(GetRawFileTypeName(id), name) == 0) return id;
  return 0;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// The controller's state and the record through a state file into fresh
// ones; the bytes left unread.
size_t ThroughStateFile(CNTFSSearchController& from, CSearchedNTFSPartitionInfo* p, CNTFSSearchController& to,
                        CSearchedNTFSPartitionInfo& loaded) {
  MemoryRSData out;
  from.SaveState(&out);
  p->Save(&out);
  MemoryRSData in(out.Bytes());
  to.LoadState(&in);
  loaded.Load(&in);
  return in.Remaining();
}

// The scan of a disk with the wizard's collectors and the records it suggests.
struct Scanned {
  Collectors c;
  CRAWSearchController raw;
  CRawFileInfoContainer hits;
  std::unique_ptr<scantest::ScanResult> result;
  SearchControllerList List() { return {&c.fat, &c.ntfs, &c.ext2, &raw}; }
  void Scan(IStorageDevice* disk, bool carve) {
    SearchControllerList list = carve ? List() : c.List();
    result.reset(new scantest::ScanResult(scantest::RunScan(disk, list, &hits)));
  }
  CSearchedNTFSPartitionInfo* Ntfs(uint64_t start) {
    for (CSearchedPartitionInfo* p : result->found)
      if (p->m_nFileSystemType == FS_NTFS && p->m_nSuggested && p->m_u64PartitionStartSector == start)
        return static_cast<CSearchedNTFSPartitionInfo*>(p);
    return nullptr;
  }
};

class FoundPartitionTrees : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    CNTFSSearchController::ResetCarries();
  }
  void TearDown() override { ResetScanSettingsForTests(); }
};

// Every suggested record built as the wizard builds it: the roots numbered in
// the order built, each tree as its volume's manifest says, nothing reached
// twice and nothing read outside the partition.
TEST_P(FoundPartitionTrees, SuggestedRecordsGiveTheManifestsFiles) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture image";
  const auto parts = lmxtest::ReadPartitions(image);
  CImageFileDevice disk(lmxtest::FixturePath(image).c_str());
  ASSERT_TRUE(disk.IsOpen());
  Scanned s;
  s.Scan(&disk, true);
  int built = 0;
  bool ntfsBuilt = false;
  for (CSearchedPartitionInfo* p : s.result->found) {
    if (!p->m_nSuggested) continue;
    const lmxtest::PartitionEntry* part = PartitionAt(parts, p->m_u64PartitionStartSector);
    ASSERT_NE(part, nullptr) << "a suggested record at " << p->m_u64PartitionStartSector;
    SCOPED_TRACE(part->volume);
    CFileSystemNode* root = BuildFileSystemWithControllers(s.List(), p, &disk, built, nullptr);
    if (!root) continue;
    ++built;
    std::string name = root->m_properties->GetName();
    EXPECT_EQ(name.rfind(std::to_string(built) + " ", 0), 0u) << name;
    TreeIndex t = IndexTree(root);
    EXPECT_FALSE(t.revisited);
    std::string why;
    EXPECT_TRUE(foundtest::RunsInside(root, part->start, part->sectors, &why)) << why;
    if (p->m_nFileSystemType == FS_NTFS) {
      // FAT and EXT2 name deleted files their own way (a lost first letter,
      // "Inode_" numbers): scan_found_fat_ext2_tests checks their trees.
      ManifestCheck m = CheckAgainstManifest(root, &disk, lmxtest::ReadManifest(part->volume));
      EXPECT_TRUE(m.failures.empty()) << Join(m.failures);
      EXPECT_GT(m.live, 10u);
      EXPECT_GT(m.deleted, 0u);
      ntfsBuilt = true;
      EXPECT_NE(name.find("NTFS"), std::string::npos);
      EXPECT_STREQ(root->GetLabel(), part->volume == "ntfs-4k.img" ? "LMXNTFS4K" : "LMXNTFS");
    }
    FreeFileTree(root);
  }
  EXPECT_TRUE(ntfsBuilt);
}

// disk4k.img and gpt4k.img hold volumes made with 4096-byte sectors (NTFS
// records of 4096 bytes) on disks of 512-byte sectors.
INSTANTIATE_TEST_SUITE_P(Fixtures, FoundPartitionTrees,
                         ::testing::Values("wiped.img", "wiped-damaged.img", "disk4k.img", "gpt4k.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name(info.param);
                           if (name.find("damaged") != std::string::npos) return std::string("damaged");
                           return name.substr(0, name.find('.'));
                         });

// Runs of 4096-byte records keep their stride through a state file; runs of
// 1024-byte records are stored as they always were.
TEST(FoundNtfsRecordRuns, StrideSurvivesTheStateFile) {
  const NtfsFileRecordRun runs[] = {{2048, 5, 2}, {4096, 7, 8}, {10, 3, 4}};
  for (const NtfsFileRecordRun& r : runs) {
    MemoryRSData out;
    r.Save(&out);
    ASSERT_EQ(out.Bytes().size(), 16u);
    if (r.bySectorsPerRecord == 2) { EXPECT_EQ(out.Bytes()[15], 0u); }
    MemoryRSData in(out.Bytes());
    NtfsFileRecordRun back;
    back.Load(&in);
    EXPECT_EQ(back.u64FirstSector, r.u64FirstSector);
    EXPECT_EQ(back.u64RecordCount, r.u64RecordCount);
    EXPECT_EQ(back.bySectorsPerRecord, r.bySectorsPerRecord);
    // A run continues only with records of its own size.
    NtfsFileRecordRun next = back;
    EXPECT_FALSE(next.Extend(r.u64FirstSector + 2 * r.u64RecordCount, r.bySectorsPerRecord == 2 ? 8 : 2));
    EXPECT_TRUE(next.Extend(r.u64FirstSector + r.bySectorsPerRecord * r.u64RecordCount, r.bySectorsPerRecord));
  }
  // An older file's huge count keeps its meaning.
  MemoryRSData out;
  NtfsFileRecordRun{7, 1ULL << 63}.Save(&out);
  MemoryRSData in(out.Bytes());
  NtfsFileRecordRun back;
  back.Load(&in);
  EXPECT_EQ(back.u64RecordCount, 1ULL << 63);
  EXPECT_EQ(back.bySectorsPerRecord, 2u);
}

// The 4 KiB-sector NTFS volume of disk4k.img found by the NTFS collector alone,
// the volume at an odd start too so that records straddle the scan's blocks
// at other places: every FILE record run inside it has 8-sector records, the
// $MFT group gives its pair, and the tree (also from a state file) holds what
// the volume builder reads.
TEST(FoundNtfs4k, RecordsOfFourKilobytesGiveTheVolumesTree) {
  if (!lmxtest::FixtureExists("ntfs-4k.img")) GTEST_SKIP() << "no fixture image";
  std::vector<uint8_t> vol = scantest::LoadFixture("ntfs-4k.img");
  for (uint64_t start : {2048u, 2051u, 2997u}) {
    SCOPED_TRACE(start);
    ResetScanSettingsForTests();
    CNTFSSearchController::ResetCarries();
    std::vector<uint8_t> bytes(static_cast<size_t>(start) * 512, 0);
    scantest::PlaceAt(bytes, start, vol);
    bytes.resize(bytes.size() + 2048 * 512);
    MemoryDevice disk(bytes);
    Scanned s;
    s.result.reset(new scantest::ScanResult(scantest::RunScan(&disk, {&s.c.ntfs}, &s.hits)));
    CSearchedNTFSPartitionInfo* p = s.Ntfs(start);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_bySectorsPerCluster, 8u);
    EXPECT_EQ(p->m_dwEvidenceFlags & 0x07u, 0x07u);  // both boot sectors, the $MFT pair
    size_t inside = 0;
    for (const NtfsFileRecordRun& r : s.c.ntfs.FileRecordRuns()) {
      if (r.u64FirstSector < start || r.u64FirstSector >= start + vol.size() / 512) continue;
      EXPECT_EQ(r.bySectorsPerRecord, 8u) << r.u64FirstSector;
      inside += r.u64RecordCount;
    }
    EXPECT_GT(inside, 60u);
    ASSERT_FALSE(s.c.ntfs.MftRecords().empty());
    EXPECT_EQ(s.c.ntfs.MftRecords()[0]->bySectorsPerRecord, 8u);

    CNTFSSearchController fresh;
    CSearchedNTFSPartitionInfo loaded;
    EXPECT_EQ(ThroughStateFile(s.c.ntfs, p, fresh, loaded), 0u);
    CRawFileInfoContainer hits;
    fresh.SetResultTarget(&hits);
    CBasicPartitionDevice window(&disk, start, vol.size() / 512);
    NtfsTreeBuildParams params;
    CFileSystemNode* volume = BuildNtfsFileTree(params, &window, nullptr);
    ASSERT_NE(volume, nullptr);
    TreeIndex a = IndexTree(volume);
    for (CFileSystemNode* found : {s.c.ntfs.BuildFileSystem(p, &disk, 0, nullptr),
                                   fresh.BuildFileSystem(&loaded, &disk, 0, nullptr)}) {
      ASSERT_NE(found, nullptr);
      ManifestCheck m = CheckAgainstManifest(found, &disk, lmxtest::ReadManifest("ntfs-4k.img"));
      EXPECT_TRUE(m.failures.empty()) << Join(m.failures);
      EXPECT_GT(m.live, 10u);
      EXPECT_GT(m.deleted, 0u);
      TreeIndex b = IndexTree(found);
      size_t compared = 0;
      for (auto& kv : a.byPath) {
        auto it = b.byPath.find(kv.first);
        ASSERT_NE(it, b.byPath.end()) << kv.first;
        EXPECT_EQ(kv.second->m_properties->GetSize(), it->second->m_properties->GetSize()) << kv.first;
        if (kv.second->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
        EXPECT_EQ(lmxtest::Sha256Hex(foundtest::ReadContent(&window, kv.second)),
                  lmxtest::Sha256Hex(foundtest::ReadContent(&disk, it->second)))
            << kv.first;
        ++compared;
      }
      EXPECT_GT(compared, 40u);
      FreeFileTree(found);
    }
    FreeFileTree(volume);
  }
  ResetScanSettingsForTests();
}

// The NTFS volume of the wiped disk, copied into memory up to its end (sector
// 0 zero, as on the disk), scanned by the NTFS collector alone.
class FoundNtfs : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    CNTFSSearchController::ResetCarries();
    if (!lmxtest::FixtureExists(kWiped)) GTEST_SKIP() << "no fixture image";
    auto parts = lmxtest::ReadPartitions(kWiped);
    ASSERT_FALSE(parts.empty());
    part = parts[0];
    ASSERT_EQ(part.volume, "ntfs.img");
    std::vector<uint8_t> bytes = scantest::LoadFixture(kWiped);
    bytes.resize(static_cast<size_t>(part.start + part.sectors) * 512);
    disk.reset(new MemoryDevice(std::move(bytes)));
    manifest = lmxtest::ReadManifest("ntfs.img");
  }
  void TearDown() override { ResetScanSettingsForTests(); }

  // Scans the disk as it now is; the suggested NTFS record at the volume's start.
  CSearchedNTFSPartitionInfo* Scan() {
    scanned.reset(new Scanned);
    scanned->result.reset(new scantest::ScanResult(scantest::RunScan(disk.get(), {&scanned->c.ntfs}, &scanned->hits)));
    return scanned->Ntfs(part.start);
  }
  CFileSystemNode* Build(CSearchedPartitionInfo* p, IDIRBuildCallback* cb = nullptr, int index = 0) {
    return scanned->c.ntfs.BuildFileSystem(p, disk.get(), index, cb);
  }
  std::vector<std::string> RootNames(CFileNode* root) {
    std::vector<std::string> out;
    for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) out.push_back(c->m_properties->GetName());
    return out;
  }

  lmxtest::PartitionEntry part;
  std::unique_ptr<MemoryDevice> disk;
  std::vector<lmxtest::ManifestEntry> manifest;
  std::unique_ptr<Scanned> scanned;
};

// The found tree holds every file the volume builder reads from the same
// volume, with the same path, size and content.
TEST_F(FoundNtfs, SameFilesAsTheVolumeBuilder) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CFileSystemNode* found = Build(p);
  ASSERT_NE(found, nullptr);
  CBasicPartitionDevice window(disk.get(), part.start, part.sectors);
  NtfsTreeBuildParams params;
  CFileSystemNode* volume = BuildNtfsFileTree(params, &window, nullptr);
  ASSERT_NE(volume, nullptr);
  TreeIndex a = IndexTree(volume), b = IndexTree(found);
  size_t compared = 0;
  for (auto& kv : a.byPath) {
    IFileProperties* pa = kv.second->m_properties;
    auto it = b.byPath.find(kv.first);
    ASSERT_NE(it, b.byPath.end()) << kv.first;
    IFileProperties* pb = it->second->m_properties;
    EXPECT_EQ(pa->GetSize(), pb->GetSize()) << kv.first;
    EXPECT_EQ(pa->GetState(), pb->GetState()) << kv.first;
    EXPECT_EQ(pa->GetAttributes(), pb->GetAttributes()) << kv.first;
    if (pa->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    EXPECT_EQ(lmxtest::Sha256Hex(foundtest::ReadContent(&window, kv.second)),
              lmxtest::Sha256Hex(foundtest::ReadContent(disk.get(), it->second)))
        << kv.first;
    ++compared;
  }
  EXPECT_GT(compared, 60u);
  FreeFileTree(volume);
  FreeFileTree(found);
}

// Without the $MFT every record is loose: one lost folder, in which folders
// adopt their own files.
TEST_F(FoundNtfs, WithoutTheMftEverythingIsLoose) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->m_bUseMft);
  p->m_bUseMft = FALSE;
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  // No carved hit: no empty "Raw Files" beside the lost folder.
  EXPECT_EQ(RootNames(root), (std::vector<std::string>{"LostFiles1"}));
  TreeIndex t = IndexTree(root);
  EXPECT_TRUE(t.byPath.count("LostFiles1/tiny.txt"));
  EXPECT_TRUE(t.byPath.count("LostFiles1/Documents/note.txt"));
  EXPECT_TRUE(t.byPath.count("LostFiles1/Documents/Reports/2024/summary.txt"));
  ManifestCheck m = CheckAgainstManifest(root, disk.get(), manifest);
  EXPECT_TRUE(m.failures.empty()) << Join(m.failures);
  FreeFileTree(root);
}

// A copy of a FILE record outside the MFT: loose without the option, left
// out with it.
TEST_F(FoundNtfs, MftOnlyLeavesOutRecordsOutsideTheMft) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  TreeIndex t = IndexTree(root);
  ASSERT_TRUE(t.byPath.count("tiny.txt"));
  auto* props = static_cast<CNTFSFileProperties*>(t.byPath.find("tiny.txt")->second->m_properties);
  const uint64_t record = props->GetRecordSector();
  FreeFileTree(root);
  // Two sectors before the volume's backup boot sector are free clusters.
  const uint64_t copy = part.start + part.sectors - 64;
  std::memcpy(disk->Sector(copy), disk->Sector(record), 1024);
  p = Scan();
  ASSERT_NE(p, nullptr);
  for (int mftOnly = 0; mftOnly < 2; ++mftOnly) {
    SCOPED_TRACE(mftOnly);
    p->m_bMftOnly = mftOnly;
    root = Build(p);
    ASSERT_NE(root, nullptr);
    t = IndexTree(root);
    int copies = 0;
    for (auto& kv : t.byPath)
      if (kv.first == "tiny.txt" || kv.first.find("/tiny.txt") != std::string::npos) ++copies;
    EXPECT_EQ(copies, mftOnly ? 1 : 2);
    FreeFileTree(root);
  }
}

// With the primary $MFT record zeroed only the mirror's copy is seen, which
// does not lie at its own first cluster: no group, all records loose.
TEST_F(FoundNtfs, PrimaryMftRecordZeroedGivesLooseRecords) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->m_u64MftSector, ~0ULL);
  const uint64_t mft = p->m_u64MftSector;
  std::memset(disk->Sector(mft), 0, 1024);
  p = Scan();
  ASSERT_NE(p, nullptr);
  const auto& infos = scanned->c.ntfs.MftRecords();
  ASSERT_FALSE(infos.empty());
  for (MFTRecordInfo* info : infos) EXPECT_NE(info->u64Sector, mft);
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  TreeIndex t = IndexTree(root);
  EXPECT_TRUE(t.byPath.count("LostFiles1/tiny.txt"));
  EXPECT_TRUE(t.byPath.count("LostFiles1/Documents/note.txt"));
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) {
    std::string n = c->m_properties->GetName();
    EXPECT_TRUE(n == "Raw Files" || n == "LostFiles1") << n;
  }
  ManifestCheck m = CheckAgainstManifest(root, disk.get(), manifest);
  EXPECT_TRUE(m.failures.empty()) << Join(m.failures);
  FreeFileTree(root);
}

// Carved hits injected where the partition's files are, where they are not,
// and outside the partition: only the free cluster's hits become files.
TEST_F(FoundNtfs, RawFilesHoldHitsOfFreeClustersOnly) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  TreeIndex t = IndexTree(root);
  ASSERT_TRUE(t.byPath.count("Documents/Reports/data.bin"));
  std::unique_ptr<IDataRunList> runs(t.byPath.find("Documents/Reports/data.bin")->second->m_properties->GetDataRunList());
  const uint64_t used = part.start + runs->GetFirstRun()->start * 8;
  FreeFileTree(root);

  const uint32_t jpg = RawTypeNamed("JPG"), bmp = RawTypeNamed("BMP");
  ASSERT_NE(jpg, 0u);
  const uint64_t free = part.start + part.sectors - 64;
  struct Injected {
    uint64_t sector;
    uint32_t type;
  };
  const Injected injected[] = {{used, jpg},      {free, jpg},
                               {part.start - 1, jpg}, {part.start + part.sectors, jpg},
                               {free + 8, bmp}};
  for (const Injected& i : injected) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = i.sector;
    h->dwFileType = i.type;
    h->llFileSize = 5000;
    scanned->hits.AddHit(h);
  }
  GetScanSettings()->RawSettings.vecRawTypeIds = {jpg};
  root = Build(p);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->m_firstChild, nullptr);
  EXPECT_STREQ(root->m_firstChild->m_properties->GetName(), "Raw Files");
  t = IndexTree(root);
  std::vector<std::string> raw;
  for (auto& kv : t.byPath)
    if (kv.first.rfind("Raw Files/", 0) == 0) raw.push_back(kv.first);
  ASSERT_EQ(raw.size(), 2u) << Join(raw);
  const std::string file = raw[0].size() > raw[1].size() ? raw[0] : raw[1];
  EXPECT_EQ(file.substr(file.rfind('/') + 1), "FILE001.JPG");
  CFileNode* n = t.byPath.find(file)->second;
  EXPECT_EQ(n->m_properties->GetSize(), 5000u);
  std::unique_ptr<IDataRunList> r(n->m_properties->GetDataRunList());
  EXPECT_EQ(r->GetFirstRun()->start, free);
  FreeFileTree(root);
}

// A window whose read fails as a whole is read sector by sector: the failing
// sector's record is lost, no other record is, and none comes twice.
TEST_F(FoundNtfs, FailingSectorOfAWindowLosesOnlyItsRecord) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  TreeIndex before = IndexTree(root);
  auto* props = static_cast<CNTFSFileProperties*>(before.byPath.find("tiny.txt")->second->m_properties);
  const uint64_t record = props->GetRecordSector();
  FreeFileTree(root);
  disk->unreadable.insert(record);
  root = Build(p);
  ASSERT_NE(root, nullptr);
  TreeIndex after = IndexTree(root);
  EXPECT_FALSE(after.revisited);
  EXPECT_EQ(after.byPath.count("tiny.txt"), 0u);
  for (auto& kv : before.byPath) {
    if (kv.first == "tiny.txt" || kv.first.rfind("Raw Files", 0) == 0) continue;
    EXPECT_EQ(after.byPath.count(kv.first), before.byPath.count(kv.first)) << kv.first;
  }
  EXPECT_EQ(after.nodes + 1, before.nodes);
  for (auto& kv : after.byPath)
    if (after.byPath.count(kv.first) != before.byPath.count(kv.first)) ADD_FAILURE() << "differs: " << kv.first;
  FreeFileTree(root);
}

// Lengths come from the cluster count (64 bits), not from the 32-bit sector
// count, which wraps above 2 TiB.
TEST_F(FoundNtfs, LengthFromTheClusterCount) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  p->m_dwPartitionSectors = 8;  // as if wrapped
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  ManifestCheck m = CheckAgainstManifest(root, disk.get(), manifest);
  EXPECT_TRUE(m.failures.empty()) << Join(m.failures);
  FreeFileTree(root);
}

// Records whose geometry cannot be right build nothing, also when they come
// back from a state stream.
TEST_F(FoundNtfs, GeometryThatCannotBeRightBuildsNothing) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* what;
    uint8_t spc;
    uint64_t clusters;
    uint64_t start;
  };
  const Case cases[] = {{"no sectors per cluster", 0, p->m_u64TotalClusters, p->m_u64DataAreaStartSector},
                        {"clusters all ones", 8, ~0ULL, p->m_u64DataAreaStartSector},
                        {"data area past the disk", 8, 100, disk->GetTotalSectors() + 5},
                        {"no clusters", 8, 0, p->m_u64DataAreaStartSector}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSearchedNTFSPartitionInfo bad;
    MemoryRSData out;
    p->Save(&out);
    MemoryRSData in(out.Bytes());
    bad.Load(&in);
    bad.m_bySectorsPerCluster = c.spc;
    bad.m_u64TotalClusters = c.clusters;
    bad.m_u64DataAreaStartSector = c.start;
    MemoryRSData again;
    bad.Save(&again);
    CSearchedNTFSPartitionInfo loaded;
    MemoryRSData back(again.Bytes());
    loaded.Load(&back);
    EXPECT_EQ(Build(&loaded), nullptr);
  }
  // A cluster count larger than the disk holds is cut to it.
  p->m_u64TotalClusters = 1ULL << 60;
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  FreeFileTree(root);
}

// A record run from a damaged state file claims 2^63 records from before the
// partition: entered at the partition's first record, computed.
TEST_F(FoundNtfs, HugeRecordRunIsEnteredInsideThePartition) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  std::vector<NtfsFileRecordRun> runs = {NtfsFileRecordRun{part.start - 7, 1ULL << 63}};
  std::vector<MFTRecordInfo*> none;
  NtfsFoundTreeBuilder b;
  b.m_pPartition = p;
  b.m_pDisk = disk.get();
  b.m_evidence.pMftRecords = &none;
  b.m_evidence.pRecordRuns = &runs;
  ASSERT_TRUE(b.SetGeometry());
  FoundRecordPosition pos;
  ASSERT_TRUE(b.FindFirstRecordRunPosition(&pos));
  EXPECT_EQ(pos.run, 0u);
  EXPECT_EQ(pos.index, 4u);  // part.start - 7 + 8 = part.start + 1
  // Windows of 128 sectors from the partition's second sector, each starting
  // at the last sector of the one before.
  const uint64_t sectors = p->m_u64TotalClusters * p->m_bySectorsPerCluster;
  EXPECT_GE(b.CountFoundChunks(), (sectors - 1) / 128);
  EXPECT_LE(b.CountFoundChunks(), (sectors - 1) / 127 + 2);
  auto t0 = std::chrono::steady_clock::now();
  CFileSystemNode* root = b.Run(b.m_evidence, p, nullptr, GetRawFileCatalog(), disk.get(), 0, nullptr);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 60000);
  ASSERT_NE(root, nullptr);
  // Every sector of the partition from its second on was tried: the records
  // are all there, loose.
  TreeIndex t = IndexTree(root);
  EXPECT_TRUE(t.byPath.count("LostFiles1/tiny.txt"));
  FreeFileTree(root);
}

// A record cut by a window's end starts the next window: where the scan's
// record runs change parity no record is lost.
TEST_F(FoundNtfs, RecordCutByTheWindowEndStartsTheNextWindow) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  auto* props = static_cast<CNTFSFileProperties*>(IndexTree(root).byPath.find("tiny.txt")->second->m_properties);
  const uint64_t record = props->GetRecordSector();
  FreeFileTree(root);
  // One run whose window ends one sector into tiny.txt's record, then a run at
  // an odd offset from it that holds the record itself.
  std::vector<NtfsFileRecordRun> runs = {NtfsFileRecordRun{record - 127, 1}, NtfsFileRecordRun{record - 1, 1},
                                         NtfsFileRecordRun{record, 1}};
  std::vector<MFTRecordInfo*> none;
  NtfsFoundTreeBuilder b;
  NtfsScanEvidence ev;
  ev.pMftRecords = &none;
  ev.pRecordRuns = &runs;
  root = b.Run(ev, p, nullptr, GetRawFileCatalog(), disk.get(), 0, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(IndexTree(root).byPath.count("LostFiles1/tiny.txt"), 1u);
  FreeFileTree(root);
}

// Two $MFT copies splitting the MFT between them and a record outside both:
// the groups' lost folders are numbered before the loose records' one; without
// the $MFT sector the root has no label.
TEST_F(FoundNtfs, GroupsThenLooseRecordsNumberTheLostFolders) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  const auto& infos = scanned->c.ntfs.MftRecords();
  ASSERT_FALSE(infos.empty());
  const MFTRecordInfo* mft = infos[0];
  ASSERT_EQ(mft->runs.Count(), 1u);
  const NtfsRun whole = *mft->runs.Begin();
  ASSERT_GE(whole.length, 4u);
  // A record outside both copies: tiny.txt's, copied to a free cluster.
  CFileSystemNode* root = Build(p);
  ASSERT_NE(root, nullptr);
  auto* tiny = static_cast<CNTFSFileProperties*>(IndexTree(root).byPath.find("tiny.txt")->second->m_properties);
  const uint64_t record = tiny->GetRecordSector();
  const uint64_t copy = part.start + part.sectors - 64;
  std::memcpy(disk->Sector(copy), disk->Sector(record), 1024);
  FreeFileTree(root);
  // A: the MFT up to tiny.txt's record; B: the rest from there, as if it were
  // an MFT of its own (its records numbered from its start).
  const uint64_t split = (record - part.start) / 8 - whole.lcn;
  ASSERT_GT(split, 0u);
  ASSERT_LT(split, whole.length);
  MFTRecordInfo a, b;
  a.u64Sector = mft->u64Sector;
  a.runs.Add(NtfsRun{whole.lcn, 0, split});
  b.u64Sector = part.start + (whole.lcn + split) * 8;
  b.runs.Add(NtfsRun{whole.lcn + split, 0, whole.length - split});
  std::vector<MFTRecordInfo*> groups = {&a, &b};
  std::vector<NtfsFileRecordRun> runs = scanned->c.ntfs.FileRecordRuns();
  runs.push_back(NtfsFileRecordRun{copy, 1});
  NtfsScanEvidence ev;
  ev.pMftRecords = &groups;
  ev.pRecordRuns = &runs;
  p->m_u64MftSector = ~0ULL;
  NtfsFoundTreeBuilder builder;
  root = builder.Run(ev, p, nullptr, GetRawFileCatalog(), disk.get(), 2, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->m_properties->GetName(), "3 NTFS");
  EXPECT_TRUE(root->GetLabel() == nullptr || root->GetLabel()[0] == 0);
  TreeIndex t = IndexTree(root);
  // Lost folders numbered from 1 with no gap: the groups' first (A's files
  // whose folders B holds come first), the loose records' last.
  int lost = 0;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling)
    if (std::string(c->m_properties->GetName()).rfind("LostFiles", 0) == 0) ++lost;
  ASSERT_GE(lost, 2);
  for (int i = 1; i <= lost; ++i) EXPECT_TRUE(t.byPath.count("LostFiles" + std::to_string(i))) << i;
  EXPECT_TRUE(t.byPath.count("LostFiles1/data.bin"));
  EXPECT_TRUE(t.byPath.count("LostFiles" + std::to_string(lost) + "/tiny.txt"));
  EXPECT_FALSE(t.revisited);
  FreeFileTree(root);
}

// The scan's evidence saved and loaded into a fresh controller with the
// record: the same tree.
TEST_F(FoundNtfs, StateSavedAndLoadedBuildsTheSameTree) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CNTFSSearchController fresh;
  CSearchedNTFSPartitionInfo loaded;
  EXPECT_EQ(ThroughStateFile(scanned->c.ntfs, p, fresh, loaded), 0u);
  CFileSystemNode* a = Build(p);
  CRawFileInfoContainer hits;
  fresh.SetResultTarget(&hits);
  CFileSystemNode* b = fresh.BuildFileSystem(&loaded, disk.get(), 0, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  TreeIndex ta = IndexTree(a), tb = IndexTree(b);
  EXPECT_EQ(ta.nodes, tb.nodes);
  for (auto& kv : ta.byPath) {
    auto it = tb.byPath.find(kv.first);
    ASSERT_NE(it, tb.byPath.end()) << kv.first;
    EXPECT_EQ(kv.second->m_properties->GetSize(), it->second->m_properties->GetSize()) << kv.first;
  }
  FreeFileTree(a);
  FreeFileTree(b);
}

// Cancel at every call of the build: a partial tree or null, which the caller
// frees (the host build's leak check sees anything left behind).
TEST_F(FoundNtfs, CancelInEveryPhase) {
  CSearchedNTFSPartitionInfo* p = Scan();
  ASSERT_NE(p, nullptr);
  CRawFileInfo* h = NewRawFileInfo();
  h->llStartSector = part.start + part.sectors - 64;
  h->dwFileType = RawTypeNamed("JPG");
  h->llFileSize = 512;
  scanned->hits.AddHit(h);
  treetest::CountingCallback count;
  CFileSystemNode* full = Build(p, &count);
  ASSERT_NE(full, nullptr);
  const size_t fullNodes = IndexTree(full).nodes;
  FreeFileTree(full);
  std::vector<std::string> phases = count.texts;
  EXPECT_EQ(phases, (std::vector<std::string>{"NTFS:Reading files", "NTFS:Building directory tree",
                                              "Building RAW file tree."}));
  int partial = 0;
  for (int at = 1; at <= count.calls + 1; at += (at < 40 ? 1 : 37)) {
    treetest::CancelAfter cancel(at);
    CFileSystemNode* root = Build(p, &cancel);
    if (root) {
      ++partial;
      TreeIndex t = IndexTree(root);
      EXPECT_FALSE(t.revisited);
      EXPECT_LE(t.nodes, fullNodes);
    }
    FreeFileTree(root);
  }
  EXPECT_GT(partial, 0);
}

// The NTFS controller builds NTFS records only; the driver hands a record to
// the first controller that takes its type.
TEST(FoundNtfsController, TakesNtfsRecordsOnly) {
  CNTFSSearchController ntfs;
  EXPECT_TRUE(ntfs.AcceptsFileSystemType(FS_NTFS));
  EXPECT_FALSE(ntfs.AcceptsFileSystemType(FS_FAT32));
  CSearchedPartitionInfo base;
  base.m_nFileSystemType = FS_NTFS;  // not an NTFS record
  MemoryDevice disk(100);
  EXPECT_EQ(ntfs.BuildFileSystem(&base, &disk, 0, nullptr), nullptr);
  EXPECT_EQ(BuildFileSystemWithControllers({&ntfs}, &base, &disk, 0, nullptr), nullptr);
}

}  // namespace
