/*
 * Checks the decoding of mapping pairs, the packed byte form of a file's run list, from byte
 * strings written out by hand. A table drives the decoder through good, damaged and cut-off input
 * and compares both the runs given out and the status that ends them. The other tests cover a
 * start position other than zero, null data, and the measuring of a packed list without decoding
 * it into runs.
 */
#include "filesystem/mapping_pairs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const uint64_t S = kSparseRunStart;

// One input with what must come out: runs holds only those delivered before the final status, so a
// list that goes bad midway still expects its good beginning.
struct DecodeCase {
  const char* what;
  std::vector<uint8_t> bytes;
  unsigned flags;
  std::vector<MappingPairRun> runs;  // {lcn, vcn, length}
  MappingPairsStatus end;
};

// The low half of a header byte is the width of the count, the high half that of the signed start
// delta, both little-endian. In "negative offset", 0x11 0x05 0xCE is 5 clusters at delta -50, so
// 100 becomes 50. A delta width of 0 makes a sparse run.
std::vector<DecodeCase> DecodeCases() {
  return {
      {"one run", {0x21, 0x02, 0x00, 0x08, 0x00}, 0, {{2048, 0, 2}}, MP_END},
      {"negative offset", {0x11, 0x0A, 0x64, 0x11, 0x05, 0xCE, 0x00}, 0, {{100, 0, 10}, {50, 10, 5}}, MP_END},
      {"carved-folder extent", {0x01, 0x00, 0x00}, 0, {{S, 0, 0}}, MP_END},
      {"sparse keeps the previous start",
       {0x22, 0xC8, 0x00, 0xE8, 0x03, 0x01, 0x10, 0x11, 0x08, 0x64, 0x00},
       0,
       {{1000, 0, 200}, {S, 200, 16}, {1100, 216, 8}},
       MP_END},
      {"three-byte negative delta", {0x31, 0x01, 0x00, 0x00, 0x80, 0x00}, 0, {}, MP_LCN_OVERFLOW},
      {"back by -8388608",
       {0x41, 0x01, 0x00, 0x00, 0x80, 0x00, 0x31, 0x01, 0x00, 0x00, 0x80, 0x00},
       0,
       {{8388608, 0, 1}, {0, 1, 1}},
       MP_END},
      {"width 8 taken as is",
       {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
       0,
       {{0x7FFFFFFFFFFFFFFFull, 0, 1}},
       MP_END},
      {"width 8 negative from 0", {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0, {},
       MP_LCN_OVERFLOW},
      {"start past 2^63-1",
       {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x01, 0x00},
       0,
       {{0x7FFFFFFFFFFFFFFFull, 0, 1}},
       MP_LCN_OVERFLOW},
      {"count width 9", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0x00}, 0, {}, MP_BAD_WIDTH},
      {"offset width 9 after a good run", {0x11, 0x01, 0x05, 0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, 0,
       {{5, 0, 1}}, MP_BAD_WIDTH},
      {"width 15", {0xFF, 0x00}, 0, {}, MP_BAD_WIDTH},
      {"pair reaches past the data", {0x21, 0x02, 0x00}, 0, {}, MP_OVERRUN},
      {"offset reaches past the data", {0x11, 0x01, 0x05, 0x31, 0x01, 0x00}, 0, {{5, 0, 1}}, MP_OVERRUN},
      {"no terminator", {0x11, 0x01, 0x05}, 0, {{5, 0, 1}}, MP_END_OF_DATA},
      {"empty", {}, 0, {}, MP_END_OF_DATA},
      {"only the terminator", {0x00}, 0, {}, MP_END},
      {"zero count kept", {0x11, 0x00, 0x05, 0x00}, 0, {{5, 0, 0}}, MP_END},
      {"zero count rejected", {0x11, 0x00, 0x05, 0x00}, kMpRejectZeroLength, {}, MP_ZERO_LENGTH},
      {"count width 0 rejected", {0x10, 0x05, 0x00}, kMpRejectZeroLength, {}, MP_ZERO_LENGTH},
      {"stream position overflow",
       {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00},
       0,
       {{S, 0, ~0ull}},
       MP_VCN_OVERFLOW},
  };
}

TEST(MappingPairs, DecodeTable) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.what);
    MappingPairsDecoder d(c.bytes.data(), c.bytes.size(), 0, c.flags);
    std::vector<MappingPairRun> got;
    MappingPairRun r;
    MappingPairsStatus st;
    // Bounds the loop: a decoder that never finished would leave with MP_MORE and fail the status
    // check instead of hanging.
    int guard = 0;
    while ((st = d.Next(&r)) == MP_MORE && ++guard < 100) got.push_back(r);
    EXPECT_EQ(c.end, st);
    // Must stop the case on a mismatch, as the loop below indexes both lists by the length of one.
    ASSERT_EQ(c.runs.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.runs[i].lcn, got[i].lcn) << i;
      EXPECT_EQ(c.runs[i].vcn, got[i].vcn) << i;
      EXPECT_EQ(c.runs[i].length, got[i].length) << i;
    }
    // A final status sticks.
    EXPECT_EQ(st, d.Next(&r));
  }
}

// The first run takes positions 100 to 103, so the sparse one starts at 104. Position() stays on
// the terminator, at offset 5.
TEST(MappingPairs, StartVcnAndPosition) {
  const uint8_t b[] = {0x11, 0x04, 0x10, 0x01, 0x02, 0x00};
  MappingPairsDecoder d(b, sizeof b, 100);
  MappingPairRun r;
  ASSERT_EQ(MP_MORE, d.Next(&r));
  EXPECT_EQ(100u, r.vcn);
  ASSERT_EQ(MP_MORE, d.Next(&r));
  EXPECT_EQ(104u, r.vcn);
  EXPECT_EQ(S, r.lcn);
  EXPECT_EQ(MP_END, d.Next(&r));
  EXPECT_TRUE(d.EndedCleanly());
  EXPECT_EQ(5u, d.Position());
}

TEST(MappingPairs, NullDataEndsAtOnce) {
  MappingPairsDecoder d(nullptr, 50);
  MappingPairRun r;
  EXPECT_EQ(MP_END_OF_DATA, d.Next(&r));
}

// The length includes the terminator but nothing after it, hence 3 for the input ending in 0x99; a
// list that is bad or unterminated within max measures 0.
TEST(MappingPairs, Measure) {
  struct {
    std::vector<uint8_t> bytes;
    size_t max;
    size_t length;
  } cases[] = {
      {{0x21, 0x02, 0x00, 0x08, 0x00}, 5, 5},
      {{0x21, 0x02, 0x00, 0x08, 0x00}, 4, 0},  // terminator out of reach
      {{0x00}, 1, 1},
      {{0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, 0},  // width 9
      {{0x01, 0x00, 0x00, 0x99}, 4, 3},
  };
  for (auto& c : cases) EXPECT_EQ(c.length, MeasureMappingPairs(c.bytes.data(), c.max));
  EXPECT_EQ(0u, MeasureMappingPairs(nullptr, 10));
}

}  // namespace
