// Cabinet: the header states the cabinet's size.
#include <cstring>

#include "scan/raw/raw_format.h"

// Accepts a cabinet on its first sector alone and takes the size stated there, so it overrides no
// size computation.
class FileCABAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCABAnalyser() { nAnalyserType = 10; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: "MSCF".
const RawSignatureKey FileCABAnalyser::kSignatureKey = {0, 1, {0x4D}};

BOOL FileCABAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  // The key covers just byte 0, which "MM" of 3DS shares, so the whole magic is compared here.
  if (std::memcmp(sector, "MSCF", 4) != 0) return FALSE;
  hit->dwFileType = 10;
  // The reserved fields must be zero, and bytes 03 01 read little-endian as 0x0103, version 1.3; a
  // stated size of 0 is refused.
  if (RawU32(sector + 4) == 0 && RawU32(sector + 12) == 0 && RawU32(sector + 20) == 0 && RawU16(sector + 24) == 0x0103 &&
      RawU32(sector + 8) != 0) {
    hit->llFileSize = RawU32(sector + 8);
    return TRUE;
  }
  // The type is already set by now, so the return value alone tells a refusal.
  hit->llFileSize = 0;
  return FALSE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kCABFormats[] = {
    {10, "CAB", "Cabinet file", "(.cab)", kRawTreeArchives, 3, &kRawCABAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawCABAnalyser = RawAnalyserOf<FileCABAnalyser>(kCABFormats);
