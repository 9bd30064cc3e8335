// The carved hits outside every found partition: the cover of the found
// partitions, and a wiped disk with a carving image behind its partitions,
// scanned with every collector as complete recovery scans it.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "filesystem/raw_file_tree.h"
#include "scan/outside_partitions.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/carving_manifest.h"
#include "scan/tests/found_tree_test_util.h"
#include "scan/tests/scan_test_util.h"
#include "storage/scan_settings.h"

namespace {

CSearchedPartitionInfo* Record(uint64_t start, uint32_t sectors) {
  CSearchedPartitionInfo* p = new CSearchedPartitionInfo;
  p->m_u64PartitionStartSector = start;
  p->m_dwPartitionSectors = sectors;
  return p;
}

TEST(FoundPartitionsCover, SectorsInsideAnyPartitionAreCovered) {
  // Overlapping and touching spans merge; an empty record covers nothing; a
  // span at the top of the range is clipped, not wrapped to sector 0.
  SearchedPartitionList found = {Record(100, 50), Record(120, 100), Record(220, 10), Record(500, 0),
                                 Record(~0ULL - 5, 100)};
  CFoundPartitionsCover cover(found);
  const struct {
    uint64_t sector;
    BOOL covered;
  } cases[] = {{0, FALSE},   {99, FALSE},  {100, TRUE},  {149, TRUE},       {150, TRUE}, {219, TRUE},
               {229, TRUE},  {230, FALSE}, {500, FALSE}, {~0ULL - 6, FALSE}, {~0ULL - 5, TRUE}};
  for (const auto& c : cases) EXPECT_EQ(c.covered, cover.IsClusterUsed(c.sector)) << c.sector;
  EXPECT_EQ(1000u - 130u, cover.UncoveredSectors(1000));
  EXPECT_EQ(100u, cover.UncoveredSectors(100));
  CFoundPartitionsCover none{SearchedPartitionList()};
  EXPECT_FALSE(none.IsClusterUsed(0));
  EXPECT_EQ(7u, none.UncoveredSectors(7));
  for (CSearchedPartitionInfo* p : found) delete p;
}

// The wiped disk (NTFS, FAT32, ext2 without a partition table) with the
// small carving image in its free space behind the last partition.
TEST(FoundPartitionsCover, CarvedFilesBehindTheFoundPartitionsOfAWipedDisk) {
  SCAN_NEEDS_FIXTURES("wiped.img", "carve-small.img");
  ResetScanSettingsForTests();
  ResetRawFileAnalyserListForTests();
  std::vector<uint8_t> disk = scantest::LoadFixture("wiped.img");
  const uint64_t at = disk.size() / 512;
  scantest::PlaceAt(disk, at, scantest::LoadFixture("carve-small.img"));
  MemoryDevice device(disk);
  scantest::Collectors collectors;
  CRAWSearchController raw;
  SearchControllerList list = collectors.List();
  list.push_back(&raw);
  CRawFileInfoContainer hits;
  scantest::ScanResult r = scantest::RunScan(&device, list, &hits);
  ASSERT_GE(r.found.size(), 3u);

  CFoundPartitionsCover cover(r.found);
  uint64_t behind = 0;
  for (CRawFileInfo* h : hits.Hits()) behind += h->llStartSector >= at ? 1 : 0;
  EXPECT_GT(behind, 0u);
  EXPECT_EQ(behind, CountHitsOutsidePartitions(&hits, r.found)) << "hits inside the volumes are not outside";
  EXPECT_GE(cover.UncoveredSectors(device.GetTotalSectors()), device.GetTotalSectors() - at);

  RawTreeBuilder builder(GetRawFileCatalog());
  CFileSystemNode* root = BuildRawFileTree(nullptr, &cover, hits.GetIterator(), &builder, &device, FALSE);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->m_properties->GetName(), "Raw Files");
  foundtest::TreeIndex t = foundtest::IndexTree(root);
  std::map<uint64_t, CFileNode*> byStart;
  for (auto& kv : t.byPath) {
    if (kv.second->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(kv.second->m_properties->GetDataRunList());
    ASSERT_NE(runs, nullptr) << kv.first;
    EXPECT_GE(runs->GetFirstRun()->start, at) << kv.first << " lies in a found partition";
    byStart[runs->GetFirstRun()->start] = kv.second;
  }
  int exact = 0;
  for (const carvingtest::Planted& p : carvingtest::ReadCarving("carve-small.img")) {
    if (p.check != "exact") continue;
    SCOPED_TRACE(p.name);
    auto it = byStart.find(at + p.start);
    ASSERT_NE(it, byStart.end());
    EXPECT_EQ(p.size, it->second->m_properties->GetSize());
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(&device, it->second)));
    ++exact;
  }
  EXPECT_GT(exact, 0);
  FreeFileTree(root);
  ResetRawFileAnalyserListForTests();
}

}  // namespace
