// Fuzz target over a whole disk image: the whole-disk scan, then the tree of
// every partition it found built by the collector that found it, also from a
// record whose geometry the input's first bytes garble.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
