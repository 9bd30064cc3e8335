// FLAC: the metadata blocks, then the audio frames, each found by its
// header's CRC-8 and ended by its CRC-16, up to the last whole frame.
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

class FileFLACAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileFLACAnalyser() { nAnalyserType = kRawTypeFLAC; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

namespace {

const uint32_t kMostBlocks = 4096;
const uint64_t kMostFrame = 1u << 20;  // the bound when the stream info gives none

// The CRCs of the format, a byte at a time from tables: the frame walk steps
// the CRC-16 over every byte of the audio.
struct CrcTables {
  uint8_t crc8[256];
  uint16_t crc16[256];
  CrcTables() {
    for (uint32_t v = 0; v < 256; ++v) {
      uint8_t c8 = uint8_t(v);
      uint16_t c16 = uint16_t(v << 8);
      for (int b = 0; b < 8; ++b) {
        c8 = uint8_t((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
        c16 = uint16_t((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
      }
      crc8[v] = c8;
      crc16[v] = c16;
    }
  }
};
const CrcTables& Crc() {
  static const CrcTables tables;
  return tables;
}

uint8_t Crc8(const uint8_t* p, uint32_t n) {
  const uint8_t* table = Crc().crc8;
  uint8_t crc = 0;
  for (uint32_t i = 0; i < n; ++i) crc = table[crc ^ p[i]];
  return crc;
}

uint16_t Crc16Step(const uint16_t* table, uint16_t crc, uint8_t byte) {
  return uint16_t((crc << 8) ^ table[(crc >> 8) ^ byte]);
}

// The length of a frame header at p (at least 16 bytes readable), its CRC-8
// included; 0 when p holds none.
uint32_t FrameHeaderLength(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
  const uint8_t blockCode = p[2] >> 4, rateCode = p[2] & 15;
  const uint8_t channels = p[3] >> 4, bits = (p[3] >> 1) & 7;
  // Sample size code 3 is reserved; 7 is 32 bits.
  if (blockCode == 0 || rateCode == 15 || channels > 10 || bits == 3 || (p[3] & 1)) return 0;
  // The frame or sample number in the UTF-8 form: 1 to 7 bytes.
  uint32_t n = 1;
  const uint8_t lead = p[4];
  if (lead >= 0x80) {
    if ((lead & 0xC0) == 0x80 || lead == 0xFF) return 0;
    while (lead & (0x80 >> n)) ++n;
    for (uint32_t i = 1; i < n; ++i)
      if ((p[4 + i] & 0xC0) != 0x80) return 0;
  }
  uint32_t length = 4 + n;
  if (blockCode == 6) length += 1;
  if (blockCode == 7) length += 2;
  if (rateCode == 12) length += 1;
  if (rateCode == 13 || rateCode == 14) length += 2;
  if (Crc8(p, length) != p[length]) return 0;
  return length + 1;
}

// The samples of the frame whose header is at p (FrameHeaderLength said yes).
uint64_t FrameBlockSize(const uint8_t* p) {
  const uint8_t code = p[2] >> 4;
  uint32_t n = 1;
  while (p[4] & (0x80 >> n) && n < 7 && p[4] >= 0xC0) ++n;
  if (code == 1) return 192;
  if (code <= 5) return 576u << (code - 2);
  if (code == 6) return uint64_t(p[4 + n]) + 1;
  if (code == 7) return uint64_t(RawBE16(p + 4 + n)) + 1;
  return 256u << (code - 8);
}

}  // namespace

// Byte 0 of every accepted sector: "fLaC".
const RawSignatureKey FileFLACAnalyser::kSignatureKey = {0, 1, {0x66}};

BOOL FileFLACAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  // The stream info block comes first and is 34 bytes long.
  if (!RawSame(sector, "fLaC", 4) || (sector[4] & 0x7F) != 0 || RawBE32(sector + 4) % 0x1000000u != 34) return FALSE;
  hit->dwFileType = kRawTypeFLAC;
  return TRUE;
}

BOOL FileFLACAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  uint64_t position = 4;
  for (uint32_t block = 0;; ++block) {
    if (block == kMostBlocks) return FALSE;
    RawWalkPump(block);
    const uint8_t* p = reader.GetBytesAt(position);
    if (!p || (p[0] & 0x7F) == 127) return FALSE;
    const bool last = (p[0] & 0x80) != 0;
    position += 4 + (RawBE32(p) & 0xFFFFFF);
    if (position > max) return FALSE;
    if (last) break;
  }

  // Each frame: a header that checks, then bytes up to a CRC-16 over the
  // whole frame, followed by the next frame's header; the stream info's
  // sample count says which frame is the last.
  const uint8_t* info = reader.GetBytesAt(0);
  if (!info) return FALSE;
  const uint64_t total = (uint64_t(info[21] & 15) << 32) | RawBE32(info + 22);
  const uint32_t largest = RawBE32(info + 14) & 0xFFFFFF;
  const uint64_t bound = largest ? uint64_t(largest) + 16 : kMostFrame;
  RawByteCursor cursor(&reader, 20);
  uint64_t end = position, samples = 0;
  for (uint64_t frame = 0;; ++frame) {
    RawWalkPump(frame);
    const uint8_t* p = cursor.At(end);
    if (!p) break;
    const uint32_t header = FrameHeaderLength(p);
    if (header == 0) break;
    const uint64_t blockSize = FrameBlockSize(p);
    const bool last = total == 0 || samples + blockSize >= total;
    uint16_t crc = 0;
    const uint16_t* crc16 = Crc().crc16;
    uint64_t found = 0;
    for (uint64_t at = end; at < end + bound && at + 2 <= max; ++at) {
      const uint8_t* q = cursor.At(at);
      if (!q) break;
      if (at >= end + header && RawBE16(q) == crc) {
        const uint8_t* next = cursor.At(at + 2);
        if (!next || FrameHeaderLength(next) || (last && !(next[0] == 0xFF && (next[1] & 0xFE) == 0xF8))) {
          found = at + 2;
          break;
        }
        q = cursor.At(at);
        if (!q) break;
      }
      crc = Crc16Step(crc16, crc, q[0]);
    }
    if (found == 0) break;
    end = found;
    samples += blockSize;
    if (total != 0 && samples >= total) break;
  }
  if (end == position) return FALSE;  // no frame at all
  hit->llFileSize = end;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kFLACFormats[] = {
    {kRawTypeFLAC, "FLAC", "Free Lossless Audio Codec file", "(.flac)",
     kRawTreeMultimedia, 3, &kRawFLACAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawFLACAnalyser = RawAnalyserOf<FileFLACAnalyser>(kFLACFormats);
