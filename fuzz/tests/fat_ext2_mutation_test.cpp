// The FAT/EXT2 fuzz target driven by a deterministic mutation loop over the
// fixture volumes: the metadata at the front of each volume is garbled most.
#include <gtest/gtest.h>

#include "fuzz/fat_ext2_fuzz.h"
#include "fuzz/tests/volume_mutation_loop.h"
#include "platform/testsupport/testsupport.h"

namespace {

void MutateAndRun(const char* image, unsigned long iterations, unsigned long seed) {
  fuzzloop::MutateVolumeAndRun(image, iterations, seed, LLVMFuzzerTestOneInput);
}

TEST(FatExt2Mutation, Fat12Volume) { MutateAndRun("fat12.img", 1500, 1); }
TEST(FatExt2Mutation, Fat32Volume) { MutateAndRun("fat32.img", 120, 2); }
TEST(FatExt2Mutation, Ext2Volume) { MutateAndRun("ext2-128.img", 800, 3); }
TEST(FatExt2Mutation, Ext3VolumeWith256ByteInodes) { MutateAndRun("ext3-256.img", 300, 4); }

}  // namespace
