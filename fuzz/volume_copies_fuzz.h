// Fuzz target over the copies a volume keeps: a sparse device whose front
// holds one part of the input (the primary boot sector or superblock and what
// follows) and whose backup places hold the other (an ext backup group of the
// block size the first byte names, and the device's last sectors again, where NTFS
// keeps its backup). Recognition, the ext superblock search and the ext
// reader's open (and, on the smaller layouts, its tree build) run over it,
// with one sector of the front unreadable when the input asks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An input of the target's form: the layout (block size layout % 3, backup
// group by layout / 3), the front sector read as unreadable (0xFF none), the
// device's size in sectors (0: just past the backup group), then the front
// and backup bytes (whole sectors).
std::vector<uint8_t> VolumeCopiesInput(uint8_t layout, uint8_t unreadable, uint32_t totalSectors,
                                       const std::vector<uint8_t>& front, const std::vector<uint8_t>& backup);
