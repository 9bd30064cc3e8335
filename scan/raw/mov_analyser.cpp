// QuickTime: the top-level atoms in a row.
#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 4 of every accepted sector: "moov" or "mdat".
const RawSignatureKey FileMOVAnalyser::kSignatureKey = {4, 1, {0x6D}};

BOOL FileMOVAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector + 4, "moov", 4) && !RawSame(sector + 4, "mdat", 4)) return FALSE;
  hit->dwFileType = 40;
  return TRUE;
}

BOOL FileMOVAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  uint64_t position = 0;
  for (uint64_t atom = 0;; ++atom) {
    RawWalkPump(atom);
    if (position > max) break;
    const uint8_t* p = reader.GetBytesAt(position);
    if (!p) break;
    uint32_t size = RawBE32(p);
    if (size < 8) break;
    if (!RawSame(p + 4, "free", 4) && !RawSame(p + 4, "mdat", 4) && !RawSame(p + 4, "moov", 4) &&
        !RawSame(p + 4, "pnot", 4) && !RawSame(p + 4, "wide", 4))
      break;
    position += size;
  }
  hit->llFileSize = position;
  return TRUE;
}
