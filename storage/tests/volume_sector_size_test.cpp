// Boot sectors of volumes made with sectors larger than the device's 512
// bytes: their counts come out in 512-byte device sectors.
#include <gtest/gtest.h>

#include <cstring>

#include "storage/fat_boot_sector.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/partition_table.h"
#include "storage/testing/memory_device.h"

namespace {

// Stores the low byte first, as the on-disk fields need, whatever the host's byte order: 4096
// becomes 00 10.
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

// One NTFS boot sector and what must come out of it. Rejected rows carry zeros in the last three
// fields, which the loop never compares.
struct NtfsCase {
  uint16_t bytesPerSector;
  uint8_t sectorsPerCluster;
  // Both signs occur in the table: 1 with 4096-byte clusters gives a 4096-byte record, and -10
  // gives 2^10 = 1024 bytes whatever the cluster size.
  int8_t recordField;  // clusters per record, or -log2(bytes)
  bool valid;
  // sectorsPerCluster times bytesPerSector / 512. 16 sectors of 4096 bytes give 128, which is
  // accepted; 32 of them would give 256, and that row must be refused.
  uint8_t deviceSectorsPerCluster;
  uint64_t deviceTotal;  // for 1000 volume sectors
  int recordSize;
};

TEST(VolumeSectorSize, NtfsCountsInDeviceSectors) {
  const NtfsCase cases[] = {
      {512, 8, -10, true, 8, 1000, 1024},   {4096, 1, 1, true, 8, 8000, 4096},
      {4096, 1, -12, true, 8, 8000, 4096},  {2048, 2, -10, true, 8, 4000, 1024},
      {1024, 8, -10, true, 16, 2000, 1024}, {4096, 16, -12, true, 128, 8000, 4096},
      {4096, 32, -12, false, 0, 0, 0},      {3000, 1, -10, false, 0, 0, 0},
      {256, 8, -10, false, 0, 0, 0},
  };
  for (const NtfsCase& c : cases) {
    uint8_t s[512] = {0};
    std::memcpy(s + 3, "NTFS    ", 8);
    Put16(s + 0x0B, c.bytesPerSector);
    s[0x0D] = c.sectorsPerCluster;
    Put64(s + 0x28, 1000);
    Put64(s + 0x30, 4);
    // The cast keeps the two's complement bits, so -10 is stored as 0xF6.
    s[0x40] = uint8_t(c.recordField);
    s[510] = 0x55;
    s[511] = 0xAA;
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << " bytes, " << int(c.sectorsPerCluster) << " per cluster");
    EXPECT_EQ(c.valid, IsValidNtfsBootSector(s));
    CNTFSDBR boot;
    // A mismatch here leaves the whole test, so the rows after it are not run.
    ASSERT_EQ(c.valid, boot.Assign(s));
    if (!c.valid) continue;
    EXPECT_EQ(c.deviceSectorsPerCluster, boot.GetSectorsPerCluster());
    EXPECT_EQ(c.deviceTotal, boot.GetTotalSectors());
    EXPECT_EQ(c.recordSize, boot.GetFileRecordSize());
    EXPECT_EQ(4u, boot.GetMftLcn());  // clusters stay clusters
  }
}

TEST(VolumeSectorSize, FatCountsInDeviceSectors) {
  struct Case {
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    // Device sectors per volume sector, bytesPerSector / 512. The rows with 0 would all reach 256
    // device sectors per cluster, such as 64 x 4; 3000 is no multiple of 512 and its counts are
    // expected unscaled.
    uint32_t scale;  // 0: not FAT
  } cases[] = {{512, 4, 1},  {4096, 1, 8},  {4096, 16, 8}, {2048, 4, 4},  {2048, 32, 4},
               {2048, 64, 0}, {1024, 8, 2},  {1024, 128, 0}, {4096, 32, 0}, {3000, 4, 1}};
  for (const Case& c : cases) {
    uint8_t s[512] = {0};
    Put16(s + 11, c.bytesPerSector);
    s[13] = c.sectorsPerCluster;
    Put16(s + 14, 4);
    s[16] = 2;
    Put16(s + 17, 512);
    // Fits the 16-bit field, but at scale 8 the total is 320000, so the scaled count needs a wider
    // type.
    Put16(s + 19, 40000);
    Put16(s + 22, 32);
    std::memcpy(s + 54, "FAT16   ", 8);
    s[510] = 0x55;
    s[511] = 0xAA;
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << " bytes, " << int(c.sectorsPerCluster) << " per cluster");
    FatBootSector boot;
    boot.Attach(s);
    // A refused row passes when either call says no; an accepted one needs both.
    ASSERT_EQ(c.scale != 0, boot.IsFat16() && boot.IsFat());
    if (!c.scale) continue;
    EXPECT_EQ(c.sectorsPerCluster * c.scale, boot.GetSectorsPerCluster());
    EXPECT_EQ(4 * c.scale, boot.GetReservedSectorCount());
    EXPECT_EQ(40000 * c.scale, boot.GetTotalSectors());
    EXPECT_EQ(32 * c.scale, boot.GetFatSize());
    EXPECT_EQ(512u, boot.GetRootEntryCount());  // entries, not sectors
  }
}

// A GPT written for 4096-byte logical blocks: the header in the second block,
// the entries from the third, their LBAs in blocks.
TEST(VolumeSectorSize, GptOfFourKilobyteBlocks) {
  MemoryDevice disk(uint64_t(16) << 11);  // 16 MiB
  uint8_t* mbr = disk.Sector(0);
  mbr[450] = 0xEE;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // Block 1 of 4096 bytes starts at byte 4096, which is device sector 8; block 2 is sector 16.
  std::memcpy(disk.Sector(8), "EFI PART", 8);
  uint8_t* e = disk.Sector(16);
  static const uint8_t basicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  std::memcpy(e, basicData, 16);
  e[16] = 1;  // a partition GUID
  Put64(e + 32, 256);
  // The last LBA is inclusive: blocks 256 to 1279 are 1024 blocks, so the partition starts at
  // sector 256 x 8 = 2048 and holds 1024 x 8 = 8192.
  Put64(e + 40, 256 + 1024 - 1);
  BasicPartitionList list;
  EXPECT_EQ(1, EnumerateDiskPartitions(&disk, &list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(2048u, list.front()->llStartSector);
  EXPECT_EQ(8192u, list.front()->llSectorCount);
  FreeBasicPartitionList(&list, true);
  // The same entries behind a header in sector 1 are read in 512-byte sectors.
  std::memcpy(disk.Sector(1), "EFI PART", 8);
  // Copies one 128-byte entry to where a 512-byte table begins. The header in sector 8 is still
  // there, so the scale of 1 shows that sector 1 takes precedence.
  std::memcpy(disk.Sector(2), e, 128);
  EXPECT_EQ(1u, GptSectorScale(&disk));
}

}  // namespace
