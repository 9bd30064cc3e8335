/*
 * Checks how FAT copies are loaded, judged and read. The first part compares the loop check with a
 * slow reference walk on random tables and on a few fixed ones. The second writes FAT12, FAT16 and
 * FAT32 copies to a memory device, creates tables from them and asks for next clusters, including
 * those just past the end. The last test puts two differing copies one after the other, so that
 * the answer for one cluster shows which copy is in use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "filesystem/fat/fat_table.h"
#include "filesystem/fat/tests/fat_test_util.h"

namespace {

// The chain walk as first designed: a walk from every cluster that no chain
// seen so far runs into. Quadratic on long chains; kept to pin the verdicts.
bool ReferenceLoopCheck(const std::vector<uint32_t>& e, bool fat32) {
  // Needs at least three entries, and each link must be below n, as e is indexed without a check.
  uint32_t n = static_cast<uint32_t>(e.size());
  uint32_t last = fat32 ? 0x0FFFFFF6u : 0xFFF6u;
  std::vector<uint32_t> pred(n, 0);
  for (uint32_t i = 2; i < n; ++i) {
    // A cluster that already has a predecessor lies on a chain walked before.
    if (pred[i] != 0) continue;
    uint32_t cur = i, steps = 0;
    for (;;) {
      uint32_t v = e[cur];
      if (v < 2 || v > last) break;
      // Each cluster may have one predecessor. A second, different one is a cross-link; meeting
      // the same one again just means the walk has come round or joined a known link.
      if (pred[v] == 0) pred[v] = cur;
      else if (pred[v] != cur) return false;
      if (++steps >= n) break;
      cur = v;
    }
    // The n - 2 data clusters can form a straight chain of at most n - 3 links, so more steps
    // prove a cycle. With n = 64, the cycle 3, 4, 3 runs until 64 steps and is refused.
    if (steps >= n - 2) return false;
  }
  return true;
}

std::vector<uint8_t> Pack(const std::vector<uint32_t>& e, bool fat32) {
  std::vector<uint8_t> b(e.size() * (fat32 ? 4 : 2));
  for (size_t i = 0; i < e.size(); ++i) {
    if (fat32) PutLe32(b.data() + 4 * i, e[i]);
    else PutLe16(b.data() + 2 * i, static_cast<uint16_t>(e[i]));
  }
  return b;
}

TEST(FatLoopCheckTest, SameVerdictsAsTheChainWalk) {
  // The fixed seed repeats the same 3000 tables on each run, so a reported round can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    uint32_t n = 3 + rng() % 40;
    std::vector<uint32_t> e(n, 0);
    // Kind 0 has random links, kind 1 clean chains, kind 2 chains of which some are closed, and
    // kind 3 clean chains with one entry overwritten.
    int kind = round % 4;
    for (uint32_t i = 2; i < n; ++i) {
      uint32_t r = rng() % 10;
      if (kind == 0) e[i] = r < 3 ? 0 : (r < 5 ? 0xFFFF : 2 + rng() % (n - 2));
      else e[i] = 0;
    }
    if (kind != 0) {
      // Disjoint chains over a random permutation, some closed into cycles.
      std::vector<uint32_t> perm;
      for (uint32_t i = 2; i < n; ++i) perm.push_back(i);
      std::shuffle(perm.begin(), perm.end(), rng);
      size_t at = 0;
      while (at < perm.size()) {
        // Takes the next len clusters of the permutation as one chain. For 5, 2, 7 this links 5 to
        // 2 and 2 to 7, and 7 ends the chain or, in kind 2, returns to 5. The len > 1 test avoids
        // a self link.
        size_t len = 1 + rng() % (perm.size() - at);
        for (size_t k = 0; k + 1 < len; ++k) e[perm[at + k]] = perm[at + k + 1];
        e[perm[at + len - 1]] = (kind == 2 && rng() % 4 == 0 && len > 1) ? perm[at] : 0xFFFF;
        at += len;
      }
      if (kind == 3) e[2 + rng() % (n - 2)] = 2 + rng() % (n - 2);  // maybe a cross-link
    }
    bool selfLink = false;
    for (uint32_t i = 2; i < n; ++i) selfLink |= e[i] == i;
    if (selfLink) continue;  // the range check rejects these first
    std::vector<uint8_t> bytes = Pack(e, false);
    EXPECT_EQ(ReferenceLoopCheck(e, false), FatLoopCheck(bytes.data(), n, FALSE) != 0) << "round " << round;
  }
}

TEST(FatLoopCheckTest, RejectsCrossLinksAndCycles) {
  std::vector<uint32_t> e(64, 0);
  e[3] = 9;
  e[4] = 9;
  e[9] = 0xFFFF;
  EXPECT_FALSE(FatLoopCheck(Pack(e, false).data(), 64, FALSE));
  e[4] = 3;
  e[3] = 4;
  e[9] = 0;
  EXPECT_FALSE(FatLoopCheck(Pack(e, false).data(), 64, FALSE));
  // A chain whose start is numbered higher than its next cluster: 4, 3, 5. Cluster 3 is reached
  // from 4 only, so this is no cross-link.
  e[3] = 5;
  e[5] = 0xFFFF;
  e[4] = 3;
  EXPECT_TRUE(FatLoopCheck(Pack(e, false).data(), 64, FALSE));
}

std::vector<uint8_t> Fat16Copy(uint32_t sectors) {
  std::vector<uint8_t> t(sectors * 512, 0);
  // Stored low byte first, this fills the two reserved entries with 0xFFF8 and 0xFFFF.
  PutLe32(t.data(), 0xFFFFFFF8);
  return t;
}

// Two FAT12 entries share three bytes. Bytes 03 40 00 hold 0x003 for cluster 2 and 0x004 for
// cluster 3, the middle byte giving one half to each.
TEST(FatTableTest, Fat12Entries) {
  MemoryDevice dev(16);
  std::vector<uint8_t> t(512, 0);
  const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00};
  std::memcpy(t.data(), head, sizeof(head));
  // entries 4, 5, 6: 0xFFF, 0xFF8, 0xFF7
  t[6] = 0xFF;
  t[7] = 0x8F;
  t[8] = 0xFF;
  t[9] = 0xF7;
  t[10] = 0x0F;
  dev.Write(1, t.data(), 512);
  IRealFATTable* fat = CreateFatTable(&dev, FS_FAT12, 1, 1);
  ASSERT_NE(nullptr, fat);
  EXPECT_EQ(3u, fat->GetNextCluster(2));
  EXPECT_EQ(4u, fat->GetNextCluster(3));
  // 0xFFF is widened to 0xFFFFFFFF and 0xFF8 to 0x0FFFFFF8, whereas 0xFF7 comes back unchanged.
  EXPECT_EQ(0xFFFFFFFFu, fat->GetNextCluster(4));
  EXPECT_EQ(0x0FFFFFF8u, fat->GetNextCluster(5));
  EXPECT_EQ(0xFF7u, fat->GetNextCluster(6));
  // 512 bytes hold 341 entries, and entry 400 would start at byte 600.
  EXPECT_EQ(0u, fat->GetNextCluster(400));  // past the copy
  delete fat;
  // A garbled body with a correct head is sane.
  for (size_t i = 6; i < 512; ++i) t[i] = static_cast<uint8_t>(i * 37);
  dev.Write(1, t.data(), 512);
  fat = CreateFatTable(&dev, FS_FAT12, 1, 1);
  EXPECT_NE(nullptr, fat);
  delete fat;
}

TEST(FatTableTest, Fat16SanityAndRange) {
  MemoryDevice dev(400);
  // 16 sectors hold 4096 two-byte entries, so cluster 4096 is the first one outside and 5000 is a
  // link beyond the copy.
  std::vector<uint8_t> t = Fat16Copy(16);
  for (uint32_t c = 2; c < 4000; ++c) PutLe16(t.data() + 2 * c, static_cast<uint16_t>(c + 1));
  PutLe16(t.data() + 2 * 4000, 0xFFFF);
  dev.Write(0, t.data(), t.size());
  IRealFATTable* fat = CreateFatTable(&dev, FS_FAT16, 0, 16);
  ASSERT_NE(nullptr, fat);
  EXPECT_EQ(5u, fat->GetNextCluster(4));
  EXPECT_EQ(0xFFFFFFFFu, fat->GetNextCluster(4000));
  EXPECT_EQ(0u, fat->GetNextCluster(4096));
  delete fat;

  // Links that no FAT of this size holds discard the copy; loops and
  // cross-links only damage the chains that hold them.
  struct Bad {
    const char* what;
    std::vector<std::pair<uint32_t, uint16_t>> set;
    bool kept;
  } bads[] = {{"self link", {{7, 7}}, true},
              {"link to 1", {{9, 1}}, false},
              {"cross-link", {{3, 9}, {4, 9}}, true},
              {"cycle", {{3, 4}, {4, 3}}, true},
              {"link beyond the copy", {{3, 5000}}, false}};
  for (const Bad& b : bads) {
    std::vector<uint8_t> c = Fat16Copy(16);
    for (auto& kv : b.set) PutLe16(c.data() + 2 * kv.first, kv.second);
    dev.Write(0, c.data(), c.size());
    IRealFATTable* f = CreateFatTable(&dev, FS_FAT16, 0, 16);
    EXPECT_EQ(b.kept, f != nullptr) << b.what;
    if (f) {
      // A copy that is kept despite its damage must still report itself as not sound.
      EXPECT_FALSE(f->IsSound()) << b.what;
    }
    delete f;
  }
}

TEST(FatTableTest, SizeLimitsAndFat32Entries) {
  MemoryDevice dev(1000);
  EXPECT_EQ(nullptr, CreateFatTable(&dev, FS_FAT32, 0, 200));
  // 65536 two-byte entries fill 256 sectors, so no FAT16 copy can have 300.
  EXPECT_EQ(nullptr, CreateFatTable(&dev, FS_FAT16, 0, 300));
  std::vector<uint8_t> t(256 * 512, 0);
  PutLe32(t.data(), 0x0FFFFFF8);
  PutLe32(t.data() + 4, 0xFFFFFFFF);
  PutLe32(t.data() + 20, 0x0FFFFFFF);
  PutLe32(t.data() + 24, 0xF0000000);
  dev.Write(0, t.data(), t.size());
  IRealFATTable* fat = CreateFatTable(&dev, FS_FAT32, 0, 256);
  ASSERT_NE(nullptr, fat);
  EXPECT_EQ(0x0FFFFFFFu, fat->GetNextCluster(5));
  // All 32 bits are returned; the top four are not masked off.
  EXPECT_EQ(0xF0000000u, fat->GetNextCluster(6));
  EXPECT_EQ(0u, fat->GetNextCluster(256 * 128));
  delete fat;
}

TEST(FatTableTest, DoubleTableCopyChoice) {
  MemoryDevice dev(100);
  // Cluster 3, at byte 6, ends its chain in the first copy but leads to 9 in the second. The
  // second copy starts at sector 10 + 16 = 26.
  std::vector<uint8_t> good = Fat16Copy(16);
  PutLe16(good.data() + 6, 0xFFFF);
  std::vector<uint8_t> other = Fat16Copy(16);
  PutLe16(other.data() + 6, 9);
  PutLe16(other.data() + 18, 0xFFFF);
  dev.Write(10, good.data(), good.size());
  dev.Write(26, other.data(), other.size());
  dev.reads = 0;
  CDoubleFATTable* d = CreateDoubleFatTable(&dev, 10, FS_FAT16, 16, TRUE, TRUE);
  EXPECT_EQ(1, dev.reads);  // the second copy is not read
  EXPECT_EQ(0xFFFFFFFFu, d->GetNextCluster(3));
  delete d;
  std::vector<uint8_t> insane = Fat16Copy(16);
  PutLe16(insane.data() + 6, 3);
  dev.Write(10, insane.data(), insane.size());
  d = CreateDoubleFatTable(&dev, 10, FS_FAT16, 16, TRUE, TRUE);
  EXPECT_EQ(9u, d->GetNextCluster(3));  // the sound second copy is preferred
  delete d;
  // The looping copy alone, or with a second copy that loops too, still serves.
  d = CreateDoubleFatTable(&dev, 10, FS_FAT16, 16, TRUE, FALSE);
  EXPECT_EQ(3u, d->GetNextCluster(3));
  delete d;
  dev.Write(26, insane.data(), insane.size());
  d = CreateDoubleFatTable(&dev, 10, FS_FAT16, 16, TRUE, TRUE);
  ASSERT_NE(nullptr, d->GetFirstCopy());
  EXPECT_EQ(nullptr, d->GetSecondCopy());
  delete d;
  // With both copies ruled out there is still an object to use and delete, which answers 0.
  d = CreateDoubleFatTable(&dev, 10, FS_FAT16, 16, FALSE, FALSE);
  EXPECT_FALSE(d->HasCopy());
  EXPECT_EQ(0u, d->GetNextCluster(3));
  delete d;
}

}  // namespace
