// 3D Studio: the main chunk's length is the file's.
#include "scan/raw/3ds_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 0 of every accepted sector: "MM" chunk id.
const RawSignatureKey File3DSAnalyser::kSignatureKey = {0, 1, {0x4D}};

BOOL File3DSAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU16(sector) != 0x4D4D || RawU16(sector + 16) != 0x3D3D) return FALSE;
  uint32_t length = RawU32(sector + 2);
  if (length == 0 || length < RawU32(sector + 18)) return FALSE;
  hit->dwFileType = 1;
  hit->llFileSize = length;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat k3DSFormats[] = {
    {1, "3DS", "3DS file", " (.3ds)", kRawTreeArchives, 0, &kRaw3DSAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRaw3DSAnalyser = RawAnalyserOf<File3DSAnalyser>(k3DSFormats);
