// The found FAT and EXT2 tree builds driven by a deterministic mutation loop
// over fixture volumes and the wiped disk: boot sectors, FATs, directories,
// superblocks, descriptors and inodes garbled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/found_fat_ext2_fuzz.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

void MutateAndRun(const char* image, size_t keep, unsigned long iterations, unsigned long seed) {
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> original = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  if (keep && original.size() > keep) original.resize(keep);
  // LMX_FUZZ_ITERATIONS and LMX_FUZZ_SEED make longer or other runs.
  if (const char* n = std::getenv("LMX_FUZZ_ITERATIONS")) iterations = std::strtoul(n, nullptr, 10);
  if (const char* s = std::getenv("LMX_FUZZ_SEED")) seed += std::strtoul(s, nullptr, 10);
  fuzztest::MutateStructureSectors(original, iterations, seed, 24,
                                   {0, 1, 2, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0FFFFFF8, 512, 4096},
                                   LLVMFuzzerTestOneInput);
}

TEST(FoundFatExt2Mutation, Fat12Scattered) { MutateAndRun("fat12-scattered.img", 0, 150, 31); }
TEST(FoundFatExt2Mutation, Fat16Volume) { MutateAndRun("fat16.img", 4u << 20, 100, 32); }
TEST(FoundFatExt2Mutation, Ext2Volume) { MutateAndRun("ext2-128.img", 0, 120, 33); }
TEST(FoundFatExt2Mutation, Ext2FourGroups) { MutateAndRun("ext2-groups.img", 0, 30, 34); }
// meta_bg: the scan gathers descriptor blocks from three meta groups apart.
TEST(FoundFatExt2Mutation, Ext4MetaBg) { MutateAndRun("ext4-metabg.img", 0, 20, 35); }

}  // namespace
