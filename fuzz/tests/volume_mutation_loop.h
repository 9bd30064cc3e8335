// A deterministic mutation loop over a fixture volume for the volume fuzz
// targets' tests: the metadata at the front of the volume is garbled most.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace fuzzloop {

// Feeds a fuzz target the untouched bytes once, then a freshly garbled copy per iteration, so
// damage never builds up from round to round. Each copy gets one to twelve edits, about three
// quarters of their positions falling in the first 256 KiB. The generator's sequence is fixed by
// the C++ standard, so the same seed repeats the same run.
inline void MutateBytesAndRun(const std::vector<uint8_t>& original, unsigned long iterations, unsigned long seed,
                              int (*target)(const uint8_t*, size_t)) {
  target(original.data(), original.size());
  std::mt19937 rng(static_cast<uint32_t>(seed));
  const size_t front = std::min<size_t>(original.size(), 256 * 1024);
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = original;
    int edits = 1 + rng() % 12;
    // A cut may leave the copy empty; the check then ends the edits before a remainder by zero.
    for (int e = 0; e < edits && !input.empty(); ++e) {
      // An earlier cut may have left the copy shorter than the front, hence the second minimum.
      size_t at = rng() % 4 != 0 ? rng() % std::min(front, input.size()) : rng() % input.size();
      switch (rng() % 6) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          static const uint32_t values[] = {0, 1, 2, 3, 0x0F, 0x7F, 0x80, 0xFF, 0xFFF, 0xFFFF, 0x0FFFFFFF,
                                            0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF7, 512, 1024, 4096};
          uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          // Low byte first: 0x0FFFFFFF goes in as FF FF FF 0F, clipped at the end of the input.
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        case 3:
          if (rng() % 4 == 0) input.resize(rng() % (input.size() + 1));
          break;
        case 4: {  // a 32-byte entry or a 128-byte inode copied over another
          // Both places are whole units within the front: 256 KiB holds 2048 units of 128 bytes.
          size_t unit = rng() % 2 ? 32 : 128, n = std::min(front, input.size()) / unit;
          if (n < 2) break;
          size_t from = (rng() % n) * unit, to = (rng() % n) * unit;
          std::copy(input.begin() + from, input.begin() + from + unit, input.begin() + to);
          break;
        }
        default:  // a run of zeros (a wiped stretch)
          for (size_t k = 0, n = 1 + rng() % 512; k < n && at + k < input.size(); ++k) input[at + k] = 0;
          break;
      }
    }
    target(input.data(), input.size());
  }
}

inline void MutateVolumeAndRun(const char* image, unsigned long iterations, unsigned long seed,
                               int (*target)(const uint8_t*, size_t)) {
  // GTEST_SKIP returns from this function only; the caller carries on.
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MutateBytesAndRun(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)), iterations, seed, target);
}

}  // namespace fuzzloop
