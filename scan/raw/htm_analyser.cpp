// HTML in single-byte text: the closing tag within the first MiB.
#include <cstring>

#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: every accepted form opens with "<".
const RawSignatureKey FileHTMAnalyser::kSignatureKey = {0, 1, {0x3C}};

BOOL FileHTMAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  bool match = RawSameNoCase(sector, "<HTML>", 6) || RawSameNoCase(sector, "<!DOCTYPE HTML", 14);
  if (!match && sector[0] == '<' && sector[1] == '!') {
    for (uint32_t i = 0; i <= 504 && !match; ++i) match = RawSameNoCase(sector + i, "<HTML>", 6);
  }
  if (!match) return FALSE;
  hit->dwFileType = 31;
  return TRUE;
}

BOOL FileHTMAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  FOOTER_PATTERN footer;
  std::memset(&footer, 0, sizeof(footer));
  std::memcpy(footer.pattern, "</HTML>", 7);
  footer.length = 7;
  footer.searchLimit = 0x100000;
  return FindFooterPattern(hit, device, &footer);
}
