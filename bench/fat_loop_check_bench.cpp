// Times the loop check of a FAT32 copy of the largest size the reader loads
// (128000 sectors, 16 384 000 entries), filled like a well-used volume: many
// chains, some fragmented. Also times the walk-from-every-head form of the
// check on smaller tables, to show how it grows with a long reversed chain.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "filesystem/fat/fat_table.h"

namespace {

void Put32(std::vector<uint8_t>& t, uint32_t i, uint32_t v) { std::memcpy(t.data() + 4 * static_cast<size_t>(i), &v, 4); }

double Seconds(const std::chrono::steady_clock::time_point& a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// The check as first designed: a walk from every cluster nothing runs into yet.
bool WalkFromEveryHead(const std::vector<uint8_t>& t, uint32_t n) {
  std::vector<uint32_t> pred(n, 0);
  auto entry = [&](uint32_t i) {
    uint32_t v;
    std::memcpy(&v, t.data() + 4 * static_cast<size_t>(i), 4);
    return v;
  };
  for (uint32_t i = 2; i < n; ++i) {
    if (pred[i]) continue;
    uint32_t cur = i, steps = 0;
    for (;;) {
      uint32_t v = entry(cur);
      if (v < 2 || v > 0x0FFFFFF6) break;
      if (!pred[v]) pred[v] = cur;
      else if (pred[v] != cur) return false;
      if (++steps >= n) break;
      cur = v;
    }
    if (steps >= n - 2) return false;
  }
  return true;
}

}  // namespace

int main() {
  const uint32_t n = 128000u * 128u;
  std::vector<uint8_t> t(static_cast<size_t>(n) * 4, 0);
  Put32(t, 0, 0x0FFFFFF8);
  Put32(t, 1, 0x0FFFFFFF);
  std::mt19937 rng(1);
  uint32_t c = 2;
  while (c + 64 < n) {
    uint32_t len = 1 + rng() % 48;
    for (uint32_t k = 0; k + 1 < len; ++k) Put32(t, c + k, c + k + 1);
    Put32(t, c + len - 1, 0x0FFFFFFF);
    c += len + rng() % 4;
  }
  auto a = std::chrono::steady_clock::now();
  bool ok = FatLoopCheck(t.data(), n, TRUE);
  std::printf("full-size FAT32 copy (%u entries): loop check %s in %.3f s\n", n, ok ? "passes" : "fails", Seconds(a));

  for (uint32_t m : {2000u, 4000u, 8000u, 16000u}) {
    std::vector<uint8_t> r(static_cast<size_t>(m) * 4, 0);
    Put32(r, 0, 0x0FFFFFF8);
    Put32(r, 1, 0x0FFFFFFF);
    Put32(r, 2, 0x0FFFFFFF);
    for (uint32_t i = 3; i < m; ++i) Put32(r, i, i - 1);  // one chain m-1 -> ... -> 2
    a = std::chrono::steady_clock::now();
    bool walk = WalkFromEveryHead(r, m);
    double tw = Seconds(a);
    a = std::chrono::steady_clock::now();
    bool lin = FatLoopCheck(r.data(), m, TRUE);
    double tl = Seconds(a);
    std::printf("reversed chain of %u clusters: walk from every head %.4f s (%s), linear check %.6f s (%s)\n", m, tw,
                walk ? "passes" : "fails", tl, lin ? "passes" : "fails");
  }
  return 0;
}
