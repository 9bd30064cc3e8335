// FreeHand 11: the file ends with a fixed trailer.
#include <cstring>

#include "scan/raw/fh11_analyser.h"
#include "scan/raw/footer_pattern.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: header.
const RawSignatureKey FileFH11Analyser::kSignatureKey = {0, 1, {0x1C}};

// Besides the 16 header bytes, offsets 34 and 35 must hold the characters "11". The size is left
// to ComputeFileSize.
BOOL FileFH11Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  static const uint8_t kHeader[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                      0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
  if (std::memcmp(sector, kHeader, 16) != 0 || sector[34] != '1' || sector[35] != '1') return FALSE;
  hit->dwFileType = 27;
  return TRUE;
}

BOOL FileFH11Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  FOOTER_PATTERN footer;
  std::memset(&footer, 0, sizeof(footer));
  // The pattern contains a zero byte, so it is copied by count: 6 letters, the zero and four 0xFF
  // make 11. A string copy would stop after "Decode".
  std::memcpy(footer.pattern, "Decode\0\xFF\xFF\xFF\xFF", 11);
  footer.length = 11;
  // Zero extends the search to the maximum raw size. If no trailer turns up by then, the call
  // still returns TRUE, with a size one past that limit.
  footer.searchLimit = 0;
  return FindFooterPattern(hit, device, &footer);
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kFH11Formats[] = {
    {27, "FH11", "Freehand 10 file", "(.fh11)", kRawTreeGraphics, 17, &kRawFH11Analyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawFH11Analyser = RawAnalyserOf<FileFH11Analyser>(kFH11Formats);
