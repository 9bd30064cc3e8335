// Standard MIDI: the header chunk, then every track chunk in a row.
#include "scan/raw/mid_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: "MThd".
const RawSignatureKey FileMIDAnalyser::kSignatureKey = {0, 1, {0x4D}};

BOOL FileMIDAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  // The header's length must be 6 and its format 0 to 2. The track count is only compared with
  // zero, so its byte order does not matter.
  if (!RawSame(sector, "MThd\0\0\0\x06", 8) || RawBE16(sector + 8) > 2 || RawU16(sector + 10) == 0) return FALSE;
  hit->dwFileType = 36;
  return TRUE;
}

BOOL FileMIDAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  // 8 bytes of chunk header and 6 of data come before the first track.
  uint64_t position = 14;
  for (uint64_t chunk = 0;; ++chunk) {
    RawWalkPump(chunk);
    if (position > max) break;
    const uint8_t* p = reader.GetBytesAt(position);
    if (!p || !RawSameNoCase(p, "MTrk", 4)) break;
    // The length leaves out the chunk's own 8 bytes: a track at 14 with length 100 puts the next
    // at 122. 8ULL makes the sum 64-bit, so a huge length does not wrap.
    position += 8ULL + RawBE32(p + 4);
  }
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kMIDFormats[] = {
    {36, "MID", "Musical Instrument Digital Interface file", "(.mid)",
     kRawTreeMultimedia, 5, &kRawMIDAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawMIDAnalyser = RawAnalyserOf<FileMIDAnalyser>(kMIDFormats);
