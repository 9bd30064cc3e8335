// Paint Shop Pro: a chain of blocks, each with its data length.
#include "scan/raw/psp_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {
// Sizes a Paint Shop Pro image by following its blocks, each of which opens with the four bytes
// tested here. MatchSignature accepts the 32-byte file header; ComputeFileSize then demands a
// block at offset 36 and steps on until the tag is missing, which it takes as the end of the file.
bool IsBlock(const uint8_t* p) { return p[0] == 0x7E && p[1] == 0x42 && p[2] == 0x4B && p[3] == 0; }
}  // namespace

// Byte 0 of every accepted sector: "Paint Shop Pro".
const RawSignatureKey FilePSPAnalyser::kSignatureKey = {0, 1, {0x50}};

BOOL FilePSPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "Paint Shop Pro Image File\n\x1a\0\0\0\0\0", 32)) return FALSE;
  hit->dwFileType = 51;
  return TRUE;
}

BOOL FilePSPAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p || !IsBlock(p + 36)) return FALSE;
  uint64_t position = 36;
  p += 36;
  for (uint64_t block = 0;; ++block) {
    RawWalkPump(block);
    // Ten header bytes, then the data: 46 data bytes in the first block put the next one at 92.
    // The ten also keep the walk moving when a length is 0.
    position += 10ULL + RawU32(p + 6);
    if (position > max) break;
    p = reader.GetBytesAt(position);
    if (!p) return FALSE;
    if (!IsBlock(p)) break;
  }
  // A chain that ends inside the first 512 bytes is rejected.
  if (position < 512) return FALSE;
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kPSPFormats[] = {
    {51, "PSP", "Paint Shop Pro file", "(.psp)", kRawTreeGraphics, 26, &kRawPSPAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawPSPAnalyser = RawAnalyserOf<FilePSPAnalyser>(kPSPFormats);
