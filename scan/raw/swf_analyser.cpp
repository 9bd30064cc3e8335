// Flash: the header gives the length (of the uncompressed form for "CWS").
#include "scan/raw/raw_format.h"
#include "scan/raw/swf_analyser.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: "FWS" or "CWS".
const RawSignatureKey FileSWFAnalyser::kSignatureKey = {0, 2, {0x46, 0x43}};

BOOL FileSWFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "FWS", 3) && !RawSame(sector, "CWS", 3)) return FALSE;
  hit->dwFileType = 58;
  hit->llFileSize = RawU32(sector + 4);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kSWFFormats[] = {
    {58, "SWF", "ShockWave Flash file", "(.swf)",
     kRawTreeMultimedia, 12, &kRawSWFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawSWFAnalyser = RawAnalyserOf<FileSWFAnalyser>(kSWFFormats);
