// The found-partition fuzz target driven by a deterministic mutation loop over
// the wiped fixture disk: FILE records, directories and superblocks garbled.
#include <gtest/gtest.h>

#include <vector>

#include "fuzz/found_tree_fuzz.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

// The disk up to the sector after its NTFS volume.
void MutateAndRun(const char* image, size_t keep, unsigned long iterations, unsigned long seed) {
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> original = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  if (keep && original.size() > keep) original.resize(keep);
  fuzztest::MutateStructureSectors(original, iterations, seed, 32,
                                   {0, 1, 2, 7, 8, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF00, 512, 1000, 1024, 4096},
                                   LLVMFuzzerTestOneInput);
}

TEST(FoundTreeMutation, WipedDiskNtfsVolume) { MutateAndRun("wiped.img", 34816 * 512, 120, 21); }
TEST(FoundTreeMutation, DamagedDiskNtfsVolume) { MutateAndRun("wiped-damaged.img", 34816 * 512, 60, 22); }

}  // namespace
