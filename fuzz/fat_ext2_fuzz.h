// Fuzz target over a whole volume image: the FAT quick build and the EXT2/EXT3
// volume build, then a walk over the tree and its runs.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
