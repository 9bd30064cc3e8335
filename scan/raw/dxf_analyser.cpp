// DXF in text form: the header section opens the file, "EOF" ends it.
#include <cstring>

#include "scan/raw/dxf_analyser.h"
#include "scan/raw/footer_pattern.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: "  0" group code.
const RawSignatureKey FileDXFAnalyser::kSignatureKey = {0, 1, {0x20}};

BOOL FileDXFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n", 27)) return FALSE;
  hit->dwFileType = 23;
  return TRUE;
}

BOOL FileDXFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  FOOTER_PATTERN footer;
  std::memset(&footer, 0, sizeof(footer));
  std::memcpy(footer.pattern, "EOF\r\n", 5);
  footer.length = 5;
  footer.searchLimit = 0;
  return FindFooterPattern(hit, device, &footer);
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kDXFFormats[] = {
    {23, "DXF", "AutoCad DX File", "(.dxf)", kRawTreeGraphics, 14, &kRawDXFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawDXFAnalyser = RawAnalyserOf<FileDXFAnalyser>(kDXFFormats);
