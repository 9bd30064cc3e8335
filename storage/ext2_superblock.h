// The EXT2/EXT3 superblock with its normalisation, validation and
// comparison, the group-descriptor checks and the choice of a descriptor
// table among the backup groups. It sits here so that volume recognition and
// the EXT2 reader open a file system by the same rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"
#include "storage/storage_device.h"

inline uint16_t Ext2Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Ext2Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void Ext2Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Ext2Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const uint32_t kExt2SuperBlockSize = 1024;
const uint32_t kExt2GroupDescSize = 32;
const uint32_t kExt2RoCompatLargeFile = 0x0002;  // regular files keep a size high word
const uint32_t kExt2RoCompatHugeFile = 0x0008;   // i_blocks may count file-system blocks
const uint32_t kExt2RoCompatGdtCsum = 0x0010;
const uint32_t kExt2RoCompatDirNlink = 0x0020;
const uint32_t kExt2RoCompatExtraIsize = 0x0040;
const uint32_t kExt2RoCompatBigalloc = 0x0200;
const uint32_t kExt2RoCompatMetadataCsum = 0x0400;
const uint32_t kExt2IncompatCompression = 0x0001;
const uint32_t kExt2IncompatJournalDev = 0x0008;
const uint32_t kExt2IncompatMetaBg = 0x0010;
const uint32_t kExt2IncompatExtents = 0x0040;
const uint32_t kExt2Incompat64Bit = 0x0080;
const uint32_t kExt2IncompatFlexBg = 0x0200;
const uint32_t kExt2IncompatEaInode = 0x0400;
const uint32_t kExt2IncompatDirData = 0x1000;
const uint32_t kExt2IncompatCsumSeed = 0x2000;
const uint32_t kExt2IncompatLargeDir = 0x4000;
const uint32_t kExt2IncompatInlineData = 0x8000;
const uint32_t kExt2IncompatEncrypt = 0x10000;
const uint32_t kExt2BgInodeUninit = 0x0001;  // bg_flags: the group's inode table was never written
const uint32_t kExt2BgBlockUninit = 0x0002;  // bg_flags: the group's block bitmap was never written

// The 1024 superblock bytes as read, with the accessors the readers use.
class CExt2SuperBlock {
 public:
  CExt2SuperBlock();
  explicit CExt2SuperBlock(const uint8_t* bytes);
  void Assign(const uint8_t* bytes);
  const uint8_t* Bytes() const { return m_bytes; }

  uint32_t InodesCount() const { return Ext2Le32(m_bytes + 0); }
  uint32_t BlocksCount() const { return Ext2Le32(m_bytes + 4); }
  uint32_t FirstDataBlock() const { return Ext2Le32(m_bytes + 20); }
  uint32_t LogBlockSize() const { return Ext2Le32(m_bytes + 24); }
  uint32_t BlocksPerGroup() const { return Ext2Le32(m_bytes + 32); }
  uint32_t InodesPerGroup() const { return Ext2Le32(m_bytes + 40); }
  uint32_t MountTime() const { return Ext2Le32(m_bytes + 44); }
  uint32_t WriteTime() const { return Ext2Le32(m_bytes + 48); }
  uint16_t Magic() const { return Ext2Le16(m_bytes + 56); }
  uint32_t LastCheck() const { return Ext2Le32(m_bytes + 64); }
  uint32_t RevLevel() const { return Ext2Le32(m_bytes + 76); }
  uint32_t FirstIno() const { return Ext2Le32(m_bytes + 84); }
  uint16_t InodeSize() const { return Ext2Le16(m_bytes + 88); }
  uint16_t BlockGroupNr() const { return Ext2Le16(m_bytes + 90); }
  uint32_t FeatureCompat() const { return Ext2Le32(m_bytes + 92); }
  uint32_t FeatureIncompat() const { return Ext2Le32(m_bytes + 96); }
  uint32_t FeatureRoCompat() const { return Ext2Le32(m_bytes + 100); }
  const uint8_t* Uuid() const { return m_bytes + 104; }
  const uint8_t* VolumeName() const { return m_bytes + 120; }
  uint32_t JournalInum() const { return Ext2Le32(m_bytes + 224); }
  uint32_t FirstMetaBg() const { return Ext2Le32(m_bytes + 260); }
  uint32_t BlocksCountHigh() const { return Ext2Le32(m_bytes + 336); }

  // Bytes of one group descriptor: 32, or s_desc_size on 64bit volumes (0 when that is not sensible).
  uint32_t GroupDescSize() const;
  // Why the reader cannot read this volume (a feature it does not read), or null.
  const char* UnreadableReason() const;
  // Group g holds a superblock copy (and, without meta_bg, a descriptor table copy).
  bool GroupHasSuperBlock(uint32_t g) const;

  // 0 when s_log_block_size is out of any sensible range.
  uint32_t BlockSize() const;
  uint32_t GroupCount() const;

  void Normalize();
  BOOL IsValid() const;
  BOOL Equals(const CExt2SuperBlock& o) const;
  void SetBlockGroupNr(uint16_t g) { Ext2Put16(m_bytes + 90, g); }

 private:
  uint8_t m_bytes[kExt2SuperBlockSize];
};

// The sector of the primary superblock, from a copy found at storedSector.
uint64_t ComputePrimarySuperBlockSector(const CExt2SuperBlock& sb, uint64_t storedSector);

BOOL IsValidGroupDescriptorTable(const uint8_t* table, uint32_t groups, uint32_t firstDataBlock,
                                 uint32_t blocksPerGroup);
// The same for a valid superblock's own layout: its descriptor size, and with
// flex_bg bitmaps and inode tables anywhere inside the volume.
BOOL IsValidGroupDescriptorTable(const uint8_t* table, const CExt2SuperBlock& sb);
// FS_EXT2, FS_EXT3 or FS_EXT4, by the journal and the ext4 features.
FS_TYPE Ext2FileSystemType(const CExt2SuperBlock& sb);
BOOL Ext2GroupDescriptorDiffers(const uint8_t* a, const uint8_t* b);

// The device holds the whole file system whose primary superblock is at
// superBlockSector (partition start + 2).
bool Ext2FileSystemFitsDevice(const CExt2SuperBlock& sb, uint64_t superBlockSector, uint64_t deviceSectors);
// The device holds at least the start of that file system up to the end of
// its first descriptor table (an image cut short): what lies past the
// device's end reads as unreadable.
bool Ext2FileSystemStartsOnDevice(const CExt2SuperBlock& sb, uint64_t superBlockSector, uint64_t deviceSectors);

// Where a superblock was read from: the primary, or a backup copy.
struct Ext2SuperBlockSource {
  bool found = false;
  uint64_t sector = 0;  // where the copy lies on the device
  uint32_t group = 0;   // 0 for the primary
};
// The superblock of the file system at partitionStart, normalised and valid:
// the primary (partitionStart + 2) when it is, else the first backup copy of
// the layouts mke2fs makes by default (8 x block-size blocks a group; groups
// 1, 3, 5, 7, 9 of sparse_super and the last of sparse_super2) whose own
// numbers place the primary at partitionStart + 2; none when the primary
// names a feature the reader cannot read. A backup found is logged. primary:
// the 1024 bytes at partitionStart + 2 when the caller has read them.
Ext2SuperBlockSource FindExt2SuperBlock(IStorageDevice* device, uint64_t partitionStart, CExt2SuperBlock* out,
                                        bool tryBackups = true, const uint8_t* primary = nullptr);

// meta_bg: the block holding descriptor block i of a normalised superblock.
// Copy 0 lies in the first group of its meta group, 1 in the second, 2 in
// the last; blocks below s_first_meta_bg have only copy 0, after the primary
// superblock. ~0 when that copy does not exist.
uint64_t Ext2MetaBgDescriptorBlock(const CExt2SuperBlock& sb, uint32_t i, int copy);

// Memory for one candidate descriptor table of `bytes` bytes, or null. The
// chooser never frees it: its owner is whoever hands out the memory.
typedef uint8_t* (*Ext2TableAllocator)(size_t bytes, void* context);

// The group-descriptor table of a normalised, valid superblock, chosen among
// the copies of groups 0, 1, 3, 5, 7, 9, 25, 27, 49, 81 and 125: the first
// copy that agrees with an earlier accepted one; else the last one read when
// the search went through, or the first accepted one when a read ended it.
// Null when no copy fits its groups. The result is one of the candidates.
const uint8_t* ChooseExt2GroupDescriptors(IStorageDevice* device, uint64_t partitionStart,
                                          const CExt2SuperBlock& sb, Ext2TableAllocator allocate,
                                          void* context);
