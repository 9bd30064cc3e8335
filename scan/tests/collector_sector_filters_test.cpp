// The quick tests the collectors make of every sector before their full
// checks: they may only turn away sectors the full checks would turn away.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filesystem/exfat/exfat_dir.h"
#include "scan/exfat_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/ntfs_builtin_tables.h"
#include "scan/ntfs_system_file_evidence.h"
#include "scan/tests/scan_test_util.h"
#include "storage/fat_boot_sector.h"
#include "storage/ntfs_boot_sector.h"

using scantest::LoadFixture;

namespace {

// Whether the exFAT collector takes anything from an entry of the sector: a
// set it decodes, or a bitmap or up-case entry of a root folder.
bool ExfatSectorGivesEvidence(const uint8_t* sector) {
  for (size_t off = 0; off + kExfatEntrySize <= 512; off += kExfatEntrySize) {
    const uint8_t t = sector[off];
    if (t == kExfatTypeBitmap || t == kExfatTypeUpcase) return true;
    if (DecodeExfatEntrySet(sector + off, 512 - off, nullptr) == kExfatSet) return true;
  }
  return false;
}

}  // namespace

// Every sector of the real volumes (live and deleted sets, the root folder,
// the up-case table, file data), and each of them with one entry's type byte
// set to every value: the quick test passes wherever an entry gives evidence,
// and turns away every sector without an entry of a type it takes.
TEST(CollectorSectorFilters, ExfatSectorsWithEvidenceAreNeverTurnedAway) {
  SCAN_NEEDS_FIXTURES("exfat.img", "exfat-wiped.img");
  uint64_t withEvidence = 0, turnedAway = 0;
  for (const char* name : {"exfat.img", "exfat-wiped.img"}) {
    std::vector<uint8_t> img = LoadFixture(name);
    ASSERT_GE(img.size(), 512u) << name;
    for (size_t at = 0; at + 512 <= img.size(); at += 512) {
      const uint8_t* sector = img.data() + at;
      const bool evidence = ExfatSectorGivesEvidence(sector);
      withEvidence += evidence;
      const bool passes = ExfatSectorHasEntryOfInterest(sector);
      turnedAway += !passes;
      ASSERT_TRUE(passes || !evidence) << name << " sector " << at / 512;
    }
    // Entry sets and root folders with one type byte changed, at each place.
    for (size_t at = 0; at + 512 <= img.size(); at += 512) {
      if (!ExfatSectorGivesEvidence(img.data() + at)) continue;
      uint8_t sector[512];
      for (size_t off = 0; off < 512; off += kExfatEntrySize) {
        for (int v = 0; v < 256; ++v) {
          std::memcpy(sector, img.data() + at, 512);
          sector[off] = static_cast<uint8_t>(v);
          if (ExfatSectorGivesEvidence(sector)) {
            ASSERT_TRUE(ExfatSectorHasEntryOfInterest(sector)) << name << " sector " << at / 512 << " at " << off;
          }
        }
      }
    }
  }
  EXPECT_GT(withEvidence, 10u);
  EXPECT_GT(turnedAway, 1000u);
  // Sectors of nothing but zeros, of text and of one repeated type byte.
  struct Case {
    uint8_t fill;
    bool passes;
  } cases[] = {{0x00, false}, {0x20, false}, {0x41, false}, {0xFF, false}, {0x80, false},
               {0x81, true},  {0x82, true},  {0x85, true},  {0x05, true},  {0x83, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> sector(512, c.fill);
    EXPECT_EQ(ExfatSectorHasEntryOfInterest(sector.data()), c.passes) << int(c.fill);
  }
}

// The built-in $AttrDef and both $UpCase images: each of their sectors
// matches, and no longer does with any one of its 8-byte words changed
// (the quick key words included).
TEST(CollectorSectorFilters, NtfsSystemFileSectorsMatchExactly) {
  struct Image {
    const uint8_t* bytes;
    int sectors;
    NtfsSystemFileMatcher::Kind kind;
  } images[] = {{NtfsBuiltinAttrDefImage(), 5, NtfsSystemFileMatcher::AttrDef},
                {NtfsBuiltinUpcaseImage(), 256, NtfsSystemFileMatcher::UpCase},
                {NtfsLaterUpcaseImage(), 256, NtfsSystemFileMatcher::UpCase}};
  for (const Image& image : images) {
    for (int k = 0; k < image.sectors; ++k) {
      uint8_t sector[512];
      std::memcpy(sector, image.bytes + 512 * k, 512);
      ASSERT_TRUE(NtfsSystemFileMatcher::MatchesSector(image.kind, sector)) << k;
      for (int word = 0; word < 64; ++word) {
        sector[8 * word + (k + word) % 8] ^= 0x10;
        ASSERT_FALSE(NtfsSystemFileMatcher::MatchesSector(image.kind, sector)) << k << " word " << word;
        sector[8 * word + (k + word) % 8] ^= 0x10;
      }
    }
  }
  // Sectors of zeros, of text and of one byte value match nothing.
  for (uint8_t fill : {0x00, 0x20, 0x41, 0xFF}) {
    std::vector<uint8_t> sector(512, fill);
    EXPECT_FALSE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::AttrDef, sector.data()));
    EXPECT_FALSE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::UpCase, sector.data()));
  }
}

// Every sector of the real FAT volumes, and each sector the folder analysis
// takes with its first entry's attribute or first name byte set to every
// value: the quick test of the first entry passes wherever the folder
// analysis takes the sector. Boot sectors need byte 16 to be 2, FAT starts
// 0xFF in bytes 1 and 2, as the collector tests before the full checks.
TEST(CollectorSectorFilters, FatSectorsOfFoldersBootSectorsAndFatsAreNeverTurnedAway) {
  SCAN_NEEDS_FIXTURES("fat12.img", "fat16.img", "fat32.img", "fat-e5.img");
  uint64_t folders = 0, boots = 0, fats = 0;
  for (const char* name : {"fat12.img", "fat16.img", "fat32.img", "fat-e5.img"}) {
    std::vector<uint8_t> img = LoadFixture(name);
    ASSERT_GE(img.size(), 512u) << name;
    for (size_t at = 0; at + 512 <= img.size(); at += 512) {
      uint8_t sector[512];
      std::memcpy(sector, img.data() + at, 512);
      FatBootSector boot;
      if (boot.Attach(sector).IsFat()) {
        ++boots;
        EXPECT_EQ(sector[16], 2) << name << " sector " << at / 512;
      }
      if (IsFatTableStart(sector)) {
        ++fats;
        EXPECT_TRUE(sector[1] == 0xFF && sector[2] == 0xFF) << name << " sector " << at / 512;
      }
      FatDirSectorInfo info;
      if (!info.Analyze(sector)) {
        ASSERT_FALSE(info.kind == 1 || info.kind == 2);
        continue;
      }
      ++folders;
      for (size_t place : {size_t(0), size_t(11)}) {
        for (int v = 0; v < 256; ++v) {
          std::memcpy(sector, img.data() + at, 512);
          sector[place] = static_cast<uint8_t>(v);
          FatDirSectorInfo changed;
          if (changed.Analyze(sector)) {
            ASSERT_TRUE(FatFirstEntryMayBeValid(sector)) << name << " sector " << at / 512 << " byte " << place;
          }
        }
      }
    }
  }
  EXPECT_GT(folders, 10u);
  EXPECT_GE(boots, 3u);
  EXPECT_GE(fats, 6u);
  // The three forms of a FAT's first entries, and a boot sector counting one FAT.
  const uint8_t fat12[8] = {0xF8, 0xFF, 0xFF, 0, 0, 0, 0, 0}, fat32[8] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  const uint8_t fatAll[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  for (const uint8_t* start : {fat12, fat32, fatAll}) {
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), start, 8);
    EXPECT_TRUE(IsFatTableStart(s.data()));
    s[1] = 0xFE;
    EXPECT_FALSE(IsFatTableStart(s.data()));
  }
}

// A real NTFS boot sector is valid only with its bytes 14 to 16 zero and its
// signature: the collector tests those before anything else of a sector.
TEST(CollectorSectorFilters, NtfsBootSectorsNeedTheBytesTheQuickTestReads) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  std::vector<uint8_t> img = LoadFixture("ntfs.img");
  ASSERT_GE(img.size(), 512u);
  std::vector<uint8_t> boot(img.begin(), img.begin() + 512);
  ASSERT_TRUE(IsValidNtfsBootSector(boot.data()));
  for (size_t place : {size_t(14), size_t(15), size_t(16), size_t(510), size_t(511)}) {
    for (int v = 0; v < 256; ++v) {
      std::vector<uint8_t> s = boot;
      s[place] = static_cast<uint8_t>(v);
      EXPECT_EQ(IsValidNtfsBootSector(s.data()), v == boot[place]) << place << " " << v;
    }
  }
}
