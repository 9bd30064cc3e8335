// PDF (and Illustrator files, which are PDF inside): a scan for the last
// "%%EOF" that is followed by something other than text.
#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

namespace {
bool IsTextByte(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n'; }
}  // namespace

// Byte 0 of every accepted sector: "%PDF-".
const RawSignatureKey FilePDFAnalyser::kSignatureKey = {0, 1, {0x25}};

BOOL FilePDFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "%PDF-", 5)) return FALSE;
  hit->dwFileType = 46;
  return TRUE;
}

BOOL FilePDFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  RawByteCursor cursor(&reader, 16);
  uint64_t position = 4;
  for (uint64_t step = 0;; ++step) {
    if ((step & 511) == 0) RawWalkPump(step >> 9);
    if (position > max) break;
    const uint8_t* p = cursor.At(position);
    if (!p) return FALSE;
    if (RawSame(p, "%!PS-Adobe", 10)) hit->dwFileType = 5;
    if (RawSame(p, "%%EOF", 5)) {
      position += hit->dwFileType == 5 ? 7 : 6;
      if (!IsTextByte(p[5]) || !IsTextByte(p[6]) || !IsTextByte(p[7])) break;
      continue;
    }
    if (RawSame(p, "%PDF-", 5)) break;  // another file begins here
    if (p[0] != '%') {
      // Every mark starts with '%': pass over the bytes before the next one.
      uint64_t next = cursor.Find(position, '%', max + 1);
      if (next > position + 1) {
        RawWalkPumpPassed(step + 1, step + (next - position));
        step += next - position - 1;
        position = next;
        continue;
      }
    }
    ++position;
  }
  hit->llFileSize = position;
  return TRUE;
}
