/*
 * Checks how a scan recognises FAT volumes from boot sectors, FAT copies and folder starts, and
 * how it weighs the candidates these give. Candidates gather in the controller while sectors are
 * analysed, and CollectPartitions then turns the ones with enough evidence into records. Some
 * tests run a whole scan over a fixture, whole or damaged; others call the controller's steps by
 * hand, where FAT copies must be marked in ascending sector order and raw file hits added before
 * collecting. The expected layout comes from the image's own boot sector, so it has to be read
 * before a test wipes that sector.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "filesystem/tests/memory_rsdata.h"
#include "scan/raw_analyser.h"
#include "scan/tests/scan_test_util.h"
#include "storage/scan_settings.h"

using scantest::LoadFixture;

namespace {

// Sizes are in sectors, and dataStart is counted from the start of the volume.
struct Geometry {
  uint32_t reserved, fats, spf, rootSectors, spc, total;
  uint64_t dataStart;
};

Geometry FatGeometry(const std::vector<uint8_t>& img) {
  FatBootSector b;
  b.Attach(img.data());
  Geometry g;
  g.reserved = b.GetReservedSectors();
  g.fats = b.GetFatCount();
  g.spf = b.GetFatSize();
  // A root directory entry takes 32 bytes, so 512 entries fill 32 sectors.
  g.rootSectors = b.GetRootEntryCount() * 32 / 512;
  g.spc = b.GetSectorsPerCluster();
  g.total = b.GetTotalSectors();
  // The data area follows the reserved sectors, the FAT copies and, on FAT12 and FAT16, the fixed
  // root directory. FAT32 keeps its root directory in clusters, so nothing is added for it.
  g.dataStart = g.reserved + uint64_t(g.fats) * g.spf + (b.IsFat32() ? 0 : g.rootSectors);
  return g;
}

// Keeps the records of kind 1. The kind is tested before the cast, which makes the downcast valid
// in a list of mixed records. The pointers still belong to whoever holds the list.
std::vector<CFATSearchedPartitionInfo*> FatRecords(const SearchedPartitionList& list) {
  std::vector<CFATSearchedPartitionInfo*> out;
  for (CSearchedPartitionInfo* p : list)
    if (p->GetKind() == 1) out.push_back(static_cast<CFATSearchedPartitionInfo*>(p));
  return out;
}

scantest::ScanResult ScanFat(IStorageDevice* dev, CFATSearchController& fat, CRawFileInfoContainer* hits = nullptr) {
  return scantest::RunScan(dev, {&fat}, hits, false);
}

TEST(FatSearchTest, HealthyVolumesWeighAHundredWithBothFatCopies) {
  SCAN_NEEDS_FIXTURES("fat12.img", "fat16.img", "fat32.img");
  for (const char* name : {"fat12.img", "fat16.img", "fat32.img"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> img = LoadFixture(name);
    Geometry g = FatGeometry(img);
    MemoryDevice dev(img);
    CFATSearchController fat;
    scantest::ScanResult r = ScanFat(&dev, fat);
    CFATSearchedPartitionInfo* best = nullptr;
    // A scan may report further candidates, so the record is picked by its start and data area,
    // not by its place in the list.
    for (CFATSearchedPartitionInfo* p : FatRecords(r.found))
      if (p->m_u64PartitionStartSector == 0 && p->m_u64DataAreaStartSector == g.dataStart) best = p;
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->m_u64Weight, 100u);
    EXPECT_EQ(best->m_dwPartitionSectors, g.total);
    EXPECT_EQ(best->m_bySectorsPerCluster, g.spc);
    // 0x40 stands for the first FAT copy and 0x100 for the second; both must have been met.
    EXPECT_EQ(best->m_dwFatEvidenceFlags & 0x140u, 0x140u);
    EXPECT_GE(best->m_u64FoldersMatch, 1u);
    EXPECT_GE(r.stats.FATBootRecords, 1);
    EXPECT_GE(r.stats.FATFolders, 1);
    EXPECT_FALSE(fat.DirSectorMap().empty());
  }
}

TEST(FatSearchTest, Fat32WithItsPrimaryBootSectorZeroedIsFoundFromTheBackup) {
  SCAN_NEEDS_FIXTURES("fat32.img");
  std::vector<uint8_t> img = LoadFixture("fat32.img");
  Geometry g = FatGeometry(img);
  // Only sector 0 is cleared, so the backup boot sector, both FATs and the folders remain as
  // evidence.
  std::memset(img.data(), 0, 512);
  MemoryDevice dev(img);
  CFATSearchController fat;
  scantest::ScanResult r = ScanFat(&dev, fat);
  CFATSearchedPartitionInfo* rec = nullptr;
  for (CFATSearchedPartitionInfo* p : FatRecords(r.found))
    if (p->m_u64PartitionStartSector == 0 && p->m_u64DataAreaStartSector == g.dataStart) rec = p;
  ASSERT_NE(rec, nullptr);
  // The low four bits tell which boot sector gave the record; 0x08 alone means the backup. The
  // weight is then 95 instead of 100.
  EXPECT_EQ(rec->m_dwFatEvidenceFlags & 0x0Fu, 0x08u);
  EXPECT_EQ(rec->m_u64Weight, 95u);
  EXPECT_EQ(rec->m_nFileSystemType, FS_FAT32);
}

TEST(FatSearchTest, Fat16WithoutBootSectorAndFatsKeepsOnlyConfirmedFolderCandidates) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  std::vector<uint8_t> img = LoadFixture("fat16.img");
  Geometry g = FatGeometry(img);
  // Wipes everything up to the root directory. Folders in the data area are all that is left to
  // place a candidate by.
  std::memset(img.data(), 0, 512 * (g.reserved + size_t(g.fats) * g.spf));
  MemoryDevice dev(img);
  CFATSearchController fat;
  scantest::ScanResult r = ScanFat(&dev, fat);
  std::vector<CFATSearchedPartitionInfo*> recs = FatRecords(r.found);
  ASSERT_FALSE(recs.empty());
  bool real = false;
  // With folders alone, several layouts may fit. Whatever is kept must have a matching folder,
  // carry no other evidence and weigh 20, and one of the records must have the true data area and
  // cluster size.
  for (CFATSearchedPartitionInfo* p : recs) {
    EXPECT_EQ(p->m_u64Weight, 20u);
    EXPECT_GE(p->m_u64FoldersMatch, 1u);
    EXPECT_EQ(p->m_dwFatEvidenceFlags, 0x10u);
    if (p->m_u64DataAreaStartSector == g.dataStart && p->m_bySectorsPerCluster == g.spc) real = true;
  }
  EXPECT_TRUE(real);
}

// A FAT16 boot sector of the fixture, analysed by hand on its own device.
struct BootFixture {
  // Members are initialised in the order they are declared, so img has to stay above g and dev,
  // which are built from it.
  std::vector<uint8_t> img = LoadFixture("fat16.img");
  Geometry g = FatGeometry(img);
  MemoryDevice dev{img};
  CFATSearchController fat;
  // The controller gets the address of this object's own dev, so a copy of the fixture would not
  // have a controller set to its own device.
  BootFixture() { fat.SetDevice(&dev); }
};

TEST(FatSearchTest, WeightsFollowTheFatCopiesFound) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  struct Case {
    bool fat1, fat2;
    int weight;  // -1: dropped
  };
  // Both copies give 100 and either one alone gives 95. A boot sector with no FAT behind it is
  // dropped, however sound it looks.
  const Case cases[] = {{true, true, 100}, {true, false, 95}, {false, true, 95}, {false, false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    BootFixture f;
    ASSERT_TRUE(f.fat.AnalyzeFatBootSector(0, f.img.data()));
    if (c.fat1) f.fat.MarkFatCopies(f.g.reserved);
    // The second copy starts one FAT length after the first. It is marked last because marking a
    // sector gives up the positions before it.
    if (c.fat2) f.fat.MarkFatCopies(f.g.reserved + f.g.spf);
    SearchedPartitionList list;
    f.fat.CollectPartitions(list);
    if (c.weight < 0) {
      EXPECT_TRUE(list.empty());
    } else {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]->m_u64Weight, uint64_t(c.weight));
    }
    // Records from CollectPartitions belong to the caller.
    for (CSearchedPartitionInfo* p : list) delete p;
  }
}

TEST(FatSearchTest, MarkFatCopiesForgetsPositionsTheScanHasPassed) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  BootFixture f;
  ASSERT_TRUE(f.fat.AnalyzeFatBootSector(0, f.img.data()));
  f.fat.MarkFatCopies(f.g.reserved + f.g.spf);  // passes the first copy's position
  f.fat.MarkFatCopies(f.g.reserved);            // too late: already forgotten
  SearchedPartitionList list;
  f.fat.CollectPartitions(list);
  ASSERT_EQ(list.size(), 1u);
  // Under the mask 0x140 only 0x100, the second copy, is left; the late call for the first copy
  // added nothing.
  EXPECT_EQ(static_cast<CFATSearchedPartitionInfo*>(list[0])->m_dwFatEvidenceFlags & 0x140u, 0x100u);
  delete list[0];
}

TEST(FatSearchTest, TwoBootSectorsForOneDataAreaAreBothKept) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  BootFixture f;
  ASSERT_TRUE(f.fat.AnalyzeFatBootSector(0, f.img.data()));
  // The same sector analysed again gives a second candidate for the same data area; the two are
  // not merged at this stage.
  ASSERT_TRUE(f.fat.AnalyzeFatBootSector(0, f.img.data()));
  EXPECT_EQ(f.fat.CandidateCount(), 2u);
}

TEST(FatSearchTest, BootSectorsGiveNothingWhenTheSettingIsOff) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  BootFixture f;
  // The settings are shared by the whole process, so they are reset below before the test ends.
  // The check in between is an EXPECT, which lets the reset run even if it fails.
  GetScanSettings()->bUseBootRecords = FALSE;
  EXPECT_FALSE(f.fat.AnalyzeFatBootSector(0, f.img.data()));
  ResetScanSettingsForTests();
  EXPECT_EQ(f.fat.CandidateCount(), 0u);
}

TEST(FatSearchTest, ADotClusterBelowTwoPlacesNoCandidate) {
  MemoryDevice dev(200000);
  CFATSearchController fat;
  fat.SetDevice(&dev);
  // Clusters are numbered from 2, so a folder whose dot entry names cluster 0 or 1 cannot be
  // placed in a data area.
  for (uint32_t d : {0u, 1u}) fat.MatchFatFolderStart(5000, d);
  EXPECT_EQ(fat.CandidateCount(), 0u);
  EXPECT_EQ(fat.MakeFatCandidateFromFolderStart(5000, 1, 4), nullptr);
  // A dot cluster of 2 places the data area at the directory itself.
  CFATSearchedPartitionInfo* c = fat.MakeFatCandidateFromFolderStart(5000, 2, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_u64DataAreaStartSector, 5000u);
  EXPECT_EQ(c->m_nFileSystemType, FS_FAT16);
  // The clusters are taken to run to the end of the device: 195000 / 4 = 48750, which is within
  // the range of FAT16.
  EXPECT_EQ(c->m_dwClusterCount, (200000u - 5000u) / 4);
  EXPECT_EQ(c->m_dwRootLocation, 32u);
  // Two bytes for each cluster, rounded up to whole sectors: (97500 + 511) / 512 = 191.
  uint32_t f16 = (c->m_dwClusterCount * 2 + 511) / 512;
  EXPECT_EQ(c->m_dwSectorsPerFat, f16);
  // Going back from the data area over two FATs, one reserved sector and 32 root sectors gives
  // 5000 - 382 - 1 - 32 = 4585.
  EXPECT_EQ(c->m_u64PartitionStartSector, 5000u - 2 * f16 - 1 - 32);
  // 195000 + 382 + 32 + 1 = 195415 sectors, which from 4585 on end exactly at the device's 200000.
  EXPECT_EQ(c->m_dwPartitionSectors, 4 * c->m_dwClusterCount + 2 * f16 + 32 + 1);
  // The candidate was made by a direct call and never joined the controller's own, so the test
  // frees it.
  delete c;
}

TEST(FatSearchTest, StateFormsRoundTrip) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  CFATSearchedPartitionInfo a;
  a.m_nFileSystemType = 2;
  a.m_bySectorsPerCluster = 8;
  // Needs more than 32 bits, so a field cut short on saving would show.
  a.m_u64DataAreaStartSector = 0x123456789ull;
  a.m_wReservedSectors = 32;
  a.m_dwSectorsPerFat = 0x11223344;
  a.m_dwClusterCount = 77;
  a.m_dwRootLocation = 2;
  a.m_dwFatEvidenceFlags = 0x2C4;
  MemoryRSData rs;
  a.Save(&rs);
  EXPECT_EQ(rs.bytes.size(), 83u);
  CFATSearchedPartitionInfo b;
  b.Load(&rs);
  EXPECT_EQ(b.m_u64DataAreaStartSector, a.m_u64DataAreaStartSector);
  EXPECT_EQ(b.m_wReservedSectors, 32);
  EXPECT_EQ(b.m_dwSectorsPerFat, a.m_dwSectorsPerFat);
  EXPECT_EQ(b.m_dwClusterCount, 77u);
  EXPECT_EQ(b.m_dwRootLocation, 2u);
  EXPECT_EQ(b.m_dwFatEvidenceFlags, 0x2C4u);
  EXPECT_EQ(b.GetKind(), 1);

  std::vector<uint8_t> img = LoadFixture("fat16.img");
  MemoryDevice dev(img);
  CFATSearchController fat;
  scantest::ScanResult r = ScanFat(&dev, fat);
  MemoryRSData st;
  fat.SaveState(&st);
  // The state is a 4-byte part and 16 bytes for each folder in the map, so three folders would
  // take 52 bytes.
  EXPECT_EQ(st.bytes.size(), 4 + 16 * fat.DirSectorMap().size());
  CFATSearchController restored;
  restored.LoadState(&st);
  EXPECT_EQ(restored.DirSectorMap().size(), fat.DirSectorMap().size());
  auto it = restored.DirSectorMap().begin();
  // Both maps are walked in step, which checks the sector keys as well as the clusters stored
  // under them.
  for (const auto& kv : fat.DirSectorMap()) {
    EXPECT_EQ(it->first, kv.first);
    EXPECT_EQ(it->second.dwDotCluster, kv.second.dwDotCluster);
    EXPECT_EQ(it->second.dwDotDotCluster, kv.second.dwDotDotCluster);
    ++it;
  }
  // Three bytes short, the last entry is incomplete. Loading must throw instead of accepting part
  // of it.
  MemoryRSData cut(std::vector<uint8_t>(st.bytes.begin(), st.bytes.end() - 3));
  EXPECT_THROW(restored.LoadState(&cut), CRSException);
}

TEST(FatSearchTest, UnreadableSectorsAreSkipped) {
  SCAN_NEEDS_FIXTURES("fat16.img");
  std::vector<uint8_t> img = LoadFixture("fat16.img");
  MemoryDevice dev(img);
  dev.unreadable = {0};
  CFATSearchController fat;
  scantest::ScanResult r = ScanFat(&dev, fat);
  // With sector 0 unreadable no record may claim a boot sector, though the scan goes on and may
  // still find the volume by other evidence.
  for (CFATSearchedPartitionInfo* p : FatRecords(r.found)) EXPECT_EQ(p->m_dwFatEvidenceFlags & 0x0Fu, 0u);
}

// A FAT16 volume holding JPG and PDF files in a folder (root-directory entries
// lie before the data area and never count), made with mkfs.fat and mtools.
#ifndef _WIN32  // runs host tools
TEST(FatSearchTest, FilesMatchCountsHitsOfThePromisedTypeAtTheFirstCluster) {
  if (!scantest::HasTool("mkfs.fat") || !scantest::HasTool("mcopy")) LMX_SKIP_OR_FAIL_UNDER_CI("mtools missing");
  std::string dir = lmxtest::MakeTempDir("fatmatch");
  std::string img = dir + "v.img";
  std::string files[4] = {dir + "A.JPG", dir + "B.PDF", dir + "C.JPG", dir + "D.JPG"};
  for (const std::string& f : files) {
    // The filler bytes carry no file signature; the hits that count are the ones added by hand
    // below.
    std::vector<uint8_t> data(5000, 0x5A);
    lmxtest::WriteFileBytes(f, data.data(), data.size());
  }
  // mkfs.fat counts in KiB here, so the volume is 16 MiB. The files go into PICS because entries
  // in the root directory would not be counted.
  std::string cmd = "mkfs.fat -F 16 -C " + img + " 16384 >/dev/null 2>&1 && mmd -i " + img + " ::/PICS && mcopy -i " + img;
  for (const std::string& f : files) cmd += " " + f;
  cmd += " ::/PICS/ >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> bytes = scantest::ReadWhole(img);
  Geometry g = FatGeometry(bytes);
  MemoryDevice dev(bytes);
  CFATSearchController fat;
  CRawFileInfoContainer hits;
  fat.SetResultTarget(&hits);
  {
    // The search is driven directly so that the hits can be added after it and before
    // CollectPartitions compares them with the files found.
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    driver.AddController(&fat);
    ASSERT_TRUE(driver.Search(nullptr));
  }
  ASSERT_EQ(fat.FoundFileCount(), 4u);
  const uint16_t jpg = 33, pdf = 46, png = 47;
  int k = 0;
  for (const FoundFileEntry& e : fat.FoundFiles()) {
    // u64FirstCluster already counts from the start of the data area, so the usual 2 is not taken
    // off here.
    uint64_t target = g.dataStart + e.u64FirstCluster * g.spc;
    CRawFileInfo* h = NewRawFileInfo();
    // A.JPG and B.PDF match; C.JPG's hit is one sector off; D.JPG's hit is a PNG.
    h->llStartSector = target + (k == 2 ? 1 : 0);
    h->dwFileType = k == 3 ? png : e.wRawType;
    // k follows the order in which the files were copied, so the second entry is the PDF and the
    // others are JPGs.
    EXPECT_EQ(e.wRawType, k == 1 ? pdf : jpg);
    hits.AddHit(h);
    ++k;
  }
  SearchedPartitionList list;
  fat.CollectPartitions(list);
  CSearchedPartitionInfo* best = nullptr;
  for (CSearchedPartitionInfo* p : list)
    if (p->m_u64PartitionStartSector == 0 && p->m_u64Weight == 100) best = p;
  ASSERT_NE(best, nullptr);
  // Both the sector and the type must agree: C.JPG fails on the first and D.JPG on the second,
  // which leaves two.
  EXPECT_EQ(best->m_u64FilesMatch, 2u);
  for (CSearchedPartitionInfo* p : list) delete p;
}
#endif

}  // namespace

TEST(FatSearchTest, PartitionTablesMetOnTheWayAreCounted) {
  // The MBR and its two EBRs; a GPT's two headers; none in a bare volume.
  const struct {
    const char* image;
    int64_t tables;
  } cases[] = {{"mbr.img", 3}, {"gpt.img", 2}, {"ext4-mbr.img", 1}, {"fat32.img", 0}, {"ntfs.img", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    SCAN_NEEDS_FIXTURES(c.image);
    std::vector<uint8_t> img = LoadFixture(c.image);
    MemoryDevice dev(img);
    CFATSearchController fat;
    scantest::ScanResult r = ScanFat(&dev, fat);
    EXPECT_EQ(r.stats.PartitionTables, c.tables);
  }
}
