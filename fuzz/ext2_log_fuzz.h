// Fuzz targets of ext4's own structures: extent trees (ext2_extents_fuzz.cpp)
// and the journal's log (ext2_journal_fuzz.cpp); each file is one target.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
