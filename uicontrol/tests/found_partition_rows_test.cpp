// The found-partition rows, options and layout placement.
#include <gtest/gtest.h>

#include <memory>

#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "storage/storage_device.h"
#include "uicontrol/lostpartitioncontrol/found_partition_rows.h"

namespace {

struct Owned {
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> keep;
  std::vector<CSearchedPartitionInfo*> list;
  template <class T>
  T* Add(int fs, uint64_t start, uint32_t sectors, double rank) {
    T* p = new T;
    p->m_nFileSystemType = fs;
    p->m_u64PartitionStartSector = start;
    p->m_u64DataAreaStartSector = start + 1;
    p->m_dwPartitionSectors = sectors;
    p->m_dRank = rank;
    keep.emplace_back(p);
    list.push_back(p);
    return p;
  }
};

TEST(FoundPartitionRows, FamiliesOptionsAndRanges) {
  Owned o;
  auto* fat12 = o.Add<CFATSearchedPartitionInfo>(0, 63, 1000, 0.5);
  fat12->m_dwFatEvidenceFlags = FAT_EVIDENCE_FOUND_FAT1 | FAT_EVIDENCE_USE_FAT1 | FAT_EVIDENCE_FOUND_FAT2;
  auto* fat32 = o.Add<CFATSearchedPartitionInfo>(2, 5000, 10, 0.2);
  fat32->m_dwFatEvidenceFlags = FAT_EVIDENCE_FOUND_FAT2 | FAT_EVIDENCE_USE_FAT2;  // only the second FAT
  auto* ntfs = o.Add<CSearchedNTFSPartitionInfo>(3, 63, 1000, 0.995);
  ntfs->m_u64MftSector = 70;
  ntfs->m_bMftOnly = 1;
  auto* ntfsNoMft = o.Add<CSearchedNTFSPartitionInfo>(3, 9000, 100, 0.1);
  o.Add<CSearchedPartitionInfo>(7, 10, 10, 0.3);    // other types: no range, no number used
  o.Add<CSearchedPartitionInfo>(4, 20000, 0, 0.4);  // EXT2 with 0 sectors
  const std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(4, o.list);
  ASSERT_EQ(6u, rows.size());
  EXPECT_STREQ("Partition 1 FAT12", rows[0].szName);
  EXPECT_EQ(63u, rows[0].firstSector);
  EXPECT_EQ(1062u, rows[0].lastSector);
  ASSERT_EQ(2u, rows[0].optionCount);
  EXPECT_STREQ("FAT1", rows[0].options[0].szText);
  EXPECT_TRUE(rows[0].options[0].bChecked);
  EXPECT_STREQ("FAT2", rows[0].options[1].szText);
  EXPECT_FALSE(rows[0].options[1].bChecked);
  ASSERT_EQ(1u, rows[1].optionCount);
  EXPECT_STREQ("FAT2", rows[1].options[0].szText);
  EXPECT_TRUE(rows[1].options[0].bChecked);
  EXPECT_EQ(64u, rows[2].firstSector) << "NTFS rows start at the data area";
  EXPECT_EQ(1063u, rows[2].lastSector);
  ASSERT_EQ(1u, rows[2].optionCount);
  EXPECT_STREQ("$MFT Only", rows[2].options[0].szText);
  EXPECT_TRUE(rows[2].options[0].bChecked);
  EXPECT_EQ(0u, rows[3].optionCount) << "no MFT-only candidate";
  EXPECT_EQ(0u, rows[4].firstSector);
  EXPECT_EQ(0u, rows[4].lastSector);
  EXPECT_STREQ("Partition 5 Unknown", rows[4].szName);
  EXPECT_STREQ("Partition 5 EXT2", rows[5].szName);
  EXPECT_EQ(0u, BlockSectors(rows[5].firstSector, rows[5].lastSector)) << "a 0-sector record";
  EXPECT_EQ(1000u, BlockSectors(rows[0].firstSector, rows[0].lastSector));
  EXPECT_EQ(o.list[2], rows[2].lpUserData);

  // Clicks: FAT2 of the second-FAT-only row, the MFT option, nothing for a row without it.
  ApplyPartitionOptionClick(fat32, {1, 3, 0, FALSE});
  EXPECT_EQ(0u, fat32->m_dwFatEvidenceFlags & FAT_EVIDENCE_USE_FAT2);
  ApplyPartitionOptionClick(fat12, {0, 3, 1, TRUE});
  EXPECT_NE(0u, fat12->m_dwFatEvidenceFlags & FAT_EVIDENCE_USE_FAT2);
  ApplyPartitionOptionClick(fat12, {0, 3, 0, FALSE});
  EXPECT_EQ(0u, fat12->m_dwFatEvidenceFlags & FAT_EVIDENCE_USE_FAT1);
  ApplyPartitionOptionClick(ntfs, {2, 3, 0, FALSE});
  EXPECT_EQ(0, ntfs->m_bMftOnly);
  ApplyPartitionOptionClick(ntfsNoMft, {3, 3, 0, TRUE});
  EXPECT_EQ(0, ntfsNoMft->m_bMftOnly);
  ApplyPartitionOptionClick(ntfs, {2, 2, 0, TRUE});  // another column
  EXPECT_EQ(0, ntfs->m_bMftOnly);
}

TEST(FoundPartitionRows, KindThatDisagreesWithTheTypeGetsNoOptions) {
  // A damaged state file: a base record (kind 3) typed FAT12, an NTFS one typed FAT.
  Owned o;
  o.Add<CSearchedPartitionInfo>(0, 63, 100, 0.5);
  auto* ntfsAsFat = o.Add<CSearchedNTFSPartitionInfo>(1, 63, 100, 0.5);
  auto* fatAsNtfs = o.Add<CFATSearchedPartitionInfo>(3, 63, 100, 0.5);
  fatAsNtfs->m_dwFatEvidenceFlags = FAT_EVIDENCE_FOUND_FAT1;
  const std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(4, o.list);
  for (const FOUND_PARTITION_INFO& r : rows) EXPECT_EQ(0u, r.optionCount) << r.szName;
  for (CSearchedPartitionInfo* p : o.list)
    for (int item : {0, 1}) ApplyPartitionOptionClick(p, {0, 3, item, TRUE});
  EXPECT_EQ(0, ntfsAsFat->m_bMftOnly);
  EXPECT_EQ(uint32_t(FAT_EVIDENCE_FOUND_FAT1), fatAsNtfs->m_dwFatEvidenceFlags);
}

TEST(FoundPartitionRows, HundredRowsPerFamilyAndNumbering) {
  Owned o;
  for (int i = 0; i < 150; ++i) o.Add<CFATSearchedPartitionInfo>(1, 63 + i, 10, 0.5);
  o.Add<CSearchedNTFSPartitionInfo>(3, 100000, 10, 0.5);
  const std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(4, o.list);
  ASSERT_EQ(101u, rows.size());
  EXPECT_STREQ("Partition 100 FAT16", rows[99].szName);
  EXPECT_STREQ("Partition 151 NTFS", rows[100].szName);
}

TEST(FoundPartitionRows, ExfatAndMacRowsAreNumberedWithTheirSectors) {
  Owned o;
  o.Add<CFATSearchedPartitionInfo>(2, 63, 100, 0.5);
  o.Add<CSearchedPartitionInfo>(FS_EXFAT, 2048, 131072, 0.9);
  o.Add<CSearchedPartitionInfo>(FS_HFSPLUS, 264192, 1100, 1.0);
  o.Add<CSearchedPartitionInfo>(FS_APFS, 2048, 262144, 1.0);
  const std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(4, o.list);
  ASSERT_EQ(4u, rows.size());
  const struct {
    const char* name;
    uint64_t first, sectors;
  } want[] = {
      {"Partition 2 EXFAT", 2048, 131072}, {"Partition 4 HFS+", 264192, 1100}, {"Partition 3 APFS", 2048, 262144}};
  for (size_t i = 0; i < 3; ++i) {
    const FOUND_PARTITION_INFO& r = rows[i + 1];
    EXPECT_STREQ(want[i].name, r.szName);
    EXPECT_EQ(want[i].first, r.firstSector) << want[i].name;
    EXPECT_EQ(want[i].sectors, BlockSectors(r.firstSector, r.lastSector)) << want[i].name;
    EXPECT_EQ(0u, r.optionCount);
  }
}

TEST(FoundPartitionRows, SuggestionAndThreshold) {
  Owned o;
  auto* a = o.Add<CSearchedPartitionInfo>(4, 0, 1, 0.3);
  auto* b = o.Add<CSearchedPartitionInfo>(4, 0, 1, 0.9);
  auto* c = o.Add<CSearchedPartitionInfo>(4, 0, 1, 0.9);
  a->m_nSuggested = 2;
  c->m_nSuggested = 1;
  std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(1, o.list);
  EXPECT_EQ(0, a->m_nSuggested);
  EXPECT_EQ(1, b->m_nSuggested) << "the first of the best ranks";
  EXPECT_EQ(0, c->m_nSuggested);
  EXPECT_EQ(1u, rows[1].kind);
  EXPECT_EQ(0u, rows[0].kind);
  rows = MakeFoundPartitionRows(4, o.list);  // page 8 keeps the scan's suggestions
  EXPECT_EQ(1u, rows[1].kind);
  EXPECT_DOUBLE_EQ(0.6, MediumThreshold(o.list));
  for (auto* p : o.list) p->m_dRank = 0.999;
  EXPECT_DOUBLE_EQ(0.5, MediumThreshold(o.list));
  for (auto* p : o.list) p->m_dRank = 0;
  MakeFoundPartitionRows(1, o.list);
  for (auto* p : o.list) EXPECT_EQ(0, p->m_nSuggested) << "none when every rank is 0";

  EXPECT_STREQ("Medium", SuggestionText(0.99, 0.99));
  EXPECT_STREQ("Low", SuggestionText(0.99, 0.995));
  EXPECT_STREQ("High", SuggestionText(0.995, 2.0));
  EXPECT_STREQ("Medium", SuggestionText(0.0, 0.0));
}

// Page 7's tick limit of 1 keeps the scan's suggestion on every record
// ranked High (the scan suggests only records that share no sectors) and
// moves it to the best only when there is none; a suggested High row starts
// ticked beyond the tick limit, up to the four rows the next page takes.
TEST(FoundPartitionRows, EveryHighSuggestedRowStartsTicked) {
  Owned o;
  auto* fat32 = o.Add<CSearchedPartitionInfo>(2, 2048, 1000, 1.0);
  auto* exfat = o.Add<CSearchedPartitionInfo>(8, 4096, 1000, 0.995);
  auto* twin = o.Add<CSearchedPartitionInfo>(8, 4100, 1000, 1.0);  // overlaps exfat: not suggested by the scan
  auto* medium = o.Add<CSearchedPartitionInfo>(4, 9000, 100, 0.7);
  fat32->m_nSuggested = exfat->m_nSuggested = medium->m_nSuggested = 1;
  std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(1, o.list);
  EXPECT_EQ(1, fat32->m_nSuggested);
  EXPECT_EQ(1, exfat->m_nSuggested);
  EXPECT_EQ(0, twin->m_nSuggested);
  EXPECT_EQ(0, medium->m_nSuggested);
  int checked = 0;
  std::vector<bool> ticked;
  for (const FOUND_PARTITION_INFO& row : rows) {
    ticked.push_back(FoundRowStartsTicked(row, checked, 1));
    checked += ticked.back();
  }
  EXPECT_EQ((std::vector<bool>{true, true, false, false}), ticked);

  struct Case {
    uint32_t kind;
    double rank;
    int checked, limit;
    bool ticked;
  } cases[] = {
      {1, 0.5, 0, 1, true},   {1, 0.5, 1, 1, false}, {1, 1.0, 1, 1, true},
      {1, 0.995, 3, 1, true}, {1, 1.0, 4, 1, false}, {1, 1.0, 4, 4, false},
      {0, 1.0, 0, 4, false},  {2, 1.0, 0, 4, false}, {kFoundRawFilesRow, 1.0, 0, 4, false},
      {1, 0.99, 1, 1, false},
  };
  for (const Case& c : cases) {
    FOUND_PARTITION_INFO row = {};
    row.kind = c.kind;
    row.rank = c.rank;
    EXPECT_EQ(c.ticked, FoundRowStartsTicked(row, c.checked, c.limit))
        << c.kind << " " << c.rank << " " << c.checked << " " << c.limit;
  }
}

TEST(FoundPartitionRows, Placement) {
  PARTITION_BLOCK_HEADER a = {}, b = {};
  a.firstSector = 0;
  a.lastSector = 100;
  b.firstSector = 100;
  b.lastSector = 200;
  EXPECT_TRUE(BlocksOverlap(a, b)) << "one shared sector";
  b.firstSector = 101;
  EXPECT_FALSE(BlocksOverlap(a, b));

  BLOCK_RECT r;
  EXPECT_FALSE(PlaceBlock(0, 10, 0, 0, 400, 0, 80, &r)) << "no block on a disk of 0 sectors";
  ASSERT_TRUE(PlaceBlock(0, 999, 1000, 0, 400, 0, 80, &r));
  EXPECT_EQ(3, r.left);
  EXPECT_EQ(396, r.right);
  EXPECT_EQ(3, r.top);
  EXPECT_EQ(77, r.bottom);
  ASSERT_TRUE(PlaceBlock(500, 501, 1000, 0, 400, 80, 160, &r));
  EXPECT_EQ(200, r.left) << "4 pixels or less are not shrunk sideways";
  EXPECT_EQ(200, r.right);
  // 2^32 and 2^33 sectors: the second half of the disk lies in the second half of the bar.
  for (uint64_t d : {1ULL << 32, 1ULL << 33}) {
    ASSERT_TRUE(PlaceBlock(d / 2, d - 1, d, 0, 400, 0, 80, &r)) << d;
    EXPECT_EQ(203, r.left) << d;
    EXPECT_EQ(396, r.right) << d;
  }
  // A block past the disk's end stays on the bar.
  ASSERT_TRUE(PlaceBlock(2000, 3000, 1000, 0, 400, 0, 80, &r));
  EXPECT_LE(r.right, 400);
  EXPECT_LE(r.left, r.right);
}

}  // namespace

#include "uicontrol/wizard/pie_geometry.h"

namespace {

TEST(PieGeometry, AnglesAddUpAndNeverGoBelowZero) {
  struct {
    int64_t amounts[3];
    int angles[3];
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{1, 1, 2}, {90, 90, 180}},
      {{1, 1, 1}, {120, 120, 120}},
      // 0.5 degree each rounds up: the used segment absorbs it.
      {{1, 1, 718}, {1, 1, 358}},
      // 180.5 and 179.5 round to 181 and 180: a used amount of 0 cannot give
      // up the extra degree, the largest segment does.
      {{3610, 3590, 0}, {180, 180, 0}},
      {{5, 0, 0}, {360, 0, 0}},
  };
  for (const auto& c : cases) {
    int a[3];
    ComputePieAngles(c.amounts, a);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.angles[i], a[i]) << c.amounts[0] << " " << c.amounts[1] << " " << i;
    if (c.amounts[0] + c.amounts[1] + c.amounts[2]) { EXPECT_EQ(360, a[0] + a[1] + a[2]); }
  }
}

TEST(PieGeometry, EdgePointsAndRimRectangles) {
  const int a = 100, b = 40;
  const int angles[3] = {90, 90, 180};
  PIE_POINT s[3], e[3];
  ComputePieEdgePoints(angles, a, b, s, e);
  EXPECT_EQ(a, s[0].x);
  EXPECT_EQ(0, s[0].y);
  EXPECT_EQ(1, e[0].x) << "moved one pixel outward";
  EXPECT_EQ(b, e[0].y) << "the front has positive y";
  EXPECT_EQ(-a, e[1].x);
  EXPECT_EQ(e[0].x, s[1].x);
  EXPECT_EQ(a, e[2].x) << "limited to the radius";
  PIE_RECT r;
  // Front segment on the right: from its end to its start.
  ASSERT_TRUE(ComputePieRimRect(s[0], e[0], angles[0], a, b, &r));
  EXPECT_EQ(1, r.left);
  EXPECT_EQ(0, r.top);
  EXPECT_EQ(a, r.right);
  EXPECT_EQ(b + 12, r.bottom);
  // Crossing to the left half, ending in front.
  ASSERT_TRUE(ComputePieRimRect({a, 0}, {-50, 20}, 120, a, b, &r));
  EXPECT_EQ(-50, r.left);
  EXPECT_EQ(0, r.top);
  EXPECT_EQ(b + 12, r.bottom);
  // Both on the left, ending behind.
  ASSERT_TRUE(ComputePieRimRect({-a, 0}, {-10, -30}, 80, a, b, &r));
  EXPECT_EQ(-a, r.left);
  EXPECT_EQ(12, r.bottom);
  // Starting on the back half: none.
  EXPECT_FALSE(ComputePieRimRect({-10, -30}, {a, 0}, 100, a, b, &r));
}

}  // namespace

namespace {
int SevenPerChar(const std::string& s, void*) { return 7 * int(s.size()); }
TEST(FoundPartitionRows, OnlyKindsWhoseMatchesAreCountedShowThem) {
  const struct {
    int type;
    bool counted;
  } cases[] = {{FS_FAT32, true}, {FS_FAT12, true}, {FS_NTFS, true},     {FS_EXFAT, true},
               {FS_EXT4, false}, {FS_EXT2, false}, {FS_HFSPLUS, false}, {FS_APFS, false}};
  for (const auto& c : cases) {
    FOUND_PARTITION_INFO row;
    std::memset(&row, 0, sizeof row);
    row.fileSystemType = uint32_t(c.type);
    EXPECT_EQ(c.counted, FoundRowCountsMatches(row)) << c.type;
  }
}

}  // namespace

// A narrow block keeps the partition's number whole: the file system goes
// first (its own line names it), and only a block too narrow for the number
// is left to the ellipsis.
TEST(FoundPartitionRows, BlockNameOfANarrowBlock) {
  const struct {
    int room;
    const char* shown;
  } cases[] = {{200, "Partition 2 FAT32"}, {119, "Partition 2 FAT32"}, {118, "Partition 2"},
               {77, "Partition 2"},         {76, "Partition 2 FAT32"}};
  for (const auto& c : cases) EXPECT_EQ(c.shown, BlockNameText("Partition 2 FAT32", c.room, SevenPerChar, nullptr)) << c.room;
  EXPECT_EQ("Partition", BlockNameText("Partition", 7, SevenPerChar, nullptr));
}

TEST(FoundPartitionRows, NumbersFollowTheDiskWhateverTheRowOrder) {
  // The scan's order (by rank): NTFS, then EXT4 far in, then exFAT between them.
  Owned o;
  o.Add<CSearchedNTFSPartitionInfo>(3, 2047, 40960, 1.0);
  o.Add<CSearchedPartitionInfo>(FS_EXT4, 180224, 40960, 0.92);
  o.Add<CSearchedPartitionInfo>(FS_EXFAT, 90112, 81920, 0.9);
  const std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(4, o.list);
  ASSERT_EQ(3u, rows.size());
  EXPECT_STREQ("Partition 1 NTFS", rows[0].szName);
  EXPECT_STREQ("Partition 3 EXT4", rows[1].szName);
  EXPECT_STREQ("Partition 2 EXFAT", rows[2].szName);
}
