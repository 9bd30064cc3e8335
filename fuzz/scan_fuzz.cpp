#include "fuzz/scan_fuzz.h"

#include "filesystem/tests/memory_rsdata.h"
#include "fuzz/fuzz_input_device.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"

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
  return 0;
}
