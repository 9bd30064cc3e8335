// The found-partition fuzz target driven by a deterministic mutation loop over
// the wiped fixture disk: FILE records, directories and superblocks garbled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "fuzz/found_tree_fuzz.h"
#include "platform/testsupport/testsupport.h"

namespace {

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// The disk up to the sector after its NTFS volume, then edits at sectors that
// carry structure (non-zero first bytes).
void MutateAndRun(const char* image, size_t keep, unsigned long iterations, unsigned long seed) {
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> original = ReadWhole(lmxtest::FixturePath(image));
  if (keep && original.size() > keep) original.resize(keep);
  LLVMFuzzerTestOneInput(original.data(), original.size());
  std::vector<size_t> hot;
  for (size_t s = 0; s + 512 <= original.size(); s += 512)
    if (original[s] != 0 && original[s] != 0xFF) hot.push_back(s);
  if (hot.empty()) hot.push_back(0);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = original;
    int edits = 1 + rng() % 32;
    for (int e = 0; e < edits; ++e) {
      size_t at = hot[rng() % hot.size()] + rng() % 512;
      switch (rng() % 5) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          static const uint32_t values[] = {0, 1, 2, 7, 8, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                            0xFFFFFFFF, 0xFFFFFF00, 512, 1000, 1024, 4096};
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 3: {  // a sector copied over another (records seen twice, out of place)
          size_t from = hot[rng() % hot.size()], to = hot[rng() % hot.size()];
          std::copy(input.begin() + from, input.begin() + from + 512, input.begin() + to);
          break;
        }
        default:
          if (rng() % 8 == 0) input.resize(rng() % (input.size() + 1));
          break;
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

TEST(FoundTreeMutation, WipedDiskNtfsVolume) { MutateAndRun("wiped.img", 34816 * 512, 120, 21); }
TEST(FoundTreeMutation, DamagedDiskNtfsVolume) { MutateAndRun("wiped-damaged.img", 34816 * 512, 60, 22); }

}  // namespace
