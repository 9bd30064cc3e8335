// PNG: the chunks are walked from the header chunk to "IEND".
#include "scan/raw/png_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {
// Sizes a PNG by hopping from chunk header to chunk header, without reading chunk data or checking
// CRCs. MatchSignature tests the eight magic bytes; ComputeFileSize then checks the header chunk
// and adds up lengths until IEND or an implausible length. This limit serves twice: as the largest
// chunk length and as the furthest offset at which a chunk may start.
const uint64_t kLargestChunk = 0x1400000;  // 20 MiB
}

// Byte 0 of every accepted sector: PNG magic.
const RawSignatureKey FilePNGAnalyser::kSignatureKey = {0, 1, {0x89}};

BOOL FilePNGAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  static const uint8_t kMagic[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 8; ++i)
    if (sector[i] != kMagic[i]) return FALSE;
  hit->dwFileType = 47;
  return TRUE;
}

BOOL FilePNGAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.AttachInSteps(device, hit->llStartSector);  // looks at 512 bytes from each pointer at most
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p || !RawSame(p + 12, "IHDR", 4)) return FALSE;
  uint32_t width = RawBE32(p + 16), height = RawBE32(p + 20);
  if (width == 0 || height == 0 || width >= 0x80000000u || height >= 0x80000000u) return FALSE;
  // The 20 is 8 magic bytes plus 12 for the chunk's length, type and CRC fields: the usual IHDR
  // length of 13 puts the next chunk at 33.
  uint64_t position = uint64_t(RawBE32(p + 8)) + 20;
  if (position > 0xFFFFFFFFULL) return FALSE;
  bool data = false;
  for (uint64_t chunk = 0;; ++chunk) {
    RawWalkPump(chunk);
    if (position > kLargestChunk) return FALSE;
    p = reader.GetBytesAt(position);
    if (!p) return FALSE;
    uint64_t length = RawBE32(p);
    if (length > kLargestChunk) {
      // Such a length means the chain has run into foreign bytes. With an IDAT already passed, the
      // file is kept and cut before this chunk; without one there is no picture to keep.
      if (!data) return FALSE;
      hit->llFileSize = position;
      return TRUE;
    }
    if (RawSame(p + 4, "IDAT", 4)) data = true;
    if (RawSame(p + 4, "IEND", 4)) {
      hit->llFileSize = position + length + 12;
      return TRUE;
    }
    position += length + 12;
  }
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kPNGFormats[] = {
    {47, "PNG", "Portable Network Graphic file", "(.png)",
     kRawTreeGraphics, 24, &kRawPNGAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawPNGAnalyser = RawAnalyserOf<FilePNGAnalyser>(kPNGFormats);
