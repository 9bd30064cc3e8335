// Fuzz target over a whole disk image: the FAT and EXT2 collectors of the
// whole-disk scan, then the tree of every partition they found, built as
// after the scan and again from the records' state forms.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
