// The rules of the RAID and LVM readers that the tool-made fixtures do not
// reach: damaged or hostile metadata, and what the volumes say of it. The
// layouts themselves are checked on arrays written around real volumes
// (lmximage.raid).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/le_bytes.h"
#include "storage/testing/memory_device.h"
#include "storage/volumes/lvm_metadata.h"
#include "storage/volumes/md_array_device.h"
#include "storage/volumes/md_superblock.h"
#include "storage/volumes/stacked_volumes.h"

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

const uint64_t kMember = 4096;

// A 1.2 superblock of a 4-member RAID 5 (64 KiB chunks) for a member of 4096 sectors.
std::vector<uint8_t> Superblock(uint32_t role) {
  // The checksum at 216 is left zero, so Seal must follow the last change to the block, or the
  // reader refuses it.
  std::vector<uint8_t> b(4096, 0);
  Put32(&b[0], kMdMagic);
  Put32(&b[4], 1);
  std::memcpy(&b[16], "0123456789abcdef", 16);
  std::memcpy(&b[32], "host:test", 9);
  Put32(&b[72], 5);
  Put32(&b[76], 2);
  Put64(&b[80], 2048);
  Put32(&b[88], 128);
  Put32(&b[92], 4);
  Put64(&b[128], 2048);
  // Start 2048 plus length 2048 ends exactly at the member's 4096 sectors, so a longer length,
  // such as the 4096 tried below, runs past the end.
  Put64(&b[136], 2048);
  // The block's own position, which has to agree with sector 8, where the tests write it and say
  // they read it.
  Put64(&b[144], 8);
  Put32(&b[160], role);
  Put64(&b[200], 3);
  Put32(&b[220], 4);
  for (uint32_t i = 0; i < 4; ++i) b[256 + 2 * i] = uint8_t(i);
  return b;
}

void Seal(std::vector<uint8_t>* b) {
  // The sum runs over the header and its role table, 256 + 4 * 2 = 264 bytes here. The count is
  // taken from the block itself, so sealing one that claims 5000 roles would ask for 10256 bytes
  // out of 4096; that case is left unsealed.
  const uint32_t maxDev = lebytes::Le32(b->data() + 220);
  Put32(b->data() + 216, MdSuperblock1Checksum(b->data(), 256 + size_t(maxDev) * 2));
}

}  // namespace

TEST(MdSuperblock, DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    bool reseal;
    bool accepted;
  } cases[] = {
      {"as written", [](std::vector<uint8_t>*) {}, true, true},
      {"a bit of the level, the checksum left", [](std::vector<uint8_t>* b) { (*b)[72] ^= 1; }, false, false},
      {"an unknown level", [](std::vector<uint8_t>* b) { Put32(&(*b)[72], 7); }, true, false},
      {"no members", [](std::vector<uint8_t>* b) { Put32(&(*b)[92], 0); }, true, false},
      {"a million members", [](std::vector<uint8_t>* b) { Put32(&(*b)[92], 1000000); }, true, false},
      {"a chunk of 3 sectors", [](std::vector<uint8_t>* b) { Put32(&(*b)[88], 3); }, true, false},
      {"a chunk of 2 GiB", [](std::vector<uint8_t>* b) { Put32(&(*b)[88], 1u << 22); }, true, false},
      {"data past the member's end", [](std::vector<uint8_t>* b) { Put64(&(*b)[136], 4096); }, true, false},
      {"data over the superblock", [](std::vector<uint8_t>* b) { Put64(&(*b)[128], 0); }, true, false},
      {"more roles than fit", [](std::vector<uint8_t>* b) { Put32(&(*b)[220], 5000); }, false, false},
      {"the superblock elsewhere", [](std::vector<uint8_t>* b) { Put64(&(*b)[144], 0); }, true, false},
      {"a parity layout beyond the four and two", [](std::vector<uint8_t>* b) { Put32(&(*b)[76], 9); }, true, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Superblock(0);
    c.damage(&b);
    // A resealed block has a right checksum, so its refusal must come from the field itself. The
    // flipped level, 5 ^ 1 = 4, is still a real RAID level, and there the checksum left as it was
    // has to give it away.
    if (c.reseal) Seal(&b);
    MdSuperblock sb;
    EXPECT_EQ(ParseMdSuperblock1(b.data(), b.size(), 8, kMember, &sb), c.accepted) << c.what;
  }
}

TEST(MdArray, TooFewMembersIsSaidAndAStaleOneNamed) {
  // Members 0 and 1 only: a RAID 5 of four cannot be read.
  std::vector<StackedMember> members;
  for (uint32_t r = 0; r < 2; ++r) {
    auto d = std::make_shared<MemoryDevice>(kMember);
    std::vector<uint8_t> b = Superblock(r);
    Seal(&b);
    d->Write(8, b.data(), b.size());
    members.push_back({d, "m" + std::to_string(r)});
  }
  std::vector<StackedVolume> out;
  AssembleMdArrays(members, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "md/test");
  // RAID 5 can rebuild one missing member from the others, not two. The volume is still listed,
  // without a device and with the reason as its state.
  EXPECT_FALSE(out[0].device);
  EXPECT_EQ(out[0].state, "not read: too many members missing (2, 3)");
  // Two more, one of them older: still too few, and the old one is named.
  for (uint32_t r = 2; r < 4; ++r) {
    auto d = std::make_shared<MemoryDevice>(kMember);
    std::vector<uint8_t> b = Superblock(r);
    // Set before sealing, as the event count lies under the checksum. A count of 2 against the
    // others' 3 marks a member that missed the last updates.
    if (r == 3) Put64(&b[200], 2);
    Seal(&b);
    d->Write(8, b.data(), b.size());
    members.push_back({d, "m" + std::to_string(r)});
  }
  out.clear();
  AssembleMdArrays(members, &out);
  ASSERT_EQ(out.size(), 1u);
  // Members 0 to 2 agree on event count 3, and three of four are enough for RAID 5, so there is a
  // device. The stale member counts as missing.
  ASSERT_TRUE(out[0].device);
  EXPECT_EQ(out[0].state, "degraded: member 3 missing");
  EXPECT_EQ(out[0].memberLines[0], "m3: stale (events 2, the array's 3), left out");
}

TEST(Raid6, QSumsTheDataMembersFromTheOneAfterQ) {
  // Five members, left-asymmetric, stripe 2: P on 2, Q on 3, data on 0, 1
  // and 4; Q takes member 4 first.
  const CMdArrayDevice::StripeMap m = CMdArrayDevice::MapStripe(kMdRaid6, kMdLeftAsymmetric, 5, 2);
  EXPECT_EQ(m.p, 2);
  EXPECT_EQ(m.q, 3);
  EXPECT_EQ(m.data, (std::vector<uint32_t>{0, 1, 4}));
  // slot[i] is the power with which data chunk i enters Q, counted in member order from the one
  // after Q. With Q on 3 the walk is 4, 0, 1, which get 0, 1 and 2; in the data order 0, 1, 4 that
  // reads 1, 2, 0.
  EXPECT_EQ(m.slot, (std::vector<uint8_t>{1, 2, 0}));
  // Left-symmetric-6, stripe 1: P on 2 of the first four, data 3, 0; Q on 4.
  const CMdArrayDevice::StripeMap s6 = CMdArrayDevice::MapStripe(kMdRaid6, kMdLeftSymmetric6, 5, 1);
  EXPECT_EQ(s6.p, 2);
  EXPECT_EQ(s6.q, 4);
  EXPECT_EQ(s6.data, (std::vector<uint32_t>{3, 0, 1}));
  EXPECT_EQ(s6.slot, (std::vector<uint8_t>{2, 0, 1}));
}

TEST(Raid6, EveryPairOfLostChunksComesBackFromPAndQ) {
  const uint32_t disks = 5, chunk = 8;
  const uint64_t stripes = 5, component = stripes * chunk;
  std::vector<uint8_t> array(size_t(component * (disks - 2) * 512));
  // The first term alone repeats every 256 bytes, which would make all sectors equal; the second
  // shifts each sector by 7 more, so the 120 sectors differ and a misplaced one shows.
  for (size_t i = 0; i < array.size(); ++i) array[i] = uint8_t(i * 131 + (i >> 9) * 7);
  for (uint32_t layout :
       {kMdLeftAsymmetric, kMdRightAsymmetric, kMdLeftSymmetric, kMdRightSymmetric, kMdParityFirst, kMdParityLast,
        kMdLeftAsymmetric6, kMdRightAsymmetric6, kMdLeftSymmetric6, kMdRightSymmetric6, kMdParityFirst6}) {
    std::vector<std::vector<uint8_t>> member(disks, std::vector<uint8_t>(size_t(component * 512)));
    for (uint64_t s = 0; s < stripes; ++s) {
      const CMdArrayDevice::StripeMap m = CMdArrayDevice::MapStripe(kMdRaid6, layout, disks, s);
      // Q's members in member order from the one after Q.
      std::vector<uint32_t> walk;
      // Worked out here without the map's slot list, so a wrong slot shows as wrongly rebuilt
      // data. k counts the members passed, and d wraps from the last to 0; when Q is on the last
      // member the walk starts at 0.
      for (uint32_t k = 0, d = uint32_t(m.q) == disks - 1 ? 0 : uint32_t(m.q) + 1; k < disks;
           ++k, d = (d + 1) % disks)
        if (int32_t(d) != m.p && int32_t(d) != m.q) walk.push_back(d);
      for (size_t k = 0; k < chunk * 512; ++k) {
        uint8_t p = 0, q = 0;
        for (uint32_t i = 0; i < disks - 2; ++i) {
          const uint8_t v = array[size_t((s * (disks - 2) + i) * chunk * 512 + k)];
          member[m.data[i]][size_t(s * chunk * 512 + k)] = v;
          p ^= v;
        }
        // Q is summed from the bytes just stored in the members, so this follows the loop above.
        // Each byte is multiplied by the power for its place in the walk, and the products are
        // joined by XOR.
        for (uint32_t j = 0; j < walk.size(); ++j)
          q ^= Raid6Multiply(Raid6Power(j), member[walk[j]][size_t(s * chunk * 512 + k)]);
        member[uint32_t(m.p)][size_t(s * chunk * 512 + k)] = p;
        member[uint32_t(m.q)][size_t(s * chunk * 512 + k)] = q;
      }
    }
    MdGeometry g;
    g.level = kMdRaid6;
    g.layout = layout;
    g.chunkSectors = chunk;
    g.raidDisks = disks;
    g.componentSectors = component;
    // Ten pairs for each layout. Depending on the stripe, a pair costs two data chunks, one data
    // chunk with P or Q, or P and Q together, and these are rebuilt by different sums.
    for (uint32_t x = 0; x < disks; ++x)
      for (uint32_t y = x + 1; y < disks; ++y) {
        std::vector<MdMemberSlot> slots(disks);
        for (uint32_t i = 0; i < disks; ++i) {
          if (i == x || i == y) continue;
          slots[i].device = std::make_shared<MemoryDevice>(member[i]);
          slots[i].dataSectors = component;
        }
        std::unique_ptr<CMdArrayDevice> d(CMdArrayDevice::Create(g, slots));
        ASSERT_TRUE(d);
        std::vector<uint8_t> got(array.size());
        ASSERT_TRUE(d->ReadSectors(got.data(), 0, array.size() / 512)) << x << " " << y;
        EXPECT_EQ(got, array) << "layout " << layout << ", members " << x << " and " << y << " missing";
      }
  }
}

TEST(LvmText, HostileTextIsRefusedOrSaid) {
  const std::string head =
      "vg {\nid = \"g\"\nseqno = 1\nextent_size = 8\nphysical_volumes {\npv0 {\nid = \"P\"\npe_start = 0\n"
      "pe_count = 4\n}\n}\nlogical_volumes {\n";
  // group tells whether the text as a whole is accepted; a volume that cannot be read leaves it
  // accepted, with the reason in state. The huge extent count is 2^62: times the extent size of 8
  // it is 2^65, which wraps to 0 in 64 bits.
  struct Case {
    const char* what;
    std::string lvs;
    bool group;
    std::string state;
  } cases[] = {
      {"a volume whose mirror image is itself",
       "a {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"mirror\"\n"
       "mirrors = [\"a\", 0]\n}\n}\n",
       true, "not read: no image of the mirror is present"},
      {"a mirror of a volume the group lacks",
       "a {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"mirror\"\n"
       "mirrors = [\"nothere\", 0]\n}\n}\n",
       true, "not read: no image of the mirror is present"},
      {"a thin volume",
       "t {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"thin\"\n}\n}\n", true,
       "not read: thin volume"},
      {"a snapshot",
       "s {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"snapshot\"\n}\n}\n",
       true, "not read: snapshot volume"},
      {"extents beyond every count",
       "x {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 4611686018427387904\n"
       "type = \"striped\"\nstripes = [\"pv0\", 0]\n}\n}\n",
       true, "not read: a segment out of range"},
      {"sections nested 40 deep",
       [] {
         // The braces balance, so it is the depth that gets this text refused.
         std::string s;
         for (int i = 0; i < 40; ++i) s += "n {\n";
         for (int i = 0; i < 40; ++i) s += "}\n";
         return s;
       }(),
       false, ""},
      {"an unclosed string", "a {\nstatus = [\"VISIBLE]\n}\n", false, ""},
  };
  for (const Case& c : cases) {
    // head leaves vg and logical_volumes open; the two braces close them.
    const std::string text = head + c.lvs + "}\n}\n";
    LvmVolumeGroup vg;
    ASSERT_EQ(ReadLvmVolumeGroup(text, &vg), c.group) << c.what;
    if (!c.group) continue;
    // On one physical volume whose metadata area holds the text.
    auto d = std::make_shared<MemoryDevice>(kMember);
    uint8_t* label = d->Sector(1);
    std::memcpy(label, "LABELONE", 8);
    Put64(label + 8, 1);
    Put32(label + 20, 32);
    std::memcpy(label + 24, "LVM2 001", 8);
    std::memset(label + 32, 'P', 1);
    std::memset(label + 33, 0, 31);
    Put64(label + 72, 1 << 20);
    // A byte offset: 4096 is sector 8, where the area's header is written below.
    Put64(label + 104, 4096);
    Put64(label + 112, 1 << 16);
    // Covers byte 20 to the end of the sector, so it comes after the fields set there.
    Put32(label + 16, LvmChecksum(label + 20, 512 - 20));
    uint8_t* h = d->Sector(8);
    std::memcpy(h + 4, " LVM2 x[5A%r0N*>", 16);
    std::memcpy(h + 512, text.data(), text.size());
    Put64(h + 40, 512);
    Put64(h + 48, text.size());
    // The text's checksum is itself under the header's, which covers bytes 4 to 511, so it has to
    // be stored first.
    Put32(h + 56, LvmChecksum(h + 512, text.size()));
    Put32(h, LvmChecksum(h + 4, 512 - 4));
    std::vector<StackedVolume> out;
    // The identifier is 32 characters: 'P' and 31 NULs stand for "P".
    LvmPhysicalVolume pv;
    ASSERT_TRUE(ReadLvmPhysicalVolume(d.get(), &pv)) << c.what;
    AssembleLvmVolumes({{d, "pv"}}, &out);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_FALSE(out[0].device) << c.what;
    EXPECT_EQ(out[0].state, c.state) << c.what;
  }
}
