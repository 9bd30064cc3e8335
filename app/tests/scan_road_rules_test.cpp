// The search dialogs' arithmetic and texts, the quick-search hit filter and
// the log lines of the scanning roads.
#include <gtest/gtest.h>

#include <cstring>

#include "app/diag_text.h"
#include "app/wizard/search_rules.h"
#include "recovery/device_rows.h"

namespace {

// Compares the search dialogs' number and text functions, the hit filter, the log lines and the
// raw type groups with fixed expected values. The tests build their own records and share no
// state, so their order does not matter. Records with devices are made on the heap because the
// filter deletes what it drops, while the log tests pass stack records that are just read. The
// last two tests belong together: one fixes which ids the type tree shows, the other what happens
// to ids it does not show.
TEST(SearchDialogs, ProgressScale) {
  struct {
    ULONGLONG start, end, scale;
  } cases[] = {{0, 1000, 1},     {0, 1001, 10},  {0, 10001, 10},          {0, 10010, 100},
               {5, 3, 1},        {7, 7, 1},      {0, 1000000, 1000},      {0, ~0ULL, 100000000000000000ULL}};
  // The scale is the smallest power of ten that brings the whole-number quotient of the range to
  // 1000 or less. 10001 / 10 gives 1000, so 10 is enough; 10010 / 10 gives 1001, so 100 is needed.
  // Empty and reversed ranges give 1, a usable divisor.
  for (const auto& c : cases) EXPECT_EQ(c.scale, ComputeProgressScale(c.start, c.end)) << c.start << " " << c.end;
}

TEST(SearchDialogs, ElapsedClockAndRemainingTexts) {
  SearchClock clock;
  for (int i = 0; i < 59; ++i) clock.Tick();
  EXPECT_EQ("0:0:59", clock.Text());
  clock.Tick();
  EXPECT_EQ("0:1:0", clock.Text());
  // 3541 ticks on top of the 60 before make 3601 seconds.
  for (int i = 0; i < 59 * 60 + 1; ++i) clock.Tick();  // to 1:0:1
  EXPECT_EQ("1:0:1", clock.Text());

  int shown = 0;
  // 400 ms is zero whole seconds. The flag is read and written by the function: while it is 0, a
  // zero is taken as "no estimate yet".
  EXPECT_EQ("Calculating...", SearchRemainingText(400, &shown)) << "rounds to zero before any estimate";
  EXPECT_EQ(0, shown);
  // 3723 s = 3600 + 2 * 60 + 3; the parts are not padded. This call sets the flag, which changes
  // the answer for the same 400 ms below.
  EXPECT_EQ("1:2:3", SearchRemainingText(3723000, &shown));
  EXPECT_EQ(1, shown);
  EXPECT_EQ("0:0:0", SearchRemainingText(400, &shown)) << "after an estimate was shown";

  // Starts true so that the false checked further down must have been written by a call.
  bool keep = true;
  EXPECT_EQ("Calculating...", LostSearchRemainingText(4999, 10, 100, false, &keep)) << "first five seconds";
  // With no step done there is no rate to project from, even after the first five seconds.
  EXPECT_EQ("Calculating...", LostSearchRemainingText(6000, 0, 100, false, &keep));
  // 90 left at 10 per 6 s: 54 s, shown as 55.
  EXPECT_EQ("00:00:55", LostSearchRemainingText(6000, 10, 100, false, &keep));
  EXPECT_FALSE(keep);
  LostSearchRemainingText(6000, 10, 100, true, &keep);
  EXPECT_TRUE(keep) << "the text stays while the Cancel question is open";
  EXPECT_EQ("01:01:01", LostSearchElapsedText(3661000));
}

// A device that counts its deletions.
struct CountingDevice : IStorageDevice {
  explicit CountingDevice(int* deleted) : m_deleted(deleted) {}
  // The counter belongs to the test, so it can still be read after the device is gone.
  ~CountingDevice() override { ++*m_deleted; }
  BOOL ReadSectors(uint8_t*, uint64_t, uint64_t) override { return FALSE; }
  uint64_t GetTotalSectors() override { return 0; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  int* m_deleted;
};

TEST(SearchDialogs, HitsAtTableStartsAreDroppedWithTheirWindows) {
  int deleted = 0;
  std::list<LOST_PARTITION_INFO*> found;
  // Two of these starts are in the table given below and two are not.
  for (uint64_t start : {63ULL, 16065ULL, 16128ULL, 32130ULL}) {
    LOST_PARTITION_INFO* r = new LOST_PARTITION_INFO;
    std::memset(r, 0, sizeof *r);
    r->llStartSector = start;
    r->llSectorCount = start == 63 ? 5 : 100;  // a different size still matches by its start
    r->pDevice = new CountingDevice(&deleted);
    found.push_back(r);
  }
  std::list<LOST_PARTITION_INFO*> result;
  // 99999 matches no hit and has no effect. The hits that stay move to result in their old order,
  // and found ends empty.
  DropHitsInPartitionTable(&found, {63, 32130, 99999}, &result);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(2, deleted);
  ASSERT_EQ(2u, result.size());
  EXPECT_EQ(16065u, result.front()->llStartSector);
  EXPECT_EQ(16128u, result.back()->llStartSector);
  // What is left in result belongs to the caller. The device goes first, because the record holds
  // the pointer to it.
  for (LOST_PARTITION_INFO* r : result) {
    delete r->pDevice;
    delete r;
  }
  EXPECT_EQ(4, deleted);
}

TEST(ScanRoadLog, DeviceDiskAndLostPartitionLines) {
  PARTITION_DEVICE_INFO image;
  std::memset(&image, 0, sizeof image);
  image.nKind = VOLUME_ROW_RAW_IMAGE;
  CopyRowText(VolumeImageTitle(&image), kRowTextSize, "disk.img");
  CopyRowText(VolumeImagePath(&image), kRowTextSize, "Z:\\tmp\\disk.img");
  EXPECT_EQ("Intelligent searching image file device - disk.img at Z:\\tmp\\disk.img",
            SearchedDeviceLine(image, false));
  image.nKind = VOLUME_ROW_VOLUME;
  image.cDriveLetter = 'E';
  image.fsType = FS_NTFS;
  std::memset(image.szLabel, 0, sizeof image.szLabel);
  // Four bytes without a terminator; the cleared field supplies the zero.
  std::memcpy(image.szLabel, "DATA", 4);
  EXPECT_EQ("Quick searching partition device - E:DATA(NTFS)", SearchedDeviceLine(image, true));

  DISK_DEVICE_INFO disk;
  std::memset(&disk, 0, sizeof disk);
  disk.nKind = DISK_ROW_PHYSICAL;
  CopyRowText(disk.disk.szDescription, kDiskDescriptionSize, "Maker  Model  SATA");
  EXPECT_EQ("Quick searching disk device - Maker  Model  SATA", SearchedDiskLine(disk, true));
  disk.bUsb = 1;
  EXPECT_EQ("Intelligent searching usb disk device - Maker  Model  SATA", SearchedDiskLine(disk, false));
  // Zeroing the record again also takes back the usb flag, which would otherwise carry over to the
  // image row.
  std::memset(&disk, 0, sizeof disk);
  disk.nKind = DISK_ROW_IMAGE;
  std::memset(disk.image.szTitle, 'T', sizeof disk.image.szTitle);  // no end inside the field
  CopyRowText(disk.image.szImagePath, kRowTextSize, "Z:\\a.kqi");
  EXPECT_EQ("Quick searching image file - " + std::string(kRowTextSize, 'T') + " at Z:\\a.kqi",
            SearchedDiskLine(disk, true));

  std::list<LOST_PARTITION_INFO*> lost;
  EXPECT_EQ(std::vector<std::string>{"Did not find any lost partition."}, LostPartitionLines(lost));
  LOST_PARTITION_INFO a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  a.llStartSector = 63;
  a.llSectorCount = 16002;
  a.fsType = FS_FAT16;
  // Larger than 4294967295, so a start cut to 32 bits would show up in the line.
  b.llStartSector = 5000000000ULL;
  b.llSectorCount = 1;
  b.fsType = 100;  // a code without a name
  // The list points at stack records, so nothing may delete through it.
  lost = {&a, &b};
  const std::vector<std::string> lines = LostPartitionLines(lost);
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ("Lost partition list:", lines[0]);
  EXPECT_EQ(std::string(45, '-'), lines[1]);
  EXPECT_EQ(" NO.       FS     StartSect     TotalSect", lines[2]);
  // The columns are right-aligned in widths of 4, 9, 14 and 14 characters.
  EXPECT_EQ("   0    FAT16            63         16002", lines[3]);
  EXPECT_EQ("   1  UNKNOWN    5000000000             1", lines[4]);
  EXPECT_EQ(std::string(45, '-'), lines[5]);
}

}  // namespace

#include "app/findsearch/raw_type_groups.h"
#include "scan/raw_analyser.h"
#include "storage/scan_settings.h"

namespace {

TEST(RawTypeTree, GroupsCoverTheBuiltInTypesButTwo) {
  // One slot more than there are types, so that an id, which starts at 1, is its own index.
  std::vector<int> seen(BuiltinRawTypeCount() + 1, 0);
  int items = 0;
  for (int g = 0; g < kRawTypeGroupCount; ++g)
    for (int i = 0; i < RawTypeGroups()[g].count; ++i) {
      const uint32_t id = RawTypeGroups()[g].records[i].id;
      // These stop the test instead of just failing it, because the id is used as an index right
      // after.
      ASSERT_GE(id, 1u);
      ASSERT_LE(id, BuiltinRawTypeCount());
      ++seen[id];
      ++items;
      EXPECT_STRNE("", GetRawFileTypeName(id)) << id;
    }
  EXPECT_EQ(int(BuiltinRawTypeCount()) - 2, items);
  for (uint32_t id = 1; id <= BuiltinRawTypeCount(); ++id) {
    const bool outside = id == 44 || id == 55;
    EXPECT_EQ(outside ? 0 : 1, seen[id]) << id;
  }
  EXPECT_STREQ("Graphics", RawTypeGroups()[0].name);
  EXPECT_STREQ("file.mdb", RawTypeGroups()[5].sampleFile);
  EXPECT_STREQ("Programs", RawTypeGroups()[6].name);
}

TEST(RawTypeTree, ReadingTheTreeKeepsTheIdsItCannotShow) {
  // The ticked items in tree order; the live list holds ids no item shows.
  const std::vector<uint32_t> ticked = {9, 33, 21};
  const std::vector<uint32_t> live = {20, 9, 1001, 26, 47, 44, 55, 1001, 1500};
  // The ticked ids come first, then those live ids that are no tree items, once each in live
  // order. 20, 26 and 47 are tree items without a tick and drop out; the second 1001 is a repeat.
  const std::vector<uint32_t> out = MergeTickedRawTypes(ticked, live);
  EXPECT_EQ((std::vector<uint32_t>{9, 33, 21, 1001, 44, 55, 1500}), out) << "47, DLL and EXE were unticked";
}

}  // namespace
