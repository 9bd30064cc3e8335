// The whole-disk scan fuzz target driven by a deterministic mutation loop over
// fixture disks: boot sectors, tables, records and directories garbled.
#include <gtest/gtest.h>

#include <vector>

#include "fuzz/scan_fuzz.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

void MutateAndRun(const char* image, size_t keep, unsigned long iterations, unsigned long seed) {
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> original = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  if (keep && original.size() > keep) original.resize(keep);
  // Boot sectors, FILE/INDX/RCRD/RSTR records, directory sectors and superblocks.
  fuzztest::MutateStructureSectors(original, iterations, seed, 24,
                                   {0, 1, 2, 7, 8, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF00, 512, 1000, 1024, 4096},
                                   LLVMFuzzerTestOneInput);
}

TEST(ScanMutation, Fat16Volume) { MutateAndRun("fat16.img", 0, 60, 11); }
TEST(ScanMutation, NtfsVolume) { MutateAndRun("ntfs.img", 0, 60, 12); }
TEST(ScanMutation, Ext2Volume) { MutateAndRun("ext2-128.img", 0, 80, 13); }
TEST(ScanMutation, MbrDiskFront) { MutateAndRun("mbr.img", 40000 * 512, 20, 14); }

}  // namespace
