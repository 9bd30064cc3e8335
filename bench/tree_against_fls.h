// The timing both Mac volume benchmarks share: the tree build on an image,
// best of three, against The Sleuth Kit's `fls` listing of the same image.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "storage/volume_device.h"

namespace tree_against_fls {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds kind's tree of image by build, then runs `fls <flsOptions(dev)> -r -p`
// on it; prints both times and their ratio. The program's exit code.
inline int Run(const std::string& image, const char* kind,
               const std::function<CFileSystemNode*(IStorageDevice*)>& build,
               const std::function<std::string(IStorageDevice*)>& flsOptions) {
  double best = 1e9, fls = 1e9;
  size_t nodes = 0;
  for (int i = 0; i < 3; ++i) {
    CImageFileDevice dev(image.c_str());
    if (!dev.Open()) {
      std::fprintf(stderr, "cannot open %s\n", image.c_str());
      return 1;
    }
    const double t0 = Now();
    CFileSystemNode* root = build(&dev);
    const double t = Now() - t0;
    if (!root) {
      std::fprintf(stderr, "no %s tree on %s\n", kind, image.c_str());
      return 1;
    }
    std::vector<CFileNode*> all;
    CollectSubtreeNodes(root, all);
    nodes = all.size();
    FreeFileTreeAll(root);
    if (t < best) best = t;
    const std::string cmd = "fls " + flsOptions(&dev) + "-r -p '" + image + "' > /dev/null 2>&1";
    const double f0 = Now();
    if (std::system(cmd.c_str()) != 0) fls = -1;
    if (fls >= 0 && Now() - f0 < fls) fls = Now() - f0;
  }
  std::printf("%s tree of %zu nodes: %.3f s\n", kind, nodes, best);
  if (fls > 0)
    std::printf("%s: fls -r -p %.3f s; ratio to fls %.2f\n", kind, fls, best / fls);
  else
    std::printf("%s: fls did not run on %s\n", kind, image.c_str());
  return 0;
}

}  // namespace tree_against_fls
