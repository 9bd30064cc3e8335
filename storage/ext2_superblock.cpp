/*
 * Decides whether a sector holds a usable ext2, ext3 or ext4 superblock, and which copy of the
 * group descriptors to use with it. CExt2SuperBlock works on raw bytes: Normalize repairs some
 * fields in memory, and IsValid and Equals are meant to run after it. FindExt2SuperBlock tries the
 * primary and then searches for backups, each of which must point back to the partition's start.
 * ChooseExt2GroupDescriptors takes the accepted superblock and compares the descriptor tables of
 * several groups.
 */
#include "storage/ext2_superblock.h"

#include <cstring>
#include <initializer_list>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/le_bytes.h"

CExt2SuperBlock::CExt2SuperBlock() { std::memset(m_bytes, 0, sizeof(m_bytes)); }
CExt2SuperBlock::CExt2SuperBlock(const uint8_t* bytes) { Assign(bytes); }
void CExt2SuperBlock::Assign(const uint8_t* bytes) { std::memcpy(m_bytes, bytes, sizeof(m_bytes)); }

uint32_t CExt2SuperBlock::BlockSize() const {
  uint32_t log = LogBlockSize();
  // A shift above 6 (64 KiB) gives 0, which callers take as no usable size; it also keeps the
  // shift itself in range.
  return log <= 6 ? (1024u << log) : 0;
}

uint32_t CExt2SuperBlock::GroupCount() const {
  uint32_t bpg = BlocksPerGroup();
  if (bpg == 0) return 0;
  // Rounds up, counting from the first data block: with 8192 blocks per group and first block 1,
  // 8193 blocks make one group and 8194 make two.
  return (BlocksCount() + bpg - FirstDataBlock() - 1) / bpg;
}

uint32_t CExt2SuperBlock::GroupDescSize() const {
  if (!(FeatureIncompat() & kExt2Incompat64Bit)) return kExt2GroupDescSize;
  const uint32_t d = Ext2Le16(m_bytes + 254);
  if (d == 0) return kExt2GroupDescSize;  // mke2fs leaves it 0 when it keeps 32-byte descriptors
  // Returns 0 for a size that is not a power of two from 32 to 1024. Callers must test for 0
  // before using it as a stride or divisor.
  return d >= 32 && d <= 1024 && (d & (d - 1)) == 0 ? d : 0;
}

// Null means that no feature stands in the way. The first match is the one reported, so the order
// decides which reason is given.
const char* CExt2SuperBlock::UnreadableReason() const {
  const uint32_t in = FeatureIncompat();
  if (in & kExt2IncompatEncrypt) return "its files are encrypted (encrypt feature)";
  if (in & kExt2IncompatCompression) return "it uses compression";
  if (in & kExt2IncompatJournalDev) return "it is an external journal, not a file system";
  if (in & kExt2IncompatDirData) return "its directory entries carry extra data (dirdata feature)";
  if (FeatureRoCompat() & kExt2RoCompatBigalloc) return "it allocates in clusters of blocks (bigalloc feature)";
  // Block numbers are held in 32 bits in the group and size arithmetic, so a nonzero high half
  // cannot be represented.
  if ((in & kExt2Incompat64Bit) && BlocksCountHigh() != 0) return "it has more than 2^32 blocks";
  return nullptr;
}

bool CExt2SuperBlock::GroupHasSuperBlock(uint32_t g) const {
  if (g <= 1) return true;
  // With sparse_super2 the superblock itself names up to two groups that hold backups.
  if (FeatureCompat() & 0x0200) return g == Ext2Le32(m_bytes + 588) || g == Ext2Le32(m_bytes + 592);
  // Without sparse_super each group carries a copy.
  if (!(FeatureRoCompat() & 0x0001)) return true;
  for (uint32_t base : {3u, 5u, 7u}) {
    // With it, copies lie in powers of 3, 5 and 7: for group 49, base 3 passes it (27, 81), base 5
    // too (25, 125), and base 7 hits it. p has 64 bits, so the multiplication cannot wrap before
    // it passes g.
    uint64_t p = base;
    while (p < g) p *= base;
    if (p == g) return true;
  }
  return false;
}

FS_TYPE Ext2FileSystemType(const CExt2SuperBlock& sb) {
  const uint32_t ext4Incompat = kExt2IncompatExtents | kExt2Incompat64Bit | kExt2IncompatFlexBg |
                                kExt2IncompatInlineData | kExt2IncompatEaInode | kExt2IncompatLargeDir |
                                kExt2IncompatCsumSeed;
  const uint32_t ext4RoCompat = kExt2RoCompatHugeFile | kExt2RoCompatGdtCsum | kExt2RoCompatDirNlink |
                                kExt2RoCompatExtraIsize | kExt2RoCompatMetadataCsum;
  // The ext4 features are tested first because an ext4 volume normally has a journal too and would
  // otherwise count as ext3.
  if ((sb.FeatureIncompat() & ext4Incompat) || (sb.FeatureRoCompat() & ext4RoCompat)) return FS_EXT4;
  return sb.JournalInum() != 0 ? FS_EXT3 : FS_EXT2;
}

// Changes the copy in memory, not the disk. It has to run before IsValid, which relies on the
// repaired inode size and inode count.
void CExt2SuperBlock::Normalize() {
  // Revision 0 has no inode-size field: its inodes are 128 bytes. Later
  // revisions say how large theirs are (256 by default today).
  if (RevLevel() == 0 || InodeSize() == 0) Ext2Put16(m_bytes + 88, 128);
  Ext2Put32(m_bytes + 20, BlockSize() == 1024 ? 1 : 0);
  if (BlocksPerGroup() == 0) return;
  uint64_t g = GroupCount();
  uint64_t ipg = InodesPerGroup(), ic = InodesCount();
  // The inode count must end in the last group: 4 groups of 2000 inodes allow 6001 to 8000, and
  // any other value becomes 8000. With no groups the count becomes 0, which IsValid rejects.
  if (!(FirstIno() < ic && (g - 1) * ipg < ic && ic <= g * ipg) || g == 0)
    Ext2Put32(m_bytes + 0, static_cast<uint32_t>(g * ipg));
}

BOOL CExt2SuperBlock::IsValid() const {
  if (Magic() != 0xEF53) return FALSE;
  if (UnreadableReason() || GroupDescSize() == 0) return FALSE;
  if (!BlocksCount() || !InodesCount() || !BlocksPerGroup() || !InodesPerGroup()) return FALSE;
  uint64_t g = GroupCount();
  if (BlockGroupNr() > g) return FALSE;
  uint32_t bs = BlockSize();
  if (bs != 1024 && bs != 2048 && bs != 4096) return FALSE;
  uint32_t isz = InodeSize();
  // isz & (isz - 1) is 0 just for powers of two.
  if (isz < 128 || isz > bs || (isz & (isz - 1)) != 0) return FALSE;
  uint64_t perBitmap = 8ull * bs;
  // mke2fs -g makes groups down to 256 blocks, and -N or -i with many inodes
  // makes them smaller than 8 x the block size (16,344 blocks of 4 KiB), on
  // every type: bounded so. A volume of one group (as small as it is) has
  // groups no smaller than it needs.
  const bool oneSizedGroups =
      g <= (static_cast<uint64_t>(BlocksCount()) * bs + perBitmap * bs - 1) / (perBitmap * bs);
  const bool mke2fsGroups = BlocksPerGroup() >= 256 && BlocksPerGroup() % 8 == 0;
  // A group size that mke2fs would not make is let through for ext2 and ext3 alone, and then just
  // when the groups are no more than that number.
  if (!mke2fsGroups && (Ext2FileSystemType(*this) == FS_EXT4 || !oneSizedGroups)) return FALSE;
  if (!(FirstIno() < InodesCount() && InodesCount() <= g * InodesPerGroup())) return FALSE;
  // The inode tables fit in the volume (mke2fs -i 1024 gives 4 KiB-block
  // volumes four inodes a block).
  if (static_cast<uint64_t>(InodesCount()) * isz > static_cast<uint64_t>(BlocksCount()) * bs) return FALSE;
  // One bitmap block maps a group's blocks and its inodes, and the inode
  // table lies inside its group.
  if (BlocksPerGroup() > perBitmap || InodesPerGroup() > perBitmap) return FALSE;
  // With 4 KiB blocks, 8192 inodes of 256 bytes fill 512 blocks, well within a group of 32,768.
  if (static_cast<uint64_t>(InodesPerGroup()) * isz > static_cast<uint64_t>(BlocksPerGroup()) * bs) return FALSE;
  return TRUE;
}

BOOL CExt2SuperBlock::Equals(const CExt2SuperBlock& o) const {
  // Compares the layout and the UUID, and leaves out what may differ between copies of one file
  // system, such as the group number each copy records. Normalize rewrites some of these fields,
  // so both sides must have been through it.
  return Magic() == o.Magic() && LogBlockSize() == o.LogBlockSize() && BlocksCount() == o.BlocksCount() &&
         InodesCount() == o.InodesCount() && BlocksPerGroup() == o.BlocksPerGroup() &&
         InodesPerGroup() == o.InodesPerGroup() && InodeSize() == o.InodeSize() &&
         FirstDataBlock() == o.FirstDataBlock() && std::memcmp(Uuid(), o.Uuid(), 16) == 0;
}

BOOL IsValidGroupDescriptorTable(const uint8_t* table, uint32_t groups, uint32_t firstDataBlock,
                                 uint32_t blocksPerGroup) {
  if (!table) return FALSE;
  for (uint32_t i = 0; i < groups; ++i) {
    // The range of blocks in group i: with first block 1 and 8192 blocks per group, group 2 runs
    // from 16,385 up to but not including 24,577. Both bitmaps and the inode table must start
    // there.
    uint64_t lo = firstDataBlock + static_cast<uint64_t>(i) * blocksPerGroup, hi = lo + blocksPerGroup;
    const uint8_t* d = table + static_cast<size_t>(i) * kExt2GroupDescSize;
    for (int k = 0; k < 3; ++k) {
      uint32_t b = Ext2Le32(d + 4 * k);
      if (b < lo || b >= hi) return FALSE;
    }
  }
  return TRUE;
}

BOOL IsValidGroupDescriptorTable(const uint8_t* table, const CExt2SuperBlock& sb) {
  const uint32_t stride = sb.GroupDescSize();
  if (!table || stride == 0) return FALSE;
  const uint32_t groups = sb.GroupCount();
  // The plain layout goes to the simpler overload; the loop below handles wider descriptors and
  // flex_bg.
  if (stride == kExt2GroupDescSize && !(sb.FeatureIncompat() & kExt2IncompatFlexBg))
    return IsValidGroupDescriptorTable(table, groups, sb.FirstDataBlock(), sb.BlocksPerGroup());
  const uint32_t bs = sb.BlockSize();
  if (bs == 0) return FALSE;
  // Blocks in one group's inode table, rounded up: 8192 inodes of 256 bytes take 512 blocks of 4
  // KiB.
  const uint64_t tableBlocks = (static_cast<uint64_t>(sb.InodesPerGroup()) * sb.InodeSize() + bs - 1) / bs;
  const bool flex = (sb.FeatureIncompat() & kExt2IncompatFlexBg) != 0;
  for (uint32_t i = 0; i < groups; ++i) {
    const uint8_t* d = table + static_cast<size_t>(i) * stride;
    uint64_t lo = sb.FirstDataBlock() + static_cast<uint64_t>(i) * sb.BlocksPerGroup(), hi = lo + sb.BlocksPerGroup();
    // flex_bg packs the bitmaps and inode tables of several groups together in one of them.
    if (flex) {
      lo = sb.FirstDataBlock();
      hi = sb.BlocksCount();
    }
    for (int k = 0; k < 3; ++k) {
      uint64_t b = Ext2Le32(d + 4 * k);
      // Descriptors of 64 bytes or more keep the high half of each block number 32 bytes after the
      // low half. Without it, a number beyond 2^32 would look like a small valid one.
      if (stride >= 64) b |= static_cast<uint64_t>(Ext2Le32(d + 32 + 4 * k)) << 32;
      if (b < lo || b >= hi) return FALSE;
      // The third number is the inode table, whose whole length has to fit in the volume, not just
      // its first block.
      if (k == 2 && b + tableBlocks > sb.BlocksCount()) return FALSE;
    }
  }
  return TRUE;
}

// Compares just the three block numbers. The free counts after them change in use, so tables of
// one file system could differ there.
BOOL Ext2GroupDescriptorDiffers(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 12) != 0; }

uint64_t ComputePrimarySuperBlockSector(const CExt2SuperBlock& sb, uint64_t stored) {
  uint32_t g = sb.BlockGroupNr();
  if (g == 0) return stored;
  // Steps back over g whole groups. With 4 KiB blocks, 32,768 blocks per group and a volume at
  // sector 2048, group 1's copy at 264,192 leads back to 2048.
  uint64_t s = stored - static_cast<uint64_t>(g) * (sb.BlockSize() / kSectorSize) * sb.BlocksPerGroup();
  // A backup starts its block, but the primary lies 1024 bytes into the volume. With 1 KiB blocks
  // that is block 1, so the distance already fits; with larger blocks two sectors are added,
  // giving 2050 in the example above.
  if (sb.FirstDataBlock() == 0) s += 2;
  return s;
}

bool Ext2FileSystemFitsDevice(const CExt2SuperBlock& sb, uint64_t superBlockSector, uint64_t deviceSectors) {
  // The volume starts two sectors before its primary superblock. The first two comparisons keep
  // the subtractions from wrapping.
  return superBlockSector >= 2 && deviceSectors >= superBlockSector - 2 &&
         (deviceSectors - (superBlockSector - 2)) * kSectorSize >=
             static_cast<uint64_t>(sb.BlocksCount()) * sb.BlockSize();
}

// Weaker than Ext2FileSystemFitsDevice: the end of the volume may be missing as long as its start
// can be read.
bool Ext2FileSystemStartsOnDevice(const CExt2SuperBlock& sb, uint64_t superBlockSector, uint64_t deviceSectors) {
  const uint64_t spb = sb.BlockSize() / kSectorSize;
  if (superBlockSector < 2 || spb == 0) return false;
  // The primary superblock's block and the descriptor table after it (its
  // first block with meta_bg): what a hostile count asks to be read and held
  // stays within the device.
  const uint64_t start = superBlockSector - 2, stride = sb.GroupDescSize();
  if (stride == 0) return false;
  const uint64_t tableBytes =
      (sb.FeatureIncompat() & kExt2IncompatMetaBg) ? sb.BlockSize() : static_cast<uint64_t>(sb.GroupCount()) * stride;
  // With 4 KiB blocks and 100 descriptors of 32 bytes this is 8 sectors for block 0 and 7 for the
  // 3200-byte table, so 15.
  const uint64_t need =
      (static_cast<uint64_t>(sb.FirstDataBlock()) + 1) * spb + (tableBytes + kSectorSize - 1) / kSectorSize;
  return deviceSectors >= start && deviceSectors - start >= need;
}

namespace {

// *refused: a superblock that names a feature the reader cannot read.
// read: the two sectors at sector when the caller has them already.
bool ReadValidSuperBlock(IStorageDevice* device, uint64_t sector, CExt2SuperBlock* out, bool* refused = nullptr,
                         const uint8_t* read = nullptr) {
  uint8_t bytes[kExt2SuperBlockSize];
  if (sector >= device->GetTotalSectors() || device->GetTotalSectors() - sector < 2) return false;
  // An unreadable sector reads as zeros: what did read is still looked at.
  std::memset(bytes, 0, sizeof bytes);
  if (read)
    std::memcpy(bytes, read, sizeof bytes);
  else
    device->ReadSectors(bytes, sector, 2);
  CExt2SuperBlock sb(bytes);
  sb.Normalize();
  // Set before the validity test, so the caller can tell an unsupported file system from a damaged
  // superblock.
  if (refused) *refused = sb.Magic() == 0xEF53 && sb.UnreadableReason();
  if (!sb.IsValid()) return false;
  *out = sb;
  return true;
}

// The first group descriptor at sector: its block bitmap, inode bitmap and
// inode table past the table's first block, apart and on the device, and
// flags of those the format defines.
bool HasGroupZeroDescriptor(IStorageDevice* device, uint64_t sector, uint64_t blocks) {
  uint8_t d[kSectorSize];
  if (sector >= device->GetTotalSectors() || !device->ReadSectors(d, sector, 1)) return false;
  const uint32_t bitmap = lebytes::Le32(d), inodes = lebytes::Le32(d + 4), table = lebytes::Le32(d + 8);
  for (uint32_t b : {bitmap, inodes, table})
    if (b < 2 || b >= blocks) return false;
  return bitmap != inodes && bitmap != table && inodes != table && lebytes::Le16(d + 18) <= 7;
}

}  // namespace

Ext2SuperBlockSource FindExt2SuperBlock(IStorageDevice* device, uint64_t partitionStart, CExt2SuperBlock* out,
                                        bool tryBackups, const uint8_t* primary) {
  Ext2SuperBlockSource r;
  // Keeps partitionStart + 2 from wrapping.
  if (!device || !out || partitionStart > ~0ull - 4) return r;
  CExt2SuperBlock sb;
  bool refused = false;
  if (ReadValidSuperBlock(device, partitionStart + 2, &sb, &refused, primary)) {
    *out = sb;
    r.found = true;
    r.sector = partitionStart + 2;
    return r;
  }
  // A primary that names a feature the reader cannot read is believed: its backups may be older.
  if (!tryBackups || refused) return r;
  const uint64_t total = device->GetTotalSectors();
  if (total <= partitionStart) return r;
  for (uint32_t bs = 1024; bs <= 4096; bs *= 2) {
    // Assumes the default layout, where one bitmap block covers a group: 8192 blocks per group at
    // 1 KiB, 32,768 at 4 KiB.
    const uint64_t spb = bs / kSectorSize, bpg = 8ull * bs, fdb = bs == 1024 ? 1 : 0;
    const uint64_t blocks = (total - partitionStart) / spb;
    const uint64_t lastGroup = blocks > fdb ? (blocks - fdb - 1) / bpg : 0;
    // The last group is included because sparse_super2 can place a backup there. If it repeats a
    // number in the list, the same sector is merely tried again.
    for (uint64_t g : {uint64_t(1), uint64_t(3), uint64_t(5), uint64_t(7), uint64_t(9), lastGroup}) {
      // The superblock stores its group number in 16 bits, so a copy in a higher group could not
      // match g below.
      if (g == 0 || g > 0xFFFF) continue;
      const uint64_t sector = partitionStart + (g * bpg + fdb) * spb;
      if (sector >= total || !ReadValidSuperBlock(device, sector, &sb)) continue;
      // The copy must agree with the place where it was found. A superblock left by another file
      // system, or one stored inside a file, usually fails here.
      if (sb.BlockGroupNr() != g || sb.BlockSize() != bs || !sb.GroupHasSuperBlock(static_cast<uint32_t>(g)))
        continue;
      // The step back uses the copy's own blocks per group, so this also rejects a copy whose
      // group size differs from the assumed one.
      if (ComputePrimarySuperBlockSector(sb, sector) != partitionStart + 2) continue;
      LogInfo(
          "The EXT volume at sector %I64u is opened from the backup superblock of group %u at sector %I64u: "
          "its primary superblock is unreadable or not valid.",
          static_cast<unsigned long long>(partitionStart), static_cast<unsigned>(g),
          static_cast<unsigned long long>(sector));
      *out = sb;
      r.found = true;
      r.sector = sector;
      r.group = static_cast<uint32_t>(g);
      return r;
    }
  }
  // Fewer blocks per group than 8 x the block size (mke2fs -g, or many inodes
  // with -N): group 1's copy at any multiple of 8 blocks, looked for only
  // where group 0's descriptor names its bitmaps and table.
  for (uint32_t bs = 1024; bs <= 4096; bs *= 2) {
    const uint64_t spb = bs / kSectorSize, fdb = bs == 1024 ? 1 : 0;
    // The descriptor table starts in the block after the superblock's. This single read decides
    // whether the long search below is worth starting.
    if (!HasGroupZeroDescriptor(device, partitionStart + (fdb + 1) * spb, (total - partitionStart) / spb)) continue;
    // The full 8 x bs was covered above, so this starts one step lower. With 4 KiB blocks it makes
    // up to 4064 tries.
    for (uint64_t bpg = 8ull * bs - 8; bpg >= 256; bpg -= 8) {
      const uint64_t sector = partitionStart + (bpg + fdb) * spb;
      if (sector >= total || !ReadValidSuperBlock(device, sector, &sb)) continue;
      if (sb.BlockGroupNr() != 1 || sb.BlockSize() != bs || sb.BlocksPerGroup() != bpg || !sb.GroupHasSuperBlock(1))
        continue;
      if (ComputePrimarySuperBlockSector(sb, sector) != partitionStart + 2) continue;
      LogInfo(
          "The EXT volume at sector %I64u is opened from the backup superblock of group 1 at sector %I64u "
          "(%u blocks per group): its primary superblock is unreadable or not valid.",
          static_cast<unsigned long long>(partitionStart), static_cast<unsigned long long>(sector),
          static_cast<unsigned>(bpg));
      *out = sb;
      r.found = true;
      // The sector of the copy that was read, not of the primary; ComputePrimarySuperBlockSector
      // turns one into the other.
      r.sector = sector;
      r.group = 1;
      return r;
    }
  }
  return r;
}

namespace {

// Sizes both the list of groups and the array of accepted tables, so that array cannot overflow.
const int kBackupGroupCount = 11;

bool IsDuplicateGroupDescriptorTable(const uint8_t* t, const uint8_t* const* list, int listed, uint32_t groups,
                                     uint32_t stride) {
  for (int k = 0; k < listed; ++k) {
    // A match needs equal block numbers in each group's descriptor; the first difference moves on
    // to the next table.
    bool same = true;
    for (uint32_t i = 0; i < groups && same; ++i)
      if (Ext2GroupDescriptorDiffers(t + static_cast<size_t>(i) * stride, list[k] + static_cast<size_t>(i) * stride))
        same = false;
    if (same) return true;
  }
  return false;
}

// With meta_bg the descriptors are spread over the volume, so the table is put together block by
// block, each from the first of up to three copies that reads. One block without a readable copy
// fails the whole table. The memory belongs to the allocator's side and is not freed here.
const uint8_t* ReadMetaBgDescriptors(IStorageDevice* device, uint64_t start, const CExt2SuperBlock& sb,
                                     Ext2TableAllocator allocate, void* context) {
  const uint32_t bs = sb.BlockSize(), stride = sb.GroupDescSize(), g = sb.GroupCount();
  if (bs < kSectorSize || stride == 0 || g == 0) return nullptr;
  const uint32_t perBlock = bs / stride;
  // 200 groups with 64-byte descriptors in 4 KiB blocks, 64 to a block, need 4 blocks.
  const uint32_t blocks = (g + perBlock - 1) / perBlock;
  const uint64_t spb = bs / kSectorSize;
  uint8_t* t = allocate(static_cast<size_t>(blocks) * bs, context);
  if (!t) return nullptr;
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t* out = t + static_cast<size_t>(i) * bs;
    bool read = false;
    for (int copy = 0; copy < 3 && !read; ++copy) {
      const uint64_t b = Ext2MetaBgDescriptorBlock(sb, i, copy);
      read = b != ~0ull && device->ReadSectors(out, start + b * spb, spb);
    }
    if (!read) return nullptr;
  }
  return IsValidGroupDescriptorTable(t, sb) ? t : nullptr;
}

}  // namespace

uint64_t Ext2MetaBgDescriptorBlock(const CExt2SuperBlock& sb, uint32_t i, int copy) {
  const uint32_t stride = sb.GroupDescSize(), g = sb.GroupCount();
  if (stride == 0 || sb.BlockSize() < stride || copy < 0 || copy > 2) return ~0ull;
  // Blocks before the first meta group still lie in one run after the primary superblock, and just
  // copy 0 is offered for them.
  if (i < sb.FirstMetaBg()) return copy == 0 ? sb.FirstDataBlock() + 1ull + i : ~0ull;
  const uint64_t perBlock = sb.BlockSize() / stride, first = static_cast<uint64_t>(i) * perBlock;
  // Descriptor block i covers perBlock groups and is stored in the first, second and last of them:
  // with 64 to a block, block 3 lies in groups 192, 193 and 255.
  const uint64_t grp = copy == 0 ? first : copy == 1 ? first + 1 : first + perBlock - 1;
  // With two groups or fewer to a block, the last group is one already tried.
  if (grp >= g || (copy == 2 && perBlock <= 2)) return ~0ull;
  // A superblock takes the group's first block and moves the descriptors to the next one.
  return sb.FirstDataBlock() + grp * sb.BlocksPerGroup() + (sb.GroupHasSuperBlock(static_cast<uint32_t>(grp)) ? 1 : 0);
}

// Two tables that agree on the block numbers settle the choice at once. Without such a pair, a
// search that ran to its end returns the table it read last if that one is valid; otherwise the
// first accepted table is used, or null when there is none. Tables come from allocate and are not
// freed here, including the rejected ones.
const uint8_t* ChooseExt2GroupDescriptors(IStorageDevice* device, uint64_t start, const CExt2SuperBlock& sb,
                                          Ext2TableAllocator allocate, void* context) {
  static const uint32_t kGroups[kBackupGroupCount] = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125};
  const uint32_t g = sb.GroupCount();
  const uint32_t stride = sb.GroupDescSize();
  if (!device || !allocate || stride == 0) return nullptr;
  if (sb.FeatureIncompat() & kExt2IncompatMetaBg) return ReadMetaBgDescriptors(device, start, sb, allocate, context);
  const size_t tableBytes = static_cast<size_t>(g) * stride;
  const uint32_t n = static_cast<uint32_t>((tableBytes + kSectorSize - 1) / kSectorSize);
  const uint32_t bs = sb.BlockSize();
  if (n == 0 || bs < kSectorSize || !device || !allocate) return nullptr;
  const uint64_t spb = bs / kSectorSize;
  // Kept on the stack: the candidates may be collected memory.
  const uint8_t* accepted[kBackupGroupCount];
  int acceptedCount = 0;
  const uint8_t* last = nullptr;
  const uint8_t* result = nullptr;
  bool early = false;
  for (int k = 0; k < kBackupGroupCount && !result; ++k) {
    uint32_t grp = kGroups[k];
    if (grp >= g) continue;
    uint64_t b = static_cast<uint64_t>(grp) * sb.BlocksPerGroup() + sb.FirstDataBlock();
    if (grp > 0) {
      uint8_t buf[kExt2SuperBlockSize];
      // A failed read ends the search instead of moving to the next group, and early then makes
      // the first accepted table the answer.
      if (!device->ReadSectors(buf, start + b * spb, 2)) {
        early = true;
        break;
      }
      CExt2SuperBlock copy(buf);
      copy.Normalize();
      // A group whose superblock belongs to another layout or volume says nothing about this one,
      // so its table is not read.
      if (!copy.Equals(sb)) continue;
    }
    uint8_t* t = allocate(static_cast<size_t>(n) * kSectorSize, context);
    // The table follows directly after the block that holds the group's superblock, hence b + 1.
    if (!t || !device->ReadSectors(t, start + (b + 1) * spb, n)) {
      early = true;
      break;
    }
    last = t;
    if (!IsValidGroupDescriptorTable(t, sb)) {
      // Cleared so that a table that failed the check cannot be returned as the last one read.
      last = nullptr;
      continue;
    }
    if (IsDuplicateGroupDescriptorTable(t, accepted, acceptedCount, g, stride)) {
      result = t;
      break;
    }
    accepted[acceptedCount++] = t;
  }
  if (!result) {
    if (!early && last) result = last;
    else if (acceptedCount > 0) result = accepted[0];
  }
  return result;
}
