// The qcow2 fuzz target driven by a deterministic mutation loop over small
// images that qemu-img made (plain with a snapshot, compressed, a child with
// extended L2 entries).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/qcow2_fuzz.h"
#include "fuzz/tests/mutation_settings.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

class Qcow2Mutation : public testing::TestWithParam<const char*> {};

TEST_P(Qcow2Mutation, SeedAndMutatedImages) {
  const std::string name = std::string("qcow2/") + GetParam();
  if (!lmxtest::FixtureExists(name)) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> seed = lmxtest::ReadFileBytes(lmxtest::FixturePath(name));
  ASSERT_FALSE(seed.empty());
  fuzztest::DumpSeeds((std::string("qcow2-") + GetParam()).c_str(), {seed});
  // The fields are big-endian: small numbers (versions, cluster bits, counts) land in the last byte.
  static const std::vector<uint32_t> values = {
      0,          1,          0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x40000000, 0xC0000000, 0x01000000, 0x02000000,
      0x03000000, 0x09000000, 0x0C000000, 0x0E000000, 0x10000000, 0x15000000, 0x20000000, 0x00020000, 0x00100000};
  fuzztest::MutateStructureSectors(seed, fuzztest::Iterations(1500), 7 + seed.size() % 5, 6, values, TestQcow2);
}

INSTANTIATE_TEST_SUITE_P(Images, Qcow2Mutation,
                         testing::Values("tiny.qcow2", "tiny-compressed.qcow2", "tiny-child.qcow2"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n;
                           for (const char* p = i.param; *p; ++p) n += std::isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

}  // namespace
