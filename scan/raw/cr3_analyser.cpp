// CR3 camera raw pictures: an ftyp of brand "crx ". Sized by the walk of the ISO media family.
#include "scan/raw/cr3_analyser.h"
#include "scan/raw/mp4_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 4 of every accepted sector: "ftyp".
const RawSignatureKey FileCR3Analyser::kSignatureKey = {4, 1, {0x66}};

BOOL FileCR3Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (GetIsoMediaType(sector) != kRawTypeCR3) return FALSE;
  hit->dwFileType = kRawTypeCR3;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileCR3Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kCR3Formats[] = {
    {kRawTypeCR3, "CR3", "Canon Raw 3 graphics file", "(.cr3)",
     kRawTreeGraphics, 9, &kRawCR3Analyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawCR3Analyser = RawAnalyserOf<FileCR3Analyser>(kCR3Formats);
