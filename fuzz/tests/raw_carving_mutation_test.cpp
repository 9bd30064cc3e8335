// The raw carving fuzz target driven by a deterministic mutation loop over the
// carving fixtures' files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "fuzz/raw_carving_fuzz.h"
#include "platform/testsupport/testsupport.h"
#include "storage/scan_settings.h"

// Runs the carving target over its seeds as they are, then over copies with one to eight random
// edits, and resets the scan settings at the end. Each copy starts from a fresh seed, so damage
// does not add up between iterations. The same LMX_FUZZ_SEED over the same seeds replays the same
// inputs.
TEST(RawCarvingMutation, SeedsAndMutatedFiles) {
  std::vector<std::vector<uint8_t>> seeds = RawCarvingFuzzSeeds();
  if (seeds.size() <= 2) LMX_SKIP_OR_FAIL_UNDER_CI("no carving fixtures");  // the two scripts alone
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  // A variable that is set but empty parses as 0, which leaves only the plain seeds to run.
  unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 300;
  std::mt19937 rng(uint32_t(s ? std::strtoul(s, nullptr, 10) : 1));
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  static const uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 512, 4096};
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits && !input.empty(); ++e) {
      // Headers matter most: most edits land in the first 512 bytes.
      size_t at = rng() % 4 ? rng() % (input.size() < 512 ? input.size() : 512) : rng() % input.size();
      switch (rng() % 4) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          // Written low byte first and clipped at the end: 4096 becomes 00 10 00 00, and only 00
          // 10 if two bytes are left.
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        // Keeps at least one byte, so the next edit can still take a remainder by the size.
        default: input.resize(1 + rng() % input.size()); break;
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  ResetScanSettingsForTests();
}
