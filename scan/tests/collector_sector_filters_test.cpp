// The quick tests the collectors make of every sector before their full
// checks: they may only turn away sectors the full checks would turn away.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filesystem/exfat/exfat_dir.h"
#include "scan/exfat_search_controller.h"
#include "scan/ntfs_builtin_tables.h"
#include "scan/ntfs_system_file_evidence.h"
#include "scan/tests/scan_test_util.h"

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
