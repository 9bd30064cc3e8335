// Money files: no size is read; a fixed megabyte is carved.
#include <cstring>

#include "scan/raw/raw_format.h"

class FileMNYAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMNYAnalyser() { nAnalyserType = 38; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 4 of every accepted sector: "MSISAM".
const RawSignatureKey FileMNYAnalyser::kSignatureKey = {4, 1, {0x4D}};

BOOL FileMNYAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector + 4, "MSISAM Database", 15) != 0) return FALSE;
  hit->dwFileType = 38;
  hit->llFileSize = 0x100000;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kMNYFormats[] = {
    {38, "MNY", "Microsoft Money file", "(.mny)", kRawTreeDatabases, 2, &kRawMNYAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawMNYAnalyser = RawAnalyserOf<FileMNYAnalyser>(kMNYFormats);
