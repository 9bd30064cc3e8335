// Windows metafile: the standard header holds the size in 16-bit words.
// Placeable metafiles (key D7 CD C6 9A) are not taken.
#include "scan/raw/raw_analysers.h"

// Byte 0 of every accepted sector: the low byte of the header type.
const RawSignatureKey FileWMFAnalyser::kSignatureKey = {0, 1, {0x01}};

BOOL FileWMFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU32(sector) != 0x00090001 || RawU16(sector + 16) != 0) return FALSE;
  hit->dwFileType = 66;
  hit->llFileSize = 2ULL * RawU32(sector + 6);
  return TRUE;
}
