/*
 * Checks how FAT boot sectors, directory entries, directory sectors and volume labels are read,
 * mostly on bytes built by hand. Small helpers lay out one 32-byte entry each, and the tests hand
 * those bytes straight to the parser, pack them into a 512-byte sector or write them to a memory
 * device at the sectors the boot sector implies. Many cases start from valid bytes and change one
 * field, so a wrong verdict points at the rule for that field. The label tests at the end read
 * whole volume images and are skipped where these are not present.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesystem/fat/fat_dir.h"
#include "filesystem/fat/tests/fat_test_util.h"

namespace {

// Each row is one layout with the type expected for it. Root entries take 32 bytes, 16 to a
// sector, so 112 entries fill 7 whole sectors and are accepted, while 100 would need 6.25 and are
// refused.
TEST(FatBootSectorTest, Classification) {
  struct Case {
    const char* what;
    int fat;          // 12, 16, 32
    const char* text; // type text
    int fats, spc, root, spf;
    FS_TYPE expect;
  } cases[] = {
      {"floppy", 12, "FAT12   ", 2, 1, 224, 9, FS_FAT12},
      {"FAT12 with 250 sectors per FAT", 12, "FAT12   ", 2, 1, 224, 250, FS_UNKNOWN},
      {"FAT12 with one FAT (mkfs.fat -f 1)", 12, "FAT12   ", 1, 1, 224, 9, FS_FAT12},
      {"FAT12 with three FATs", 12, "FAT12   ", 3, 1, 224, 9, FS_UNKNOWN},
      {"FAT12 with 112 root entries (mkfs.fat -r 112)", 12, "FAT12   ", 2, 1, 112, 9, FS_FAT12},
      {"FAT12 with 100 root entries (not whole sectors)", 12, "FAT12   ", 2, 1, 100, 9, FS_UNKNOWN},
      {"FAT16 with 4096 root entries (mkfs.fat -r 4096)", 16, "FAT16   ", 2, 4, 4096, 200, FS_FAT16},
      {"FAT16 text in lower case", 16, "fat16   ", 2, 4, 512, 200, FS_FAT16},
      {"FAT16 with 3 sectors per cluster", 16, "FAT16   ", 2, 3, 512, 200, FS_UNKNOWN},
      {"FAT32", 32, "FAT32   ", 2, 8, 0, 1000, FS_FAT32},
      {"FAT32 without sectors per FAT", 32, "FAT32   ", 2, 8, 0, 0, FS_UNKNOWN},
      {"no type text", 16, "NTFS    ", 2, 4, 512, 200, FS_UNKNOWN},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = MakeFatBootSector(c.fat, c.spc, 1, c.fats, c.root, 20000, c.spf, 2);
    // Overwrites the type text that MakeFatBootSector wrote, so a row can pair a text with a
    // layout that does not match it. The text is at offset 82 in a FAT32 boot sector and at 54 in
    // the other two.
    std::memcpy(s.data() + (c.fat == 32 ? 82 : 54), c.text, 8);
    FatBootSector b;
    b.Attach(s.data());
    EXPECT_EQ(c.expect, b.GetFatType()) << c.what;
  }
}

// A total of 0 leaves the 16-bit field at offset 19 empty. FAT16 then falls back to the 32-bit
// field at offset 32, while FAT12 does not and reports 0.
TEST(FatBootSectorTest, TotalSectorsByType) {
  std::vector<uint8_t> s16 = MakeFatBootSector(16, 4, 1, 2, 512, 0, 200, 2);
  PutLe32(s16.data() + 32, 123456);
  FatBootSector b;
  EXPECT_EQ(123456u, b.Attach(s16.data()).GetTotalSectors());
  std::vector<uint8_t> s12 = MakeFatBootSector(12, 1, 1, 2, 224, 0, 9, 2);
  PutLe32(s12.data() + 32, 123456);
  EXPECT_EQ(0u, b.Attach(s12.data()).GetTotalSectors());
  // Spoils the type text, so the type is no longer known. GetSectorsPerCluster and
  // GetReservedSectorCount then give 0 although the bytes are still there, but GetReservedSectors
  // still returns the stored 1.
  s12[54] = 'X';
  b.Attach(s12.data());
  EXPECT_EQ(0u, b.GetSectorsPerCluster());
  EXPECT_EQ(0u, b.GetReservedSectorCount());
  EXPECT_EQ(1u, b.GetReservedSectors());
}

// Builds one directory entry; name11 must hold at least 11 characters, padded with spaces and
// without a dot. The cluster is split over two fields: 0x123456 puts 0x0012 at offset 20 and
// 0x3456 at offset 26. Dates and times stay zero.
std::vector<uint8_t> Entry(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  PutLe16(e.data() + 20, static_cast<uint16_t>(cluster >> 16));
  PutLe16(e.data() + 26, static_cast<uint16_t>(cluster));
  PutLe32(e.data() + 28, size);
  return e;
}

// OEM bytes as the platform shows them in the ANSI code page.
std::string FromOem(const char* oem) {
  WCHAR w[16];
  // Goes through UTF-16, since there is no direct call between two code pages. The length is given
  // explicitly, so no terminator is written and the result has to be built from the returned
  // count; a failed conversion yields an empty string.
  const int n = MultiByteToWideChar(CP_OEMCP, 0, oem, static_cast<int>(std::strlen(oem)), w, 16);
  char a[32];
  const int r = WideCharToMultiByte(CP_ACP, 0, w, n, a, sizeof a, "_", nullptr);
  return std::string(a, r > 0 ? r : 0);
}

std::string ShortName(const std::vector<uint8_t>& e, BOOL noDot) {
  // Eight characters, a dot, three more and the terminator make 13.
  char out[13];
  FatDirEntry(e.data()).GetShortName(out, noDot);
  return out;
}

TEST(FatDirEntryTest, ShortNames) {
  std::vector<uint8_t> readme = Entry("README  TXT", 0x20, 3, 10);
  EXPECT_EQ("README.TXT", ShortName(readme, FALSE));
  EXPECT_EQ("MAKEFILE", ShortName(Entry("MAKEFILE   ", 0x20, 3, 10), FALSE));
  readme[0] = 0xE5;
  // The deletion mark replaces the first character, which is lost, so '#' is shown in its place.
  EXPECT_EQ("#EADME.TXT", ShortName(readme, FALSE));
  // A live name whose first character is 0xE5 is stored with 0x05 first.
  readme[0] = 0x05;
  EXPECT_EQ(FromOem("\xE5") + "EADME.TXT", ShortName(readme, FALSE));
  EXPECT_FALSE(FatDirEntry(readme.data()).IsDeleted());
  // With noDot set, base and extension are joined as one 11-character text, which is what a volume
  // label needs; trailing spaces are dropped.
  EXPECT_EQ("MY DISK", ShortName(Entry("MY DISK    ", 0x08, 0, 0), TRUE));
  EXPECT_EQ("VOLUMELABEL", ShortName(Entry("VOLUMELABEL", 0x08, 0, 0), TRUE));
}

// Short names are OEM text, and byte 12 asks for a lower-case base (0x08)
// or extension (0x10).
TEST(FatDirEntryTest, ShortNamesInLowerCaseAndFromTheOemCodePage) {
  // 0x18 sets both flags. In the last row only the ASCII letters become lower case; the OEM
  // letters 0x90 and 0x99 come through as they are.
  struct Case {
    const char* bytes;
    uint8_t flags;
    std::string want;
  } cases[] = {
      {"ICON    GIF", 0x18, "icon.gif"},
      {"ICON    GIF", 0x08, "icon.GIF"},
      {"ICON    GIF", 0x10, "ICON.gif"},
      {"ICON    GIF", 0x00, "ICON.GIF"},
      {"MAKEFILE   ", 0x18, "makefile"},
      {"A_1-\x90   TX\x99", 0x18, "a_1-" + FromOem("\x90") + ".tx" + FromOem("\x99")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<uint8_t> e = Entry(c.bytes, 0x20, 3, 10);
    e[12] = c.flags;
    EXPECT_EQ(c.want, ShortName(e, FALSE));
  }
#ifndef _WIN32
  // Code page 437 here: 0x90 is E with acute, 0x99 O with diaeresis.
  EXPECT_EQ("\xC9", FromOem("\x90"));
  EXPECT_EQ("\xD6", FromOem("\x99"));
#endif
}

// Seen from these cases, the first flag of IsValidWith asks for a plausible start cluster and
// size, the second for a valid creation date and the third for a valid last-write time. The checks
// on name and attributes apply with the first flag off too.
TEST(FatDirEntryTest, Validity) {
  std::vector<uint8_t> e = Entry("FILE    TXT", 0x20, 5, 100);
  // A DOS date keeps the day in bits 0 to 4 and the month in bits 5 to 8, so this is 0x01A1: month
  // 13, day 1.
  PutLe16(e.data() + 16, static_cast<uint16_t>((13 << 5) | 1));  // creation date, month 13
  EXPECT_FALSE(FatDirEntry(e.data()).IsValidWith(FALSE, TRUE, TRUE));
  EXPECT_TRUE(FatDirEntry(e.data()).IsValidWith(FALSE, FALSE, TRUE));
  // A zero date means that none was stored and is accepted, although month 0 and day 0 are no real
  // date.
  PutLe16(e.data() + 16, 0);
  EXPECT_TRUE(FatDirEntry(e.data()).IsValidWith(FALSE, TRUE, TRUE));
  // The hour sits in bits 11 to 15 of the write time at offset 22. Five bits can hold up to 31, so
  // 24 fits the field but is no hour of the day.
  PutLe16(e.data() + 22, static_cast<uint16_t>(24 << 11));  // hour 24
  EXPECT_FALSE(FatDirEntry(e.data()).IsValidWith(FALSE, TRUE, TRUE));
  EXPECT_TRUE(FatDirEntry(e.data()).IsValidWith(FALSE, TRUE, FALSE));

  // With the first flag set, a file needs both a start cluster and a size, while a folder must
  // have size 0, as the two DIR cases below show.
  EXPECT_FALSE(FatDirEntry(Entry("FILE    TXT", 0x20, 0, 100).data()).IsValidWith(TRUE, TRUE, TRUE));
  EXPECT_FALSE(FatDirEntry(Entry("FILE    TXT", 0x20, 5, 0).data()).IsValidWith(TRUE, TRUE, TRUE));
  EXPECT_TRUE(FatDirEntry(Entry("FILE    TXT", 0x20, 5, 0).data()).IsValidWith(FALSE, TRUE, TRUE));
  EXPECT_TRUE(FatDirEntry(Entry("DIR        ", 0x10, 0x123456, 0).data()).IsValidWith(TRUE, TRUE, TRUE));
  EXPECT_FALSE(FatDirEntry(Entry("DIR        ", 0x10, 0x123456, 512).data()).IsValidWith(TRUE, TRUE, TRUE));
  EXPECT_FALSE(FatDirEntry(Entry("BAD?    TXT", 0x20, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  EXPECT_FALSE(FatDirEntry(Entry(" AD     TXT", 0x20, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  // 0x05 first stands for 0xE5; anywhere else it is a control character.
  EXPECT_TRUE(FatDirEntry(Entry("\x05" "AD     TXT", 0x20, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  EXPECT_FALSE(FatDirEntry(Entry("B\x05" "D     TXT", 0x20, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  EXPECT_FALSE(FatDirEntry(Entry("BAD     T\x05" "T", 0x20, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  // Lower-case letters and signs such as + , ; = [ do not belong in a strict 8.3 name but are
  // accepted here.
  EXPECT_TRUE(FatDirEntry(Entry("a+b,c;=[TXT", 0x20, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  // 0x60 is the archive bit plus 0x40, which no FAT attribute uses.
  EXPECT_FALSE(FatDirEntry(Entry("FILE    TXT", 0x60, 5, 1).data()).IsValidWith(FALSE, TRUE, TRUE));
  std::vector<uint8_t> del = Entry("XILE    TXT", 0x20, 5, 1);
  del[0] = 0xE5;
  EXPECT_TRUE(FatDirEntry(del.data()).IsValidWith(FALSE, TRUE, TRUE));
  // A long-name entry is valid whatever else it holds.
  std::vector<uint8_t> lfn(32, 0xFF);
  lfn[11] = 0x0F;
  EXPECT_TRUE(FatDirEntry(lfn.data()).IsValidWith(TRUE, TRUE, TRUE));
  EXPECT_EQ(0x123456u, FatDirEntry(Entry("DIR        ", 0x10, 0x123456, 0).data()).GetFirstCluster());
}

// Builds a long-name entry from up to 13 UTF-16 units; a shorter part must end in a zero unit.
// 0x41 marks it as number 1 and the last of its set.
std::vector<uint8_t> LongEntry(const char16_t* part13) {
  std::vector<uint8_t> e(32, 0);
  e[0] = 0x41;
  e[11] = 0x0F;
  static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  bool ended = false;
  for (int i = 0; i < 13; ++i) {
    // The zero unit itself is stored and what follows is filled with 0xFFFF. Once ended is set,
    // part13 is not read again, so a short literal is not overrun: "xt" gives x, t, 0 and ten
    // fillers.
    uint16_t u = ended ? 0xFFFF : static_cast<uint16_t>(part13[i]);
    if (!ended && part13[i] == 0) ended = true;
    PutLe16(e.data() + pos[i], u);
  }
  return e;
}

TEST(FatDirEntryTest, LongNamePart) {
  char out[100];
  ASSERT_TRUE(FatDirEntry(LongEntry(u"Caf\u00e9 long.t").data()).GetLongNamePart(out));
  EXPECT_STREQ("Caf\xC3\xA9 long.t", out);  // as the tree keeps names: UTF-8
  ASSERT_TRUE(FatDirEntry(LongEntry(u"xt").data()).GetLongNamePart(out));
  EXPECT_STREQ("xt", out);  // padding after the end is never shown
  ASSERT_TRUE(FatDirEntry(LongEntry(u"\u4e2d.txt").data()).GetLongNamePart(out));
  EXPECT_STREQ("\xE4\xB8\xAD.txt", out);  // whatever the ANSI code page holds
}

TEST(FatDirEntryTest, LongNameChecks) {
  EXPECT_FALSE(IsValidLongName(nullptr));
  EXPECT_FALSE(IsValidLongName(""));
  for (const char* bad : {"a?b", "a*b", "a|b", "a\\b", "a/b", "a:b", "a\"b", "a<b", "a>b"})
    EXPECT_FALSE(IsValidLongName(bad)) << bad;
  EXPECT_TRUE(IsValidLongName("A long name.txt"));
}

TEST(FatDirSectorInfoTest, Kinds) {
  std::vector<uint8_t> sector(512, 0);
  // Copies an entry into slot i of the sector, 32 bytes per slot; a sector has 16.
  auto put = [&](int i, const std::vector<uint8_t>& e) { std::memcpy(sector.data() + 32 * i, e.data(), 32); };
  put(0, Entry(".          ", 0x10, 7, 0));
  put(1, Entry("..         ", 0x10, 3, 0));
  put(2, Entry("FILE    TXT", 0x20, 9, 5));
  std::memset(sector.data() + 96, '?', 32);  // garbage
  FatDirSectorInfo info;
  EXPECT_TRUE(info.Analyze(sector.data()));
  // Kind 2 is a sector that starts a folder, known by its dot entries. Neither these nor the
  // garbage in the fourth slot count as entries, so one file is left.
  EXPECT_EQ(2, info.kind);
  EXPECT_EQ(7u, info.dotCluster);
  EXPECT_EQ(3u, info.dotDotCluster);
  EXPECT_EQ(1u, info.entryCount);

  std::fill(sector.begin(), sector.end(), 0);
  put(0, Entry("A       TXT", 0x20, 9, 5));
  put(1, Entry("B       TXT", 0x20, 10, 5));
  put(2, Entry("C       TXT", 0x20, 11, 5));
  EXPECT_TRUE(info.Analyze(sector.data()));
  // Without dot entries the sector is kind 1, recognised by its entries alone; three good ones are
  // enough here.
  EXPECT_EQ(1, info.kind);
  EXPECT_EQ(3u, info.entryCount);

  // Two live files cannot start at the same cluster, so a repeated number marks the sector as
  // something other than a directory.
  put(1, Entry("B       TXT", 0x20, 9, 5));  // same first cluster as A
  EXPECT_FALSE(info.Analyze(sector.data()));

  // A single entry with no dot entries beside it is too little evidence, and the result fields go
  // back to zero.
  std::fill(sector.begin(), sector.end(), 0);
  put(0, Entry("A       TXT", 0x20, 9, 5));
  EXPECT_FALSE(info.Analyze(sector.data()));
  EXPECT_EQ(0, info.kind);
  EXPECT_EQ(0u, info.entryCount);
}

TEST(FatTableStartTest, Forms) {
  auto start = [](std::vector<uint8_t> b) {
    b.resize(512, 0);
    return IsFatTableStart(b.data());
  };
  EXPECT_TRUE(start({0xF8, 0xFF, 0xFF, 0xFF}));
  // In FAT12 the two reserved entries fill three bytes, here 0xFF0 and 0xFFF. The fourth byte
  // already belongs to cluster 2 and may hold anything.
  EXPECT_TRUE(start({0xF0, 0xFF, 0xFF, 0x12}));
  EXPECT_TRUE(start({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_FALSE(start({0xF8, 0xFF, 0x00, 0xFF}));
  EXPECT_TRUE(HasBootSignature(MakeFatBootSector(12, 1, 1, 2, 224, 2880, 9, 2).data()));
  EXPECT_FALSE(IsValidFatClusterNumber(1));
  EXPECT_TRUE(IsValidFatClusterNumber(0x0FFFFFEF));
  EXPECT_FALSE(IsValidFatClusterNumber(0x0FFFFFF0));
}

// The data area starts at sector 32 + 2 * 300 = 632, so with one sector per cluster, clusters 2
// and 3 are sectors 632 and 633. The reader must notice that the chain returns to cluster 2, or it
// would go on forever.
TEST(VolumeLabelReaderTest, Fat32RootChainThatLoopsEnds) {
  // FAT32 with the root chain 2 -> 3 -> 2 and no label anywhere.
  MemoryDevice dev(4096);
  std::vector<uint8_t> boot = MakeFatBootSector(32, 1, 32, 2, 0, 4096, 300, 2);
  dev.Write(0, boot.data(), 512);
  std::vector<uint8_t> fat(512, 0);
  PutLe32(fat.data(), 0x0FFFFFF8);
  PutLe32(fat.data() + 4, 0x0FFFFFFF);
  // FAT32 entries take four bytes, so offset 8 is cluster 2 and offset 12 is cluster 3.
  PutLe32(fat.data() + 8, 3);
  PutLe32(fat.data() + 12, 2);
  dev.Write(32, fat.data(), 512);
  std::vector<uint8_t> dir(512, 0);
  std::vector<uint8_t> f = Entry("FILE    TXT", 0x20, 9, 5);
  std::memcpy(dir.data(), f.data(), 32);
  dev.Write(32 + 600, dir.data(), 512);
  dev.Write(32 + 601, dir.data(), 512);
  FatBootSector b;
  b.Attach(boot.data());
  ASSERT_EQ(FS_FAT32, b.GetFatType());
  char label[100] = {};
  VolumeLabelReader r(&dev);
  EXPECT_FALSE(r.ReadFatLabel(0, b, label));
  EXPECT_STREQ("", label);
  // With a label in the second cluster it is found.
  std::vector<uint8_t> l = Entry("MY LABEL   ", 0x08, 0, 0);
  // The label goes into the second slot of cluster 3 only, so it is found only if the reader
  // follows the chain and passes over the file entry before it.
  std::memcpy(dir.data() + 32, l.data(), 32);
  dev.Write(32 + 601, dir.data(), 512);
  EXPECT_TRUE(r.ReadFatLabel(0, b, label));
  EXPECT_STREQ("MY LABEL", label);
}

}  // namespace

#include "platform/testsupport/testsupport.h"
#include "storage/ntfs_boot_sector.h"

namespace {

TEST(VolumeLabelReaderTest, LabelsOfTheFixtureVolumes) {
  struct Case {
    const char* image;
    const char* label;
  } cases[] = {{"fat12.img", "LMX12"}, {"fat16.img", "LMX16"}, {"fat32.img", "LMX32"}};
  for (const Case& c : cases) {
    // One missing image skips the whole test, including the rows after it.
    if (!lmxtest::FixtureExists(c.image)) GTEST_SKIP() << "no fixture images";
    MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(c.image)));
    uint8_t boot[512];
    ASSERT_TRUE(dev.ReadSectors(boot, 0, 1));
    FatBootSector b;
    b.Attach(boot);
    char label[100] = {};
    EXPECT_TRUE(VolumeLabelReader(&dev).ReadFatLabel(0, b, label)) << c.image;
    EXPECT_STREQ(c.label, label);
  }
}

// The byte at offset 0x40 of an NTFS boot sector is signed. A negative value is a power of two in
// bytes, so 0xF8, which is -8, stands for 256.
TEST(VolumeLabelReaderTest, NtfsLabelAndAGarbledRecordSize) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath("ntfs.img")));
  uint8_t boot[512];
  ASSERT_TRUE(dev.ReadSectors(boot, 0, 1));
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.Assign(boot));
  char label[100] = {};
  EXPECT_TRUE(VolumeLabelReader(&dev).ReadNtfsLabel(0, dbr, label));
  EXPECT_STREQ("LMXNTFS", label);
  // A record size below what the parser reads is refused, not read into a short buffer.
  boot[0x40] = 0xF8;  // 2^8 = 256 bytes
  CNTFSDBR bad;
  ASSERT_TRUE(bad.Assign(boot));  // the boot-sector check does not look at the record size
  char l2[100] = {};
  EXPECT_FALSE(VolumeLabelReader(&dev).ReadNtfsLabel(0, bad, l2));
}

}  // namespace
