// EPS: the DOS binary header gives the PostScript section and the two
// previews, and the file ends where the last of them ends; a text EPS (its
// first line "%!PS-Adobe-... EPSF-...") ends after its "%%EOF" line: a
// comment of the document structure, so at the start of a line (the same
// letters inside the program's strings are not it).
#include <cstring>

#include "scan/raw/eps_analyser.h"
#include "scan/raw/footer_pattern.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// "%!PS-Adobe-" and, later on that first line, "EPSF-".
bool IsTextEps(const uint8_t* sector) {
  if (!RawSame(sector, "%!PS-Adobe-", 11)) return false;
  for (uint32_t i = 11; i + 5 <= 80; ++i) {
    if (sector[i] == '\r' || sector[i] == '\n') return false;
    if (RawSame(sector + i, "EPSF-", 5)) return true;
  }
  return false;
}

}  // namespace

// Byte 0 of every accepted sector: binary header magic, or '%'.
const RawSignatureKey FileEPSAnalyser::kSignatureKey = {0, 2, {0xC5, 0x25}};

BOOL FileEPSAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (IsTextEps(sector)) {
    hit->dwFileType = 25;
    hit->llFileSize = 0;
    return TRUE;
  }
  static const uint8_t kMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  for (int i = 0; i < 4; ++i)
    if (sector[i] != kMagic[i]) return FALSE;
  const uint8_t* after = sector + 28;
  if (!RawSame(after, "\xFF\xFF%!", 4) && !RawSame(after, "\xFF\xFF\0\0", 4) && !RawSameNoCase(after, "\xFF\xFFII", 4))
    return FALSE;
  uint64_t end = 0;
  for (int section = 0; section < 3; ++section) {
    uint64_t e = uint64_t(RawU32(sector + 4 + 8 * section)) + RawU32(sector + 8 + 8 * section);
    if (e > end) end = e;
  }
  hit->dwFileType = 25;
  hit->llFileSize = end;
  return TRUE;
}

BOOL FileEPSAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  FOOTER_PATTERN footer;
  std::memset(&footer, 0, sizeof(footer));
  std::memcpy(footer.pattern, "\n%%EOF", 6);
  footer.length = 6;
  if (!FindFooterPattern(hit, device, &footer)) return FALSE;
  if (hit->llFileSize > RawMaxFileSize()) {  // none: no size
    hit->llFileSize = 0;
    return FALSE;
  }
  hit->llFileSize = SkipLineEnd(device, hit->llStartSector, hit->llFileSize);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kEPSFormats[] = {
    {25, "EPS", "Encapsulated Postscript file", "(.eps)",
     kRawTreeGraphics, 16, &kRawEPSAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawEPSAnalyser = RawAnalyserOf<FileEPSAnalyser>(kEPSFormats);
