// Access databases: 2 KiB pages, each starting with its page type.
#include <cstring>

#include "scan/raw/mdb_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 4 of every accepted sector: "Standard Jet DB".
const RawSignatureKey FileMDBAnalyser::kSignatureKey = {4, 1, {0x53}};

BOOL FileMDBAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  // A NUL must follow the text, so a longer name beginning with the same words is refused.
  static const uint8_t kHeader[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                      'r',  'd',  ' ',  'J',  'e', 't', ' ', 'D', 'B', 0x00};
  if (std::memcmp(sector, kHeader, sizeof(kHeader)) != 0) return FALSE;
  hit->dwFileType = 37;
  return TRUE;
}

BOOL FileMDBAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  // The page that MatchSignature accepted counts without being read again, so the size is never
  // below 2048.
  uint64_t offset = 2048;
  for (uint64_t n = 0;; ++n) {
    RawWalkPump(n);
    if (offset > max) break;
    const uint8_t* page = reader.GetBytesAt(offset);
    // The page that fails is left out: if the one at 6144 starts with 0x50, the size is 6144.
    if (!page || page[0] > 5) break;  // page types are 0 to 5
    offset += 2048;
    // A zeroed page passes as type 0, so the length is capped too: the lower bound, 0x6400000, is
    // 100 MiB or 51,200 pages, the first included.
    if (offset >= 0x100000000ULL || offset >= 0x6400000ULL) break;
  }
  hit->llFileSize = offset;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kMDBFormats[] = {
    {37, "MDB", "Access Database file", "(.mdb)", kRawTreeDatabases, 1, &kRawMDBAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawMDBAnalyser = RawAnalyserOf<FileMDBAnalyser>(kMDBFormats);
