// Fuzz target over a whole disk image: partition tables, file-system
// recognition and the read-window cache. Seeds are small disks of each kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Valid disks the mutations start from: MBR with an EBR chain, GPT, superfloppy.
std::vector<std::vector<uint8_t>> StorageFuzzSeeds();
// Byte offsets of seed i worth mutating more often (table and boot-sector headers).
std::vector<size_t> StorageFuzzHotSpots(size_t seed);
