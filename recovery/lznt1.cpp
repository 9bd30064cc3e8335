#include "recovery/lznt1.h"

#include <cstring>

size_t DecompressLznt1Chunk(uint16_t header, const uint8_t* data, size_t dataLen, uint8_t* out,
                            size_t outCap) {
  if (outCap > kLznt1ChunkSize) outCap = kLznt1ChunkSize;
  size_t chunkLen = (header & 0x0FFFu) + 1u;  // bytes after the header
  if (chunkLen > dataLen) chunkLen = dataLen;

  if (!(header & 0x8000u)) {  // stored chunk
    size_t n = chunkLen < outCap ? chunkLen : outCap;
    std::memcpy(out, data, n);
    return n;
  }

  size_t in = 0, pos = 0;
  while (in < chunkLen && pos < outCap) {
    uint8_t flags = data[in++];
    for (int bit = 0; bit < 8 && in < chunkLen && pos < outCap; ++bit, flags >>= 1) {
      if (!(flags & 1)) {
        out[pos++] = data[in++];
        continue;
      }
      if (in + 2 > chunkLen) return pos;  // token cut off by the chunk's end
      uint16_t token = static_cast<uint16_t>(data[in] | (data[in + 1] << 8));
      in += 2;
      // The split between displacement and length moves with the position.
      unsigned s = 0;
      for (size_t p = pos - (pos ? 1 : 0); p >= 16; p >>= 1) ++s;
      if (s > 8) s = 8;
      size_t length = (token & (0x0FFFu >> s)) + 3u;
      size_t disp = (static_cast<size_t>(token) >> (12 - s)) + 1u;
      for (size_t k = 0; k < length && pos < outCap; ++k, ++pos) {
        // A reference before the chunk's start yields zeros.
        out[pos] = disp <= pos ? out[pos - disp] : 0;
      }
    }
  }
  return pos;
}
