// Fuzz target over an HFS+ volume image: recognition, the tree build (live
// and deleted) with a walk over every node and its runs, and the scan's
// collector with the trees of the volumes it finds.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
