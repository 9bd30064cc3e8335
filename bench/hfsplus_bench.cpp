// The HFS+ tree build on a volume of many files, timed against The Sleuth
// Kit's `fls -r -p` on the same image (best of three each).
//   hfsplus_bench IMAGE   (tests/fixtures/make-hfsplus many 50000 makes it)
#include <cstdio>
#include <string>

#include "bench/tree_against_fls.h"
#include "filesystem/hfsplus/hfsplus_tree_builder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hfsplus_bench IMAGE\n");
    return 2;
  }
  return tree_against_fls::Run(
      argv[1], "HFS+", [](IStorageDevice* dev) { return BuildHfsPlusFileTreeOn(dev, nullptr, TRUE); },
      [](IStorageDevice*) { return std::string(); });
}
