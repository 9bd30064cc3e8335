// Walk over NTFS mapping pairs through the shared decoder.
#pragma once
#include <cstdint>

#include "filesystem/mapping_pairs.h"

namespace ntfs {

// Calls f(count, sparse, lcn, vcn) for each run; stops at a 0 header, at a
// pair that would pass the end, at a field wider than 8 bytes or at a start
// that leaves the volume's range.
template <class F>
void WalkMappingPairs(const uint8_t* pairs, int length, F f) {
  if (!pairs || length <= 0) return;
  MappingPairsDecoder d(pairs, static_cast<size_t>(length));
  MappingPairRun run;
  while (d.Next(&run) == MP_MORE) f(run.length, run.lcn == kSparseRunStart, run.lcn, run.vcn);
}

}  // namespace ntfs
