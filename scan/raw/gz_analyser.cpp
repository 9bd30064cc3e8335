// GZIP: the header, then the deflate stream inflated to its end, then the
// 8-byte trailer (CRC-32 and length). A stream that does not end inside the
// maximum (damaged, or longer), or whose content grows past the maximum (a
// file made to inflate without end), is taken as long as the maximum.
#include <zlib.h>

#include <vector>

#include "platform/thread_owned.h"
#include "scan/raw/raw_analysers.h"

namespace {

const uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

// Bytes of the file through the window reader, each read at most once per
// 512-byte piece; every offset is checked against the limit.
class GzBytes {
 public:
  GzBytes(IStorageDevice* device, uint64_t startSector, uint64_t limit) : m_limit(limit) {
    m_reader.AttachInSteps(device, startSector);
  }
  // The 512-byte piece that holds offset, or null past the limit or unreadable.
  const uint8_t* Piece(uint64_t offset) {
    if (offset >= m_limit) return nullptr;
    return m_reader.GetBytesAt(offset & ~uint64_t(511));
  }
  // The bytes from offset on that are held without another read, up to the
  // limit (*length of them), or null as Piece.
  const uint8_t* Run(uint64_t offset, uint32_t* length) {
    if (offset >= m_limit) return nullptr;
    uint32_t held = 0;
    const uint8_t* p = m_reader.GetBytesAt(offset, &held);
    if (!p) return nullptr;
    *length = m_limit - offset < held ? uint32_t(m_limit - offset) : held;
    return p;
  }
  bool Byte(uint64_t offset, uint8_t* out) {
    const uint8_t* p = Piece(offset);
    if (!p) return false;
    *out = p[offset & 511];
    return true;
  }
  uint64_t Limit() const { return m_limit; }

 private:
  RawFileWindowReader m_reader;
  uint64_t m_limit;
};

// The offset of the deflate stream after the header; false when the header
// is not one or runs past the limit.
bool SkipHeader(GzBytes* bytes, uint64_t* offset) {
  uint8_t flags = 0;
  if (!bytes->Byte(3, &flags) || (flags & 0xE0)) return false;
  uint64_t at = 10;
  if (flags & kFlagExtra) {
    uint8_t lo = 0, hi = 0;
    if (!bytes->Byte(at, &lo) || !bytes->Byte(at + 1, &hi)) return false;
    at += 2 + (uint32_t(hi) << 8 | lo);
  }
  for (uint8_t flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    for (uint8_t c = 1; c != 0; ++at)
      if (!bytes->Byte(at, &c)) return false;
  }
  if (flags & kFlagHeaderCrc) at += 2;
  if (at >= bytes->Limit()) return false;
  *offset = at;
  return true;
}

// The length of the member: header, deflate stream and trailer; 0 when the
// stream does not end with its trailer inside the limit.
uint64_t MemberLength(GzBytes* bytes) {
  uint64_t at = 0;
  if (!SkipHeader(bytes, &at)) return 0;
  z_stream zs = {};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return 0;
  // The content is thrown away: one large buffer, reused, so that inflate
  // seldom returns (each return copies its window).
  struct Sink {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 18);
  };
  std::vector<uint8_t>& sink = ThreadOwned<Sink>().bytes;
  uint64_t end = 0, produced = 0;
  bool ended = false, broken = false;
  while (!ended && !broken) {
    uint32_t length = 0;
    const uint8_t* run = bytes->Run(at, &length);
    if (!run) break;
    zs.next_in = const_cast<Bytef*>(run);
    zs.avail_in = length;
    while (zs.avail_in > 0 || zs.avail_out == 0) {
      zs.next_out = sink.data();
      zs.avail_out = uInt(sink.size());
      const int r = inflate(&zs, Z_NO_FLUSH);
      produced += sink.size() - zs.avail_out;
      if (produced > bytes->Limit()) {
        broken = true;
        break;
      }
      if (r == Z_STREAM_END) {
        ended = true;
        end = at + (length - zs.avail_in);
        break;
      }
      if (r != Z_OK) {  // Z_BUF_ERROR only when no input is left: take the next run
        broken = r != Z_BUF_ERROR;
        break;
      }
    }
    at += length;
  }
  inflateEnd(&zs);
  if (!ended || end + 8 > bytes->Limit()) return 0;
  return end + 8;
}

}  // namespace

// Byte 0 of every accepted sector: gzip magic.
const RawSignatureKey FileGZAnalyser::kSignatureKey = {0, 1, {0x1F}};

BOOL FileGZAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 0x1F || sector[1] != 0x8B || sector[2] != 0x08) return FALSE;
  hit->dwFileType = 29;
  return TRUE;
}

BOOL FileGZAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  const uint64_t max = RawMaxFileSize();
  GzBytes bytes(device, hit->llStartSector, max);
  const uint64_t length = device ? MemberLength(&bytes) : 0;
  hit->llFileSize = length ? length : max;
  return TRUE;
}
