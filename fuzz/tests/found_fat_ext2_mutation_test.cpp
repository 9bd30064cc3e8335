// The found FAT and EXT2 tree builds driven by a deterministic mutation loop
// over fixture volumes and the wiped disk: boot sectors, FATs, directories,
// superblocks, descriptors and inodes garbled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/found_fat_ext2_fuzz.h"
#include "platform/testsupport/testsupport.h"

namespace {

void MutateAndRun(const char* image, size_t keep, unsigned long iterations, unsigned long seed) {
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> original = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  if (keep && original.size() > keep) original.resize(keep);
  LLVMFuzzerTestOneInput(original.data(), original.size());
  // The sectors that carry structure (non-zero first bytes).
  std::vector<size_t> hot;
  for (size_t s = 0; s + 512 <= original.size(); s += 512)
    if (original[s] != 0 && original[s] != 0xFF) hot.push_back(s);
  if (hot.empty()) hot.push_back(0);
  // LMX_FUZZ_ITERATIONS and LMX_FUZZ_SEED make longer or other runs.
  if (const char* n = std::getenv("LMX_FUZZ_ITERATIONS")) iterations = std::strtoul(n, nullptr, 10);
  if (const char* s = std::getenv("LMX_FUZZ_SEED")) seed += std::strtoul(s, nullptr, 10);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = original;
    int edits = 1 + rng() % 24;
    for (int e = 0; e < edits; ++e) {
      size_t at = hot[rng() % hot.size()] + rng() % 512;
      switch (rng() % 5) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          static const uint32_t values[] = {0, 1, 2, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0FFFFFF8,
                                            512, 4096};
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 3: {  // a sector copied over another (a ".." or a directory seen twice)
          size_t from = hot[rng() % hot.size()], to = hot[rng() % hot.size()];
          std::copy(input.begin() + from, input.begin() + from + 512, input.begin() + to);
          break;
        }
        default:
          if (rng() % 8 == 0) input.resize(rng() % (input.size() + 1));
          break;
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

TEST(FoundFatExt2Mutation, Fat12Scattered) { MutateAndRun("fat12-scattered.img", 0, 150, 31); }
TEST(FoundFatExt2Mutation, Fat16Volume) { MutateAndRun("fat16.img", 4u << 20, 100, 32); }
TEST(FoundFatExt2Mutation, Ext2Volume) { MutateAndRun("ext2-128.img", 0, 120, 33); }
TEST(FoundFatExt2Mutation, Ext2FourGroups) { MutateAndRun("ext2-groups.img", 0, 30, 34); }

}  // namespace
