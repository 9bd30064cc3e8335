// The text preview's line index over 100 MiB files: throughput of the two
// walks (count, then fill) and the process's peak memory, for a file of
// line feeds (the index's worst case, 4 bytes a byte) and for text lines.
//   preview_index_bench [folder for the generated files]   default: /tmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "uicontrol/fileselectcontrol/preview_model.h"

namespace {
using Clock = std::chrono::steady_clock;

long PeakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

bool MakeFile(const std::string& path, const std::string& unit) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += unit;
  chunk.resize(1u << 20);
  for (uint32_t k = 0; k < kPreviewMaxFileBytes / (1u << 20); ++k) std::fwrite(chunk.data(), 1, chunk.size(), f);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  struct Case {
    const char* what;
    std::string unit;
  } cases[] = {{"line feeds only", "\n"}, {"text lines of 60 bytes", std::string(59, 'a') + "\n"}};
  for (const Case& c : cases) {
    const std::string path = dir + "/lmx-preview-bench.txt";
    if (!MakeFile(path, c.unit)) {
      std::printf("cannot write %s\n", path.c_str());
      return 1;
    }
    const long before = PeakKiB();
    CPreviewWindow window;
    CTextLineModel model(&window);
    const auto t0 = Clock::now();
    const bool ok = model.Load(path);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double mb = kPreviewMaxFileBytes / 1048576.0;
    std::printf("%-24s %s: %d lines, %.2f s, %.0f MB/s, peak %ld MiB (index %zu MiB, %ld MiB before)\n", c.what,
                ok ? "indexed" : "FAILED", model.LineCount(), s, mb / s, PeakKiB() / 1024,
                model.IndexSize() * 4 / 1048576, before / 1024);
    std::remove(path.c_str());
  }
  return 0;
}
