// Outlook mail stores: the size field's place depends on the format byte.
#include <cstring>

#include "scan/raw/raw_format.h"

// Recognises a mail store by its four-byte tag and takes the size from the header in the same
// sector, so no other part of the device is read. MatchSignature does all the work and sets
// llFileSize on every match.
class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePSTAnalyser() { nAnalyserType = 52; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: "!BDN".
const RawSignatureKey FilePSTAnalyser::kSignatureKey = {0, 1, {0x21}};

BOOL FilePSTAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector, "!BDN", 4) != 0) return FALSE;
  hit->dwFileType = 52;
  // 14 is the ANSI layout and 23 a Unicode one, whose wider fields push the size further back.
  // Other values get a fixed 1 MiB.
  if (sector[10] == 14) hit->llFileSize = RawU32(sector + 168);
  else if (sector[10] == 23) hit->llFileSize = RawU32(sector + 184);
  else hit->llFileSize = 0x100000;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kPSTFormats[] = {
    {52, "PST", "Outlook Email file", "(.pst)", kRawTreeEmail, 1, &kRawPSTAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawPSTAnalyser = RawAnalyserOf<FilePSTAnalyser>(kPSTFormats);
