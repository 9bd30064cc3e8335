// Fuzz target over a whole disk image: the whole-disk scan with the FAT, NTFS
// and EXT2 collectors, their found partitions, ranking and state forms.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
