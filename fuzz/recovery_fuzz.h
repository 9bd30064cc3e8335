// Fuzz targets over the recovery side: the state store with tree loads, the
// block decompressors and the saver's compressed-unit path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

// A section that no loader reads, read by the state target in pieces of every size.
const GUID kOtherSection = {0x7EEE0002u, 0x0506, 0x0708, {8, 7, 6, 5, 4, 3, 2, 1}};

// First byte mod 3: 0 a state file through the store, 1 a tree's raw record
// stream, 2 the run-list, MFT and partition records' stream.
extern "C" int LLVMFuzzerTestState(const uint8_t* data, size_t size);
// First byte: the method; second: the output room; the rest is the stream.
extern "C" int LLVMFuzzerTestDecompress(const uint8_t* data, size_t size);
// A header of run-list and size fields, then the device's sectors.
extern "C" int LLVMFuzzerTestSaver(const uint8_t* data, size_t size);
// First byte even: a UTF-16LE name field follows; odd: an ext name's bytes.
extern "C" int LLVMFuzzerTestNames(const uint8_t* data, size_t size);

// Well-formed inputs of each target, for the mutation loops and as corpus seeds.
std::vector<std::vector<uint8_t>> StateFuzzSeeds();
std::vector<std::vector<uint8_t>> DecompressFuzzSeeds();
std::vector<std::vector<uint8_t>> SaverFuzzSeeds();
std::vector<std::vector<uint8_t>> NamesFuzzSeeds();
