/*
 * Runs the FAT, NTFS and EXT2 collectors over the input, ranks and sorts the partitions they
 * report, and builds and frees a tree for each. A record of kind 0 is then saved, loaded into a
 * fresh NTFS record, given geometry from the input's first bytes and built again by the NTFS
 * collector. The controllers and the device must outlive all of these builds.
 */
#include "fuzz/found_tree_fuzz.h"

#include "filesystem/file_node.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "filesystem/tests/memory_rsdata.h"
#include "fuzz/fuzz_input_device.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"

namespace {

// Bytes past the end count as zero, so short inputs still give a value: with size 3 and at 1, only
// two bytes are taken.
uint64_t Le64(const uint8_t* p, size_t size, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && at + i < size; ++i) v |= static_cast<uint64_t>(p[at + i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputDevice dev(data, size, 211);
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  SearchControllerList controllers = {&fat, &ntfs, &ext2};
  CRawFileInfoContainer hits;
  // Carved hits with sizes every 96 sectors, so the RAW pass lists some.
  for (uint64_t s = 0; s < dev.GetTotalSectors(); s += 96) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = s;
    h->dwFileType = 31;
    // Sizes run from one to seven sectors: the hit at sector 96 gets 3072 bytes, as 96 % 7 is 5.
    h->llFileSize = 512 * (1 + s % 7);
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
  int built = 0;
  for (CSearchedPartitionInfo* p : found) {
    CFileSystemNode* root = BuildFileSystemWithControllers(controllers, p, &dev, built, nullptr);
    // Only trees that were really built advance the number passed to the next build.
    if (root) ++built;
    FreeFileTree(root);
    // The same record as a state file may bring it back, garbled.
    if (p->GetKind() != 0) continue;
    MemoryRSData out;
    p->Save(&out);
    CSearchedNTFSPartitionInfo bad;
    MemoryRSData in(out.Bytes());
    bad.Load(&in);
    bad.m_bySectorsPerCluster = size > 0 ? data[0] : 0;
    bad.m_u64TotalClusters = Le64(data, size, 1);
    // The mask limits the change to the low 16 bits, so the start moves by less than 65536 sectors
    // and stays near the real one.
    bad.m_u64DataAreaStartSector ^= Le64(data, size, 9) & 0xFFFF;
    FreeFileTree(ntfs.BuildFileSystem(&bad, &dev, 0, nullptr));
  }
  for (CSearchedPartitionInfo* p : found) delete p;
  return 0;
}
