// GZIP: the header, then the deflate stream decoded to its end, then the
// 8-byte trailer (CRC-32 and length), however long the content it holds: the
// file's own length is what is carved, so no content is made. A stream that
// does not end inside the maximum (damaged, or longer) is taken as long as
// the maximum.
#include <cstring>

#include "scan/raw/gz_analyser.h"
#include "scan/raw/raw_format.h"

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

// The bits of a deflate stream, first bit lowest, from the file's bytes.
class DeflateBits {
 public:
  DeflateBits(GzBytes* bytes, uint64_t at) : m_bytes(bytes), m_at(at) {}
  // The next n (at most 16) bits; false where the file's bytes run out.
  bool Get(uint32_t n, uint32_t* out) {
    while (m_count < n) {
      if (m_left == 0 && !Refill()) return false;
      m_buffer |= uint32_t(*m_run++) << m_count;
      --m_left;
      ++m_at;
      m_count += 8;
    }
    *out = m_buffer & ((1u << n) - 1);
    m_buffer = n < 32 ? m_buffer >> n : 0;
    m_count -= n;
    return true;
  }
  // Drops the bits up to the next byte boundary, then passes over n bytes.
  void SkipBytes(uint32_t n) {
    m_buffer >>= m_count & 7;
    m_count -= m_count & 7;
    for (; n > 0 && m_count >= 8; --n) {
      m_buffer >>= 8;
      m_count -= 8;
    }
    if (n == 0) return;
    const uint32_t inRun = n < m_left ? n : m_left;
    m_run += inRun;
    m_left -= inRun;
    m_at += n;
    if (n > inRun) m_left = 0;  // read again where the bytes go on
  }
  // The offset after the stream's last bit.
  uint64_t End() const { return m_at - m_count / 8; }

 private:
  bool Refill() {
    uint32_t length = 0;
    m_run = m_bytes->Run(m_at, &length);
    m_left = m_run ? length : 0;
    return m_left > 0;
  }
  GzBytes* m_bytes;
  uint64_t m_at;  // the offset of the next byte to take in
  const uint8_t* m_run = nullptr;
  uint32_t m_left = 0;  // bytes at m_run
  uint32_t m_buffer = 0, m_count = 0;
};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct DeflateCode {
  uint16_t count[16];
  uint16_t symbol[288];
};

// Makes the code of n lengths (each below 16): the count of codes left
// unused (0 when complete), negative when the lengths ask for too many.
int BuildCode(DeflateCode* code, const uint8_t* lengths, int n) {
  std::memset(code->count, 0, sizeof code->count);
  for (int i = 0; i < n; ++i) ++code->count[lengths[i]];
  if (code->count[0] == n) return 0;
  int left = 1;
  for (int length = 1; length < 16; ++length) {
    left = left * 2 - code->count[length];
    if (left < 0) return left;
  }
  uint16_t next[16];
  next[1] = 0;
  for (int length = 1; length < 15; ++length) next[length + 1] = uint16_t(next[length] + code->count[length]);
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) code->symbol[next[lengths[i]]++] = uint16_t(i);
  return left;
}

// The next symbol, or -1 (no such code, or the bytes ran out).
int DecodeSymbol(DeflateBits* bits, const DeflateCode& code) {
  int value = 0, first = 0, index = 0;
  for (int length = 1; length < 16; ++length) {
    uint32_t bit = 0;
    if (!bits->Get(1, &bit)) return -1;
    value |= int(bit);
    const int count = code.count[length];
    if (value - first < count) return code.symbol[index + value - first];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbols of one Huffman-coded block up to its end; produced counts the
// content so far, against which every distance is checked.
bool PassCodedBlock(DeflateBits* bits, const DeflateCode& lengths, const DeflateCode& distances, uint64_t* produced) {
  for (;;) {
    int symbol = DecodeSymbol(bits, lengths);
    if (symbol < 0) return false;
    if (symbol < 256) {
      ++*produced;
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    if (symbol >= 29) return false;
    uint32_t extra = 0;
    if (!bits->Get(kLengthExtra[symbol], &extra)) return false;
    const uint32_t length = kLengthBase[symbol] + extra;
    const int d = DecodeSymbol(bits, distances);
    if (d < 0 || d >= 30 || !bits->Get(kDistanceExtra[d], &extra)) return false;
    if (kDistanceBase[d] + extra > *produced) return false;  // before the content's start
    *produced += length;
  }
}

// A lengths or distances code that decodes: complete, or a single code of
// one bit.
bool UsableCode(int left, const DeflateCode& code, int n) {
  return left == 0 || (left > 0 && code.count[1] == 1 && n - code.count[0] == 1);
}

bool PassDynamicBlock(DeflateBits* bits, uint64_t* produced) {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint32_t nlen = 0, ndist = 0, ncode = 0;
  if (!bits->Get(5, &nlen) || !bits->Get(5, &ndist) || !bits->Get(4, &ncode)) return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return false;
  uint8_t lengths[320] = {};
  for (uint32_t i = 0; i < ncode; ++i) {
    uint32_t v = 0;
    if (!bits->Get(3, &v)) return false;
    lengths[kOrder[i]] = uint8_t(v);
  }
  DeflateCode lengthCode, distanceCode;
  if (BuildCode(&lengthCode, lengths, 19) != 0) return false;
  for (uint32_t index = 0; index < nlen + ndist;) {
    const int symbol = DecodeSymbol(bits, lengthCode);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[index++] = uint8_t(symbol);
      continue;
    }
    uint8_t repeated = 0;
    uint32_t times = 0;
    if (symbol == 16) {
      if (index == 0 || !bits->Get(2, &times)) return false;
      repeated = lengths[index - 1];
      times += 3;
    } else if (symbol == 17) {
      if (!bits->Get(3, &times)) return false;
      times += 3;
    } else {
      if (!bits->Get(7, &times)) return false;
      times += 11;
    }
    if (index + times > nlen + ndist) return false;
    while (times-- > 0) lengths[index++] = repeated;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  int left = BuildCode(&lengthCode, lengths, int(nlen));
  if (!UsableCode(left, lengthCode, int(nlen))) return false;
  left = BuildCode(&distanceCode, lengths + nlen, int(ndist));
  if (!UsableCode(left, distanceCode, int(ndist))) return false;
  return PassCodedBlock(bits, lengthCode, distanceCode, produced);
}

// Where the deflate stream from at ends (the offset after its last byte), its
// blocks decoded but no content made: a stream holding gigabytes costs no
// more than its own bytes. False when it does not end where the bytes can be had.
bool DeflateStreamEnd(GzBytes* bytes, uint64_t at, uint64_t* end) {
  static const struct Fixed {
    DeflateCode lengths, distances;
    Fixed() {
      uint8_t l[288];
      for (int i = 0; i < 288; ++i) l[i] = uint8_t(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
      BuildCode(&lengths, l, 288);
      uint8_t d[30];
      std::memset(d, 5, sizeof d);
      BuildCode(&distances, d, 30);
    }
  } fixed;
  DeflateBits bits(bytes, at);
  uint64_t produced = 0;
  for (uint32_t last = 0; !last;) {
    uint32_t type = 0;
    if (!bits.Get(1, &last) || !bits.Get(2, &type)) return false;
    if (type == 0) {
      uint32_t length = 0, check = 0;
      bits.SkipBytes(0);
      if (!bits.Get(16, &length) || !bits.Get(16, &check) || length != (~check & 0xFFFF)) return false;
      bits.SkipBytes(length);
      produced += length;
    } else if (type == 1) {
      if (!PassCodedBlock(&bits, fixed.lengths, fixed.distances, &produced)) return false;
    } else if (type == 2) {
      if (!PassDynamicBlock(&bits, &produced)) return false;
    } else {
      return false;
    }
  }
  *end = bits.End();
  return true;
}

// The length of the member: header, deflate stream and trailer; 0 when the
// stream does not end with its trailer inside the limit.
uint64_t MemberLength(GzBytes* bytes) {
  uint64_t at = 0, end = 0;
  if (!SkipHeader(bytes, &at) || !DeflateStreamEnd(bytes, at, &end)) return 0;
  if (end + 8 > bytes->Limit()) return 0;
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

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kGZFormats[] = {
    {29, "GZ", "GZIP compression file", "(.gz)", kRawTreeArchives, 6, &kRawGZAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawGZAnalyser = RawAnalyserOf<FileGZAnalyser>(kGZFormats);
