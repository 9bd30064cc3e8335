// DWG drawings: newer versions end with a copy of their file header, older
// ones list their sections in locator records.
#include <cstring>

#include "scan/raw/dwg_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// Sizes a drawing by a route that depends on its version string. The match sets only the type;
// ComputeFileSize reads the start of the file again, and the version's index in this table picks
// the route: 0 searches for the trailing header copy, 1, 2, 3 and 5 read the section locators, and
// 4 gets no size. Reordering the table therefore means changing the switch as well.
const char* const kVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"};
const uint8_t kHeaderMark[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                 0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
const uint8_t kPreviewMark[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                  0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
const uint64_t kCopySearchEnd = 524288000;  // 500 MiB

int Version(const uint8_t* p) {
  for (int i = 0; i < 6; ++i)
    if (RawSame(p, kVersions[i], 6) && p[6] == 0 && p[7] == 0) return i;
  return -1;
}

BOOL TrailingCopy(RawFileWindowReader& reader, CRawFileInfo* hit) {
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(128);
  if (!p || std::memcmp(p, kHeaderMark, 16) != 0) return FALSE;
  RawByteCursor cursor(&reader, 16);
  // The search starts just past the first mark (128 + 16), which would otherwise be found as its
  // own copy.
  uint64_t x = 144;
  for (uint64_t step = 0;; ++step) {
    if ((step & 511) == 0) RawWalkPump(step >> 9);
    if (x > max) break;
    const uint8_t* q = cursor.At(x);
    if (!q) {
      // Data that ends within the first 512 bytes is a failure; further on, the offset reached
      // becomes the size.
      if (x <= 512) return FALSE;
      break;
    }
    if (std::memcmp(q, kHeaderMark, 16) == 0) {
      // The file ends 108 bytes after the start of the second mark: a mark at 50000 gives 50108.
      hit->llFileSize = x + 108;
      return TRUE;
    }
    if (++x >= kCopySearchEnd) break;
  }
  hit->llFileSize = x;
  return TRUE;
}

// Takes the section with the highest address as the last one, so its address plus its size is the
// file's end: records (1000, 200) and (5000, 300) give 5300, in whichever order they come.
BOOL SectionLocators(RawFileWindowReader& reader, CRawFileInfo* hit) {
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  const uint32_t preview = RawU32(p + 13);
  const uint32_t records = RawU32(p + 21);
  if (preview == 0 || records < 1 || records > 100) return FALSE;
  p = reader.GetBytesAt(preview);
  // The preview mark must lie where the header points before the locator records are used.
  if (!p || std::memcmp(p, kPreviewMark, 16) != 0) return FALSE;
  // Up to 100 records of 9 bytes run past one read's 512 bytes: each record
  // is read where it lies.
  uint32_t bestAddress = 0, bestSize = 0;
  bool any = false;
  for (uint32_t i = 0; i < records; ++i) {
    const uint8_t* r = reader.GetBytesAt(25 + 9ULL * i);
    if (!r) return FALSE;
    uint32_t address = RawU32(r + 1), size = RawU32(r + 5);
    if (!any || address > bestAddress) {
      bestAddress = address;
      bestSize = size;
      any = true;
    }
  }
  if (bestAddress == 0 || bestSize == 0) return FALSE;
  // Widened first, so that the sum of two 32-bit values can't wrap.
  hit->llFileSize = uint64_t(bestAddress) + bestSize;
  return TRUE;
}

}  // namespace

// Byte 0 of every accepted sector: "AC10xx" version.
const RawSignatureKey FileDWGAnalyser::kSignatureKey = {0, 1, {0x41}};

BOOL FileDWGAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (Version(sector) < 0) return FALSE;
  hit->dwFileType = 22;
  return TRUE;
}

BOOL FileDWGAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  switch (Version(p)) {
    case 0: return TrailingCopy(reader, hit);
    case 1: case 2: case 3: case 5: return SectionLocators(reader, hit);
    default: return FALSE;
  }
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kDWGFormats[] = {
    {22, "DWG", "AutoCAD Drawing file", "(.dwg)", kRawTreeGraphics, 13, &kRawDWGAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawDWGAnalyser = RawAnalyserOf<FileDWGAnalyser>(kDWGFormats);
