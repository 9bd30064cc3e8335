// Fuzz target over BitLocker metadata: a metadata block (and, as a startup
// key file, the same bytes) parsed, the clear-key way of opening tried, and
// the decrypted view read over a small volume whose relocations and sizes
// come from the block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The first metadata blocks of cryptsetup's Windows-made volumes when they
// are in the cache, else one made here with a clear key and a password.
std::vector<std::vector<uint8_t>> BitLockerFuzzSeeds();
