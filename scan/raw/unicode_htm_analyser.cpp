// HTML in UTF-16 (little-endian, with a byte-order mark): a scan of 16-bit
// characters for the closing tag within the first MiB.
#include "scan/raw/raw_format.h"
#include "scan/raw/unicode_htm_analyser.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint64_t kScanEnd = 0x100000;

// The wide text of an ASCII string at p, letters in either case.
bool SameWide(const uint8_t* p, const char* text) {
  for (uint32_t i = 0; text[i]; ++i) {
    uint16_t c = RawU16(p + 2 * i);
    uint16_t t = uint8_t(text[i]);
    if (c >= 'a' && c <= 'z') c = uint16_t(c - 32);
    if (t >= 'a' && t <= 'z') t = uint16_t(t - 32);
    if (c != t) return false;
  }
  return true;
}

}  // namespace

// Byte 0 of every accepted sector: byte order mark.
const RawSignatureKey FileUnicodeHTMAnalyser::kSignatureKey = {0, 1, {0xFF}};

BOOL FileUnicodeHTMAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0xFF || sector[1] != 0xFE || sector[2] != 0x3C || sector[3] != 0) return FALSE;
  hit->dwFileType = 31;
  return TRUE;
}

BOOL FileUnicodeHTMAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  if (!SameWide(p + 2, "<HTML>") && RawU16(p + 4) != '!') return FALSE;
  bool open = false;
  for (uint32_t at = 2; at <= 498 && !open; at += 2) open = SameWide(p + at, "<HTML>");
  if (!open) return FALSE;
  RawByteCursor cursor(&reader, 14);
  uint64_t x = 14;
  for (uint64_t step = 0; x <= kScanEnd; x += 2, ++step) {
    if ((step & 255) == 0) RawWalkPump(step >> 8);
    const uint8_t* q = cursor.At(x);
    if (!q) return FALSE;
    uint16_t c = RawU16(q);
    if (c == '<' && SameWide(q, "</HTML>")) {
      hit->llFileSize = x + 16;
      return TRUE;
    }
    if (c == 0x0000 || c == 0xFEFF || c == 0xFFFF) break;
  }
  hit->llFileSize = x;
  return TRUE;
}

// ---------------------------------------------------------------- registration

extern const RawAnalyserClass kRawUnicodeHTMAnalyser = RawAnalyserOf<FileUnicodeHTMAnalyser>();
