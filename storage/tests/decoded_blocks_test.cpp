// The decoded-block cache of the compressed images: each block inflated
// once whoever asks for it (ahead, on several threads), failures kept as
// failures, the budget held.
#include "storage/images/decoded_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Blocks of 1,000 bytes, each byte the key's low byte; key 7 cannot be read.
struct CountingDecoder {
  std::mutex lock;
  std::map<uint64_t, int> times;
  bool operator()(uint64_t key, std::vector<uint8_t>* out) {
    {
      std::lock_guard<std::mutex> hold(lock);
      ++times[key];
    }
    std::this_thread::yield();
    if (key == 7) return false;
    out->assign(1000, uint8_t(key));
    return true;
  }
  int Times(uint64_t key) {
    std::lock_guard<std::mutex> hold(lock);
    return times[key];
  }
};

TEST(DecodedBlocks, AheadAndOnDemandDecodeEachBlockOnce) {
  for (unsigned threads : {0u, 1u, 3u}) {
    CountingDecoder d;
    CDecodedBlocks blocks([&d](uint64_t k, std::vector<uint8_t>* o) { return d(k, o); }, 1 << 20, threads);
    blocks.Ahead({1, 2, 3, 4, 5, 6, 7, 8});
    blocks.Ahead({2, 3, 4, 5, 6, 7, 8, 9});
    for (uint64_t k = 1; k <= 9; ++k) {
      CDecodedBlocks::Block b = blocks.Get(k);
      if (k == 7) {
        EXPECT_FALSE(b);
      } else {
        ASSERT_TRUE(b);
        ASSERT_EQ(b->size(), 1000u);
        EXPECT_EQ((*b)[999], uint8_t(k));
      }
    }
    EXPECT_FALSE(blocks.Get(7));  // a failure is kept, not tried again
    for (uint64_t k = 1; k <= 9; ++k) EXPECT_EQ(d.Times(k), 1) << "block " << k << ", threads " << threads;
    EXPECT_EQ(blocks.Decoded(), 9u);
  }
}

TEST(DecodedBlocks, ReadersSideBySideShareOneDecodeOfEachBlock) {
  CountingDecoder d;
  CDecodedBlocks blocks([&d](uint64_t k, std::vector<uint8_t>* o) { return d(k, o); }, 1 << 20, 2);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&blocks, &wrong, r] {
      for (uint64_t k = 100; k < 300; ++k) {
        if (r == 0 && k % 10 == 0) blocks.Ahead({k + 1, k + 2, k + 3});
        CDecodedBlocks::Block b = blocks.Get(k);
        if (!b || (*b)[0] != uint8_t(k)) ++wrong;
      }
    });
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (uint64_t k = 100; k < 300; ++k) ASSERT_EQ(d.Times(k), 1) << "block " << k;
}

TEST(DecodedBlocks, TheLeastRecentlyUsedGoFirstPastTheBudget) {
  CountingDecoder d;
  // Room for three blocks.
  CDecodedBlocks blocks([&d](uint64_t k, std::vector<uint8_t>* o) { return d(k, o); }, 3300, 0);
  blocks.Get(1);
  blocks.Get(2);
  blocks.Get(3);
  blocks.Get(1);  // 2 is now the oldest
  blocks.Get(4);
  bool kept = false;
  EXPECT_TRUE(blocks.Peek(1, &kept) && kept);
  EXPECT_FALSE(blocks.Peek(2, &kept) || kept);
  EXPECT_TRUE(blocks.Peek(3, &kept) && kept);
  EXPECT_TRUE(blocks.Peek(4, &kept) && kept);
  blocks.Get(2);
  EXPECT_EQ(d.Times(2), 2);
  EXPECT_EQ(d.Times(1), 1);
}

// A block held by a reader stays as it was while the blocks around it are
// given up and their buffers decoded into again; the cache goes with decodes
// still running ahead.
TEST(DecodedBlocks, HeldBlocksStayWhileOthersAreGivenUpAndReused) {
  CountingDecoder d;
  std::atomic<int> wrong{0};
  {
    // Room for two blocks, so nearly every decode gives one up.
    CDecodedBlocks blocks([&d](uint64_t k, std::vector<uint8_t>* o) { return d(k, o); }, 2200, 3);
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
      readers.emplace_back([&blocks, &wrong, r] {
        for (uint64_t k = 0; k < 400; ++k) {
          const uint64_t key = 10 + (k * (r + 1)) % 50;
          blocks.Ahead({key + 1, key + 2, key + 3});
          CDecodedBlocks::Block b = blocks.Get(key);
          if (key == 7) continue;
          for (int pass = 0; pass < 2 && b; ++pass) {
            for (uint8_t v : *b)
              if (v != uint8_t(key)) ++wrong;
            std::this_thread::yield();
          }
          if (!b) ++wrong;
        }
      });
    for (std::thread& t : readers) t.join();
    blocks.Ahead({100, 101, 102, 103, 104, 105});
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
