/*
 * Checks the lost partition search against small made-up disks, where each test writes volumes at
 * chosen sectors, runs the walks and compares the hits and progress gathered by the callback. A
 * test fills a SparseDisk, hands it to Search::Run, which wires the recognisers and walks into a
 * controller, then reads the results from Search::cb. The recognisers and the callback are members
 * of Search, so both can be examined after the run. RecordingRecogniser goes last in the chain and
 * shows which sectors were offered and in what order. The algorithm, sector count and source text
 * checks call their functions directly, without a disk search.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesystem/fat/fat_dir.h"
#include "filesystem/fat/tests/fat_test_util.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "platform/testsupport/testsupport.h"
#include "scan/lost_partition_search.h"
#include "scan/tests/lost_partition_test_util.h"

namespace {

using losttest::KeepingCallback;
using losttest::SparseDisk;

// Sectors in one cylinder with 63 sectors to a track: 255 * 63 = 16065 and 240 * 63 = 15120. The
// bare 63 added to a start in the tests below is therefore one track.
const uint64_t kCyl = 16065, kCyl240 = 15120;

// Remembers every candidate it is asked about and accepts none.
class RecordingRecogniser : public IPartitionFileSystemSearchController {
 public:
  void BeginSearch() override { ++begins; }
  void EndSearch() override { ++ends; }
  // Returning FALSE leaves the candidate unclaimed, so the walk goes on to the next position and
  // the hits of the other recognisers are not disturbed.
  BOOL RecognizePartition(const uint8_t*, uint64_t candidate, LOST_PARTITION_INFO*) override {
    candidates.push_back(candidate);
    return FALSE;
  }
  std::vector<uint64_t> candidates;
  // A search that runs to its end leaves both at 1; a cancelled one leaves begins at 1 and ends at
  // 0.
  int begins = 0, ends = 0;
};

// The three recognisers in the wizard's order, then any extra one.
struct Search {
  CPartitionFATSearchController fat;
  CPartitionNTFSSearchController ntfs;
  CPartitionEXT2SearchController ext2;
  KeepingCallback cb;
  void Run(IStorageDevice* disk, uint32_t heads, IPartitionFileSystemSearchController* extra = nullptr,
           CLostPartitionSearchController* keep = nullptr) {
    CLostPartitionSearchController own;
    CLostPartitionSearchController& s = keep ? *keep : own;
    s.SetDevice(disk);
    s.AddController(&fat);
    s.AddController(&ntfs);
    s.AddController(&ext2);
    // The extra recogniser must come last: a candidate that an earlier one accepts is not offered
    // further, so this one sees just what the three before it turned down.
    if (extra) s.AddController(extra);
    // With 240 heads a second walk over 240-head cylinders follows the 255-head walk. The values
    // 255, 16 and 0 give the 255-head walk alone.
    s.AddSearchAlgorithms(heads);
    s.Search(&cb);
    // Holds after a cancelled search as well. A test that wants to ask the controller itself
    // afterwards passes its own as keep, since the local one is gone when Run returns.
    EXPECT_TRUE(s.IsDone());
  }
};

std::vector<uint8_t> Fixture(const std::string& name) { return losttest::LoadFixture(name); }

// A FAT16 volume's boot sector at start, with its first FAT sector beginning with fatStart.
void PutFat16(SparseDisk& disk, uint64_t start, uint32_t total, uint32_t fatStart = 0xFFFFFFF8) {
  // The FAT goes in the sector right after the boot sector. The default value is stored low byte
  // first as F8 FF FF FF, which gives the first two 16-bit FAT entries FFF8 and FFFF.
  disk.Put(start, MakeFatBootSector(16, 4, 1, 2, 512, total, 20, 0));
  PutLe32(disk.Sector(start + 1), fatStart);
}

// Whole cylinders alone are counted: 3 * 16065 sectors give 3 candidates, one sector fewer gives
// 2, and a disk shorter than one cylinder gives none.
TEST(LostPartitionAlgorithms, CandidateSequences) {
  struct Case {
    bool heads240;
    uint64_t diskSectors, count;
    std::vector<uint64_t> first;
  } cases[] = {
      {false, 3 * kCyl, 3, {0, kCyl, 2 * kCyl}},
      {false, 3 * kCyl - 1, 2, {0, kCyl}},
      {false, kCyl - 1, 0, {}},
      {true, 2 * kCyl240 + 5, 2, {0, kCyl240}},
      {true, 40 * kCyl240, 40, {0, kCyl240, 2 * kCyl240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diskSectors);
    std::unique_ptr<IPartitionSearchAlgorithm> a;
    if (c.heads240) a.reset(new CPartitionSearchAccordingTo240Head(c.diskSectors));
    else a.reset(new CPartitionSearchAccordingTo255Head(c.diskSectors));
    EXPECT_EQ(c.heads240, a->IsSecondaryAlgorithm() != FALSE);
    EXPECT_EQ(c.count, a->GetCandidateCount());
    // Compares the leading candidates, not the whole sequence; the 40-cylinder case looks at
    // three. For a count of 0 the list is empty and no candidate is requested.
    for (uint64_t expected : c.first) EXPECT_EQ(expected, a->GetNextCandidate());
  }
}

TEST(LostPartitionSearch, WalkOrderAndTheSecondaryWalksSkips) {
  // Long enough for k = 17 and k = 34 of the 240-head walk.
  const uint64_t sectors = 40 * kCyl240;
  for (uint32_t heads : {255u, 16u, 0u, 240u}) {
    SCOPED_TRACE(heads);
    SparseDisk disk(sectors);
    RecordingRecogniser rec;
    Search s;
    s.Run(&disk, heads, &rec);
    std::vector<uint64_t> expected;
    const uint64_t n255 = sectors / kCyl;
    // Each cylinder is tried at its first sector and again one track later, before the walk moves
    // to the next cylinder.
    for (uint64_t k = 0; k < n255; ++k) expected.insert(expected.end(), {k * kCyl, k * kCyl + 63});
    uint64_t total = n255;
    if (heads == 240) {
      // The 240-head walk passes over every 17th cylinder because 17 * 15120 = 16 * 16065 =
      // 257040, a start the first walk has already tried. Cylinders 0, 17 and 34 are left out
      // here.
      total += 40;
      for (uint64_t k = 0; k < 40; ++k)
        if (k % 17) expected.insert(expected.end(), {k * kCyl240, k * kCyl240 + 63});
    }
    EXPECT_EQ(expected, rec.candidates);
    EXPECT_EQ(0u, s.cb.rangeStart);
    // Progress counts cylinders, not positions, and skipped cylinders still count. The disk has
    // 604800 sectors, so the first walk has 37 steps and both walks together have 37 + 40 = 77.
    EXPECT_EQ(total, s.cb.rangeEnd);
    EXPECT_EQ(1, s.cb.step);
    EXPECT_EQ(total, s.cb.steps);
    EXPECT_EQ(1, rec.begins);
    EXPECT_EQ(1, rec.ends);
    EXPECT_TRUE(s.cb.found.empty());
  }
}

TEST(LostPartitionSearch, Fat12OnA240HeadDiskIsFoundByTheSecondaryWalk) {
  if (!lmxtest::FixtureExists("fat12.img")) GTEST_SKIP() << "no fixture images";
  for (uint32_t heads : {240u, 255u}) {
    SCOPED_TRACE(heads);
    SparseDisk disk(20 * kCyl);
    disk.Put(3 * kCyl240, Fixture("fat12.img"));
    Search s;
    s.Run(&disk, heads);
    // The volume starts at 3 * 15120 = 45360, which is 13230 sectors into cylinder 2 of the
    // 255-head walk. That is neither its start nor one track later, so this walk alone never asks
    // about it.
    if (heads == 255) {
      EXPECT_TRUE(s.cb.found.empty());
      continue;
    }
    ASSERT_EQ(1u, s.cb.found.size());
    const LOST_PARTITION_INFO& f = s.cb.found[0];
    EXPECT_EQ(3 * kCyl240, uint64_t(f.llStartSector));
    EXPECT_EQ(2880u, uint64_t(f.llSectorCount));
    EXPECT_EQ(FS_FAT12, int32_t(f.fsType));
    EXPECT_STREQ("LMX12", f.szLabel);
    ASSERT_NE(nullptr, static_cast<IStorageDevice*>(f.pDevice));
    EXPECT_EQ(2880u, f.pDevice->GetTotalSectors());
    // The window reads the volume's own boot sector.
    uint8_t boot[512];
    ASSERT_TRUE(f.pDevice->ReadSectors(boot, 0, 1));
    EXPECT_EQ(0, std::memcmp(boot, disk.Sector(3 * kCyl240), 512));
  }
}

TEST(LostPartitionSearch, FatBootSectorNeedsAFatAfterIt) {
  struct Case {
    uint32_t fatStart;
    bool found;
  } cases[] = {{0xFFFFFFF8, true}, {0x00000000, false}, {0x12345678, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fatStart);
    SparseDisk disk(4 * kCyl);
    PutFat16(disk, kCyl, 20000, c.fatStart);
    FatBootSector b;
    // The boot sector by itself passes as FAT16 in all three cases, so a rejection can come only
    // from the FAT sector that follows.
    ASSERT_EQ(FS_FAT16, b.Attach(disk.Sector(kCyl)).GetFatType());
    Search s;
    s.Run(&disk, 255);
    ASSERT_EQ(c.found ? 1u : 0u, s.cb.found.size());
    if (c.found) {
      EXPECT_EQ(kCyl, uint64_t(s.cb.found[0].llStartSector));
    }
  }
}

TEST(LostPartitionSearch, UnreadableCandidateIsPassedOver) {
  SparseDisk disk(4 * kCyl);
  PutFat16(disk, kCyl, 20000);
  PutFat16(disk, 2 * kCyl + 63, 20000);
  // Sector 16065 fails to read although a good volume was put there. The search has to lose that
  // one hit and still reach the volume at 32193.
  disk.unreadable.insert(kCyl);
  Search s;
  s.Run(&disk, 255);
  ASSERT_EQ(1u, s.cb.found.size());
  EXPECT_EQ(2 * kCyl + 63, uint64_t(s.cb.found[0].llStartSector));
}

TEST(LostPartitionSearch, CancelKeepsTheHitsSoFar) {
  SparseDisk disk(8 * kCyl);
  PutFat16(disk, 63, 20000);
  PutFat16(disk, 5 * kCyl, 20000);
  RecordingRecogniser rec;
  Search s;
  // The volume in cylinder 5 lies beyond the three steps allowed, so it must be absent from the
  // hits, while the one at 63 is kept.
  s.cb.cancelAfter = 3;
  CLostPartitionSearchController search;
  s.Run(&disk, 255, &rec, &search);
  EXPECT_TRUE(search.IsDone());
  EXPECT_EQ(3u, s.cb.steps);
  ASSERT_EQ(1u, s.cb.found.size());
  EXPECT_EQ(63u, uint64_t(s.cb.found[0].llStartSector));
  EXPECT_EQ(1, rec.begins);
  EXPECT_EQ(0, rec.ends);  // a cancelled search does not end the recognisers' work
  // Three cylinders, each at its start and one track later; the FAT
  // recogniser took 63 before the last recogniser was asked.
  EXPECT_EQ((std::vector<uint64_t>{0, kCyl, kCyl + 63, 2 * kCyl, 2 * kCyl + 63}), rec.candidates);
}

// An NTFS boot sector at start whose record-size byte is sizeByte, then the
// first four MFT records, each recordSize bytes.
void PutNtfs(SparseDisk& disk, uint64_t start, uint8_t sizeByte, int recordSize, uint64_t total = 20000) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  std::memcpy(&b[3], "NTFS    ", 8);
  ntfstest::Put16(b, 0x0B, 512);
  b[0x0D] = 8;
  b[0x15] = 0xF8;
  ntfstest::Put64(b, 0x28, total);
  // The MFT is at cluster 4 and its mirror at cluster 100. With 8 sectors to a cluster these are
  // sectors 32 and 800 of the volume. Nothing is written at the mirror here; a test that needs it
  // puts it there.
  ntfstest::Put64(b, 0x30, 4);
  ntfstest::Put64(b, 0x38, 100);
  b[0x40] = sizeByte;
  ntfstest::Put64(b, 0x48, 0x4C4D58);
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  disk.Put(start, b);
  const char16_t* names[4] = {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume"};
  std::vector<uint8_t> mft;
  for (uint32_t k = 0; k < 4; ++k) {
    ntfstest::RecordBuilder r(recordSize, 1, k);
    r.AddStdInfo(0x06);
    r.AddFileName(5, names[k], 3);
    // The bytes belong to the builder, which lives for one pass of the loop, so they are copied
    // into mft before it goes.
    std::vector<uint8_t>& bytes = r.Finish();
    mft.insert(mft.end(), bytes.begin(), bytes.end());
  }
  disk.Put(start + 4 * 8, mft);
}

TEST(LostPartitionSearch, NtfsRecordSizeFromTheBootSector) {
  struct Case {
    // Read as a signed byte, a negative value is a power of two in bytes: 0xF6 is -10, hence 2^10
    // = 1024. A positive value counts clusters.
    uint8_t sizeByte;
    int recordSize;  // of the records put after it
    bool found;
  } cases[] = {
      {0xF6, 1024, true},   // 2^10
      {0x00, 1024, true},   // the default
      {0xF7, 512, true},    // 2^9
      {0xF5, 2048, true},   // 2^11
      {0xF4, 4096, true},   // 2^12
      {0xE1, 1024, false},  // 2^31: the size reads as 0
      {0xE2, 1024, false},  // 2^30
      {0x7F, 1024, false},  // 127 clusters of 4 KiB
      {0xF6, 2048, false},  // records of another size than the boot sector says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.sizeByte) << " " << std::dec << c.recordSize);
    SparseDisk disk(4 * kCyl);
    PutNtfs(disk, kCyl, c.sizeByte, c.recordSize);
    Search s;
    s.Run(&disk, 255);
    ASSERT_EQ(c.found ? 1u : 0u, s.cb.found.size());
    if (!c.found) continue;
    EXPECT_EQ(kCyl, uint64_t(s.cb.found[0].llStartSector));
    EXPECT_EQ(FS_NTFS, int32_t(s.cb.found[0].fsType));
    EXPECT_EQ(20000u, uint64_t(s.cb.found[0].llSectorCount));
  }
}

TEST(LostPartitionSearch, NtfsMftMirrorIsReadWhenTheMftIsNot) {
  SparseDisk disk(4 * kCyl);
  PutNtfs(disk, kCyl, 0xF6, 1024);
  std::vector<uint8_t> records(8 * 512);
  // Copies the four 1024-byte records, 8 sectors from volume sector 32, to the mirror's place.
  // This comes before sector 33 is made unreadable, as the copy needs the intact MFT. Sector 33 is
  // the second half of record 0.
  disk.ReadSectors(records.data(), kCyl + 32, 8);
  disk.Put(kCyl + 800, records);
  disk.unreadable.insert(kCyl + 33);
  Search s;
  s.Run(&disk, 255);
  ASSERT_EQ(1u, s.cb.found.size());
}

TEST(LostPartitionSearch, CountAndWindowStopAtTheDisksEnd) {
  const uint64_t disk = 40000, left = disk - kCyl;
  // A claimed length of 0 means everything up to the disk's end, here 40000 - 16065 = 23935.
  // Longer claims are cut to that, shorter ones are kept, and a start at the disk's end gives 0.
  EXPECT_EQ(left, LostPartitionSectorCount(0, kCyl, disk));
  EXPECT_EQ(left, LostPartitionSectorCount(60000, kCyl, disk));
  EXPECT_EQ(left, LostPartitionSectorCount(left, kCyl, disk));
  EXPECT_EQ(20000u, LostPartitionSectorCount(20000, kCyl, disk));
  EXPECT_EQ(0u, LostPartitionSectorCount(5, disk, disk));

  struct Case {
    bool ntfs;
    uint64_t claimed, expected;
  } cases[] = {{false, 60000, left}, {false, 20000, 20000}, {true, 1000000000, left}, {true, 20000, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claimed);
    SparseDisk d(disk);
    if (c.ntfs) PutNtfs(d, kCyl, 0xF6, 1024, c.claimed);
    else PutFat16(d, kCyl, static_cast<uint32_t>(c.claimed));
    Search s;
    s.Run(&d, 255);
    ASSERT_EQ(1u, s.cb.found.size());
    EXPECT_EQ(c.expected, uint64_t(s.cb.found[0].llSectorCount));
    ASSERT_NE(nullptr, static_cast<IStorageDevice*>(s.cb.found[0].pDevice));
    // The window has to be cut in the same way as the reported count, or reads through it could
    // run past the disk.
    EXPECT_EQ(c.expected, s.cb.found[0].pDevice->GetTotalSectors());
  }
}

// Sets the label entry of a FAT12/16 image's root folder.
void SetFatRootLabel(std::vector<uint8_t>& img, const char* label11) {
  const uint8_t* b = img.data();
  // The root folder follows the reserved sectors and all FAT copies: reserved count plus number of
  // FATs times sectors per FAT. The offset below takes sectors to be 512 bytes.
  uint64_t root = FatLe16(b + 14) + uint64_t(b[16]) * FatLe16(b + 22);
  uint32_t entries = FatLe16(b + 17);
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t* e = &img[root * 512 + i * 32];
    // Attribute 0x08 alone marks a volume label, and a first byte of 0xE5 marks a deleted entry.
    // The label field is 11 bytes without a terminator, so label11 must supply all 11.
    if (e[11] == 0x08 && e[0] != 0xE5) {
      std::memcpy(e, label11, 11);
      return;
    }
  }
  FAIL() << "no label entry";
}

TEST(LostPartitionSearch, NoLabelBytesAreLeftFromAnEarlierHit) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  SparseDisk disk(4 * kCyl);
  std::vector<uint8_t> fat = Fixture("fat16.img");
  SetFatRootLabel(fat, "ABCDEFGHIJK");
  disk.Put(63, fat);
  disk.Put(3 * kCyl, Fixture("ext2-128.img"));
  Search s;
  s.Run(&disk, 255);
  ASSERT_EQ(2u, s.cb.found.size());
  EXPECT_STREQ("ABCDEFGHIJK", s.cb.found[0].szLabel);
  const LOST_PARTITION_INFO& e = s.cb.found[1];
  EXPECT_EQ(FS_EXT2, int32_t(e.fsType));
  EXPECT_STREQ("ext2-128", e.szLabel);
  // The earlier label has 11 characters and this one 8, so leftovers would appear as "IJK" behind
  // the terminator, where the string comparison above does not look.
  for (size_t i = std::strlen(e.szLabel); i < sizeof e.szLabel; ++i) EXPECT_EQ(0, e.szLabel[i]) << i;
}

// The search thread registers with the collector; EXT2 recognition
// allocates from it, and an unregistered thread would hang there.
TEST(LostPartitionSearch, Ext2VolumesAreFoundOnTheSearchThread) {
  struct Case {
    const char* image;
    FS_TYPE type;
  } cases[] = {{"ext2-128.img", FS_EXT2}, {"ext2-256.img", FS_EXT2}, {"ext3-128.img", FS_EXT3}, {"ext3-256.img", FS_EXT3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // A missing image ends the whole test here, including the cases after it.
    if (!lmxtest::FixtureExists(c.image)) GTEST_SKIP() << "no fixture images";
    std::vector<uint8_t> img = Fixture(c.image);
    SparseDisk disk(4 * kCyl);
    disk.Put(kCyl + 63, img);
    Search s;
    s.Run(&disk, 255);
    ASSERT_EQ(1u, s.cb.found.size());
    const LOST_PARTITION_INFO& f = s.cb.found[0];
    EXPECT_EQ(kCyl + 63, uint64_t(f.llStartSector));
    EXPECT_EQ(c.type, int32_t(f.fsType));
    EXPECT_EQ(img.size() / 512, uint64_t(f.llSectorCount));
    // The images carry the first eight characters of their file name as label, such as "ext3-256".
    EXPECT_EQ(std::string(c.image).substr(0, 8), f.szLabel);
  }
}

}  // namespace

TEST(LostPartitionSource, RowsSayWhatTheVolumeHasForItsStart) {
  // ext volumes start with a superblock; the rest keep the source's own name.
  const struct {
    // The GPT and assembly rows are paired with an ext type to show that it changes the wording
    // for the two boot sector sources and not for these.
    uint32_t source;
    int32_t fs;
    const char* text;
  } cases[] = {{kLostFromBootSector, FS_EXT4, "superblock"},
               {kLostFromBackupBootSector, FS_EXT3, "backup superblock"},
               {kLostFromPrimaryGpt, FS_EXT4, "primary GPT"},
               {kLostFromBootSector, FS_NTFS, "boot sector"},
               {kLostFromBackupBootSector, FS_FAT32, "backup boot sector"},
               {kLostFromMdSuperblock, FS_UNKNOWN, "md superblock"},
               {kLostFromLvmLabel, FS_UNKNOWN, "LVM label"},
               {kLostFromAssembly, FS_EXT4, "assembly of its members"}};
  for (const auto& c : cases) EXPECT_STREQ(c.text, LostPartitionSourceText(c.source, c.fs)) << c.text;
}
