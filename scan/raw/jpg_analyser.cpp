// JPEG: the header segments up to the start of scan, then a scan of the
// entropy-coded data for the end marker.
#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

enum Variant { kJfif, kExif, kPlain };

}  // namespace

// Byte 0 of every accepted sector: SOI marker.
const RawSignatureKey FileJPGAnalyser::kSignatureKey = {0, 1, {0xFF}};

BOOL FileJPGAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0xFF || sector[1] != 0xD8 || sector[2] != 0xFF) return FALSE;
  uint8_t m = sector[3];
  if (m != 0xE0 && m != 0xE1 && m != 0xDB) return FALSE;
  if (!RawSameNoCase(sector + 6, "JFIF", 4) && !RawSameNoCase(sector + 6, "Exif", 4) && m != 0xDB) return FALSE;
  hit->dwFileType = 33;
  return TRUE;
}

BOOL FileJPGAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  Variant variant = kPlain;
  if (RawSameNoCase(p + 6, "JFIF", 4)) {
    if (!RawSame(p + 6, "JFIF", 4)) return FALSE;
    variant = kJfif;
  } else if (RawSameNoCase(p + 6, "Exif", 4)) {
    variant = kExif;
  }
  if (p[2] != 0xFF) return FALSE;
  uint8_t marker = p[3];
  uint64_t position = 2;
  uint64_t width = 0, height = 0;
  bool frame = false;
  for (uint64_t segment = 0;; ++segment) {
    RawWalkPump(segment);
    if (position > max) return FALSE;
    p = reader.GetBytesAt(position);
    if (!p) return FALSE;
    uint64_t length = 0;
    bool last = false;
    if (marker == 0xC0) {
      if (p[4] != 8) return FALSE;
      height = RawBE16(p + 5);
      width = RawBE16(p + 7);
      if (variant != kExif && p[9] != 3) return FALSE;
      frame = true;
      length = RawBE16(p + 2);
    } else if (marker == 0xDA) {
      if (!frame) return FALSE;
      if (variant != kExif && p[4] != 3) return FALSE;
      length = RawBE16(p + 2);
      last = true;
    } else if (marker == 0xFF) {
      length = 0;
    } else {
      length = RawBE16(p + 2);
    }
    position += length + 2;
    p = reader.GetBytesAt(position);
    if (!p) return FALSE;
    marker = p[1];
    if (last) break;
  }

  // The entropy-coded data, up to FF D9: at most W x H x 3 bytes (64-bit, so
  // 65535 x 65535 cannot wrap) and never past the maximum.
  const uint64_t data = position;
  const uint64_t limit = width * height * 3;
  if (p[0] == 0xFF && p[1] == 0xD9) {
    hit->llFileSize = data + 2;
    return TRUE;
  }
  RawByteCursor cursor(&reader, 2);
  uint64_t k = limit == 0 ? 0 : 1;
  for (; k < limit; ++k) {
    if ((k & 511) == 0) RawWalkPump(k >> 9);
    if (data + k > max) break;
    const uint8_t* q = cursor.At(data + k);
    if (!q || (q[0] == 0xFF && q[1] == 0xD9)) break;
    if (q[0] != 0xFF) {
      // Pass over the bytes before the next 0xFF, within the limit and the maximum.
      uint64_t end = limit < max - data + 1 ? limit : max - data + 1;
      uint64_t next = cursor.Find(data + k, 0xFF, data + end) - data;
      if (next > k + 1) {
        RawWalkPumpPassed(k + 1, next);
        k = next - 1;
      }
    }
  }
  hit->llFileSize = data + k + 2;
  return TRUE;
}
