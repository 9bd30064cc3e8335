// OneNote sections: no size is read; a fixed megabyte is carved.
#include <cstring>

#include "scan/raw/raw_format.h"

// Recognises a OneNote section by the 16 GUID bytes at its start and fills in type and size in one
// step. The class overrides no ComputeFileSize, so MatchSignature has to set llFileSize itself as
// well as the type.
class FileONEAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileONEAnalyser() { nAnalyserType = 45; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: header GUID.
const RawSignatureKey FileONEAnalyser::kSignatureKey = {0, 1, {0xE4}};

BOOL FileONEAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  // The GUID stands in the byte order it has on disk, so a plain byte comparison is enough. Its
  // first byte must stay equal to the one in kSignatureKey.
  static const uint8_t kGuid[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                    0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
  if (std::memcmp(sector, kGuid, sizeof(kGuid)) != 0) return FALSE;
  hit->dwFileType = 45;
  hit->llFileSize = 0x100000;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kONEFormats[] = {
    {45, "ONE", "Microsoft OneNote file", "(.one)",
     kRawTreeDocuments, 6, &kRawONEAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawONEAnalyser = RawAnalyserOf<FileONEAnalyser>(kONEFormats);
