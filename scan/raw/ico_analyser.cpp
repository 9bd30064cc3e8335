// Icons and cursors: the directory lists every image with its byte count.
#include "scan/raw/ico_analyser.h"
#include "scan/raw/raw_format.h"

// Byte 2 of every accepted sector: resource kind: icon or cursor.
const RawSignatureKey FileICOAnalyser::kSignatureKey = {2, 2, {0x01, 0x02}};

BOOL FileICOAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  uint32_t head = RawU32(sector);
  if (head != 0x00010000 && head != 0x00020000) return FALSE;
  uint16_t kind = RawU16(sector + 2);
  uint16_t count = RawU16(sector + 4);
  if ((kind != 1 && kind != 2) || count < 1 || count > 16) return FALSE;
  uint64_t total = 6;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = sector + 6 + 16 * i;  // 16 entries end at 262
    if (e[0] == 0 || e[1] == 0 || e[3] != 0) return FALSE;
    if (RawU16(e + 6) > 256 || RawU32(e + 8) > 0xA00000 || RawU32(e + 12) > 0xA00000) return FALSE;
    total += uint64_t(RawU32(e + 8)) + 16;
  }
  if (total > 0x100000) return FALSE;
  hit->dwFileType = kind == 1 ? 32 : 18;
  hit->llFileSize = total;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kICOFormats[] = {
    {18, "CUR", "Cursor file", "(.cur)", kRawTreeGraphics, 11, &kRawICOAnalyser, nullptr},
    {32, "ICO", "Icon file", "(.ico)", kRawTreeGraphics, 20, &kRawICOAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawICOAnalyser = RawAnalyserOf<FileICOAnalyser>(kICOFormats);
