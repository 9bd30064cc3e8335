// TIFF: the first image file directory gives the strips, the directory itself
// and the values it keeps out of line; the file ends at the furthest of them.
// Directories chained after the first are not followed.
#include <algorithm>
#include <vector>

#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;        // the 4-byte field as a number
  uint8_t valueRaw[4];   // and as it stands, for values kept inline
};

class Tiff {
 public:
  Tiff(RawFileWindowReader* reader, bool big) : m_reader(reader), m_big(big) {}
  uint16_t U16(const uint8_t* p) const { return m_big ? RawBE16(p) : RawU16(p); }
  uint32_t U32(const uint8_t* p) const { return m_big ? RawBE32(p) : RawU32(p); }
  // Value i of an entry's list of 16- or 32-bit numbers, read in pieces of at
  // most 512 bytes; false when the list cannot be read.
  bool ReadList(const Entry& e, uint32_t first, uint32_t n, std::vector<uint32_t>* out) const {
    const uint32_t width = e.type == 3 ? 2 : 4;
    out->clear();
    if (uint64_t(e.count) * width <= 4) {  // inline
      for (uint32_t i = first; i < first + n && i < e.count; ++i)
        out->push_back(width == 2 ? U16(e.valueRaw + 2 * i) : U32(e.valueRaw));
      return true;
    }
    const uint32_t perPiece = 512 / width;
    uint32_t i = first;
    while (i < first + n && i < e.count) {
      const uint8_t* p = m_reader->GetBytesAt(uint64_t(e.value) + uint64_t(i) * width);
      if (!p) return false;
      for (uint32_t k = 0; k < perPiece && i < first + n && i < e.count; ++k, ++i)
        out->push_back(width == 2 ? U16(p + 2 * k) : U32(p + 4 * k));
    }
    return true;
  }

 private:
  RawFileWindowReader* m_reader;
  bool m_big;
};

uint64_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The size of the file whose header is at offset 0; 0 when the directory
// cannot be read.
uint64_t FirstDirectorySize(RawFileWindowReader& reader, bool big, uint64_t max) {
  Tiff t(&reader, big);
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return 0;
  uint64_t directory = t.U32(p + 4);
  if (directory > max) return 0;
  p = reader.GetBytesAt(directory);
  if (!p) return 0;
  uint32_t count = t.U16(p);
  if (count > 512) return 0;

  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    RawWalkPump(i);
    p = reader.GetBytesAt(directory + 2 + 12ULL * i);
    if (!p) return 0;
    Entry e;
    e.tag = t.U16(p);
    e.type = t.U16(p + 2);
    e.count = t.U32(p + 4);
    e.value = t.U32(p + 8);
    for (int k = 0; k < 4; ++k) e.valueRaw[k] = p[8 + k];
    entries.push_back(e);
  }

  uint64_t size = directory + 2 + 12ULL * count + 4;
  const Entry* offsets = nullptr;
  const Entry* counts = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    RawWalkPump(i);
    const Entry& e = entries[i];
    uint64_t bytes = RawSatMul(e.count, TypeSize(e.type));
    bool outOfLine = bytes > 4;
    if (outOfLine) size = std::max(size, RawSatAdd(e.value, bytes));
    switch (e.tag) {
      case 258:
      case 271:
      case 272:
        if (outOfLine && !reader.GetBytesAt(e.value)) return 0;
        break;
      case 273:
      case 279:
        // A list longer than a file of the maximum size can hold is no list.
        if (e.count > max / 2) return 0;
        if (e.count > 1 && (e.type == 3 ? 2ULL : 4ULL) * e.count > 4 && !reader.GetBytesAt(e.value)) return 0;
        (e.tag == 273 ? offsets : counts) = &e;
        break;
      default:
        break;
    }
  }
  if (!counts) return 0;

  // Strips: the offset and byte count of the same index, taken in pieces so
  // that a long list never needs a buffer of its own size. A byte count
  // without an offset counts only in the sum.
  const uint32_t kPiece = 16384;
  uint64_t sum = 0, furthest = 0;
  std::vector<uint32_t> c, s;
  for (uint32_t first = 0; first < counts->count; first += kPiece) {
    RawWalkPump(first / kPiece);
    if (!t.ReadList(*counts, first, kPiece, &c)) return 0;
    if (offsets && !t.ReadList(*offsets, first, kPiece, &s)) return 0;
    if (!offsets) s.clear();
    for (size_t i = 0; i < c.size(); ++i) {
      sum += c[i];
      if (i < s.size()) furthest = std::max(furthest, uint64_t(s[i]) + c[i]);
    }
  }
  size = std::max(size, std::max(sum, furthest));
  return size;
}

}  // namespace

// Byte 0 of every accepted sector: "II" or "MM".
const RawSignatureKey FileTIFAnalyser::kSignatureKey = {0, 2, {0x49, 0x4D}};

BOOL FileTIFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "II*\0", 4) && !RawSame(sector, "MM\0*", 4)) return FALSE;
  const uint32_t raw = GetCameraRawType(sector);
  if (raw != 0 && !keptTypes.Has(raw)) return FALSE;  // a camera raw's analyser takes it
  hit->dwFileType = 60;
  return TRUE;
}

BOOL FileTIFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  uint8_t first[512];
  if (!device->ReadSectors(first, hit->llStartSector, 1)) return FALSE;
  bool little = RawSame(first, "II*\0", 4);
  bool big = RawSame(first, "MM\0*", 4);
  if (!little && !big) return TRUE;
  // A camera raw kept as a TIFF: the walk over all its directories.
  if (GetCameraRawType(first) != 0) return WalkCameraRaw(hit, device);
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  hit->llFileSize = FirstDirectorySize(reader, big, RawMaxFileSize());
  return TRUE;
}
