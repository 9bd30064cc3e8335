// Money files: no size is read; a fixed megabyte is carved.
#include <cstring>

#include "scan/raw/raw_analysers.h"

BOOL FileMNYAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector + 4, "MSISAM Database", 15) != 0) return FALSE;
  hit->dwFileType = 38;
  hit->llFileSize = 0x100000;
  return TRUE;
}
