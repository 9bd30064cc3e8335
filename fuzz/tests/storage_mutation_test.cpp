// The storage fuzz target driven by a deterministic mutation loop, so that
// every host test run garbles the same disks the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "fuzz/storage_fuzz.h"

namespace {
void MutateAndRun(unsigned long iterations, unsigned long seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::vector<std::vector<uint8_t>> seeds = StorageFuzzSeeds();
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  for (unsigned long i = 0; i < iterations; ++i) {
    size_t which = rng() % seeds.size();
    std::vector<uint8_t> input = seeds[which];
    std::vector<size_t> hot = StorageFuzzHotSpots(which);
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits && !input.empty(); ++e) {
      size_t at = (!hot.empty() && rng() % 4 != 0) ? (hot[rng() % hot.size()] + rng() % 64) % input.size()
                                                   : rng() % input.size();
      switch (rng() % 5) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {  // an interesting 32-bit value
          static const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                            0xFFFFFFFE, 512, 4096};
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 3: input.resize(rng() % (input.size() + 1)); break;
        default: {  // copy a block from elsewhere (tables pointing at tables)
          size_t from = rng() % input.size(), n = 1 + rng() % 64;
          for (size_t k = 0; k < n && from + k < input.size() && at + k < input.size(); ++k)
            input[at + k] = input[from + k];
          break;
        }
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
}  // namespace

// LMX_FUZZ_ITERATIONS and LMX_FUZZ_SEED make a longer run of the same loop.
TEST(StorageMutation, SeedsAndMutatedDisks) {
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  MutateAndRun(n ? std::strtoul(n, nullptr, 10) : 3000, s ? std::strtoul(s, nullptr, 10) : 1);
}
