// The state file of a listed volume against the listing that built it: the
// tree of each image is built (the listing), saved into a state file and
// loaded back, each timed, with the memory the save and the load take beyond
// the trees (the peak resident size above the one before, which stays small
// when the store streams). A volume of a million files makes the figures of
// a big tree: bench/make-million-files makes one.
//   state_listing_bench IMAGE...   (NTFS or EXT2/3/4 volumes)
#include <gc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "storage/volume_device.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Resident and peak resident kilobytes of this process (Linux).
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

size_t CountNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return nodes.size();
}

bool IsNtfs(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  char boot[11] = {};
  in.read(boot, sizeof boot);
  return std::memcmp(boot + 3, "NTFS    ", 8) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: state_listing_bench IMAGE...\n");
    return 1;
  }
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  std::printf("(sanitizers or -O0: figures are far below the product's; scripts/bench builds them optimised)\n");
#endif
  Ext2GcInit();
  char dir[MAX_PATH];
  if (!GetTempPathA(sizeof dir, dir)) return 1;
  const std::string path = std::string(dir) + "lmx-state-listing-bench.rdf";
  for (int a = 1; a < argc; ++a) {
    const std::string image = argv[a];
    const bool ntfs = IsNtfs(image);
    CImageFileDevice device(image.c_str());
    double t = Now();
    CFileSystemNode* root = nullptr;
    if (ntfs) {
      NtfsTreeBuildParams p;
      root = BuildNtfsFileTree(p, &device, nullptr);
    } else {
      Ext2TreeBuilder b;
      root = BuildExt2FileTree(&device, nullptr, &b);
    }
    const double listing = Now() - t;
    if (!root) {
      std::printf("%s: no tree\n", image.c_str());
      continue;
    }
    const size_t nodes = CountNodes(root);
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    t = Now();
    {
      CRSDataEx w(RS_MODE_WRITE);
      if (!w.Open(path.c_str(), true)) return 1;
      w.SetVersion(0);
      SaveFileTree(&w, root, nullptr);
      w.SetVersion(2);
      w.Close();
    }
    const double save = Now() - t;
    const long savePeak = StatusKb("VmHWM:") - before;
    FreeFileTree(root);
    long bytes = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      bytes = std::ftell(f);
      std::fclose(f);
    }
    const long beforeLoad = StatusKb("VmRSS:");
    ResetPeak();
    t = Now();
    CFileSystemNode* back = nullptr;
    {
      CRSDataEx r(RS_MODE_READ);
      if (r.Open(path.c_str(), false)) back = LoadFileTree(&r, nullptr);
    }
    const double load = Now() - t;
    const long loadGrowth = StatusKb("VmHWM:") - beforeLoad;
    const size_t loaded = back ? CountNodes(back) : 0;
    FreeLoadedFileTree(back);
    std::remove(path.c_str());
    std::printf(
        "%s (%s): %zu nodes; listing %.2f s; state save %.2f s (%.2fx the listing, peak %+ld KiB), "
        "load %.2f s (%.2fx, %zu nodes, peak %+ld KiB with the tree); file %.1f MB, %.1f bytes/node\n",
        image.c_str(), ntfs ? "NTFS" : "EXT", nodes, listing, save, save / listing, savePeak, load, load / listing,
        loaded, loadGrowth, bytes / 1048576.0, double(bytes) / double(nodes));
  }
  return 0;
}
