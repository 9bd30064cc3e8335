// HTML in single-byte text: the closing tag within the first MiB and the line
// end after it.
#include <cstring>

#include "scan/raw/footer_pattern.h"
#include "scan/raw/htm_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: every accepted form opens with "<".
const RawSignatureKey FileHTMAnalyser::kSignatureKey = {0, 1, {0x3C}};

namespace {

// "<html" as a whole tag name: followed by ">" or a space.
bool IsHtmlTag(const uint8_t* p) {
  return RawSameNoCase(p, "<HTML", 5) && (p[5] == '>' || p[5] == ' ' || p[5] == '\r' || p[5] == '\n' ||
                                          p[5] == '\t');
}

}  // namespace

BOOL FileHTMAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  bool match = IsHtmlTag(sector) || RawSameNoCase(sector, "<!DOCTYPE HTML", 14);
  // A comment or an XML declaration first: the html tag later in the sector.
  if (!match && sector[0] == '<' && (sector[1] == '!' || sector[1] == '?')) {
    for (uint32_t i = 0; i <= 504 && !match; ++i) match = IsHtmlTag(sector + i);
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
  if (!FindFooterPattern(hit, device, &footer)) return FALSE;
  if (hit->llFileSize <= footer.searchLimit) hit->llFileSize = SkipLineEnd(device, hit->llStartSector, hit->llFileSize);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kHTMFormats[] = {
    {31, "HTM", "HTML Documents file", "(.htm.html)",
     kRawTreeDocuments, 3, &kRawHTMAnalyser, &kRawUnicodeHTMAnalyser},
};
}  // namespace

extern const RawAnalyserClass kRawHTMAnalyser = RawAnalyserOf<FileHTMAnalyser>(kHTMFormats);
