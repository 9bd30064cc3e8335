// bzip2: "BZh", the block size digit, then the first block's or the end's
// magic. The streams are decoded to their end (the decoded bytes dropped),
// and a stream that follows at once (a parallel compressor's) belongs to it.
#include <bzlib.h>

#include <vector>

#include "scan/raw/bz2_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

bool IsStreamStart(const uint8_t* p) {
  if (!RawSame(p, "BZh", 3) || p[3] < '1' || p[3] > '9') return false;
  return RawSame(p + 4, "\x31\x41\x59\x26\x53\x59", 6) || RawSame(p + 4, "\x17\x72\x45\x38\x50\x90", 6);
}

// Decoding keeps going past this many bytes out per byte of the maximum size
// for no file: it bounds the work a hostile stream can ask for.
const uint64_t kMostOutPerMax = 16;

}  // namespace

// Byte 0 of every accepted sector: 'B'.
const RawSignatureKey FileBZ2Analyser::kSignatureKey = {0, 1, {0x42}};

BOOL FileBZ2Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!IsStreamStart(sector)) return FALSE;
  hit->dwFileType = kRawTypeBZ2;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileBZ2Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint64_t mostOut = RawSatMul(max, kMostOutPerMax);
  std::vector<char> out(1 << 16);
  uint64_t end = 0, decoded = 0;
  for (uint32_t streams = 0;; ++streams) {
    const uint8_t* p = reader.GetBytesAt(end);
    if (!p || !IsStreamStart(p)) break;
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) break;
    uint64_t at = end;
    int rc = BZ_OK;
    while (rc == BZ_OK && at < max && decoded <= mostOut) {
      RawWalkPump(at >> 19);
      uint32_t held = 0;
      p = reader.GetBytesAt(at, &held);
      if (!p || held == 0) break;
      s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
      s.avail_in = held;
      while (rc == BZ_OK && s.avail_in != 0 && decoded <= mostOut) {
        s.next_out = out.data();
        s.avail_out = unsigned(out.size());
        rc = BZ2_bzDecompress(&s);
        decoded += out.size() - s.avail_out;
      }
      at += held - s.avail_in;
    }
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END) break;  // damaged, cut short or past the bounds
    end = at;
    if (end > max) break;
  }
  if (end == 0) return FALSE;
  hit->llFileSize = end;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kBZ2Formats[] = {
    {kRawTypeBZ2, "BZ2", "BZIP2 compression file", "(.bz2)",
     kRawTreeArchives, 2, &kRawBZ2Analyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawBZ2Analyser = RawAnalyserOf<FileBZ2Analyser>(kBZ2Formats);
