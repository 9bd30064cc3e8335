// Deterministic mutation loops over the disk-image, quick-search and NTFS
// file-data fuzz targets. LMX_FUZZ_ITERATIONS runs longer loops;
// LMX_FUZZ_SEED_DIR receives the seeds as corpora.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/image_fuzz.h"
#include "fuzz/tests/mutation_settings.h"
#include "fuzz/tests/sector_mutation.h"
#include "platform/testsupport/testsupport.h"

namespace {

typedef int (*Target)(const uint8_t*, size_t);

using fuzztest::DumpSeeds;
using fuzztest::Iterations;

const std::vector<uint32_t> kValues = {0, 1, 2, 7, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 512, 1024,
                                       4096, 131072, 131334, 131335};

// The front of a fixture image after a settings byte and `gap` zero sectors.
std::vector<uint8_t> FixtureFront(const char* image, size_t bytes, size_t skip, size_t gap, uint8_t settings) {
  std::vector<uint8_t> b = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  std::vector<uint8_t> out(1 + gap * 512, 0);
  out[0] = settings;
  if (b.size() > skip) out.insert(out.end(), b.begin() + long(skip), b.begin() + long(std::min(b.size(), skip + bytes)));
  return out;
}

}  // namespace

// The writer's own images with their index entries, header counts, part
// bytes and part-list choices garbled: each opens or is refused with a
// reason, and no read leaves its buffer.
TEST(DiskImageMutation, DamagedImagesOpenOrAreRefused) {
  const auto seeds = DiskImageFuzzSeeds();
  ASSERT_EQ(6u, seeds.size());
  DumpSeeds("disk_image", seeds);
  for (size_t i = 0; i < seeds.size(); ++i) {
    SCOPED_TRACE(i);
    fuzztest::MutateStructureSectors(seeds[i], Iterations(60), 0x1A6E + i, 6, kValues, LLVMFuzzerTestDiskImage);
    // The header's counts and the first entries, where most of the damage bites.
    std::mt19937 rng(uint32_t(77 + i));
    for (unsigned long k = 0; k < Iterations(60); ++k) {
      std::vector<uint8_t> input = seeds[i];
      input[0] = uint8_t(rng());
      for (int e = 0; e < 3; ++e) {
        const size_t at = 5 + 256 + rng() % 300;  // method, heads, counts, entries
        const uint32_t v = kValues[rng() % kValues.size()];
        for (int b = 0; b < 4 && at + b < input.size(); ++b) input[at + b] = uint8_t(v >> (8 * b));
      }
      LLVMFuzzerTestDiskImage(input.data(), input.size());
    }
  }
}

// The recognisers at the starts of real volumes with their boot sectors,
// FAT starts, system records and superblocks garbled.
TEST(QuickSearchMutation, GarbledVolumeStarts) {
  const char* images[] = {"fat32.img", "fat16.img", "ntfs.img", "ext2-128.img"};
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* image : images) {
    if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
    // An EXT2 volume is taken only when its group descriptors are there: the whole image.
    const size_t bytes = std::string(image).find("ext2") == 0 ? 8u << 20 : 1u << 20;
    seeds.push_back(FixtureFront(image, bytes, 0, 63, 0));
  }
  DumpSeeds("quick_search", seeds);
  for (size_t i = 0; i < seeds.size(); ++i) {
    SCOPED_TRACE(images[i]);
    fuzztest::MutateStructureSectors(seeds[i], Iterations(80), 0x9C0 + i, 8, kValues, LLVMFuzzerTestQuickSearch);
  }
}

// The files of a real NTFS volume's MFT read as the saver reads them, with
// their records garbled: resident values, $EFS streams and run lists.
TEST(NtfsDataMutation, GarbledFileRecords) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture images";
  // The MFT at cluster 4 of 8 sectors, and the data behind it.
  std::vector<std::vector<uint8_t>> seeds = {FixtureFront("ntfs.img", 1 << 20, 16384, 0, 0),
                                             FixtureFront("ntfs.img", 300 * 1024, 16384, 0, 0)};
  DumpSeeds("ntfs_data", seeds);
  for (size_t i = 0; i < seeds.size(); ++i)
    fuzztest::MutateStructureSectors(seeds[i], Iterations(40), 0xDA7A + i, 8, kValues, LLVMFuzzerTestNtfsData);
}
