// Fuzz target over an exFAT volume image: recognition, the tree build (live
// and deleted) with a walk over every node and its runs, and the quick
// search's recogniser at the image's start, and the scan's collector with
// the trees of the volumes it finds.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
