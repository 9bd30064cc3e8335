#include "fuzz/found_tree_fuzz.h"

#include <cstring>

#include "filesystem/file_node.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "filesystem/tests/memory_rsdata.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"

namespace {

class InputDevice : public IStorageDevice {
 public:
  InputDevice(const uint8_t* data, size_t size) : m_data(data), m_sectors(size / kSectorSize) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Every 211th sector cannot be read, so the readers' fallbacks run too.
    for (uint64_t s = first; s < first + count && s < m_sectors; ++s)
      if (s % 211 == 210) return FALSE;
    if (first > m_sectors || count > m_sectors - first) return FALSE;
    std::memcpy(buffer, m_data + first * kSectorSize, static_cast<size_t>(count * kSectorSize));
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  const uint8_t* m_data;
  uint64_t m_sectors;
};

uint64_t Le64(const uint8_t* p, size_t size, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && at + i < size; ++i) v |= static_cast<uint64_t>(p[at + i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputDevice dev(data, size);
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
    bad.m_u64DataAreaStartSector ^= Le64(data, size, 9) & 0xFFFF;
    FreeFileTree(ntfs.BuildFileSystem(&bad, &dev, 0, nullptr));
  }
  for (CSearchedPartitionInfo* p : found) delete p;
  return 0;
}
