/*
 * Checks the chunk decompressor on chunks from the test-side encoder, on a hand-made stored chunk
 * and on damaged ones. Decode splits off the two-byte little-endian header and hands the rest on
 * with a full-size output buffer. Fixed random seeds make failures repeatable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "recovery/lznt1.h"
#include "recovery/tests/lznt1_encoder.h"

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& chunk) {
  uint16_t h = uint16_t(chunk[0] | chunk[1] << 8);
  // Filled with 0xEE so that bytes counted as output but never written show up in comparisons.
  std::vector<uint8_t> out(kLznt1ChunkSize, 0xEE);
  out.resize(DecompressLznt1Chunk(h, chunk.data() + 2, chunk.size() - 2, out.data(), out.size()));
  return out;
}

}  // namespace

TEST(Lznt1, RoundTripsThroughEveryPositionSplit) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<uint8_t> text;
  const char* words[] = {"sector ", "cluster ", "record ", "index ", "volume "};
  while (text.size() < 4096) for (char c : std::string(words[rng() % 5])) text.push_back(uint8_t(c));
  text.resize(4096);
  inputs.push_back(text);
  inputs.push_back(std::vector<uint8_t>(4096, 'A'));   // long runs: one token covers many bytes
  std::vector<uint8_t> mixed(3000);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t(i % 97 < 50 ? i % 7 : rng());
  inputs.push_back(mixed);
  inputs.push_back({'x'});
  for (const auto& in : inputs) {
    auto chunk = EncodeChunk(in.data(), in.size());
    // Literals cost one flag byte per eight: the one-byte input becomes 4 bytes, under its limit
    // of 5.
    ASSERT_LT(chunk.size(), in.size() + 2 + in.size() / 8 + 2);
    EXPECT_EQ(in, Decode(chunk)) << "input size " << in.size();
  }
}

TEST(Lznt1, StoredChunkOfFullSize) {
  std::vector<uint8_t> chunk(2 + 4096);
  chunk[0] = 0xFF;
  chunk[1] = 0x3F;  // 0x3FFF: stored, 4096 bytes
  for (size_t i = 0; i < 4096; ++i) chunk[2 + i] = uint8_t(i * 31);
  auto out = Decode(chunk);
  ASSERT_EQ(4096u, out.size());
  EXPECT_EQ(0, std::memcmp(out.data(), chunk.data() + 2, 4096));
}

TEST(Lznt1, DamagedChunksStayInBounds) {
  // A token reaching before the chunk's start gives zeros; a chunk claiming more
  // bytes than were read decodes only what is there; output never passes 4096.
  std::vector<uint8_t> before = {0x05, 0xB0, 0x02, 'a', 0xF0, 0xFF};
  // Flag 0x02 makes the second item a token: 0xFFF0 at position 1 is displacement 16, length 4083,
  // so copying begins 15 bytes before the start.
  auto out = Decode(before);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ('a', out[0]);
  EXPECT_EQ(0, out[1]);
  std::vector<uint8_t> cut = {0xFF, 0xBF, 0x00, 'a', 'b'};  // claims 4096 bytes, has 3
  EXPECT_EQ(2u, Decode(cut).size());
  std::mt19937 rng(11);
  for (int t = 0; t < 2000; ++t) {
    std::vector<uint8_t> junk(2 + rng() % 600);
    for (auto& b : junk) b = uint8_t(rng());
    // The header's top bit marks the chunk compressed, so junk reaches the token decoding instead
    // of being copied as stored.
    junk[1] |= 0x80;
    EXPECT_LE(Decode(junk).size(), kLznt1ChunkSize);
  }
}
