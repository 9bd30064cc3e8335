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

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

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

void GptEntry(MemoryDevice& dev, int index, const char* type, uint64_t first, uint64_t last) {
  uint8_t* e = dev.Sector(2) + 128 * index;
  std::vector<uint8_t> g = GuidBytes(type);
  std::memcpy(e, g.data(), 16);
  Put64(e + 32, first);
  Put64(e + 40, last);
}

void ProtectiveMbr(MemoryDevice& dev) { MbrEntry(dev.Sector(0), 0, 0xEE, 1, 0xFFFFFFFF); }

const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

struct Row {
  uint64_t start, count;
  FS_TYPE type;
  std::string label;
};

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
    std::vector<lmxtest::PartitionEntry> expected;
    for (const lmxtest::PartitionEntry& p : lmxtest::ReadPartitions(disk)) {
      if (p.type == "0x05") continue;  // the extended container itself
      // Only the known GPT types are listed (the Linux file-system GUID is one).
      if (p.type.find('-') != std::string::npos && !IsKnownGptPartitionType(GuidBytes(p.type.c_str()).data()))
        continue;
      expected.push_back(p);
    }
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
    if (label.empty()) label = Field(fs, "Volume Label (Root Directory):");
    EXPECT_EQ(label, rows[i].label) << type;
    std::string mine = GetFileSystemTypeName(rows[i].type);
    for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(type, mine);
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
    std::istringstream mmls(Slurp("mmls -b " + std::to_string(512 * blocks) + " '" + img + "'"));
    std::vector<uint64_t> starts;
    std::string line;
    while (std::getline(mmls, line)) {
      unsigned long long start, end, length;
      char slot[16];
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
      std::sscanf(Field(fs, "Sector Size:").c_str(), "%llu", &bytes);
      EXPECT_EQ(4096u, bytes) << disk;
      std::sscanf(Field(fs, rows[i].type == FS_NTFS ? "Total Sector Range:" : "Total Range:").c_str(), "%llu - %llu",
                  &lo, &hi);
      EXPECT_EQ((hi + 1) * bytes / 512, rows[i].count) << disk;
    }
    FreeBasicPartitionList(&list, true);
  }
}
#endif

TEST(PartitionTable, SuperfloppyIsOneVolumeFromSectorZero) {
  for (const char* vol : {"fat12.img", "ntfs.img", "ext3-128.img"}) {
    if (!lmxtest::FixtureExists(vol)) GTEST_SKIP() << "fixture images not made";
    CImageFileDevice image(lmxtest::FixturePath(vol).c_str());
    BasicPartitionList list;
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
  EXPECT_EQ(999u, rows[0].count);
  EXPECT_EQ(FS_NTFS, rows[0].type);
  EXPECT_EQ(2000u, rows[1].start);
  EXPECT_EQ(8000u, rows[1].count);
  EXPECT_EQ(FS_UNKNOWN, rows[1].type);
  EXPECT_EQ(9999u, rows[2].start);
  EXPECT_EQ(1u, rows[2].count);
  FreeBasicPartitionList(&list, true);
}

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
  EXPECT_EQ(1, EnumerateDiskPartitions(&dev, &list));
  FreeBasicPartitionList(&list, true);
  // A dynamic disk is left to the LDM reader, signature or not.
  MbrEntry(dev.Sector(0), 1, 0x42, 100, 100);
  dev.Sector(0)[510] = 0;
  EXPECT_TRUE(IsDynamicDiskMbr(&dev));
  EXPECT_EQ(0, EnumerateDiskPartitions(&dev, &list));
}

TEST(PartitionTable, EbrChainOfThreeLogicals) {
  MemoryDevice dev(20000);
  MbrEntry(dev.Sector(0), 0, 0x05, 1000, 9000);
  // Each EBR: its logical relative to itself, the link relative to the extended start.
  MbrEntry(dev.Sector(1000), 0, 0x83, 10, 100);
  MbrEntry(dev.Sector(1000), 1, 0x05, 1000, 500);
  MbrEntry(dev.Sector(2000), 0, 0x83, 20, 200);
  MbrEntry(dev.Sector(2000), 1, 0x05, 3000, 500);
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
    EXPECT_LT(dev.reads - before, 100) << c.name;
    FreeBasicPartitionList(&list, true);
  }
}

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

TEST(PartitionTable, GptEntries) {
  MemoryDevice dev(100000);
  ProtectiveMbr(dev);
  EXPECT_TRUE(IsGptProtectiveMbr(&dev));
  GptEntry(dev, 0, kBasicData, 2048, 4095);                                // entry 0 is examined
  GptEntry(dev, 1, "FE3A2A5D-4F32-41A7-B725-ACCC3285A309", 5000, 6000);    // unknown type: not listed
  MakeNtfsBoot(dev.Sector(5000), 900);
  GptEntry(dev, 2, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 7000, 6999);    // ends before it starts: dropped
  GptEntry(dev, 3, kBasicData, 200000, 300000);                            // past the disk: dropped
  GptEntry(dev, 127, kBasicData, 90000, 200000);                           // clipped to the disk
  BasicPartitionList list;
  EXPECT_EQ(2, EnumerateDiskPartitions(&dev, &list));
  std::vector<Row> rows = Rows(list);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(2048u, rows[0].start);
  EXPECT_EQ(2048u, rows[0].count);
  EXPECT_EQ(90000u, rows[1].start);
  EXPECT_EQ(10000u, rows[1].count);
  FreeBasicPartitionList(&list, true);
  // A failed read of the entry array lists nothing.
  MemoryDevice tiny(10);
  ProtectiveMbr(tiny);
  EXPECT_EQ(0, EnumerateDiskPartitions(&tiny, &list));
}

TEST(PartitionTable, GuidTextAndKnownTypes) {
  std::vector<uint8_t> g = GuidBytes(kBasicData);
  EXPECT_EQ(kBasicData, FormatGuidText(g.data()));
  EXPECT_TRUE(IsKnownGptPartitionType(g.data()));
  EXPECT_EQ(0xA2, g[0]);  // the first field is stored little-endian
  std::vector<uint8_t> zero(16, 0);
  EXPECT_FALSE(IsKnownGptPartitionType(zero.data()));
  EXPECT_TRUE(IsKnownGptPartitionType(GuidBytes("6A8D2AC7-1DD2-11B2-99A6-080020736631").data()));
  EXPECT_TRUE(IsKnownGptPartitionType(GuidBytes("0FC63DAF-8483-4772-8E79-3D69D8477DE4").data()));
}

// ---- drive letters

namespace {

// IOCTL_DISK_GET_DRIVE_LAYOUT_EX reply: 48-byte header, 144-byte entries.
std::vector<uint8_t> LayoutEx(const std::vector<std::pair<uint64_t, uint32_t>>& parts) {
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
  for (size_t i = 0; i + 1 < bytes; i += 2) s += char(p[i]);
  return s;
}

// A mount-point manager that knows symbolic links per device name.
ScriptedDevice::Handler MountManager(std::map<std::string, std::vector<std::string>> links,
                                     std::vector<std::string>* asked) {
  return [links, asked](const std::vector<uint8_t>& in, uint8_t* out, DWORD outLen, DWORD* returned) -> BOOL {
    if (in.size() != 1024 || outLen != 1024) return FALSE;
    uint32_t off = in[16] | (in[17] << 8), len = in[20] | (in[21] << 8);
    if (off != 24 || uint32_t(in[0]) != 24 || uint32_t(in[8]) != 24 || in[4] || in[12]) return FALSE;
    std::string name = WideToAscii(&in[off], len);
    asked->push_back(name);
    auto it = links.find(name);
    std::vector<std::string> names = it == links.end() ? std::vector<std::string>() : it->second;
    Put32(out + 4, uint32_t(names.size()));
    uint32_t at = 8 + 24 * uint32_t(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      Put32(out + 8 + 24 * i, at);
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
  EXPECT_EQ(1, io.openHandles);  // every manager handle closed again
  FreeBasicPartitionList(&list, false);
}

TEST(DriveLetters, OldLayoutAndFailures) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& disk = io.Device("\\\\.\\PHYSICALDRIVE0");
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
  mm.openFails = true;
  AssignPartitionDriveLetters(&list, &d);
  EXPECT_EQ(0, r->cDriveLetter);
  // No layout at all.
  mm.openFails = false;
  disk.replies.clear();
  AssignPartitionDriveLetters(&list, &d);
  EXPECT_EQ(0, r->cDriveLetter);
  FreeBasicPartitionList(&list, false);
}

TEST(DriveLetters, DynamicVolumesByPathAndByGuid) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.dosDevices["C:"] = "\\Device\\HarddiskVolume1";
  io.dosDevices["H:"] = "\\Device\\HarddiskDmVolumes\\PC1Dg0\\Volume1";
  io.dosDevices["K:"] = "\\Device\\HarddiskDmVolumes\\PC1Dg0\\Volume2";
  EXPECT_EQ('H', GetDynamicVolumeDriveLetter("PC1Dg0", "Volume1"));
  EXPECT_EQ('K', GetDynamicVolumeDriveLetter("PC1Dg0", "Volume2"));
  EXPECT_EQ(0, GetDynamicVolumeDriveLetter("pc1dg0", "Volume1"));  // case matters
  const uint8_t guid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  const char* name = "\\\\?\\Volume{01234567-89ab-cdef-1032-547698badcfe}\\";
  io.volumePaths[name] = "M:\\";
  EXPECT_EQ('M', GetVolumeGuidDriveLetter(guid));
  io.volumePaths[name] = "C:\\mnt\\data\\";
  EXPECT_EQ(0, GetVolumeGuidDriveLetter(guid));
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
  for (size_t i = open + 1; i + 1 < text.size() && bytes.size() < 16; ++i) {
    if (text[i] == '-') continue;
    bytes.push_back(uint8_t(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    ++i;
  }
  ASSERT_EQ(16u, bytes.size());
  EXPECT_EQ('C', GetVolumeGuidDriveLetter(bytes.data())) << name;
}
#endif
