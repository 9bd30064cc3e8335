// Byte-by-byte scans over a file through a window reader: a pointer at any
// offset with a few bytes behind it, fetched again only when the offset leaves
// the 512 bytes that the last fetch vouched for.
#pragma once
#include <cstdint>
#include <cstring>

#include "scan/raw_analyser.h"

class RawByteCursor {
 public:
  // need: how many bytes from an offset the caller looks at (at most 256).
  RawByteCursor(RawFileWindowReader* reader, uint32_t need)
      : m_reader(reader), m_need(need), m_base(0), m_bytes(nullptr) {}
  // The bytes at offset, at least `need` of them valid; null when unreadable.
  const uint8_t* At(uint64_t offset) {
    if (!m_bytes || offset < m_base || offset - m_base > 512 - m_need) {
      m_bytes = m_reader->GetBytesAt(offset);
      m_base = offset;
      if (!m_bytes) return nullptr;
    }
    return m_bytes + (offset - m_base);
  }
  // Forget the pointer (another reader of the shared buffer ran).
  void Invalidate() { m_bytes = nullptr; }
  // Right after At(offset) gave bytes: the first offset from offset on, and
  // below end, whose byte is value, looking only at what At serves without
  // another fetch; the first offset it would fetch for (or end) when none is.
  uint64_t Find(uint64_t offset, uint8_t value, uint64_t end) const {
    uint64_t held = m_base + 513 - m_need;
    if (held < end) end = held;
    if (!m_bytes || offset < m_base || offset >= end) return offset;
    const void* q = std::memchr(m_bytes + (offset - m_base), value, size_t(end - offset));
    return q ? offset + uint64_t(static_cast<const uint8_t*>(q) - (m_bytes + (offset - m_base))) : end;
  }

 private:
  RawFileWindowReader* m_reader;
  uint32_t m_need;
  uint64_t m_base;
  const uint8_t* m_bytes;
};

// The pumps that a walk pumping before steps 0, 512, 1024, ... owes for the
// steps from first up to (not including) end that it passed over at once.
inline void RawWalkPumpPassed(uint64_t first, uint64_t end) {
  for (uint64_t step = (first + 511) & ~uint64_t(511); step < end; step += 512) RawWalkPump(step >> 9);
}

// Big-endian fields.
inline uint16_t RawBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t RawBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t RawBE64(const uint8_t* p) { return (uint64_t(RawBE32(p)) << 32) | RawBE32(p + 4); }

// ASCII letters equal in either case, every other byte exactly.
inline bool RawSameNoCase(const uint8_t* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t x = a[i], y = uint8_t(b[i]);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
  }
  return true;
}
inline bool RawSame(const uint8_t* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != uint8_t(b[i])) return false;
  return true;
}

// a + b and a * b, held at the top instead of wrapping.
inline uint64_t RawSatAdd(uint64_t a, uint64_t b) { return a > ~0ULL - b ? ~0ULL : a + b; }
inline uint64_t RawSatMul(uint64_t a, uint64_t b) { return (b != 0 && a > ~0ULL / b) ? ~0ULL : a * b; }
