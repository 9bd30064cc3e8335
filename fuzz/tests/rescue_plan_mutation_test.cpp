// The used-areas fuzz target driven by a deterministic mutation loop over
// small volumes that mkfs.fat, mkntfs, mkfs.exfat and mke2fs made.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fuzz/rescue_plan_fuzz.h"
#include "fuzz/tests/mutation_settings.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

// Runs the used-areas target over one small volume per file system, each as its own parameterized
// test. The image is read whole and passed to the shared sector loop, which runs it unchanged and
// then with up to six edits per copy, aimed at sectors whose first byte is neither 0 nor 0xFF. A
// missing image goes to the skip-or-fail macro before anything is read.
class RescuePlanMutation : public testing::TestWithParam<const char*> {};

TEST_P(RescuePlanMutation, SeedAndMutatedVolumes) {
  const std::string name = GetParam();
  if (!lmxtest::FixtureExists(name)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + name + " is missing");
  const std::vector<uint8_t> seed = lmxtest::ReadFileBytes(lmxtest::FixturePath(name));
  // The sector loop falls back to sector 0 when it finds no structure, so it needs bytes to edit.
  ASSERT_FALSE(seed.empty());
  fuzztest::DumpSeeds(("rescue-plan-" + name).c_str(), {seed});
  static const std::vector<uint32_t> values = {0,          1,          2,          0x7F, 0x80, 0xFF,  0xFFFF,
                                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 16,   512,  32768, 0x100000};
  fuzztest::MutateStructureSectors(seed, fuzztest::Iterations(150), 49, 6, values, TestRescuePlan);
}

INSTANTIATE_TEST_SUITE_P(Volumes, RescuePlanMutation,
                         testing::Values("fat12.img", "exfat-small.img", "ext2-128.img", "ntfs-small.img"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           // Test names may not hold dots or dashes: "ext2-128.img" becomes
                           // "ext2_128_img".
                           std::string n;
                           for (const char* p = i.param; *p; ++p) n += std::isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

}  // namespace
