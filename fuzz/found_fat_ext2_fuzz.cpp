/*
 * Scans the input with the FAT and EXT2 collectors behind one driver, then builds trees from what
 * they found. The controllers need the hit container as their result target before the search, and
 * they stay alive afterwards because they also build the trees. Each of the first six records is
 * built twice, once as found and once after a save and load, and the files' runs are read back
 * each time.
 */
#include "fuzz/found_fat_ext2_fuzz.h"

#include <memory>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/tests/memory_rsdata.h"
#include "fuzz/fuzz_input_device.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/raw_file_info_container.h"

namespace {

// Every node once, each file's runs read back (a few units each).
void WalkAndRead(IStorageDevice* dev, CFileNode* root) {
  // An explicit stack keeps a deeply nested tree from exhausting the call stack, and the visit
  // limit ends the walk on a huge one.
  std::vector<CFileNode*> stack{root};
  std::vector<uint8_t> unit;
  size_t visited = 0;
  while (!stack.empty() && ++visited < 200000) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    if (!n->m_properties) continue;
    (void)n->m_properties->GetName();
    std::unique_ptr<IDataRunList> runs(n->m_properties->GetDataRunList());
    uint64_t start = 0;
    int spc = 0;
    // The bound on spc keeps the unit buffer at 128 KiB or less, however odd the geometry.
    if (!runs || !n->GetFileSystemInfo(&start, &spc) || spc <= 0 || spc > 256) continue;
    unit.resize(static_cast<size_t>(spc) * kSectorSize);
    int k = 0;
    // Run starts count in units of spc sectors from the file system's start. Sparse runs have no
    // place on the disk, so they are skipped, though they use up one of the four turns.
    for (DATA_RUN* r = runs->GetFirstRun(); r && k < 4; r = runs->GetNextRun(), ++k)
      if (r->start != kSparseRunStart) dev->ReadSectors(unit.data(), start + r->start * spc, spc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Sectors 88, 177 and so on fail to read.
  FuzzInputDevice dev(data, size, 89);
  CFATSearchController fat;
  CEXT2SearchController ext2;
  SearchControllerList controllers = {&fat, &ext2};
  CRawFileInfoContainer hits;
  // A sized JPEG hit every 50th sector: the carved-files pass walks them.
  for (uint64_t s = 0; s < dev.GetTotalSectors(); s += 50) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = s;
    h->llFileSize = 1000;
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
  int index = 0;
  for (CSearchedPartitionInfo* p : found) {
    // Leaving early loses no records, since they are deleted in a loop of their own below.
    if (index >= 6) break;
    CFileSystemNode* root = BuildFileSystemWithControllers(controllers, p, &dev, index++, nullptr);
    if (root) WalkAndRead(&dev, root);
    FreeFileTree(root);
    // The same record as the state file gives it back (EXT2: read again from the disk).
    MemoryRSData rs;
    p->Save(&rs);
    std::unique_ptr<CSearchedPartitionInfo> restored;
    if (p->GetKind() == 1) restored.reset(new CFATSearchedPartitionInfo());
    else if (p->GetKind() == 2) restored.reset(new CExt2SearchedPartitionInfo());
    // Kinds other than 1 and 2 have no record class here to load into.
    if (!restored) continue;
    restored->Load(&rs);
    root = BuildFileSystemWithControllers(controllers, restored.get(), &dev, index, nullptr);
    if (root) WalkAndRead(&dev, root);
    FreeFileTree(root);
  }
  for (CSearchedPartitionInfo* p : found) delete p;
  return 0;
}
