// MPEG-4 audio and audio books: an ftyp of brand "M4A " or "M4B ". Sized by the walk of the ISO media family.
#include "scan/raw/m4a_analyser.h"
#include "scan/raw/mp4_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 4 of every accepted sector: "ftyp".
const RawSignatureKey FileM4AAnalyser::kSignatureKey = {4, 1, {0x66}};

BOOL FileM4AAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (GetIsoMediaType(sector) != kRawTypeM4A) return FALSE;
  hit->dwFileType = kRawTypeM4A;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileM4AAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kM4AFormats[] = {
    {kRawTypeM4A, "M4A", "MPEG-4 Audio file", "(.m4a)",
     kRawTreeMultimedia, 10, &kRawM4AAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawM4AAnalyser = RawAnalyserOf<FileM4AAnalyser>(kM4AFormats);
