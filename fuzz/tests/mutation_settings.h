// What the environment asks of the mutation loop tests: LMX_FUZZ_ITERATIONS
// runs longer loops, LMX_FUZZ_SEED_DIR receives the seeds as corpora.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzztest {

inline unsigned long Iterations(unsigned long normal) {
  const char* v = std::getenv("LMX_FUZZ_ITERATIONS");
  return v && *v ? std::strtoul(v, nullptr, 10) : normal;
}

inline void DumpSeeds(const char* name, const std::vector<std::vector<uint8_t>>& seeds) {
  const char* dir = std::getenv("LMX_FUZZ_SEED_DIR");
  if (!dir || !*dir) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(dir) + "/" + name + "-" + std::to_string(i);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace fuzztest
