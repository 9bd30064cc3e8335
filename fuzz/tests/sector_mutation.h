// The deterministic mutation loop of the disk fuzz targets' tests: the input
// as it is, then `iterations` copies with up to `maxEdits` edits each at
// sectors that carry structure (non-zero first bytes): bit flips, random
// bytes, interesting 32-bit values, a sector copied over another, a cut.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fuzztest {

typedef int (*FuzzInput)(const uint8_t* data, size_t size);

inline void MutateStructureSectors(const std::vector<uint8_t>& original, unsigned long iterations,
                                   unsigned long seed, int maxEdits, const std::vector<uint32_t>& values,
                                   FuzzInput run) {
  run(original.data(), original.size());
  std::vector<size_t> hot;
  for (size_t s = 0; s + 512 <= original.size(); s += 512)
    if (original[s] != 0 && original[s] != 0xFF) hot.push_back(s);
  if (hot.empty()) hot.push_back(0);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = original;
    int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxEdits));
    for (int e = 0; e < edits; ++e) {
      size_t at = hot[rng() % hot.size()] + rng() % 512;
      switch (rng() % 5) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          uint32_t v = values[rng() % values.size()];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 3: {  // a sector copied over another (records or directories seen twice)
          size_t from = hot[rng() % hot.size()], to = hot[rng() % hot.size()];
          std::copy(input.begin() + from, input.begin() + from + 512, input.begin() + to);
          break;
        }
        default:
          if (rng() % 8 == 0) input.resize(rng() % (input.size() + 1));
          break;
      }
    }
    run(input.data(), input.size());
  }
}

}  // namespace fuzztest
