// The APFS tree build on a container of many files, timed against The Sleuth
// Kit's `fls -P apfs -B <volume block> -r -p` on the same image (best of three each).
//   apfs_bench IMAGE   (apfs_fill many 50000 makes it)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filesystem/apfs/apfs_tree_builder.h"
#include "filesystem/file_node.h"
#include "storage/apfs_container.h"
#include "storage/volume_device.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: apfs_bench IMAGE\n");
    return 2;
  }
  const std::string image = argv[1];
  double best = 1e9, fls = 1e9;
  size_t nodes = 0;
  uint64_t volumeBlock = 0;
  for (int i = 0; i < 3; ++i) {
    CImageFileDevice dev(image.c_str());
    if (!dev.Open()) {
      std::fprintf(stderr, "cannot open %s\n", image.c_str());
      return 1;
    }
    const double t0 = Now();
    CFileSystemNode* root = BuildApfsFileTreeOn(&dev, nullptr, TRUE);
    const double t = Now() - t0;
    if (!root) {
      std::fprintf(stderr, "no APFS tree on %s\n", image.c_str());
      return 1;
    }
    std::vector<CFileNode*> all;
    CollectSubtreeNodes(root, all);
    nodes = all.size();
    FreeFileTreeAll(root);
    if (t < best) best = t;
    ApfsContainer c(&dev, 0);
    if (c.Open() && !c.Volumes(c.Super()).empty()) volumeBlock = c.Volumes(c.Super())[0].at;
    const std::string cmd =
        "fls -P apfs -B " + std::to_string(volumeBlock) + " -r -p '" + image + "' > /dev/null 2>&1";
    const double f0 = Now();
    if (std::system(cmd.c_str()) != 0) fls = -1;
    if (fls >= 0 && Now() - f0 < fls) fls = Now() - f0;
  }
  std::printf("APFS tree of %zu nodes: %.3f s\n", nodes, best);
  if (fls > 0)
    std::printf("APFS: fls -r -p %.3f s; ratio to fls %.2f\n", fls, best / fls);
  else
    std::printf("APFS: fls did not run on %s\n", image.c_str());
  return 0;
}
