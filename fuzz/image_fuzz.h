// Fuzz targets over the program's own disk images, the quick search's
// partition recognisers and the NTFS saver's file-data readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// An image in one input: u8 flags, u32 index length, the index bytes, then
// the part files, each u32 length and bytes. The flags pick how the part
// list names the parts (a full path, a relative one, a missing file, an
// empty line). The image opens or is refused; reads stay in their buffers.
extern "C" int LLVMFuzzerTestDiskImage(const uint8_t* data, size_t size);
// Images the program's writer made, of every method, whole and split.
std::vector<std::vector<uint8_t>> DiskImageFuzzSeeds();

// A disk: u8 of settings, then its sectors. Every candidate sector of the
// disk (each 63rd, bounded) is put to the FAT, NTFS and EXT2 recognisers,
// and a window found is read at its ends.
extern "C" int LLVMFuzzerTestQuickSearch(const uint8_t* data, size_t size);

// An NTFS volume whose MFT holds the input (first byte: record size and
// cluster size); every file of its tree is read as the saver reads it:
// resident data, the $EFS stream, the plain or compressed copy.
extern "C" int LLVMFuzzerTestNtfsData(const uint8_t* data, size_t size);
