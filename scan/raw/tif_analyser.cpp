// TIFF: the first image file directory gives the strips, the directory itself
// and the values it keeps out of line; the file ends at the furthest of them.
// Directories chained after the first are not followed.
#include <algorithm>
#include <vector>

#include "scan/raw/camraw_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/tif_analyser.h"
#include "scan/raw/raw_byte_scan.h"
#include "scan/raw/tiff_directory.h"

namespace {

// The size of the file whose header is at offset 0; 0 when the directory
// cannot be read.
uint64_t FirstDirectorySize(RawFileWindowReader& reader, bool big, uint64_t max) {
  const TiffOrder t{big};
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return 0;
  uint64_t directory = t.U32(p + 4);
  if (directory > max) return 0;
  p = reader.GetBytesAt(directory);
  if (!p) return 0;
  uint32_t count = t.U16(p);
  if (count > 512) return 0;

  std::vector<TiffEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    RawWalkPump(i);
    p = reader.GetBytesAt(directory + 2 + 12ULL * i);
    if (!p) return 0;
    entries.push_back(ReadTiffEntry(t, p));
  }

  uint64_t size = directory + 2 + 12ULL * count + 4;
  const TiffEntry* offsets = nullptr;
  const TiffEntry* counts = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    RawWalkPump(i);
    const TiffEntry& e = entries[i];
    const uint32_t value = t.U32(e.raw);
    uint64_t bytes = RawSatMul(e.count, TiffTypeBytes(e.type));
    bool outOfLine = bytes > 4;
    if (outOfLine) size = std::max(size, RawSatAdd(value, bytes));
    switch (e.tag) {
      case 258:
      case 271:
      case 272:
        if (outOfLine && !reader.GetBytesAt(value)) return 0;
        break;
      case 273:
      case 279:
        // A list longer than a file of the maximum size can hold is no list.
        if (e.count > max / 2) return 0;
        if (e.count > 1 && (e.type == 3 ? 2ULL : 4ULL) * e.count > 4 && !reader.GetBytesAt(value)) return 0;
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
    if (!ReadTiffList(&reader, t, *counts, first, kPiece, &c)) return 0;
    if (offsets && !ReadTiffList(&reader, t, *offsets, first, kPiece, &s)) return 0;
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

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kTIFFormats[] = {
    {60, "TIF", "Tagged Image File", "(.tif)", kRawTreeGraphics, 29, &kRawTIFAnalyser, nullptr},
};
const uint32_t kTIFLeaves[] = {kRawTypeCR2, kRawTypeNEF, kRawTypeARW, kRawTypeDNG};
}  // namespace

extern const RawAnalyserClass kRawTIFAnalyser =
    RawAnalyserOf<FileTIFAnalyser>(kTIFFormats, kTIFLeaves);
