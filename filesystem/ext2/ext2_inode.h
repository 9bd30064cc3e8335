// Inodes, the walk over the inode tables, the block map of a file and the
// directory-entry iterator of an EXT2/EXT3 file system.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"

const uint32_t kExt2InodeBytes = 128;  // the part of an inode that is read

class CExt2BadDir : public CExt2Exception {};

class Ext2Inode {
 public:
  Ext2Inode() = default;
  explicit Ext2Inode(CExt2FileSystem* fs) : m_fs(fs) {}
  // From an inode-table buffer (no name).
  Ext2Inode(CExt2FileSystem* fs, uint32_t number, const uint8_t* bytes);

  void Load(uint32_t number);
  // From an inode-table buffer (no name; zeros when bytes is null).
  void Assign(CExt2FileSystem* fs, uint32_t number, const uint8_t* bytes);
  // From a directory entry (the name from the entry), then Load of its inode.
  void FromDirEntry(const uint8_t* entry);

  CExt2FileSystem* GetFileSystem() const { return m_fs; }
  uint32_t GetNumber() const { return m_number; }
  const char* GetName() const { return m_name; }
  int GetNameLength() const { return m_nameLength; }
  const uint8_t* Bytes() const { return m_bytes; }

  uint16_t Mode() const { return Ext2Le16(m_bytes + 0); }
  uint32_t RawSize() const { return Ext2Le32(m_bytes + 4); }
  uint32_t ATime() const { return Ext2Le32(m_bytes + 8); }
  uint32_t CTime() const { return Ext2Le32(m_bytes + 12); }
  uint32_t MTime() const { return Ext2Le32(m_bytes + 16); }
  uint32_t DTime() const { return Ext2Le32(m_bytes + 20); }
  uint32_t Blocks512() const { return Ext2Le32(m_bytes + 28); }
  uint32_t Flags() const { return Ext2Le32(m_bytes + 32); }
  uint32_t BlockPointer(int i) const { return Ext2Le32(m_bytes + 40 + 4 * i); }
  // i_block holds an extent tree (ext4) instead of block pointers.
  BOOL UsesExtents() const;
  // i_block (and a system.data attribute) hold the contents themselves.
  BOOL HasInlineData() const;
  BOOL IsDirectory() const { return (Mode() & 0xF000) == 0x4000; }
  BOOL IsRegularFile() const { return (Mode() & 0xF000) == 0x8000; }
  // A link whose target text fills the block pointers themselves.
  BOOL IsFastSymlink() const { return (Mode() & 0xF000) == 0xA000 && RawSize() < 60 && Blocks512() == 0; }
  // The high word of a regular file's size (large_file volumes); i_dir_acl of others.
  uint32_t SizeHigh() const { return Ext2Le32(m_bytes + 108); }

  uint64_t GetSize() const;
  BOOL IsPlausible() const;
  BOOL HasShortAllocation() const;
  uint32_t GetBlockCount() const;

  // Calls onName(inode, name) for each plausible child entry other than "." and "..".
  void ReadDirectoryNames(const std::function<void(uint32_t, const char*)>& onName) const;
  // The same names without loading each child's inode: every valid entry with
  // an inode number the tables hold. For a walk that meets every inode itself
  // and looks names up only for the inodes it found plausible.
  void ReadDirectoryEntryNames(const std::function<void(uint32_t, const char*)>& onName) const;
  uint32_t GetParentInode() const;

 private:
  CExt2FileSystem* m_fs = nullptr;
  uint8_t m_bytes[kExt2InodeBytes] = {};
  char m_name[256] = {};
  uint32_t m_number = 0;
  int m_nameLength = 0;
};

// Inode objects of a walk from the collector, many to one collected block:
// never freed explicitly; the collector takes a block back once the walk has
// moved past it.
class Ext2CollectedInodes {
 public:
  static const uint32_t kInodesPerBlock = 256;
  Ext2Inode* Next(CExt2FileSystem* fs);
  // The last object Next gave, when filling it failed: the next call reuses it.
  void GiveBack(Ext2Inode* inode);

 private:
  Ext2Inode* m_block = nullptr;
  Ext2Inode* m_givenBack = nullptr;  // the slot the next call reuses, whole
  uint32_t m_used = 0;
};


class Ext2InodeIterator {
 public:
  Ext2InodeIterator(CExt2FileSystem* fs, uint32_t number) : m_fs(fs), m_number(number) {}
  uint32_t GetNumber() const { return m_number; }
  // The current inode into out (no name). A sector of its group's table that
  // does not read costs only the inodes in it (they read as unused, counted).
  void Current(Ext2Inode* out);
  // Inodes met so far that lay in unreadable sectors of their table.
  uint64_t LostInodes() const { return m_lost; }
  Ext2InodeIterator& operator++() {
    ++m_number;
    return *this;
  }
  bool operator==(const Ext2InodeIterator& o) const { return m_number == o.m_number; }
  bool operator!=(const Ext2InodeIterator& o) const { return m_number != o.m_number; }

 private:
  CExt2FileSystem* m_fs;
  uint32_t m_number;
  std::vector<uint8_t> m_table;
  CSectorRangeList m_bad;  // of the table, from its first sector
  uint32_t m_group = 0xFFFFFFFF;
  uint64_t m_lost = 0;
};

class Ext2ExtentMap;

class Ext2BlockIterator {
 public:
  explicit Ext2BlockIterator(const Ext2Inode* inode, uint32_t logical = 0) : m_inode(inode), m_logical(logical) {}
  ~Ext2BlockIterator();
  Ext2BlockIterator(const Ext2BlockIterator&) = delete;
  Ext2BlockIterator& operator=(const Ext2BlockIterator&) = delete;

  uint32_t GetLogical() const { return m_logical; }
  void SetLogical(uint32_t l) { m_logical = l; }
  uint32_t GetPhysicalBlock();
  // After GetPhysicalBlock gave 0: how many blocks from the current one on
  // are holes for certain (a missing indirect block stands for a stretch).
  uint64_t HoleSpan();
  // Reads the current block: data (null when not read), its useful length, its block number.
  const uint8_t* ReadCurrentBlock(uint32_t* length, uint32_t* block);
  Ext2BlockIterator& operator++() {
    ++m_logical;
    return *this;
  }
  // An extent file: the logical block after its last extent, unwritten ones
  // included (0 for a block map).
  uint64_t MappedEnd();
  // Whether a block or extent met so far lies outside the volume (and so reads as a hole).
  bool ReachedOutside();
  // The indirect block last loaded at level 0, 1 or 2 (0 when none).
  uint32_t IndirectBlock(int level) const { return m_slots[level].block; }

 private:
  struct Slot {
    uint8_t* data = nullptr;
    uint32_t block = 0;
  };
  BOOL LoadIndirect(uint32_t block, int level);
  // The block map of an extent tree (ext2_extents.cpp).
  uint32_t ExtentBlock();
  uint64_t ExtentHoleSpan();
  Ext2ExtentMap* m_extents = nullptr;
  uint32_t SlotEntry(int level, uint32_t index) const;
  const Ext2Inode* m_inode;
  uint32_t m_logical;
  uint8_t* m_data = nullptr;
  Slot m_slots[3];
  bool m_outside = false;
};

BOOL IsValidExt2DirEntry(const uint8_t* entry);

class CExt2DirEntry {
 public:
  typedef CExt2BadDir CBadDir;
  explicit CExt2DirEntry(const Ext2Inode* dir);
  ~CExt2DirEntry();
  CExt2DirEntry(const CExt2DirEntry&) = delete;
  CExt2DirEntry& operator=(const CExt2DirEntry&) = delete;

  // The entry at the current position; throws CBadDir when nothing is loaded.
  const uint8_t* Current() const;
  void Next();
  BOOL IsAtEnd() const;
  uint64_t GetPosition() const { return m_position; }
  // Bytes of the window from the current entry on, 0 when it lies outside.
  uint32_t BytesAvailable() const;

 private:
  BOOL FillBuffer();
  // An inline-data folder: its entries after the parent number, all in the window.
  void LoadInline();
  bool m_inline = false;
  const Ext2Inode* m_dir;
  uint8_t* m_window = nullptr;
  uint64_t m_position = 0;
  uint64_t m_size;
  uint32_t m_blockSize;
  Ext2BlockIterator m_blocks;
};

int Utf8ToUtf16(const uint8_t* bytes, int length, uint16_t* out, int capacity);
int Utf8ToAnsiName(const uint8_t* bytes, int length, char* out, int capacity);
