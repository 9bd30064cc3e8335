/*
 * Checks how a scan for EXT2 and EXT3 superblocks turns the copies it meets into partition
 * records. Images from fixtures or from mke2fs are put in a memory device, and the controller then
 * runs either through a whole scan or by hand with SetDevice, BeginSearch and AnalyzeBlock, in
 * that order. A record's m_u64DataAreaStartSector is the sector of the lowest superblock copy
 * found, while m_u64PartitionStartSector is worked back from it. The last tests leave the scan
 * aside and check the record itself: its comparison, its size arithmetic and its saved form.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "filesystem/tests/memory_rsdata.h"
#include "scan/tests/scan_test_util.h"

using scantest::LoadFixture;

namespace {

// The controller is passed in by reference so that a test can still ask it for Pending() once the
// scan is over.
scantest::ScanResult ScanExt2(IStorageDevice* dev, CEXT2SearchController& c) {
  return scantest::RunScan(dev, {&c}, nullptr, false);
}

// The primary superblock lies 1024 bytes into the volume whatever the block size, so img must hold
// at least 2048 bytes.
CExt2SuperBlock SuperBlockOf(const std::vector<uint8_t>& img) { return CExt2SuperBlock(img.data() + 1024); }

TEST(Ext2SearchTest, ASingleGroupFileSystemWeighsSixty) {
  SCAN_NEEDS_FIXTURES("ext2-128.img", "ext2-256.img", "ext3-128.img", "ext3-256.img");
  for (const char* name : {"ext2-128.img", "ext2-256.img", "ext3-128.img", "ext3-256.img"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> img = LoadFixture(name);
    CExt2SuperBlock sb = SuperBlockOf(img);
    // Behind 2048 sectors of nothing, as in a partitioned disk.
    std::vector<uint8_t> disk(2048 * 512, 0);
    scantest::PlaceAt(disk, 2048, img);
    MemoryDevice dev(disk);
    CEXT2SearchController ext2;
    scantest::ScanResult r = ScanExt2(&dev, ext2);
    ASSERT_EQ(r.found.size(), 1u);
    CSearchedPartitionInfo* p = r.found[0];
    EXPECT_EQ(p->m_u64PartitionStartSector, 2048u);
    // The superblock is two sectors into the volume: 2048 + 2 = 2050.
    EXPECT_EQ(p->m_u64DataAreaStartSector, 2050u);
    // Widened before multiplying, so that the expected value cannot wrap in 32 bits.
    EXPECT_EQ(p->m_dwPartitionSectors, uint64_t(sb.BlocksCount()) * sb.BlockSize() / 512);
    EXPECT_EQ(p->m_bySectorsPerCluster, sb.BlockSize() / 512);
    EXPECT_EQ(p->m_nFileSystemType, name[3] == '3' ? FS_EXT3 : FS_EXT2);
    EXPECT_EQ(p->m_u64Weight, 60u);
  }
}

#ifndef _WIN32  // runs host tools
// An EXT2 of 5 groups of 8192 blocks (backups in groups 1 and 3), made with mke2fs.
std::vector<uint8_t> MakeMultiGroupExt2() {
  std::string dir = lmxtest::MakeTempDir("ext2groups");
  std::string img = dir + "g.img";
  std::string cmd = "mke2fs -q -F -t ext2 -b 1024 -N 128 " + img + " 40960 >/dev/null 2>&1";
  // An empty vector reports failure. Callers must check for it before they take offsets into the
  // image.
  if (std::system(cmd.c_str()) != 0) return {};
  return scantest::ReadWhole(img);
}

TEST(Ext2SearchTest, CopiesOfOneFileSystemMergeAndALostPrimaryLeavesTheBackups) {
  if (!scantest::HasTool("mke2fs")) LMX_SKIP_OR_FAIL_UNDER_CI("mke2fs missing");
  std::vector<uint8_t> img = MakeMultiGroupExt2();
  ASSERT_FALSE(img.empty());
  // Four groups are the least that include group 3, whose backup is the third copy counted below.
  ASSERT_GE(SuperBlockOf(img).GroupCount(), 4u);
  {
    MemoryDevice dev(img);
    CEXT2SearchController ext2;
    scantest::ScanResult r = ScanExt2(&dev, ext2);
    ASSERT_EQ(r.found.size(), 1u);
    auto* p = static_cast<CExt2SearchedPartitionInfo*>(r.found[0]);
    EXPECT_EQ(p->m_dwCopies, 3u);
    EXPECT_EQ(p->m_u64DataAreaStartSector, 2u);
    EXPECT_EQ(p->m_u64PartitionStartSector, 0u);
    EXPECT_EQ(p->m_u64Weight, 100u);
  }
  // Clears sectors 2 and 3 only; the backups in groups 1 and 3 stay as they were.
  std::memset(img.data() + 1024, 0, 1024);  // the primary superblock
  MemoryDevice dev(img);
  CEXT2SearchController ext2;
  scantest::ScanResult r = ScanExt2(&dev, ext2);
  ASSERT_EQ(r.found.size(), 1u);
  auto* p = static_cast<CExt2SearchedPartitionInfo*>(r.found[0]);
  EXPECT_EQ(p->m_dwCopies, 2u);
  EXPECT_EQ(p->m_u64DataAreaStartSector, 2u + 2 * 8192);  // group 1's backup
  // The start is still 0 although the lowest copy is now a backup: 16386, less 16384 sectors for
  // group 0, less 2.
  EXPECT_EQ(p->m_u64PartitionStartSector, 0u);
  EXPECT_EQ(p->m_dwPartitionSectors, 40960u * 2);
  EXPECT_EQ(p->m_u64Weight, 90u);
}
#endif

#ifndef _WIN32  // runs host tools
TEST(Ext2SearchTest, NoRecordWhoseStartWouldLieBeforeSectorZero) {
  if (!scantest::HasTool("mke2fs")) LMX_SKIP_OR_FAIL_UNDER_CI("mke2fs missing");
  std::vector<uint8_t> img = MakeMultiGroupExt2();
  ASSERT_FALSE(img.empty());
  std::vector<uint8_t> primary(img.begin() + 1024, img.begin() + 2048);
  // Group 1 begins 8192 blocks of 2 sectors after the primary superblock, so its copy fills
  // sectors 16386 and 16387.
  std::vector<uint8_t> backup(img.begin() + (2 + 16384) * 512, img.begin() + (4 + 16384) * 512);
  struct Case {
    const std::vector<uint8_t>* sb;
    uint64_t at;
    bool record;
  };
  // A group-0 copy at sector 0 or 1, and a group-1 copy whose primary would lie
  // at sector 0 or 1, give a start below 0; one sector later they fit.
  const Case cases[] = {{&primary, 0, false}, {&primary, 1, false}, {&primary, 2, true},
                        {&backup, 16384, false}, {&backup, 16385, false}, {&backup, 16386, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    MemoryDevice dev(20000);
    std::memcpy(dev.Sector(c.at), c.sb->data(), 1024);
    CEXT2SearchController ext2;
    ext2.SetDevice(&dev);
    ext2.BeginSearch();
    ext2.AnalyzeBlock(0, c.at + 8, nullptr);  // up to the window that starts at c.at
    const CExt2SearchedPartitionInfo* p = ext2.Pending();
    EXPECT_EQ(p != nullptr, c.record);
    if (p) {
      // A group-0 copy at sector 2 gives 2 - 2 = 0, and a group-1 copy at 16386 gives 16386 - 2 -
      // 16384 = 0. Both are the lowest start that fits.
      EXPECT_EQ(p->m_u64PartitionStartSector, c.at - 2 - (c.sb == &backup ? 16384 : 0));
    }
  }
}
#endif

TEST(Ext2SearchTest, AnUnreadableSectorBehindASuperblockCountsAsZeros) {
  SCAN_NEEDS_FIXTURES("ext2-128.img");
  std::vector<uint8_t> img = LoadFixture("ext2-128.img");
  MemoryDevice dev(img);
  // Sector 3 holds bytes 1536 to 2047. The superblock's magic number and geometry are in sector 2,
  // so the record can still be made.
  dev.unreadable = {3};  // the superblock's second half
  CEXT2SearchController ext2;
  scantest::ScanResult r = ScanExt2(&dev, ext2);
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_EQ(r.found[0]->m_u64DataAreaStartSector, 2u);
  EXPECT_EQ(r.found[0]->m_u64PartitionStartSector, 0u);
}

TEST(Ext2SearchTest, SamePartitionComparesOnlyTheDescriptorsHeld) {
  SCAN_NEEDS_FIXTURES("ext2-128.img");
  std::vector<uint8_t> img = LoadFixture("ext2-128.img");
  std::vector<uint8_t> sb(img.begin() + 1024, img.begin() + 2048);
  // A hostile s_first_data_block: the raw superblock's group count wraps, the
  // normalised one does not.
  Ext2Put32(sb.data() + 20, 0xFFFFFF00u);
  CExt2SearchedPartitionInfo a(sb.data(), 2), b(sb.data(), 2);
  EXPECT_EQ(a.GetDescriptorCount(), 1u);
  // The descriptors are taken from sector 4, right behind the superblock's two sectors, and the
  // same sector number is passed along with them.
  a.AddGroupDescriptors(img.data() + 4 * 512, 4);
  b.AddGroupDescriptors(img.data() + 4 * 512, 4);
  EXPECT_TRUE(CExt2SearchedPartitionInfo::IsSamePartition(&a, &b));
  // Made from the same superblock at the same sector, but with no descriptors added: an equal
  // superblock alone does not make two records the same partition.
  CExt2SearchedPartitionInfo c(sb.data(), 2);
  EXPECT_FALSE(CExt2SearchedPartitionInfo::IsSamePartition(&a, &c));  // no table
}

TEST(Ext2SearchTest, SectorCountIsFormedIn64Bits) {
  SCAN_NEEDS_FIXTURES("ext2-256.img");
  std::vector<uint8_t> img = LoadFixture("ext2-256.img");  // 4 KiB blocks
  std::vector<uint8_t> sb(img.begin() + 1024, img.begin() + 2048);
  // Offset 4 is the block count. 2^20 blocks of 4096 bytes are 2^32 bytes, which would be 0 in 32
  // bits; divided by 512 they are 8 * 2^20 sectors.
  Ext2Put32(sb.data() + 4, 1u << 20);  // 4 GiB
  CExt2SearchedPartitionInfo a(sb.data(), 2);
  EXPECT_EQ(a.m_dwPartitionSectors, 8u << 20);
}

TEST(Ext2SearchTest, RecordStateRoundTripsIn77Bytes) {
  SCAN_NEEDS_FIXTURES("ext2-128.img");
  std::vector<uint8_t> img = LoadFixture("ext2-128.img");
  CExt2SearchedPartitionInfo a(img.data() + 1024, 2);
  // All eight bytes differ, so a dropped or swapped byte shows up after loading.
  a.m_u64DescriptorTableSector = 0x0102030405060708ull;
  a.m_dwLowestSuperBlockValid = 1;
  a.m_u64Weight = 60;
  MemoryRSData rs;
  a.Save(&rs);
  EXPECT_EQ(rs.bytes.size(), 77u);
  CExt2SearchedPartitionInfo b;
  b.Load(&rs);
  EXPECT_EQ(b.GetKind(), 2);
  EXPECT_EQ(b.m_u64DescriptorTableSector, a.m_u64DescriptorTableSector);
  EXPECT_EQ(b.m_dwLowestSuperBlockValid, 1u);
  EXPECT_EQ(b.m_u64Weight, 60u);
  EXPECT_EQ(b.m_u64DataAreaStartSector, 2u);
  EXPECT_EQ(b.m_dwCopies, 0u);
  CEXT2SearchController ext2;
  MemoryRSData st;
  // A controller that has not scanned writes no state of its own, not even a count.
  ext2.SaveState(&st);
  EXPECT_TRUE(st.bytes.empty());
}

#ifndef _WIN32  // runs host tools
TEST(Ext2SearchTest, AGroupOneCopyTooNearTheDiskStartMakesNoRecord) {
  if (!scantest::HasTool("mke2fs")) LMX_SKIP_OR_FAIL_UNDER_CI("mke2fs missing");
  std::vector<uint8_t> img = MakeMultiGroupExt2();
  ASSERT_FALSE(img.empty());
  MemoryDevice dev(5000);
  // Counting back from sector 100 by 16384 + 2 would put the start below 0. Here the whole scan
  // runs, so neither the results nor the pending slot may hold a record.
  std::memcpy(dev.Sector(100), img.data() + (2 + 16384) * 512, 1024);
  CEXT2SearchController ext2;
  scantest::ScanResult r = ScanExt2(&dev, ext2);
  EXPECT_TRUE(r.found.empty());
  EXPECT_EQ(ext2.Pending(), nullptr);
}
#endif

}  // namespace
