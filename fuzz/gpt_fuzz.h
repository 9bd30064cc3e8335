// Fuzz target over a GPT disk: the first byte says which header CRCs the
// target makes right again, so that garbled fields get past the CRC checks;
// the rest is the disk, read by the GPT reader at both block sizes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Inputs the mutations start from: sound primary and backup copies on disks of
// 512- and 4096-byte blocks, and one with the primary lost.
std::vector<std::vector<uint8_t>> GptFuzzSeeds();
// Byte offsets of seed i worth mutating more often (the headers and the first entries).
std::vector<size_t> GptFuzzHotSpots(size_t seed);
