// Little- and big-endian loads from disk bytes (no alignment assumed).
#pragma once
#include <cstdint>

namespace lebytes {
// Builds each value from single bytes by shifts, so the result does not depend on the host's byte
// order; the 64-bit loads join two 32-bit ones. Bytes 34 12 give 0x1234 from Le16 and 0x3412 from
// Be16.
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
inline uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | uint64_t(Be32(p + 4)); }
}  // namespace lebytes
