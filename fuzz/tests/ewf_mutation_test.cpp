// The EWF fuzz target driven by a deterministic mutation loop over small
// images that ewfacquire made (compressed and not).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/ewf_fuzz.h"
#include "fuzz/tests/mutation_settings.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

// Runs the EWF target over garbled copies of a fixture image, once for each image name in the list
// below. A missing fixture skips the test, while one that reads as empty fails it.
class EwfMutation : public testing::TestWithParam<const char*> {};

TEST_P(EwfMutation, SeedAndMutatedImages) {
  const std::string name = std::string("ewf/") + GetParam();
  if (!lmxtest::FixtureExists(name)) GTEST_SKIP() << "EWF fixture images not made";
  const std::vector<uint8_t> seed = lmxtest::ReadFileBytes(lmxtest::FixturePath(name));
  ASSERT_FALSE(seed.empty());
  fuzztest::DumpSeeds((std::string("ewf-") + GetParam()).c_str(), {seed});
  static const std::vector<uint32_t> values = {0,          1,          2,          0x7F, 0x80, 0xFF,  0xFFFF,
                                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 16,   512,  32768, 0x100000};
  // 11 is the random seed; being fixed, it keeps a failure repeatable.
  fuzztest::MutateStructureSectors(seed, fuzztest::Iterations(300), 11, 6, values, TestEwfImage);
}

INSTANTIATE_TEST_SUITE_P(Images, EwfMutation, testing::Values("tiny-best.E01", "tiny-none.E01"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, so
                           // tiny-best.E01 becomes tiny_best_E01. The cast matters because isalnum
                           // is undefined for negative char values.
                           for (const char* p = i.param; *p; ++p) n += std::isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

}  // namespace
