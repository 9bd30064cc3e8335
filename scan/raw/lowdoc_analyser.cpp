// Word documents of the binary formats before compound documents.
#include "scan/raw/lowdoc_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 0 of every accepted sector: either Word header.
const RawSignatureKey FileLowDocAnalyser::kSignatureKey = {0, 2, {0xDB, 0x94}};

BOOL FileLowDocAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  bool word = (sector[0] == 0xDB && sector[1] == 0xA5 && sector[2] == 0x2D && sector[3] == 0x00) ||
              (sector[0] == 0x94 && sector[1] == 0xA6 && sector[2] == 0x2E && sector[3] == 0x00);
  if (!word) return FALSE;
  hit->dwFileType = 21;
  // In 64 bits: a text length near 4 GiB must not wrap to a small size.
  hit->llFileSize = (uint64_t(RawU32(sector + 292)) + RawU16(sector + 296) + 511) & ~uint64_t(511);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kLowDocFormats[] = {
    {21, "DOC", "Microsoft Word Document", "(.doc)",
     kRawTreeDocuments, 0, &kRawOLEAnalyser, &kRawLowDocAnalyser},
};
}  // namespace

extern const RawAnalyserClass kRawLowDocAnalyser =
    RawAnalyserOf<FileLowDocAnalyser>(kLowDocFormats);
