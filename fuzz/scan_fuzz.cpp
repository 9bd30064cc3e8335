#include "fuzz/scan_fuzz.h"

#include <cstring>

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
    // Every 97th sector cannot be read, so the collectors' fallbacks run too.
    for (uint64_t s = first; s < first + count && s < m_sectors; ++s)
      if (s % 97 == 96) return FALSE;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputDevice dev(data, size);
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
