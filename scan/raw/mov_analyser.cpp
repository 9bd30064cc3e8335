// QuickTime: "ftyp qt  ", or for older files a moov, mdat or padding box
// first; sized by the walk of the ISO media family.
#include "scan/raw/mov_analyser.h"
#include "scan/raw/mp4_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 4 of every accepted sector: "ftyp", "moov"/"mdat", "wide", "free"/"skip".
const RawSignatureKey FileMOVAnalyser::kSignatureKey = {4, 4, {0x66, 0x6D, 0x77, 0x73}};

BOOL FileMOVAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (GetIsoMediaType(sector) != 40 && !IsQuickTimeStart(sector)) return FALSE;
  hit->dwFileType = 40;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileMOVAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kMOVFormats[] = {
    {40, "MOV", "MOV Multimedia file", "(.mov)", kRawTreeMultimedia, 7, &kRawMOVAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawMOVAnalyser = RawAnalyserOf<FileMOVAnalyser>(kMOVFormats);
