/*
 * Runs one input through three ways into the exFAT code: the direct tree build, the recogniser on
 * sector 0, and the scan's collector fed block by block. All three read the same in-memory device,
 * and each tree is walked and freed before the next is built.
 */
#include "fuzz/exfat_fuzz.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/file_node.h"
#include "fuzz/fuzz_input_device.h"
#include "fuzz/walk_tree.h"
#include "scan/exfat_search_controller.h"
#include "scan/lost_partition_search.h"

using fuzzwalk::WalkAndFree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputDevice dev(data, size, 0);
  if (dev.GetTotalSectors() == 0) return 0;
  WalkAndFree(BuildExfatFileTreeOn(&dev, nullptr, TRUE));
  WalkAndFree(BuildExfatFileTreeOn(&dev, nullptr, FALSE));
  uint8_t sector[512];
  if (dev.ReadSectors(sector, 0, 1)) {
    CPartitionEXFATSearchController quick;
    quick.SetDevice(&dev);
    LOST_PARTITION_INFO info = {};
    // A recognised partition comes with a device that the caller has to delete.
    if (quick.RecognizePartition(sector, 0, &info)) delete info.pDevice;
  }
  // The scan's collector over the whole input, then the tree of each volume it finds.
  CEXFATSearchController collector;
  collector.SetDevice(&dev);
  collector.SetBlockSectors(256);
  collector.BeginSearch();
  for (uint64_t s = 0; s < dev.GetTotalSectors(); s += 256)
    collector.AnalyzeBlock(s, std::min<uint64_t>(256, dev.GetTotalSectors() - s), nullptr);
  collector.EndSearch();
  SearchedPartitionList found;
  collector.CollectPartitions(found);
  int index = 0;
  for (CSearchedPartitionInfo* p : found) {
    // Only the first four volumes get a tree, which bounds the time per input; every record is
    // still deleted.
    if (index < 4) WalkAndFree(collector.BuildFileSystem(p, &dev, index++, nullptr));
    delete p;
  }
  return 0;
}
