// WebP: a RIFF form whose first chunk is a VP8, VP8L or VP8X one; the RIFF
// header gives the length.
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

class FileWEBPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWEBPAnalyser() { nAnalyserType = kRawTypeWEBP; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: "RIFF".
const RawSignatureKey FileWEBPAnalyser::kSignatureKey = {0, 1, {0x52}};

BOOL FileWEBPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "RIFF", 4) || !RawSame(sector + 8, "WEBP", 4)) return FALSE;
  if (!RawSame(sector + 12, "VP8 ", 4) && !RawSame(sector + 12, "VP8L", 4) && !RawSame(sector + 12, "VP8X", 4))
    return FALSE;
  const uint32_t size = RawU32(sector + 4);
  // The form, the first chunk's header and its length must fit.
  if (size < 12 || uint64_t(RawU32(sector + 16)) + 12 > size) return FALSE;
  hit->dwFileType = kRawTypeWEBP;
  hit->llFileSize = uint64_t(size) + 8 + (size & 1);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kWEBPFormats[] = {
    {kRawTypeWEBP, "WEBP", "WebP graphics file", "(.webp)",
     kRawTreeGraphics, 30, &kRawWEBPAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawWEBPAnalyser = RawAnalyserOf<FileWEBPAnalyser>(kWEBPFormats);
