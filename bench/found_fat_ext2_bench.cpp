// The trees of found FAT and EXT2 partitions, each timed next to the volume
// build of the same volume (the scan that finds the partition is timed apart).
//   found_fat_ext2_bench FAT32-IMAGE EXT2-IMAGE
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/raw_file_info_container.h"
#include "storage/volume_device.h"

namespace {

// The starting point of this clock has no meaning; only the difference of two readings does.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t CountNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return nodes.size();
}

// Best of three; the node count of the last tree.
double Best(const std::function<CFileSystemNode*()>& build, size_t* nodes) {
  // Only build() lies between the two clock readings; counting and freeing the tree come after
  // them. A null tree ends the series with -1, which Report takes as a failure.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    double t = Now();
    CFileSystemNode* root = build();
    double s = Now() - t;
    if (!root) return -1;
    *nodes = CountNodes(root);
    FreeFileTree(root);
    if (s < best) best = s;
  }
  return best;
}

// Scans the volume with one collector and gives its heaviest record.
CSearchedPartitionInfo* ScanFor(IStorageDevice* dev, IFileSystemSearchController* c, CRawFileInfoContainer* hits,
                                SearchedPartitionList* found, double* seconds) {
  // The collector gets its target for hits before the search. It is also the object that later
  // builds the tree, so the caller keeps both alive in one block.
  double t = Now();
  SearchControllerList list = {c};
  SetControllersResultTarget(list, hits);
  {
    // The driver lives only inside these braces: it is gone before the partitions are collected,
    // and its destruction counts towards the scan time.
    CIntelligentSearchController driver;
    driver.SetDevice(dev);
    driver.AddController(c);
    driver.Search(nullptr);
  }
  // The records go to the caller's list and are the caller's to delete. The pointer returned is
  // one of them, not a copy.
  c->CollectPartitions(*found);
  *seconds = Now() - t;
  CSearchedPartitionInfo* best = nullptr;
  // The image is the volume itself, so only a record that starts at sector 0 can stand for it. On
  // equal weights the first stays: 5, 9, 9 gives the second record. With no such record the result
  // is null.
  for (CSearchedPartitionInfo* p : *found)
    if (p->m_u64PartitionStartSector == 0 && (!best || p->m_u64Weight > best->m_u64Weight)) best = p;
  return best;
}

void Report(const char* what, double found, size_t foundNodes, double volume, size_t volumeNodes, double scan) {
  if (found < 0 || volume < 0) {
    std::printf("%s: a build failed\n", what);
    return;
  }
  // The ratio is found over volume: 3 s against 2 s prints 1.50, so above 1 the found build is the
  // slower.
  std::printf("%s: found build %.3f s (%zu nodes), volume build %.3f s (%zu nodes), ratio %.2f; scan %.3f s\n", what,
              found, foundNodes, volume, volumeNodes, found / volume, scan);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: found_fat_ext2_bench FAT32-IMAGE EXT2-IMAGE\n");
    return 1;
  }
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  std::printf("(sanitizers or -O0: figures are far below the product's; scripts/bench builds them optimised)\n");
#endif
  Ext2GcInit();
  {
    CImageFileDevice dev(argv[1]);
    CFATSearchController fat;
    CRawFileInfoContainer hits;
    SearchedPartitionList found;
    double scan = 0;
    CSearchedPartitionInfo* rec = ScanFor(&dev, &fat, &hits, &found, &scan);
    size_t fn = 0, vn = 0;
    // Without a record the found build is skipped and f is -1; the volume build still runs, and
    // Report prints the failure line.
    double f = rec ? Best([&] { return fat.BuildFileSystem(rec, &dev, 0, nullptr); }, &fn) : -1;
    double v = Best(
        [&] {
          // Made anew in every round, so that no build starts from what an earlier one left in
          // them.
          FatPartitionRecord r = MakeFatQuickBuildRecord(FS_FAT32);
          FatQuickBuildParams params;
          return BuildFatFileTreeQuick(nullptr, r, &dev, &params, TRUE);
        },
        &vn);
    Report("fat32", f, fn, v, vn, scan);
    // rec points into this list, so the records may go only after the last build that uses it.
    for (CSearchedPartitionInfo* p : found) delete p;
  }
  {
    CImageFileDevice dev(argv[2]);
    CEXT2SearchController ext2;
    CRawFileInfoContainer hits;
    SearchedPartitionList found;
    double scan = 0;
    CSearchedPartitionInfo* rec = ScanFor(&dev, &ext2, &hits, &found, &scan);
    size_t fn = 0, vn = 0;
    // Same order as for FAT: scan, found build, volume build, then the records are freed.
    double f = rec ? Best([&] { return ext2.BuildFileSystem(rec, &dev, 0, nullptr); }, &fn) : -1;
    double v = Best(
        [&] {
          // A new builder for each round; its making is part of the time.
          Ext2TreeBuilder b;
          return BuildExt2FileTree(&dev, nullptr, &b);
        },
        &vn);
    Report("ext2", f, fn, v, vn, scan);
    for (CSearchedPartitionInfo* p : found) delete p;
  }
  return 0;
}
