#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/thread_owned.h"

namespace {

std::atomic<int> g_made{0}, g_destroyed{0}, g_damaged{0};
const uint32_t kWhole = 0x5A17C0DE;

struct Marked {
  uint32_t mark[16];
  Marked() {
    for (uint32_t& m : mark) m = kWhole;
    ++g_made;
  }
  ~Marked() {
    // Storage freed before this ran would be handed out again by these
    // allocations of about its size and overwritten.
    std::vector<void*> taken;
    for (size_t size = sizeof(Marked); size <= sizeof(Marked) + 32; size += 4) {
      for (int k = 0; k < 4; ++k) {
        void* p = std::malloc(size);
        if (p) std::memset(p, 0, size);
        taken.push_back(p);
      }
    }
    for (uint32_t m : mark)
      if (m != kWhole) {
        ++g_damaged;
        break;
      }
    for (void* p : taken) std::free(p);
    ++g_destroyed;
  }
};

}  // namespace

// Each thread's object is its own, made on first use, and destroyed once
// when the thread ends while it is still whole (many threads, since a
// destructor run on freed memory shows only when the memory was reused).
TEST(ThreadOwned, EachThreadsObjectIsItsOwnAndWholeWhenTheThreadEnds) {
  const int kThreads = 200;
  g_made = g_destroyed = g_damaged = 0;
  std::atomic<int> shared{0};
  for (int i = 0; i < kThreads; ++i) {
    std::thread t([&] {
      Marked& a = ThreadOwned<Marked>();
      Marked& b = ThreadOwned<Marked>();
      if (&a == &b && a.mark[0] == kWhole) ++shared;
      a.mark[1] = kWhole;
    });
    t.join();
  }
  EXPECT_EQ(shared.load(), kThreads);
  EXPECT_EQ(g_made.load(), kThreads);
  EXPECT_EQ(g_destroyed.load(), kThreads);
  EXPECT_EQ(g_damaged.load(), 0);
}
