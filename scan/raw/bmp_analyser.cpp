// BMP: the file header says how long the file is.
#include "scan/raw/bmp_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 0 of every accepted sector: "BM".
const RawSignatureKey FileBMPAnalyser::kSignatureKey = {0, 1, {0x42}};

BOOL FileBMPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU16(sector) != 0x4D42 || RawU16(sector + 6) != 0 || RawU16(sector + 8) != 0) return FALSE;
  uint32_t info = RawU32(sector + 14);
  if (info != 40 && info != 124) return FALSE;
  hit->dwFileType = 9;
  hit->llFileSize = RawU32(sector + 2);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kBMPFormats[] = {
    {9, "BMP", "Bitmap file", "(.bmp)", kRawTreeGraphics, 3, &kRawBMPAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawBMPAnalyser = RawAnalyserOf<FileBMPAnalyser>(kBMPFormats);
