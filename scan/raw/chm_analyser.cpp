// Compiled HTML help: the header states the file's size.
#include <cstring>

#include "scan/raw/chm_analyser.h"
#include "scan/raw/raw_format.h"

namespace {
const uint8_t kGuidTail[14] = {0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
}

// Byte 0 of every accepted sector: "ITSF".
const RawSignatureKey FileCHMAnalyser::kSignatureKey = {0, 1, {0x49}};

BOOL FileCHMAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector, "ITSF", 4) != 0 || RawU32(sector + 8) != 0x60) return FALSE;
  if (sector[24] != 0x10 || sector[25] != 0xFD || std::memcmp(sector + 26, kGuidTail, 14) != 0) return FALSE;
  // The second GUID begins 11 FD; some compilers (chmcmd) write the first one
  // there again.
  if ((sector[40] != 0x11 && sector[40] != 0x10) || sector[41] != 0xFD ||
      std::memcmp(sector + 42, kGuidTail, 14) != 0)
    return FALSE;
  if (RawU32(sector + 96) != 0x1FE || RawU32(sector + 100) != 0 || RawU32(sector + 112) != 0 || RawU32(sector + 116) != 0)
    return FALSE;
  hit->dwFileType = 12;
  hit->llFileSize = RawU64(sector + 104);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kCHMFormats[] = {
    {12, "CHM", "CHM file", "(.chm)", kRawTreeArchives, 4, &kRawCHMAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawCHMAnalyser = RawAnalyserOf<FileCHMAnalyser>(kCHMFormats);
