/*
 * Checks that a volume's file system, label and size are told correctly from its on-disk
 * structures, for FAT, NTFS, EXT, HFS+ and unrecognisable data. Volumes come either from fixture
 * images, whose tests skip when an image is missing, or from bytes written into a MemoryDevice,
 * where one field at a time can be made wrong. Most checks go through RecognizeVolume. Others
 * build the recogniser list, let FindRecognizedVolume choose from it and then destroy it, or call
 * one recogniser or the boot-sector test directly. Where dumpe2fs or fsck.fat is installed, its
 * output is the reference instead of constants.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/ext2_superblock.h"
#include "storage/recognition_checks.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"
#include "storage/volume_device.h"
#include "storage/volume_recognition.h"

namespace {

// These write little-endian, lowest byte first, whatever the host's order: Put16 of 512 stores 00
// 02. They go byte by byte, so odd offsets such as 0x0B or 17 need no alignment. The caller must
// leave room for the full width.
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

// Writes just the fields below and leaves the other bytes alone, so the sector must be zeroed
// beforehand; byte 0x10, for one, has to be 0 for NTFS. The total is the file system's own count,
// which is one less than the volume when the backup boot sector follows it.
void MakeNtfsBoot(uint8_t* s, uint64_t total) {
  std::memcpy(s + 3, "NTFS    ", 8);
  Put16(s + 0x0B, 512);
  s[0x0D] = 8;
  Put64(s + 0x28, total);
  Put64(s + 0x30, 4);
  s[0x40] = 0xF6;
  s[510] = 0x55;
  s[511] = 0xAA;
}

// A total below 65536 goes into the 16-bit count at 19 with the 32-bit count at 32 zero; a larger
// one goes the other way round. So 64 gives 64 and 0, and 100000 gives 0 and 100000. Bytes not
// listed here keep their old contents, so a reused sector must be cleared first.
void MakeFat16Boot(uint8_t* s, uint32_t total) {
  s[13] = 4;
  Put16(s + 14, 4);
  s[16] = 2;
  Put16(s + 17, 512);
  Put16(s + 19, total < 65536 ? uint16_t(total) : 0);
  Put16(s + 22, 32);
  Put32(s + 32, total < 65536 ? 0 : total);
  std::memcpy(s + 54, "FAT16   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
}

struct FixtureVolume {
  const char* image;
  FS_TYPE type;
  const char* label;
  int64_t sizeDelta;  // file-system sectors relative to the image's
};

}  // namespace

TEST(Recognition, FixtureVolumes) {
  const FixtureVolume volumes[] = {
      {"ntfs.img", FS_NTFS, "LMXNTFS", -1},      // the backup boot sector follows the count
      {"fat12.img", FS_FAT12, "LMX12", 0},      {"fat16.img", FS_FAT16, "LMX16", 0},
      {"fat32.img", FS_FAT32, "LMX32", 0},      {"ext2-128.img", FS_EXT2, "ext2-128", 0},
      {"ext2-256.img", FS_EXT2, "ext2-256", 0}, {"ext3-128.img", FS_EXT3, "ext3-128", 0},
      {"ext3-256.img", FS_EXT3, "ext3-256", 0},
      {"ext4-1k.img", FS_EXT4, "ext4-1k", 0},   {"ext4-4k.img", FS_EXT4, "ext4-4k", 0},
      {"ext4-inline.img", FS_EXT4, "ext4-inline", 0}, {"ext3-kernel.img", FS_EXT3, "ext3-kernel", 0},
  };
  // Starts from reset scan settings, so that the result does not depend on tests that ran earlier
  // in the process.
  ResetScanSettingsForTests();
  for (const FixtureVolume& v : volumes) {
    // GTEST_SKIP returns from the whole test, so the first missing image also ends the check of
    // those after it.
    if (!lmxtest::FixtureExists(v.image)) GTEST_SKIP() << "fixture images not made";
    CImageFileDevice image(lmxtest::FixturePath(v.image).c_str());
    ASSERT_TRUE(image.IsOpen()) << v.image;
    RecognizedVolume r = RecognizeVolume(&image, 0);
    EXPECT_EQ(v.type, r.type) << v.image;
    EXPECT_STREQ(v.label, r.label) << v.image;
    // Compared as signed numbers because the delta can be negative: an NTFS image of N sectors
    // must report N - 1.
    EXPECT_EQ(int64_t(image.GetTotalSectors()) + v.sizeDelta, int64_t(r.totalSectors)) << v.image;
  }
}

// Features the reader does not read: the kernel-made ext4 volume with one of them set is no volume.
TEST(Recognition, Ext4WithAFeatureTheReaderCannotReadIsRefused) {
  if (!lmxtest::FixtureExists("ext4-1k.img")) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath("ext4-1k.img"));
  for (uint32_t incompat : {0x10000u, 0x0001u, 0x1000u}) {
    MemoryDevice dev(bytes);
    // The EXT superblock starts at byte 1024, which is sector 2, and its incompatible-feature mask
    // is at offset 96. The new bit is ORed in, so the features the volume already has stay set and
    // the added one alone can cause the refusal.
    uint8_t* sb = dev.Sector(2);
    Put32(sb + 96, Ext2Le32(sb + 96) | incompat);
    EXPECT_EQ(FS_UNKNOWN, RecognizeVolume(&dev, 0).type) << std::hex << incompat;
  }
  // The control: the same bytes without an added bit are still EXT4, so the refusals above are not
  // due to the image itself.
  MemoryDevice plain(bytes);
  EXPECT_EQ(FS_EXT4, RecognizeVolume(&plain, 0).type);
}

TEST(Recognition, RecognisersInOrderNtfsFatExt2Exfat) {
  // One sector cannot pass both boot-sector tests (byte 0x10 is the FAT count
  // and must be 0 for NTFS), so the order shows in the list itself.
  MemoryDevice dev(64);
  // 63 sectors on a device of 64 leave the last one for the backup boot sector.
  MakeNtfsBoot(dev.Sector(0), 63);
  VolumeAnalyzerList* list = CreateVolumeAnalyzers(&dev, 0);
  // Families appended to the kinds' list are tried after these.
  ASSERT_LE(4u, list->size());
  auto it = list->begin();
  EXPECT_NE(nullptr, dynamic_cast<CNtfsVolumeAnalyze*>(*it++));
  EXPECT_NE(nullptr, dynamic_cast<CFatVolumeAnalyze*>(*it++));
  EXPECT_NE(nullptr, dynamic_cast<CExt2VolumeAnalyze*>(*it++));
  EXPECT_NE(nullptr, dynamic_cast<CExfatVolumeAnalyze*>(*it++));
  // The result is an element of the list, not a separate object, so it must be queried before
  // DestroyVolumeAnalyzers is called.
  IVolume* v = FindRecognizedVolume(list);
  EXPECT_EQ(list->front(), v);
  EXPECT_EQ(FS_NTFS, v->GetFileSystemType());
  EXPECT_EQ(63u, v->GetTotalSectors());
  DestroyVolumeAnalyzers(list);
  EXPECT_EQ(FS_NTFS, DetectFileSystemType(dev.Sector(0)));
  MakeFat16Boot(dev.Sector(1), 64);
  EXPECT_EQ(FS_FAT16, DetectFileSystemType(dev.Sector(1)));
}

// With no match the caller still gets a usable object, the last in the list. A non-null result is
// therefore no proof of a recognised volume; the type has to be checked.
TEST(Recognition, NothingRecognisedGivesTheLastRecogniser) {
  MemoryDevice dev(64);
  VolumeAnalyzerList* list = CreateVolumeAnalyzers(&dev, 0);
  IVolume* v = FindRecognizedVolume(list);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(list->back(), v);
  EXPECT_EQ(FS_UNKNOWN, v->GetFileSystemType());
  EXPECT_EQ(0u, v->GetTotalSectors());
  char label[40];
  // Filled with x so that the empty string below can only come from GetVolumeLabel writing the
  // terminator.
  std::memset(label, 'x', sizeof label);
  v->GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ("", label);
  DestroyVolumeAnalyzers(list);
  EXPECT_EQ(FS_UNKNOWN, DetectFileSystemType(dev.Sector(0)));
}

TEST(Recognition, FailedReadsGiveUnknownFromAll) {
  MemoryDevice dev(64);
  MakeNtfsBoot(dev.Sector(0), 63);
  // Set before the recognisers are created, so reads made during their construction fail too. The
  // boot sector is valid NTFS, which leaves the failed reads as the reason for the unknown type.
  dev.failAll = true;
  VolumeAnalyzerList* list = CreateVolumeAnalyzers(&dev, 0);
  for (IVolume* v : *list) {
    EXPECT_EQ(FS_UNKNOWN, v->GetFileSystemType());
    EXPECT_EQ(0u, v->GetTotalSectors());
  }
  DestroyVolumeAnalyzers(list);
}

TEST(Recognition, NtfsSizeAbove32Bits) {
  MemoryDevice dev(16);
  // The count needs 33 bits; cut to 32 it would read 0x23456789. It is also far larger than the
  // 16-sector device, so the recogniser must report the boot sector's figure without limiting it
  // to the device.
  MakeNtfsBoot(dev.Sector(0), 0x123456789ULL);
  CNtfsVolumeAnalyze v(&dev, 0);
  EXPECT_EQ(FS_NTFS, v.GetFileSystemType());
  EXPECT_EQ(0x123456789ULL, v.GetTotalSectors());
}

TEST(Recognition, LabelCopyLengths) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice image(lmxtest::FixturePath("fat16.img").c_str());
  CFatVolumeAnalyze v(&image, 0);
  ASSERT_EQ(FS_FAT16, v.GetFileSystemType());
  // The z filling shows which bytes the call touches. Given 200 bytes, it writes the label, zeroes
  // up to index 99 and leaves the rest, so it never fills more than 100.
  std::vector<char> big(200, 'z');
  v.GetVolumeLabel(big.data(), 200);
  EXPECT_STREQ("LMX16", big.data());
  for (int i = 5; i < 100; ++i) EXPECT_EQ(0, big[i]) << i;
  for (int i = 100; i < 200; ++i) EXPECT_EQ('z', big[i]) << i;
  std::vector<char> small(20, 'z');
  // With a length of 11 the last byte inside the limit, index 10, is zero and index 11 is
  // untouched: the length includes the terminator.
  v.GetVolumeLabel(small.data(), 11);
  EXPECT_EQ(0, small[10]);
  EXPECT_EQ('z', small[11]);
}

TEST(Recognition, FatClassification) {
  uint8_t s[512];
  // Clears the sector before each variant, so no field of the previous case remains. The default
  // case resembles a floppy: 1 reserved sector, 2 FATs of 9 and 224 root entries (14 sectors) take
  // 33 of 2880 sectors, leaving 2847 clusters of one sector.
  auto fat12 = [&](uint16_t rootEntries, uint16_t fatSize, uint8_t fats) {
    std::memset(s, 0, sizeof s);
    s[13] = 1;
    Put16(s + 14, 1);
    s[16] = fats;
    Put16(s + 17, rootEntries);
    Put16(s + 19, 2880);
    Put16(s + 22, fatSize);
    std::memcpy(s + 54, "FAT12   ", 8);
    s[510] = 0x55;
    s[511] = 0xAA;
  };
  fat12(224, 9, 2);
  EXPECT_EQ(FS_FAT12, DetectFileSystemType(s));
  // 4096 entries of 12 bits fill 6144 bytes, or 12 sectors, so a FAT12 table of 250 sectors is
  // implausible.
  fat12(224, 250, 2);
  EXPECT_EQ(FS_UNKNOWN, DetectFileSystemType(s));
  fat12(224, 9, 1);  // mkfs.fat -f 1
  EXPECT_EQ(FS_FAT12, DetectFileSystemType(s));
  fat12(224, 9, 0);
  EXPECT_EQ(FS_UNKNOWN, DetectFileSystemType(s));
  // 100 root entries of 32 bytes make 3200 bytes, which is not a whole number of 512-byte sectors.
  fat12(100, 9, 2);
  EXPECT_EQ(FS_UNKNOWN, DetectFileSystemType(s));
  fat12(224, 9, 2);
  Put16(s + 19, 0);
  Put32(s + 32, 5000);
  EXPECT_EQ(0u, FatBootSector().Attach(s).GetTotalSectors());  // FAT12 reads the 16-bit count only
  std::memset(s, 0, sizeof s);
  MakeFat16Boot(s, 100000);
  // The type string in lower case must be accepted as well.
  std::memcpy(s + 54, "fat16   ", 8);
  EXPECT_EQ(FS_FAT16, DetectFileSystemType(s));
  EXPECT_EQ(100000u, FatBootSector().Attach(s).GetTotalSectors());
}

// A FAT32 root chain that loops (2 -> 3 -> 2) and holds no label ends.
TEST(Recognition, Fat32RootChainLoopEnds) {
  // The layout follows from the fields below: 32 reserved sectors and 2 FATs of 1 sector put the
  // data at sector 34, so with one sector per cluster, cluster 2 is sector 34 and cluster 3 is
  // sector 35.
  MemoryDevice dev(200);
  uint8_t* s = dev.Sector(0);
  s[13] = 1;
  Put16(s + 14, 32);
  s[16] = 2;
  Put32(s + 32, 0xFFFFFFF0);  // a count that would allow billions of clusters
  Put32(s + 36, 1);
  Put32(s + 44, 2);
  std::memcpy(s + 82, "FAT32   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  uint8_t* fat = dev.Sector(32);
  // FAT32 entries are 4 bytes wide, so cluster 2's entry is at offset 8 and cluster 3's at 12.
  // Each points to the other, and no end mark is ever reached.
  Put32(fat + 8, 3);
  Put32(fat + 12, 2);
  // Root clusters 2 and 3 hold one ordinary file entry each, and no label.
  for (int c = 0; c < 2; ++c) std::memcpy(dev.Sector(34 + c), "FILE    TXT", 11);
  // Taken before the recogniser is built, so the limit of 20 covers its construction as well as
  // the label search. Without a stop for loops, the search could go on for as long as the huge
  // cluster count allows.
  int before = dev.reads;
  CFatVolumeAnalyze v(&dev, 0);
  EXPECT_EQ(FS_FAT32, v.GetFileSystemType());
  char label[100];
  v.GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ("", label);
  EXPECT_LT(dev.reads - before, 20);
}

// The EXT recogniser is asked directly, so it must refuse the NTFS volume by its own checks, not
// because an earlier recogniser claimed it.
TEST(Recognition, Ext2OnNtfsIsUnknown) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice image(lmxtest::FixturePath("ntfs.img").c_str());
  CExt2VolumeAnalyze v(&image, 0);
  EXPECT_EQ(FS_UNKNOWN, v.GetFileSystemType());
}

#ifndef _WIN32
namespace {
// "Name:   value" lines of dumpe2fs -h, by name.
std::map<std::string, std::string> SuperBlockFields(const std::string& image) {
  std::map<std::string, std::string> fields;
  FILE* p = popen(("dumpe2fs -h '" + image + "' 2>/dev/null").c_str(), "r");
  if (!p) return fields;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    // Splits at the first colon, so a value that itself contains colons, such as a time, stays
    // whole.
    size_t colon = s.find(':');
    if (colon == std::string::npos) continue;
    size_t v = s.find_first_not_of(" \t", colon + 1);
    size_t end = s.find_last_not_of("\r\n");
    // A line with nothing after the colon gives an empty value. For "Name:" and a newline, v is 5
    // (the newline) and end is 4 (the colon), hence the test v > end; without it the length would
    // wrap around.
    fields[s.substr(0, colon)] = v == std::string::npos || v > end ? "" : s.substr(v, end - v + 1);
  }
  pclose(p);
  return fields;
}
}  // namespace

// Type, size and label of the EXT fixture volumes as dumpe2fs reads them, and
// the superblock's own inode size kept (256 on ext3-256).
TEST(Recognition, Ext2VolumesMatchDumpe2fs) {
  if (std::system("command -v dumpe2fs >/dev/null 2>&1") != 0) LMX_SKIP_OR_FAIL_UNDER_CI("dumpe2fs missing");
  for (const char* name : {"ext2-128.img", "ext3-256.img"}) {
    if (!lmxtest::FixtureExists(name)) GTEST_SKIP() << "fixture images not made";
    std::map<std::string, std::string> f = SuperBlockFields(lmxtest::FixturePath(name));
    // Looking up a missing name in the map yields an empty string, so a failed dumpe2fs run stops
    // here rather than making std::stoull throw below.
    ASSERT_FALSE(f["Block count"].empty()) << name;
    CImageFileDevice image(lmxtest::FixturePath(name).c_str());
    ASSERT_TRUE(image.IsOpen()) << name;
    RecognizedVolume r = RecognizeVolume(&image, 0);
    bool journal = f["Filesystem features"].find("has_journal") != std::string::npos;
    EXPECT_EQ(journal ? FS_EXT3 : FS_EXT2, r.type) << name;
    // dumpe2fs counts in file-system blocks and the recogniser in 512-byte sectors: 1000 blocks of
    // 4096 bytes would be 8000 sectors.
    EXPECT_EQ(std::stoull(f["Block count"]) * std::stoull(f["Block size"]) / 512, r.totalSectors) << name;
    EXPECT_EQ(f["Filesystem volume name"], std::string(r.label)) << name;
    uint8_t bytes[kExt2SuperBlockSize];
    // Sectors 2 and 3 are bytes 1024 to 2047, where the superblock lies.
    ASSERT_TRUE(image.ReadSectors(bytes, 2, 2));
    CExt2SuperBlock sb(bytes);
    sb.Normalize();
    EXPECT_EQ(std::stoul(f["Inode size"]), sb.InodeSize()) << name;
  }
}
#endif

// Recognition refuses the inode sizes the EXT2 reader cannot use and keeps
// the ones it can.
TEST(Recognition, Ext2SuperBlockRulesOfTheReader) {
  if (!lmxtest::FixtureExists("ext3-256.img")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> img = lmxtest::ReadFileBytes(lmxtest::FixturePath("ext3-256.img"));
  ASSERT_GE(img.size(), 2048u);
  // One change to the image: value is written at offset in width bytes, and a width of 0 leaves
  // the image as it was. Offset 1024 + 88 is the superblock's inode size. A size of 0 is still
  // accepted, unlike the other wrong sizes.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
    FS_TYPE type;
  } cases[] = {
      {"as made", 0, 0, 0, FS_EXT3},
      {"inode size 96", 1024 + 88, 96, 2, FS_UNKNOWN},
      {"inode size above the block size", 1024 + 88, 2048, 2, FS_UNKNOWN},
      {"inode size not a power of two", 1024 + 88, 384, 2, FS_UNKNOWN},
      {"inode size 0 in a revision-1 superblock", 1024 + 88, 0, 2, FS_EXT3},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    std::vector<uint8_t> bytes = img;
    if (c.width == 2) Put16(&bytes[c.offset], uint16_t(c.value));
    if (c.width == 4) Put32(&bytes[c.offset], c.value);
    MemoryDevice dev(std::move(bytes));
    RecognizedVolume r = RecognizeVolume(&dev, 0);
    EXPECT_EQ(c.type, r.type) << c.what;
  }
}

// Fixes the numeric codes as well as the names: 0 to 5 must stay in this order, and codes without
// a name give UNKNOWN instead of failing.
TEST(Recognition, TypeNames) {
  const char* names[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(names[i], GetFileSystemTypeName(i));
  EXPECT_STREQ("UNKNOWN", GetFileSystemTypeName(6));
  EXPECT_STREQ("UNKNOWN", GetFileSystemTypeName(7));
  EXPECT_STREQ("EXT4", GetFileSystemTypeName(FS_EXT4));
  const char* layouts[] = {"SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5"};
  for (int code = 2; code <= 6; ++code) EXPECT_STREQ(layouts[code - 2], GetDynamicVolumeTypeName(code - 2));
  EXPECT_STREQ("UNKNOWN", GetDynamicVolumeTypeName(5));
}

#ifndef _WIN32  // fsck.fat counts them too
// FAT32's free clusters are counted in its FAT (the fixture's count is
// fsck.fat's); FSInfo is checked against it: its copy at sector 7, read when
// sector 1 is gone, still holds the formatter's count (mtools updates only
// the first), and a count that the FAT does not bear out is not believed.
TEST(FatFsInfo, TheFreeCountIsTheFatsAndFsInfoIsCheckedAgainstIt) {
  if (!lmxtest::FixtureExists("fat32.img")) GTEST_SKIP() << "fixture images not made";
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath("fat32.img"));
  ASSERT_GT(bytes.size(), 8u * 512);
  // fsck.fat ends with used and total clusters, as in "12/1000 clusters", which sed turns into "12
  // 1000". If the tool is absent the output is empty and sscanf below does not find two numbers.
  const std::string fsck =
      lmxtest::ShellOutput("fsck.fat -n -v '" + lmxtest::FixturePath("fat32.img") +
                           "' 2>/dev/null | sed -n 's/.* \\([0-9]*\\)\\/\\([0-9]*\\) clusters$/\\1 \\2/p'");
  unsigned used = 0, total = 0;
  if (std::sscanf(fsck.c_str(), "%u %u", &used, &total) != 2) LMX_SKIP_OR_FAIL_UNDER_CI("fsck.fat missing");
  // The damage done to FSInfo and what must follow. The counted figure has to be the same in all
  // three cases, since it comes from the FAT; what differs is which copy was read and whether its
  // count agrees.
  struct Case {
    const char* what;
    uint64_t zeroSector;  // 0: none
    uint32_t lie;         // written as FSInfo's free count, 0: none
    bool holds, fromBackup;
  } cases[] = {{"as made", 0, 0, true, false},
               {"FSInfo gone", 1, 0, false, true},
               {"a free count that lies", 0, 16, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = bytes;
    if (c.zeroSector) std::memset(&b[c.zeroSector * 512], 0, 512);
    // FSInfo is in sector 1 and its free count at offset 488 of it. The copy at sector 7 is left
    // alone, yet the false count must not send the reader there: the first copy is still found.
    if (c.lie) Put32(&b[512 + 488], c.lie);
    MemoryDevice device(b);
    FatBootSector boot;
    ASSERT_TRUE(boot.Attach(b.data()).IsFat32());
    const FatFreeCount f = CountFatFreeClusters(&device, 0, boot);
    EXPECT_EQ(total, f.clusters);
    // Free clusters are the total less the used: 12 used of 1000 would leave 988.
    EXPECT_EQ(total - used, f.counted);
    EXPECT_TRUE(f.info.found);
    EXPECT_EQ(c.fromBackup, f.info.fromBackup);
    EXPECT_EQ(c.holds, f.InfoHolds());
  }
}
#endif

namespace {
// An HFS+ volume header of 1000 blocks of 4096 bytes, its catalog at block 10.
void MakeHfsPlusHeader(uint8_t* h) {
  std::memset(h, 0, 512);
  // HFS+ stores numbers big-endian, so this writes the highest of n bytes first: 0x482B in 2 bytes
  // becomes 48 2B.
  auto be = [](uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
  };
  be(h, 0x482B, 2);
  be(h + 2, 4, 2);
  be(h + 40, 4096, 4);
  be(h + 44, 1000, 4);
  // The catalog's fork data starts at offset 272. Its size of 8192 bytes, its total of 2 blocks
  // and its first extent, 2 blocks from block 10, must agree: 2 blocks of 4096 are 8192 bytes.
  be(h + 272 + 4, 8192, 4);
  be(h + 272 + 12, 2, 4);
  be(h + 272 + 16, 10, 4);
  be(h + 272 + 20, 2, 4);
}
}  // namespace

TEST(Recognition, HfsPlusFromItsHeaderItsCopyOrInsideAnHfsWrapper) {
  // 1000 blocks of 4096 bytes are exactly 8000 sectors, so the device ends where the volume does
  // and the copy's place, 8000 - 2 = 7998, can be worked out from the device size.
  MemoryDevice dev(8000);
  MakeHfsPlusHeader(dev.Sector(2));
  RecognizedVolume r = RecognizeVolume(&dev, 0);
  EXPECT_EQ(r.type, FS_HFSPLUS);
  EXPECT_EQ(r.totalSectors, 8000u);
  EXPECT_STREQ(GetFileSystemTypeName(FS_HFSPLUS), "HFS+");
  // The header gone: the copy 1024 bytes before the end.
  std::memset(dev.Sector(2), 0, 512);
  MakeHfsPlusHeader(dev.Sector(7998));
  r = RecognizeVolume(&dev, 0);
  EXPECT_EQ(r.type, FS_HFSPLUS);
  EXPECT_STREQ(r.copy, "volume header copy at sector 7998");
  // An HFS wrapper whose embedded volume starts at its sector 40.
  MemoryDevice wrapped(8100);
  // The wrapper's own header is in sector 2, like that of a plain HFS+ volume. The embedded
  // volume's start is the first allocation block's sector plus the block number times the block
  // size in sectors: 8 + 32 * 1 = 40.
  uint8_t* mdb = wrapped.Sector(2);
  mdb[0] = 0x42, mdb[1] = 0x44;
  mdb[0x14 + 2] = 0x02;  // 512-byte allocation blocks
  mdb[0x1D] = 8;         // first allocation block at sector 8
  mdb[0x7C] = 0x48, mdb[0x7D] = 0x2B;
  mdb[0x7F] = 32;                      // embedded from block 32
  mdb[0x80] = 0x1F, mdb[0x81] = 0x40;  // 8000 blocks
  // The embedded volume's header is 1024 bytes after its start: sector 40 + 2.
  MakeHfsPlusHeader(wrapped.Sector(42));
  r = RecognizeVolume(&wrapped, 0);
  EXPECT_EQ(r.type, FS_HFSPLUS);
  EXPECT_STREQ(r.copy, "HFS wrapper, HFS+ volume at sector 40");
}

namespace {
// Counts the reads that touch each of the first sectors.
class FirstSectorReads : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  // Counts a sector once per request that covers it, before the read is passed on, so a failed
  // read counts too. The limit of 8 keeps large reads from filling the map.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    for (uint64_t s = first; s < first + count && s < 8; ++s) ++touched[s];
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  std::map<uint64_t, int> touched;
};
}  // namespace

TEST(Recognition, TheExtRecogniserReadsTheVolumeStartOnce) {
  // An image reader that inflates chunks pays for every read of the start again.
  if (!lmxtest::FixtureExists("ext4-4k.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice image(lmxtest::FixturePath("ext4-4k.img").c_str());
  ASSERT_TRUE(image.IsOpen());
  // The image is read whole beforehand and served from memory, so this loading is not part of the
  // counts.
  std::vector<uint8_t> bytes(size_t(image.GetTotalSectors()) * kSectorSize);
  ASSERT_TRUE(image.ReadSectors(bytes.data(), 0, image.GetTotalSectors()));
  FirstSectorReads device(bytes);
  // Called directly rather than through RecognizeVolume, so that reads by other recognisers are
  // not counted.
  const recognition::Ext2Recognition r = recognition::RecognizeExt2(&device, 0);
  EXPECT_EQ(FS_EXT4, r.type);
  // Exactly one read is required: a sector never read gives 0 from the map and fails too. These
  // four sectors are the first 1024 bytes and the superblock after them.
  for (uint64_t s = 0; s < 4; ++s) EXPECT_EQ(1, device.touched[s]) << "sector " << s;
}
