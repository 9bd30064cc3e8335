// TIFF directory entries as the TIFF and camera raw analysers read them: the
// byte order, one 12-byte entry, and the lists of numbers an entry keeps.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/raw/raw_byte_scan.h"
#include "scan/raw_analyser.h"

struct TiffOrder {
  bool big;
  uint16_t U16(const uint8_t* p) const { return big ? RawBE16(p) : RawU16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? RawBE32(p) : RawU32(p); }
};

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count;
  uint8_t raw[4];  // the value field as it stands: the value, or its offset
};

inline TiffEntry ReadTiffEntry(const TiffOrder& o, const uint8_t* p) {
  TiffEntry e;
  e.tag = o.U16(p);
  e.type = o.U16(p + 2);
  e.count = o.U32(p + 4);
  std::memcpy(e.raw, p + 8, 4);
  return e;
}

// The bytes one value of a field type takes; 0 for a type no reader knows.
inline uint64_t TiffTypeBytes(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Values first .. first + n - 1 (those below the count) of an entry's list of
// 16-bit (type 3) or 32-bit numbers, inline when they fit in the value field,
// else read in pieces of at most 512 bytes; false when the list cannot be read.
inline bool ReadTiffList(RawFileWindowReader* reader, const TiffOrder& o, const TiffEntry& e, uint32_t first,
                         uint32_t n, std::vector<uint32_t>* out) {
  const uint32_t width = e.type == 3 ? 2 : 4;
  out->clear();
  if (uint64_t(e.count) * width <= 4) {
    for (uint32_t i = first; i < first + n && i < e.count; ++i)
      out->push_back(width == 2 ? o.U16(e.raw + 2 * i) : o.U32(e.raw));
    return true;
  }
  const uint32_t perPiece = 512 / width;
  uint32_t i = first;
  while (i < first + n && i < e.count) {
    const uint8_t* p = reader->GetBytesAt(uint64_t(o.U32(e.raw)) + uint64_t(i) * width);
    if (!p) return false;
    for (uint32_t k = 0; k < perPiece && i < first + n && i < e.count; ++k, ++i)
      out->push_back(width == 2 ? o.U16(p + 2 * k) : o.U32(p + 4 * k));
  }
  return true;
}
