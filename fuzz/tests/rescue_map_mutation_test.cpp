// The rescue-map fuzz target driven by a deterministic mutation loop over
// mapfile texts: digits, statuses, separators and lines garbled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Feeds ddrescue mapfile texts to the target, first as written, then with one to six character
// edits per copy. Most edits draw from the characters a mapfile is made of, so that many copies
// still get past the first checks of a parser. The generator seed is fixed; only the number of
// iterations can be set from outside.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// The first map's rows join without gaps: 0x100000 + 0x200 = 0x100200, and so on. The third ends
// at 0x7FFFFFFFFFFFFE00, 512 bytes short of the signed 64-bit limit, where a small edit can
// overflow a sum.
const char* const kSeeds[] = {
    "# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n"
    "0x00120000     ?               1\n#      pos        size  status\n0x00000000  0x00100000  +\n"
    "0x00100000  0x00000200  -\n0x00100200  0x00001E00  /\n0x00102000  0x00010000  *\n0x00112000  0x7FFF0000  ?\n",
    "0 + 1\n0 1048576 +\n",
    "0x7FFFFFFFFFFFFE00 - 3\n0x7FFFFFFFFFFFFC00 0x200 -\n",
    "# old form\r\n0x0 ?\r\n0x0 0x400 +\r\n0x400 0x200 ?\r\n",
};
const char kAlphabet[] = "0123456789abcdefxX?*/-+FG# \t\r\n";
}  // namespace

TEST(RescueMapMutation, SeedsAndMutatedMapfiles) {
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 20000;
  std::mt19937 rng(49);
  for (const char* s : kSeeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
  for (unsigned long i = 0; i < iterations; ++i) {
    std::string t = kSeeds[rng() % (sizeof kSeeds / sizeof kSeeds[0])];
    const int edits = 1 + rng() % 6;
    for (int e = 0; e < edits && !t.empty(); ++e) {
      const size_t at = rng() % t.size();
      switch (rng() % 5) {
        // The - 1 leaves out the string's closing zero byte.
        case 0: t[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)]; break;
        case 1: t.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
        // erase stops at the end of the text and may empty it; the loop condition then ends the
        // edits.
        case 2: t.erase(at, 1 + rng() % 8); break;
        case 3: t.insert(at, t.substr(rng() % t.size(), 1 + rng() % 40)); break;  // a line again, overlapping
        default: t[at] = static_cast<char>(rng()); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  }
}
