// Money files: no size is read; a fixed megabyte is carved.
#include <cstring>

#include "scan/raw/raw_analysers.h"

// Byte 4 of every accepted sector: "MSISAM".
const RawSignatureKey FileMNYAnalyser::kSignatureKey = {4, 1, {0x4D}};

BOOL FileMNYAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector + 4, "MSISAM Database", 15) != 0) return FALSE;
  hit->dwFileType = 38;
  hit->llFileSize = 0x100000;
  return TRUE;
}
