// The VHD, VHDX, VDI and VMDK fuzz targets driven by a deterministic mutation
// loop over small images that qemu-img made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/tests/mutation_settings.h"
#include "fuzz/tests/sector_mutation.h"
#include "fuzz/virtual_disk_fuzz.h"
#include "platform/testsupport/testsupport.h"

namespace {

// Pairs an image with the format number its reader is chosen by, and runs one test per pair. The
// test loads the image, shortens a large VHDX, stores the format in a global and starts the shared
// sector loop, which calls back through a plain function for each input.
struct Seeded {
  int format;
  const char* name;
};

// The loop takes a bare function pointer, which cannot carry the format along, so RunFormat reads
// it from here. Tests in one process must therefore not run at the same time.
int g_format = 0;
int RunFormat(const uint8_t* data, size_t size) { return TestVirtualDisk(g_format, data, size); }

class VirtualDiskMutation : public testing::TestWithParam<Seeded> {};

TEST_P(VirtualDiskMutation, SeedAndMutatedImages) {
  const Seeded s = GetParam();
  const std::string name = std::string("vimages/") + s.name;
  if (!lmxtest::FixtureExists(name)) GTEST_SKIP() << "fixture images not made";
  std::vector<uint8_t> seed = lmxtest::ReadFileBytes(lmxtest::FixturePath(name));
  ASSERT_FALSE(seed.empty());
  // Only the VHDX's headers and tables (its blocks then lie past the end), so that a copy is cheap.
  if (s.format == kFuzzVhdx && seed.size() > (4u << 20)) seed.resize(4u << 20);
  fuzztest::DumpSeeds((std::string("vdisk-") + std::to_string(s.format)).c_str(), {seed});
  // Must come before the loop, which runs the unchanged seed at once; otherwise the format of the
  // previous test would be used.
  g_format = s.format;
  static const std::vector<uint32_t> values = {0,          1,          2,     0x7F,   0x80,       0xFF,     0xFFFF,
                                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 512, 4096, 0x100000};
  // The generator seed follows the format, so the VMDK images share one random sequence but differ
  // in the sectors it lands on.
  fuzztest::MutateStructureSectors(seed, fuzztest::Iterations(400), 1 + s.format, 6, values, RunFormat);
}

INSTANTIATE_TEST_SUITE_P(Readers, VirtualDiskMutation,
                         testing::Values(Seeded{kFuzzVhd, "tiny.vhd"}, Seeded{kFuzzVhdx, "tiny.vhdx"},
                                         Seeded{kFuzzVdi, "tiny.vdi"}, Seeded{kFuzzVmdk, "tiny-sparse.vmdk"},
                                         Seeded{kFuzzVmdk, "tiny-flat.vmdk"}, Seeded{kFuzzVmdk, "tiny-child.vmdk"}),
                         [](const testing::TestParamInfo<Seeded>& i) {
                           // Turns "tiny-flat.vmdk" into "tiny_flat_vmdk". The results must stay
                           // distinct, since GoogleTest rejects duplicate names.
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p) n += std::isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

}  // namespace
