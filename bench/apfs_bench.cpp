// The APFS tree build on a container of many files, timed against The Sleuth
// Kit's `fls -P apfs -B <volume block> -r -p` on the same image (best of three each).
//   apfs_bench IMAGE   (apfs_fill many 50000 makes it)
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/tree_against_fls.h"
#include "filesystem/apfs/apfs_tree_builder.h"
#include "storage/apfs_container.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: apfs_bench IMAGE\n");
    return 2;
  }
  // fls reads one volume of the container: the first one's superblock block.
  uint64_t volumeBlock = 0;
  return tree_against_fls::Run(
      argv[1], "APFS", [](IStorageDevice* dev) { return BuildApfsFileTreeOn(dev, nullptr, TRUE); },
      [&volumeBlock](IStorageDevice* dev) {
        ApfsContainer c(dev, 0);
        if (c.Open() && !c.Volumes(c.Super()).empty()) volumeBlock = c.Volumes(c.Super())[0].at;
        return "-P apfs -B " + std::to_string(volumeBlock) + " ";
      });
}
