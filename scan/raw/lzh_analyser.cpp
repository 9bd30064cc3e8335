// LZH: member headers of levels 0, 1 and 2, closed by a single 0 byte.
#include <cstring>

#include "scan/raw/lzh_analyser.h"
#include "scan/raw/raw_format.h"

namespace {

bool IsMethod(const uint8_t* header) {
  return header[2] == '-' && header[3] == 'l' && (header[4] == 'h' || header[4] == 'z') && header[6] == '-';
}

}  // namespace

// Byte 2 of every accepted sector: "-lh".
const RawSignatureKey FileLZHAnalyser::kSignatureKey = {2, 1, {0x2D}};

BOOL FileLZHAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector + 2, "-lh5-", 5) != 0 && std::memcmp(sector + 2, "-lh0-", 5) != 0) return FALSE;
  hit->dwFileType = 34;
  return TRUE;
}

BOOL FileLZHAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* header = reader.GetBytesAt(0);
  if (!header) return FALSE;
  uint64_t total = 0;
  for (uint64_t n = 0;; ++n) {
    RawWalkPump(n);
    if (header[0] == 0 && total != 0) {
      total += 1;  // the end mark
      break;
    }
    uint64_t advance = 0;
    if (IsMethod(header)) {
      uint8_t level = header[20];
      // Level 2 keeps the whole header length at 0; levels 0 and 1 the
      // length after the first two bytes, extension headers of level 1 being
      // counted in the compressed size.
      if (level == 2) advance = uint64_t(RawU16(header)) + RawU32(header + 7);
      else if (level <= 1) advance = uint64_t(header[0]) + 2 + RawU32(header + 7);
    }
    if (advance == 0) {
      if (total == 0) return FALSE;
      break;
    }
    total += advance;
    if (total > max) break;
    header = reader.GetBytesAt(total);
    if (!header) break;
  }
  hit->llFileSize = total;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kLZHFormats[] = {
    {34, "LZH", "LZH compression file", "(.lzh)", kRawTreeArchives, 7, &kRawLZHAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawLZHAnalyser = RawAnalyserOf<FileLZHAnalyser>(kLZHFormats);
