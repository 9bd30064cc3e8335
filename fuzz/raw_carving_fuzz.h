// Fuzz target over the raw analysers: every analyser's signature check on the
// first sector and its size walk over a device of exactly the input, the same
// bytes read as a user signature script, and the RAW search over them with a
// tiny ring.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Two signature scripts, and files of the carved formats from the fixture
// folder (the start of each planted file) when the fixtures are there.
std::vector<std::vector<uint8_t>> RawCarvingFuzzSeeds();
