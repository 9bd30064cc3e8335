// Deterministic mutation loops over the recovery fuzz targets. LMX_FUZZ_ITERATIONS
// runs longer loops; LMX_FUZZ_SEED_DIR receives the seeds as a corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/recovery_fuzz.h"
#include "fuzz/tests/mutation_settings.h"

namespace {

// One shared loop drives several recovery targets through this function pointer type. Each test
// fetches its target's seeds, writes them out if a seed directory is set, and hands them to the
// loop with its own iteration count and generator seed. The loop runs the seeds unchanged first,
// then damaged copies of them.
typedef int (*Target)(const uint8_t*, size_t);

using fuzztest::DumpSeeds;
using fuzztest::Iterations;

// Bit flips, random bytes, boundary values, cuts and copied blocks; the first
// `keep` bytes (the target's selector bytes) change only now and then.
void MutateAndRun(Target target, const std::vector<std::vector<uint8_t>>& seeds, unsigned long iterations,
                  uint32_t seed) {
  // An empty seed list would make the remainder below divide by zero. The assertion returns from
  // this helper only, which is why it must return void.
  ASSERT_FALSE(seeds.empty());
  for (const auto& s : seeds) target(s.data(), s.size());
  std::mt19937 rng(seed);
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 8;
    // A cut can leave nothing, so the size is checked before each edit.
    for (int e = 0; e < edits && !input.empty(); ++e) {
      size_t at = rng() % input.size();
      switch (rng() % 6) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          static const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFF, 0x1000, 0xFFFF, 0x10000,
                                            0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0};
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 3:
          // Only one in three of these picks cuts, and the new size may be anything from 0 to the
          // full length.
          if (rng() % 3 == 0) input.resize(rng() % (input.size() + 1));
          break;
        case 4: {
          size_t from = rng() % input.size(), n = 1 + rng() % 64;
          // Copies forward one byte at a time, so an overlap repeats itself: from 10 to 12 with n
          // = 6, bytes 10 and 11 are laid down three times.
          for (size_t k = 0; k < n && from + k < input.size() && at + k < input.size(); ++k)
            input[at + k] = input[from + k];
          break;
        }
        // Shifts all later bytes by one, which puts fields after this point out of their places.
        default: input.insert(input.begin() + at, uint8_t(rng())); break;
      }
    }
    target(input.data(), input.size());
  }
}

}  // namespace

TEST(StateMutation, DamagedStateFilesLoadOrFailCleanly) {
  auto seeds = StateFuzzSeeds();
  // Written before the loop, so the seeds are on disk even if a mutated input ends the process.
  DumpSeeds("state", seeds);
  MutateAndRun(LLVMFuzzerTestState, seeds, Iterations(800), 0x5EED01);
}

TEST(DecompressMutation, HostileStreamsStayInTheirRoom) {
  auto seeds = DecompressFuzzSeeds();
  // Adding or removing a seed needs this count changed too, or the test stops before running any.
  ASSERT_EQ(9u, seeds.size());
  DumpSeeds("decompress", seeds);
  MutateAndRun(LLVMFuzzerTestDecompress, seeds, Iterations(1500), 0x5EED02);
}

TEST(SaverMutation, HostileRunsAndUnitsSaveSafely) {
  auto seeds = SaverFuzzSeeds();
  DumpSeeds("saver", seeds);
  MutateAndRun(LLVMFuzzerTestSaver, seeds, Iterations(3000), 0x5EED03);
}

TEST(NamesMutation, HostileNamesRoundTripAndStayOneComponent) {
  auto seeds = NamesFuzzSeeds();
  DumpSeeds("names", seeds);
  MutateAndRun(LLVMFuzzerTestNames, seeds, Iterations(3000), 0x5EED04);
}
