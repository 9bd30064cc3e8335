// Windows help: the header states the file's size.
#include "scan/raw/raw_analysers.h"

// Byte 0 of every accepted sector: help file magic.
const RawSignatureKey FileHLPAnalyser::kSignatureKey = {0, 1, {0x3F}};

BOOL FileHLPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0x3F || sector[1] != 0x5F || sector[2] != 0x03 || sector[3] != 0x00) return FALSE;
  uint32_t size = RawU32(sector + 12);
  if (size < 512 || size < RawU32(sector + 4)) return FALSE;
  hit->dwFileType = 30;
  hit->llFileSize = size;
  return TRUE;
}
