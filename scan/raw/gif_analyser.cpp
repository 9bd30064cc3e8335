// GIF: the blocks are walked from the header to the trailer.
#include "scan/raw/gif_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// Skips a chain of sub-blocks that starts at position; returns the position
// after its zero terminator. An unreadable length byte ends the chain where it
// stands. A chain that runs past max (erased flash reads as 0xFF lengths)
// stops there with *overrun set.
uint64_t SkipSubBlocks(RawFileWindowReader& reader, uint64_t position, uint64_t max, bool* overrun) {
  RawByteCursor cursor(&reader, 1);
  for (;;) {
    if (position > max) {
      *overrun = true;
      return position;
    }
    const uint8_t* p = cursor.At(position);
    if (!p) return position;
    if (p[0] == 0) return position + 1;
    position += uint64_t(p[0]) + 1;
  }
}

}  // namespace

// Byte 0 of every accepted sector: "GIF8".
const RawSignatureKey FileGIFAnalyser::kSignatureKey = {0, 1, {0x47}};

BOOL FileGIFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "GIF87a", 6) && !RawSame(sector, "GIF89a", 6)) return FALSE;
  hit->dwFileType = 28;
  return TRUE;
}

BOOL FileGIFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  uint64_t position = 13;
  if (p[10] & 0x80) position += 3ULL << ((p[10] & 7) + 1);
  p = reader.GetBytesAt(position);
  if (!p) return FALSE;
  bool overrun = false;
  for (uint64_t images = 0;; ++images) {
    RawWalkPump(images);
    if (p[0] == 0x21) {
      do {
        position = SkipSubBlocks(reader, position + 2, max, &overrun);
        if (overrun) break;
        p = reader.GetBytesAt(position);
        if (!p) return FALSE;
      } while (p[0] == 0x21);
      if (overrun) break;
      // The image descriptor must follow within 512 bytes.
      uint64_t at = position;
      bool found = false;
      for (uint32_t i = 0; i <= 512 && !found; ++i) {
        const uint8_t* q = i < 512 ? p + i : reader.GetBytesAt(position + 512);
        if (!q) return FALSE;
        if (q[0] == 0x2C) {
          at = position + i;
          found = true;
        }
      }
      if (!found) return FALSE;
      position = at;
      p = reader.GetBytesAt(position);
      if (!p) return FALSE;
    }
    if (p[0] != 0x2C) {
      hit->llFileSize = position + 1;
      return TRUE;
    }
    uint8_t flags = p[9];
    uint64_t data = position + 10;
    if (flags & 0x80) data += 3ULL << ((flags & 7) + 1);
    position = SkipSubBlocks(reader, data + 1, max, &overrun);
    if (overrun) break;
    p = reader.GetBytesAt(position);
    if (!p) {
      hit->llFileSize = position + 1;
      return TRUE;
    }
    if (position > max) break;
  }
  // Past the maximum: the RAW tree cuts the size down to it.
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kGIFFormats[] = {
    {28, "GIF", "GIF graphics file", "(.gif)", kRawTreeGraphics, 18, &kRawGIFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawGIFAnalyser = RawAnalyserOf<FileGIFAnalyser>(kGIFFormats);
