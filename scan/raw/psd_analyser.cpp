// Photoshop: the three sections, then the image data, raw or run-length.
#include "scan/raw/psd_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

// Byte 0 of every accepted sector: "8BPS".
const RawSignatureKey FilePSDAnalyser::kSignatureKey = {0, 1, {0x38}};

// Tests the tag alone; the version and the reserved bytes are left to ComputeFileSize, which
// rejects the hit if they are wrong.
BOOL FilePSDAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "8BPS", 4)) return FALSE;
  hit->dwFileType = 50;
  return TRUE;
}

// Adds up the header and the length-prefixed sections, then gets the image data's size from the
// dimensions when raw, or from the table of row counts when run-length coded. llFileSize is
// written only on success.
BOOL FilePSDAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p || RawBE16(p + 4) != 1) return FALSE;
  for (int i = 6; i < 12; ++i)
    if (p[i] != 0) return FALSE;
  const uint64_t channels = RawBE16(p + 12), height = RawBE32(p + 14), width = RawBE32(p + 18);
  const uint64_t depth = RawBE16(p + 22);
  // 26 header bytes, a 4-byte length and the colour mode data it counts; with no such data the
  // image resources start at 30.
  uint64_t position = 30ULL + RawBE32(p + 26);
  // Image resources, then layers and masks: each a length and its bytes.
  for (int section = 0; section < 2; ++section) {
    p = reader.GetBytesAt(position);
    if (!p) return FALSE;
    position += 4ULL + RawBE32(p);
  }
  p = reader.GetBytesAt(position);
  if (!p) return FALSE;
  uint16_t compression = RawBE16(p);
  position += 2;
  if (compression == 0) {
    // The factors come straight from disk and their product can exceed 64 bits, hence the
    // saturating steps. For example, 3 channels of 8 bits at 100 by 50 give 120000 bits, so 15000
    // bytes.
    uint64_t bits = RawSatMul(RawSatMul(RawSatMul(depth, channels), width), height);
    hit->llFileSize = RawSatAdd(position, bits / 8);
    return TRUE;
  }
  if (compression != 1) return FALSE;
  // One 16-bit byte count per row of every channel.
  const uint64_t rows = channels * height;
  RawByteCursor cursor(&reader, 2);
  uint64_t sum = 0;
  for (uint64_t i = 0; i < rows; ++i) {
    RawWalkPump(i);
    if (position > max) break;
    const uint8_t* q = cursor.At(position);
    if (!q) return FALSE;
    sum += RawBE16(q);
    position += 2;
  }
  // position now stands behind the table and sum holds the packed bytes: two rows counting 10 and
  // 12 add 4 for the table and 22 for the data.
  hit->llFileSize = position + sum;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kPSDFormats[] = {
    {50, "PSD", "Adobe Photoshop file", "(.psd)", kRawTreeGraphics, 25, &kRawPSDAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawPSDAnalyser = RawAnalyserOf<FilePSDAnalyser>(kPSDFormats);
