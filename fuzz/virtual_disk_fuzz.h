// Fuzz targets over other tools' disk images: one per reader.
#pragma once
#include <cstddef>
#include <cstdint>

enum VirtualDiskFuzzFormat { kFuzzVhd = 0, kFuzzVhdx = 1, kFuzzVdi = 2, kFuzzVmdk = 3 };

// The input is the image file; a parent or extent it names is a copy of the
// input (once), raw bytes after that. The image opens or is refused; its reads
// stay in their buffers and end.
// Seeds: the small images of each format in the fixtures' vimages/tiny-*.
int TestVirtualDisk(int format, const uint8_t* data, size_t size);
