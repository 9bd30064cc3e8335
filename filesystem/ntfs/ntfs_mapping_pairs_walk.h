// Walk over NTFS mapping pairs (the run encoding of non-resident attributes),
// through the one bounds-checked decoder of filesystem/mapping_pairs.h.
#pragma once
#include <cstdint>

#include "filesystem/mapping_pairs.h"

namespace ntfs {

// Calls f(count, sparse, start, vcn) for each pair that lies wholly inside
// length; stops at a 0 header, at a pair that would pass the end, at a field
// wider than 8 bytes, or at a start that would leave 0 .. 2^63-1. start is
// relative-decoded (previous non-sparse start + delta); all ones for a sparse run.
template <class F>
void WalkMappingPairs(const uint8_t* pairs, int length, F f) {
  if (!pairs || length <= 0) return;
  MappingPairsDecoder decoder(pairs, static_cast<size_t>(length));
  MappingPairRun run;
  while (decoder.Next(&run) == MP_MORE) f(run.length, run.lcn == kSparseRunStart, run.lcn, run.vcn);
}

}  // namespace ntfs
