// Audio Interchange File Format (and its compressed form AIFF-C): an IFF
// "FORM" chunk whose big-endian length covers the whole file after its
// 8-byte header.
#include "scan/raw/aiff_analyser.h"
#include "scan/raw/raw_byte_scan.h"
#include "scan/raw/raw_format.h"

namespace {

bool IsChunkIdByte(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

// Byte 0 of every accepted sector: "FORM".
const RawSignatureKey FileAIFFAnalyser::kSignatureKey = {0, 1, {0x46}};

BOOL FileAIFFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "FORM", 4) || !(RawSame(sector + 8, "AIFF", 4) || RawSame(sector + 8, "AIFC", 4)))
    return FALSE;
  // The form holds at least one chunk: its id is printable ASCII.
  const uint32_t length = RawBE32(sector + 4);
  if (length < 4 + 8) return FALSE;
  for (uint32_t i = 12; i < 16; ++i)
    if (!IsChunkIdByte(sector[i])) return FALSE;
  hit->dwFileType = kRawTypeAIFF;
  hit->llFileSize = uint64_t(length) + 8;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kAIFFFormats[] = {
    {kRawTypeAIFF, "AIF", "AIFF Audio file", "(.aif)", kRawTreeMultimedia, 0, &kRawAIFFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawAIFFAnalyser = RawAnalyserOf<FileAIFFAnalyser>(kAIFFFormats);
