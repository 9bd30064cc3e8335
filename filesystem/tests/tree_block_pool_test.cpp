#include "filesystem/tree_block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace {

struct Block {
  uint8_t* p;
  size_t bytes;
  uint8_t fill;
};

void Fill(Block& b) { std::memset(b.p, b.fill, b.bytes); }
bool Intact(const Block& b) {
  for (size_t i = 0; i < b.bytes; ++i)
    if (b.p[i] != b.fill) return false;
  return true;
}

// Blocks of every size the tree uses, freed out of order and taken again:
// none overlaps another, each keeps its bytes, and once the last block of a
// class is freed its slabs are given back.
TEST(TreeBlockPool, BlocksKeepTheirBytesAndSlabsGoBackWhenAllAreFree) {
  CTreeBlockPool pool;
  std::vector<Block> live;
  uint32_t x = 7;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (int i = 0; i < 20000; ++i) {
    const size_t bytes = 1 + next() % 300;  // some above the pooled sizes
    Block b{static_cast<uint8_t*>(pool.Alloc(bytes)), bytes, static_cast<uint8_t>(i)};
    ASSERT_NE(nullptr, b.p);
    if (bytes <= CTreeBlockPool::kMaxPooledBytes) ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(b.p) % 8);
    Fill(b);
    live.push_back(b);
    if (next() % 3 == 0) {
      const size_t k = next() % live.size();
      ASSERT_TRUE(Intact(live[k])) << "block " << k;
      pool.Free(live[k].p, live[k].bytes);
      live[k] = live.back();
      live.pop_back();
    }
  }
  for (const Block& b : live) ASSERT_TRUE(Intact(b));
  size_t pooled = 0;
  for (const Block& b : live) pooled += b.bytes <= CTreeBlockPool::kMaxPooledBytes;
  EXPECT_EQ(pooled, pool.BlocksInUse());
  EXPECT_GT(pool.SlabsHeld(), 0u);
  for (const Block& b : live) pool.Free(b.p, b.bytes);
  EXPECT_EQ(0u, pool.BlocksInUse());
  EXPECT_EQ(0u, pool.SlabsHeld());
  pool.Free(nullptr, 16);
}

// Builds run on worker threads while the interface frees other trees.
TEST(TreeBlockPool, ThreadsTakeAndFreeAtOnce) {
  CTreeBlockPool pool;
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, &bad, t] {
      std::deque<Block> mine;
      for (int i = 0; i < 20000; ++i) {
        const size_t bytes = 8 + (i * 13 + t) % 120;
        Block b{static_cast<uint8_t*>(pool.Alloc(bytes)), bytes, static_cast<uint8_t>(t * 50 + i)};
        Fill(b);
        mine.push_back(b);
        if (i % 2) {
          if (!Intact(mine.front())) ++bad[t];
          pool.Free(mine.front().p, mine.front().bytes);
          mine.pop_front();
        }
      }
      for (const Block& b : mine) {
        if (!Intact(b)) ++bad[t];
        pool.Free(b.p, b.bytes);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(0, bad[t]) << "thread " << t;
  EXPECT_EQ(0u, pool.BlocksInUse());
  EXPECT_EQ(0u, pool.SlabsHeld());
}

}  // namespace
