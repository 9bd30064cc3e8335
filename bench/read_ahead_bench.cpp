// Reading an image file whole as the scan reads it: windows of 1000 sectors
// through the read-ahead, with 1 to 4 readers, beside one 128 KiB buffer read
// over and over (what cat does). The user touches one word of every sector
// and may keep the last windows held (as the carving ring does). Prints wall
// and CPU time per run (medians of alternating runs) and the rate.
//   read_ahead_bench IMAGE [RUNS] [HELD]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "storage/block_read_ahead.h"
#include "storage/volume_device.h"

namespace {

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figure {
  std::vector<double> wall, cpu;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

uint64_t Touch(const uint8_t* p, uint64_t sectors) {
  uint64_t sum = 0;
  for (uint64_t s = 0; s < sectors; ++s) {
    uint64_t w;
    std::memcpy(&w, p + s * 512, 8);
    sum += w;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_ahead_bench IMAGE [RUNS] [HELD]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t held = argc > 3 ? size_t(std::atoi(argv[3])) : 0;
  const uint32_t kWindow = 1000;
  const unsigned counts[] = {0, 1, 2, 3, 4};  // 0: one 128 KiB buffer
  Figure figures[5];
  uint64_t bytes = 0, check = 0;
  for (int r = 0; r < runs; ++r) {
    for (unsigned k = 0; k < 5; ++k) {
      CImageFileDevice device(path.c_str());
      if (!device.IsOpen()) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
      }
      const uint64_t total = device.GetTotalSectors();
      bytes = total * 512;
      const double c0 = CpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      if (counts[k] == 0) {
        std::vector<uint8_t> buf(256 * 512);
        for (uint64_t s = 0; s < total; s += 256) {
          const uint64_t n = total - s < 256 ? total - s : 256;
          device.ReadSectors(buf.data(), s, n);
          check += Touch(buf.data(), n);
        }
      } else {
        CBlockReadAhead ahead(&device, kWindow, 0, 4, counts[k]);
        std::deque<SharedBlock> kept;
        for (uint64_t n = 0; n * kWindow < total; ++n) {
          bool ok = false;
          uint64_t sectors = 0;
          const CSectorRangeList* unreadable = nullptr;
          const uint8_t* p = ahead.Take(n, &ok, &sectors, &unreadable);
          if (!p) break;
          check += Touch(p, sectors);
          if (held) {
            kept.push_back(ahead.HoldTaken());
            if (kept.size() > held) kept.pop_front();
          }
        }
      }
      figures[k].wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      figures[k].cpu.push_back(CpuSeconds() - c0);
    }
  }
  std::printf("%s: %.0f MiB, %d runs, %zu windows held\n", path.c_str(), bytes / 1048576.0, runs, held);
  for (unsigned k = 0; k < 5; ++k) {
    const double w = Median(figures[k].wall), c = Median(figures[k].cpu);
    if (counts[k] == 0)
      std::printf("  one 128 KiB buffer:  wall %.3f s, cpu %.3f s, %.0f MiB/s\n", w, c, bytes / 1048576.0 / w);
    else
      std::printf("  read ahead, %u reader%s: wall %.3f s, cpu %.3f s, %.0f MiB/s\n", counts[k], counts[k] > 1 ? "s" : " ",
                  w, c, bytes / 1048576.0 / w);
  }
  std::printf("(checksum %llu)\n", (unsigned long long)check);
  return 0;
}
