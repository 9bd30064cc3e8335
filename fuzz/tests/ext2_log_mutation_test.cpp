// The extent-tree and journal-log fuzz targets driven by a deterministic
// mutation loop: the journal of the kernel-made ext4 volume (1 KiB blocks)
// and a hand-made extent tree of depth 2, garbled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_inode.h"
#include "fuzz/ext2_log_fuzz.h"
#include "fuzz/tests/mutation_settings.h"
#include "platform/testsupport/testsupport.h"
#include "storage/testing/memory_device.h"

namespace {

// Builds one seed buffer, a journal or an extent tree as LMX_EXT2_JOURNAL_TARGET decides at build
// time, and runs the fuzz target on it. MutateAndRun first passes the seed unchanged, then garbles
// a fresh copy in each round, so damage does not pile up. One random engine with a fixed start
// value serves all rounds, which makes a failing round repeatable only by running those before it.
unsigned long Iterations() { return fuzztest::Iterations(1500); }

void Mutate(std::vector<uint8_t>* input, std::mt19937* rng) {
  static const uint32_t values[] = {0, 1, 2, 4, 8, 12, 0xF30A, 0xFFFF, 0x8000, 0xC03B3998u, 0x98393BC0u,
                                    0xFFFFFFFF, 1024, 4096, 65535, 5, 3};
  const int edits = 1 + (*rng)() % 10;
  for (int e = 0; e < edits && !input->empty(); ++e) {
    const size_t at = (*rng)() % input->size();
    switch ((*rng)() % 4) {
      case 0: (*input)[at] ^= uint8_t(1u << ((*rng)() % 8)); break;
      case 1: (*input)[at] = uint8_t((*rng)()); break;
      case 2: {
        const uint32_t v = values[(*rng)() % (sizeof values / sizeof values[0])];
        const bool big = (*rng)() % 2;
        // Journal fields are big-endian on disk and extent fields little-endian, so both orders
        // are tried: 0xF30A becomes 0A F3 00 00 or 00 00 F3 0A. Near the end of the input the
        // value is cut.
        for (int k = 0; k < 4 && at + k < input->size(); ++k)
          (*input)[at + k] = uint8_t(big ? v >> (24 - 8 * k) : v >> (8 * k));
        break;
      }
      default: {  // one 12-byte entry copied over another
        // Copies stay on a 12-byte grid from offset 0. The root's entries at 12 and 24 lie on it,
        // and so does block 3 of the tree (60 + 3 x 1024 = 261 x 12), but blocks 1 and 2 do not.
        const size_t n = input->size() / 12;
        if (n < 2) break;
        const size_t from = ((*rng)() % n) * 12, to = ((*rng)() % n) * 12;
        std::copy(input->begin() + from, input->begin() + from + 12, input->begin() + to);
        break;
      }
    }
  }
}

void MutateAndRun(std::vector<uint8_t> seed, unsigned long seedValue) {
  LLVMFuzzerTestOneInput(seed.data(), seed.size());
  std::mt19937 rng(static_cast<uint32_t>(seedValue));
  for (unsigned long i = 0, n = Iterations(); i < n; ++i) {
    std::vector<uint8_t> input = seed;
    Mutate(&input, &rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace

#ifdef LMX_EXT2_JOURNAL_TARGET
TEST(Ext2JournalMutation, KernelJournal) {
  if (!lmxtest::FixtureExists("ext4-1k.img")) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath("ext4-1k.img")));
  CExt2FileSystem fs(&dev, 2);
  Ext2Inode journal(&fs);
  journal.Load(8);
  std::vector<uint8_t> log;
  Ext2BlockIterator it(&journal);
  // The journal's first 256 blocks: its superblock and the transactions of the writes.
  for (uint32_t l = 0; l < 256; ++l) {
    it.SetLogical(l);
    uint32_t length = 0, block = 0;
    const uint8_t* data = it.ReadCurrentBlock(&length, &block);
    // A block that can't be read ends the test, since leaving it out would shift all later log
    // blocks from their place at l x 1024.
    ASSERT_NE(nullptr, data);
    log.insert(log.end(), data, data + 1024);
  }
  MutateAndRun(log, 40);
}
#else
TEST(Ext2ExtentsMutation, DepthTwoTree) {
  std::vector<uint8_t> seed(60 + 16 * 1024, 0);
  auto put16 = [&](size_t at, uint16_t v) { seed[at] = uint8_t(v), seed[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, uint16_t(v)), put16(at + 2, uint16_t(v >> 16)); };
  auto header = [&](size_t at, uint16_t entries, uint16_t max, uint16_t depth) {
    put16(at, 0xF30A), put16(at + 2, entries), put16(at + 4, max), put16(at + 6, depth);
  };
  auto block = [](uint32_t b) { return 60 + static_cast<size_t>(b) * 1024; };
  // The root fills the first 60 bytes: a 12-byte header and room for four entries. It points to
  // blocks 1 and 2, and block b points to leaves 2b + 1 and 2b + 2, so 3 to 6.
  header(0, 2, 4, 2);
  put32(12, 0), put32(16, 1);
  put32(24, 500), put32(28, 2);
  for (uint32_t b = 1; b <= 2; ++b) {
    header(block(b), 2, 84, 1);
    put32(block(b) + 12, b * 500), put32(block(b) + 16, 2 * b + 1);
    put32(block(b) + 24, b * 500 + 200), put32(block(b) + 28, 2 * b + 2);
  }
  for (uint32_t b = 3; b <= 6; ++b) {
    header(block(b), 3, 84, 0);
    for (uint32_t k = 0; k < 3; ++k) {
      const size_t e = block(b) + 12 + 12 * k;
      // A length above 32768 marks an unwritten extent, so the middle one is 4 unwritten blocks.
      // Leaf 3 maps from 300, 310 and 320, with holes between.
      put32(e, b * 100 + k * 10), put16(e + 4, static_cast<uint16_t>(k == 1 ? 32768 + 4 : 4)), put32(e + 8, 7 + k);
    }
  }
  MutateAndRun(seed, 41);
}
#endif
