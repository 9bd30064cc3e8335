// A JPEG whose entropy-coded data is interrupted by foreign blocks: the
// image's Huffman codes are decoded (tables, frame, scans, restart markers;
// no pixels), and where they stop making sense the blocks that follow are
// tried in turn until one goes on decoding cleanly. Baseline, extended and
// progressive Huffman frames.
#include <algorithm>
#include <cstring>
#include <deque>

#include "scan/raw/jpeg_reassembly.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const int kNoByte = -1;

// The bytes of the file as put together so far: logical offsets mapped
// through the pieces to offsets from the file's first sector.
class PieceStream {
 public:
  PieceStream(RawFileWindowReader* reader, std::vector<JpegPiece>* pieces) : m_reader(reader), m_pieces(pieces) {}

  int At(uint64_t logical) {
    if (logical >= m_spanStart && logical < m_spanEnd) return m_span[logical - m_spanStart];
    if (logical >= m_cacheStart && logical < m_cacheStart + m_cache.size()) return m_cache[logical - m_cacheStart];
    size_t i = m_pieces->size();
    while (i > 0 && (*m_pieces)[i - 1].logical > logical) --i;
    if (i == 0) return kNoByte;
    const JpegPiece& piece = (*m_pieces)[i - 1];
    const uint64_t limit = i < m_pieces->size() ? (*m_pieces)[i].logical : ~0ULL;
    const uint64_t physical = piece.physical + (logical - piece.logical);
    uint32_t held = 0;
    const uint8_t* p = m_reader->GetBytesAt(physical, &held);
    if (!p || held == 0) return kNoByte;
    m_span = p;
    m_spanStart = logical;
    m_spanEnd = logical + std::min<uint64_t>(held, limit - logical);
    return p[0];
  }
  // The pieces changed, or the reader's buffer was used for other bytes.
  void Forget() { m_spanStart = m_spanEnd = 0; }
  // Keeps a copy of logical [start, end): bytes read while far-away blocks are tried.
  bool Keep(uint64_t start, uint64_t end) {
    std::vector<uint8_t> copy;
    for (uint64_t at = start; at < end; ++at) {
      const int b = At(at);
      if (b < 0) return false;
      copy.push_back(uint8_t(b));
    }
    m_cache.swap(copy);
    m_cacheStart = start;
    Forget();
    return true;
  }
  uint64_t Physical(uint64_t logical) const {
    size_t i = m_pieces->size();
    while (i > 1 && (*m_pieces)[i - 1].logical > logical) --i;
    const JpegPiece& piece = (*m_pieces)[i - 1];
    return piece.physical + (logical - piece.logical);
  }
  RawFileWindowReader* Reader() { return m_reader; }
  std::vector<JpegPiece>* Pieces() { return m_pieces; }

 private:
  RawFileWindowReader* m_reader;
  std::vector<JpegPiece>* m_pieces;
  const uint8_t* m_span = nullptr;
  uint64_t m_spanStart = 0, m_spanEnd = 0;
  std::vector<uint8_t> m_cache;
  uint64_t m_cacheStart = 0;
};

struct HuffmanTable {
  bool present = false;
  // The codes of at most 9 bits by the next 9 bits: length (0: longer) and value.
  uint8_t fastLength[512];
  uint8_t fastValue[512];
  int32_t maxCode[17];
  int32_t minCode[17];
  int32_t first[17];
  uint8_t values[256];
};

struct Component {
  uint8_t id, h, v, quant;
};

struct ScanComponent {
  const HuffmanTable* dc;
  const HuffmanTable* ac;
  const uint16_t* quant;  // 64 steps, in the order of the coefficients
  int blocks;             // per MCU
  // Progressive AC scans: one bit per coefficient that is no longer zero,
  // a word per block of the component in the order of its scans.
  std::vector<uint64_t>* nonzero;
};

// The spectral selection and successive approximation of a scan (0, 63, 0, 0
// for a sequential one).
struct ScanBand {
  int start = 0, end = 63, high = 0, low = 0;
  bool progressive = false;
};

// Where a scan's decoding stands between two MCUs.
struct ScanState {
  uint64_t pos = 0;  // next byte to fetch
  uint64_t bits = 0;  // the low `count` bits are held, the first of them highest
  int count = 0;
  uint64_t mcu = 0;   // MCUs decoded
  int nextRestart = 0;
  int32_t dc[4] = {0, 0, 0, 0};  // the last DC coefficient of each scan component
  uint32_t endOfBands = 0;       // progressive AC: blocks left of an end-of-band run
};

// The state before the last MCU that began ahead of a block boundary.
struct Snapshot {
  uint64_t boundary;
  ScanState state;
};

enum RunResult { kRunEnd, kRunError, kRunLimit, kRunTooLong };

class ScanDecoder {
 public:
  ScanDecoder(PieceStream* stream, const ScanComponent* comps, int count, uint64_t mcus, uint32_t restart,
              const ScanBand& band)
      : m_stream(stream), m_comps(comps), m_count(count), m_mcus(mcus), m_restart(restart), m_band(band) {
    if (m_comps[0].nonzero) m_before = *m_comps[0].nonzero;
  }

  // Before decoding again from the start of MCU mcu: the coefficients of the
  // blocks decoded since are as the scan found them.
  void Rewind(uint64_t mcu) {
    std::vector<uint64_t>* nonzero = m_comps[0].nonzero;
    if (!nonzero) return;
    for (uint64_t i = mcu; i < m_touched && i < nonzero->size(); ++i) (*nonzero)[size_t(i)] = m_before[size_t(i)];
    if (mcu < m_touched) m_touched = mcu;
  }

  // Decodes from st until the scan ends (st.pos at the marker after it), an
  // error (st.pos past the last byte fetched) or an MCU start at or past
  // limit. Records a snapshot at every block boundary passed.
  RunResult Run(ScanState* st, std::deque<Snapshot>* snaps, uint64_t limit) {
    m_st = st;
    ScanState previous = *st;
    for (;;) {
      if (st->mcu == m_mcus) return Finish() ? kRunEnd : kRunError;
      if (st->pos >= limit) return kRunLimit;
      if (st->pos > m_max) return kRunTooLong;
      if (m_restart && st->mcu != 0 && st->mcu % m_restart == 0 && !Restart()) return kRunError;
      // The boundaries between the last MCU start and this one.
      const uint64_t boundary = st->pos / kJpegBlockBytes * kJpegBlockBytes;
      if (boundary > previous.pos && boundary > 0) Remember(snaps, boundary, previous);
      if ((st->mcu & 1023) == 0) RawWalkPump(st->mcu >> 10);
      previous = *st;
      if (!DecodeMcu()) {
        // The boundaries inside the MCU that failed.
        const uint64_t last = st->pos == 0 ? 0 : (st->pos - 1) / kJpegBlockBytes * kJpegBlockBytes;
        if (last > previous.pos) Remember(snaps, last, previous);
        return kRunError;
      }
      ++st->mcu;
    }
  }

 private:
  static void Remember(std::deque<Snapshot>* snaps, uint64_t boundary, const ScanState& state) {
    if (!snaps) return;
    if (!snaps->empty() && snaps->back().boundary >= boundary) return;
    snaps->push_back({boundary, state});
    while (snaps->size() > kJpegMaxBackBoundaries) snaps->pop_front();
  }

  bool Fill() {
    const int b = m_stream->At(m_st->pos);
    if (b < 0) return false;
    uint8_t value = uint8_t(b);
    if (value == 0xFF) {
      // Inside the data only a stuffed byte; any marker here cuts an MCU.
      if (m_stream->At(m_st->pos + 1) != 0x00) {
        m_st->pos += 1;
        return false;
      }
      m_st->pos += 2;
    } else {
      m_st->pos += 1;
    }
    m_st->bits = (m_st->bits << 8) | value;
    m_st->count += 8;
    return true;
  }

  // Whole bytes ahead while fewer than 25 bits are held, stopping before any
  // 0xFF: a stuffed byte or a marker is read only when its bits are needed,
  // so the bytes held ahead are plain ones that can be given back.
  void Prefetch() {
    while (m_st->count <= 24) {
      const int b = m_stream->At(m_st->pos);
      if (b < 0 || b == 0xFF) return;
      m_st->bits = (m_st->bits << 8) | uint64_t(b);
      m_st->count += 8;
      ++m_st->pos;
    }
  }

  bool Need(int n) {
    if (m_st->count >= n) return true;
    Prefetch();
    while (m_st->count < n)
      if (!Fill()) return false;
    return true;
  }

  void Consume(int n) {
    m_st->count -= n;
    m_st->bits &= (uint64_t(1) << m_st->count) - 1;
  }

  int Bit() {
    if (!Need(1)) return -1;
    const int bit = int((m_st->bits >> (m_st->count - 1)) & 1);
    Consume(1);
    return bit;
  }

  // The coefficient of magnitude category n that the next n bits give.
  bool Value(int n, int32_t* value) {
    if (!Need(n)) return false;
    const int32_t v = n ? int32_t((m_st->bits >> (m_st->count - n)) & ((1u << n) - 1)) : 0;
    Consume(n);
    *value = n && v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
    return true;
  }

  // A coefficient no 8-bit block's transform can have: the bytes are no
  // image data (an 8x8 DCT of samples -128..127 stays within -1024..1024).
  static bool InRange(int32_t value, uint16_t step) {
    const int64_t scaled = int64_t(value < 0 ? -value : value) * step;
    return scaled <= 1024 + int64_t(step);
  }

  int Decode(const HuffmanTable* t) {
    if (m_st->count < 9) Prefetch();
    if (m_st->count >= 9) {
      const uint32_t index = uint32_t(m_st->bits >> (m_st->count - 9)) & 511;
      if (t->fastLength[index]) {
        Consume(t->fastLength[index]);
        return t->fastValue[index];
      }
    }
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
      const int bit = Bit();
      if (bit < 0) return -1;
      code = (code << 1) | bit;
      if (code <= t->maxCode[length]) return t->values[t->first[length] + code - t->minCode[length]];
    }
    return -1;
  }

  bool DecodeBlock(const ScanComponent& c, int32_t* dc) {
    const int category = Decode(c.dc);
    int32_t diff = 0;
    if (category < 0 || category > 11 || !Value(category, &diff)) return false;
    *dc += diff;
    if (!InRange(*dc, c.quant[0])) return false;
    for (int k = 1; k < 64;) {
      const int rs = Decode(c.ac);
      if (rs < 0) return false;
      const int run = rs >> 4, size = rs & 15;
      if (size == 0) {
        if (run != 15) return true;  // end of block
        k += 16;
        if (k > 63) return false;
        continue;
      }
      k += run;
      int32_t value = 0;
      if (k > 63 || size > 10 || !Value(size, &value) || !InRange(value, c.quant[k])) return false;
      ++k;
    }
    return true;
  }

  bool DecodeMcu() {
    if (!m_band.progressive) {
      for (int i = 0; i < m_count; ++i)
        for (int b = 0; b < m_comps[i].blocks; ++b)
          if (!DecodeBlock(m_comps[i], &m_st->dc[i])) return false;
      return true;
    }
    if (m_band.start == 0) {
      for (int i = 0; i < m_count; ++i)
        for (int b = 0; b < m_comps[i].blocks; ++b)
          if (!DecodeDc(m_comps[i], &m_st->dc[i])) return false;
      return true;
    }
    // AC scans hold one component, one block per MCU.
    const uint64_t block = m_st->mcu;
    std::vector<uint64_t>& nonzero = *m_comps[0].nonzero;
    if (block >= nonzero.size()) return false;
    if (block + 1 > m_touched) m_touched = block + 1;
    uint64_t& bits = nonzero[size_t(block)];
    return m_band.high == 0 ? DecodeAcFirst(m_comps[0], &bits) : DecodeAcRefine(m_comps[0], &bits);
  }

  bool DecodeDc(const ScanComponent& c, int32_t* dc) {
    if (m_band.high) {
      int32_t bit = 0;
      return Value(1, &bit);  // one more bit of the coefficient
    }
    const int category = Decode(c.dc);
    int32_t diff = 0;
    if (category < 0 || category > 11 || !Value(category, &diff)) return false;
    *dc += diff;
    return InRange(*dc * (int32_t(1) << m_band.low), c.quant[0]);
  }

  bool DecodeAcFirst(const ScanComponent& c, uint64_t* nonzero) {
    if (m_st->endOfBands) {
      --m_st->endOfBands;
      return true;
    }
    for (int k = m_band.start; k <= m_band.end;) {
      const int rs = Decode(c.ac);
      if (rs < 0) return false;
      const int run = rs >> 4, size = rs & 15;
      if (size == 0) {
        if (run == 15) {
          k += 16;
          if (k > m_band.end + 1) return false;
          continue;
        }
        int32_t more = 0;
        if (run && !Value(run, &more)) return false;
        // Value sign-extends; the run's extra bits are a plain count.
        const uint32_t extra = run ? uint32_t(more < 0 ? more + (1 << run) - 1 : more) : 0;
        m_st->endOfBands = (1u << run) + extra - 1;
        return true;
      }
      k += run;
      int32_t value = 0;
      if (k > m_band.end || size > 10 || !Value(size, &value) ||
          !InRange(value * (int32_t(1) << m_band.low), c.quant[k]))
        return false;
      *nonzero |= uint64_t(1) << k;
      ++k;
    }
    return true;
  }

  // The correction bits of the coefficients already nonzero, from k on to
  // the first zero one past `zeros` more zero ones; the position reached.
  bool Corrections(uint64_t nonzero, int* k, int zeros) {
    if (zeros >= 64) {
      // To the band's end (an end-of-band run): one bit per nonzero one, at once.
      if (*k > m_band.end) return true;
      const uint64_t band = (~uint64_t(0) >> (63 - m_band.end)) & (~uint64_t(0) << *k);
      int bits = __builtin_popcountll(nonzero & band);
      *k = m_band.end + 1;
      for (int32_t ignored = 0; bits > 0; bits -= 16)
        if (!Value(bits < 16 ? bits : 16, &ignored)) return false;
      return true;
    }
    for (; *k <= m_band.end; ++*k) {
      if (nonzero & (uint64_t(1) << *k)) {
        int32_t bit = 0;
        if (!Value(1, &bit)) return false;
      } else {
        if (zeros == 0) return true;
        --zeros;
      }
    }
    return true;
  }

  bool DecodeAcRefine(const ScanComponent& c, uint64_t* nonzero) {
    int k = m_band.start;
    if (m_st->endOfBands == 0) {
      while (k <= m_band.end) {
        const int rs = Decode(c.ac);
        if (rs < 0) return false;
        int run = rs >> 4;
        const int size = rs & 15;
        int32_t sign = 0;
        if (size == 0) {
          if (run != 15) {
            int32_t more = 0;
            if (run && !Value(run, &more)) return false;
            const uint32_t extra = run ? uint32_t(more < 0 ? more + (1 << run) - 1 : more) : 0;
            m_st->endOfBands = (1u << run) + extra;
            break;
          }
          // 16 zero coefficients (the nonzero ones between them corrected).
          if (!Corrections(*nonzero, &k, 15)) return false;
          if (k > m_band.end) return false;
          ++k;
          continue;
        }
        if (size != 1 || !Value(1, &sign)) return false;
        if (!Corrections(*nonzero, &k, run)) return false;
        if (k > m_band.end) return false;
        *nonzero |= uint64_t(1) << k;
        ++k;
      }
    }
    if (m_st->endOfBands) {
      if (!Corrections(*nonzero, &k, 64)) return false;
      --m_st->endOfBands;
    }
    return true;
  }

  // The bits left in the byte are padding, all ones; the whole bytes held
  // ahead are given back.
  bool Align() {
    const int whole = m_st->count / 8, pad = m_st->count % 8;
    const uint64_t mask = (uint64_t(1) << pad) - 1;
    const bool ones = ((m_st->bits >> (8 * whole)) & mask) == mask;
    m_st->pos -= uint64_t(whole);
    m_st->bits = 0;
    m_st->count = 0;
    return ones;
  }

  bool Restart() {
    if (!Align()) return false;
    uint64_t at = m_st->pos;
    if (m_stream->At(at) != 0xFF) return false;
    for (int fill = 0; m_stream->At(at + 1) == 0xFF; ++fill) {
      if (fill > 16) return false;
      ++at;
    }
    const int expected = 0xD0 + m_st->nextRestart;
    m_st->pos = at + 2;
    if (m_stream->At(at + 1) != expected) return false;
    m_st->nextRestart = (m_st->nextRestart + 1) & 7;
    for (int32_t& dc : m_st->dc) dc = 0;
    m_st->endOfBands = 0;
    return true;
  }

  // After the last MCU: padding, then a marker other than a restart.
  bool Finish() {
    if (!Align()) return false;
    if (m_stream->At(m_st->pos) != 0xFF) {
      m_st->pos += 1;
      return false;
    }
    const int m = m_stream->At(m_st->pos + 1);
    return m > 0 && (m < 0xD0 || m > 0xD7);
  }

  PieceStream* m_stream;
  const ScanComponent* m_comps;
  int m_count;
  uint64_t m_mcus;
  uint32_t m_restart;
  ScanBand m_band;
  std::vector<uint64_t> m_before;  // the nonzero words as the scan found them
  uint64_t m_touched = 0;          // blocks from 0 to here may differ from them
  uint64_t m_max = RawMaxFileSize();
  ScanState* m_st = nullptr;
};

bool IsConstantBlock(RawFileWindowReader* reader, uint64_t physical) {
  uint32_t held = 0;
  const uint8_t* p = reader->GetBytesAt(physical, &held);
  if (!p || held < kJpegBlockBytes) return false;
  for (uint32_t i = 1; i < kJpegBlockBytes; ++i)
    if (p[i] != p[0]) return false;
  return true;
}

// Blocks of one component a progressive image may have here (8 bytes each,
// twice while a scan is decoded): 64 megapixels.
const uint64_t kMaxProgressiveBlocks = 1u << 20;

class Reassembler {
 public:
  Reassembler(RawFileWindowReader* reader, uint64_t room, std::vector<JpegPiece>* pieces,
              const std::vector<JpegPiece>* banned, uint32_t* tries)
      : m_stream(reader, pieces), m_room(room), m_pieces(pieces), m_banned(banned), m_tries(tries) {}

  JpegReassemblyOutcome Walk(uint64_t* size) {
    const uint64_t max = RawMaxFileSize();
    if (m_stream.At(0) != 0xFF || m_stream.At(1) != 0xD8) return kJpegNotDecodable;
    uint64_t pos = 2;
    bool frame = false;
    for (uint64_t segment = 0; segment < 100000; ++segment) {
      if (pos > max) return kJpegBroken;
      if (m_stream.At(pos) != 0xFF) return kJpegBroken;
      const int marker = m_stream.At(pos + 1);
      if (marker < 0) return kJpegBroken;
      if (marker == 0xFF) {
        ++pos;
        continue;
      }
      if (marker == 0xD9) {
        *size = pos + 2;
        return m_pieces->size() > 1 ? kJpegReassembled : kJpegWhole;
      }
      if (marker == 0xD8 || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return kJpegBroken;
      const int hi = m_stream.At(pos + 2), lo = m_stream.At(pos + 3);
      if (hi < 0 || lo < 0) return kJpegBroken;
      const uint32_t length = uint32_t(hi << 8 | lo);
      if (length < 2) return kJpegBroken;
      const uint64_t body = pos + 4, end = pos + 2 + length;
      if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
        if (frame || !ReadFrame(body, length - 2)) return kJpegNotDecodable;
        m_progressive = marker == 0xC2;
        frame = true;
      } else if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return kJpegNotDecodable;  // lossless or arithmetic-coded
      } else if (marker == 0xC4) {
        if (!ReadTables(body, end)) return kJpegBroken;
      } else if (marker == 0xDB) {
        if (!ReadQuantization(body, end)) return kJpegBroken;
      } else if (marker == 0xDD) {
        const int rhi = Byte(body), rlo = Byte(body + 1);
        if (length != 4 || rhi < 0 || rlo < 0) return kJpegBroken;
        m_restart = uint32_t(rhi << 8 | rlo);
      } else if (marker == 0xDA) {
        if (!frame) return kJpegNotDecodable;
        uint64_t next = 0;
        const JpegReassemblyOutcome scan = Scan(body, length - 2, end, &next);
        if (scan != kJpegWhole) return scan;
        pos = next;
        continue;
      } else if (!(marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xDC ||
                   marker == 0xDE || marker == 0xDF)) {
        return kJpegBroken;
      }
      pos = end;
    }
    return kJpegBroken;
  }

 private:
  int Byte(uint64_t at) { return m_stream.At(at); }

  bool ReadFrame(uint64_t at, uint32_t length) {
    if (length < 6) return false;
    int b[6];
    for (int i = 0; i < 6; ++i)
      if ((b[i] = Byte(at + i)) < 0) return false;
    if (b[0] != 8) return false;
    m_height = uint32_t(b[1] << 8 | b[2]);
    m_width = uint32_t(b[3] << 8 | b[4]);
    m_components = b[5];
    if (m_height == 0 || m_width == 0 || m_components < 1 || m_components > 4) return false;
    if (length < 6 + 3 * uint32_t(m_components)) return false;
    m_hMax = m_vMax = 1;
    for (int i = 0; i < m_components; ++i) {
      const int id = Byte(at + 6 + 3 * i), hv = Byte(at + 7 + 3 * i);
      if (id < 0 || hv < 0) return false;
      Component& c = m_frame[i];
      const int tq = Byte(at + 8 + 3 * i);
      if (tq < 0 || tq > 3) return false;
      c.quant = uint8_t(tq);
      c.id = uint8_t(id);
      c.h = uint8_t(hv >> 4);
      c.v = uint8_t(hv & 15);
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
      m_hMax = std::max<int>(m_hMax, c.h);
      m_vMax = std::max<int>(m_vMax, c.v);
    }
    return true;
  }

  bool ReadQuantization(uint64_t at, uint64_t end) {
    while (at < end) {
      const int pt = Byte(at);
      if (pt < 0 || (pt >> 4) > 1 || (pt & 15) > 3) return false;
      const uint32_t width = (pt >> 4) ? 2 : 1;
      if (at + 1 + 64 * width > end) return false;
      uint16_t* q = m_quant[pt & 15];
      for (uint32_t k = 0; k < 64; ++k) {
        const int hi = Byte(at + 1 + k * width), lo = width == 2 ? Byte(at + 2 + k * width) : 0;
        if (hi < 0 || lo < 0) return false;
        q[k] = uint16_t(width == 2 ? (hi << 8 | lo) : hi);
        if (q[k] == 0) return false;
      }
      m_hasQuant[pt & 15] = true;
      at += 1 + 64 * width;
    }
    return at == end;
  }

  bool ReadTables(uint64_t at, uint64_t end) {
    while (at < end) {
      const int tc = Byte(at);
      if (tc < 0 || (tc >> 4) > 1 || (tc & 15) > 3 || at + 17 > end) return false;
      int counts[17] = {0};
      int total = 0;
      for (int l = 1; l <= 16; ++l) {
        if ((counts[l] = Byte(at + l)) < 0) return false;
        total += counts[l];
      }
      if (total > 256 || at + 17 + uint64_t(total) > end) return false;
      HuffmanTable& t = m_tables[tc >> 4][tc & 15];
      int32_t code = 0, index = 0;
      for (int l = 1; l <= 16; ++l) {
        t.first[l] = index;
        t.minCode[l] = code;
        code += counts[l];
        index += counts[l];
        t.maxCode[l] = counts[l] ? code - 1 : -1;
        if (code > (1 << l)) return false;  // more codes than the length has
        code <<= 1;
      }
      for (int i = 0; i < total; ++i) {
        const int v = Byte(at + 17 + i);
        if (v < 0) return false;
        t.values[i] = uint8_t(v);
      }
      std::memset(t.fastLength, 0, sizeof t.fastLength);
      for (int l = 1, k = 0; l <= 9; ++l)
        for (int i = 0; i < counts[l]; ++i, ++k) {
          const uint32_t code = uint32_t(t.minCode[l] + i), first = code << (9 - l);
          for (uint32_t s = 0; s < (1u << (9 - l)); ++s) {
            t.fastLength[first | s] = uint8_t(l);
            t.fastValue[first | s] = t.values[k];
          }
        }
      t.present = true;
      at += 17 + uint64_t(total);
    }
    return at == end;
  }

  JpegReassemblyOutcome Scan(uint64_t at, uint32_t length, uint64_t dataStart, uint64_t* next) {
    const int count = Byte(at);
    if (count < 1 || count > 4 || length < 4 + 2 * uint32_t(count)) return kJpegBroken;
    ScanComponent comps[4];
    int blocks = 0;
    const Component* only = nullptr;
    int onlyIndex = 0;
    ScanBand band;
    const int ss = Byte(at + 1 + 2 * count), se = Byte(at + 2 + 2 * count), a = Byte(at + 3 + 2 * count);
    if (ss < 0 || se < 0 || a < 0) return kJpegBroken;
    if (m_progressive) {
      band.progressive = true;
      band.start = ss;
      band.end = se;
      band.high = a >> 4;
      band.low = a & 15;
      // A DC scan or an AC band of one component; bits 0..13 of a coefficient.
      if (band.low > 10 || band.high > 11 || (ss == 0 && se != 0) || (ss != 0 && (se < ss || se > 63 || count != 1)))
        return kJpegBroken;
    }
    for (int i = 0; i < count; ++i) {
      const int id = Byte(at + 1 + 2 * i), tables = Byte(at + 2 + 2 * i);
      if (id < 0 || tables < 0 || (tables >> 4) > 3 || (tables & 15) > 3) return kJpegBroken;
      const Component* c = nullptr;
      for (int j = 0; j < m_components; ++j)
        if (m_frame[j].id == id) c = &m_frame[j];
      if (!c) return kJpegBroken;
      comps[i].dc = &m_tables[0][tables >> 4];
      comps[i].ac = &m_tables[1][tables & 15];
      comps[i].nonzero = nullptr;
      // A progressive scan uses only the table of its band (none to refine DC).
      const bool dc = !band.progressive || (band.start == 0 && band.high == 0);
      const bool ac = !band.progressive || band.start != 0;
      if ((dc && !comps[i].dc->present) || (ac && !comps[i].ac->present)) return kJpegBroken;
      onlyIndex = int(c - m_frame);
      if (!m_hasQuant[c->quant]) return kJpegNotDecodable;
      comps[i].quant = m_quant[c->quant];
      comps[i].blocks = count == 1 ? 1 : c->h * c->v;
      blocks += comps[i].blocks;
      only = c;
    }
    if (blocks > 10) return kJpegBroken;
    uint64_t mcus;
    if (count == 1) {
      const uint64_t w = (uint64_t(m_width) * only->h + m_hMax - 1) / m_hMax;
      const uint64_t h = (uint64_t(m_height) * only->v + m_vMax - 1) / m_vMax;
      mcus = ((w + 7) / 8) * ((h + 7) / 8);
    } else {
      mcus = ((m_width + 8 * m_hMax - 1) / (8 * m_hMax)) * uint64_t((m_height + 8 * m_vMax - 1) / (8 * m_vMax));
    }
    if (band.progressive && band.start != 0) {
      // The component's coefficients kept from scan to scan, within a bound.
      if (mcus > kMaxProgressiveBlocks) return kJpegNotDecodable;
      std::vector<uint64_t>& nonzero = m_nonzero[onlyIndex];
      if (nonzero.size() != mcus) nonzero.assign(size_t(mcus), 0);
      comps[0].nonzero = &nonzero;
    }
    ScanDecoder decoder(&m_stream, comps, count, mcus, m_restart, band);
    ScanState st;
    st.pos = dataStart;
    std::deque<Snapshot> snaps;
    for (;;) {
      const RunResult r = decoder.Run(&st, &snaps, ~0ULL);
      if (r == kRunEnd) {
        *next = st.pos;
        return kJpegWhole;
      }
      if (r == kRunTooLong || m_pieces->size() >= kMaxRawFilePieces || !FindContinuation(&decoder, &st, &snaps))
        return kJpegBroken;
    }
  }

  // After an error at st->pos: the block where the image goes on, behind the
  // latest boundaries before the error; st and snaps then stand past it.
  bool FindContinuation(ScanDecoder* decoder, ScanState* st, std::deque<Snapshot>* snaps) {
    const uint64_t pieceStart = m_pieces->back().logical;
    const uint64_t max = RawMaxFileSize();
    std::vector<Snapshot> tried(snaps->rbegin(), snaps->rend());
    for (const Snapshot& s : tried) {
      if (s.boundary <= pieceStart || s.boundary >= st->pos) continue;
      m_stream.Forget();
      if (!m_stream.Keep(s.state.pos, s.boundary)) continue;
      const uint64_t from = m_stream.Physical(s.boundary);
      for (uint32_t gap = 1; gap <= kJpegMaxGapBlocks; ++gap) {
        if (++*m_tries > kJpegMaxTries) break;
        const uint64_t physical = from + uint64_t(gap) * kJpegBlockBytes;
        if (physical >= m_room || physical - s.boundary > max) break;
        bool banned = false;
        for (const JpegPiece& b : *m_banned) banned |= b.logical == s.boundary && b.physical == physical;
        if (banned) continue;
        m_stream.Forget();
        if (IsConstantBlock(m_stream.Reader(), physical)) continue;
        m_pieces->push_back({s.boundary, physical});
        m_stream.Forget();
        decoder->Rewind(s.state.mcu);
        ScanState t = s.state;
        std::deque<Snapshot> more;
        const RunResult r = decoder->Run(&t, &more, s.boundary + kJpegBlockBytes);
        if (r == kRunEnd || r == kRunLimit) {
          *st = t;
          snaps->clear();
          for (const Snapshot& m : more)
            if (m.boundary > s.boundary) snaps->push_back(m);
          return true;
        }
        m_pieces->pop_back();
      }
    }
    m_stream.Forget();
    return false;
  }

  PieceStream m_stream;
  uint64_t m_room;
  std::vector<JpegPiece>* m_pieces;
  HuffmanTable m_tables[2][4];
  uint16_t m_quant[4][64];
  bool m_hasQuant[4] = {false, false, false, false};
  Component m_frame[4];
  bool m_progressive = false;
  std::vector<uint64_t> m_nonzero[4];  // progressive AC scans, per frame component
  int m_components = 0, m_hMax = 1, m_vMax = 1;
  uint32_t m_width = 0, m_height = 0, m_restart = 0;
  const std::vector<JpegPiece>* m_banned;  // continuations an earlier attempt took wrongly
  uint32_t* m_tries;                       // continuations tried, over every attempt
};

}  // namespace

JpegReassemblyOutcome ReassembleJpeg(RawFileWindowReader* reader, uint64_t room, std::vector<JpegPiece>* pieces,
                                     uint64_t* size) {
  std::vector<JpegPiece> banned;
  uint32_t tries = 0;
  JpegReassemblyOutcome outcome = kJpegBroken;
  for (uint32_t attempt = 0; attempt < kJpegMaxAttempts; ++attempt) {
    pieces->assign(1, JpegPiece{0, 0});
    Reassembler r(reader, room, pieces, &banned, &tries);
    outcome = r.Walk(size);
    // Taken pieces and still no end: the first continuation taken may be a
    // wrong one (other blocks of the image decode cleanly too); again without it.
    if (outcome != kJpegBroken || pieces->size() < 2 || tries > kJpegMaxTries) break;
    banned.push_back((*pieces)[1]);
  }
  if (outcome != kJpegReassembled) pieces->assign(1, JpegPiece{0, 0});
  return outcome;
}
