// The volume-copies fuzz target driven by a deterministic mutation loop over
// fixture volumes whose primary boot sector or superblock is wiped, so that
// every run reads garbled backups the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/volume_copies_fuzz.h"
#include "platform/testsupport/testsupport.h"

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  if (at >= b.size()) return std::vector<uint8_t>(n, 0);
  std::vector<uint8_t> out(b.begin() + static_cast<long>(at),
                           b.begin() + static_cast<long>(std::min(b.size(), at + n)));
  out.resize(n, 0);
  return out;
}

// ext4 of 1 KiB blocks, its primary superblock wiped, its group 1 backup in
// place; the same bytes taken for the other block sizes; NTFS with its boot
// sector wiped and its backup at the device's end; exFAT with its main boot
// region wiped.
std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  if (lmxtest::FixtureExists("ext4-1k.img")) {
    const std::vector<uint8_t> ext = lmxtest::ReadFileBytes(lmxtest::FixturePath("ext4-1k.img"));
    std::vector<uint8_t> front = Slice(ext, 0, 256 * 1024);
    std::fill(front.begin() + 1024, front.begin() + 2048, 0);
    const std::vector<uint8_t> backup = Slice(ext, 16386 * 512, 8 * 1024);
    for (uint8_t layout : {0, 1, 2, 15}) seeds.push_back(VolumeCopiesInput(layout, 0xFF, 0, front, backup));
    seeds.push_back(VolumeCopiesInput(0, 2, 0, front, backup));
  }
  if (lmxtest::FixtureExists("ntfs.img")) {
    const std::vector<uint8_t> ntfs = lmxtest::ReadFileBytes(lmxtest::FixturePath("ntfs.img"));
    std::vector<uint8_t> front = Slice(ntfs, 0, 64 * 1024);
    std::fill(front.begin(), front.begin() + 512, 0);
    const uint32_t total = static_cast<uint32_t>(ntfs.size() / 512);
    seeds.push_back(VolumeCopiesInput(0, 0xFF, total, front, Slice(ntfs, ntfs.size() - 512, 512)));
  }
  if (lmxtest::FixtureExists("exfat.img")) {
    const std::vector<uint8_t> exfat = lmxtest::ReadFileBytes(lmxtest::FixturePath("exfat.img"));
    std::vector<uint8_t> front = Slice(exfat, 0, 64 * 1024);
    std::fill(front.begin(), front.begin() + 512, 0);
    seeds.push_back(VolumeCopiesInput(0, 11, 0, front, {}));
  }
  return seeds;
}

// LMX_FUZZ_ITERATIONS and LMX_FUZZ_SEED make a longer run of the same loop.
TEST(VolumeCopiesMutation, WipedPrimariesAndGarbledBackups) {
  const std::vector<std::vector<uint8_t>> seeds = Seeds();
  if (seeds.empty()) GTEST_SKIP() << "no fixture images";
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  const unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 600;
  std::mt19937 rng(static_cast<uint32_t>(s ? std::strtoul(s, nullptr, 10) : 1));
  // scripts/fuzz takes the seeds from here.
  if (const char* dir = std::getenv("LMX_FUZZ_SEED_DIR")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::string path = std::string(dir) + "/copies-" + std::to_string(i);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
      }
    }
  }
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  static const uint32_t values[] = {0, 1, 2, 3, 8, 255, 256, 0x7FFF, 0xFFFF, 8192, 32768, 0x7FFFFFFF, 0xFFFFFFFF};
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    // Garbled most: the superblock copies (the backup after the front) and the front's first sectors.
    const size_t frontBytes = 8 + (static_cast<size_t>(input[2]) | (static_cast<size_t>(input[3]) << 8)) * 512;
    const int edits = 1 + rng() % 6;
    for (int e = 0; e < edits; ++e) {
      size_t at;
      switch (rng() % 4) {
        case 0: at = rng() % 8; break;
        case 1: at = 8 + rng() % 4096; break;
        default: at = frontBytes + rng() % 2048; break;
      }
      if (at >= input.size()) at = input.size() - 1;
      if (rng() % 2) {
        input[at] ^= uint8_t(1u << (rng() % 8));
      } else {
        const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
        for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
