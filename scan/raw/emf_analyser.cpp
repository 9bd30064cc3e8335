// Enhanced metafile: the header record holds the size in bytes.
#include "scan/raw/emf_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 40 of every accepted sector: " EMF" signature field.
const RawSignatureKey FileEMFAnalyser::kSignatureKey = {40, 1, {0x20}};

BOOL FileEMFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU32(sector + 40) != 0x464D4520 || RawU16(sector + 58) != 0 || RawU32(sector + 48) == 0) return FALSE;
  hit->dwFileType = 24;
  hit->llFileSize = RawU32(sector + 48);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kEMFFormats[] = {
    {24, "EMF", "Enhanced Metafile", "(.emf)", kRawTreeGraphics, 15, &kRawEMFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawEMFAnalyser = RawAnalyserOf<FileEMFAnalyser>(kEMFFormats);
