// The GPT fuzz target driven by a deterministic mutation loop, so that every
// host test run garbles the same headers the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/gpt_fuzz.h"

// LMX_FUZZ_ITERATIONS and LMX_FUZZ_SEED make a longer run of the same loop.
TEST(GptMutation, SeedsAndMutatedHeaders) {
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  const unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 3000;
  std::mt19937 rng(static_cast<uint32_t>(s ? std::strtoul(s, nullptr, 10) : 1));
  std::vector<std::vector<uint8_t>> seeds = GptFuzzSeeds();
  // scripts/fuzz takes the seeds from here.
  if (const char* dir = std::getenv("LMX_FUZZ_SEED_DIR")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::string path = std::string(dir) + "/gpt-" + std::to_string(i);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
      }
    }
  }
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  static const uint32_t values[] = {0,          1,          2,          33,         34,   92,  127, 128, 0x7FFFFFFF,
                                    0x80000000, 0xFFFFFFFF, 0xFFFFFFF8, 0x00100000, 8192, 512, 4096};
  for (unsigned long i = 0; i < iterations; ++i) {
    const size_t which = rng() % seeds.size();
    std::vector<uint8_t> input = seeds[which];
    const std::vector<size_t> hot = GptFuzzHotSpots(which);
    input[0] = uint8_t(rng() % 4);  // mostly with the CRCs made right again
    const int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % 4 != 0 ? hot[rng() % hot.size()] + (rng() % 23) * 4 : 1 + rng() % (input.size() - 1);
      if (at >= input.size()) at = input.size() - 1;
      switch (rng() % 4) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: {  // an interesting 32-bit value
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 2: input.resize(1 + rng() % input.size()); break;  // the disk cut short
        default: {  // a header copied over the other (copies that point at each other)
          const size_t from = hot[rng() % hot.size()];
          for (size_t k = 0; k < 92 && from + k < input.size() && at + k < input.size(); ++k)
            input[at + k] = input[from + k];
          break;
        }
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
