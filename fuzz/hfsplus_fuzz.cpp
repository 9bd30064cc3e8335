/*
 * Sends the input through volume recognition, two direct HFS+ tree builds with the flag on and
 * off, and the scan's collector, which is made through its registry entry. The collector gets its
 * device and block size before the search begins and hands over its partitions after it ends.
 */
#include "fuzz/hfsplus_fuzz.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/hfsplus/hfsplus_tree_builder.h"
#include "fuzz/fuzz_input_device.h"
#include "fuzz/walk_tree.h"
#include "scan/file_system_collectors.h"
#include "storage/volume_recognition.h"

using fuzzwalk::WalkAndFree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputDevice dev(data, size, 0);
  if (dev.GetTotalSectors() == 0) return 0;
  RecognizeVolume(&dev, 0);
  WalkAndFree(BuildHfsPlusFileTreeOn(&dev, nullptr, TRUE));
  WalkAndFree(BuildHfsPlusFileTreeOn(&dev, nullptr, FALSE));
  // The scan's collector over the whole input, then the tree of each volume it finds.
  std::unique_ptr<IFileSystemSearchController> collector(kCollector_Hfsplus.create());
  collector->SetDevice(&dev);
  collector->SetBlockSectors(256);
  collector->BeginSearch();
  // The last block is cut to what is left: 600 sectors go in as 256, 256 and 88.
  for (uint64_t s = 0; s < dev.GetTotalSectors(); s += 256)
    collector->AnalyzeBlock(s, std::min<uint64_t>(256, dev.GetTotalSectors() - s), nullptr);
  collector->EndSearch();
  SearchedPartitionList found;
  collector->CollectPartitions(found);
  int index = 0;
  for (CSearchedPartitionInfo* p : found) {
    // At most four trees are built, but each record is deleted.
    if (index < 4) WalkAndFree(collector->BuildFileSystem(p, &dev, index++, nullptr));
    delete p;
  }
  return 0;
}
