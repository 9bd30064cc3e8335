// The small NTFS volume of the NTFS fuzz targets: a boot sector with `spc`
// sectors a cluster, the MFT at cluster 4 and its mirror at cluster 40, the
// record size from bit 0 of the input's first byte (4 KiB when set, else
// 1 KiB), and the rest of the input laid from the MFT on as far as it fits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/testing/memory_device.h"

inline void LayOutFuzzNtfsVolume(MemoryDevice* dev, uint8_t spc, const uint8_t* data, size_t size) {
  const size_t mftOffset = 4 * size_t(spc) * 512;
  uint8_t* b = dev->bytes.data();
  std::memcpy(b + 3, "NTFS    ", 8);
  b[0x0C] = 0x02;
  b[0x0D] = spc;
  uint64_t total = dev->bytes.size() / 512 - 1, mft = 4, mirr = 40;
  std::memcpy(b + 0x28, &total, 8);
  std::memcpy(b + 0x30, &mft, 8);
  std::memcpy(b + 0x38, &mirr, 8);
  b[0x40] = (size > 0 && (data[0] & 1)) ? 0xF4 : 0xF6;
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  if (size > 1) {
    size_t n = size - 1 < dev->bytes.size() - mftOffset ? size - 1 : dev->bytes.size() - mftOffset;
    std::memcpy(b + mftOffset, data + 1, n);
  }
}
