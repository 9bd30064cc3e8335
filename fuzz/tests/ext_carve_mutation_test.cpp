// The ext carving fuzz target driven by a deterministic mutation loop.
#include <gtest/gtest.h>

#include "fuzz/ext_carve_fuzz.h"
#include "fuzz/tests/mutation_settings.h"
#include "fuzz/tests/sector_mutation.h"

// Saves the carving seeds through DumpSeeds, then runs the target over garbled copies of each one.
TEST(ExtCarveMutation, SeedsAndMutatedVolumes) {
  const std::vector<std::vector<uint8_t>> seeds = ExtCarveFuzzSeeds();
  fuzztest::DumpSeeds("ext_carve", seeds);
  static const std::vector<uint32_t> values = {0, 1, 2, 12, 13, 17, 0xF30A, 0x0004F30A, 255, 256, 1024, 0x7FFFFFFF,
                                               0xFFFFFFFF};
  // The random seed 11 + i differs for each volume, so they don't all get the same series of
  // edits.
  for (size_t i = 0; i < seeds.size(); ++i)
    fuzztest::MutateStructureSectors(seeds[i], fuzztest::Iterations(150), 11 + i, 8, values, LLVMFuzzerTestOneInput);
}
