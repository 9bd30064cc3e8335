// Fuzz target over an APFS container: recognition and the tree build (live
// and deleted) with a walk over every node and its runs. The input is a
// sparse container, so that a whole one fits: records of a 4-byte block
// number and that block's 4096 bytes; blocks not given read as zeros. Every
// block given whose number has bit 31 clear gets its object checksum set
// again, so damage reaches the parsers behind the checksums.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A container image in the input's form: its blocks that are not all zeros.
std::vector<uint8_t> ApfsFuzzInputOf(const std::vector<uint8_t>& image);
