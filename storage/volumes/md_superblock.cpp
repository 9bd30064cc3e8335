/*
 * Recognises a Linux software-RAID member by probing the sectors where each superblock version
 * would lie, and turns the first one that parses into an MdSuperblock. FindMdSuperblock reads 4
 * KiB at each place and hands it to a parser, which tests magic, version and checksum before it
 * reads the other fields into a local struct and checks them against each other and the member's
 * size. The caller's struct is written only after the last check, so a false return leaves it
 * untouched. The text functions at the end are separate and only format parsed values.
 */
#include "storage/volumes/md_superblock.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "storage/le_bytes.h"

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

namespace {

const size_t k090Bytes = 4096;
const size_t k1HeaderBytes = 256;
const uint32_t kMaxMembers = 1920;  // roles that fit in 4 KiB after the header

bool LevelKnown(int32_t level) {
  return level == kMdLinear || level == kMdRaid0 || level == kMdRaid1 || level == kMdRaid4 || level == kMdRaid5 ||
         level == kMdRaid6 || level == kMdRaid10;
}

// The levels that stripe chunks need a chunk size that is a power of two from
// 4 KiB up to 512 MiB; the others ignore the field.
bool ChunkSound(int32_t level, uint32_t chunkSectors) {
  if (level == kMdRaid1 || level == kMdLinear) return true;
  // A power of two shares no bit with the number below it: 128 & 127 is 0 and passes, 96 & 95 is
  // 64 and fails. Zero would pass that test too, but the lower bound keeps it out.
  return chunkSectors >= 8 && chunkSectors <= (1u << 20) && (chunkSectors & (chunkSectors - 1)) == 0;
}

bool LayoutSound(int32_t level, uint32_t layout) {
  if (level == kMdRaid6 && layout >= kMdLeftAsymmetric6 && layout <= kMdParityFirst6) return true;
  if (level == kMdRaid5 || level == kMdRaid6) return layout <= kMdParityLast;
  if (level == kMdRaid10) {
    // The low byte counts near copies and the next one far copies, so 0x102 is near 2, far 1. Bits
    // 16 and 17 may be set; anything above them refuses the layout.
    const uint32_t nearCopies = layout & 0xff, farCopies = (layout >> 8) & 0xff;
    return nearCopies >= 1 && farCopies >= 1 && (layout >> 18) == 0;
  }
  return true;
}

bool MinimumMembers(int32_t level, uint32_t disks) {
  if (disks < 1 || disks > kMaxMembers) return false;
  if (level == kMdRaid4 || level == kMdRaid5) return disks >= 2;
  if (level == kMdRaid6) return disks >= 4;
  return true;
}

}  // namespace

// Rounds down to 128 sectors and steps back 128 more: 1000 gives 896, then 768. Below 128 sectors
// the subtraction wraps, so small devices must be ruled out first.
uint64_t MdSuperblock090Sector(uint64_t memberSectors) { return (memberSectors & ~uint64_t(127)) - 128; }
// Steps back 16 sectors, then rounds down to 8: 1001 gives 985, then 984. Fewer than 16 sectors
// would wrap.
uint64_t MdSuperblock10Sector(uint64_t memberSectors) { return (memberSectors - 16) & ~uint64_t(7); }

uint32_t MdSuperblock090Checksum(const uint8_t* bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < k090Bytes; i += 4)
    if (i != 38 * 4) sum += Le32(bytes + i);
  // The carries gathered in the upper half are added back into the lower: 0x100000005 becomes 6.
  return uint32_t((sum & 0xffffffff) + (sum >> 32));
}

uint32_t MdSuperblock1Checksum(const uint8_t* bytes, size_t size) {
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= size; i += 4)
    if (i != 216) sum += Le32(bytes + i);
  // An odd number of roles leaves two bytes after the last whole word: 3 roles make 262 bytes,
  // which is 65 words and one 16-bit rest.
  if (size - i == 2) sum += Le16(bytes + i);
  return uint32_t((sum & 0xffffffff) + (sum >> 32));
}

bool ParseMdSuperblock090(const uint8_t* b, size_t size, uint64_t superSector, uint64_t memberSectors,
                          MdSuperblock* out) {
  if (size < k090Bytes || Le32(b) != kMdMagic || Le32(b + 4) != 0 || Le32(b + 8) != 90) return false;
  if (superSector + 8 > memberSectors) return false;
  if (Le32(b + 38 * 4) != MdSuperblock090Checksum(b)) return false;
  MdSuperblock s;
  s.version = 90;
  // The UUID is split in this format: its first word is word 5, the other three are words 13 to
  // 15.
  std::memcpy(s.uuid, b + 5 * 4, 4);
  std::memcpy(s.uuid + 4, b + 13 * 4, 12);
  s.level = int32_t(Le32(b + 7 * 4));
  s.raidDisks = Le32(b + 10 * 4);
  s.events = uint64_t(Le32(b + 39 * 4)) | (uint64_t(Le32(b + 40 * 4)) << 32);
  s.layout = Le32(b + 64 * 4);
  const uint32_t chunkBytes = Le32(b + 65 * 4);
  s.chunkSectors = chunkBytes / 512;
  // The division above drops the remainder, so 65600 bytes would pass as 128 sectors without this
  // test.
  if (chunkBytes % 512) return false;
  const uint64_t sizeKiB = Le32(b + 8 * 4);
  // The member's data starts at 0 and ends before the superblock.
  s.dataOffset = 0;
  s.dataSectors = superSector;
  // Doubling KiB gives sectors; the 64-bit type keeps sizes of 2 TiB and more from overflowing.
  s.componentSectors = sizeKiB * 2;
  s.minor = Le32(b + 11 * 4);
  if (s.componentSectors > superSector) return false;
  s.superSector = superSector;
  // This member's descriptor: number, major, minor, raid_disk, state.
  const uint8_t* self = b + 992 * 4;
  const uint32_t raidDisk = Le32(self + 12), state = Le32(self + 16);
  const bool faulty = state & 1, active = state & 2, sync = state & 4;
  // State 6 (active and in sync) with raid disk 2 of 4 gives role 2. State 7 adds the faulty bit
  // and gives -1, as does a spare; the superblock is still accepted, since it describes the array
  // all the same.
  s.role = (!faulty && active && sync && raidDisk < s.raidDisks) ? int32_t(raidDisk) : -1;
  // The 0.90 format has room for 27 member descriptors, a tighter limit than kMaxMembers.
  if (!LevelKnown(s.level) || !MinimumMembers(s.level, s.raidDisks) || s.raidDisks > 27) return false;
  if (!ChunkSound(s.level, s.chunkSectors) || !LayoutSound(s.level, s.layout)) return false;
  *out = s;
  return true;
}

bool ParseMdSuperblock1(const uint8_t* b, size_t size, uint64_t superSector, uint64_t memberSectors,
                        MdSuperblock* out) {
  if (size < k1HeaderBytes || Le32(b) != kMdMagic || Le32(b + 4) != 1) return false;
  const uint32_t maxDev = Le32(b + 220);
  // The role count sets how many bytes the checksum covers, so it must be bounded before the
  // checksum is computed. A 4096-byte buffer holds 256 + 1920 * 2 bytes exactly; a 512-byte one
  // holds 128 roles.
  if (maxDev > kMaxMembers || k1HeaderBytes + size_t(maxDev) * 2 > size) return false;
  if (Le32(b + 216) != MdSuperblock1Checksum(b, k1HeaderBytes + size_t(maxDev) * 2)) return false;
  // The superblock records its own sector. One at the end of a partition that starts past sector 0
  // is refused when seen from the whole disk, because the sector counted from there differs.
  if (Le64(b + 144) != superSector) return false;
  MdSuperblock s;
  s.superSector = superSector;
  std::memcpy(s.uuid, b + 16, 16);
  char name[33];
  std::memcpy(name, b + 32, 32);
  // A name that fills all 32 bytes has no terminator of its own.
  name[32] = 0;
  s.name = name;
  s.level = int32_t(Le32(b + 72));
  s.layout = Le32(b + 76);
  s.chunkSectors = Le32(b + 88);
  s.raidDisks = Le32(b + 92);
  const uint32_t features = Le32(b + 8);
  s.reshaping = (features & 4) != 0;
  s.dataOffset = Le64(b + 128);
  s.dataSectors = Le64(b + 136);
  s.events = Le64(b + 200);
  s.componentSectors = Le64(b + 80);
  const uint32_t devNumber = Le32(b + 160);
  if (!LevelKnown(s.level) || !MinimumMembers(s.level, s.raidDisks)) return false;
  if (!ChunkSound(s.level, s.chunkSectors) || !LayoutSound(s.level, s.layout)) return false;
  // Comparing with what is left after the offset avoids a sum that could overflow: with 1000
  // sectors and offset 900, a length of 200 exceeds the remaining 100.
  if (s.dataOffset > memberSectors || s.dataSectors > memberSectors - s.dataOffset || s.dataSectors == 0)
    return false;
  if (s.componentSectors > s.dataSectors) return false;
  // The data never covers the superblock.
  if (superSector + 2 > s.dataOffset && superSector < s.dataOffset + s.dataSectors) return false;
  s.role = -1;
  // The device number indexes the role table after the header. Spares and failed members have
  // values near the top of the 16-bit range, above any raidDisks, so they keep -1.
  if (devNumber < maxDev) {
    const uint16_t role = Le16(b + k1HeaderBytes + size_t(devNumber) * 2);
    if (role < s.raidDisks) s.role = role;
  }
  *out = s;
  return true;
}

bool FindMdSuperblock(IStorageDevice* device, MdSuperblock* out) {
  const uint64_t total = device->GetTotalSectors();
  // This floor keeps both end-of-member formulas from wrapping.
  if (total < 256) return false;
  std::vector<uint8_t> buffer(k090Bytes);
  struct Place {
    int version;
    uint64_t sector;
  } places[] = {{120, 8}, {110, 0}, {90, MdSuperblock090Sector(total)}, {100, MdSuperblock10Sector(total)}};
  for (const Place& p : places) {
    // A place that does not fit or cannot be read only rules out its own version; the search goes
    // on.
    if (p.sector + 8 > total || !device->ReadSectors(buffer.data(), p.sector, 8)) continue;
    MdSuperblock s;
    const bool ok = p.version == 90 ? ParseMdSuperblock090(buffer.data(), buffer.size(), p.sector, total, &s)
                                    : ParseMdSuperblock1(buffer.data(), buffer.size(), p.sector, total, &s);
    if (!ok) continue;
    // ParseMdSuperblock1 leaves version at 0, because the 1.x minor version follows from where the
    // superblock was found.
    if (p.version != 90) s.version = p.version;
    *out = s;
    return true;
  }
  return false;
}

std::string MdLevelText(int32_t level) {
  if (level == kMdLinear) return "linear";
  char text[16];
  std::snprintf(text, sizeof text, "RAID%d", static_cast<int>(level));
  return text;
}

std::string MdLayoutText(int32_t level, uint32_t layout) {
  // Indexed by the layout value, so the order must follow MdParityLayout 0 to 5. The RAID 6 forms
  // subtract 16 first: 18 becomes entry 2, "left-symmetric-6".
  static const char* const kParity[] = {"left-asymmetric", "right-asymmetric", "left-symmetric",
                                        "right-symmetric", "parity-first",     "parity-last"};
  if ((level == kMdRaid5 || level == kMdRaid6) && layout <= kMdParityLast) return kParity[layout];
  if (level == kMdRaid6 && layout >= kMdLeftAsymmetric6 && layout <= kMdParityFirst6)
    return std::string(kParity[layout - kMdLeftAsymmetric6]) + "-6";
  if (level == kMdRaid4) return "parity-last";
  if (level == kMdRaid10) {
    const unsigned nearCopies = layout & 0xff, farCopies = (layout >> 8) & 0xff;
    char text[48];
    // Tested first, because with this bit set the far count is shown as an offset count: 0x10201
    // is "offset=2", while 0x201 is "far=2".
    if (layout & 0x10000)
      std::snprintf(text, sizeof text, "offset=%u", farCopies);
    else if (farCopies > 1 && nearCopies > 1)
      std::snprintf(text, sizeof text, "near=%u far=%u", nearCopies, farCopies);
    else if (farCopies > 1)
      std::snprintf(text, sizeof text, "far=%u", farCopies);
    else
      std::snprintf(text, sizeof text, "near=%u", nearCopies);
    return text;
  }
  return "";
}

std::string MdUuidText(const uint8_t uuid[16]) {
  char text[40];
  char* p = text;
  for (int i = 0; i < 16; ++i) {
    // Size 3 is two digits and a terminator, which the next write replaces. In all 32 digits, 3
    // colons and the end take 36 of the 40 bytes.
    p += std::snprintf(p, 3, "%02x", uuid[i]);
    if (i % 4 == 3 && i != 15) *p++ = ':';
  }
  *p = 0;
  return text;
}
