// Windows help: the header states the file's size.
#include "scan/raw/raw_format.h"

// Recognises a help file by four fixed leading bytes and takes its length from the same sector, so
// matching and sizing finish in one call with no device read.
class FileHLPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileHLPAnalyser() { nAnalyserType = 30; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: help file magic.
const RawSignatureKey FileHLPAnalyser::kSignatureKey = {0, 1, {0x3F}};

BOOL FileHLPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0x3F || sector[1] != 0x5F || sector[2] != 0x03 || sector[3] != 0x00) return FALSE;
  uint32_t size = RawU32(sector + 12);
  // The size must cover at least one 512-byte sector and be no smaller than the value at offset 4:
  // 4096 against 5000 is refused, 5000 against 5000 passes. A refusal leaves hit untouched.
  if (size < 512 || size < RawU32(sector + 4)) return FALSE;
  hit->dwFileType = 30;
  hit->llFileSize = size;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
// The leading 30 is the same number MatchSignature stores in dwFileType, so change both together.
const RawFormat kHLPFormats[] = {
    {30, "HLP", "Help file", "(.hlp)", kRawTreeDocuments, 2, &kRawHLPAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawHLPAnalyser = RawAnalyserOf<FileHLPAnalyser>(kHLPFormats);
