// MP3: an ID3v2 tag (versions 2 to 4) and its padding, or no tag and a run of
// frames; the MPEG audio frames walked by their headers; then the APE,
// Lyrics3 and ID3v1 tags that may follow.
#include "scan/raw/mp3_analyser.h"
#include "scan/raw/raw_format.h"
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

namespace {

// Frames of one stream agree in these: sync, version, layer and sample rate.
bool SameStream(uint32_t a, uint32_t b) { return (a & 0xFFFE0C00u) == (b & 0xFFFE0C00u); }

// The bytes of an ID3v2 tag at p, its padding not counted; 0 when none is.
uint64_t Id3v2Length(const uint8_t* p) {
  uint32_t size = 0;
  if (!RawSame(p, "ID3", 3) || p[3] < 2 || p[3] > 4 || p[4] == 0xFF || !ReadSynchsafeSize(p + 6, &size)) return 0;
  uint64_t length = uint64_t(size) + 10;
  if (p[3] == 4 && (p[5] & 0x10)) length += 10;  // the footer
  return length;
}

// A frame header in a sector that starts a stream without a tag: the next
// header of the stream in the same sector, or the encoder's info frame.
bool StartsUntaggedStream(const uint8_t* sector) {
  const uint32_t h = RawBE32(sector);
  const uint32_t length = GetMpegFrameLength(h);
  if (length < 24) return false;
  if (length + 4 <= 512) {
    const uint32_t next = RawBE32(sector + length);
    return IsMpegFrameHeader(next) && SameStream(h, next);
  }
  for (uint32_t at : {13u, 21u, 36u})
    if (RawSame(sector + at, "Xing", 4) || RawSame(sector + at, "Info", 4)) return true;
  return RawSame(sector + 36, "VBRI", 4);
}

const uint32_t kLeastUntaggedFrames = 4;
const uint64_t kMostPadding = 1u << 20;
const uint64_t kMostLyrics = 1u << 20;

}  // namespace

// Byte 0 of every accepted sector: "ID3", or a frame's sync byte.
const RawSignatureKey FileMP3Analyser::kSignatureKey = {0, 2, {0x49, 0xFF}};

BOOL FileMP3Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] == 0xFF) {
    if (!StartsUntaggedStream(sector)) return FALSE;
  } else if (Id3v2Length(sector) == 0) {
    return FALSE;
  }
  hit->dwFileType = 41;
  return TRUE;
}

BOOL FileMP3Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  const bool tagged = p[0] != 0xFF;
  uint64_t position = tagged ? Id3v2Length(p) : 0;
  if (tagged && position == 0) return FALSE;
  if (position > max) return FALSE;

  // The tag's padding: zeros up to the first frame.
  RawByteCursor cursor(&reader, 4);
  const uint64_t tagEnd = position;
  for (;;) {
    p = cursor.At(position);
    if (!p) return FALSE;
    if (p[0] != 0) break;
    if (position - tagEnd >= kMostPadding) return FALSE;
    ++position;
  }

  // The frames, while each header is one of the same stream.
  p = cursor.At(position);
  uint32_t first = RawBE32(p);
  uint64_t frames = 0;
  if (IsMpegFrameHeader(first)) {
    uint32_t h = first;
    for (;;) {
      RawWalkPump(frames);
      position += GetMpegFrameLength(h);
      ++frames;
      if (position > max) return FALSE;
      p = reader.GetBytesAt(position);
      cursor.Invalidate();
      if (!p) break;
      h = RawBE32(p);
      if (IsMpegFrameHeader(h) && SameStream(first, h)) continue;
      // One stray byte between frames is stepped over; the last frame's end
      // stays the end when no frame follows that byte either.
      h = RawBE32(p + 1);
      if (!IsMpegFrameHeader(h) || !SameStream(first, h)) break;
      position += 1;
    }
  }
  if (!tagged && frames < kLeastUntaggedFrames) return FALSE;

  // The tags behind the frames, in the order writers put them.
  uint64_t end = position;
  p = reader.GetBytesAt(end);
  cursor.Invalidate();
  if (p && RawSame(p, "APETAGEX", 8)) {
    // An APE tag with its header first: the size counts the items and footer.
    const uint32_t size = RawU32(p + 12);
    if (RawU32(p + 20) & 0x20000000u) end = RawSatAdd(end, RawSatAdd(32, size));
    p = reader.GetBytesAt(end);
  }
  if (p && RawSame(p, "LYRICSBEGIN", 11)) {
    // Lyrics3: up to its closing mark, version 2 or 1.
    RawByteCursor lyrics(&reader, 16);
    for (uint64_t at = end + 11; at < end + kMostLyrics; ++at) {
      const uint8_t* q = lyrics.At(at);
      if (!q) break;
      if (RawSame(q, "LYRICS200", 9)) {
        end = at + 9;
        break;
      }
      if (RawSame(q, "LYRICSEND", 9)) {
        end = at + 9;
        break;
      }
    }
    p = reader.GetBytesAt(end);
    cursor.Invalidate();
  }
  hit->llFileSize = end;
  // An ID3v1 tag of 128 bytes at the end, one byte either way.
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

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kMP3Formats[] = {
    {41, "MP3", "MP3 Music file", "(.mp3)", kRawTreeMultimedia, 8, &kRawMP3Analyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawMP3Analyser = RawAnalyserOf<FileMP3Analyser>(kMP3Formats);
