#include "fuzz/scan_fuzz.h"

#include "filesystem/tests/memory_rsdata.h"
#include "fuzz/fuzz_input_device.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"
#include "scan/raw_search_controller.h"

namespace {

// The scan of an image file with its zero windows as holes, with the carver:
// the found partitions, the statistics and the hits in their stored forms.
std::vector<uint8_t> ScanOfHoles(const uint8_t* data, size_t size, bool holesWhole) {
  FuzzHoleyInputDevice dev(data, size);
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  CRAWSearchController raw;
  CNTFSSearchController::ResetCarries();
  SearchControllerList controllers = {&fat, &ntfs, &ext2, &raw};
  CRawFileInfoContainer hits;
  SetControllersResultTarget(controllers, &hits);
  MemoryRSData rs;
  SetScanPassesHolesWhole(holesWhole);
  {
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    for (IFileSystemSearchController* c : controllers) driver.AddController(c);
    driver.Search(nullptr);
    const SearchStats& stats = driver.Stats();
    rs.Write(&stats, sizeof stats);
  }
  SetScanPassesHolesWhole(true);
  SearchedPartitionList found;
  for (IFileSystemSearchController* c : controllers) c->CollectPartitions(found);
  for (CSearchedPartitionInfo* p : found) {
    // NTFS records are numbered across the process's scans.
    if (p->GetKind() == 0) p->m_dwRecordTag = 0;
    p->Save(&rs);
  }
  for (IFileSystemSearchController* c : controllers) c->SaveState(&rs);
  for (CSearchedPartitionInfo* p : found) delete p;
  for (const CRawFileInfo* h : hits.Hits()) {
    const uint64_t hit[3] = {h->llStartSector, h->llFileSize, h->dwFileType};
    rs.Write(hit, sizeof hit);
  }
  return rs.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputDevice dev(data, size, 97);
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  SearchControllerList controllers = {&fat, &ntfs, &ext2};
  CRawFileInfoContainer hits;
  // A hit at every 64th sector, so the files-match count walks its entries.
  for (uint64_t s = 0; s < dev.GetTotalSectors(); s += 64) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = s;
    h->dwFileType = 33;
    hits.AddHit(h);
  }
  SetControllersResultTarget(controllers, &hits);
  {
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    for (IFileSystemSearchController* c : controllers) driver.AddController(c);
    driver.Search(nullptr);
  }
  SearchedPartitionList found;
  for (IFileSystemSearchController* c : controllers) c->CollectPartitions(found);
  RankSearchedPartitions(found);
  SortSearchedPartitionsByRank(found);
  PickSuggestedPartitions(found, dev.GetTotalSectors());
  MemoryRSData rs;
  for (CSearchedPartitionInfo* p : found) p->Save(&rs);
  for (IFileSystemSearchController* c : controllers) c->SaveState(&rs);
  for (CSearchedPartitionInfo* p : found) delete p;
  // Holes taken as runs of zeros leave the scan as reading them does.
  if (ScanOfHoles(data, size, true) != ScanOfHoles(data, size, false)) __builtin_trap();
  return 0;
}
