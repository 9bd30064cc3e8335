// Hand-made FAT bytes for the FAT tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/storage_device.h"
#include "storage/testing/memory_device.h"

// Writes single bytes, so the result depends neither on the byte order of the host nor on the
// alignment of p.
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// fat: 12, 16 or 32.
inline std::vector<uint8_t> MakeFatBootSector(int fat, int spc, int reserved, int fats, int rootEntries,
                                              uint32_t total, uint32_t spf, uint32_t rootCluster) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  PutLe16(s.data() + 11, 512);
  s[13] = static_cast<uint8_t>(spc);
  PutLe16(s.data() + 14, static_cast<uint16_t>(reserved));
  s[16] = static_cast<uint8_t>(fats);
  PutLe16(s.data() + 17, static_cast<uint16_t>(rootEntries));
  s[21] = 0xF8;
  // FAT32 keeps its total and its sectors per FAT in 32-bit fields, so the 16-bit ones at offsets
  // 19 and 22 stay zero.
  if (fat == 32) {
    PutLe32(s.data() + 32, total);
    PutLe32(s.data() + 36, spf);
    PutLe32(s.data() + 44, rootCluster);
    std::memcpy(s.data() + 82, "FAT32   ", 8);
  } else {
    // A total that fits goes into the 16-bit field, a larger one into the 32-bit field, and the
    // other stays zero: 20000 lands at offset 19, 123456 would land at 32.
    if (total < 65536) PutLe16(s.data() + 19, static_cast<uint16_t>(total));
    else PutLe32(s.data() + 32, total);
    PutLe16(s.data() + 22, static_cast<uint16_t>(spf));
    std::memcpy(s.data() + 54, fat == 12 ? "FAT12   " : "FAT16   ", 8);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}
