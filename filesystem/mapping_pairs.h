// The NTFS packed run encoding ("mapping pairs"): one bounds-checked decoder
// shared by the file tree's packed run lists and the NTFS readers.
//
// A pair is a header byte (low nibble: width of the count, high nibble: width
// of the start offset), the count (unsigned, little-endian) and the offset
// (signed, little-endian, relative to the start of the previous non-sparse
// run). An offset width of 0 marks a sparse run; a 0 header ends the pairs.
#pragma once
#include <cstddef>
#include <cstdint>

// Start of a sparse run: no position on the device.
const uint64_t kSparseRunStart = ~0ULL;

struct MappingPairRun {
  uint64_t lcn;     // kSparseRunStart for a sparse run
  uint64_t vcn;     // first unit of the run inside the stream
  uint64_t length;  // units
};

enum MappingPairsStatus {
  MP_MORE = 0,         // a run was produced; call Next again
  MP_END = 1,          // a 0 header ended the pairs
  MP_END_OF_DATA = 2,  // the data ended without a 0 header
  MP_BAD_WIDTH = 3,    // a count or offset width above 8
  MP_OVERRUN = 4,      // a pair reaches past the end of the data
  MP_ZERO_LENGTH = 5,  // a run of 0 units (only with kMpRejectZeroLength)
  MP_LCN_OVERFLOW = 6, // the start left 0 .. 2^63-1
  MP_VCN_OVERFLOW = 7, // the stream position passed 2^64-1
};

enum {
  // NTFS streams never hold runs of 0 clusters; the file tree's packed lists
  // do (the extent of a carved-file folder is one sparse run of 0).
  kMpRejectZeroLength = 1,
};

// Walks mapping pairs one run at a time. Never reads outside [bytes, bytes+length).
class MappingPairsDecoder {
 public:
  MappingPairsDecoder(const uint8_t* bytes, size_t length, uint64_t startVcn = 0, unsigned flags = 0);

  // MP_MORE with *run filled, or a final status (after which it keeps answering it).
  MappingPairsStatus Next(MappingPairRun* run);

  // Offset of the next header (after MP_END: of the 0 byte itself).
  size_t Position() const { return m_pos; }
  MappingPairsStatus Status() const { return m_status; }
  // True when the walk ended at a 0 header (not at an error or the end of the data).
  bool EndedCleanly() const { return m_status == MP_END; }

 private:
  const uint8_t* m_bytes;
  size_t m_length;
  size_t m_pos;
  int64_t m_prevLcn;
  uint64_t m_nextVcn;
  unsigned m_flags;
  MappingPairsStatus m_status;
};

// Length of well-formed mapping pairs including their 0 terminator, looking at
// no more than max bytes; 0 when no terminator is reached or a width exceeds 8.
size_t MeasureMappingPairs(const uint8_t* bytes, size_t max);
