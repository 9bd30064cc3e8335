// The EXT2 and NTFS tree builds on large volumes, timed against The Sleuth
// Kit's `fls -r -p` on the same images. Also counts the builds' device reads
// and shows what the collector and the message pump cost.
//   tree_build_bench EXT2-IMAGE NTFS-IMAGE   (bench/make-bench-images makes them)
#include <gc.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "storage/volume_device.h"

namespace {

// Times the ext2 and NTFS tree builds, keeps the best of three rounds and sets it against the best
// of three fls runs on the same image. main gives TimeBuild an image and a lambda that runs one
// kind of build; TimeBuild puts a CountingDevice between the build and the image, so reads and
// jumps are counted as the build makes them, and Report prints the resulting Run. Ext2GcInit and
// GC_start_performance_measurement have to come before the first TimeBuild, because the collector
// adds up its time only once measuring has started.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts the reads and the jumps between them.
class CountingDevice : public IStorageDevice {
 public:
  explicit CountingDevice(IStorageDevice* inner) : m_inner(inner) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    // A read that doesn't start where the last one ended is a jump. Reads of sectors 0-7, 8-15 and
    // 100-107 make 3 reads and 2 seeks: m_next starts at ~0, so the first read counts as one.
    if (first != m_next) ++seeks;
    m_next = first + count;
    return m_inner->ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return m_inner->Open(); }
  BOOL Close() override { return m_inner->Close(); }
  uint64_t reads = 0, seeks = 0;

 private:
  IStorageDevice* m_inner;
  uint64_t m_next = ~0ull;
};

size_t CountNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return nodes.size();
}

double TimeFls(const std::string& image) {
  std::string cmd = "fls -r -p '" + image + "' > /dev/null 2>&1";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    double t = Now();
    // A missing fls or a failing run gives a nonzero status; the -1 then makes Report print that
    // fls did not run instead of a ratio.
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, Now() - t);
  }
  return best;
}

struct Run {
  double seconds = 1e9;
  size_t nodes = 0;
  uint64_t reads = 0, seeks = 0;
  unsigned long gcMs = 0;
  unsigned long collections = 0;
};

template <class Build>
Run TimeBuild(const std::string& image, Build build) {
  Run best;
  for (int i = 0; i < 3; ++i) {
    // New devices for each round let the read and seek counts start from zero.
    CImageFileDevice file(image.c_str());
    CountingDevice dev(&file);
    // The collector's time and collection number are totals for the process, so a round's share is
    // the difference around the build.
    unsigned long gc0 = GC_get_full_gc_total_time();
    GC_word gcCount0 = GC_get_gc_no();
    double t = Now();
    CFileSystemNode* root = build(&dev);
    double s = Now() - t;
    unsigned long gcMs = GC_get_full_gc_total_time() - gc0;
    unsigned long collections = static_cast<unsigned long>(GC_get_gc_no() - gcCount0);
    if (!root) {
      std::printf("  build failed on %s\n", image.c_str());
      return best;
    }
    // The counts belong to the fastest round as a whole and aren't minima of their own. The nodes
    // are counted after the clock has stopped.
    if (s < best.seconds) {
      best.seconds = s;
      best.nodes = CountNodes(root);
      best.reads = dev.reads;
      best.seeks = dev.seeks;
      best.gcMs = gcMs;
      best.collections = collections;
    }
    FreeFileTree(root);
  }
  return best;
}

void Report(const char* what, const std::string& image, const Run& r, double fls) {
  std::printf("%s: %zu nodes in %.3f s, %" PRIu64 " reads, %" PRIu64 " seeks, collector %lu ms in %lu collections\n",
              what, r.nodes, r.seconds, r.reads, r.seeks, r.gcMs, r.collections);
  if (fls > 0)
    std::printf("%s: fls -r -p %.3f s; ratio to fls %.2f\n", what, fls, r.seconds / fls);
  else
    std::printf("%s: fls did not run on %s\n", what, image.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tree_build_bench EXT2-IMAGE NTFS-IMAGE\n");
    return 1;
  }
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  std::printf("(sanitizers or -O0: figures are far below the product's; scripts/bench builds them optimised)\n");
#endif
  const std::string ext2 = argv[1], ntfs = argv[2];
  Ext2GcInit();
  GC_start_performance_measurement();

  Run e = TimeBuild(ext2, [](IStorageDevice* d) {
    Ext2TreeBuilder b;
    return BuildExt2FileTree(d, nullptr, &b);
  });
  Report("ext2", ext2, e, TimeFls(ext2));
  // The same build on this thread, without the worker and its Sleep(10) pump.
  Run direct = TimeBuild(ext2, [](IStorageDevice* d) {
    Ext2TreeBuilder b;
    // The thread function is called here as a plain function, so its inputs are set by hand.
    // Sector 2 is byte 1024, where an ext2 superblock lies. The result is copied out before b goes
    // away.
    b.device = d;
    b.superBlockSector = 2;
    Ext2GcInit();
    Ext2TreeBuildThread(&b);
    return b.result;
  });
  std::printf("ext2: without the worker and pump %.3f s (the pump costs %.3f s)\n", direct.seconds,
              e.seconds - direct.seconds);

  Run n = TimeBuild(ntfs, [](IStorageDevice* d) {
    NtfsTreeBuildParams p;
    return BuildNtfsFileTree(p, d, nullptr);
  });
  Report("ntfs", ntfs, n, TimeFls(ntfs));
  return 0;
}
