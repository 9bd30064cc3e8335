// Threads that help an operation (reading ahead, decoding ahead) work for
// the operation of the thread they help: what they allocate counts against
// its ceiling, and running out of memory on them stops the operation on its
// own thread, as a shortage there would, never as an unreadable sector.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/memory_use.h"
#include "storage/allocation.h"
#include "storage/block_read_ahead.h"
#include "storage/images/decoded_blocks.h"
#include "storage/testing/memory_device.h"

namespace {

const lmx::MemoryUse kUse = lmx::MemoryUse::kScan;
const size_t kCeiling = 4096;  // far below what one read or decode takes

// Each read takes a buffer of its own of the window's size on the reading
// thread, as a decoding image does; reads beside each other when told to.
class AllocatingDevice : public MemoryDevice {
 public:
  AllocatingDevice(uint64_t sectors, bool beside) : MemoryDevice(sectors), m_beside(beside) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / kSectorSize);
  }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    while (!open.load()) std::this_thread::yield();
    std::vector<uint8_t> staged(size_t(count) * kSectorSize);
    if (!MemoryDevice::ReadSectors(staged.data(), first, count)) return FALSE;
    std::memcpy(buffer, staged.data(), staged.size());
    return TRUE;
  }
  bool ReadsBeside() override { return m_beside; }
  std::atomic<bool> open{true};  // reads wait while it is not
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override {
    return ReadSectors(buffer, first, count) ? kTriedRead : kTriedNot;
  }

 private:
  bool m_beside;
};

// Reading ahead with one reader and with several: with the ceiling set, the
// first window taken throws on the user's thread; without it, a new reading
// gives every window whole.
TEST(HelperThreadsMemory, AReaderShortOfMemoryStopsTheOneWhoTakes) {
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "readers beside each other" : "one reader");
    AllocatingDevice dev(256, beside);
    lmx::MemoryUseScope use(kUse);
    {
      dev.open = false;
      CBlockReadAhead ahead(&dev, 16, 0, 8, beside ? 3 : 1);
      SetOperationMemoryLimit(kUse, kCeiling);
      dev.open = true;
      bool ok = false;
      uint64_t sectors = 0;
      const CSectorRangeList* unreadable = nullptr;
      EXPECT_THROW(ahead.Take(0, &ok, &sectors, &unreadable), std::bad_alloc);
    }
    SetOperationMemoryLimit(kUse, 0);
    CBlockReadAhead ahead(&dev, 16, 0, 8, beside ? 3 : 1);
    for (uint64_t n = 0; n < 16; ++n) {
      bool ok = false;
      uint64_t sectors = 0;
      const CSectorRangeList* unreadable = nullptr;
      const uint8_t* bytes = ahead.Take(n, &ok, &sectors, &unreadable);
      ASSERT_NE(nullptr, bytes) << n;
      EXPECT_TRUE(ok);
      EXPECT_EQ(0, std::memcmp(bytes, dev.Sector(n * 16), 16 * kSectorSize)) << n;
    }
  }
}

// Decoding ahead and on the asking thread: every block asked for while the
// ceiling holds throws, whoever decoded it, and none is kept as unreadable.
TEST(HelperThreadsMemory, ADecoderShortOfMemoryStopsTheOneWhoAsks) {
  for (unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " decoders ahead");
    std::atomic<bool> open{false};
    CDecodedBlocks blocks(
        [&open](uint64_t key, std::vector<uint8_t>* out) {
          while (!open.load()) std::this_thread::yield();
          out->assign(10000, uint8_t(key));
          return true;
        },
        1 << 20, threads);
    lmx::MemoryUseScope use(kUse);
    blocks.Ahead({1, 2, 3, 4, 5, 6, 7, 8});
    SetOperationMemoryLimit(kUse, kCeiling);
    open = true;
    for (uint64_t k = 1; k <= 8; ++k) EXPECT_THROW(blocks.Get(k), std::bad_alloc) << k;
    SetOperationMemoryLimit(kUse, 0);
    for (uint64_t k = 1; k <= 8; ++k) {
      CDecodedBlocks::Block b = blocks.Get(k);
      ASSERT_TRUE(b) << k;
      ASSERT_EQ(10000u, b->size());
      EXPECT_EQ(uint8_t(k), (*b)[9999]);
    }
  }
}

}  // namespace
