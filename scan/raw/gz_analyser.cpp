// GZIP: the stream is not parsed; the file is taken as long as the maximum.
#include "scan/raw/raw_analysers.h"

// Byte 0 of every accepted sector: gzip magic.
const RawSignatureKey FileGZAnalyser::kSignatureKey = {0, 1, {0x1F}};

BOOL FileGZAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0x1F || sector[1] != 0x8B || sector[2] != 0x08) return FALSE;
  hit->dwFileType = 29;
  return TRUE;
}

BOOL FileGZAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  (void)device;
  hit->llFileSize = RawMaxFileSize();
  return TRUE;
}
