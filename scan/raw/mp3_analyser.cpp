// MP3 with an ID3v2.3 tag: the tag, its padding, the MPEG audio frames and an
// ID3v1 tag after them.
#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// Version bits: 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1. Layer bits: 1 III, 2 II, 3 I.
const uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 Layer II, III
};
const uint32_t kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

BOOL ReadSynchsafeSize(const uint8_t* bytes, uint32_t* size) {
  for (int i = 0; i < 4; ++i)
    if (bytes[i] >= 0x80) return FALSE;
  *size = (uint32_t(bytes[0]) << 21) | (uint32_t(bytes[1]) << 14) | (uint32_t(bytes[2]) << 7) | bytes[3];
  return TRUE;
}

BOOL IsMpegFrameHeader(uint32_t h) {
  if (h < 0xFFE00000u) return FALSE;
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, bitrate = (h >> 12) & 15, rate = (h >> 10) & 3;
  return version != 1 && layer != 0 && bitrate != 0 && bitrate != 15 && rate != 3;
}

uint32_t GetMpegFrameLength(uint32_t h) {
  if (!IsMpegFrameHeader(h)) return 0;
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, index = (h >> 12) & 15, rate = (h >> 10) & 3;
  uint32_t padding = (h >> 9) & 1;
  int table = version == 3 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
  uint32_t bitrate = uint32_t(kBitrates[table][index]) * 1000;
  uint32_t samples = kSampleRates[version][rate];
  if (layer == 3) return (12 * bitrate / samples + padding) * 4;
  if (layer == 2 || version == 3) return 144 * bitrate / samples + padding;
  return 72 * bitrate / samples + padding;
}

// Byte 0 of every accepted sector: "ID3".
const RawSignatureKey FileMP3Analyser::kSignatureKey = {0, 1, {0x49}};

BOOL FileMP3Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "ID3", 3)) return FALSE;
  hit->dwFileType = 41;
  return TRUE;
}

BOOL FileMP3Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  uint32_t tag = 0;
  if (!p || p[3] != 3 || p[4] != 0 || !ReadSynchsafeSize(p + 6, &tag)) return FALSE;
  uint64_t position = uint64_t(tag) + 10;

  RawByteCursor cursor(&reader, 4);
  bool walk = true;
  for (uint32_t skipped = 0;; ++skipped) {
    if (skipped == 512) {
      walk = false;
      break;
    }
    p = cursor.At(position);
    if (!p) return FALSE;
    if (p[0] != 0) break;
    ++position;
  }
  if (walk) {
    p = cursor.At(position);
    uint32_t h = RawBE32(p);
    if (IsMpegFrameHeader(h)) {
      for (uint64_t frame = 0;; ++frame) {
        RawWalkPump(frame);
        position += GetMpegFrameLength(h);
        if (position > max) break;
        p = reader.GetBytesAt(position);
        if (!p) return FALSE;
        h = RawBE32(p);
        if (IsMpegFrameHeader(h)) continue;
        // One stray byte between frames is stepped over; the last frame's end
        // stays the end when no frame follows that byte either.
        h = RawBE32(p + 1);
        if (!IsMpegFrameHeader(h)) break;
        position += 1;
      }
    }
  }
  // An ID3v1 tag of 128 bytes at the end, one byte either way.
  const uint64_t end = position;
  hit->llFileSize = end;
  const uint8_t* t = end >= 1 ? reader.GetBytesAt(end - 1) : nullptr;
  if (t) {
    for (int d = 0; d < 3; ++d)
      if (RawSame(t + d, "TAG", 3)) {
        hit->llFileSize = end - 1 + d + 128;
        break;
      }
  }
  return TRUE;
}
