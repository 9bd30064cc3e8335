// Test-side LZNT1 encoder, to make compressed data whose plain form is known.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Reference encoder for the tests: greedy matches with the position-dependent
// split of displacement and length bits.
inline std::vector<uint8_t> EncodeChunk(const uint8_t* src, size_t n) {
  std::vector<uint8_t> out(2);
  size_t pos = 0;
  while (pos < n) {
    size_t flagAt = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8 && pos < n; ++bit) {
      unsigned s = 0;
      for (size_t p = pos ? pos - 1 : 0; p >= 16; p >>= 1) ++s;
      size_t maxDisp = size_t(1) << (4 + s), maxLen = (0x0FFFu >> s) + 3;
      size_t bestLen = 0, bestDisp = 0;
      for (size_t d = 1; d <= maxDisp && d <= pos; ++d) {
        size_t l = 0;
        while (l < maxLen && pos + l < n && src[pos + l - d] == src[pos + l]) ++l;
        if (l > bestLen) { bestLen = l; bestDisp = d; }
      }
      if (bestLen >= 3) {
        uint16_t token = uint16_t(((bestDisp - 1) << (12 - s)) | (bestLen - 3));
        out.push_back(uint8_t(token));
        out.push_back(uint8_t(token >> 8));
        out[flagAt] |= uint8_t(1 << bit);
        pos += bestLen;
      } else {
        out.push_back(src[pos++]);
      }
    }
  }
  uint16_t h = uint16_t(0xB000 | (out.size() - 3));
  out[0] = uint8_t(h);
  out[1] = uint8_t(h >> 8);
  return out;
}

}  // namespace
