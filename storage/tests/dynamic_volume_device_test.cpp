// The layouts of the dynamic volume devices, on disks whose every sector
// says which disk and sector it is.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/volumes/dynamic_volume_device.h"
#include "storage/testing/memory_device.h"
#include "storage/volume_recognition.h"

namespace {

// Sector s of disk d holds (d, s) in its first 16 bytes; reads are logged.
class TaggedDisk : public IStorageDevice {
 public:
  // The contents are computed on each read and not stored, so a disk can be given any size at no
  // cost in memory.
  TaggedDisk(uint32_t id, uint64_t sectors) : m_id(id), m_sectors(sectors) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Logged before the checks, so refused reads appear in the list too.
    reads.push_back({first, count});
    // Comparing count with what is left after first avoids the sum first + count, which could
    // wrap. The subtraction can't go below zero, because first has already been checked.
    if (fail || first >= m_sectors || count > m_sectors - first) return FALSE;
    for (uint64_t i = 0; i < count; ++i) Tag(buffer + i * 512, m_id, first + i);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  // Static, so that a test can make the sector it expects without a disk. The filler from byte 16
  // on depends on both the disk and the sector, so mixed-up or wrongly combined sectors differ
  // there too.
  static void Tag(uint8_t* s, uint32_t id, uint64_t sector) {
    std::memset(s, 0, 512);
    std::memcpy(s, &id, 4);
    std::memcpy(s + 8, &sector, 8);
    for (int i = 16; i < 512; ++i) s[i] = uint8_t(id * 31 + sector * 7 + i);
  }
  struct Read {
    uint64_t first, count;
  };
  // Shows how a volume read was split among the disks, which the data alone would not tell.
  std::vector<Read> reads;
  // Can be switched on after a volume has been built, to play a disk that is present but no longer
  // readable.
  bool fail = false;

 private:
  uint32_t m_id;
  uint64_t m_sectors;
};

uint32_t TagDisk(const uint8_t* s) {
  uint32_t id;
  std::memcpy(&id, s, 4);
  return id;
}
uint64_t TagSector(const uint8_t* s) {
  uint64_t v;
  std::memcpy(&v, s + 8, 8);
  return v;
}

// start is the extent's first sector on its disk and offset its place in the volume. The id
// matters where volumes are compared, so most tests leave it at the default.
DYNAMIC_MEMBER_EXTENT Member(IStorageDevice* disk, uint64_t start, uint64_t size, uint64_t offset, uint32_t column,
                             const char* id = "disk") {
  DYNAMIC_MEMBER_EXTENT e;
  std::memset(&e, 0, sizeof e);
  e.pDisk = disk;
  e.llStart = start;
  e.llSize = size;
  e.llVolumeOffset = offset;
  e.nColumnIndex = column;
  std::strcpy(e.szDiskId, id);
  return e;
}

// The size is in sectors. The file system is preset, and the size test puts it back to unknown to
// see it detected.
DYNAMIC_VOLUME_DESCRIPTOR Descriptor(uint64_t size) {
  DYNAMIC_VOLUME_DESCRIPTOR d;
  std::memset(&d, 0, sizeof d);
  std::strcpy(d.szDiskGroupName, "Dg0");
  std::strcpy(d.szVolumeName, "Volume1");
  d.llSize = size;
  d.fsType = FS_NTFS;
  return d;
}

// The list points into v and copies nothing, so v must neither grow nor go away while the list is
// in use.
DynamicMemberList List(std::vector<DYNAMIC_MEMBER_EXTENT>& v) {
  DynamicMemberList l;
  for (auto& e : v) l.push_back(&e);
  return l;
}

}  // namespace

TEST(DynamicVolumeDevice, StripedRowsAndColumns) {
  TaggedDisk d0(0, 10000), d1(1, 10000), d2(2, 10000);
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 1000, 1024, 0, 0), Member(&d1, 2000, 1024, 0, 1),
                                          Member(&d2, 3000, 1024, 0, 2)};
  IDynamicDevice* s = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(3072), List(m), 3);
  ASSERT_NE(nullptr, s);
  uint8_t b[10 * 512];
  // With chunks of 128 sectors, sector 300 is chunk 2: row 0, column 2, 44 sectors in. Sector 400
  // is chunk 3: row 1, column 0, so 128 + 16 = 144 sectors into the first member.
  struct {
    uint64_t sector;
    uint32_t disk;
    uint64_t at;
  } cases[] = {{300, 2, 3000 + 44}, {400, 0, 1000 + 144}, {0, 0, 1000}, {128, 1, 2000}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s->ReadSectors(b, c.sector, 1));
    EXPECT_EQ(c.disk, TagDisk(b));
    EXPECT_EQ(c.at, TagSector(b));
  }
  // 10 sectors at 120: 8 from column 0, then 2 from column 1.
  ASSERT_TRUE(s->ReadSectors(b, 120, 10));
  // Buffer sector 7 is volume sector 127, the last of column 0's chunk, and buffer sector 8 is the
  // first of column 1's.
  EXPECT_EQ(0u, TagDisk(b + 7 * 512));
  EXPECT_EQ(1000u + 127, TagSector(b + 7 * 512));
  EXPECT_EQ(1u, TagDisk(b + 8 * 512));
  EXPECT_EQ(2000u, TagSector(b + 8 * 512));
  // The request must be split at the chunk boundary, so each disk sees just its own part.
  EXPECT_EQ(8u, d0.reads.back().count);
  EXPECT_EQ(2u, d1.reads.back().count);
  delete s;
}

TEST(DynamicVolumeDevice, StripedBeyondTwoToThe31) {
  // 2^33 sectors are 4 TiB per member, which tagged disks can offer because they store nothing.
  const uint64_t member = 1ULL << 33;
  TaggedDisk d0(0, member + 10), d1(1, member + 10);
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 5, member, 0, 0), Member(&d1, 5, member, 0, 1)};
  IDynamicDevice* s = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(2 * member), List(m), 0);
  ASSERT_NE(nullptr, s);
  uint8_t b[512];
  // p / 128 is 2^25 + 3. Divided by two columns, that gives row 2^24 + 1 with remainder 1. The
  // sector on the disk is then 2^31 + 140, so 32-bit signed arithmetic would go wrong for the
  // volume and for the member.
  const uint64_t p = (1ULL << 32) + 3 * 128 + 7;  // row 2^24 + 1, column 1
  ASSERT_TRUE(s->ReadSectors(b, p, 1));
  EXPECT_EQ(1u, TagDisk(b));
  EXPECT_EQ(5 + ((1ULL << 24) + 1) * 128 + 7, TagSector(b));
  delete s;
}

TEST(DynamicVolumeDevice, StripedNeverReadsPastAMembersExtent) {
  // Member 1 holds 100 sectors, not a whole row: the disk's sectors after it
  // belong to something else and must not be read as part of the volume.
  std::vector<uint8_t> bytes(1000 * 512, 0);
  for (size_t i = 100 * 512; i < bytes.size(); ++i) bytes[i] = 0xEE;  // after member 1's extent
  MemoryDevice disk1(bytes);
  MemoryDevice disk0(1000);
  // Member 1 covers volume sectors 128 to 227 only. Its chunk would run on to 255.
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&disk0, 0, 256, 0, 0), Member(&disk1, 0, 100, 0, 1)};
  IDynamicDevice* s = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(356), List(m), 2);
  ASSERT_NE(nullptr, s);
  std::vector<uint8_t> b(356 * 512);
  EXPECT_FALSE(s->ReadSectors(b.data(), 0, 356));  // the chunk at 128 runs past member 1
  // Even a read that fails must not leave foreign sectors in the caller's buffer.
  for (uint8_t x : b) ASSERT_NE(0xEE, x);
  uint8_t one[512];
  EXPECT_TRUE(s->ReadSectors(one, 128 + 99, 1));  // member 1's last sector
  EXPECT_FALSE(s->ReadSectors(one, 128 + 100, 1));
  delete s;
  // RAID-5 the same: member 1's chunk of row 0 ends after 100 sectors, and
  // the rebuild from the others cannot stand in for a member's own extent.
  MemoryDevice disk2(1000);
  // In row 0 the data is on members 0 and 1 and the parity on member 2, so volume sector 227 is
  // the last one that member 1 holds.
  std::vector<DYNAMIC_MEMBER_EXTENT> r = {Member(&disk0, 0, 256, 0, 0), Member(&disk1, 0, 100, 0, 1),
                                          Member(&disk2, 0, 100, 0, 2)};
  IDynamicDevice* raid = BuildRaid5VolumeDevice(Descriptor(256), List(r), 3);
  ASSERT_NE(nullptr, raid);
  b.assign(b.size(), 0);
  EXPECT_TRUE(raid->ReadSectors(b.data(), 128 + 99, 1));
  // Member 1's disk is present and readable here. Its extent has simply ended, and that must fail
  // the read and not start a rebuild.
  EXPECT_FALSE(raid->ReadSectors(b.data(), 128 + 100, 1));
  EXPECT_FALSE(raid->ReadSectors(b.data(), 0, 256));
  for (uint8_t x : b) ASSERT_NE(0xEE, x);
  delete raid;
}

TEST(DynamicVolumeDevice, StripedAndRaid5NeedEveryColumnOnce) {
  TaggedDisk d0(0, 1000), d1(1, 1000), d2(2, 1000);
  // With a count of 0 the builders have just the members to go by, so a gap or a duplicate among
  // the column numbers is what gives a lost record away.
  struct Case {
    std::vector<uint32_t> columns;
    uint64_t count;  // the component's column count, 0 when none was read
    bool built;
  } cases[] = {
      {{0, 1, 2}, 3, true}, {{0, 1, 2}, 0, true}, {{0, 2}, 0, false},  // a column's record lost
      {{0, 0, 1}, 0, false},                                          // two members claim one column
      {{0, 1}, 3, false},                                             // fewer members than columns
  };
  TaggedDisk* disks[] = {&d0, &d1, &d2};
  for (const Case& c : cases) {
    std::vector<DYNAMIC_MEMBER_EXTENT> m;
    for (size_t i = 0; i < c.columns.size(); ++i) m.push_back(Member(disks[i], 0, 256, 0, c.columns[i]));
    DynamicMemberList l = List(m);
    SortMemberExtents(&l);
    IDynamicDevice* s = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(256 * m.size()), l, c.count);
    // One member's worth of space goes to parity, so the RAID-5 volume is a member smaller than
    // the striped one.
    IDynamicDevice* r = BuildRaid5VolumeDevice(Descriptor(256 * (m.size() - 1)), l, c.count);
    EXPECT_EQ(c.built, s != nullptr);
    EXPECT_EQ(c.built, r != nullptr);
    // Deleting a null pointer does nothing, so the cases where nothing was built need no test
    // here.
    delete s;
    delete r;
  }
}

TEST(DynamicVolumeDevice, SpannedAcrossMembers) {
  TaggedDisk d0(0, 5000), d1(1, 5000);
  // The first member serves volume sectors 0 to 999 and the second 1000 to 1499. The read of 20
  // sectors at 990 therefore takes ten from each.
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 100, 1000, 0, 0), Member(&d1, 200, 500, 1000, 0)};
  IDynamicDevice* s = BuildSpannedVolumeDevice(DYNAMIC_SPANNED, Descriptor(1500), List(m));
  ASSERT_NE(nullptr, s);
  uint8_t b[20 * 512];
  ASSERT_TRUE(s->ReadSectors(b, 990, 20));
  EXPECT_EQ(0u, TagDisk(b));
  EXPECT_EQ(100u + 990, TagSector(b));
  EXPECT_EQ(1u, TagDisk(b + 10 * 512));
  EXPECT_EQ(200u, TagSector(b + 10 * 512));
  // A missing member reads as zeros and the read still succeeds.
  m[1].pDisk = nullptr;
  IDynamicDevice* t = BuildSpannedVolumeDevice(DYNAMIC_SPANNED, Descriptor(1500), List(m));
  ASSERT_TRUE(t->ReadSectors(b, 990, 20));
  // The second half held tagged data from the read before, so the zeros must have been written by
  // this one.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(0, b[10 * 512 + i]);
  // A gap in the offsets fails the read.
  m[1].llVolumeOffset = 1100;
  // The disk is put back, so that the gap at sectors 1000 to 1099 is the one reason left for the
  // failure. Unlike a missing member, a hole in the layout is not read as zeros.
  m[1].pDisk = &d1;
  IDynamicDevice* u = BuildSpannedVolumeDevice(DYNAMIC_SPANNED, Descriptor(1600), List(m));
  EXPECT_FALSE(u->ReadSectors(b, 990, 20));
  delete s;
  delete t;
  delete u;
}

TEST(DynamicVolumeDevice, SimpleNeedsItsOneDisk) {
  TaggedDisk d0(0, 5000);
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 100, 1000, 0, 0)};
  IDynamicDevice* s = BuildSimpleVolumeDevice(DYNAMIC_SIMPLE, Descriptor(1000), List(m));
  ASSERT_NE(nullptr, s);
  uint8_t b[512];
  ASSERT_TRUE(s->ReadSectors(b, 999, 1));
  // Volume sector 999 plus the extent's start at 100.
  EXPECT_EQ(1099u, TagSector(b));
  EXPECT_FALSE(s->ReadSectors(b, 1000, 1));
  d0.fail = true;
  // A simple volume has no second copy, so the disk's failure is passed on and not covered with
  // zeros.
  EXPECT_FALSE(s->ReadSectors(b, 0, 1));
  m[0].pDisk = nullptr;
  // Without its disk the volume isn't built at all, whereas a spanned volume with a missing member
  // is.
  EXPECT_EQ(nullptr, BuildSimpleVolumeDevice(DYNAMIC_SIMPLE, Descriptor(1000), List(m)));
  delete s;
}

TEST(DynamicVolumeDevice, MirrorTakesAnyPlexAndZerosForNone) {
  TaggedDisk d0(0, 5000), d1(1, 5000);
  std::vector<DYNAMIC_MEMBER_EXTENT> a = {Member(&d0, 100, 1000, 0, 0)}, b = {Member(&d1, 300, 1000, 0, 0)};
  // The mirror is handed both plex devices, and deleting the mirror is all the clean-up the test
  // does for them.
  IDynamicDevice* mirror =
      BuildMirrorVolumeDevice(Descriptor(1000), BuildSimpleVolumeDevice(DYNAMIC_MIRROR, Descriptor(1000), List(a)),
                              BuildSimpleVolumeDevice(DYNAMIC_MIRROR, Descriptor(1000), List(b)));
  ASSERT_NE(nullptr, mirror);
  std::vector<uint8_t> buf(100 * 512);
  ASSERT_TRUE(mirror->ReadSectors(buf.data(), 10, 100));
  // While both plexes can be read, the first one answers.
  EXPECT_EQ(0u, TagDisk(&buf[0]));
  d0.fail = true;
  ASSERT_TRUE(mirror->ReadSectors(buf.data(), 10, 100));
  EXPECT_EQ(1u, TagDisk(&buf[99 * 512]));
  // The last of the 100 sectors is volume sector 109, at 300 + 109 on the second disk. The whole
  // request must move to the other plex, not just its first sector.
  EXPECT_EQ(300u + 109, TagSector(&buf[99 * 512]));
  DynamicMemberList members;
  mirror->GetMembers(&members);
  // The members of both plexes are reported, one from each.
  EXPECT_EQ(2u, members.size());
  delete mirror;
  // One plex that fails every read: TRUE and zeros.
  IDynamicDevice* lone =
      BuildMirrorVolumeDevice(Descriptor(1000), BuildSimpleVolumeDevice(DYNAMIC_MIRROR, Descriptor(1000), List(a)),
                              nullptr);
  // Filled with a non-zero byte first, so that the zeros checked below must come from the read. d0
  // is still failing from the step above.
  buf.assign(buf.size(), 0x55);
  EXPECT_TRUE(lone->ReadSectors(buf.data(), 0, 100));
  for (uint8_t x : buf) ASSERT_EQ(0, x);
  delete lone;
  // With no plex at all there is nothing to build, in contrast to a plex that exists but can't be
  // read.
  EXPECT_EQ(nullptr, BuildMirrorVolumeDevice(Descriptor(1000), nullptr, nullptr));
}

TEST(DynamicVolumeDevice, SameVolumeFromAnotherDisksDatabase) {
  TaggedDisk d0(0, 5000), d1(1, 5000);
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 0, 256, 0, 0, "a"), Member(&d1, 0, 256, 0, 1, "b")};
  // A second set of member structs at other addresses: the volumes must be matched by what the
  // members say, not by their pointers.
  std::vector<DYNAMIC_MEMBER_EXTENT> copy = m;
  IDynamicDevice* s1 = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(512), List(m), 2);
  IDynamicDevice* s2 = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(512), List(copy), 2);
  // The mirror uses the same two extents as the stripe, so it is the layout that has to tell them
  // apart.
  std::vector<DYNAMIC_MEMBER_EXTENT> pa = {m[0]}, pb = {m[1]};
  IDynamicDevice* mirror =
      BuildMirrorVolumeDevice(Descriptor(256), BuildSimpleVolumeDevice(DYNAMIC_MIRROR, Descriptor(256), List(pa)),
                              BuildSimpleVolumeDevice(DYNAMIC_MIRROR, Descriptor(256), List(pb)));
  EXPECT_TRUE(s1->IsSameVolume(s2));
  EXPECT_FALSE(s1->IsSameVolume(mirror));
  // One member that starts elsewhere on its disk is enough to make it another volume.
  copy[1].llStart = 8;
  IDynamicDevice* s3 = BuildStripedVolumeDevice(DYNAMIC_STRIPED, Descriptor(512), List(copy), 2);
  EXPECT_FALSE(s1->IsSameVolume(s3));
  delete s1;
  delete s2;
  delete s3;
  delete mirror;
}

TEST(DynamicVolumeDevice, Raid5LeftSymmetric) {
  TaggedDisk d0(0, 5000), d1(1, 5000), d2(2, 5000);
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 1000, 1024, 0, 0), Member(&d1, 2000, 1024, 0, 1),
                                          Member(&d2, 3000, 1024, 0, 2)};
  IDynamicDevice* r = BuildRaid5VolumeDevice(Descriptor(2048), List(m), 3);
  ASSERT_NE(nullptr, r);
  uint8_t b[512];
  // Parity moves one disk to the left per row, and the data starts on the disk after it. Row 0 has
  // data on 0 and 1, row 1 on 2 and 0, row 2 on 1 and 2. Sector 256 is the first of row 1 and so
  // lies on disk 2, 128 sectors in.
  struct {
    uint64_t sector;
    uint32_t disk;
    uint64_t at;
  } cases[] = {{0, 0, 1000}, {128, 1, 2000}, {256, 2, 3000 + 128}, {384, 0, 1000 + 128}, {512, 1, 2000 + 256}};
  for (const auto& c : cases) {
    ASSERT_TRUE(r->ReadSectors(b, c.sector, 1));
    EXPECT_EQ(c.disk, TagDisk(b)) << c.sector;
    EXPECT_EQ(c.at, TagSector(b)) << c.sector;
  }
  delete r;
  // Member 1 missing: sector 128 is the XOR of the same chunk of members 0 and 2.
  m[1].pDisk = nullptr;
  r = BuildRaid5VolumeDevice(Descriptor(2048), List(m), 3);
  ASSERT_NE(nullptr, r);
  ASSERT_TRUE(r->ReadSectors(b, 128, 1));
  uint8_t x0[512], x2[512];
  // The tagged disks hold no real parity, so the rebuilt sector doesn't carry member 1's tag. It
  // is compared with the XOR of the two sectors at the start of members 0 and 2.
  TaggedDisk::Tag(x0, 0, 1000);
  TaggedDisk::Tag(x2, 2, 3000);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(uint8_t(x0[i] ^ x2[i]), b[i]);
  // Members 1 and 2 both failing in one row: the read fails.
  d2.fail = true;
  EXPECT_FALSE(r->ReadSectors(b, 128, 1));
  delete r;
}

TEST(DynamicVolumeDevice, Raid5MembersPresent) {
  TaggedDisk d[4] = {{0, 1000}, {1, 1000}, {2, 1000}, {3, 1000}};
  std::vector<DYNAMIC_MEMBER_EXTENT> m;
  for (uint32_t i = 0; i < 4; ++i) m.push_back(Member(&d[i], 0, 256, 0, i));
  m[1].pDisk = nullptr;
  // One member out of four may be missing, since the other three can supply its sectors.
  IDynamicDevice* one = BuildRaid5VolumeDevice(Descriptor(768), List(m), 4);
  EXPECT_NE(nullptr, one);
  delete one;
  m[2].pDisk = nullptr;
  // Two missing members are refused when the volume is built, before any read.
  EXPECT_EQ(nullptr, BuildRaid5VolumeDevice(Descriptor(768), List(m), 4));
  // A one-member list passes "all present", but has no data column.
  std::vector<DYNAMIC_MEMBER_EXTENT> single = {Member(&d[0], 0, 256, 0, 0)};
  // Parity takes one column, so a single member would leave zero data columns to divide by.
  EXPECT_EQ(nullptr, BuildRaid5VolumeDevice(Descriptor(256), List(single), 0));
}

TEST(DynamicVolumeDevice, ReadsOutsideTheVolume) {
  TaggedDisk d0(0, 5000);
  std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 0, 1000, 0, 0)};
  IDynamicDevice* s = BuildSpannedVolumeDevice(DYNAMIC_SPANNED, Descriptor(1000), List(m));
  // The filler shows whether the part of the buffer behind the volume's end is really cleared.
  std::vector<uint8_t> b(20 * 512, 0x55);
  EXPECT_FALSE(s->ReadSectors(b.data(), 1000, 1));
  // Starting inside the volume and running past its end succeeds: ten sectors are read and ten
  // zeroed. Starting at the end, as above, fails.
  EXPECT_TRUE(s->ReadSectors(b.data(), 990, 20));  // clipped at the end, the rest zero
  for (size_t i = 10 * 512; i < b.size(); ++i) ASSERT_EQ(0, b[i]);
  delete s;
}

TEST(DynamicVolumeAssembly, MemberOrderWithCrossingPairs) {
  // Offsets rising while columns fall: "offset smaller or column smaller" would
  // call each of such a pair smaller than the other.
  std::vector<DYNAMIC_MEMBER_EXTENT> m;
  // 7 and 12 share no factor, so each offset from 0 to 11 turns up twice, with different columns:
  // i = 0 and i = 12 both give offset 0, with columns 23 and 11. This tests the tie rule as well
  // as the crossing pairs.
  for (uint32_t i = 0; i < 24; ++i) m.push_back(Member(nullptr, 0, 10, (i * 7) % 12, 23 - i));
  DynamicMemberList l = List(m);
  SortMemberExtents(&l);
  ASSERT_EQ(24u, l.size());
  const DYNAMIC_MEMBER_EXTENT* prev = nullptr;
  for (const DYNAMIC_MEMBER_EXTENT* e : l) {
    if (prev) {
      // Offset decides first, and the column counts only between equal offsets. A sort needs such
      // a consistent order, or its result is undefined.
      EXPECT_TRUE(prev->llVolumeOffset < e->llVolumeOffset ||
                  (prev->llVolumeOffset == e->llVolumeOffset && prev->nColumnIndex <= e->nColumnIndex));
    }
    prev = e;
  }
}

namespace {
// Fills in the fields of an NTFS boot sector that make it believable: the jump, the name, 512
// bytes per sector, 8 sectors per cluster, both MFT positions and the end signature. total is what
// the size calculation reads.
void NtfsBoot(uint8_t* s, uint64_t total) {
  std::memset(s, 0, 512);
  s[0] = 0xEB;
  s[1] = 0x52;
  s[2] = 0x90;
  std::memcpy(s + 3, "NTFS    ", 8);
  s[0x0B] = 0x00;
  s[0x0C] = 0x02;
  s[0x0D] = 8;
  s[0x15] = 0xF8;
  std::memcpy(s + 0x28, &total, 8);
  uint64_t mft = 4;
  std::memcpy(s + 0x30, &mft, 8);
  std::memcpy(s + 0x38, &mft, 8);
  s[0x40] = 0xF6;
  s[0x44] = 1;
  s[510] = 0x55;
  s[511] = 0xAA;
}
}  // namespace

TEST(DynamicVolumeAssembly, SizeNeverBeyondTheMembers) {
  MemoryDevice d0(3000), d1(3000);
  // Both members are 1000 sectors long, on disks of 3000. NTFS leaves the volume's last sector out
  // of its count, so 1499 means 1500. A claim of 2^60 is cut to the members' 2000, or to 1000 for
  // RAID-5, where one of the two holds parity.
  struct Case {
    const char* what;
    uint64_t bootTotal;      // in the first member's NTFS boot sector
    uint64_t ldmSize;
    bool secondPresent;
    uint64_t secondStart;    // on its disk
    uint32_t code;
    uint64_t expected;
  } cases[] = {
      {"all present: the members' sum", 999, 5000, true, 1000, DYNAMIC_SPANNED, 2000},
      {"one missing: the boot sector's count + 1", 1499, 5000, false, 0, DYNAMIC_SPANNED, 1500},
      {"one missing, boot sector claims 2^60", 1ULL << 60, 5000, false, 0, DYNAMIC_SPANNED, 2000},
      {"all present but past its disk's end: boot sector, capped", 1ULL << 60, ~0ULL, true, 2500, DYNAMIC_SPANNED, 2000},
      {"RAID-5 of two, one missing: (n - 1) / n of the sum", 1ULL << 60, ~0ULL, false, 0, DYNAMIC_RAID5, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sector 100 is where the first member starts, so this is the volume's sector 0. It is
    // rewritten for each case.
    NtfsBoot(d0.Sector(100), c.bootTotal);
    ASSERT_EQ(FS_NTFS, DetectFileSystemType(d0.Sector(100)));
    // In the fourth case the second extent would end at 2500 + 1000 = 3500, past its disk's 3000
    // sectors, so its size can't be relied on although the disk is present.
    std::vector<DYNAMIC_MEMBER_EXTENT> m = {Member(&d0, 100, 1000, 0, 0),
                                            Member(c.secondPresent ? &d1 : nullptr, c.secondStart, 1000, 1000, 1)};
    DYNAMIC_VOLUME_DESCRIPTOR d = Descriptor(c.ldmSize);
    // Cleared so that the check below shows the size calculation itself recognising the file
    // system, also when the members' sum decides the size.
    d.fsType = FS_UNKNOWN;
    ComputeDynamicVolumeSize(&d, List(m), c.code);
    EXPECT_EQ(FS_NTFS, d.fsType);
    EXPECT_EQ(c.expected, d.llSize);
  }
}
