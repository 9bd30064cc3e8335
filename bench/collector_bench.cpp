// Per-sector cost of each file-system collector in the whole-disk scan.
//
// "scan": the driver scans each image with the NTFS, FAT, EXT2 and exFAT
// collectors together, as `lmximage --scan` does; each collector's
// AnalyzeBlock calls are timed by the processor time of the thread that ran
// them, so the figures leave out the reading and the neighbours on a shared
// machine (but not the memory traffic of a block that another core read).
// "hot": the collectors in turn on one thread over windows of 64 sectors that
// stay in the processor's cache: their own work alone. Best of three each.
//
//   collector_bench IMAGE...
#include <time.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan/exfat_search_controller.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "storage/images/virtual_disk.h"
#include "storage/partition_device.h"

namespace {

double ThreadCpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The thread clock is a system call: too dear for small windows, which are
// timed by the (cheap) steady clock instead.
bool g_steadyClock = false;

double Now() {
  if (!g_steadyClock) return ThreadCpuNow();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Passes everything to the collector it wraps and adds up AnalyzeBlock's time.
class TimedCollector : public IFileSystemSearchController {
 public:
  explicit TimedCollector(IFileSystemSearchController* inner) : m_inner(inner) {}
  void SetDevice(IStorageDevice* d) override { m_inner->SetDevice(d); }
  void SetBlockSectors(uint32_t n) override { m_inner->SetBlockSectors(n); }
  void BeginSearch() override { m_inner->BeginSearch(); }
  void EndSearch() override {
    const double t0 = Now();
    m_inner->EndSearch();
    endSeconds += Now() - t0;
  }
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override {
    const double t0 = Now();
    const BOOL r = m_inner->AnalyzeBlock(first, count, stats);
    seconds += Now() - t0;
    sectors += count;
    return r;
  }
  void CollectPartitions(SearchedPartitionList& list) override { m_inner->CollectPartitions(list); }
  void SetResultTarget(CRawFileInfoContainer* c) override { m_inner->SetResultTarget(c); }
  void SaveState(IRSData* rs) override { m_inner->SaveState(rs); }
  void LoadState(IRSData* rs) override { m_inner->LoadState(rs); }
  int GetControllerKind() override { return m_inner->GetControllerKind(); }

  double seconds = 0, endSeconds = 0;
  uint64_t sectors = 0;

 private:
  IFileSystemSearchController* m_inner;
};

struct Figures {
  double seconds[4] = {1e30, 1e30, 1e30, 1e30};
  double endSeconds[4] = {1e30, 1e30, 1e30, 1e30};
  size_t found = 0;
};

// The four collectors, each timed, in the order NTFS, FAT, EXT2, exFAT.
struct Collectors {
  CNTFSSearchController ntfs;
  CFATSearchController fat;
  CEXT2SearchController ext2;
  CEXFATSearchController exfat;
  TimedCollector timed[4] = {TimedCollector(&ntfs), TimedCollector(&fat), TimedCollector(&ext2),
                             TimedCollector(&exfat)};
};

// The found partitions counted and freed; the times kept where they are the best yet.
void KeepBest(TimedCollector* timed, Figures* best) {
  SearchedPartitionList found;
  for (int k = 0; k < 4; ++k) timed[k].CollectPartitions(found);
  best->found = found.size();
  for (CSearchedPartitionInfo* p : found) delete p;
  for (int k = 0; k < 4; ++k) {
    if (timed[k].seconds < best->seconds[k]) best->seconds[k] = timed[k].seconds;
    if (timed[k].endSeconds < best->endSeconds[k]) best->endSeconds[k] = timed[k].endSeconds;
  }
}

void ScanOnce(IStorageDevice* disk, Figures* best) {
  Collectors c;
  TimedCollector* timed = c.timed;
  {
    CIntelligentSearchController driver;
    driver.SetDevice(disk);
    // The order lmximage uses: FAT, NTFS, EXT2, exFAT.
    driver.AddController(&timed[1]);
    driver.AddController(&timed[0]);
    driver.AddController(&timed[2]);
    driver.AddController(&timed[3]);
    driver.Search(nullptr);
  }
  KeepBest(timed, best);
}

// The collectors in turn on small windows that stay in the cache.
void HotOnce(IStorageDevice* disk, Figures* best) {
  const uint32_t kWindow = 64;
  Collectors c;
  TimedCollector* timed = c.timed;
  CStorageDeviceWithCache cache(disk);
  cache.SetBlockSize(kWindow);
  for (TimedCollector& t : c.timed) {
    t.SetDevice(&cache);
    t.SetBlockSectors(kWindow);
    t.BeginSearch();
  }
  const uint64_t total = disk->GetTotalSectors();
  for (uint64_t first = 0; first < total; first += kWindow) {
    cache.LoadBlock(static_cast<uint32_t>(first / kWindow));
    const uint64_t count = total - first < kWindow ? total - first : kWindow;
    for (TimedCollector& t : c.timed) {
      SearchStats stats{};
      t.AnalyzeBlock(first, count, &stats);
    }
  }
  for (TimedCollector& t : c.timed) t.EndSearch();
  KeepBest(timed, best);
}

void Print(const char* what, uint64_t sectors, const Figures& best) {
  static const char* kNames[4] = {"NTFS", "FAT", "EXT2", "exFAT"};
  std::printf("  %-5s %-6s %10s %9s %10s %10s   (%zu found)\n", what, "", "block ms", "ns/sect", "MiB/s", "end ms",
              best.found);
  double all = 0;
  for (int k = 0; k < 4; ++k) {
    all += best.seconds[k];
    std::printf("  %-5s %-6s %10.1f %9.2f %10.0f %10.1f\n", what, kNames[k], best.seconds[k] * 1e3,
                best.seconds[k] * 1e9 / sectors, sectors / 2048.0 / best.seconds[k], best.endSeconds[k] * 1e3);
  }
  std::printf("  %-5s %-6s %10.1f %9.2f %10.0f\n", what, "all", all * 1e3, all * 1e9 / sectors, sectors / 2048.0 / all);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: collector_bench IMAGE...\n");
    return 2;
  }
  for (int a = 1; a < argc; ++a) {
    std::string problem;
    std::unique_ptr<IStorageDevice> disk(OpenImageFileDevice(argv[a], &problem));
    if (!disk || disk->GetTotalSectors() == 0) {
      std::fprintf(stderr, "collector_bench: cannot open %s %s\n", argv[a], problem.c_str());
      return 2;
    }
    const uint64_t sectors = disk->GetTotalSectors();
    std::printf("%s: %.1f MiB\n", argv[a], sectors / 2048.0);
    Figures scan, hot;
    for (int run = 0; run < 3; ++run) ScanOnce(disk.get(), &scan);
    g_steadyClock = true;
    for (int run = 0; run < 3; ++run) HotOnce(disk.get(), &hot);
    g_steadyClock = false;
    Print("scan", sectors, scan);
    Print("hot", sectors, hot);
  }
  return 0;
}
