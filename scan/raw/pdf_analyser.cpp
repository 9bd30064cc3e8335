// PDF (and Illustrator files, which are PDF inside): the file ends with the
// line end after its last "%%EOF", the one that no incremental update (an
// object or a cross-reference section) follows.
#include "scan/raw/pdf_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint32_t kLook = 48;  // bytes the cursor serves from an offset

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The bytes after "%%EOF" and its line end (p, kLook of them): does an
// incremental update begin there, "<number> <number> obj" or "xref" after
// blank bytes?
bool UpdateFollows(const uint8_t* p) {
  uint32_t i = 0;
  while (i < 16 && IsBlank(p[i])) ++i;
  if (RawSame(p + i, "xref", 4)) return true;
  for (int field = 0; field < 2; ++field) {
    const uint32_t digits = i;
    while (i < digits + 10 && i < kLook - 8 && IsDigit(p[i])) ++i;
    if (i == digits || !IsBlank(p[i])) return false;
    while (i < kLook - 4 && IsBlank(p[i])) ++i;
  }
  return RawSame(p + i, "obj", 3);
}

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
  RawByteCursor cursor(&reader, kLook);
  uint64_t position = 4;
  for (uint64_t step = 0;; ++step) {
    if ((step & 511) == 0) RawWalkPump(step >> 9);
    if (position > max) break;
    const uint8_t* p = cursor.At(position);
    if (!p) return FALSE;
    if (RawSame(p, "%!PS-Adobe", 10)) hit->dwFileType = 5;
    if (RawSame(p, "%%EOF", 5)) {
      // Its line end: CR LF, LF or CR.
      uint64_t end = position + 5;
      if (p[5] == '\r')
        end += p[6] == '\n' ? 2 : 1;
      else if (p[5] == '\n')
        end += 1;
      const uint8_t* next = cursor.At(end);
      if (!next || !UpdateFollows(next)) {
        position = end;
        break;
      }
      position = end;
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

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kPDFFormats[] = {
    {kRawTypeNameSize, "AI", "Adobe Illustrator file", "(.ai)",
     kRawTreeGraphics, 2, &kRawPDFAnalyser, nullptr},
    {46, "PDF", "Adobe Portable Document", "(.pdf)",
     kRawTreeDocuments, 7, &kRawPDFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawPDFAnalyser = RawAnalyserOf<FilePDFAnalyser>(kPDFFormats);
