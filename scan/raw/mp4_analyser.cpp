// MP4 and 3GP: the top-level boxes after "ftyp", for at most 500 boxes.
#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

namespace {
const uint32_t kMostBoxes = 500;
}

BOOL WalkMp4Boxes(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  uint32_t first = RawU32(p);
  if (first == 0 || first == 0xFFFFFFFF) return FALSE;
  uint64_t position = RawBE32(p);
  for (uint32_t box = 0; box < kMostBoxes; ++box) {
    RawWalkPump(box);
    if (position > max) break;
    p = reader.GetBytesAt(position);
    if (!p) break;
    uint32_t raw = RawU32(p);
    if (raw == 0 || raw == 0xFFFFFFFF) break;
    uint64_t size = RawBE32(p);
    // Size 1: the 64-bit size follows the type. Anything else below 8 bytes
    // cannot hold a box header.
    if (size == 1) {
      size = RawBE64(p + 8);
      if (size < 16) break;
    } else if (size < 8) {
      break;
    }
    if (!RawSameNoCase(p + 4, "mdat", 4) && !RawSameNoCase(p + 4, "moov", 4) && !RawSameNoCase(p + 4, "free", 4) &&
        !RawSameNoCase(p + 4, "moof", 4) && !RawSameNoCase(p + 4, "mfra", 4))
      break;
    position = RawSatAdd(position, size);
  }
  if (position == 0) return FALSE;
  hit->llFileSize = position;
  return TRUE;
}

// Byte 4 of every accepted sector: "ftyp" box, either case.
const RawSignatureKey FileMP4Analyser::kSignatureKey = {4, 2, {0x66, 0x46}};

BOOL FileMP4Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  const uint8_t* s = sector + 4;
  if (!RawSameNoCase(s, "ftypisom", 8) && !RawSameNoCase(s, "ftypmp42", 8) && !RawSameNoCase(s, "ftypM4V ", 8))
    return FALSE;
  hit->dwFileType = 42;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileMP4Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// Byte 4 of every accepted sector: "ftyp" box, either case.
const RawSignatureKey File3GPAnalyser::kSignatureKey = {4, 2, {0x66, 0x46}};

BOOL File3GPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  const uint8_t* s = sector + 4;
  if (!RawSameNoCase(s, "ftyp3g2a", 8) && !RawSameNoCase(s, "ftyp3gp4", 8)) return FALSE;
  hit->dwFileType = 2;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL File3GPAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }
