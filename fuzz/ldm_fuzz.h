// Fuzz target over an LDM database: the VBLK records of a disk group written
// into the databases of three small dynamic disks, then read, linked and
// assembled into volumes that are read end to end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The VBLK blocks of generated disk groups: every layout, '4' and 'D' disk
// records, records of two blocks.
std::vector<std::vector<uint8_t>> LdmFuzzSeeds();
