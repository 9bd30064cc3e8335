// The BitLocker metadata target driven by a deterministic mutation loop over
// real metadata blocks: entry sizes and types, protector counts, relocations
// and key lengths garbled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/bitlocker_fuzz.h"

TEST(BitLockerMutation, SeedsAndMutatedBlocks) {
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 400;
  std::mt19937 rng(static_cast<uint32_t>(s ? std::strtoul(s, nullptr, 10) : 1));
  const std::vector<std::vector<uint8_t>> seeds = BitLockerFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  if (const char* dir = std::getenv("LMX_FUZZ_SEED_DIR")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::string path = std::string(dir) + "/bitlocker-" + std::to_string(i);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
      }
    }
  }
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    const int edits = 1 + rng() % 6;
    for (int e = 0; e < edits; ++e) {
      // Most edits land in the headers and the first entries, where the lengths are.
      const size_t span = input.size() < 1024 ? input.size() : 1024;
      const size_t at = rng() % span;
      switch (rng() % 5) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {  // a 16-bit length or type: 0, tiny, huge
          static const uint16_t values[] = {0, 1, 7, 8, 9, 0x7fff, 0xffff};
          const uint16_t v = values[rng() % 7];
          if (at + 1 < input.size()) {
            input[at] = uint8_t(v);
            input[at + 1] = uint8_t(v >> 8);
          }
          break;
        }
        case 3: {  // a 64-bit offset or size: past the volume, or near the top
          static const uint64_t values[] = {0, 512, 1ull << 20, 1ull << 40, ~0ull, ~0ull - 511};
          const uint64_t v = values[rng() % 6];
          for (int k = 0; k < 8 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        default: input.resize(rng() % (input.size() + 1)); break;  // cut short
      }
      if (input.empty()) break;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
