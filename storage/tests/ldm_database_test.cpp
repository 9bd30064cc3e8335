// The LDM reader on generated databases, on hand-made blocks for single
// rules, and on damaged copies of the generated databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/volumes/ldm_database.h"
#include "storage/testing/ldm_fixture_groups.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"

namespace {

// Stores the low 16 bits of v with the high byte first: 0x1234 becomes 12 34.
void Be16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void Be32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }

// Makes one 128-byte block whose bytes past the headers are all fill, which shows what block a
// byte of a joined record came from. Number 0 also carries an 8-byte record header at 0x10,
// leaving 128 - 24 = 104 data bytes; later blocks carry 128 - 16 = 112.
std::vector<uint8_t> Block(uint32_t group, uint16_t number, uint16_t count, uint32_t dataLength, uint8_t fill) {
  std::vector<uint8_t> b(128, fill);
  std::memcpy(&b[0], "VBLK", 4);
  Be32(&b[4], 9);
  Be32(&b[8], group);
  Be16(&b[12], number);
  Be16(&b[14], count);
  if (number == 0) {
    Be16(&b[0x10], 0);
    b[0x12] = 0;
    b[0x13] = '3';
    Be32(&b[0x14], dataLength);
  }
  return b;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Where the VBLK blocks of a generated disk lie.
size_t VblkOffset(const ldmtest::GroupLayout& g, int disk, size_t block) {
  // The blocks start one sector into the area that lies 17 sectors after the configuration start.
  // Four blocks fill a sector, so block 5 begins 640 bytes after block 0.
  return size_t(ldmtest::ConfigStart(g, disk) + 17) * 512 + 512 + block * 128;
}

// The index of the first block of the record with the given kind, the n-th of its kind.
size_t FindRecord(const std::vector<std::vector<uint8_t>>& blocks, uint8_t kind, int n) {
  // n is tested last, so it counts down on matching first blocks alone: n = 4 gives the fifth
  // record of the kind. No match gives blocks.size(), which is not a valid index.
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i][0x13] == kind && blocks[i][12] == 0 && blocks[i][13] == 0 && n-- == 0) return i;
  return blocks.size();
}

// The names of the volumes that group A assembles after mutate has changed
// the same bytes of every disk's database.
std::set<std::string> AssembledAfter(const std::function<void(uint8_t* vblks, std::vector<uint8_t>& disk)>& mutate,
                                     ldmtest::GroupLayout g = ldmtest::FixtureGroupA()) {
  std::vector<std::vector<uint8_t>> disks = ldmtest::BuildDisks(g);
  std::vector<MemoryDevice*> devices;
  std::list<IStorageDevice*> list;
  for (size_t i = 0; i < disks.size(); ++i) {
    mutate(&disks[i][VblkOffset(g, int(i), 0)], disks[i]);
    devices.push_back(new MemoryDevice(disks[i]));
    list.push_back(devices.back());
  }
  DynamicVolumeRecordList records;
  {
    // The drive-letter look-ups answer from a script, never from the machine.
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ReadDynamicVolumes(list, &records);
  }
  std::set<std::string> names;
  for (DYNAMIC_VOLUME_RECORD* r : records) {
    names.insert(static_cast<CDynamicVolumeDevice*>(r->pDevice)->Descriptor().szVolumeName);
    // Whatever was assembled reads without touching memory it does not own.
    std::vector<uint8_t> buffer(1000 * 512);
    uint64_t total = r->pDevice->GetTotalSectors();
    EXPECT_LE(total, 100000u * 3);
    // The last read is cut to what is left, 500 sectors at 2000 for a total of 2500. Its result is
    // not checked, since a read may fail here.
    for (uint64_t s = 0; s < total; s += 1000) r->pDevice->ReadSectors(buffer.data(), s, std::min<uint64_t>(1000, total - s));
    delete r->pDevice;
  }
  FreeDynamicVolumeRecords(&records);
  // The volumes are deleted above, before the memory devices they were assembled from, so no
  // volume outlives the disks under it.
  for (MemoryDevice* d : devices) delete d;
  return names;
}

const std::set<std::string> kAllOfA = {"Volume1", "Volume2", "Volume3", "Volume4", "Volume5", "Volume6"};

}  // namespace

// The first byte gives the length and that many big-endian bytes follow; remaining counts the
// length byte too. A length of 0, of 65 or past the record gives ~0 and consumes just the length
// byte. Of ten bytes the last eight are kept, and all 11 are consumed.
TEST(LdmDatabase, Numbers) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t remaining;
    uint64_t value;
    size_t consumed;
  } cases[] = {
      {{3, 1, 2, 3}, 4, 0x010203, 4},
      {{0, 1, 2}, 3, ~0ULL, 1},
      {{65}, 100, ~0ULL, 1},
      {{5, 1, 2, 3}, 4, ~0ULL, 1},  // past the record
      {{10, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8}, 11, 0x0102030405060708ULL, 11},
      {{1, 7}, 0, ~0ULL, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    // Padded to 100 bytes, the case {65} has enough bytes behind it, so its refusal comes from the
    // length itself and not from running out of record.
    bytes.resize(100, 0);
    uint64_t v = 0;
    EXPECT_EQ(c.consumed, ReadLdmVarNumber(bytes.data(), &v, c.remaining));
    EXPECT_EQ(c.value, v);
  }
}

TEST(LdmDatabase, RecordsOfSeveralBlocks) {
  // 300 bytes: 104 in the first block, 112 from number 1 and 84 from number 2,
  // with the blocks of another record in between.
  auto first = Block(7, 0, 3, 300, 0xA0), one = Block(7, 1, 3, 0, 0xA1), two = Block(7, 2, 3, 0, 0xA2);
  auto other = Block(8, 0, 2, 150, 0xB0), otherOne = Block(8, 1, 2, 0, 0xB1);
  VblkRecordList records;
  std::vector<uint8_t> db = Join({first, other, one, otherOne, two});
  ParseVblkRecords(db.data(), db.size(), &records);
  ASSERT_EQ(2u, records.size());
  // Record 8 gets its last block before record 7 does, yet record 7 is in front: the order follows
  // the first blocks.
  const std::vector<uint8_t>& r = records.front();
  // The first block is kept whole, its 24 header bytes included: 24 + 300 = 324. Number 1 then
  // fills bytes 128 to 239, and number 2 fills 240 to 323.
  ASSERT_EQ(324u, r.size());
  EXPECT_EQ(0xA0, r[127]);
  EXPECT_EQ(0xA1, r[128]);
  EXPECT_EQ(0xA1, r[239]);
  EXPECT_EQ(0xA2, r[240]);
  EXPECT_EQ(0xA2, r[323]);
  EXPECT_EQ(0xB1, records.back()[128]);
  // Without number 2 the record is dropped.
  records.clear();
  db = Join({first, other, one, otherOne});
  ParseVblkRecords(db.data(), db.size(), &records);
  EXPECT_EQ(1u, records.size());
}

// One block carries 104 bytes and two carry 104 + 112 = 216, so one byte more drops the record.
// 0xFFFFFFF0 plus the 24 header bytes wraps to 8 in 32 bits, so a sum of that width would let it
// pass. A length of 0 is kept.
TEST(LdmDatabase, LengthsTheBlocksCannotCarry) {
  struct Case {
    uint16_t count;
    uint32_t dataLength;
    bool kept;
  } cases[] = {{1, 104, true}, {1, 105, false}, {2, 216, true}, {2, 217, false},
               {2, 0xFFFFFFF0u, false}, {0xFFFF, 0xFFFFFFF0u, false}, {3, 0, true}};
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> blocks = {Block(5, 0, c.count, c.dataLength, 1)};
    for (uint16_t n = 1; n < c.count && n < 3; ++n) blocks.push_back(Block(5, n, c.count, 0, 2));
    std::vector<uint8_t> db = Join(blocks);
    VblkRecordList records;
    ParseVblkRecords(db.data(), db.size(), &records);
    EXPECT_EQ(c.kept ? 1u : 0u, records.size()) << c.count << " " << c.dataLength;
  }
}

// Takes one database through the stages in the order they depend on each other: the private header
// is needed to read the database, its blocks become raw records, these become objects, and linking
// joins the objects by pointers.
TEST(LdmDatabase, GeneratedDatabase) {
  ldmtest::GroupLayout g = ldmtest::FixtureGroupA();
  std::vector<std::vector<uint8_t>> disks = ldmtest::BuildDisks(g);
  MemoryDevice disk(disks[1]);
  uint8_t sector[512];
  ASSERT_TRUE(FindPrivHead(&disk, sector));
  LDM_PRIVATE_HEADER h = ParsePrivHead(sector);
  EXPECT_EQ(ldmtest::GuidText(g.disks[1].guid), h.szDiskId);
  EXPECT_STREQ("lmxDg0", h.szGroupName);
  EXPECT_EQ(63u, h.llLogicalDiskStart);
  EXPECT_EQ(100000u - 2048, h.llConfigStart);
  VblkRecordList raw;
  ASSERT_TRUE(ReadLdmDatabase(&disk, h, &raw));
  LdmObjects o;
  ParseLdmObjects(raw, &o);
  LinkLdmObjects(&o);
  EXPECT_EQ(6u, o.volumes.size());
  EXPECT_EQ(7u, o.components.size());
  EXPECT_EQ(13u, o.partitions.size());
  ASSERT_EQ(3u, o.disks.size());  // each of two blocks, interleaved
  auto disk0 = o.disks.begin();
  EXPECT_EQ(ldmtest::GuidText(g.disks[0].guid), disk0->szDiskId);
  const LDM_VOLUME_RECORD& raid = *std::next(o.volumes.begin(), 4);
  EXPECT_STREQ("Volume5", raid.szName);
  EXPECT_EQ(4, raid.nVolumeType);
  EXPECT_EQ(1u, raid.llChildren);
  EXPECT_EQ(32768u, raid.llSize);
  EXPECT_EQ(0x07, raid.nPartitionType);
  EXPECT_EQ(0, std::memcmp(raid.Guid, g.volumes[4].guid, 16));
  ASSERT_NE(nullptr, raid.pComponents);
  EXPECT_EQ(3, raid.pComponents->nType);
  EXPECT_TRUE(raid.pComponents->bHasStripe);
  EXPECT_EQ(128u, raid.pComponents->llStripeSize);
  EXPECT_EQ(3u, raid.pComponents->llColumns);
  // Partitions in reverse database order.
  const LDM_PARTITION_RECORD* p = raid.pComponents->pPartitions;
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2u, p->llColumnIndex);
  EXPECT_EQ(19264u, p->llStart);
  // Three columns of 16384 sectors, one column's worth being parity, give the volume's 2 * 16384 =
  // 32768.
  EXPECT_EQ(16384u, p->llSize);
  ASSERT_NE(nullptr, p->pDisk);
  EXPECT_EQ(ldmtest::GuidText(g.disks[2].guid), p->pDisk->szDiskId);
  EXPECT_TRUE(IsLdmVolumeComplete(raid));
}

TEST(LdmDatabase, RawGuidDiskRecordsMatchThePrivateHeader) {
  ldmtest::GroupLayout g = ldmtest::FixtureGroupB();
  std::vector<std::vector<uint8_t>> disks = ldmtest::BuildDisks(g);
  MemoryDevice disk(disks[0]);
  uint8_t sector[512];
  ASSERT_TRUE(FindPrivHead(&disk, sector));
  LDM_PRIVATE_HEADER h = ParsePrivHead(sector);
  VblkRecordList raw;
  ASSERT_TRUE(ReadLdmDatabase(&disk, h, &raw));
  LdmObjects o;
  ParseLdmObjects(raw, &o);
  ASSERT_EQ(2u, o.disks.size());
  // The id from the disk record must come out as the same text as the id in the private header.
  EXPECT_STREQ(h.szDiskId, o.disks.front().szDiskId);
  EXPECT_EQ((std::set<std::string>{"Data", "Mirror"}), AssembledAfter([](uint8_t*, std::vector<uint8_t>&) {}, g));
}

TEST(LdmDatabase, PrivateHeaderPlaces) {
  ldmtest::GroupLayout g = ldmtest::FixtureGroupB();
  g.privHeadAtEnd = false;
  std::vector<std::vector<uint8_t>> disks = ldmtest::BuildDisks(g);
  MemoryDevice disk(disks[0]);
  uint8_t sector[512];
  ASSERT_TRUE(FindPrivHead(&disk, sector));  // from sector 6
  EXPECT_EQ(ldmtest::GuidText(g.disks[0].guid), ParsePrivHead(sector).szDiskId);
  // With sector 6 cleared no copy is found, so the later hit must come from sector 2081. That copy
  // is taken from disks[0], where sector 6 is still intact.
  std::memset(disk.Sector(6), 0, 512);
  EXPECT_FALSE(FindPrivHead(&disk, sector));
  std::memcpy(disk.Sector(2081), disks[0].data() + 6 * 512, 512);
  EXPECT_TRUE(FindPrivHead(&disk, sector));
  MemoryDevice empty(0);
  EXPECT_FALSE(FindPrivHead(&empty, sector));
}

TEST(LdmDatabase, DynamicDiskMarks) {
  MemoryDevice basic(100);
  EXPECT_FALSE(IsDynamicDisk(&basic));
  MemoryDevice mbr(100);
  // The MBR table starts at 446, an entry has 16 bytes and its type lies at 4, so byte 466 is the
  // type of the second entry. A mark beyond the first entry must count too.
  mbr.Sector(0)[446 + 16 + 4] = 0x42;
  EXPECT_TRUE(IsDynamicDisk(&mbr));
  MemoryDevice gpt(100);
  const char* name = "LDM metadata partition";
  // The name of a GPT entry starts at byte 56 and is UTF-16 little-endian, so the letters go to
  // every second byte.
  for (size_t i = 0; name[i]; ++i) gpt.Sector(2)[56 + 2 * i] = uint8_t(name[i]);
  EXPECT_TRUE(IsDynamicDisk(&gpt));
  // The name has 22 characters, so index 22 is where its terminating zero stood.
  gpt.Sector(2)[56 + 2 * 22] = 'x';  // a longer name
  EXPECT_FALSE(IsDynamicDisk(&gpt));
  // Sector 2, which held the GPT entry above, lies past the end of this disk.
  MemoryDevice tiny(2);
  EXPECT_FALSE(IsDynamicDisk(&tiny));
}

// Damaged copies of a generated database: nothing crashes, reads outside a
// buffer or allocates by an unchecked length; what is intact still assembles.
TEST(LdmDatabase, DamagedDatabases) {
  const std::vector<std::vector<uint8_t>> blocks = ldmtest::BuildVblkBlocks(ldmtest::FixtureGroupA());
  const size_t disk0 = FindRecord(blocks, 0x34, 0), volume1 = FindRecord(blocks, 0x51, 0),
               volume5 = FindRecord(blocks, 0x51, 4), part0 = FindRecord(blocks, 0x33, 0),
               comp3 = FindRecord(blocks, 0x32, 2);
  auto block = [](uint8_t* v, size_t i) { return v + i * 128; };
  struct Case {
    const char* what;
    std::function<void(uint8_t*, std::vector<uint8_t>&)> mutate;
    std::set<std::string> assembled;
  } cases[] = {
      {"intact", [](uint8_t*, std::vector<uint8_t>&) {}, kAllOfA},
      {"volume data length 0xFFFFFFF0", [&](uint8_t* v, std::vector<uint8_t>&) { Be32(block(v, volume1) + 0x14, 0xFFFFFFF0u); },
       {"Volume2", "Volume3", "Volume4", "Volume5", "Volume6"}},
      {"volume data length above one block", [&](uint8_t* v, std::vector<uint8_t>&) { Be32(block(v, volume1) + 0x14, 105); },
       {"Volume2", "Volume3", "Volume4", "Volume5", "Volume6"}},
      {"partition shorter than its fixed fields",
       [&](uint8_t* v, std::vector<uint8_t>&) { Be32(block(v, part0) + 0x14, 20); },
       {"Volume2", "Volume3", "Volume4", "Volume5", "Volume6"}},
      {"continuation of disk 1's record removed",
       [&](uint8_t* v, std::vector<uint8_t>&) { std::memset(block(v, disk0 + 2), 0, 128); },
       {"Volume3"}},
      {"volume size number of length 65",
       [&](uint8_t* v, std::vector<uint8_t>&) {
         uint8_t* b = block(v, volume5);
         // id, name, "raid5", 0, 14, type, 6, children (2 bytes), 16: then the size
         size_t at = 0x18 + 2 + 1 + 7 + 1 + 5 + 1 + 14 + 1 + 6 + 2 + 16;
         // The sum is 80. A length of 65 makes the size unreadable, yet Volume5 is still expected,
         // and AssembledAfter holds its total to 300000 sectors, so the ~0 of a refused number
         // must not become the device's size.
         b[at] = 65;
       },
       {"Volume1", "Volume2", "Volume3", "Volume4", "Volume5", "Volume6"}},
      {"volume name length past the record",
       [&](uint8_t* v, std::vector<uint8_t>&) { block(v, volume1)[0x18 + 2] = 200; },
       {"Volume2", "Volume3", "Volume4", "Volume5", "Volume6"}},
      {"id number of length 0", [&](uint8_t* v, std::vector<uint8_t>&) { block(v, comp3)[0x18] = 0; },
       {"Volume1", "Volume2", "Volume4", "Volume5", "Volume6"}},
      {"a volume record repeated with its object id (its component then links twice)",
       [&](uint8_t* v, std::vector<uint8_t>&) {
         uint8_t* copy = block(v, blocks.size() - 1);
         std::memcpy(copy, block(v, volume1), 128);
         // A group number of its own makes the copy a separate record; with the old number it
         // would be a second block 0 of the same record. The object id in the data is unchanged.
         Be32(copy + 8, 999);
       },
       kAllOfA},
      {"block count 0xFFFF on every record",
       [&](uint8_t* v, std::vector<uint8_t>&) {
         // No record can gather 65535 blocks here, so none is complete and no volume is expected.
         for (size_t i = 0; i < blocks.size(); ++i) Be16(block(v, i) + 14, 0xFFFF);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.assembled, AssembledAfter(c.mutate));
  }
}
