// The tree of a found partition against the volume builder on the same
// volume, the found NTFS build's peak heap per FILE record it read, and the
// cluster marking of the RAW pass over a tree of 100,000 files.
//   found_tree_bench NTFS-IMAGE...   (volumes whose sector 0 is the boot
//                                     sector: bench/make-bench-images' ntfs.img,
//                                     the fixtures' ntfs.img)
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/raw_file_tree.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"
#include "storage/volume_device.h"

// Heap in use and its peak, counted over every operator new of the process.
namespace {
// Both counters hold the bytes that callers asked for, without the header added below. NtfsVolume
// sets the peak back to the current level before a build, so peak minus that level is the growth
// during the build.
std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};
// Room in front of each block for its size. Sixteen bytes, more than a size_t needs, keep the
// returned address on a 16-byte boundary whenever malloc's own address is on one.
const size_t kHeader = 16;
}  // namespace

// Puts the size at the head of the malloc block and returns the address 16 bytes further on. Such
// a block must go back through the operators below, as free() on the returned address would get a
// pointer malloc never gave out.
void* operator new(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  // The atomic += yields the total after this very addition, so each thread compares its own value
  // with the peak.
  int64_t now = g_inUse += static_cast<int64_t>(n);
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak. With now at 500 and peak at 400, another thread storing 600
  // makes the exchange fail, peak becomes 600 and the loop ends without lowering it.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + kHeader;
}
void operator delete(void* p) noexcept {
  // Deleting null is legal and must stop here, since there is no header in front of it.
  if (!p) return;
  char* b = static_cast<char*>(p) - kHeader;
  g_inUse -= static_cast<int64_t>(*reinterpret_cast<size_t*>(b));
  std::free(b);
}
// The array and sized forms all go through the pair above, so each block has its header. The size
// passed to the sized deletes is ignored because the header already holds it.
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The vector filled here is itself counted by operator new, so a caller measuring the heap has to
// read the peak first.
size_t CountNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return nodes.size();
}

// Keeps the totals the build announces: the entries it links are the FILE
// records it read and kept.
class TotalsCallback : public IDIRBuildCallback {
 public:
  int Begin(const char* text, int total) override {
    // The totals are recognised by the exact text of the step. If the builder's wording differs,
    // records stays 0 and the bytes per record are printed as 0.
    if (std::string(text) == "NTFS:Building directory tree") records = total;
    if (std::string(text) == "NTFS:Reading files") windows = total;
    return 0;
  }
  int Step(int) override { return 0; }
  int SetPos(int) override { return 0; }
  int End() override { return 0; }
  int CheckCancel() override { return 0; }
  int records = 0, windows = 0;
};

void NtfsVolume(const std::string& image) {
  CImageFileDevice disk(image.c_str());
  if (!disk.IsOpen()) {
    std::printf("ntfs: cannot open %s\n", image.c_str());
    return;
  }
  // 2048 sectors of 512 bytes make 1 MB.
  std::printf("%s (%" PRIu64 " MB)\n", image.c_str(), disk.GetTotalSectors() / 2048);
  CNTFSSearchController ntfs;
  CRawFileInfoContainer hits;
  SearchControllerList list = {&ntfs};
  SetControllersResultTarget(list, &hits);
  double t = Now();
  {
    // The driver lives for this block alone. The controller outlives it, because the partitions
    // are collected from the controller afterwards.
    CIntelligentSearchController driver;
    driver.SetDevice(&disk);
    driver.AddController(&ntfs);
    driver.Search(nullptr);
  }
  SearchedPartitionList found;
  ntfs.CollectPartitions(found);
  // Ranking comes before the sort that uses the rank, and the suggestions are picked from the
  // sorted list. The loop further down reads m_nSuggested, so it has to follow all three.
  RankSearchedPartitions(found);
  SortSearchedPartitionsByRank(found);
  PickSuggestedPartitions(found, disk.GetTotalSectors());
  std::printf("  scan (NTFS collector alone) %.3f s\n", Now() - t);
  CSearchedPartitionInfo* record = nullptr;
  // The volume builder gets the whole image and no start sector, so a record at sector 0 is needed
  // for both builds to read the same volume. The first match in rank order wins.
  for (CSearchedPartitionInfo* p : found)
    if (p->m_nSuggested && p->m_u64PartitionStartSector == 0 && !record) record = p;
  if (!record) {
    std::printf("  no suggested NTFS record at sector 0\n");
  } else {
    // Start values far above any real time, so the first round replaces them.
    double best = 1e9, volumeBest = 1e9;
    size_t nodes = 0, volumeNodes = 0;
    int64_t peak = 0;
    TotalsCallback totals;
    for (int i = 0; i < 3; ++i) {
      const int64_t base = g_inUse.load();
      // Without this reset the peak of the scan or of an earlier round would hide the growth of
      // this build.
      g_peak = base;
      t = Now();
      CFileSystemNode* root = ntfs.BuildFileSystem(record, &disk, 0, &totals);
      double s = Now() - t;
      // Read before CountNodes, whose vector would add to it. Each round overwrites the value, so
      // the last round's peak is printed, while the times keep the smallest of three.
      peak = g_peak.load() - base;
      if (s < best) best = s;
      nodes = root ? CountNodes(root) : 0;
      // Freed before the volume build starts, so the two trees are not in memory together.
      FreeFileTree(root);
      t = Now();
      NtfsTreeBuildParams params;
      CFileSystemNode* volume = BuildNtfsFileTree(params, &disk, nullptr);
      s = Now() - t;
      if (s < volumeBest) volumeBest = s;
      volumeNodes = volume ? CountNodes(volume) : 0;
      FreeFileTree(volume);
    }
    // A ratio below 1 means that the found build was the faster one: 0.8 s against 1.0 s prints
    // 0.80.
    std::printf("  found build %.3f s (%zu nodes, %d windows), volume build %.3f s (%zu nodes); ratio %.2f\n", best,
                nodes, totals.windows, volumeBest, volumeNodes, volumeBest > 0 ? best / volumeBest : 0.0);
    std::printf("  found build peak heap %.1f MB over %d records: %.0f bytes per record (tree included)\n",
                peak / 1048576.0, totals.records, totals.records ? double(peak) / totals.records : 0.0);
  }
  for (CSearchedPartitionInfo* p : found) delete p;
}

// 100,000 NTFS files of three runs each below one root, marked into a bit
// vector of 4 Mi clusters.
void RawMarking() {
  const int kFiles = 100000;
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(2048, 8);
  CFileNode* folder = nullptr;
  for (int i = 0; i < kFiles; ++i) {
    // A new folder every 250 files makes 400 folders. File 0 creates the first, so folder is set
    // before any file is added to it.
    if (i % 250 == 0) {
      folder = NewFileNode();
      folder->m_properties = NewNtfsFileProperties();
      root->AddChild(folder);
    }
    CNTFSFileProperties* p = NewNtfsFileProperties();
    CNoneResidentNTFSDataRunList runs;
    // Files start 40 clusters apart and reach at most 24 past their start, so no two share a
    // cluster. The last one starts at 4,000,960 and ends at 4,000,984, inside the 4,194,304 bits
    // used below.
    uint64_t at = 1000 + static_cast<uint64_t>(i) * 40;
    runs.AddRun(new DATA_RUN{at, 4});
    // A sparse run has no place on the disk, so of the 15 clusters in the list 9 are stored ones.
    runs.AddRun(new DATA_RUN{kSparseRunStart, 6});
    runs.AddRun(new DATA_RUN{at + 20, 5});
    p->SetPackedRuns(PackRunList(&runs));
    p->m_size = 14 * 4096 - 100;
    // Records follow each other two sectors apart, so each file has its own.
    p->SetRecordSector(2048 + 8 * 16 + 2 * static_cast<uint64_t>(i));
    CFileNode* n = NewFileNode();
    n->m_properties = p;
    folder->AddChild(n);
  }
  double best = 1e9;
  size_t marked = 0;
  for (int i = 0; i < 3; ++i) {
    // Fresh bits for each round, or the later rounds would find the clusters already marked.
    ClusterBitVector bits(4u << 20, false);
    double t = Now();
    CClusterUseBitMap* map = CreateClusterUseBitMap(root, &bits, bits.size());
    double s = Now() - t;
    if (s < best) best = s;
    marked = 0;
    // Counted after the clock was read, so walking 4 Mi bits does not add to the time.
    for (bool b : bits) marked += b;
    delete map;
  }
  std::printf("raw marking: %d files (%zu clusters marked) in %.3f s, %.2f us per file\n", kFiles, marked, best,
              best * 1e6 / kFiles);
  FreeFileTreeAll(root);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  std::printf("(sanitizers or -O0: figures are far below the product's; scripts/bench builds them optimised)\n");
#endif
  for (int i = 1; i < argc; ++i) NtfsVolume(argv[i]);
  RawMarking();
  return 0;
}
