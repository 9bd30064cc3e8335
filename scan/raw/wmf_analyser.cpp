// Windows metafile: the standard header holds the size in 16-bit words. A
// placeable metafile (as drawing programs export them) puts a 22-byte header
// before it, whose first ten words the eleventh checks.
#include "scan/raw/raw_format.h"
#include "scan/raw/wmf_analyser.h"

namespace {

const uint32_t kPlaceableKey = 0x9AC6CDD7;
const uint32_t kPlaceableBytes = 22;

// The standard header: a memory metafile of 9 header words, no parameters.
bool IsStandardHeader(const uint8_t* p) { return RawU32(p) == 0x00090001 && RawU16(p + 16) == 0; }

}  // namespace

// Byte 0 of every accepted sector: the low byte of the header type, or of
// the placeable key.
const RawSignatureKey FileWMFAnalyser::kSignatureKey = {0, 2, {0x01, 0xD7}};

BOOL FileWMFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  uint32_t header = 0;
  if (RawU32(sector) == kPlaceableKey) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 10; ++i) sum ^= RawU16(sector + 2 * i);
    if (RawU16(sector + 4) != 0 || sum != RawU16(sector + 20)) return FALSE;
    header = kPlaceableBytes;
  }
  if (!IsStandardHeader(sector + header)) return FALSE;
  hit->dwFileType = 66;
  hit->llFileSize = header + 2ULL * RawU32(sector + header + 6);
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kWMFFormats[] = {
    {66, "WMF", "WMF Multimedia file", "(.wmf)", kRawTreeMultimedia, 15, &kRawWMFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawWMFAnalyser = RawAnalyserOf<FileWMFAnalyser>(kWMFFormats);
