// The exFAT fuzz target driven by the mutation loop over the small exFAT
// fixture volume.
#include <gtest/gtest.h>

#include "fuzz/exfat_fuzz.h"
#include "fuzz/tests/volume_mutation_loop.h"

namespace {

TEST(ExfatMutation, SmallVolume) { fuzzloop::MutateVolumeAndRun("exfat-small.img", 1500, 5, LLVMFuzzerTestOneInput); }

}  // namespace
