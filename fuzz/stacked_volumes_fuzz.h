// Fuzz target over software-RAID superblocks and LVM2 metadata text: the
// input's first 4 KiB is the superblock every member of a small array
// carries (its role and checksum set per member), the rest is the text of a
// volume group's metadata on two physical volumes. Everything found is
// assembled and read end to end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> StackedVolumesFuzzSeeds();
