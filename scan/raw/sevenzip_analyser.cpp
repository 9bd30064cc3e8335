// 7z: the signature header says where the next header lies and how long it
// is; the archive ends with it. The header's own CRC vouches for the fields.
#include <zlib.h>

#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

class File7ZAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  File7ZAnalyser() { nAnalyserType = kRawType7Z; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: '7'.
const RawSignatureKey File7ZAnalyser::kSignatureKey = {0, 1, {0x37}};

BOOL File7ZAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  static const uint8_t kMagic[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (std::memcmp(sector, kMagic, 6) != 0 || sector[6] != 0) return FALSE;
  if (uint32_t(crc32(0, sector + 12, 20)) != RawU32(sector + 8)) return FALSE;
  const uint64_t offset = RawU64(sector + 12), length = RawU64(sector + 20);
  // An archive of nothing has no next header; an empty 7z is 32 bytes.
  if (length == 0 && offset != 0) return FALSE;
  hit->dwFileType = kRawType7Z;
  hit->llFileSize = RawSatAdd(32, RawSatAdd(offset, length));
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat k7ZFormats[] = {
    {kRawType7Z, "7Z", "7-Zip compression file", "(.7z)",
     kRawTreeArchives, 1, &kRaw7ZAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRaw7ZAnalyser = RawAnalyserOf<File7ZAnalyser>(k7ZFormats);
