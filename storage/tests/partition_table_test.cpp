/*
 * Checks how partitions are listed from MBR, EBR and GPT tables and how drive letters are found
 * for them. Small writers lay out table bytes in an in-memory disk or an image file,
 * EnumerateDiskPartitions fills a list of records from it, and the tests compare those with worked
 * numbers or with what sfdisk and The Sleuth Kit report. Starts and counts are in 512-byte
 * sectors, even for disks with 4096-byte blocks. Bytes covered by a CRC have to be in place before
 * the header that names them is written. The drive letter tests replace the system's device calls
 * with scripted replies, apart from one that runs on Windows itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/partition_table.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

// Little-endian writers, low byte first whatever the host's own order: Put32(p, 0x01020304) stores
// 04 03 02 01.
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

// Fills one 16-byte entry of the table at byte 446, so slot 1 starts at 462. An EBR has the same
// layout, so the chain tests use this too. Each call also writes the 55 AA signature; a test that
// wants it missing has to clear it after its last call. The CHS fields stay zero.
void MbrEntry(uint8_t* sector, int slot, uint8_t type, uint32_t lba, uint32_t count, uint8_t boot = 0) {
  uint8_t* e = sector + 446 + 16 * slot;
  std::memset(e, 0, 16);
  e[0] = boot;
  e[4] = type;
  Put32(e + 8, lba);
  Put32(e + 12, count);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// The least a boot sector needs to pass for NTFS: 512-byte sectors, 8 per cluster, the MFT at
// cluster 4. The 0xF6 is -10 as a signed byte, meaning records of 2^10 = 1024 bytes. The total is
// what a listing should report as the volume's length, whatever the partition table claims.
void MakeNtfsBoot(uint8_t* s, uint64_t total) {
  std::memset(s, 0, 512);
  std::memcpy(s + 3, "NTFS    ", 8);
  Put16(s + 0x0B, 512);
  s[0x0D] = 8;
  Put64(s + 0x28, total);
  Put64(s + 0x30, 4);
  s[0x40] = 0xF6;
  s[510] = 0x55;
  s[511] = 0xAA;
}

// GUID bytes as stored from the registry text form.
std::vector<uint8_t> GuidBytes(const char* text) {
  // The text needs all eleven fields, as the scan's result is not looked at. The first three are
  // numbers and go in little-endian; the last eight bytes keep the order they are written in.
  // EBD0A0A2-B9E5-... therefore begins A2 A0 D0 EB E5 B9.
  unsigned a, b, c, d[8];
  std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
              &d[5], &d[6], &d[7]);
  std::vector<uint8_t> g(16);
  Put32(&g[0], a);
  Put16(&g[4], uint16_t(b));
  Put16(&g[6], uint16_t(c));
  for (int i = 0; i < 8; ++i) g[8 + i] = uint8_t(d[i]);
  return g;
}

// Writes into an array of 128-byte entries that starts at sector 2, four to a sector, so entry 127
// ends sector 33. Both ends are inclusive: 2048 to 4095 is 2048 sectors. No CRC is touched, so
// entries go in before GptHeaderAt is called.
void GptEntry(MemoryDevice& dev, int index, const char* type, uint64_t first, uint64_t last) {
  uint8_t* e = dev.Sector(2) + 128 * index;
  std::vector<uint8_t> g = GuidBytes(type);
  std::memcpy(e, g.data(), 16);
  Put64(e + 32, first);
  Put64(e + 40, last);
}

void ProtectiveMbr(MemoryDevice& dev) { MbrEntry(dev.Sector(0), 0, 0xEE, 1, 0xFFFFFFFF); }

const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A record's values copied out, so they can still be compared once the list has been freed.
struct Row {
  uint64_t start, count;
  FS_TYPE type;
  std::string label;
};

// Copies the list and checks on the way that each record's device covers the same range as the
// record itself. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value; hence the separate test for null before the device is used.
std::vector<Row> Rows(const BasicPartitionList& list) {
  std::vector<Row> rows;
  for (const BASIC_PARTITION_RECORD* r : list) {
    rows.push_back({r->llStartSector, r->llSectorCount, r->fsType, r->szLabel});
    EXPECT_NE(nullptr, r->pDevice);
    if (r->pDevice) {
      EXPECT_EQ(r->llStartSector, r->pDevice->GetStartSector());
      EXPECT_EQ(r->llSectorCount, r->pDevice->GetTotalSectors());
    }
  }
  return rows;
}

// A volume not in the map gives FS_UNKNOWN, which makes the caller expect a partition that is
// listed but not recognised.
FS_TYPE TypeOfFixture(const std::string& volume) {
  static const std::map<std::string, FS_TYPE> types = {
      {"fat12.img", FS_FAT12}, {"fat16.img", FS_FAT16}, {"fat32.img", FS_FAT32}, {"ntfs.img", FS_NTFS},
      {"ext2-128.img", FS_EXT2}, {"ext2-256.img", FS_EXT2}, {"ext3-128.img", FS_EXT3}, {"ext3-256.img", FS_EXT3},
      {"ext4-1k.img", FS_EXT4}};
  auto it = types.find(volume);
  return it == types.end() ? FS_UNKNOWN : it->second;
}

}  // namespace

// The fixture disks: every partition with a file system the recognisers know,
// at the start sfdisk gave it, sized by its file system, with its label.
TEST(PartitionTable, FixtureDisksMatchTheirTables) {
  ResetScanSettingsForTests();
  for (const char* disk : {"mbr.img", "gpt.img", "ext4-gpt.img"}) {
    if (!lmxtest::FixtureExists(disk)) GTEST_SKIP() << "fixture images not made";
    CImageFileDevice image(lmxtest::FixturePath(disk).c_str());
    ASSERT_TRUE(image.IsOpen());
    BasicPartitionList list;
    int n = EnumerateDiskPartitions(&image, &list);
    std::vector<Row> rows = Rows(list);
    EXPECT_EQ(size_t(n), rows.size());
    // The rows the listing should give, in table order. A dash in the type marks a GUID, so the
    // check for known types applies to GPT disks and leaves MBR types alone.
    std::vector<lmxtest::PartitionEntry> expected;
    for (const lmxtest::PartitionEntry& p : lmxtest::ReadPartitions(disk)) {
      if (p.type == "0x05") continue;  // the extended container itself
      // Only the known GPT types are listed (the Linux file-system GUID is one).
      if (p.type.find('-') != std::string::npos && !IsKnownGptPartitionType(GuidBytes(p.type.c_str()).data()))
        continue;
      expected.push_back(p);
    }
    // Has to be an ASSERT: the loop below indexes both vectors by the same number.
    ASSERT_EQ(expected.size(), rows.size()) << disk;
    for (size_t i = 0; i < rows.size(); ++i) {
      const lmxtest::PartitionEntry& p = expected[i];
      EXPECT_EQ(p.start, rows[i].start) << disk << " #" << p.index;
      EXPECT_EQ(TypeOfFixture(p.volume), rows[i].type) << disk << " #" << p.index;
      // NTFS leaves the backup boot sector, the partition's last, out of its count.
      EXPECT_EQ(p.sectors - (rows[i].type == FS_NTFS ? 1 : 0), rows[i].count) << disk << " #" << p.index;
    }
    FreeBasicPartitionList(&list, true);
  }
}

#ifndef _WIN32
namespace {
// Returns what the command wrote to its standard output. A command that cannot be started and one
// that prints nothing both give an empty string, and the exit status is dropped, so callers judge
// by the text.
std::string Slurp(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char b[512];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}

// The value after the first occurrence of key, up to the end of that line and trimmed of spaces
// and a carriage return. "Volume Name:  DATA" gives "DATA". A missing key and an empty value both
// give "", which the label lookup relies on for its second try. On a last line without a newline,
// substr cuts the oversized length down to what is left.
std::string Field(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at);
  std::string v = text.substr(at + key.size(), end - at - key.size());
  while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
  while (!v.empty() && v.front() == ' ') v.erase(v.begin());
  return v;
}

}  // namespace

// The same disks as The Sleuth Kit sees them: mmls for the table, fsstat for
// each volume's type, size and label.
TEST(PartitionTable, FixtureDisksAgreeWithTheSleuthKit) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  if (Slurp("command -v mmls fsstat").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("The Sleuth Kit missing");
  std::string img = lmxtest::FixturePath("mbr.img");
  CImageFileDevice image(img.c_str());
  BasicPartitionList list;
  EnumerateDiskPartitions(&image, &list);
  std::istringstream mmls(Slurp("mmls '" + img + "'"));
  std::vector<std::pair<uint64_t, uint64_t>> tsk;
  std::string line;
  while (std::getline(mmls, line)) {
    unsigned a, b;
    unsigned long long start, end, length;
    // Partition rows have a slot of the form 000:000. Rows for the tables themselves and for
    // unallocated space have something else there, so the scan stops early, returns fewer than 5
    // and the row is dropped. The leading %*u is read but not counted.
    if (std::sscanf(line.c_str(), "%*u: %u:%u %llu %llu %llu", &a, &b, &start, &end, &length) == 5)
      tsk.push_back({start, length});
  }
  std::vector<Row> rows = Rows(list);
  ASSERT_EQ(tsk.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(tsk[i].first, rows[i].start);
    std::string fs = Slurp("fsstat -o " + std::to_string(rows[i].start) + " '" + img + "'");
    std::string type = Field(fs, "File System Type:");
    std::string label = Field(fs, "Volume Name:");
    // The label may be reported under a different heading, that of the root directory, so this is
    // tried when the first gives nothing.
    if (label.empty()) label = Field(fs, "Volume Label (Root Directory):");
    EXPECT_EQ(label, rows[i].label) << type;
    std::string mine = GetFileSystemTypeName(rows[i].type);
    // GetFileSystemTypeName is compared exactly and gives capitals, so the tool's spelling is
    // raised first. The cast is needed because toupper is undefined for a negative char.
    for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(type, mine);
    // The tool gives inclusive ranges from 0, so a count is hi + 1. NTFS and FAT are in sectors;
    // the ext types are in blocks and need converting: blocks 0 - 8191 of 1024 bytes are 8192 *
    // 1024 / 512 = 16384 sectors. The FAT branch depends on the enum keeping the FAT types at or
    // below FS_FAT32.
    unsigned long long lo = 0, hi = 0, block = 1024;
    if (rows[i].type == FS_NTFS) {
      std::sscanf(Field(fs, "Total Sector Range:").c_str(), "%llu - %llu", &lo, &hi);
      EXPECT_EQ(hi + 1, rows[i].count);
    } else if (rows[i].type <= FS_FAT32) {
      std::sscanf(Field(fs, "Total Range:").c_str(), "%llu - %llu", &lo, &hi);
      EXPECT_EQ(hi + 1, rows[i].count);
    } else {
      std::sscanf(Field(fs, "Block Range:").c_str(), "%llu - %llu", &lo, &hi);
      std::sscanf(Field(fs, "Block Size:").c_str(), "%llu", &block);
      EXPECT_EQ((hi + 1) * block / 512, rows[i].count);
    }
  }
  FreeBasicPartitionList(&list, true);
}

// Volumes made with 4096-byte sectors, on an MBR disk of 512-byte sectors and
// on a GPT disk of 4096-byte logical sectors: where they start, their labels,
// types and lengths in 512-byte sectors are The Sleuth Kit's.
TEST(PartitionTable, FourKilobyteSectorVolumesAgreeWithTheSleuthKit) {
  if (Slurp("command -v mmls fsstat").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("The Sleuth Kit missing");
  for (const char* disk : {"disk4k.img", "gpt4k.img"}) {
    if (!lmxtest::FixtureExists(disk)) GTEST_SKIP() << "fixture images not made";
    const std::string img = lmxtest::FixturePath(disk);
    const uint64_t blocks = std::string(disk) == "gpt4k.img" ? 8 : 1;  // device sectors per table block
    CImageFileDevice image(img.c_str());
    BasicPartitionList list;
    EnumerateDiskPartitions(&image, &list);
    // mmls has to be told the block size, 4096 for the GPT disk and 512 for the other, and then
    // counts in those blocks. Its starts are multiplied by blocks to match the listing: block 256
    // is sector 2048 on the GPT disk.
    std::istringstream mmls(Slurp("mmls -b " + std::to_string(512 * blocks) + " '" + img + "'"));
    std::vector<uint64_t> starts;
    std::string line;
    while (std::getline(mmls, line)) {
      unsigned long long start, end, length;
      char slot[16];
      // The slot is read as text because a GPT row has one number there and an MBR row two with a
      // colon. A leading digit keeps both forms and drops the rows for tables and unallocated
      // space. The width of 15 leaves room for the terminator in slot.
      if (std::sscanf(line.c_str(), "%*u: %15s %llu %llu %llu", slot, &start, &end, &length) == 4 &&
          std::isdigit(static_cast<unsigned char>(slot[0])))
        starts.push_back(start * blocks);
    }
    std::vector<Row> rows = Rows(list);
    ASSERT_EQ(starts.size(), rows.size()) << disk;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(starts[i], rows[i].start) << disk;
      const std::string fs = Slurp("fsstat -o " + std::to_string(rows[i].start) + " '" + img + "'");
      std::string type = Field(fs, "File System Type:");
      for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(type, GetFileSystemTypeName(rows[i].type)) << disk;
      std::string label = Field(fs, "Volume Name:");
      if (label.empty()) label = Field(fs, "Volume Label (Root Directory):");
      EXPECT_EQ(label, rows[i].label) << disk;
      unsigned long long lo = 0, hi = 0, bytes = 0;
      // Confirms that the volume really has 4096-byte sectors; with 512-byte ones the conversion
      // below would change nothing and prove nothing.
      std::sscanf(Field(fs, "Sector Size:").c_str(), "%llu", &bytes);
      EXPECT_EQ(4096u, bytes) << disk;
      std::sscanf(Field(fs, rows[i].type == FS_NTFS ? "Total Sector Range:" : "Total Range:").c_str(), "%llu - %llu",
                  &lo, &hi);
      // The range is in the volume's own sectors, so each counts as 4096 / 512 = 8 in the listing.
      EXPECT_EQ((hi + 1) * bytes / 512, rows[i].count) << disk;
    }
    FreeBasicPartitionList(&list, true);
  }
}
#endif

// A volume image used as a whole disk has no partition table: its boot sector or superblock is all
// there is to go by. One record from sector 0 is expected, as long as the image, less the one
// sector NTFS leaves out of its count.
TEST(PartitionTable, SuperfloppyIsOneVolumeFromSectorZero) {
  for (const char* vol : {"fat12.img", "ntfs.img", "ext3-128.img"}) {
    if (!lmxtest::FixtureExists(vol)) GTEST_SKIP() << "fixture images not made";
    CImageFileDevice image(lmxtest::FixturePath(vol).c_str());
    BasicPartitionList list;
    // An ASSERT, since front() on an empty list is undefined.
    ASSERT_EQ(1, EnumerateDiskPartitions(&image, &list)) << vol;
    const BASIC_PARTITION_RECORD* r = list.front();
    EXPECT_EQ(0u, r->llStartSector);
    EXPECT_EQ(TypeOfFixture(vol), r->fsType);
    EXPECT_EQ(image.GetTotalSectors() - (r->fsType == FS_NTFS ? 1 : 0), r->llSectorCount) << vol;
    FreeBasicPartitionList(&list, true);
  }
}

TEST(PartitionTable, MbrEntriesClippedSizedAndDropped) {
  MemoryDevice dev(10000);
  uint8_t* mbr = dev.Sector(0);
  MbrEntry(mbr, 0, 0x07, 100, 50000);     // claims more than the disk: NTFS at its start says 999
  MakeNtfsBoot(dev.Sector(100), 999);
  MbrEntry(mbr, 1, 0x83, 2000, 50000);    // nothing recognised: clipped to the disk's end
  MbrEntry(mbr, 2, 0x07, 20000, 100);     // starts past the end: dropped
  MbrEntry(mbr, 3, 0x06, 9999, 0);        // count 0: the rest of the disk, one sector
  BasicPartitionList list;
  EXPECT_EQ(3, EnumerateDiskPartitions(&dev, &list));
  std::vector<Row> rows = Rows(list);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(100u, rows[0].start);
  // The count comes from the boot sector. Clipping alone would have given 10000 - 100 = 9900.
  EXPECT_EQ(999u, rows[0].count);
  EXPECT_EQ(FS_NTFS, rows[0].type);
  EXPECT_EQ(2000u, rows[1].start);
  // 10000 - 2000 = 8000: with no file system to give a size, the clipped table entry stands.
  EXPECT_EQ(8000u, rows[1].count);
  EXPECT_EQ(FS_UNKNOWN, rows[1].type);
  EXPECT_EQ(9999u, rows[2].start);
  EXPECT_EQ(1u, rows[2].count);
  FreeBasicPartitionList(&list, true);
}

// One valid entry is spoiled one byte at a time, and each byte is put right before the next is
// changed, so every empty result has a single cause.
TEST(PartitionTable, TableSectorRules) {
  MemoryDevice dev(1000);
  MbrEntry(dev.Sector(0), 0, 0x83, 10, 10);
  BasicPartitionList list;
  dev.Sector(0)[446] = 0x01;  // a boot indicator other than 0 and 0x80: empty table
  EXPECT_EQ(0, EnumerateDiskPartitions(&dev, &list));
  dev.Sector(0)[446] = 0x80;
  dev.Sector(0)[511] = 0;  // no signature: empty table
  EXPECT_EQ(0, EnumerateDiskPartitions(&dev, &list));
  dev.Sector(0)[511] = 0xAA;
  // The boot indicator is still 0x80 here, so this also shows that an active partition is
  // accepted.
  EXPECT_EQ(1, EnumerateDiskPartitions(&dev, &list));
  FreeBasicPartitionList(&list, true);
  // A dynamic disk is left to the LDM reader, signature or not.
  MbrEntry(dev.Sector(0), 1, 0x42, 100, 100);
  // Has to follow the MbrEntry call, which has just written the signature again.
  dev.Sector(0)[510] = 0;
  EXPECT_TRUE(IsDynamicDiskMbr(&dev));
  EXPECT_EQ(0, EnumerateDiskPartitions(&dev, &list));
}

TEST(PartitionTable, EbrChainOfThreeLogicals) {
  MemoryDevice dev(20000);
  // The container runs from 1000 to 9999 and is not itself a row. The three rows expected are the
  // logicals inside it.
  MbrEntry(dev.Sector(0), 0, 0x05, 1000, 9000);
  // Each EBR: its logical relative to itself, the link relative to the extended start.
  MbrEntry(dev.Sector(1000), 0, 0x83, 10, 100);
  // The link leads to 1000 + 1000 = 2000, where the next EBR lies. The logical before it starts at
  // 1000 + 10 = 1010.
  MbrEntry(dev.Sector(1000), 1, 0x05, 1000, 500);
  MbrEntry(dev.Sector(2000), 0, 0x83, 20, 200);
  // 1000 + 3000 = 4000. Measured from this EBR the link would lead to 5000, where nothing was
  // written, and the third logical would be lost.
  MbrEntry(dev.Sector(2000), 1, 0x05, 3000, 500);
  // No second entry, which is how a chain ends. The logical starts at 4000 + 30 = 4030.
  MbrEntry(dev.Sector(4000), 0, 0x83, 30, 300);
  BasicPartitionList list;
  EXPECT_EQ(3, EnumerateDiskPartitions(&dev, &list));
  std::vector<Row> rows = Rows(list);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(1010u, rows[0].start);
  EXPECT_EQ(100u, rows[0].count);
  EXPECT_EQ(2020u, rows[1].start);
  EXPECT_EQ(4030u, rows[2].start);
  EXPECT_EQ(300u, rows[2].count);
  FreeBasicPartitionList(&list, true);
}

// A link back of 0 leads to 1000 + 0, the first EBR; one of 1000 leads to 2000, the EBR that holds
// it. Either way both logicals are to be listed once, and the walk has to notice that it has been
// there before.
TEST(PartitionTable, EbrLoopsEnd) {
  struct Case {
    const char* name;
    uint32_t linkBack;  // link of the second EBR, relative to the extended start
    size_t listed;
  } cases[] = {
      {"link back to the first EBR", 0, 2},
      {"link to itself", 1000, 2},
  };
  for (const Case& c : cases) {
    MemoryDevice dev(20000);
    MbrEntry(dev.Sector(0), 0, 0x05, 1000, 9000);
    MbrEntry(dev.Sector(1000), 0, 0x83, 10, 100);
    MbrEntry(dev.Sector(1000), 1, 0x05, 1000, 500);
    MbrEntry(dev.Sector(2000), 0, 0x83, 20, 200);
    MbrEntry(dev.Sector(2000), 1, 0x05, c.linkBack, 500);
    BasicPartitionList list;
    int before = dev.reads;
    EnumerateDiskPartitions(&dev, &list);
    EXPECT_EQ(c.listed, list.size()) << c.name;
    // A ceiling with room to spare, not the exact number: it fails for a walk that goes round
    // until some large limit stops it, and allows small changes in how the reader works.
    EXPECT_LT(dev.reads - before, 100) << c.name;
    FreeBasicPartitionList(&list, true);
  }
}

// The primary at 2100 is listed before the extended partition is walked. Meeting the same start
// again ends the walk instead of skipping that entry; if it were only skipped, the next one would
// add a row at 2000 + 500 = 2500.
TEST(PartitionTable, EbrEntryBackToAListedStartEndsTheWalk) {
  MemoryDevice dev(20000);
  MbrEntry(dev.Sector(0), 0, 0x83, 2100, 100);
  MbrEntry(dev.Sector(0), 1, 0x05, 2000, 9000);
  MbrEntry(dev.Sector(2000), 0, 0x83, 100, 50);   // 2000 + 100 = 2100, listed already: stop
  MbrEntry(dev.Sector(2000), 1, 0x83, 500, 10);   // never reached
  BasicPartitionList list;
  EnumerateDiskPartitions(&dev, &list);
  std::vector<Row> rows = Rows(list);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(2100u, rows[0].start);
  FreeBasicPartitionList(&list, true);
}

// No GPT header is written here, so the entries are taken from sector 2 without a CRC to check
// them by.
TEST(PartitionTable, GptEntries) {
  MemoryDevice dev(100000);
  ProtectiveMbr(dev);
  EXPECT_TRUE(IsGptProtectiveMbr(&dev));
  GptEntry(dev, 0, kBasicData, 2048, 4095);                                // entry 0 is examined
  GptEntry(dev, 1, "FE3A2A5D-4F32-41A7-B725-ACCC3285A309", 5000, 6000);    // unknown type: not listed
  // A real volume is put where the unknown type points, so the missing row can only be due to the
  // type and not to an empty partition.
  MakeNtfsBoot(dev.Sector(5000), 900);
  GptEntry(dev, 2, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 7000, 6999);    // ends before it starts: dropped
  GptEntry(dev, 3, kBasicData, 200000, 300000);                            // past the disk: dropped
  GptEntry(dev, 127, kBasicData, 90000, 200000);                           // clipped to the disk
  BasicPartitionList list;
  EXPECT_EQ(2, EnumerateDiskPartitions(&dev, &list));
  std::vector<Row> rows = Rows(list);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(2048u, rows[0].start);
  // The last sector is included: 4095 - 2048 + 1 = 2048.
  EXPECT_EQ(2048u, rows[0].count);
  EXPECT_EQ(90000u, rows[1].start);
  // 100000 - 90000 = 10000, the sectors left on the disk.
  EXPECT_EQ(10000u, rows[1].count);
  FreeBasicPartitionList(&list, true);
  // A failed read of the entry array lists nothing.
  MemoryDevice tiny(10);
  // The array would take up sectors 2 to 33, and this disk ends at sector 9.
  ProtectiveMbr(tiny);
  EXPECT_EQ(0, EnumerateDiskPartitions(&tiny, &list));
}

namespace {

// Written apart from the reader's own, so that a wrong CRC there cannot pass.
uint32_t BitwiseCrc32(const uint8_t* p, size_t n) {
  // The usual reflected CRC-32: it starts from all ones and is inverted at the end, giving
  // 0xCBF43926 for "123456789".
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A GPT header in sector lba naming its array, its CRC made over 92 bytes.
void GptHeaderAt(MemoryDevice& dev, uint64_t lba, uint64_t alternate, uint64_t entries, uint32_t count,
                 uint32_t size) {
  // The order matters. The array's CRC at 88 lies within the 92 bytes that the header's own CRC
  // covers, so it is written first. The header's CRC is computed while its field at 16 is still
  // zero from the memset, as the format requires. The array must already hold its final contents.
  uint8_t* h = dev.Sector(lba);
  std::memset(h, 0, 512);
  std::memcpy(h, "EFI PART", 8);
  Put32(h + 8, 0x00010000);
  Put32(h + 12, 92);
  Put64(h + 24, lba);
  Put64(h + 32, alternate);
  Put64(h + 40, 34);
  // The last usable sector: 4096 - 34 = 4062 on the disk used here, just before the backup array
  // at 4063.
  Put64(h + 48, dev.GetTotalSectors() - 34);
  Put64(h + 72, entries);
  Put32(h + 80, count);
  Put32(h + 84, size);
  // Widened before multiplying: 0xFFFFFFFF entries of 128 bytes would overflow 32 bits and look
  // small.
  uint64_t bytes = uint64_t(count) * size;
  // A header may name an array that does not fit on the device. Its CRC is then left at zero
  // instead of reading outside the device's memory. The first comparison comes first so that the
  // subtraction cannot wrap.
  if (entries < dev.GetTotalSectors() && bytes <= (dev.GetTotalSectors() - entries) * 512)
    Put32(h + 88, BitwiseCrc32(dev.Sector(entries), size_t(bytes)));
  Put32(h + 16, BitwiseCrc32(h, 92));
}

// Both copies of a one-entry GPT on a disk of 4096 sectors: the primary at 1
// with its array at 2, the backup in the last sector with its array before it.
void SoundGpt(MemoryDevice& dev) {
  // 128 entries of 128 bytes are 16384 bytes, or 32 sectors: the primary array fills 2 to 33 and
  // the backup 4063 to 4094. The entry is written and copied before either header, because each
  // header takes the CRC of its array as it stands.
  ProtectiveMbr(dev);
  GptEntry(dev, 0, kBasicData, 2048, 3071);
  std::memcpy(dev.Sector(4063), dev.Sector(2), 32 * 512);
  GptHeaderAt(dev, 1, 4095, 2, 128, 128);
  GptHeaderAt(dev, 4095, 1, 4063, 128, 128);
}

// Lists the disk and returns which GPT copy the first record came from, or kGptCopyNone for an
// empty list, with the number of records in *listed. Any record that comes first has to be the one
// SoundGpt put at 2048. The list is freed here, so a test can call this again after changing the
// disk.
GptCopy ListedCopy(MemoryDevice& dev, size_t* listed) {
  BasicPartitionList list;
  EnumerateDiskPartitions(&dev, &list);
  *listed = list.size();
  GptCopy copy = list.empty() ? kGptCopyNone : list.front()->gptCopy;
  if (!list.empty()) {
    EXPECT_EQ(2048u, list.front()->llStartSector);
  }
  FreeBasicPartitionList(&list, true);
  return copy;
}

}  // namespace

// Headers that name hostile arrays are refused after a few reads, and the
// backup serves instead.
TEST(PartitionTable, HostileGptHeadersAreRefused) {
  struct Case {
    const char* name;
    uint64_t entries;
    uint32_t count, size;
  } primaries[] = {
      {"huge entry count", 2, 0xFFFFFFFF, 128},
      {"huge entry size", 2, 128, 0xFFFFFFF8},
      {"entries of 64 bytes", 2, 256, 64},
      {"entry size not a multiple of 8", 2, 128, 132},
      {"more than a MiB of entries", 2, 8193, 128},
      {"array past the disk", 4090, 128, 128},
      {"array over the header", 1, 128, 128},
      {"array over the MBR", 0, 128, 128},
  };
  for (const Case& c : primaries) {
    MemoryDevice dev(4096);
    SoundGpt(dev);
    // Replaces only the primary header, so a sound backup remains to fall back on. The header's
    // own CRC is right, which means that the values it names have to be judged as well. In the
    // 64-byte case 256 * 64 is the same 32 sectors and the array's CRC matches too, leaving the
    // entry size as the reason to refuse it. 8193 * 128 is one entry over a MiB.
    GptHeaderAt(dev, 1, 4095, c.entries, c.count, c.size);
    int before = dev.reads;
    size_t listed = 0;
    EXPECT_EQ(kGptCopyBackup, ListedCopy(dev, &listed)) << c.name;
    EXPECT_EQ(1u, listed) << c.name;
    EXPECT_LT(dev.reads - before, 100) << c.name;
  }
  {
    MemoryDevice dev(4096);
    SoundGpt(dev);
    size_t listed = 0;
    EXPECT_EQ(kGptCopyPrimary, ListedCopy(dev, &listed));
    // The disk stays changed from step to step, so this one must leave the primary usable for the
    // next to show anything.
    dev.Sector(1)[100] = 1;  // past the 92 bytes the CRC covers
    EXPECT_EQ(kGptCopyPrimary, ListedCopy(dev, &listed));
    dev.Sector(1)[60] ^= 1;  // the disk GUID: the header's CRC fails
    EXPECT_EQ(kGptCopyBackup, ListedCopy(dev, &listed));
  }
  // The primary's array damaged and its alternate pointing back at itself:
  // the backup in the last sector still serves.
  {
    MemoryDevice dev(4096);
    SoundGpt(dev);
    dev.Sector(2)[40] ^= 1;
    GptHeaderAt(dev, 1, 1, 2, 128, 128);
    size_t listed = 0;
    EXPECT_EQ(kGptCopyBackup, ListedCopy(dev, &listed));
  }
  // Backups that point back at the primary: one claiming to lie in sector 1,
  // one whose array is the primary header. Neither is taken; the entries at
  // block 2 are read unchecked.
  for (int k = 0; k < 2; ++k) {
    MemoryDevice dev(4096);
    SoundGpt(dev);
    // With the primary gone, the backup is the only header left that could be taken.
    std::memset(dev.Sector(1), 0, 512);
    if (k == 0) {
      GptHeaderAt(dev, 4095, 1, 4063, 128, 128);
      Put64(dev.Sector(4095) + 24, 1);
      // The CRC is always made with its own field at zero. The old value is cleared first, so that
      // the header passes its CRC and can be refused only for where it says it lies.
      Put32(dev.Sector(4095) + 16, 0);
      Put32(dev.Sector(4095) + 16, BitwiseCrc32(dev.Sector(4095), 92));
    } else {
      // 4 entries of 128 bytes are exactly sector 1. It holds zeros and the CRC was made over
      // them, so the checksums are right and the array's place is what is wrong.
      GptHeaderAt(dev, 4095, 1, 1, 4, 128);
    }
    int before = dev.reads;
    size_t listed = 0;
    EXPECT_EQ(kGptCopyUnchecked, ListedCopy(dev, &listed)) << k;
    EXPECT_EQ(1u, listed);
    EXPECT_LT(dev.reads - before, 100);
  }
}

#ifndef _WIN32
namespace {

// One partition as sfdisk -d writes it.
struct SfdiskRow {
  // The type stays empty in rows from Listed when no checked GPT copy was used.
  uint64_t start, size;
  std::string type;
};

std::vector<SfdiskRow> SfdiskRows(const std::string& img) {
  std::vector<SfdiskRow> rows;
  std::istringstream dump(lmxtest::ShellOutput("sfdisk -d '" + img + "'"));
  std::string line;
  while (std::getline(dump, line)) {
    unsigned long long start, size;
    char type[40];
    // The dump opens with lines about the whole disk, which have no start= and are passed over.
    size_t at = line.find("start=");
    if (at == std::string::npos) continue;
    // A space in the format matches any run of spaces, so the tool's padding does not matter. The
    // limit of 36 is the length of a GUID in text form, which stops the read before the comma that
    // follows it.
    if (std::sscanf(line.c_str() + at, "start= %llu, size= %llu, type=%36s", &start, &size, type) == 3)
      rows.push_back({start, size, type});
  }
  return rows;
}

// Bytes of the image file, read or overwritten in place.
std::vector<uint8_t> ReadAt(const std::string& img, uint64_t sector, size_t sectors) {
  std::vector<uint8_t> b(sectors * 512);
  FILE* f = std::fopen(img.c_str(), "rb");
  if (!f) return b;
  std::fseek(f, long(sector * 512), SEEK_SET);
  // A short read gives an empty vector, so the caller has to check the size before indexing.
  if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  std::fclose(f);
  return b;
}

void WriteAt(const std::string& img, uint64_t sector, const std::vector<uint8_t>& b) {
  // "r+b" changes bytes in place; "wb" would empty the image first. A failed ASSERT here returns
  // from this helper only and the test goes on, with the failure recorded.
  FILE* f = std::fopen(img.c_str(), "r+b");
  ASSERT_NE(nullptr, f);
  std::fseek(f, long(sector * 512), SEEK_SET);
  ASSERT_EQ(b.size(), std::fwrite(b.data(), 1, b.size(), f));
  std::fclose(f);
}

void ZeroAt(const std::string& img, uint64_t sector, size_t sectors) {
  WriteAt(img, sector, std::vector<uint8_t>(sectors * 512, 0));
}

// A 16 MiB GPT disk by sfdisk: basic data at 2048, Linux file-system data at 10240.
bool MakeSfdiskGpt(const std::string& img) {
  // The image has 16 * 2048 = 32768 sectors. The first partition ends where the second starts,
  // 2048 + 8192 = 10240, and the second ends at 26624, well before the backup array. False means
  // that one of the commands failed.
  return std::system(("truncate -s 16M '" + img + "' && printf 'label: gpt\nstart=2048, size=8192, "
                      "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nstart=10240, size=16384, "
                      "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n' | sfdisk -q '" + img + "' >/dev/null")
                         .c_str()) == 0;
}

// The image's partitions as listed, and which copy they came from.
std::vector<SfdiskRow> Listed(const std::string& img, GptCopy* copy) {
  CImageFileDevice image(img.c_str());
  BasicPartitionList list;
  EnumerateDiskPartitions(&image, &list);
  std::vector<SfdiskRow> rows;
  *copy = kGptCopyNone;
  for (const BASIC_PARTITION_RECORD* r : list) {
    rows.push_back({r->llStartSector, r->llSectorCount, ""});
    *copy = r->gptCopy;
  }
  FreeBasicPartitionList(&list, true);
  // The types from the entries of the copy used.
  uint64_t lba = *copy == kGptCopyBackup ? image.GetTotalSectors() - 1 : 1;
  GptHeader h;
  std::vector<uint8_t> entries;
  // A record holds no type GUID, so the types are read again from the header and array of the copy
  // that was used. For an unchecked listing there is no valid header to read, and the types stay
  // empty.
  if (*copy == kGptCopyPrimary || *copy == kGptCopyBackup) {
    EXPECT_TRUE(ReadGptHeader(&image, lba, 1, &h));
    EXPECT_TRUE(ReadGptEntries(&image, h, 1, &entries));
    // Pairs row i with entry i. This holds only while the partitions fill the first entries in
    // order and none is left out of the listing, as on the two-partition disks made here. The
    // bound keeps each entry inside the bytes that were read.
    for (size_t i = 0; i < rows.size() && (i + 1) * h.entrySize <= entries.size(); ++i)
      rows[i].type = FormatGuidText(&entries[i * h.entrySize]);
  }
  return rows;
}

void ExpectRows(const std::vector<SfdiskRow>& want, const std::vector<SfdiskRow>& got, const char* what) {
  // Ends the comparison before the loop could index past the shorter vector.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].start, got[i].start) << what << " #" << i;
    EXPECT_EQ(want[i].size, got[i].size) << what << " #" << i;
    EXPECT_EQ(want[i].type, got[i].type) << what << " #" << i;
  }
}

}  // namespace

// A GPT disk sfdisk made, damaged the ways disks are: each copy of the header
// and of its array lost in turn, the primary array moved, both copies gone.
TEST(PartitionTable, GptCopiesOfAnSfdiskDisk) {
  if (lmxtest::ShellOutput("command -v sfdisk").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk missing");
  const std::string dir = lmxtest::MakeTempDir("gpt-copies");
  const std::string intact = dir + "intact.img";
  ASSERT_TRUE(MakeSfdiskGpt(intact));
  const std::vector<SfdiskRow> want = SfdiskRows(intact);
  ASSERT_EQ(2u, want.size());
  // 32767, the sector of the backup header. A MiB is 2048 sectors.
  const uint64_t last = 16 * 2048 - 1;
  struct Case {
    const char* name;
    // What is overwritten with zeros, starting at sector; a count of 0 leaves the image alone.
    // Where only the array is lost, the header is still good and the CRC of its array is what has
    // to give the damage away.
    uint64_t sector;
    size_t sectors;
    GptCopy copy;
  } cases[] = {
      {"intact", 0, 0, kGptCopyPrimary},
      {"primary header zeroed", 1, 1, kGptCopyBackup},
      {"primary array zeroed", 2, 32, kGptCopyBackup},
      {"primary header and array zeroed", 1, 33, kGptCopyBackup},
      {"backup header zeroed", last, 1, kGptCopyPrimary},
  };
  for (const Case& c : cases) {
    const std::string img = dir + "case.img";
    // A fresh copy for each case, so damage does not add up from one to the next.
    ASSERT_EQ(0, std::system(("cp --sparse=always '" + intact + "' '" + img + "'").c_str()));
    if (c.sectors) ZeroAt(img, c.sector, c.sectors);
    GptCopy copy;
    ExpectRows(want, Listed(img, &copy), c.name);
    EXPECT_EQ(c.copy, copy) << c.name;
  }
  // The primary array moved to sector 100, the header told so and its CRC made again.
  const std::string img = dir + "moved.img";
  ASSERT_EQ(0, std::system(("cp --sparse=always '" + intact + "' '" + img + "'").c_str()));
  // The array is copied before its old place is cleared. Sectors 100 to 131 are free, since the
  // first partition starts at 2048. With the old place empty, a reader that ignores the header's
  // entry address finds nothing there.
  WriteAt(img, 100, ReadAt(img, 2, 32));
  ZeroAt(img, 2, 32);
  std::vector<uint8_t> header = ReadAt(img, 1, 1);
  ASSERT_EQ(512u, header.size());
  Put64(&header[72], 100);
  // Cleared before the CRC is made, since the field lies within the 92 bytes covered.
  Put32(&header[16], 0);
  Put32(&header[16], BitwiseCrc32(header.data(), 92));
  WriteAt(img, 1, header);
  GptCopy copy;
  ExpectRows(want, Listed(img, &copy), "array moved");
  EXPECT_EQ(kGptCopyPrimary, copy);
  // Both copies wiped: nothing listed.
  ZeroAt(img, 1, 1);
  // The primary array is at 100 by now, so that is where it has to be wiped.
  ZeroAt(img, 100, 32);
  // The 32 sectors of the backup array and its header after them, 32735 to 32767.
  ZeroAt(img, last - 32, 33);
  // Sector 2 was cleared when the array moved, so even reading entries there without a header
  // finds none.
  EXPECT_EQ(0u, Listed(img, &copy).size());
}

// The same disk grown, the backup moved to the new end and the primary array
// moved by sgdisk: the headers are followed, not the usual places.
TEST(PartitionTable, GptRewrittenBySgdisk) {
  if (lmxtest::ShellOutput("command -v sfdisk").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk missing");
  if (lmxtest::ShellOutput("command -v sgdisk").empty()) GTEST_SKIP() << "sgdisk missing";
  const std::string dir = lmxtest::MakeTempDir("gpt-sgdisk");
  const std::string img = dir + "grown.img";
  ASSERT_TRUE(MakeSfdiskGpt(img));
  const std::vector<SfdiskRow> want = SfdiskRows(img);
  // -e moves the backup to the new end of the disk and -j 64 puts the primary array at sector 64.
  ASSERT_EQ(0, std::system(("truncate -s 24M '" + img + "' && sgdisk -e -j 64 '" + img + "' >/dev/null").c_str()));
  // sfdisk has to read the same partitions after the rewrite, so that a difference below is the
  // listing's and not the tool's.
  ExpectRows(want, SfdiskRows(img), "sfdisk after sgdisk");
  {
    // Scoped so that the image is closed before ZeroAt writes to the same file.
    CImageFileDevice image(img.c_str());
    GptHeader h;
    ASSERT_TRUE(ReadGptHeader(&image, 1, 1, &h));
    EXPECT_EQ(64u, h.entriesLba);
    // 24 * 2048 - 1 = 49151, the last sector after growing; before that it was 32767.
    EXPECT_EQ(24u * 2048 - 1, h.alternateLba);
  }
  GptCopy copy;
  ExpectRows(want, Listed(img, &copy), "sgdisk -e -j 64");
  EXPECT_EQ(kGptCopyPrimary, copy);
  // Nothing names the backup's place any more, so it has to be found from the size of the disk.
  ZeroAt(img, 1, 1);
  ExpectRows(want, Listed(img, &copy), "primary header zeroed");
  EXPECT_EQ(kGptCopyBackup, copy);
}

// gpt4k.img with its primary header lost: the backup in the last 4096-byte
// block gives the same volumes.
TEST(PartitionTable, GptOfFourKilobyteSectorsFromItsBackup) {
  if (!lmxtest::FixtureExists("gpt4k.img")) GTEST_SKIP() << "fixture images not made";
  const std::string img = lmxtest::MakeTempDir("gpt4k-backup") + "gpt4k.img";
  ASSERT_EQ(0, std::system(("cp --sparse=always '" + lmxtest::FixturePath("gpt4k.img") + "' '" + img + "'").c_str()));
  // Opens the image anew on each call, so the second listing reads the file as ZeroAt left it.
  auto rows = [&](GptCopy* copy) {
    CImageFileDevice image(img.c_str());
    BasicPartitionList list;
    EnumerateDiskPartitions(&image, &list);
    std::vector<Row> r = Rows(list);
    *copy = list.empty() ? kGptCopyNone : list.front()->gptCopy;
    FreeBasicPartitionList(&list, true);
    return r;
  };
  GptCopy copy;
  const std::vector<Row> want = rows(&copy);
  EXPECT_EQ(kGptCopyPrimary, copy);
  // Two empty listings would compare equal and show nothing.
  ASSERT_FALSE(want.empty());
  // The header is in block 1 of 4096 bytes, which is sectors 8 to 15.
  ZeroAt(img, 8, 8);
  const std::vector<Row> got = rows(&copy);
  EXPECT_EQ(kGptCopyBackup, copy);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].start, got[i].start);
    EXPECT_EQ(want[i].count, got[i].count);
    EXPECT_EQ(want[i].type, got[i].type);
    EXPECT_EQ(want[i].label, got[i].label);
  }
}
#endif

TEST(PartitionTable, GuidTextAndKnownTypes) {
  std::vector<uint8_t> g = GuidBytes(kBasicData);
  // There and back: the text has to come out as it went in, capitals included, so the fields are
  // put back in the order GuidBytes stored them.
  EXPECT_EQ(kBasicData, FormatGuidText(g.data()));
  EXPECT_TRUE(IsKnownGptPartitionType(g.data()));
  EXPECT_EQ(0xA2, g[0]);  // the first field is stored little-endian
  // An unused GPT entry has a type of all zeros, so this must not count as known or each empty
  // slot would be listed.
  std::vector<uint8_t> zero(16, 0);
  EXPECT_FALSE(IsKnownGptPartitionType(zero.data()));
  EXPECT_TRUE(IsKnownGptPartitionType(GuidBytes("6A8D2AC7-1DD2-11B2-99A6-080020736631").data()));
  EXPECT_TRUE(IsKnownGptPartitionType(GuidBytes("0FC63DAF-8483-4772-8E79-3D69D8477DE4").data()));
}

// ---- drive letters

namespace {

// IOCTL_DISK_GET_DRIVE_LAYOUT_EX reply: 48-byte header, 144-byte entries.
std::vector<uint8_t> LayoutEx(const std::vector<std::pair<uint64_t, uint32_t>>& parts) {
  // Each pair is a start sector and a partition number. The count is at 4; within an entry the
  // start is at 8, in bytes and not sectors, and the number at 24. Everything else stays zero.
  std::vector<uint8_t> b(48 + 144 * parts.size(), 0);
  Put32(&b[4], uint32_t(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    Put64(&b[48 + 144 * i + 8], parts[i].first * 512);
    Put32(&b[48 + 144 * i + 24], parts[i].second);
  }
  return b;
}

// IOCTL_DISK_GET_DRIVE_LAYOUT reply: 8-byte header, 32-byte entries.
std::vector<uint8_t> Layout(const std::vector<std::pair<uint64_t, uint32_t>>& parts) {
  // The older reply holds the same pairs at other places: the count at 0, the start in bytes at
  // the front of each entry and the number at 20.
  std::vector<uint8_t> b(8 + 32 * parts.size(), 0);
  Put32(&b[0], uint32_t(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    Put64(&b[8 + 32 * i], parts[i].first * 512);
    Put32(&b[8 + 32 * i + 20], parts[i].second);
  }
  return b;
}

std::string WideToAscii(const uint8_t* p, size_t bytes) {
  std::string s;
  // Keeps the low byte of each 16-bit unit, which is enough for the plain ASCII names used here.
  for (size_t i = 0; i + 1 < bytes; i += 2) s += char(p[i]);
  return s;
}

// A mount-point manager that knows symbolic links per device name.
ScriptedDevice::Handler MountManager(std::map<std::string, std::vector<std::string>> links,
                                     std::vector<std::string>* asked) {
  // Copies the links but keeps only the pointer to asked, so that vector has to outlive the
  // device's use. The request has three offset and length pairs, for link, unique id and device
  // name, followed by the text. The reply has its size, a count, 24-byte records and then the
  // names.
  return [links, asked](const std::vector<uint8_t>& in, uint8_t* out, DWORD outLen, DWORD* returned) -> BOOL {
    if (in.size() != 1024 || outLen != 1024) return FALSE;
    uint32_t off = in[16] | (in[17] << 8), len = in[20] | (in[21] << 8);
    // Accepts only a query by device name: the lengths at 4 and 12 have to be zero, and all three
    // offsets have to point just past the 24-byte structure. Anything else fails and is not noted
    // in asked, so the test sees it.
    if (off != 24 || uint32_t(in[0]) != 24 || uint32_t(in[8]) != 24 || in[4] || in[12]) return FALSE;
    std::string name = WideToAscii(&in[off], len);
    asked->push_back(name);
    auto it = links.find(name);
    // An unknown device is answered with success and no names, not with an error.
    std::vector<std::string> names = it == links.end() ? std::vector<std::string>() : it->second;
    Put32(out + 4, uint32_t(names.size()));
    // Names start after the records: with two of them at 8 + 24 * 2 = 56.
    uint32_t at = 8 + 24 * uint32_t(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      Put32(out + 8 + 24 * i, at);
      // The length is in bytes of UTF-16, so the 14 characters of \DosDevices\E: are 28.
      Put16(out + 8 + 24 * i + 4, uint16_t(names[i].size() * 2));
      for (char c : names[i]) {
        Put16(out + at, uint8_t(c));
        at += 2;
      }
    }
    Put32(out, at);
    *returned = at;
    return TRUE;
  };
}

}  // namespace

TEST(DriveLetters, FromTheLayoutAndTheMountPointManager) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& disk = io.Device("\\\\.\\PHYSICALDRIVE2");
  // The third partition has number 5, as a logical one does, so its device name must come from the
  // number in the layout and not from its position there.
  disk.replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] = LayoutEx({{2048, 1}, {34816, 2}, {69632, 5}});
  std::vector<std::string> asked;
  ScriptedDevice& mm = io.Device("\\\\.\\MountPointManager");
  mm.handlers[kIoctlMountmgrQueryPoints] = MountManager(
      {{"\\Device\\Harddisk2\\Partition1", {"\\??\\Volume{1234}", "\\DosDevices\\E:"}},
       {"\\Device\\Harddisk2\\Partition2", {"\\??\\Volume{5678}"}},
       {"\\Device\\Harddisk2\\Partition5", {"\\DosDevices\\F:", "\\DosDevices\\G:"}}},
      &asked);
  CDiskDevice d(2);
  ASSERT_TRUE(d.IsOpen());
  BasicPartitionList list;
  // 99999 matches no partition in the layout. It gets no letter, and the three names expected in
  // asked show that the manager is not queried for it.
  for (uint64_t start : {2048ULL, 34816ULL, 69632ULL, 99999ULL}) {
    BASIC_PARTITION_RECORD* r = new BASIC_PARTITION_RECORD();
    r->llStartSector = start;
    list.push_back(r);
  }
  AssignPartitionDriveLetters(&list, &d);
  std::vector<char> letters;
  for (auto* r : list) letters.push_back(r->cDriveLetter);
  EXPECT_EQ((std::vector<char>{'E', 0, 'G', 0}), letters);  // a volume name gives none; the later wins
  EXPECT_EQ((std::vector<std::string>{"\\Device\\Harddisk2\\Partition1", "\\Device\\Harddisk2\\Partition2",
                                      "\\Device\\Harddisk2\\Partition5"}),
            asked);
  for (const auto& o : io.opens)
    if (o.path == "\\\\.\\MountPointManager") {
      EXPECT_EQ(GENERIC_READ | GENERIC_WRITE, o.access);
      EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), o.share);
    }
  // The one left open is the disk that d still holds.
  EXPECT_EQ(1, io.openHandles);  // every manager handle closed again
  FreeBasicPartitionList(&list, false);
}

TEST(DriveLetters, OldLayoutAndFailures) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& disk = io.Device("\\\\.\\PHYSICALDRIVE0");
  // Only the older request has a reply, so the start has to be found without the newer one. Sector
  // 63 goes in as 63 * 512 = 32256 bytes.
  disk.replies[IOCTL_DISK_GET_DRIVE_LAYOUT] = Layout({{63, 1}});
  std::vector<std::string> asked;
  ScriptedDevice& mm = io.Device("\\\\.\\MountPointManager");
  mm.handlers[kIoctlMountmgrQueryPoints] = MountManager({{"\\Device\\Harddisk0\\Partition1", {"\\DosDevices\\C:"}}}, &asked);
  CDiskDevice d(0);
  BasicPartitionList list;
  BASIC_PARTITION_RECORD* r = new BASIC_PARTITION_RECORD();
  r->llStartSector = 63;
  list.push_back(r);
  AssignPartitionDriveLetters(&list, &d);
  EXPECT_EQ('C', r->cDriveLetter);
  // No manager: no letters, the records stay.
  r->cDriveLetter = 0;
  // The letter was cleared first; otherwise the one from the earlier call would still be there and
  // hide a wrong result.
  mm.openFails = true;
  AssignPartitionDriveLetters(&list, &d);
  EXPECT_EQ(0, r->cDriveLetter);
  // No layout at all.
  mm.openFails = false;
  // The manager can be opened again by now, so the missing layout is the only reason for there
  // being no letter.
  disk.replies.clear();
  AssignPartitionDriveLetters(&list, &d);
  EXPECT_EQ(0, r->cDriveLetter);
  FreeBasicPartitionList(&list, false);
}

TEST(DriveLetters, DynamicVolumesByPathAndByGuid) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  // A plain volume's path, which has neither the group nor the volume name being looked for and so
  // must not give C.
  io.dosDevices["C:"] = "\\Device\\HarddiskVolume1";
  io.dosDevices["H:"] = "\\Device\\HarddiskDmVolumes\\PC1Dg0\\Volume1";
  io.dosDevices["K:"] = "\\Device\\HarddiskDmVolumes\\PC1Dg0\\Volume2";
  EXPECT_EQ('H', GetDynamicVolumeDriveLetter("PC1Dg0", "Volume1"));
  EXPECT_EQ('K', GetDynamicVolumeDriveLetter("PC1Dg0", "Volume2"));
  EXPECT_EQ(0, GetDynamicVolumeDriveLetter("pc1dg0", "Volume1"));  // case matters
  // The text has these bytes in the order they are stored, 01 23 45 67 giving 01234567. That
  // differs from a GPT type, where FormatGuidText turns the first three fields round.
  const uint8_t guid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  const char* name = "\\\\?\\Volume{01234567-89ab-cdef-1032-547698badcfe}\\";
  io.volumePaths[name] = "M:\\";
  EXPECT_EQ('M', GetVolumeGuidDriveLetter(guid));
  // A volume mounted in a folder has a path that starts with a letter, but that letter belongs to
  // the volume holding the folder.
  io.volumePaths[name] = "C:\\mnt\\data\\";
  EXPECT_EQ(0, GetVolumeGuidDriveLetter(guid));
  // The good path is put back first, so the result below depends only on the path name call not
  // being there.
  io.volumePaths[name] = "M:\\";
  io.hasVolumePathNames = false;
  EXPECT_EQ(0, GetVolumeGuidDriveLetter(guid));
}

#ifdef _WIN32
// Through the real calls: the volume name Windows gives C: leads back to C.
TEST(DriveLetters, VolumeGuidOfDriveC) {
  char name[MAX_PATH] = {0};
  if (!GetVolumeNameForVolumeMountPointA("C:\\", name, sizeof name)) GTEST_SKIP() << "no volume name for C:";
  // "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\": the 16 bytes in the order written.
  std::string text(name);
  size_t open = text.find('{');
  ASSERT_NE(std::string::npos, open);
  std::vector<uint8_t> bytes;
  // Takes two hex digits at a time. The extra step at the end of the body passes the second digit,
  // and dashes are skipped on their own.
  for (size_t i = open + 1; i + 1 < text.size() && bytes.size() < 16; ++i) {
    if (text[i] == '-') continue;
    bytes.push_back(uint8_t(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    ++i;
  }
  ASSERT_EQ(16u, bytes.size());
  EXPECT_EQ('C', GetVolumeGuidDriveLetter(bytes.data())) << name;
}
#endif

// A partition of the table whose volume lost its boot sector is recognised
// from the copy it keeps (NTFS's at the partition's end, FAT16's geometry in
// its FATs), and its row says which.
TEST(PartitionTable, APartitionWithoutItsBootSectorIsReadFromItsCopy) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  struct Case {
    // Counted from the start of the disk. The sector number in the NTFS text is counted from the
    // start of the partition: 32767 would lie before 34816 otherwise.
    uint64_t boot;  // the boot sector zeroed
    FS_TYPE type;
    const char* source;
  } cases[] = {{34816, FS_NTFS, "read from its backup boot sector at sector 32767"},
               {2048, FS_FAT16, "read from its FATs and root folder (no boot sector)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath("mbr.img"));
    ASSERT_GT(bytes.size(), (c.boot + 1) * 512);
    // Damages a copy in memory; the fixture file stays as it is for the other tests.
    std::memset(&bytes[c.boot * 512], 0, 512);
    MemoryDevice disk(bytes);
    BasicPartitionList list;
    EnumerateDiskPartitions(&disk, &list);
    const BASIC_PARTITION_RECORD* hit = nullptr;
    for (const BASIC_PARTITION_RECORD* r : list)
      if (r->llStartSector == c.boot) hit = r;
    // The table entry is intact, so the partition has to be listed even without its boot sector.
    // The search is by start because the disk's other partitions are in the list too.
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(c.type, hit->fsType);
    EXPECT_EQ(c.source, PartitionSourceText(*hit));
    FreeBasicPartitionList(&list, true);
  }
}
