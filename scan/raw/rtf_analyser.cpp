// RTF: the file ends where the outermost group closes, with the line end after
// it. A backslash makes the byte after it plain text, so "\{" and "\}" do not
// count.
#include "scan/raw/footer_pattern.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/rtf_analyser.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: "{\rtf".
const RawSignatureKey FileRTFAnalyser::kSignatureKey = {0, 1, {0x7B}};

BOOL FileRTFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "{\\rtf", 5)) return FALSE;
  hit->dwFileType = 56;
  return TRUE;
}

BOOL FileRTFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  RawByteCursor cursor(&reader, 1);
  if (!cursor.At(0)) return FALSE;
  uint64_t depth = 1;
  bool escaped = false;
  uint64_t x = 4;  // the version digit at 5 is not looked at
  for (uint64_t step = 0;; ++step) {
    if ((step & 511) == 0) RawWalkPump(step >> 9);
    const uint8_t* p = cursor.At(x);
    uint8_t c = p ? p[0] : 0;
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
    x = x == 4 ? 6 : x + 1;
    if (depth == 0 || x > max) break;
    p = cursor.At(x);
    if (!p || p[0] == 0) break;
  }
  hit->llFileSize = depth == 0 ? SkipLineEnd(device, hit->llStartSector, x) : x;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kRTFFormats[] = {
    {56, "RTF", "Rich Text Document", "(.rtf)", kRawTreeDocuments, 11, &kRawRTFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawRTFAnalyser = RawAnalyserOf<FileRTFAnalyser>(kRTFFormats);
