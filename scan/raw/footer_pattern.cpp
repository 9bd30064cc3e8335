// The forward search for a closing byte pattern (HTML, FreeHand, DXF).
#include "scan/raw/footer_pattern.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Searches forward from the start sector for the first match of a pattern, ignoring letter case,
// and sets the size to just past it: 5 bytes found at 1000 give 1005. Running out of readable data
// returns FALSE, while reaching the limit without a match returns TRUE with limit + 1.
BOOL FindFooterPattern(CRawFileInfo* hit, IStorageDevice* device, const FOOTER_PATTERN* footer) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint32_t length = footer->length < 64 ? footer->length : 64;
  const uint64_t limit = footer->searchLimit ? footer->searchLimit : RawMaxFileSize();
  RawByteCursor cursor(&reader, 64);
  for (uint64_t x = 0; x <= limit; ++x) {
    if ((x & 511) == 0) RawWalkPump(x >> 9);
    const uint8_t* p = cursor.At(x);
    if (!p) return FALSE;
    if (RawSameNoCase(p, reinterpret_cast<const char*>(footer->pattern), length)) {
      hit->llFileSize = x + length;
      return TRUE;
    }
    // With a limit of ~0ULL the loop condition always holds, and ++x would wrap to 0.
    if (x == ~0ULL) break;
  }
  hit->llFileSize = limit + 1;
  return TRUE;
}

uint64_t SkipLineEnd(IStorageDevice* device, uint64_t startSector, uint64_t offset) {
  RawFileWindowReader reader;
  reader.Attach(device, startSector);
  const uint8_t* p = reader.GetBytesAt(offset);
  if (!p) return offset;
  if (p[0] == '\r') return p[1] == '\n' ? offset + 2 : offset + 1;
  return p[0] == '\n' ? offset + 1 : offset;
}
