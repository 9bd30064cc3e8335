/*
 * Builds small RAID and LVM members in memory from the input, has them assembled into volumes and
 * reads each volume that opened. Checksums are computed after the input is copied in, so a changed
 * field doesn't by itself make them wrong. The same members then go to the lost-partition search
 * when the input's size is even, and sizes divisible by 3 add a parameter search over a fresh set
 * of members.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/stacked_volumes_fuzz.h"
#include "scan/lost_stacked_rows.h"
#include "storage/le_bytes.h"
#include "storage/testing/memory_device.h"
#include "storage/volumes/lvm_metadata.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/md_superblock.h"
#include "storage/volumes/stacked_volumes.h"

namespace {

const uint64_t kMemberSectors = 1024;
const size_t kSuper = 4096;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

// Fields sit at the md version 1 superblock's offsets. Data starts at sector 64 and runs 512
// sectors, ending at 576 in a 1024-sector member. The checksum is left zero because the target
// computes it for each member.
std::vector<uint8_t> Superblock(int32_t level, uint32_t layout, uint32_t disks, uint32_t chunk) {
  std::vector<uint8_t> b(kSuper, 0);
  Put32(&b[0], kMdMagic);
  Put32(&b[4], 1);
  std::memcpy(&b[16], "fuzzfuzzfuzzfuzz", 16);
  std::memcpy(&b[32], "host:fuzz", 9);
  Put32(&b[72], uint32_t(level));
  Put32(&b[76], layout);
  Put64(&b[80], 512);
  Put32(&b[88], chunk);
  Put32(&b[92], disks);
  Put64(&b[128], 64);
  Put64(&b[136], 512);
  Put64(&b[144], 8);
  Put64(&b[200], 5);
  Put32(&b[220], 32);
  for (uint32_t i = 0; i < 32; ++i)
    b[256 + 2 * i] = uint8_t(i < disks ? i : 0xff), b[257 + 2 * i] = i < disks ? 0 : 0xff;
  return b;
}

// Ten extents of 64 sectors from sector 256 end at 896, inside the 1024-sector volumes. The
// striped str puts its 4 extents on pv0's 2 and 3 and pv1's 0 and 1, clear of those lin uses. The
// mirror m also names itself among its raids, a reference that loops. The ids must match the ones
// PhysicalVolume writes.
const char kText[] =
    "vg {\nid = \"aaaaaa-aaaa\"\nseqno = 4\nextent_size = 64\nphysical_volumes {\n"
    "pv0 {\nid = \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA0\"\npe_start = 256\npe_count = 10\n}\n"
    "pv1 {\nid = \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1\"\npe_start = 256\npe_count = 10\n}\n}\n"
    "logical_volumes {\n"
    "lin {\nstatus = [\"READ\", \"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\n"
    "stripe_count = 1\nstripes = [\"pv0\", 0]\n}\nsegment2 {\nstart_extent = 2\nextent_count = 1\ntype = "
    "\"striped\"\n"
    "stripe_count = 1\nstripes = [\"pv1\", 5]\n}\n}\n"
    "str {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 4\ntype = \"striped\"\n"
    "stripe_count = 2\nstripe_size = 16\nstripes = [\"pv0\", 2, \"pv1\", 0]\n}\n}\n"
    "m_rimage_0 {\nstatus = []\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"striped\"\n"
    "stripes = [\"pv0\", 6]\n}\n}\n"
    "m_rimage_1 {\nstatus = []\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"striped\"\n"
    "stripes = [\"pv1\", 6]\n}\n}\n"
    "m {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"raid1\"\n"
    "raids = [\"m_rmeta_0\", \"m_rimage_0\", \"m_rmeta_1\", \"m_rimage_1\", \"m\"]\n}\n}\n"
    "t {\nstatus = [\"VISIBLE\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"thin\"\n}\n}\n"
    "}\n}\n";

// A physical volume of 1024 sectors whose metadata area holds text.
std::shared_ptr<MemoryDevice> PhysicalVolume(int index, const uint8_t* text, size_t size) {
  auto d = std::make_shared<MemoryDevice>(kMemberSectors);
  uint8_t* label = d->Sector(1);
  std::memcpy(label, "LABELONE", 8);
  Put64(label + 8, 1);
  Put32(label + 20, 32);
  std::memcpy(label + 24, "LVM2 001", 8);
  uint8_t* pv = label + 32;
  std::memset(pv, 'A', 31);
  pv[31] = uint8_t('0' + index);
  Put64(pv + 32, kMemberSectors * 512);
  Put64(pv + 40, 256 * 512);  // data area
  Put64(pv + 56, 0), Put64(pv + 64, 0);
  Put64(pv + 72, 4096), Put64(pv + 80, 64 * 1024);  // metadata area
  // Covers byte 20 to the sector's end, so it comes after the fields written above in that range.
  Put32(label + 16, LvmChecksum(label + 20, 512 - 20));
  uint8_t* h = d->Sector(8);
  std::memcpy(h + 4, " LVM2 x[5A%r0N*>", 16);
  Put32(h + 20, 1);
  Put64(h + 24, 4096);
  Put64(h + 32, 64 * 1024);
  const size_t room = 64 * 1024 - 512;
  // The text shares the 64 KiB area with its 512-byte header, so at most 65023 bytes go in and one
  // byte stays free after them.
  if (size > room - 1) size = room - 1;
  std::memcpy(h + 512, text, size);
  Put64(h + 40, 512);
  Put64(h + 48, size);
  Put32(h + 56, LvmChecksum(h + 512, size));
  // Comes last because this sum covers the text's place, size and checksum set just before.
  Put32(h, LvmChecksum(h + 4, 512 - 4));
  return d;
}

void ReadAll(IStorageDevice* d) {
  std::vector<uint8_t> buffer(64 * 512);
  const uint64_t total = d->GetTotalSectors();
  // Stops after 65536 sectors, 32 MiB, however large the metadata says the volume is.
  for (uint64_t s = 0; s < total && s < (1u << 16); s += 64)
    d->ReadSectors(buffer.data(), s, std::min<uint64_t>(64, total - s));
}

// Members without metadata whose first holds the start of an ext or NTFS
// volume, an LVM label or a partition table made of the input (its counts,
// sizes and places hostile): the parameter search assembles and checks every
// candidate, and places members one by one past six.
void SearchWithoutMetadata(const uint8_t* data, size_t size) {
  const uint64_t sectors = 256;
  // Gives 2 to 8 members. The fixed byte reads here and below rely on the caller having turned
  // away inputs under 4096 bytes.
  const uint32_t count = 2 + data[1] % 7;
  std::vector<std::shared_ptr<IStorageDevice>> members;
  for (uint32_t m = 0; m < count; ++m) {
    auto d = std::make_shared<MemoryDevice>(sectors);
    // Each member starts 7919 bytes further into the input, wrapping at its end: with 4096 bytes
    // of input, member 1 begins at byte 3823.
    for (uint64_t s = 0; s < sectors; ++s)
      for (size_t b = 0; b < 512; ++b) d->Sector(s)[b] = data[(m * 7919 + s * 512 + b) % size];
    members.push_back(d);
  }
  auto* first = static_cast<MemoryDevice*>(members[0].get());
  uint8_t* head = first->Sector(0);
  switch (data[0] % 5) {
    case 0:
    case 1: {
      // The ext superblock is at byte 1024, sector 2. Its magic is set, the block size held to 1,
      // 2 or 4 KiB, and a zero count of blocks per group replaced; most other fields stay the
      // input's.
      uint8_t* sb = first->Sector(2);
      sb[0x38] = 0x53, sb[0x39] = 0xEF;
      Put32(sb + 0x18, data[5] % 3);
      sb[0x5A] = sb[0x5B] = 0;
      if (lebytes::Le32(sb + 0x20) == 0) Put32(sb + 0x20, 8192);
      break;
    }
    case 2: std::memcpy(head + 3, "NTFS    ", 8); break;
    case 3:
      std::memcpy(first->Sector(1), "LABELONE", 8);
      std::memcpy(first->Sector(1) + 24, "LVM2 001", 8);
      break;
    default:
      // A first byte of 4 leaves a plain partition table, while 9 adds the GPT signature in sector
      // 1.
      if (data[0] & 8) std::memcpy(first->Sector(1), "EFI PART", 8);
      head[0] = 0;
      head[446] = 0;
      break;
  }
  if (data[0] % 5 >= 2) head[510] = 0x55, head[511] = 0xAA;
  // The first member's start as the whole-disk scan weighs it, the others beside it.
  std::vector<StackedMember> others;
  for (size_t k = 1; k < members.size(); ++k) others.push_back({members[k], "other"});
  ArraySearchOfferLines(FindArraySearchOffer(members[0], "first", others));
  const int32_t levels[] = {kMdSearchAnyLevel, kMdRaid5, kMdRaid6, kMdRaid10, kMdRaid0};
  for (const MdSearchCandidate& c : SearchMdParameters(members, levels[data[2] % 5], 2))
    if (std::shared_ptr<IStorageDevice> d = OpenMdCandidate(members, c)) ReadAll(d.get());
}

}  // namespace

std::vector<std::vector<uint8_t>> StackedVolumesFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // For level 10 the layout's low byte counts near copies and the next byte far ones: 0x102 is two
  // near, 0x201 two far.
  struct Shape {
    int32_t level;
    uint32_t layout, disks, chunk;
  } shapes[] = {{5, 2, 4, 16}, {6, 0, 4, 8},  {10, 0x102, 4, 16}, {10, 0x201, 3, 8},
                {0, 0, 3, 8},  {-1, 0, 2, 0}, {1, 0, 2, 0},       {4, 5, 3, 8}};
  for (const Shape& s : shapes) {
    std::vector<uint8_t> seed = Superblock(s.level, s.layout, s.disks, s.chunk);
    seed.insert(seed.end(), kText, kText + sizeof kText - 1);
    seeds.push_back(seed);
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSuper) return 0;
  std::vector<StackedMember> members;
  const uint32_t disks = std::min<uint32_t>(lebytes::Le32(data + 92), 5);
  for (uint32_t i = 0; i < disks; ++i) {
    auto d = std::make_shared<MemoryDevice>(kMemberSectors);
    for (uint64_t s = 0; s < kMemberSectors; ++s) d->Sector(s)[0] = uint8_t(s + i);
    uint8_t* sb = d->Sector(8);
    std::memcpy(sb, data, kSuper);
    Put32(sb + 160, i);
    // The role count is the input's, so it is capped at 1920: 256 + 1920 * 2 is 4096, which keeps
    // the checksum's range within the superblock.
    const uint32_t maxDev = std::min<uint32_t>(lebytes::Le32(sb + 220), (kSuper - 256) / 2);
    Put32(sb + 216, MdSuperblock1Checksum(sb, 256 + size_t(maxDev) * 2));
    members.push_back({d, "member " + std::to_string(i)});
  }
  for (int i = 0; i < 2; ++i) members.push_back({PhysicalVolume(i, data + kSuper, size - kSuper), "pv"});
  std::vector<StackedVolume> volumes;
  AssembleStackedVolumes(members, &volumes);
  for (StackedVolume& v : volumes)
    if (v.device) ReadAll(v.device.get());
  // The lost-partition search's rows: the first member searched, the rest open beside it.
  if (size % 2 == 0 && !members.empty()) {
    std::vector<StackedMember> others(members.begin() + 1, members.end());
    LostStackedRows rows = FindLostStackedRows(members[0].device, "searched", others);
    for (LOST_PARTITION_INFO* r : rows.rows)
      if (r->pDevice) ReadAll(r->pDevice);
    StackedOfferLines(rows);
    // Must stay after the reads of the rows' devices and the offer lines, which still use the
    // rows.
    FreeLostStackedRows(&rows);
  }
  if (size % 3 == 0) SearchWithoutMetadata(data, size);
  return 0;
}
