// Fuzz target over the raw analysers: every analyser's signature check on the
// first sector and its size walk over a device of exactly the input, and the
// RAW search over the same bytes with a tiny ring.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Files of the carved formats from the fixture folder (the start of each
// planted file), or none when the fixtures are not there.
std::vector<std::vector<uint8_t>> RawCarvingFuzzSeeds();
