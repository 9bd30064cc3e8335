// Fuzz targets over the recovery side: the state store with tree loads, the
// block decompressors and the saver's compressed-unit path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// First byte: 0 even reads a state file through the store, odd the raw record stream.
extern "C" int LLVMFuzzerTestState(const uint8_t* data, size_t size);
// First byte: the method; second: the output room; the rest is the stream.
extern "C" int LLVMFuzzerTestDecompress(const uint8_t* data, size_t size);
// A header of run-list and size fields, then the device's sectors.
extern "C" int LLVMFuzzerTestSaver(const uint8_t* data, size_t size);

// Well-formed inputs of each target, for the mutation loops and as corpus seeds.
std::vector<std::vector<uint8_t>> StateFuzzSeeds();
std::vector<std::vector<uint8_t>> DecompressFuzzSeeds();
std::vector<std::vector<uint8_t>> SaverFuzzSeeds();
