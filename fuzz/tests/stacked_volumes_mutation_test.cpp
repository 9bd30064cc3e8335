// The RAID and LVM fuzz target driven by a deterministic mutation loop:
// superblock fields (levels, member counts, chunk sizes, offsets) and the
// metadata text (numbers, names, brackets) garbled.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/stacked_volumes_fuzz.h"
#include "fuzz/tests/mutation_settings.h"

TEST(StackedVolumesMutation, SeedsAndMutatedMetadata) {
  std::mt19937 rng(48);
  std::vector<std::vector<uint8_t>> seeds = StackedVolumesFuzzSeeds();
  fuzztest::DumpSeeds("stacked", seeds);
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  static const size_t fields[] = {72, 76, 80, 84, 88, 92, 128, 132, 136, 144, 160, 200, 220, 256, 258};
  static const uint32_t values[] = {0, 1, 2, 3, 4, 5, 6, 10, 0xffffffff, 0x80000000, 0x102, 0x201, 0x10201, 7, 1024};
  const unsigned long iterations = fuzztest::Iterations(1500);
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    const int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 5) {
        case 0: {
          const size_t at = fields[rng() % (sizeof fields / sizeof fields[0])];
          const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4; ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 1: input[rng() % 4096] ^= uint8_t(1u << (rng() % 8)); break;
        case 2:  // a character of the text
          input[4096 + rng() % (input.size() - 4096)] = "{}[]=\",0123456789-# \nab"[rng() % 23];
          break;
        case 3: {  // a piece of the text repeated (nesting, duplicate names)
          const size_t from = 4096 + rng() % (input.size() - 4096), n = rng() % 200;
          const size_t end = std::min(input.size(), from + n);
          std::vector<uint8_t> piece(input.begin() + long(from), input.begin() + long(end));
          input.insert(input.begin() + long(4096 + rng() % (input.size() - 4096)), piece.begin(), piece.end());
          break;
        }
        default: input.resize(4096 + rng() % (input.size() - 4096 + 1)); break;
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
