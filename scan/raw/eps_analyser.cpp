// DOS EPS: the binary header gives the PostScript section and the two
// previews; the file ends where the last of them ends.
#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: binary header magic.
const RawSignatureKey FileEPSAnalyser::kSignatureKey = {0, 1, {0xC5}};

BOOL FileEPSAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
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
