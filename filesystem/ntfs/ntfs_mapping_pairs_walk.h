// Walk over NTFS mapping pairs (the run encoding of non-resident attributes).
#pragma once
#include <cstdint>

namespace ntfs {

// Calls f(count, sparse, start, vcn) for each pair that lies wholly inside
// length; stops at a 0 header, at a pair that would pass the end, or at a
// field wider than 8 bytes. start is relative-decoded (previous non-sparse start + delta).
template <class F>
void WalkMappingPairs(const uint8_t* pairs, int length, F f) {
  if (!pairs || length <= 0) return;
  int pos = 0;
  uint64_t start = 0, vcn = 0;
  while (pos < length) {
    uint8_t h = pairs[pos];
    if (h == 0) return;
    int cw = h & 0x0F, ow = h >> 4;
    if (cw > 8 || ow > 8) return;
    if (pos + 1 + cw + ow > length) return;
    const uint8_t* p = pairs + pos + 1;
    uint64_t count = 0;
    for (int i = 0; i < cw; ++i) count |= static_cast<uint64_t>(p[i]) << (8 * i);
    uint64_t delta = 0;
    for (int i = 0; i < ow; ++i) delta |= static_cast<uint64_t>(p[cw + i]) << (8 * i);
    if (ow > 0 && ow < 8 && (p[cw + ow - 1] & 0x80)) delta |= ~0ULL << (8 * ow);
    bool sparse = ow == 0;
    if (!sparse) start += delta;
    f(count, sparse, start, vcn);
    vcn += count;
    pos += 1 + cw + ow;
  }
}

}  // namespace ntfs
