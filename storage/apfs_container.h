// APFS containers: the container superblock at block 0 and its copies in the
// checkpoint area, the object maps, the B-tree nodes they and the volumes'
// trees are made of, and the volume superblocks. Everything on disk is
// little-endian; every object opens with a Fletcher-64 checksum.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/storage_device.h"

const uint32_t kApfsContainerMagic = 0x4253584E;  // "NXSB"
const uint32_t kApfsVolumeMagic = 0x42535041;     // "APSB"
const uint32_t kApfsMinBlockSize = 4096;
const uint32_t kApfsMaxBlockSize = 65536;
// Volumes one container may hold.
const uint32_t kApfsMaxVolumes = 100;

// Object types (the low 16 bits of o_type).
enum ApfsObjectType {
  kApfsObjContainer = 0x01,
  kApfsObjBtree = 0x02,
  kApfsObjBtreeNode = 0x03,
  kApfsObjSpaceman = 0x05,
  kApfsObjSpacemanCib = 0x07,
  kApfsObjOmap = 0x0B,
  kApfsObjCheckpointMap = 0x0C,
  kApfsObjFs = 0x0D,
};

// The Fletcher-64 of a block's bytes past its checksum field.
uint64_t ApfsFletcher64(const uint8_t* block, size_t size);
// Whether the checksum stored in the block's first eight bytes holds (a
// block of zeros never does).
bool ApfsChecksumValid(const uint8_t* block, size_t size);

struct ApfsObjectHeader {
  uint64_t oid = 0;
  uint64_t xid = 0;
  uint32_t type = 0;  // low 16 bits: ApfsObjectType
  uint32_t subtype = 0;
};
ApfsObjectHeader ParseApfsObjectHeader(const uint8_t* p);

struct ApfsContainerSuperblock {
  uint64_t xid = 0;
  uint32_t blockSize = 0;
  uint64_t blockCount = 0;
  uint64_t incompatible = 0;
  uint8_t uuid[16] = {0};
  uint64_t nextXid = 0;
  uint32_t descBlocks = 0, dataBlocks = 0;
  uint64_t descBase = 0, dataBase = 0;
  uint32_t descIndex = 0, descLen = 0;
  uint64_t spacemanOid = 0, omapOid = 0;
  uint32_t maxFileSystems = 0;
  std::vector<uint64_t> volumeOids;  // the non-zero entries of nx_fs_oid
  uint64_t at = 0;                   // the block it was read from
  bool DescIsTree() const { return (descBlocks & 0x80000000u) != 0; }
  uint64_t VolumeSectors() const { return blockCount * (blockSize / kSectorSize); }
};
// The superblock's own checks: magic, checksum, block size a power of two
// from 4 KiB to 64 KiB, the checkpoint areas and object map inside the
// container.
bool ParseApfsContainerSuperblock(const uint8_t* block, size_t size, ApfsContainerSuperblock* out);

struct ApfsOmapEntry {
  uint64_t oid = 0;
  uint64_t xid = 0;
  uint32_t flags = 0;
  uint64_t paddr = 0;
};

struct ApfsVolumeSuperblock {
  uint64_t oid = 0, xid = 0, at = 0;
  uint32_t index = 0;
  uint64_t incompatible = 0;
  uint64_t fsFlags = 0;
  uint64_t omapOid = 0, rootTreeOid = 0, snapMetaTreeOid = 0;
  uint64_t numFiles = 0, numDirectories = 0, numSymlinks = 0, numSnapshots = 0;
  uint16_t role = 0;
  std::string name;  // UTF-8 as stored
  bool CaseInsensitive() const { return (incompatible & 0x1) != 0; }
  bool NormalizationInsensitive() const { return (incompatible & 0x8) != 0; }
  bool Sealed() const { return (incompatible & 0x20) != 0; }
  // FileVault: the volume's metadata and files are encrypted.
  bool Encrypted() const { return (fsFlags & 0x1) == 0; }
};
bool ParseApfsVolumeSuperblock(const uint8_t* block, size_t size, ApfsVolumeSuperblock* out);

// One node of a B-tree: its table of contents, keys and values, every offset
// checked against the block.
struct ApfsBtreeNode {
  uint16_t flags = 0;
  uint16_t level = 0;
  uint32_t count = 0;
  bool IsRoot() const { return (flags & 1) != 0; }
  bool IsLeaf() const { return (flags & 2) != 0; }
  bool Fixed() const { return (flags & 4) != 0; }
  const uint8_t* block = nullptr;
  size_t size = 0;
  size_t toc = 0, keys = 0, valuesEnd = 0;
};
bool ParseApfsBtreeNode(const uint8_t* block, size_t size, ApfsBtreeNode* out);
// Entry i's key and value; fixed-size nodes take keySize and valueSize (a
// non-leaf's values are 8-byte child ids). False when out of the node.
bool ApfsBtreeEntry(const ApfsBtreeNode& node, uint32_t i, size_t keySize, size_t valueSize, const uint8_t** key,
                    size_t* keyLength, const uint8_t** value, size_t* valueLength);

// One snapshot of a volume, as its snapshot metadata tree lists it.
struct ApfsSnapshot {
  uint64_t xid = 0;     // the transaction it keeps
  uint64_t sblock = 0;  // the block of its copy of the volume superblock
  uint64_t createTime = 0;
  std::string name;  // UTF-8 as stored
};
// Most snapshots of one volume listed.
const size_t kApfsMaxSnapshots = 1024;

// Most nodes one walk of a tree visits.
const size_t kApfsMaxTreeNodes = 1u << 20;

// A container read through a device from firstSector.
class ApfsContainer {
 public:
  ApfsContainer(IStorageDevice* device, uint64_t firstSector);
  // Block 0, then the checkpoint area: the newest valid superblock. With
  // block 0 damaged, the area is found from a checkpoint's copy in the first
  // 64 KiB or at the hinted block (its own block size, descriptor base and
  // slot put it where it lies). False when none.
  bool Open();
  // A 4 KiB block where a checkpoint's copy of the superblock was seen.
  void HintCheckpointCopy(uint64_t block4k) { m_hint = block4k; }
  const ApfsContainerSuperblock& Super() const { return m_sb; }
  // Every valid superblock of the checkpoint area, newest first (the one
  // opened among them).
  const std::vector<ApfsContainerSuperblock>& Checkpoints() const { return m_checkpoints; }
  bool FromCheckpointArea() const { return m_fromArea; }
  // Opened without block 0 (it holds no valid superblock).
  bool BlockZeroDamaged() const { return m_zeroDamaged; }
  uint32_t BlockSize() const { return m_sb.blockSize; }
  IStorageDevice* Device() const { return m_device; }
  uint64_t FirstSector() const { return m_first; }
  // One block (its checksum not checked); false past the container or the device.
  bool ReadBlock(uint64_t block, std::vector<uint8_t>* out) const;
  // A block that holds a valid object of the type (and oid when non-zero).
  bool ReadObject(uint64_t block, uint32_t type, uint64_t oid, std::vector<uint8_t>* out) const;

  // Every entry of the object map at omapBlock (every version kept), sorted
  // by oid then xid. False when its object or tree does not read.
  bool ReadOmap(uint64_t omapBlock, std::vector<ApfsOmapEntry>* out) const;
  // The leaf entries of a B-tree from its root, in key order. resolve maps
  // a child id to its block (physical trees: the id itself); false from fn
  // stops the walk. Loops, levels that do not fall and more than
  // kApfsMaxTreeNodes nodes end it. Returns false when the root does not read.
  using EntryFn = std::function<bool(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength)>;
  bool WalkTree(uint64_t rootBlock, const std::function<uint64_t(uint64_t)>& resolve, size_t keySize,
                size_t valueSize, const EntryFn& fn) const;

  // The volume superblocks the superblock names, resolved through its
  // object map at its transaction.
  std::vector<ApfsVolumeSuperblock> Volumes(const ApfsContainerSuperblock& sb) const;
  // The snapshots of the volume, oldest first (by transaction).
  std::vector<ApfsSnapshot> Snapshots(const ApfsVolumeSuperblock& volume) const;
  // The ephemeral object oid through the checkpoint map of sb.
  uint64_t EphemeralBlock(const ApfsContainerSuperblock& sb, uint64_t oid) const;

 private:
  bool FindCheckpointCopy(ApfsContainerSuperblock* out);
  bool CopyAt(uint64_t at4k, const uint8_t* first4k, ApfsContainerSuperblock* out);
  uint64_t m_hint = 0;
  IStorageDevice* m_device;
  uint64_t m_first;
  ApfsContainerSuperblock m_sb;
  std::vector<ApfsContainerSuperblock> m_checkpoints;
  bool m_fromArea = false;
  bool m_zeroDamaged = false;
};

// Where the container whose checkpoint copy of the superblock lies at
// sector copySector starts: the copy's own block size, descriptor base and
// checkpoint slot put it there. False when the sector holds no valid copy.
bool ApfsStartOfCheckpointCopy(IStorageDevice* device, uint64_t copySector, uint64_t* start);

// The newest entry of oid whose xid is at most maxXid in entries sorted as
// ReadOmap gives them; nullptr when none.
const ApfsOmapEntry* ApfsOmapLookup(const std::vector<ApfsOmapEntry>& entries, uint64_t oid, uint64_t maxXid);

// The container's volume names for the lists: "Data, Preboot"; a FileVault
// volume is marked "(encrypted)".
std::string ApfsVolumeListText(const std::vector<ApfsVolumeSuperblock>& volumes);
