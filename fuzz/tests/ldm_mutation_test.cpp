// The LDM fuzz target driven by a deterministic mutation loop over the
// generated databases: whole records, their lengths and numbers garbled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "fuzz/ldm_fuzz.h"

TEST(LdmMutation, SeedsAndMutatedDatabases) {
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 500;
  std::mt19937 rng(static_cast<uint32_t>(s ? std::strtoul(s, nullptr, 10) : 1));
  std::vector<std::vector<uint8_t>> seeds = LdmFuzzSeeds();
  // scripts/fuzz takes the seeds from here.
  if (const char* dir = std::getenv("LMX_FUZZ_SEED_DIR")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::string path = std::string(dir) + "/ldm-" + std::to_string(i);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
      }
    }
  }
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 6;
    for (int e = 0; e < edits && !input.empty(); ++e) {
      size_t block = rng() % (input.size() / 128), at = block * 128;
      switch (rng() % 6) {
        case 0: input[at + rng() % 128] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at + 0x18 + rng() % 40] = uint8_t(rng()); break;  // numbers and texts near the start
        case 2: {  // a header field: group, record number, block count, data length
          static const size_t fields[] = {8, 11, 12, 13, 14, 15, 0x14, 0x17};
          static const uint8_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF};
          input[at + fields[rng() % 8]] = values[rng() % 6];
          break;
        }
        case 3: {  // a block copied over another (look-alike groups, duplicated records)
          size_t from = (rng() % (input.size() / 128)) * 128;
          std::copy(input.begin() + long(from), input.begin() + long(from) + 128, input.begin() + long(at));
          break;
        }
        case 4: std::fill(input.begin() + long(at), input.begin() + long(at) + 128, 0); break;  // a block lost
        default: input[at + 0x13] = "234DQ5"[rng() % 6]; break;  // another kind
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
