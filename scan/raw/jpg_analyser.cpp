// JPEG: the marker segments, and after each start of scan its entropy-coded
// data up to the next marker, through every scan of a progressive image to the
// end marker.
#include "scan/raw/jpeg_reassembly.h"
#include "scan/raw/jpg_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

#include <cstdlib>
#include <vector>

namespace {

enum Variant { kJfif, kExif, kPlain };

bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Markers that may follow a scan's data: another table, scan or the end.
bool IsAfterScanMarker(uint8_t m) {
  return m == 0xD9 || m == 0xDA || m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xCC || m == 0xFE ||
         (m >= 0xE0 && m <= 0xEF) || m == 0xDC || m == 0xDE || m == 0xDF;
}

}  // namespace

// Byte 0 of every accepted sector: SOI marker.
const RawSignatureKey FileJPGAnalyser::kSignatureKey = {0, 1, {0xFF}};

BOOL FileJPGAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0xFF || sector[1] != 0xD8 || sector[2] != 0xFF) return FALSE;
  uint8_t m = sector[3];
  if (m == 0xE0 || m == 0xE1) {
    if (!RawSameNoCase(sector + 6, "JFIF", 4) && !RawSameNoCase(sector + 6, "Exif", 4)) return FALSE;
  } else if ((m >= 0xE2 && m <= 0xEF) || m == 0xFE || m == 0xC4) {
    // Another segment first (an ICC profile, Adobe's, a comment, a table):
    // the next marker follows it when it ends within the sector.
    const uint32_t length = RawBE16(sector + 4);
    if (length < 2 || (4 + length < 512 && sector[4 + length] != 0xFF)) return FALSE;
  } else if (m != 0xDB) {
    return FALSE;
  }
  hit->dwFileType = 33;
  return TRUE;
}

// The size walk of a JPEG that starts at offset 0 of reader: TRUE with the
// size, or FALSE when the bytes are no JPEG this walk can size.
BOOL WalkJpegMarkers(RawFileWindowReader* reader, uint64_t* size) {
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader->GetBytesAt(0);
  if (!p) return FALSE;
  Variant variant = kPlain;
  if (RawSameNoCase(p + 6, "JFIF", 4)) {
    if (!RawSame(p + 6, "JFIF", 4)) return FALSE;
    variant = kJfif;
  } else if (RawSameNoCase(p + 6, "Exif", 4)) {
    variant = kExif;
  }
  if (p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return FALSE;
  uint64_t position = 2;
  uint64_t limit = 0;      // entropy-coded bytes allowed in all: W x H x 3
  uint64_t firstData = 0;  // where the first scan's data starts
  uint64_t spent = 0;      // entropy-coded bytes passed so far
  RawByteCursor cursor(reader, 2);
  for (uint64_t segment = 0;; ++segment) {
    RawWalkPump(segment);
    if (position > max) return FALSE;
    p = reader->GetBytesAt(position);
    cursor.Invalidate();
    if (!p || p[0] != 0xFF) return FALSE;
    uint8_t marker = p[1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++position;
      continue;
    }
    if (marker == 0xD9) {
      *size = position + 2;
      return TRUE;
    }
    if (marker == 0xD8 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) return FALSE;
    const uint64_t length = RawBE16(p + 2);
    if (length < 2) return FALSE;
    if (IsFrameMarker(marker)) {
      if (limit != 0) return FALSE;  // one frame per image
      if (length < 8 || (p[4] != 8 && p[4] != 12)) return FALSE;
      const uint64_t height = RawBE16(p + 5), width = RawBE16(p + 7);
      const uint8_t components = p[9];
      if (components == 0 || components > 4) return FALSE;
      if (variant != kExif && marker == 0xC0 && components != 3 && components != 1) return FALSE;
      limit = width * height * 3;
      if (limit == 0) limit = 1;
    }
    position += length + 2;
    if (marker != 0xDA) continue;
    if (limit == 0) return FALSE;  // a scan before the frame
    const uint8_t scanComponents = p[4];
    if (scanComponents == 0 || scanComponents > 4 || length < 6 + 2 * uint64_t(scanComponents)) return FALSE;
    if (firstData == 0) firstData = position;

    // The entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart,
    // FF FF fill; any other FF starts the next marker segment.
    for (;;) {
      // No end marker within the bounds: the first data's start plus W x H x
      // 3, or just past the maximum (which the caller cuts to the maximum).
      if (position > max) {
        *size = position + 2;
        return TRUE;
      }
      if (spent >= limit) {
        *size = firstData + limit + 2;
        return TRUE;
      }
      const uint8_t* q = cursor.At(position);
      if (!q) return FALSE;
      if (q[0] != 0xFF) {
        uint64_t end = position + (limit - spent);
        if (end > max + 1) end = max + 1;
        uint64_t next = cursor.Find(position, 0xFF, end);
        if (next == position) next = position + 1;
        RawWalkPumpPassed(spent + 1, spent + (next - position));
        spent += next - position;
        position = next;
        continue;
      }
      uint8_t m = q[1];
      if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
        position += 2;
        spent += 2;
        continue;
      }
      if (m == 0xFF) {
        position += 1;
        spent += 1;
        continue;
      }
      if (!IsAfterScanMarker(m)) {
        // Bytes of something else: the image's data ends before them.
        *size = position;
        return TRUE;
      }
      break;
    }
  }
}

BOOL FileJPGAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  uint64_t size = 0;
  const BOOL walked = WalkJpegMarkers(&reader, &size);
  // Foreign data inside the entropy-coded bytes ends the marker walk early;
  // the decoded codes tell, and where the image goes on.
  const uint64_t total = device ? device->GetTotalSectors() : 0;
  const uint64_t room = hit->llStartSector < total ? RawSatMul(total - hit->llStartSector, 512) : 0;
  std::vector<JpegPiece> pieces;
  uint64_t whole = 0;
  if (ReassembleJpeg(&reader, room, &pieces, &whole) == kJpegReassembled && whole <= RawMaxFileSize()) {
    RawFilePieces runs;
    for (size_t i = 0; i < pieces.size() && i < kMaxRawFilePieces; ++i) {
      const uint64_t end = i + 1 < pieces.size() ? pieces[i + 1].logical : whole;
      const uint64_t bytes = end - pieces[i].logical;
      runs.push_back({hit->llStartSector + pieces[i].physical / 512, (bytes + 511) / 512});
    }
    SetRawFilePieces(hit, std::move(runs));
    hit->llFileSize = whole;
    return TRUE;
  }
  if (!walked) return FALSE;
  hit->llFileSize = size;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kJPGFormats[] = {
    {33, "JPG", "JPEG Graphics file", "(.jpg.jpeg)",
     kRawTreeGraphics, 22, &kRawJPGAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawJPGAnalyser = RawAnalyserOf<FileJPGAnalyser>(kJPGFormats);
