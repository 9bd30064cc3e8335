// Fuzz target over carving inside an ext volume: the input is the volume
// (its own superblock, or a geometry from its first byte), carved files start
// at its first blocks, and the layout, the view, the used-block bitmaps and
// the size walks of two analysers run over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A hand-made volume holding a block-mapped file with its indirect chain, and
// the front of the fixtures' 1 KiB-block ext3 carving volume when it is there.
std::vector<std::vector<uint8_t>> ExtCarveFuzzSeeds();
