/*
 * Tests how file names are turned into raw file type numbers, and how those numbers are used to
 * score a found partition. The score counts directory entries whose computed start sector carries
 * a carved hit of the type that the name promises. The second test plants hits for entries that
 * must not count, so each exclusion rule is tried by itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scan/files_match.h"
#include "scan/raw_file_info_container.h"
#include "scan/raw_analyser.h"

namespace {

TEST(FilesMatchTest, NamesMapToTheTypeOfTheirLastExtension) {
  struct Case {
    const char* name;
    uint16_t type;
  };
  const Case cases[] = {
      {"REPORT.DOC", 21}, {"report.doc", 21}, {"Report.Doc", 21}, {"ARCHIVE.TAR.GZ", 29},
      {"A.B", 0},         {"AB", 0},          {".PROFILE", 0},    {"PHOTO.JPEG", 0},
      {"DATA.BACKUP", 0}, {"X.FH11", 27},     {"Y.riff", 55},     {"NODOT", 0},
      {"Z.", 0},          {"3D.3DS", 1},      {"last.zip", 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n = static_cast<int>(std::strlen(c.name));
    EXPECT_EQ(GetRawTypeFromName(c.name, n), c.type);
    // The same name in 16-bit characters must give the same type; the names are ASCII, so copying
    // char by char widens them correctly.
    std::u16string wide(c.name, c.name + n);
    EXPECT_EQ(GetRawTypeFromName(wide.data(), n), c.type);
  }
  EXPECT_EQ(GetRawTypeFromName(static_cast<const char*>(nullptr), 5), 0);
  EXPECT_STREQ(RawFileTypeNames()[33], "JPG");
  EXPECT_STREQ(RawFileTypeDescriptions()[68], "Zip compression file");
  // An index far above the types used here must still read as an empty string.
  EXPECT_STREQ(RawFileTypeNames()[1000], "");
}

TEST(FilesMatchTest, CountsOnlyHitsOfThePromisedTypeInsideThePartition) {
  CRawFileInfoContainer hits;
  auto hit = [&](uint64_t s, uint32_t type) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = s;
    h->dwFileType = type;
    hits.AddHit(h);
  };
  CSearchedPartitionInfo p;
  p.m_u64DataAreaStartSector = 1000;
  p.m_bySectorsPerCluster = 4;
  p.m_dwPartitionSectors = 400;  // sectors 1000..1399
  FoundFileEntryList list;
  AddFoundFileEntryFromShortName(list, "BEFORE.JPG", 10, 0, 900);   // before the data area: skipped
  AddFoundFileEntryFromShortName(list, "A.JPG", 5, 10, 1000);       // 1040: a JPG, counts
  AddFoundFileEntryFromShortName(list, "B.JPG", 5, 11, 1001);       // 1044: the hit is one sector off
  AddFoundFileEntryFromShortName(list, "C.JPG", 5, 12, 1002);       // 1048: the hit is a PNG
  AddFoundFileEntryFromShortName(list, "D.PDF", 5, 100, 1003);      // 1400: past the end
  // 2^62 clusters of 4 sectors is 2^64, which wraps to 0 and would put the file at sector 1000.
  AddFoundFileEntryFromShortName(list, "E.PDF", 5, 1ll << 62, 1004);  // wraps: never counted
  AddFoundFileEntryFromShortName(list, "F.PDF", 5, -2, 1005);       // negative: not kept
  AddFoundFileEntryFromShortName(list, "G.TXT", 5, 3, 1006);        // no such type: not kept
  AddFoundFileEntryFromShortName(list, "H.PDF", 5, 20, 1400);       // found past the end: stops
  AddFoundFileEntryFromShortName(list, "I.PDF", 5, 21, 1200);       // never reached
  // Ten entries were added and two, F and G, were dropped on entry.
  EXPECT_EQ(list.size(), 8u);
  // Cluster 0 starts here, so BEFORE.JPG would match if its own sector, 900, were not checked.
  hit(1000, 33);
  hit(1040, 33);
  hit(1045, 33);
  hit(1048, 47);
  hit(1400, 46);
  hit(1000 + 4 * 20, 46);
  hit(1000 + 4 * 21, 46);
  // Unsigned arithmetic wraps this to sector 1000 as well, giving E.PDF a hit that an unchecked
  // multiplication would match.
  hit(1000 + (1ull << 62) * 4, 46);
  CountFilesMatch(list, &hits, &p);
  EXPECT_EQ(p.m_u64FilesMatch, 1u);
}

}  // namespace
