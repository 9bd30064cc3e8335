// Runs the engine on an image file without the user interface: a test and
// benchmark harness.
//   lmximage carve IMAGE [DEST]
#include <cstdio>
#include <cstring>

#include "tools/lmximage/carve_mode.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "carve") == 0) return RunCarveMode(argv[2], argc > 3 ? argv[3] : nullptr, stdout);
  std::fprintf(stderr, "usage: lmximage carve IMAGE [DEST]\n");
  return 2;
}
