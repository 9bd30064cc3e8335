// Outlook Express mail stores: the header states the file's size.
#include <cstring>

#include "scan/raw/raw_format.h"

// Recognises a mail store from its first sector alone. The match compares the opening bytes with
// five known headers and, in the same call, takes the size from a header field, so the class
// overrides no separate sizing step.
class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileDBXAnalyser() { nAnalyserType = 19; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: either header.
const RawSignatureKey FileDBXAnalyser::kSignatureKey = {0, 2, {0xCF, 0x4A}};

BOOL FileDBXAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  static const uint8_t kHeaders[4][16] = {
      {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
  };
  static const uint8_t kOther[8] = {0x4A, 0x4D, 0x46, 0x36, 0x03, 0x00, 0x10, 0x00};
  bool known = false;
  for (const auto& h : kHeaders) known = known || std::memcmp(sector, h, 16) == 0;
  // The last header is compared over 8 bytes only. A header added here with a new first byte needs
  // that byte in kSignatureKey too, which now lists 0xCF and 0x4A.
  if (!known && std::memcmp(sector, kOther, sizeof(kOther)) != 0) return FALSE;
  hit->dwFileType = 19;
  // The field is little-endian: bytes 00 00 02 00 at offset 124 give 131072.
  hit->llFileSize = RawU32(sector + 124);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kDBXFormats[] = {
    {19, "DBX", "Outlook Express Email file", "(.dbx)",
     kRawTreeEmail, 0, &kRawDBXAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawDBXAnalyser = RawAnalyserOf<FileDBXAnalyser>(kDBXFormats);
