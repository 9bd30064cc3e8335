// TAR: 512-byte headers, each followed by its entry's data in 512-byte blocks.
#include <cstring>

#include "scan/raw/raw_analysers.h"

namespace {

bool HasUstarMagic(const uint8_t* header) { return std::memcmp(header + 257, "ustar", 5) == 0; }

// The size field's first eleven characters as octal digits; the terminator
// is not used. 64 bits wide, so no digit string wraps it.
uint64_t OctalSize(const uint8_t* field) {
  uint64_t size = 0;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = field[i];
    uint64_t digit = (c >= '0' && c <= '9') ? uint64_t(c - '0') : 0;
    size += digit << (30 - 3 * i);
  }
  return size;
}

}  // namespace

// Byte 257 of every accepted sector: "ustar".
const RawSignatureKey FileTARAnalyser::kSignatureKey = {257, 1, {0x75}};

BOOL FileTARAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!HasUstarMagic(sector)) return FALSE;
  hit->dwFileType = 59;
  return TRUE;
}

BOOL FileTARAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* header = reader.GetBytesAt(0);
  if (!header) return FALSE;
  uint64_t total = 0;
  for (uint64_t n = 0;; ++n) {
    RawWalkPump(n);
    bool magic = HasUstarMagic(header);
    if (header[0] >= 0x21 && header[0] <= 0x7F && !magic) {
      if (total == 0) return FALSE;
      break;
    }
    total += 512;
    uint64_t size = OctalSize(header + 124);
    // An empty entry (a folder, say) goes on; a header without the magic
    // (the zero block at the end) ends the walk after itself.
    if (size == 0 && !magic) break;
    total += (size + 511) & ~uint64_t(511);
    if (total > max) break;
    header = reader.GetBytesAt(total);
    if (!header) break;
  }
  hit->llFileSize = total;
  return TRUE;
}
