// Extent trees of ext4 inodes (EXTENTS_FL): the header in i_block, index
// nodes at every depth, leaves of extents with 48-bit block numbers. The
// tree of one inode is read once into a sorted list of extents that the
// block map looks logical blocks up in. Damaged trees end where they stop
// making sense: a node that repeats, a depth past the format's limit, a
// block outside the volume or an extent that overlaps an earlier one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

const uint32_t kExt2InodeFlagExtents = 0x00080000;
const uint32_t kExt2InodeFlagInlineData = 0x10000000;
const uint32_t kExt2InodeFlagHugeFile = 0x00040000;
const uint16_t kExt2ExtentMagic = 0xF30A;
// The deepest tree the kernel builds is 5 levels below the inode.
const uint16_t kExt2ExtentMaxDepth = 5;
// Extents of one file kept at most (a file of 4 KiB blocks, fragmented into
// single blocks, reaches 16 GiB before this).
const size_t kExt2ExtentMaxCount = 1u << 22;

class Ext2Inode;

struct Ext2Extent {
  uint32_t logical = 0;
  uint32_t count = 0;
  uint64_t physical = 0;
  bool uninitialised = false;  // allocated, never written: reads as zeros
};

class Ext2ExtentMap {
 public:
  // readBlock(block, out) fills one block of blockSize bytes; false when it cannot.
  typedef std::function<bool(uint64_t block, uint8_t* out)> BlockReader;

  // Reads the tree whose root is the 60 bytes of i_block. Blocks at or past
  // volumeBlocks are refused. Never throws for damaged data.
  void Load(const uint8_t* iBlock, uint32_t blockSize, uint64_t volumeBlocks, const BlockReader& readBlock);
  // Same, from the root alone: extents a depth-0 root holds; a deeper root
  // gives nothing without its blocks.
  bool IsLoaded() const { return m_loaded; }
  // The physical block of a logical one; 0 for a hole or an uninitialised extent.
  uint64_t Lookup(uint32_t logical) const;
  // Blocks from logical on that map no written block (at least 1; UINT64_MAX past the last extent).
  uint64_t HoleSpan(uint32_t logical) const;
  const std::vector<Ext2Extent>& Extents() const { return m_extents; }
  // Extents refused because they lie outside the volume (or at block 0).
  uint64_t OutsideExtents() const { return m_outside; }
  // The logical block after the last extent (written or not); 0 for none.
  uint64_t EndLogical() const;
  // The tree's own blocks (index and leaf nodes below the inode).
  const std::vector<uint64_t>& TreeBlocks() const { return m_treeBlocks; }
  // The header in i_block is an extent header (a tree may still be empty).
  static bool HasRootHeader(const uint8_t* iBlock);

 private:
  void ReadNode(const uint8_t* node, uint32_t bytes, int expectedDepth, uint32_t blockSize, uint64_t volumeBlocks,
                const BlockReader& readBlock, int level);
  void AddExtent(const Ext2Extent& e);
  const Ext2Extent* Find(uint32_t logical) const;

  std::vector<Ext2Extent> m_extents;
  std::vector<uint64_t> m_treeBlocks;
  std::set<uint64_t> m_visited;
  bool m_loaded = false;
  bool m_sorted = true;
  uint64_t m_outside = 0;
};

// An inode with an extent tree or inline data is plausible when its root
// header is sound (inline data always is).
int Ext2ExtentInodePlausible(const Ext2Inode& inode);
// The bytes of an inline-data inode: i_block, then the value of its
// system.data attribute in the inode's extra space. False for other inodes.
bool Ext2ReadInlineData(const Ext2Inode& inode, std::vector<uint8_t>* out);
// The same from the bytes of a whole inode (inodeSize of them).
void Ext2ParseInlineData(const uint8_t* inode, uint32_t inodeSize, std::vector<uint8_t>* out);
