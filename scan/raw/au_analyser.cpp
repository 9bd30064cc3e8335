// Sun audio: the header gives the data offset and the data size.
#include "scan/raw/au_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: ".snd".
const RawSignatureKey FileAUAnalyser::kSignatureKey = {0, 1, {0x2E}};

BOOL FileAUAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, ".snd", 4)) return FALSE;
  uint32_t offset = RawBE32(sector + 4), size = RawBE32(sector + 8);
  if (offset <= 23 || size == 0xFFFFFFFF) return FALSE;
  hit->dwFileType = 7;
  hit->llFileSize = uint64_t(offset) + size;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kAUFormats[] = {
    {7, "AU", "AU file", "(.au)", kRawTreeMultimedia, 2, &kRawAUAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawAUAnalyser = RawAnalyserOf<FileAUAnalyser>(kAUFormats);
