// WordPerfect documents, graphics and presentations.
#include "scan/raw/raw_format.h"

// Tells three related document types apart by one header sector. After the shared four-byte
// prefix, a product and version pair selects the type, and the length comes straight from a header
// field. An unlisted pair is rejected with the hit untouched.
class FileWPDAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWPDAnalyser() { nAnalyserType = 64; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: "\xFFWPC".
const RawSignatureKey FileWPDAnalyser::kSignatureKey = {0, 1, {0xFF}};

BOOL FileWPDAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0xFF || sector[1] != 0x57 || sector[2] != 0x50 || sector[3] != 0x43) return FALSE;
  // Read little-endian, so the bytes 01 0A 02 01 at offset 8 give 0x01020A01.
  uint32_t product = RawU32(sector + 8);
  uint32_t version = RawU32(sector + 14);
  // The three product values differ, so at most one branch below sets the type.
  bool known = false;
  if (product == 0x01020A01 && version == 0x00050200) {
    hit->dwFileType = 64;
    known = true;
  }
  if (product == 0x00021601 && version == 0x00030000) {
    hit->dwFileType = 65;
    known = true;
  }
  if (product == 0x00010F0F && version == 0x00030000) {
    hit->dwFileType = 57;
    known = true;
  }
  if (!known) return FALSE;
  hit->llFileSize = RawU32(sector + 20);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
// The leading numbers are the types MatchSignature can assign; each row names kRawOLEAnalyser
// first and this analyser second.
const RawFormat kWPDFormats[] = {
    {57, "SHW", "Corel Presentation File", "(.shw)",
     kRawTreeGraphics, 28, &kRawOLEAnalyser, &kRawWPDAnalyser},
    {64, "WPD", "WordPerfect file", "(.wpd)",
     kRawTreeDocuments, 14, &kRawOLEAnalyser, &kRawWPDAnalyser},
    {65, "WPG", "WordPerfect Documents and Graphics v8", "(.wpg)",
     kRawTreeDocuments, 15, &kRawOLEAnalyser, &kRawWPDAnalyser},
};
}  // namespace

extern const RawAnalyserClass kRawWPDAnalyser = RawAnalyserOf<FileWPDAnalyser>(kWPDFormats);
