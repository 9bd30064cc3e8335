// Windows metafile: the standard header holds the size in 16-bit words.
// Placeable metafiles (key D7 CD C6 9A) are not taken.
#include "scan/raw/raw_analysers.h"

BOOL FileWMFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU32(sector) != 0x00090001 || RawU16(sector + 16) != 0) return FALSE;
  hit->dwFileType = 66;
  hit->llFileSize = 2ULL * RawU32(sector + 6);
  return TRUE;
}
