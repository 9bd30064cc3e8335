/*
 * Checks the EXT2 reading layer from the superblock up to inodes, block maps, directory entries
 * and UTF-8 names. Most tests take a TinyExt2 image, patch little-endian fields at their on-disk
 * offsets, put the bytes behind a MemoryDevice and open a CExt2FileSystem on it. Inodes are often
 * built from a 128-byte array instead of the inode table, with block pointers into blocks the test
 * filled by hand. Device, file system, inode and iterator are each handed a pointer to the one
 * before, so they are declared in that order. Two tests also read fixture images.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_inode.h"
#include "filesystem/ext2/tests/ext2_test_util.h"
#include "platform/testsupport/testsupport.h"

namespace {

// Each case stores the wrong first data block, and Normalize has to replace it from the block
// size. The superblock lies at byte 1024, which is block 1 with 1 KiB blocks but still inside
// block 0 with 4 KiB blocks.
TEST(Ext2SuperBlockTest, Normalize) {
  TinyExt2 t(1024, 128);
  CExt2SuperBlock sb(t.SuperBlockBytes());
  Ext2Put32(const_cast<uint8_t*>(sb.Bytes()) + 20, 0);
  sb.Normalize();
  EXPECT_EQ(1u, sb.FirstDataBlock());
  TinyExt2 t4(4096, 256);
  CExt2SuperBlock sb4(t4.SuperBlockBytes());
  Ext2Put32(const_cast<uint8_t*>(sb4.Bytes()) + 20, 1);
  sb4.Normalize();
  EXPECT_EQ(0u, sb4.FirstDataBlock());
  EXPECT_EQ(256u, sb4.InodeSize());  // the stored inode size is kept
  EXPECT_TRUE(sb4.IsValid());
}

// Revision 0 has no inode size field and implies 128 bytes. The superblock is valid only once
// Normalize has filled that in, so Normalize must come before IsValid.
TEST(Ext2SuperBlockTest, RevisionZeroInodeSize) {
  TinyExt2 t(1024, 128);
  uint8_t bytes[1024];
  std::memcpy(bytes, t.SuperBlockBytes(), 1024);
  Ext2Put32(bytes + 76, 0);  // revision 0
  Ext2Put16(bytes + 88, 0);
  CExt2SuperBlock raw(bytes);
  EXPECT_FALSE(raw.IsValid());
  raw.Normalize();
  EXPECT_TRUE(raw.IsValid());
  EXPECT_EQ(128u, raw.InodeSize());
}

// The limits follow from 1 KiB blocks: a bitmap block has 8192 bits, so 9000 inodes per group
// cannot fit, and 8192 inodes of 128 bytes need 1024 blocks while the group has 64. A block size
// field of 3 means 1024 << 3 = 8192.
TEST(Ext2SuperBlockTest, Validation) {
  struct Case {
    const char* what;
    uint32_t offset, value;
    int width;
    bool valid;
  } cases[] = {
      {"as made", 0, 0, 0, true},
      {"bad magic", 56, 0xEF54, 2, false},
      {"inode size 96", 88, 96, 2, false},
      {"inode size above the block size", 88, 2048, 2, false},
      {"block size 8192", 24, 3, 4, false},
      {"inodes per group beyond one bitmap block", 40, 9000, 4, false},
      {"inode table larger than the group", 40, 8192, 4, false},
  };
  for (const Case& c : cases) {
    TinyExt2 t(1024, 128);
    uint8_t bytes[1024];
    std::memcpy(bytes, t.SuperBlockBytes(), 1024);
    // The width is that of the field on disk; 0 writes nothing, which leaves the first row's
    // superblock as made.
    if (c.width == 2) Ext2Put16(bytes + c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) Ext2Put32(bytes + c.offset, c.value);
    CExt2SuperBlock sb(bytes);
    sb.Normalize();
    EXPECT_EQ(c.valid, sb.IsValid() != 0) << c.what;
  }
  // Half the bitmap's reach per group, over two groups, is what mke2fs -g 4096
  // makes; groups of fewer than 256 blocks over two groups it never makes.
  uint8_t bytes[1024];
  TinyExt2 t(1024, 128);
  std::memcpy(bytes, t.SuperBlockBytes(), 1024);
  Ext2Put32(bytes + 4, 5000);
  Ext2Put32(bytes + 32, 4096);
  // 5000 blocks at 4096 per group make two groups, and 16 inodes in each keep the stored total of
  // 32.
  Ext2Put32(bytes + 40, 16);
  CExt2SuperBlock sb(bytes);
  sb.Normalize();
  EXPECT_TRUE(sb.IsValid());
  Ext2Put32(bytes + 4, 300);
  Ext2Put32(bytes + 32, 128);
  sb.Assign(bytes);
  sb.Normalize();
  EXPECT_FALSE(sb.IsValid());
  Ext2Put32(bytes + 4, 5000);
  // 8192 blocks are all that one 1 KiB bitmap block can cover, so this is the largest group
  // allowed here, and the 5000 blocks fit in one.
  Ext2Put32(bytes + 32, 8192);
  sb.Assign(bytes);
  sb.Normalize();
  EXPECT_TRUE(sb.IsValid());
}

TEST(Ext2FileSystemTest, PrimarySectorFromABackup) {
  // A copy of group 3 in a 4096-byte file system with 32768 blocks per group.
  TinyExt2 t(4096, 256);
  uint8_t bytes[1024];
  std::memcpy(bytes, t.SuperBlockBytes(), 1024);
  Ext2Put32(bytes + 4, 4 * 32768);
  Ext2Put32(bytes + 32, 32768);
  Ext2Put32(bytes + 40, 64);
  Ext2Put32(bytes + 0, 4 * 64);
  // The copy records the group it belongs to; the way back to the primary is counted from this
  // number.
  Ext2Put16(bytes + 90, 3);
  // A 4096-byte block is 8 sectors, so group 3 starts 786432 sectors into the volume, and the
  // volume itself at sector 5000. The copy sits at the very start of its group, the primary 1024
  // bytes into the volume, hence the 2 added below: sector 5002.
  const uint64_t s = 3ull * 8 * 32768 + 5000;
  CExt2SuperBlock sb(bytes);
  sb.Normalize();
  ASSERT_TRUE(sb.IsValid());
  EXPECT_EQ(s - 3ull * 8 * 32768 + 2, ComputePrimarySuperBlockSector(sb, s));
}

TEST(Ext2FileSystemTest, OpensAndReadsBlocks) {
  for (uint32_t isz : {128u, 256u}) {
    TinyExt2 t(1024, isz);
    MemoryDevice dev(t.Image());
    // The second argument is the superblock's sector: byte 1024 / 512 = 2.
    CExt2FileSystem fs(&dev, 2);
    EXPECT_EQ(isz, fs.GetInodeSize());
    EXPECT_EQ(1u, fs.GetGroupCount());
    std::vector<uint8_t> b(1024);
    fs.ReadBlocks(b.data(), 1, 1);
    EXPECT_EQ(0xEF53, Ext2Le16(b.data() + 56));
    // Starting at the last block, 63, a read of two would reach block 64, one past the end.
    EXPECT_THROW(fs.ReadBlocks(b.data(), t.BlocksCount() - 1, 2), std::out_of_range);
    uint32_t block = 0, off = 0;
    // Inode numbers start at 1, so 0 and 33 lie just outside the 32 inodes.
    EXPECT_FALSE(fs.LocateInode(0, &block, &off));
    EXPECT_FALSE(fs.LocateInode(t.InodesCount() + 1, &block, &off));
    ASSERT_TRUE(fs.LocateInode(12, &block, &off));
    // Inode 12 has index 11. With 128-byte inodes that is byte 1408 of the table, block 6 offset
    // 384; with 256-byte ones byte 2816, block 7 offset 768.
    EXPECT_EQ(t.InodeTableBlock() + 11 * isz / 1024, block);
    EXPECT_EQ(11 * isz % 1024, off);
    Ext2Inode zero(&fs);
    // Loading inode 0 must not throw; it leaves an inode that fails the plausibility test.
    zero.Load(0);
    EXPECT_FALSE(zero.IsPlausible());
  }
}

// Each kind of damage has its own exception type, while CExt2Volume reports failure through its
// values and does not throw.
TEST(Ext2FileSystemTest, DamagedOpenings) {
  TinyExt2 t(1024, 128);
  {
    std::vector<uint8_t> img = t.Image();
    img.resize(img.size() / 2);  // the file system is longer than the device
    MemoryDevice dev(img);
    EXPECT_THROW(CExt2FileSystem(&dev, 2), CExt2BadSuperBlock);
  }
  {
    std::vector<uint8_t> img = t.Image();
    // GCC 12 at -O2 (32-bit) takes the image for empty here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    Ext2Put32(img.data() + 2 * 1024 + 8, 100000);  // inode table outside its group
#pragma GCC diagnostic pop
    MemoryDevice dev(img);
    EXPECT_THROW(CExt2FileSystem(&dev, 2), CExt2BadGroupDescriptor);
  }
  {
    // One sector only, so sector 2 cannot be read at all.
    MemoryDevice dev(std::vector<uint8_t>(512));
    EXPECT_THROW(CExt2FileSystem(&dev, 2), CExt2ReadSectorError);
  }
  CExt2Volume v(nullptr, 0);
  EXPECT_EQ(FS_UNKNOWN, v.GetFileSystemType());
  EXPECT_EQ(0u, v.GetTotalSectors());
}

TEST(Ext2InodeTest, PlausibilityAndBlockMap) {
  TinyExt2 t(1024, 128);
  MemoryDevice dev(t.Image());
  CExt2FileSystem fs(&dev, 2);
  // On-disk inode offsets used from here on: mode at 0, size at 4, count of 512-byte sectors at
  // 28, fifteen block pointers from 40. Pointers 0 to 11 are direct; 12, 13 and 14 are single,
  // double and triple indirect.
  uint8_t raw[128] = {};
  Ext2Put16(raw, 0x8000 | 0644);
  Ext2Put32(raw + 4, 100);
  Ext2Put32(raw + 40, 99999);  // beyond the file system
  Ext2Inode small(&fs, 12, raw);
  EXPECT_TRUE(small.IsPlausible());  // smaller than a block: mode alone
  // 5000 bytes need more than one block, so now the pointer 99999 counts against an inode on a
  // 64-block volume.
  Ext2Put32(raw + 4, 5000);
  Ext2Inode big(&fs, 12, raw);
  EXPECT_FALSE(big.IsPlausible());

  // Single indirect at block 40 holding 41.., double indirect at 50 -> 51 -> 52..
  std::vector<uint8_t> img = t.Image();
  for (uint32_t i = 0; i < 256; ++i) Ext2Put32(img.data() + 40 * 1024 + 4 * i, i < 5 ? 41 + i : 0);
  Ext2Put32(img.data() + 50 * 1024, 51);
  Ext2Put32(img.data() + 51 * 1024, 52);
  MemoryDevice dev2(img);
  CExt2FileSystem fs2(&dev2, 2);
  uint8_t f[128] = {};
  Ext2Put16(f, 0x8000);
  // 300 blocks, so that logical block 268 below lies within the file.
  Ext2Put32(f + 4, 300 * 1024);
  Ext2Put32(f + 28, 600);
  for (int i = 0; i < 12; ++i) Ext2Put32(f + 40 + 4 * i, 20 + i);
  Ext2Put32(f + 40 + 48, 40);
  Ext2Put32(f + 40 + 52, 50);
  Ext2Inode file(&fs2, 13, f);
  Ext2BlockIterator it(&file);
  // The last direct pointer: 20 + 11 = 31.
  it.SetLogical(11);
  EXPECT_EQ(31u, it.GetPhysicalBlock());
  // The first block past the direct ones is entry 0 of block 40.
  it.SetLogical(12);
  EXPECT_EQ(41u, it.GetPhysicalBlock());
  // 268 = 12 + 256, the first block of the double-indirect stretch: 50 leads to 51, and 51 to 52.
  it.SetLogical(268);
  EXPECT_EQ(52u, it.GetPhysicalBlock());
  // Entry 20 - 12 = 8 of block 40 is zero. Going back from 268 also shows that the iterator may be
  // moved backwards.
  it.SetLogical(20);
  EXPECT_EQ(0u, it.GetPhysicalBlock());  // a hole
}

TEST(Ext2DirEntryTest, EntriesAndEnds) {
  uint8_t e[16] = {};
  Ext2Put32(e, 12);
  Ext2Put16(e + 4, 12);
  e[6] = 1;
  EXPECT_TRUE(IsValidExt2DirEntry(e));  // (1 + 11) & ~3 = 12
  // 10 is below the 12 bytes a one-letter name needs and is no multiple of 4.
  Ext2Put16(e + 4, 10);
  EXPECT_FALSE(IsValidExt2DirEntry(e));

  TinyExt2 t(1024, 128);
  std::vector<uint8_t> img = t.Image();
  // A 2500-byte directory in blocks 30..32; its last block yields 452 bytes.
  uint8_t* b = img.data() + 30 * 1024;
  Ext2Put32(b, 2);
  Ext2Put16(b + 4, 12);
  b[6] = 1;
  b[8] = '.';
  Ext2Put32(b + 12, 2);
  // The \"..\" entry takes the rest of the block: 12 + 1012 = 1024.
  Ext2Put16(b + 16, 1012);
  b[18] = 2;
  b[20] = '.';
  b[21] = '.';
  MemoryDevice dev(img);
  CExt2FileSystem fs(&dev, 2);
  uint8_t d[128] = {};
  Ext2Put16(d, 0x4000);
  Ext2Put32(d + 4, 2500);
  Ext2Put32(d + 28, 6);
  Ext2Put32(d + 40, 30);
  Ext2Put32(d + 44, 31);
  Ext2Put32(d + 48, 32);
  Ext2Inode dir(&fs, 2, d);
  Ext2BlockIterator bi(&dir);
  bi.SetLogical(2);
  uint32_t len = 0, blk = 0;
  ASSERT_NE(nullptr, bi.ReadCurrentBlock(&len, &blk));
  // 2500 - 2 * 1024 = 452: the last block's length is cut to the directory's size.
  EXPECT_EQ(452u, len);
  EXPECT_EQ(32u, blk);
  CExt2DirEntry it(&dir);
  ASSERT_FALSE(it.IsAtEnd());
  it.Next();
  ASSERT_FALSE(it.IsAtEnd());
  EXPECT_EQ(2, it.Current()[6]);
  it.Next();
  EXPECT_TRUE(it.IsAtEnd());  // block 31 is all zeros

  // A first entry with rec_len 10 ends the directory at once.
  Ext2Put16(b + 4, 10);
  MemoryDevice dev2(img);
  CExt2FileSystem fs2(&dev2, 2);
  Ext2Inode dir2(&fs2, 2, d);
  CExt2DirEntry it2(&dir2);
  EXPECT_TRUE(it2.IsAtEnd());
}

TEST(Ext2DirEntryTest, NameReachingPastTheWindowEndsTheDirectory) {
  TinyExt2 t(1024, 128);
  std::vector<uint8_t> img = t.Image();
  uint8_t* b = img.data() + 30 * 1024;
  Ext2Put32(b, 2);
  Ext2Put16(b + 4, 2040);  // garbled: past the block
  b[6] = 1;
  // the second block's last entry has a name longer than what is left of the window
  uint8_t* last = img.data() + 31 * 1024 + 1020;
  Ext2Put32(last, 12);
  Ext2Put16(last + 4, 4);
  last[6] = 200;
  MemoryDevice dev(img);
  CExt2FileSystem fs(&dev, 2);
  uint8_t d[128] = {};
  Ext2Put16(d, 0x4000);
  // Exactly two blocks, 30 and 31.
  Ext2Put32(d + 4, 2048);
  Ext2Put32(d + 28, 4);
  Ext2Put32(d + 40, 30);
  Ext2Put32(d + 44, 31);
  Ext2Inode dir(&fs, 2, d);
  int names = 0;
  dir.ReadDirectoryNames([&](uint32_t, const char*) { ++names; });
  EXPECT_EQ(0, names);
}

// The walk's names: every valid entry but "." and ".." whose inode number the
// tables hold, without loading the child; the names the child test keeps are
// among them.
TEST(Ext2DirEntryTest, EntryNamesWithoutLoadingEachChild) {
  TinyExt2 t(1024, 128);
  std::vector<uint8_t> img = t.Image();
  uint8_t* b = img.data() + 30 * 1024;
  struct Entry {
    uint32_t inode;
    const char* name;
  } entries[] = {{2, "."}, {2, ".."}, {12, "file"}, {0, "gone"}, {33, "past"}, {13, "unused"}, {12, "link"}};
  size_t at = 0;
  for (const Entry& e : entries) {
    // Eight header bytes plus the name, rounded up to 4: \"file\" takes 12, \"unused\" 16.
    const size_t n = std::strlen(e.name), len = (n + 11) & ~size_t(3);
    Ext2Put32(b + at, e.inode);
    // The last entry has to reach the block's end: the six before it take 76 bytes, so \"link\"
    // gets 948. Its index is fixed at 6 and must change with the list.
    Ext2Put16(b + at + 4, static_cast<uint16_t>(&e == &entries[6] ? 1024 - at : len));
    b[at + 6] = static_cast<uint8_t>(n);
    std::memcpy(b + at + 8, e.name, n);
    at += len;
  }
  // Inode 12 a regular file of one block; inode 13 left unused.
  uint8_t* inode12 = img.data() + t.InodeTableBlock() * 1024 + 11 * 128;
  Ext2Put16(inode12, 0x8000);
  Ext2Put32(inode12 + 4, 100);
  Ext2Put32(inode12 + 28, 2);
  Ext2Put32(inode12 + 40, 40);
  MemoryDevice dev(img);
  CExt2FileSystem fs(&dev, 2);
  uint8_t d[128] = {};
  Ext2Put16(d, 0x4000);
  Ext2Put32(d + 4, 1024);
  Ext2Put32(d + 28, 2);
  Ext2Put32(d + 40, 30);
  Ext2Inode dir(&fs, 2, d);
  std::vector<std::pair<uint32_t, std::string>> loaded, walked;
  // ReadDirectoryNames drops inode 13 because the child is not plausible; ReadDirectoryEntryNames
  // keeps it because the number alone is in range. Both drop inode 0 and inode 33.
  dir.ReadDirectoryNames([&](uint32_t n, const char* s) { loaded.emplace_back(n, s); });
  dir.ReadDirectoryEntryNames([&](uint32_t n, const char* s) { walked.emplace_back(n, s); });
  const std::vector<std::pair<uint32_t, std::string>> plausible = {{12, "file"}, {12, "link"}};
  const std::vector<std::pair<uint32_t, std::string>> valid = {{12, "file"}, {13, "unused"}, {12, "link"}};
  EXPECT_EQ(plausible, loaded);
  EXPECT_EQ(valid, walked);

  // The hand-made directory has been checked by now; only the rest depends on fixtures.
  if (!lmxtest::FixtureExists("ext3-256.img")) LMX_SKIP_OR_FAIL_UNDER_CI("ext3-256.img");
  // Every directory of a real volume: the same names for every plausible child.
  for (const char* image : {"ext2-128.img", "ext3-256.img", "ext2-groups.img"}) {
    MemoryDevice real(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
    CExt2FileSystem rfs(&real, 2);
    int directories = 0;
    for (uint32_t n = 2; n <= rfs.GetSuperBlock().InodesCount(); ++n) {
      Ext2Inode inode(&rfs);
      inode.Load(n);
      if (!inode.IsPlausible() || !inode.IsDirectory()) continue;
      ++directories;
      std::vector<std::pair<uint32_t, std::string>> a, all;
      inode.ReadDirectoryNames([&](uint32_t c, const char* s) { a.emplace_back(c, s); });
      // Loading each child here applies by hand the plausibility test that the walk leaves out, so
      // the two lists can be compared.
      inode.ReadDirectoryEntryNames([&](uint32_t c, const char* s) {
        Ext2Inode child(&rfs);
        child.Load(c);
        if (child.IsPlausible()) all.emplace_back(c, s);
      });
      // The live entries in order, then the removed ones that slack keeps
      // for inodes that are deleted too.
      ASSERT_LE(a.size(), all.size()) << image << " directory " << n;
      EXPECT_TRUE(std::equal(a.begin(), a.end(), all.begin())) << image << " directory " << n;
      for (size_t k = a.size(); k < all.size(); ++k) {
        Ext2Inode removed(&rfs);
        removed.Load(all[k].first);
        EXPECT_NE(0u, removed.DTime()) << image << " " << all[k].second;
      }
    }
    // Guards against a loop that passes because it met no directory besides the root.
    EXPECT_GT(directories, 1) << image;
  }
}

TEST(Ext2NameTest, Utf8Decoding) {
  uint16_t out[8];
  const uint8_t e9[] = {0xC3, 0xA9};
  EXPECT_EQ(1, Utf8ToUtf16(e9, 2, out, 8));
  EXPECT_EQ(0xE9, out[0]);
  char ansi[8] = {};
  EXPECT_EQ(1, Utf8ToAnsiName(e9, 2, ansi, 8));
  EXPECT_EQ('\xe9', ansi[0]);
  const uint8_t stray[] = {'a', 0x80, 'b'};
  // A stray continuation byte makes the whole name fail, not just that character.
  EXPECT_EQ(0, Utf8ToAnsiName(stray, 3, ansi, 8));
  const uint8_t cut[] = {'a', 0xE4, 0xB8};
  // A sequence cut off at the end is dropped, and the 'a' before it stays.
  EXPECT_EQ(1, Utf8ToUtf16(cut, 3, out, 8));
  const uint8_t emoji[] = {0xF0, 0x9F, 0x98, 0x80};
  // U+1F600 lies above 0xFFFF and needs a surrogate pair: 0xF600 remains after taking off 0x10000,
  // its top ten bits give 0xD83D and its low ten 0xDE00.
  EXPECT_EQ(2, Utf8ToUtf16(emoji, 4, out, 8));
  EXPECT_EQ(0xD83D, out[0]);
  EXPECT_EQ(0xDE00, out[1]);
  // With room for one unit the pair is not split; nothing is written out as converted.
  EXPECT_EQ(0, Utf8ToUtf16(emoji, 4, out, 1));
}

}  // namespace

#include "platform/testsupport/testsupport.h"

namespace {

TEST(Ext2InodeTest, TripleIndirectMapping) {
  TinyExt2 t(1024, 128);
  std::vector<uint8_t> img = t.Image();
  // Stores one pointer in an indirect block; each 1 KiB block has 256 of them.
  auto put = [&](uint32_t block, uint32_t index, uint32_t value) { Ext2Put32(img.data() + block * 1024 + 4 * index, value); };
  put(40, 0, 41);  // triple -> double
  put(41, 0, 42);  // double -> single
  put(42, 0, 43);  // single -> data 43
  put(41, 1, 44);
  put(44, 1, 45);
  MemoryDevice dev(img);
  CExt2FileSystem fs(&dev, 2);
  uint8_t f[128] = {};
  Ext2Put16(f, 0x8000);
  // Large enough to reach the triple-indirect stretch, yet within the 32-bit size field; the image
  // itself stays at 64 blocks.
  Ext2Put32(f + 4, 0xF0000000u);
  Ext2Put32(f + 28, 0xF0000000u / 512);
  Ext2Put32(f + 40 + 56, 40);
  Ext2Inode file(&fs, 13, f);
  Ext2BlockIterator it(&file);
  // The first logical block behind the triple pointer, 65804.
  const uint32_t c = 12 + 256 + 256 * 256;
  it.SetLogical(c);
  EXPECT_EQ(43u, it.GetPhysicalBlock());
  // 257 = 1 * 256 + 1, so the path is entry 0 of block 40, entry 1 of block 41, then entry 1 of
  // block 44, which holds 45.
  it.SetLogical(c + 257);
  EXPECT_EQ(45u, it.GetPhysicalBlock());
  it.SetLogical(c + 2);
  EXPECT_EQ(0u, it.GetPhysicalBlock());  // a hole
}

TEST(Ext2VolumeTest, FixtureVolumes) {
  struct Case {
    const char* image;
    FS_TYPE type;
    const char* label;
  } cases[] = {{"ext2-128.img", FS_EXT2, "ext2-128"}, {"ext3-256.img", FS_EXT3, "ext3-256"}, {"ntfs.img", FS_UNKNOWN, ""}};
  for (const Case& c : cases) {
    // GTEST_SKIP leaves the whole test, so the rows after a missing image do not run either.
    if (!lmxtest::FixtureExists(c.image)) GTEST_SKIP() << "no fixture images";
    MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(c.image)));
    CExt2Volume v(&dev, 0);
    EXPECT_EQ(c.type, v.GetFileSystemType()) << c.image;
    // Zero-filled, so a volume that yields no label compares equal to the empty string.
    char label[40] = {};
    v.GetVolumeLabel(label, sizeof(label));
    EXPECT_STREQ(c.label, label);
    if (c.type != FS_UNKNOWN) EXPECT_EQ(dev.GetTotalSectors(), v.GetTotalSectors());
    else EXPECT_EQ(0u, v.GetTotalSectors());
  }
}

}  // namespace
