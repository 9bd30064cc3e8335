// HEIF images: an ftyp of brand heic, heix, mif1 or msf1. Sized by the walk of the ISO media family.
#include "scan/raw/heic_analyser.h"
#include "scan/raw/mp4_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 4 of every accepted sector: "ftyp".
const RawSignatureKey FileHEICAnalyser::kSignatureKey = {4, 1, {0x66}};

BOOL FileHEICAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (GetIsoMediaType(sector) != kRawTypeHEIC) return FALSE;
  hit->dwFileType = kRawTypeHEIC;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileHEICAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kHEICFormats[] = {
    {kRawTypeHEIC, "HEIC", "High Efficiency Image file", "(.heic)",
     kRawTreeGraphics, 19, &kRawHEICAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawHEICAnalyser = RawAnalyserOf<FileHEICAnalyser>(kHEICFormats);
