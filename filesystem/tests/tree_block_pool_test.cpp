#include "filesystem/tree_block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_use.h"
#include "storage/allocation.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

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
    if (bytes <= CTreeBlockPool::kMaxPooledBytes) {
      // A class of a multiple of 8 bytes (every object holding 64-bit fields) is 8-aligned.
      const size_t rounded = (bytes + CTreeBlockPool::kGrain - 1) / CTreeBlockPool::kGrain * CTreeBlockPool::kGrain;
      ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(b.p) % (rounded % 8 == 0 ? 8 : CTreeBlockPool::kGrain));
    }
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

// A large tree freed while a few blocks of its size stay in use: the slabs
// whose blocks are all free go back, the blocks still in use keep their bytes,
// and the class goes on handing out blocks.
TEST(TreeBlockPool, SlabsWhoseBlocksAreAllFreeGoBackWhileOthersAreInUse) {
  CTreeBlockPool pool;
  const size_t perSlab = CTreeBlockPool::kSlabBytes / 64;
  std::vector<Block> blocks;
  for (size_t i = 0; i < 40 * perSlab; ++i) {
    blocks.push_back(Block{static_cast<uint8_t*>(pool.Alloc(64)), 64, static_cast<uint8_t>(i % 251)});
    Fill(blocks.back());
  }
  const size_t held = pool.SlabsHeld();
  EXPECT_GE(held, 40u);
  std::vector<Block> kept;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i % (10 * perSlab) == 3) kept.push_back(blocks[i]);  // in 4 of the slabs
    else pool.Free(blocks[i].p, blocks[i].bytes);
  }
  EXPECT_EQ(kept.size(), pool.BlocksInUse());
  EXPECT_LE(pool.SlabsHeld(), 4u + 1u + 9u);  // the kept ones', the carved one, under one look's worth
  for (const Block& b : kept) EXPECT_TRUE(Intact(b));
  std::vector<Block> again;
  for (size_t i = 0; i < 20 * perSlab; ++i) {
    again.push_back(Block{static_cast<uint8_t*>(pool.Alloc(64)), 64, 0x5A});
    Fill(again.back());
  }
  for (const Block& b : kept) EXPECT_TRUE(Intact(b));
  for (const Block& b : again) ASSERT_TRUE(Intact(b));
  for (const Block& b : again) pool.Free(b.p, b.bytes);
  for (const Block& b : kept) pool.Free(b.p, b.bytes);
  EXPECT_EQ(0u, pool.SlabsHeld());
}

// Under a trim hold (nested here) freeing gives no slab back; once the
// outer hold ends, one look gives back every slab whose blocks are all free.
TEST(TreeBlockPool, ATrimHoldPutsOffGivingBackSlabsUntilItEnds) {
  CTreeBlockPool pool;
  const size_t perSlab = CTreeBlockPool::kSlabBytes / 64;
  std::vector<Block> blocks;
  for (size_t i = 0; i < 40 * perSlab; ++i) {
    blocks.push_back(Block{static_cast<uint8_t*>(pool.Alloc(64)), 64, static_cast<uint8_t>(i % 251)});
    Fill(blocks.back());
  }
  const size_t held = pool.SlabsHeld();
  std::vector<Block> kept;
  {
    CTreeBlockTrimHold outer(pool);
    {
      CTreeBlockTrimHold inner(pool);
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % (10 * perSlab) == 3)
          kept.push_back(blocks[i]);  // in 4 of the slabs
        else
          pool.Free(blocks[i].p, blocks[i].bytes);
      }
      EXPECT_EQ(held, pool.SlabsHeld());
    }
    EXPECT_EQ(held, pool.SlabsHeld());
  }
  EXPECT_EQ(kept.size(), pool.BlocksInUse());
  EXPECT_LE(pool.SlabsHeld(), 4u + 1u);  // the kept ones' and the carved one
  for (const Block& b : kept) EXPECT_TRUE(Intact(b));
  {
    CTreeBlockTrimHold hold(pool);
    for (const Block& b : kept) pool.Free(b.p, b.bytes);
  }
  EXPECT_EQ(0u, pool.BlocksInUse());
  EXPECT_EQ(0u, pool.SlabsHeld());
}

// A class that grows to hundreds of slabs moves its list of them only a few
// times: each move leaves a hole between slabs that some heaps walk on every
// later large block. Freed whole, the class gives the list back too.
TEST(TreeBlockPool, TheListOfSlabsGrowsByDoubling) {
  CTreeBlockPool pool;
  const size_t perSlab = CTreeBlockPool::kSlabBytes / 64;
  std::vector<void*> blocks;
  std::vector<size_t> rooms;
  for (size_t i = 0; i < 600 * perSlab; ++i) {
    blocks.push_back(pool.Alloc(64));
    const size_t room = pool.SlabListRoom();
    if (rooms.empty() || rooms.back() != room) rooms.push_back(room);
  }
  EXPECT_GE(pool.SlabsHeld(), 600u);
  EXPECT_LE(rooms.size(), 6u);
  EXPECT_LE(pool.SlabListRoom(), 2 * pool.SlabsHeld());
  for (void* b : blocks) pool.Free(b, 64);
  EXPECT_EQ(0u, pool.SlabListRoom());
}

// Builds run on worker threads while the interface frees other trees.
// A tree block is counted as any other request: one past the operation's
// ceiling stops the operation, and blocks are served again once there is
// room. The slab under it is not counted a second time.
TEST(TreeBlockPool, ABlockPastTheOperationsCeilingStopsTheOperation) {
  struct Lift {
    ~Lift() { SetOperationMemoryLimit(lmx::MemoryUse::kListing, 0); }
  } lift;
  lmx::MemoryUseScope use(lmx::MemoryUse::kListing);
  SetOperationMemoryLimit(lmx::MemoryUse::kListing, 32);
  EXPECT_THROW(AllocTreeBlock(64), std::bad_alloc);
  // Room for the block, not for the slab under it: the slab is not counted.
  SetOperationMemoryLimit(lmx::MemoryUse::kListing, CTreeBlockPool::kSlabBytes / 2);
  void* block = AllocTreeBlock(64);
  EXPECT_NE(nullptr, block);
  FreeTreeBlock(block, 64);
}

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

// Trees built side by side, each build's blocks coming and going through a
// stash of its thread, while another thread frees blocks those builds took:
// no block is handed out twice, each keeps its bytes, and once the stashes
// have ended every block and slab is back.
TEST(TreeBlockPool, StashesOfThreadsGiveEveryBlockBack) {
  CTreeBlockPool pool;
  std::mutex lock;
  std::vector<Block> handed;
  std::vector<int> bad(4, 0);
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      struct Count {
        std::atomic<int>& n;
        ~Count() { ++n; }  // after the stashes have ended
      } count{finished};
      CTreeBlockStash stash(pool);
      CTreeBlockStash inner(pool);  // does nothing: the outer one stays
      if (CTreeBlockStash::Of(&pool) != &stash) ++bad[t];
      std::deque<Block> mine;
      for (int i = 0; i < 20000; ++i) {
        const size_t bytes = 8 + (i * 7 + t) % 200;
        Block b{static_cast<uint8_t*>(pool.Alloc(bytes)), bytes, static_cast<uint8_t>(t * 60 + i)};
        Fill(b);
        mine.push_back(b);
        if (i % 3 == 1) {
          if (!Intact(mine.front())) ++bad[t];
          pool.Free(mine.front().p, mine.front().bytes);
          mine.pop_front();
        } else if (i % 3 == 2) {
          std::lock_guard<std::mutex> hold(lock);
          handed.push_back(mine.back());
          mine.pop_back();
        }
      }
      for (const Block& b : mine) {
        if (!Intact(b)) ++bad[t];
        pool.Free(b.p, b.bytes);
      }
    });
  }
  // Frees what the builds hand over, as the interface frees a tree it is done with.
  for (bool running = true; running;) {
    running = finished < 4;
    std::vector<Block> take;
    {
      std::lock_guard<std::mutex> hold(lock);
      take.swap(handed);
    }
    for (const Block& b : take) {
      if (!Intact(b)) ++bad[0];
      pool.Free(b.p, b.bytes);
    }
    if (take.empty()) std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(handed.empty());
  for (int t = 0; t < 4; ++t) EXPECT_EQ(0, bad[t]) << "thread " << t;
  EXPECT_EQ(nullptr, CTreeBlockStash::Of(&pool));
  EXPECT_EQ(0u, pool.BlocksInUse());
  EXPECT_EQ(0u, pool.SlabsHeld());
}

#ifdef _WIN32
// The heap whose busy block holds p, or null.
HANDLE HeapHolding(const void* p) {
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  HANDLE found = nullptr;
  for (DWORD i = 0; i < n && i < 64 && !found; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY e;
    e.lpData = nullptr;
    while (HeapWalk(heaps[i], &e)) {
      const uint8_t* data = static_cast<const uint8_t*>(e.lpData);
      if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) && p >= data && p < data + e.cbData) {
        found = heaps[i];
        break;
      }
    }
    HeapUnlock(heaps[i]);
  }
  return found;
}

// Slabs are not carved from the heap that the other blocks of a listing come
// from: there, a slab's request was looked for through every smaller free
// block, and the listing of millions of files slowed to a crawl.
TEST(TreeBlockPool, SlabsComeFromAHeapOfTheirOwn) {
  CTreeBlockPool pool;
  void* block = pool.Alloc(40);
  void* other = std::malloc(40);
  std::string* text = new std::string(100, 'x');
  const HANDLE slabs = HeapHolding(block);
  EXPECT_NE(nullptr, slabs);
  EXPECT_NE(nullptr, HeapHolding(other));
  EXPECT_NE(slabs, HeapHolding(other));
  EXPECT_NE(slabs, HeapHolding(text->data()));
  EXPECT_NE(slabs, GetProcessHeap());
  delete text;
  std::free(other);
  pool.Free(block, 40);
  EXPECT_EQ(0u, pool.SlabsHeld());
}
#endif

}  // namespace
