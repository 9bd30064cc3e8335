/*
 * Checks how disks, partitions, floppies, lettered volumes and arrays become lists of device
 * records, with a scripted device layer answering in place of hardware. The helpers build raw
 * replies byte by byte (device descriptor, drive layout, mount points) and hang them on a
 * ScriptedDeviceIo, which a ScopedDeviceIo puts in force. The tests of whole disks fill a
 * DiskDeviceList, hand it to the volume collection and compare the records, then use io.opens and
 * io.openHandles to see what was touched or left open. Records point at disks through their
 * extents, so the records are freed first and the disks after them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/testsupport/testsupport.h"
#include "storage/device_collection.h"
#include "storage/scan_settings.h"
#include "storage/testing/md_member_builder.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"
#include "storage/volumes/bitlocker_unlock.h"

// A copy of a packed member: gtest would bind a misaligned reference to it.
#define V(x) (static_cast<decltype(x)>(x))

namespace {

// These store little-endian one byte at a time, so p may be at an odd offset in a reply; Put16
// drops the bits above 16.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

// The same string keys the scripted device and is what the disk code opens, so the two must agree
// to the character.
std::string DiskPath(int n) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(n); }

// Lays out a STORAGE_DEVICE_DESCRIPTOR: version, size, the offsets of the vendor and product
// texts, and the bus type at 28. The zero fill ends both texts, so a vendor must stay under 100
// bytes to keep clear of the product at 200.
std::vector<uint8_t> Descriptor(uint32_t bus, const char* vendor, const char* product) {
  std::vector<uint8_t> d(551, 0);
  Put32(&d[0], 40);
  Put32(&d[4], 551);
  Put32(&d[28], bus);
  // Offset 0 stands for no vendor. A reader that follows it anyway lands on the version word,
  // whose first byte 40 is the character '('.
  Put32(&d[12], vendor ? 100 : 0);
  if (vendor) std::memcpy(&d[100], vendor, std::strlen(vendor));
  Put32(&d[16], 200);
  std::memcpy(&d[200], product, std::strlen(product));
  return d;
}

// A scripted disk backed by a fixture image: its size from the length info.
void ScriptDisk(ScriptedDeviceIo& io, int n, const std::string& image, uint32_t bus, const char* vendor,
                const char* product) {
  ScriptedDevice& d = io.Device(DiskPath(n));
  d.imagePath = image;
  // Opening at the end makes tellg the file size. The image has to exist: a failed open gives -1,
  // which would turn into a huge unsigned size.
  std::ifstream f(image, std::ios::binary | std::ios::ate);
  uint64_t bytes = uint64_t(f.tellg());
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  // Whole cylinders only, so the geometry can fall short of the image: 16 MiB is 32768 sectors,
  // which gives 32 cylinders of 1008, or 32256 sectors. The exact size comes from lengthBytes
  // below.
  d.geometry.Cylinders.QuadPart = int64_t(bytes / 512 / (16 * 63));
  d.geometry.TracksPerCylinder = 16;
  d.geometry.SectorsPerTrack = 63;
  d.geometry.BytesPerSector = 512;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = bytes;
  d.hasDescriptor = true;
  d.descriptor = Descriptor(bus, vendor, product);
}

// Builds a DRIVE_LAYOUT_INFORMATION_EX reply from pairs of start sector and partition number: a
// 48-byte header, then 144 bytes per entry. As second entry, {34816, 2} puts byte offset 17825792
// at 200 and the number 2 at 216. Lengths and types stay zero, so the reply only ties a start to a
// number.
std::vector<uint8_t> LayoutEx(const std::vector<std::pair<uint64_t, uint32_t>>& parts) {
  std::vector<uint8_t> b(48 + 144 * parts.size(), 0);
  Put32(&b[4], uint32_t(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    Put64(&b[48 + 144 * i + 8], parts[i].first * 512);
    Put32(&b[48 + 144 * i + 24], parts[i].second);
  }
  return b;
}

// Mount points: device name -> one symbolic link.
void ScriptMountManager(ScriptedDeviceIo& io, std::map<std::string, std::string> links) {
  // The handler outlives this call, so it keeps its own copy of links instead of a reference.
  io.Device("\\\\.\\MountPointManager").handlers[kIoctlMountmgrQueryPoints] =
      [links](const std::vector<uint8_t>& in, uint8_t* out, DWORD, DWORD* returned) -> BOOL {
    std::string name;
    // The request gives the device name's length in bytes at 20, and the UTF-16 text is taken from
    // 24, right behind the fixed part. Only the low byte of each character is kept, which is
    // enough for ASCII names.
    uint32_t len = in[20] | (in[21] << 8);
    for (uint32_t i = 0; i < len; i += 2) name += char(in[24 + i]);
    auto it = links.find(name);
    if (it == links.end()) {
      // An unknown device is a successful answer with zero mount points, just the 8-byte header,
      // and not a failed call.
      Put32(out + 4, 0);
      *returned = 8;
      return TRUE;
    }
    // One mount point: its link text starts at 32, after the 8-byte header and one 24-byte entry,
    // and its length counts bytes. "\DosDevices\E:" has 14 characters, so the length is 28 and 60
    // bytes are returned.
    Put32(out + 4, 1);
    Put32(out + 8, 32);
    Put16(out + 12, uint32_t(it->second.size() * 2));
    for (size_t i = 0; i < it->second.size(); ++i) Put16(out + 32 + 2 * i, uint8_t(it->second[i]));
    *returned = uint32_t(32 + 2 * it->second.size());
    return TRUE;
  };
}

// The tag goes into nKind so that a test can tell records with equal letters apart after sorting.
// Everything else is zero: no device and no extents.
PARTITION_DEVICE_INFO Record(char letter, int tag) {
  PARTITION_DEVICE_INFO r;
  std::memset(&r, 0, sizeof r);
  r.cDriveLetter = letter;
  r.nKind = uint32_t(tag);
  return r;
}

std::string Text(const std::string& path) {
  auto b = lmxtest::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

// The record is packed, so each pointer moves what follows it by exactly one slot: 0 extra bytes
// in a 32-bit build, 4 in a 64-bit one.
TEST(DeviceCollection, RecordLayout) {
  // The product's layout with 4-byte pointer slots; 64-bit builds widen each slot.
  const size_t slot = sizeof(void*) - 4;
  // The 33 slots are pDevice and one pDisk in each of the 32 extents: 125 + 32 * 20 = 765 is where
  // szParentDisk starts. A 64-bit build therefore has 1277 + 132 = 1409 bytes.
  EXPECT_EQ(1277u + 33 * slot, sizeof(PARTITION_DEVICE_INFO));
  EXPECT_EQ(20u + slot, sizeof(DEVICE_EXTENT));
  EXPECT_EQ(4u, offsetof(PARTITION_DEVICE_INFO, pDevice));
  EXPECT_EQ(12u + slot, offsetof(PARTITION_DEVICE_INFO, fsType));
  EXPECT_EQ(16u + slot, offsetof(PARTITION_DEVICE_INFO, cDriveLetter));
  EXPECT_EQ(17u + slot, offsetof(PARTITION_DEVICE_INFO, szLabel));
  EXPECT_EQ(117u + slot, offsetof(PARTITION_DEVICE_INFO, bFloppy));
  EXPECT_EQ(121u + slot, offsetof(PARTITION_DEVICE_INFO, bUsb));
  EXPECT_EQ(125u + slot, offsetof(PARTITION_DEVICE_INFO, Extents));
  EXPECT_EQ(765u + 33 * slot, offsetof(PARTITION_DEVICE_INFO, szParentDisk));
}

TEST(DeviceCollection, DisksZeroAndOne) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  ScriptedDeviceIo io;
  // Declared after io, so it is destroyed first and io outlives the time it is in force.
  ScopedDeviceIo scope(&io);
  ScriptDisk(io, 0, lmxtest::FixturePath("mbr.img"), 3, "WDC  ", "WD800JB");
  ScriptDisk(io, 1, lmxtest::FixturePath("gpt.img"), 7, nullptr, "Flash Disk");
  std::string log = lmxtest::MakeTempDir("collect") + "LMXLog.log";
  ASSERT_TRUE(InitLog(log.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE));
  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  // The rows are written while collecting, so the log is opened before that and closed before its
  // text is read back.
  CloseLog();
  ASSERT_EQ(2u, disks.size());
  EXPECT_EQ(0, disks.front()->GetDiskNumber());
  EXPECT_EQ(1, disks.back()->GetDiskNumber());
  // Every number up to 31 was tried; 20 and above never reach the device layer.
  int tried = 0;
  for (const auto& o : io.opens)
    if (o.path.find("PHYSICALDRIVE") != std::string::npos) ++tried;
  // One open for each number from 0 to 19, so a disk that was found is not opened a second time by
  // its path.
  EXPECT_EQ(20, tried);
  // The size was asked, so the disks read.
  uint8_t sector[512];
  EXPECT_TRUE(disks.front()->ReadSectors(sector, 0, 1));
  std::string text = Text(log);
  EXPECT_NE(std::string::npos, text.find(std::string(106, '-')));
  EXPECT_NE(std::string::npos, text.find("Disk    TotalSectors       Cylinders    Heads    Sectors/Track     DIskInfo"));
  // Rebuilds the start of disk 0's row: the number, two blanks, then the size right-aligned in 16
  // columns.
  char row[256];
  KtFormat(row, sizeof row, "%d  %16I64d", 0, (long long)disks.front()->GetTotalSectors());
  EXPECT_NE(std::string::npos, text.find(row)) << text;
  // The vendor was scripted with two trailing blanks, yet three and not four stand before the
  // product: one is dropped on the way, and the joint between the parts adds two.
  EXPECT_NE(std::string::npos, text.find("WDC   WD800JB  ATA Bus")) << text;
  EXPECT_NE(std::string::npos, text.find("Flash Disk  USB Device")) << text;
  // Freeing the list has to close every disk handle as well as empty the list, which the open
  // handle count then shows.
  FreeDiskDevices(&disks);
  EXPECT_TRUE(disks.empty());
  EXPECT_EQ(0, io.openHandles);
}

TEST(DeviceCollection, DiskInfoText) {
  DISK_IDENTITY id;
  std::memset(&id, 0, sizeof id);
  std::strcpy(id.Vendor, "(");
  std::strcpy(id.Product, "Virtual Disk");
  std::strcpy(id.BusTypeName, "SCSI Disk Device");
  char text[64];
  FormatDiskInfoText(id, text, sizeof text);
  EXPECT_STREQ("Virtual Disk  SCSI Disk Device", text);
  std::strcpy(id.Vendor, "VENDOR");
  std::memset(id.Product, 'P', 100);
  FormatDiskInfoText(id, text, sizeof text);
  // The text is cut at 49 characters although the buffer holds 64: 6 of "VENDOR", 2 blanks and 41
  // of the 100 P's. The bus name no longer fits at all.
  EXPECT_EQ(49u, std::strlen(text));
  EXPECT_EQ(0, std::strncmp(text, "VENDOR  PPP", 11));
}

// Empty parts are left out: a descriptor without texts (as wine's disks
// give it) reads '(' from its own version word for each of them.
TEST(DeviceCollection, DiskIdentityTextLeavesOutEmptyParts) {
  // A part that begins with '(' is dropped whole, as "(Standard disk drives)" shows, and the two
  // blanks appear only between parts that remain. Blanks inside a part are kept.
  const struct {
    const char *vendor, *product, *bus, *text;
  } cases[] = {
      {"(", "(", "SCSI Disk Device", "SCSI Disk Device"},
      {"", "", "SCSI Disk Device", "SCSI Disk Device"},
      {"", "", "", ""},
      {"(Standard disk drives)", "Model", "USB Device", "Model  USB Device"},
      {"Maker", "(", "ATA Bus", "Maker  ATA Bus"},
      {"Maker", "Model", "", "Maker  Model"},
      {"", "Model", "", "Model"},
      {"WDC ", "WD800JB", "ATA Bus", "WDC   WD800JB  ATA Bus"},
  };
  for (const auto& c : cases) {
    DISK_IDENTITY id;
    std::memset(&id, 0, sizeof id);
    std::strcpy(id.Vendor, c.vendor);
    std::strcpy(id.Product, c.product);
    std::strcpy(id.BusTypeName, c.bus);
    // Both functions must give the same text. All the cases are shorter than the 49 characters at
    // which FormatDiskInfoText cuts.
    EXPECT_EQ(c.text, DiskIdentityText(id)) << c.vendor << "|" << c.product << "|" << c.bus;
    char text[64];
    FormatDiskInfoText(id, text, sizeof text);
    EXPECT_EQ(c.text, std::string(text));
  }
}

TEST(DeviceCollection, BasicVolumesOfTheFixtureDisks) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptDisk(io, 0, lmxtest::FixturePath("mbr.img"), 3, "WDC", "WD800JB");
  ScriptDisk(io, 1, lmxtest::FixturePath("gpt.img"), 7, nullptr, "Flash Disk");
  // A letter is found in two steps: the layout turns a start sector into a partition number, and
  // the mount manager turns the disk and partition numbers into a link. Partitions 5 and 6 have no
  // link, and disk 1's partition at 71680 is not in its layout, so these three stay without a
  // letter.
  io.Device(DiskPath(0)).replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] =
      LayoutEx({{2048, 1}, {34816, 2}, {69632, 5}, {83968, 6}});
  io.Device(DiskPath(1)).replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] = LayoutEx({{2048, 1}});
  ScriptMountManager(io, {{"\\Device\\Harddisk0\\Partition1", "\\DosDevices\\E:"},
                          {"\\Device\\Harddisk0\\Partition2", "\\DosDevices\\C:"},
                          {"\\Device\\Harddisk1\\Partition1", "\\DosDevices\\D:"}});
  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  ASSERT_EQ(2u, disks.size());
  CCollectedPartitionDeviceInfoList records;
  CCollectAllBasicPartitionandDynamicVolume all;
  all.CollectAllBasicPartitionandDynamicVolume(&disks, &records);
  // Listed in the order the records must come out: by letter first, although E lies before C on
  // disk 0, then the letterless ones as collected, disk 0 before disk 1.
  struct Expect {
    char letter;
    FS_TYPE type;
    const char* label;
    uint64_t start;
    int disk;
    uint32_t usb;
  } expected[] = {
      {'C', FS_NTFS, "LMXNTFS", 34816, 0, 0},   {'D', FS_FAT32, "LMX32", 2048, 1, 1},
      {'E', FS_FAT16, "LMX16", 2048, 0, 0},     {0, FS_EXT2, "ext2-128", 69632, 0, 0},
      {0, FS_FAT12, "LMX12", 83968, 0, 0},      {0, FS_EXT3, "ext3-256", 71680, 1, 1},  // GPT Linux data
  };
  ASSERT_EQ(sizeof expected / sizeof expected[0], records.size());
  size_t i = 0;
  for (const PARTITION_DEVICE_INFO& r : records) {
    // The index moves on here, so the failure messages below count records from 1.
    const Expect& e = expected[i++];
    EXPECT_EQ(e.letter, V(r.cDriveLetter)) << i;
    EXPECT_EQ(e.type, V(r.fsType)) << i;
    EXPECT_STREQ(e.label, r.szLabel) << i;
    EXPECT_EQ(0u, V(r.nKind));
    EXPECT_EQ(0u, V(r.bDynamic));
    EXPECT_EQ(0u, V(r.bFloppy));
    EXPECT_EQ(e.usb, V(r.bUsb)) << i;
    // An ASSERT, because the next lines follow the pointer.
    ASSERT_NE(nullptr, V(r.Extents[0].pDisk));
    EXPECT_EQ(e.disk, V(r.Extents[0].pDisk)->GetDiskNumber());
    EXPECT_EQ(e.start, V(r.Extents[0].llStartSector));
    EXPECT_EQ(r.pDevice->GetTotalSectors(), V(r.Extents[0].llSectorCount));
    // A basic volume has a single extent, and the null disk in the next one ends the list.
    EXPECT_EQ(nullptr, V(r.Extents[1].pDisk));
    EXPECT_STREQ(e.disk == 0 ? "WDC  WD800JB  ATA Bus" : "Flash Disk  USB Device", r.szParentDisk);
  }
  // The window reads what lies on the disk there.
  PARTITION_DEVICE_INFO* c = FindDeviceInfoByDriveLetter('C', &records);
  ASSERT_NE(nullptr, c);
  uint8_t boot[512];
  ASSERT_TRUE(c->pDevice->ReadSectors(boot, 0, 1));
  // An NTFS boot sector carries this name at byte 3, so a match shows that sector 0 of the window
  // is the partition's first sector and not the disk's.
  EXPECT_EQ(0, std::memcmp(boot + 3, "NTFS    ", 8));
  EXPECT_EQ(nullptr, FindDeviceInfoByDriveLetter('Z', &records));
  // A typed letter may be in lower case; 0 names no record, not the letterless ones.
  EXPECT_EQ(c, FindDeviceInfoByDriveLetter('c', &records));
  EXPECT_EQ(nullptr, FindDeviceInfoByDriveLetter(0, &records));
  // The records' extents point at the disks, so the records go first.
  FreeCollectedDeviceInfos(&records);
  FreeDiskDevices(&disks);
  EXPECT_EQ(0, io.openHandles);
}

// With an empty disk list nothing may be opened, not even drive A, which is scripted here as a
// working floppy drive: floppies belong to a separate collector.
TEST(DeviceCollection, NoDisksNoVolumesNoFloppies) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.Device("\\\\.\\A:").hasGeometry = true;
  io.Device("\\\\.\\A:").geometry.MediaType = MEDIA_TYPE(2);
  DiskDeviceList disks;
  CCollectedPartitionDeviceInfoList records;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&disks, &records);
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(io.opens.empty());
}

TEST(DeviceCollection, Floppies) {
  if (!lmxtest::FixtureExists("fat12.img")) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  {
    // A is a 3.5" floppy drive with a disk in it, B a drive with none.
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ScriptedDevice& a = io.Device("\\\\.\\A:");
    a.imagePath = lmxtest::FixturePath("fat12.img");
    a.hasGeometry = true;
    a.geometry.MediaType = MEDIA_TYPE(2);
    ScriptedDevice& b = io.Device("\\\\.\\B:");
    b.hasGeometry = true;
    b.geometry.MediaType = MEDIA_TYPE(5);
    CCollectedPartitionDeviceInfoList records;
    CCollectFloppyDiskDevice().CollectFloppyDiskDevice(&records);
    // A drive with no disk in it still gets a record; only its file system stays unknown.
    ASSERT_EQ(2u, records.size());
    const PARTITION_DEVICE_INFO& fa = records.front();
    EXPECT_EQ('A', V(fa.cDriveLetter));
    EXPECT_EQ(1u, V(fa.bFloppy));
    EXPECT_EQ(FS_FAT12, V(fa.fsType));
    EXPECT_STREQ("LMX12", fa.szLabel);
    EXPECT_EQ(nullptr, V(fa.Extents[0].pDisk));
    EXPECT_STREQ("", fa.szParentDisk);
    EXPECT_EQ(FS_UNKNOWN, V(records.back().fsType));
    FreeCollectedDeviceInfos(&records);
  }
  // Media type 0 also takes the geometry away, so that pass has a drive that gives no answer. 11
  // and 12 are removable and fixed media in MEDIA_TYPE, which are not floppies.
  for (uint32_t media : {0u, 11u, 12u}) {
    // A is no floppy drive: B is never probed.
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    io.Device("\\\\.\\A:").hasGeometry = media != 0;
    io.Device("\\\\.\\A:").geometry.MediaType = MEDIA_TYPE(media);
    io.Device("\\\\.\\B:").hasGeometry = true;
    io.Device("\\\\.\\B:").geometry.MediaType = MEDIA_TYPE(2);
    CCollectedPartitionDeviceInfoList records;
    CCollectFloppyDiskDevice().CollectFloppyDiskDevice(&records);
    EXPECT_TRUE(records.empty()) << media;
    // The single open is the probe of A itself; a second one would mean that B was tried.
    ASSERT_EQ(1u, io.opens.size()) << media;
    EXPECT_EQ("\\\\.\\A:", io.opens[0].path);
    EXPECT_EQ(0, io.openHandles);
  }
}

TEST(DeviceCollection, SortLetteredFirstThenCollectionOrder) {
  // The tags are positions in the input and show that the sort is stable. For {0, E, 0, C, 0} the
  // letters C and E come first with tags 3 and 1, then the letterless ones keep their order 0, 2,
  // 4. Equal letters keep theirs too.
  struct Case {
    std::vector<char> in;
    std::vector<char> letters;
    std::vector<int> tags;
  } cases[] = {
      {{'E', 'C', 0}, {'C', 'E', 0}, {1, 0, 2}},
      {{0, 'E', 0, 'C', 0}, {'C', 'E', 0, 0, 0}, {3, 1, 0, 2, 4}},
      {{'D', 'D', 'A'}, {'A', 'D', 'D'}, {2, 0, 1}},
      {{0, 0}, {0, 0}, {0, 1}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    CCollectedPartitionDeviceInfoList records;
    for (size_t i = 0; i < c.in.size(); ++i) records.push_back(Record(c.in[i], int(i)));
    CCollectAllBasicPartitionandDynamicVolume::sort(&records);
    std::vector<char> letters;
    std::vector<int> tags;
    for (const auto& r : records) {
      letters.push_back(r.cDriveLetter);
      tags.push_back(int(r.nKind));
    }
    EXPECT_EQ(c.letters, letters);
    EXPECT_EQ(c.tags, tags);
  }
}

TEST(DeviceCollection, ExtentOverlap) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.Device(DiskPath(0));
  io.Device(DiskPath(1));
  CDiskDevice d0(0), d1(1), alsoD0(0);
  // Extents are half-open: start 100 and count 100 cover 100 to 199, so one starting at 199
  // overlaps and one at 200 does not. Equal sectors on different disks never meet, while two
  // CDiskDevice objects for disk 0 count as the same disk, so comparing pointers would not do.
  struct Case {
    uint64_t as, ac;
    CDiskDevice* ad;
    uint64_t bs, bc;
    CDiskDevice* bd;
    BOOL overlap;
  } cases[] = {
      {100, 100, &d0, 199, 101, &d0, TRUE},   {100, 100, &d0, 200, 100, &d0, FALSE},
      {200, 100, &d0, 100, 100, &d0, FALSE},  {100, 100, &d0, 150, 10, &d0, TRUE},
      {100, 100, &d0, 100, 100, &d1, FALSE},  {100, 100, &d0, 150, 10, &alsoD0, TRUE},
      {0, 10, &d0, 0, 0, nullptr, FALSE},
  };
  for (const Case& c : cases) {
    PARTITION_DEVICE_INFO a = Record(0, 0), b = Record(0, 0);
    a.Extents[0] = {c.as, c.ac, c.ad};
    b.Extents[0] = {c.bs, c.bc, c.bd};
    EXPECT_EQ(c.overlap, DeviceInfoExtentsOverlap(a, b)) << c.as << "+" << c.ac << " " << c.bs << "+" << c.bc;
  }
  // Second extents count; a null disk ends the list.
  PARTITION_DEVICE_INFO a = Record(0, 0), b = Record(0, 0);
  a.Extents[0] = {0, 10, &d1};
  a.Extents[1] = {500, 10, &d0};
  b.Extents[0] = {505, 1, &d0};
  // The first extents lie on different disks; the overlap is sector 505 within a's second extent,
  // 500 to 509.
  EXPECT_TRUE(DeviceInfoExtentsOverlap(a, b));
  a.Extents[0].pDisk = nullptr;
  // The second extent still overlaps, but the null disk before it ends the list, so it is not
  // reached.
  EXPECT_FALSE(DeviceInfoExtentsOverlap(a, b));
}

TEST(DeviceCollection, TraceText) {
  char text[256];
  FormatTraceText(text, sizeof text, "CollectBasicVolumes", 42);
  // The blank before the line break is part of the text.
  EXPECT_STREQ("CollectBasicVolumes dwElapsedTime 42 \n", text);
}

TEST(DeviceCollection, LetteredVolumesTheDiskWalkMissed) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  // Volumes as Wine gives them through dosdevices links: reads and the
  // handle's size work, geometry and length info do not.
  auto link = [&](const char* path, const std::string& image) {
    ScriptedDevice& d = io.Device(path);
    d.imagePath = image;
    d.fileSizeFromImage = true;
  };
  link("\\\\.\\C:", lmxtest::FixturePath("fat16.img"));  // carried by a record already
  link("\\\\.\\D:", lmxtest::FixturePath("fat16.img"));  // a CD-ROM drive
  // Scripted in lower case, as is the drive type of H below, while the record must come out as
  // 'E': matching a drive must not depend on case.
  link("\\\\.\\e:", lmxtest::FixturePath("ntfs.img"));
  link("\\\\.\\F:", lmxtest::FixturePath("fat32.img"));
  link("\\\\.\\G:", lmxtest::FixturePath("ext2-256.img"));
  link("\\\\.\\H:", lmxtest::FixturePath("fat16.img"));  // a network drive
  io.Device("\\\\.\\I:");                                 // opens, reads fail
  link("\\\\.\\B:", lmxtest::FixturePath("fat16.img"));  // below C: never asked
  // K is not listed by GetLogicalDrives.
  link("\\\\.\\K:", lmxtest::FixturePath("fat16.img"));
  auto bit = [](char c) { return DWORD(1) << (c - 'A'); };
  // J and Z are listed here and typed as fixed drives but have no device behind them, so they must
  // drop out without a record.
  io.logicalDrives = bit('B') | bit('C') | bit('D') | bit('E') | bit('F') | bit('G') | bit('H') | bit('I') |
                     bit('J') | bit('Z');
  io.driveTypes["D:\\"] = DRIVE_CDROM;
  io.driveTypes["h:\\"] = DRIVE_REMOTE;
  for (const char* r : {"C:\\", "E:\\", "F:\\", "G:\\", "I:\\", "J:\\", "Z:\\"}) io.driveTypes[r] = DRIVE_FIXED;

  CCollectedPartitionDeviceInfoList records;
  // This record has no device, so freeing the list at the end also covers a null pDevice.
  PARTITION_DEVICE_INFO c;
  std::memset(&c, 0, sizeof c);
  c.cDriveLetter = 'c';  // the disk walk's record of C:, in lower case
  c.fsType = FS_FAT16;
  records.push_back(c);
  CollectLetteredVolumes(&records);

  // The record that was there plus E, F and G. The existing 'c' keeps its place and its case, and
  // counts as drive C, so no second record is added for it.
  ASSERT_EQ(4u, records.size());
  std::vector<char> letters;
  for (const auto& r : records) letters.push_back(r.cDriveLetter);
  EXPECT_EQ((std::vector<char>{'c', 'E', 'F', 'G'}), letters);
  auto it = std::next(records.begin());
  const FS_TYPE types[] = {FS_NTFS, FS_FAT32, FS_EXT2};
  for (int i = 0; i < 3; ++i, ++it) {
    SCOPED_TRACE(it->cDriveLetter);
    EXPECT_EQ(types[i], V(it->fsType));
    EXPECT_EQ(0u, V(it->nKind));
    EXPECT_EQ(0u, V(it->bFloppy));
    EXPECT_EQ(nullptr, V(it->Extents[0].pDisk));
    EXPECT_STREQ("", it->szParentDisk);
    ASSERT_NE(nullptr, V(it->pDevice));
    EXPECT_GT(it->pDevice->GetTotalSectors(), 0u);
  }
  // 32768 sectors, known only from the size of the opened handle, since these devices answer
  // neither geometry nor length.
  EXPECT_EQ(uint64_t(16 * 1024 * 1024 / 512), std::next(records.begin())->pDevice->GetTotalSectors());
  EXPECT_STREQ("LMXNTFS", std::next(records.begin())->szLabel);
  EXPECT_STREQ("LMX32", std::next(records.begin(), 2)->szLabel);
  // Having no record is not enough for these drives: they must not even be opened.
  for (const auto& o : io.opens) {
    EXPECT_NE("\\\\.\\B:", o.path);
    EXPECT_NE("\\\\.\\D:", o.path);
    EXPECT_NE("\\\\.\\H:", o.path);
    EXPECT_NE("\\\\.\\K:", o.path);
  }
  FreeCollectedDeviceInfos(&records);
  EXPECT_EQ(0, io.openHandles);
}

// BitLocker partitions: a suspended one (clear key) opens by itself, a locked
// one is named with its method and protectors, and opens with what the
// prompt gives.
TEST(DeviceCollection, BitLockerPartitions) {
  // cryptsetup's volumes, unpacked by scripts/setup beside the fixture images.
  const std::string fixtures = lmxtest::FixtureDir();
  // Replaces the last part of the fixture path, so the images are looked for in a directory beside
  // it.
  const size_t slash = fixtures.find_last_of('/');
  const std::string set =
      slash == std::string::npos ? std::string() : lmxtest::NativePath(fixtures.substr(0, slash) + "/bitlk-images/");
  const std::vector<uint8_t> clear = lmxtest::ReadFileBytes(set + "bitlk-clearkey-aes-cbc-128.img");
  const std::vector<uint8_t> locked =
      lmxtest::ReadFileBytes(set + "bitlk-togo-aes-xts-128.img");  // its first sector reads as FAT32 too
  // A missing set is a failure on CI, where a skip would go unnoticed, and a skip elsewhere.
  if (clear.empty() || locked.empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::strcmp(ci, "true") == 0) FAIL() << "no " << set << " (scripts/setup fetches it)";
    GTEST_SKIP() << "no " << set;
  }
  // Sizes in sectors. The second partition starts right where the first one ends.
  const uint64_t n1 = clear.size() / 512, n2 = locked.size() / 512, start2 = 2048 + n1;
  const std::string disk = lmxtest::MakeTempDir("bitlocker-rows") + "/disk.img";
  {
    std::vector<uint8_t> mbr(512, 0);
    // The MBR's 16-byte entries begin at 446 and 462, with the type at +4, the first sector at +8
    // and the count at +12. Type 7 is the one used for NTFS.
    mbr[446 + 4] = 7;
    Put32(&mbr[446 + 8], 2048);
    Put32(&mbr[446 + 12], uint32_t(n1));
    mbr[462 + 4] = 7;
    Put32(&mbr[462 + 8], uint32_t(start2));
    Put32(&mbr[462 + 12], uint32_t(n2));
    mbr[510] = 0x55;
    mbr[511] = 0xaa;
    std::ofstream out(disk, std::ios::binary);
    out.write(reinterpret_cast<const char*>(mbr.data()), 512);
    // 2047 empty sectors after the MBR put the first image at sector 2048, as its entry says. The
    // same gap is written again as a tail behind the second image.
    const std::vector<char> gap(2047 * 512, 0);
    out.write(gap.data(), std::streamsize(gap.size()));
    out.write(reinterpret_cast<const char*>(clear.data()), std::streamsize(clear.size()));
    out.write(reinterpret_cast<const char*>(locked.data()), std::streamsize(locked.size()));
    out.write(gap.data(), std::streamsize(gap.size()));
  }
  // Answers only the first request for a key. Any other reason, such as a key that did not fit, is
  // refused, so a wrong password ends the asking instead of repeating it.
  struct GivesPassword : IBitLockerKeyPrompt {
    int asked = 0;
    bool AskKey(const BitLockerMetadata&, BitLockerUnlock why, BitLockerSecrets* out) override {
      ++asked;
      if (why != kUnlockNeedsKey) return false;
      out->password = "anaconda";
      return true;
    }
  };
  for (int withPrompt = 0; withPrompt < 2; ++withPrompt) {
    ResetScanSettingsForTests();
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ScriptDisk(io, 0, disk, 3, "WDC", "WD800JB");
    io.Device(DiskPath(0)).replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] = LayoutEx({{2048, 1}, {start2, 2}});
    ScriptMountManager(io, {});
    GivesPassword prompt;
    IBitLockerKeyPrompt* before = SetBitLockerKeyPrompt(withPrompt ? &prompt : nullptr);
    DiskDeviceList disks;
    CollectDiskDevices(&disks);
    CCollectedPartitionDeviceInfoList records;
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&disks, &records);
    // Put back before the first ASSERT, which would leave the test at once while the setting still
    // pointed at this pass's local prompt.
    SetBitLockerKeyPrompt(before);
    ASSERT_EQ(2u, records.size());
    // Neither partition has a letter, so the records keep disk order: the suspended volume first,
    // the locked one last.
    const PARTITION_DEVICE_INFO& a = records.front();
    const PARTITION_DEVICE_INFO& b = records.back();
    // The suspended volume's NTFS boot sector is read through its view (its
    // data was shipped zeroed, so it has no label of its own).
    EXPECT_EQ(FS_NTFS, V(a.fsType));
    EXPECT_STREQ("BitLocker (AES-CBC 128; password, recovery password, clear key)", a.szLabel);
    EXPECT_EQ(2048u, V(a.Extents[0].llStartSector));
    uint8_t boot[512];
    ASSERT_TRUE(a.pDevice->ReadSectors(boot, 0, 1));
    EXPECT_EQ(0, std::memcmp(boot + 3, "NTFS    ", 8));
    if (withPrompt) {
      // Only the locked volume asks, and only once; the clear key opens the other without the
      // prompt.
      EXPECT_EQ(1, prompt.asked);
      EXPECT_EQ(FS_FAT16, V(b.fsType));  // what the To Go volume holds, not the FAT32 it shows outside
    } else {
      // Without a key the volume is still listed, with its method and protectors as the label.
      EXPECT_EQ(FS_UNKNOWN, V(b.fsType));
      EXPECT_STREQ("BitLocker (AES-XTS 128; password, recovery password)", b.szLabel);
    }
    FreeCollectedDeviceInfos(&records);
    FreeDiskDevices(&disks);
    EXPECT_EQ(0, io.openHandles);
  }
  std::remove(disk.c_str());
}

TEST(DeviceCollection, AnArrayOverTwoDisksIsOneRecordWithItsMembers) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  const std::vector<uint8_t> volume = lmxtest::ReadFileBytes(lmxtest::FixturePath("fat16.img"));
  const std::string dir = lmxtest::MakeTempDir("md-disks");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> m = mdtest::Raid1Member(volume, uint32_t(i), 3, "mirror");
    // Each disk holds one member of a three-way mirror. Members 0 and 1 are written and member 2
    // is not, which makes the array degraded.
    const std::string path = dir + "disk" + std::to_string(i) + ".img";
    ASSERT_TRUE(lmxtest::WriteFileBytes(path, m.data(), m.size()));
    ScriptDisk(io, i, path, 3, "WDC", "WD800JB");
  }
  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  ASSERT_EQ(2u, disks.size());
  CCollectedPartitionDeviceInfoList records;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&disks, &records);
  const PARTITION_DEVICE_INFO* array = nullptr;
  // Found by its label, so the test does not depend on its place in the list. The pointer stays
  // good because the list is not changed until it is freed.
  for (const PARTITION_DEVICE_INFO& r : records)
    if (std::string(r.szLabel).find("md/mirror") != std::string::npos) array = &r;
  ASSERT_NE(nullptr, array);
  EXPECT_EQ(FS_FAT16, V(array->fsType));
  EXPECT_EQ(1u, V(array->bDynamic));
  EXPECT_STREQ("LMX16 md/mirror (degraded: member 2 missing)", array->szLabel);
  // One line for each member, including the one that has no disk.
  EXPECT_STREQ("Disk 0: member 0\nDisk 1: member 1\nmember 2: missing", array->szParentDisk);
  // Unlike a basic volume, the array has an extent for each disk present, here in the order of the
  // disks.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(nullptr, V(array->Extents[i].pDisk));
    EXPECT_EQ(i, V(array->Extents[i].pDisk)->GetDiskNumber());
  }
  std::vector<uint8_t> got(volume.size());
  ASSERT_TRUE(array->pDevice->ReadSectors(got.data(), 0, volume.size() / 512));
  // The whole volume must read back byte for byte through the array although a member is missing.
  EXPECT_TRUE(got == volume);
  FreeCollectedDeviceInfos(&records);
  FreeDiskDevices(&disks);
  EXPECT_EQ(0, io.openHandles);
}
