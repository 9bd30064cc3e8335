// The office text fuzz target driven by a deterministic mutation loop over
// the viewer's test documents (written by LibreOffice).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(OfficeTextMutation, SeedsAndMutatedDocuments) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* name : {"letter.doc", "workbook.xls"})
    seeds.push_back(lmxtest::ReadFileBytes(lmxtest::NativePath(std::string(LMX_OFFICE_DOCUMENTS) + name)));
  for (const auto& s : seeds) ASSERT_GT(s.size(), 2048u);
  const char* n = std::getenv("LMX_FUZZ_ITERATIONS");
  const char* s = std::getenv("LMX_FUZZ_SEED");
  const unsigned long iterations = n ? std::strtoul(n, nullptr, 10) : 2000;
  std::mt19937 rng(uint32_t(s ? std::strtoul(s, nullptr, 10) : 1));
  // Where the dangerous numbers sit: the header's table and directory
  // fields and the first sectors, where the streams' headers lie.
  static const uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFA,
                                    0xFFFFFFFE, 0xFFFFFFFF, 9, 12, 512, 4096};
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  for (unsigned long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    const int edits = 1 + rng() % 6;
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const size_t at = rng() % 3 == 0 ? rng() % (input.size() < 512 ? input.size() : 512) : rng() % input.size();
      switch (rng() % 4) {
        case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: input[at] = uint8_t(rng()); break;
        case 2: {
          const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          for (int k = 0; k < 4 && at + k < input.size(); ++k) input[at + k] = uint8_t(v >> (8 * k));
          break;
        }
        default: input.resize(1 + rng() % input.size()); break;
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
