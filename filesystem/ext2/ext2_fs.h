// EXT2/EXT3 file systems read sector by sector: the superblock, the group
// descriptors, block reads and inode location; the reader's exceptions, the
// processor-fault guard and "Ext2Error.log".
#pragma once
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/win32.h"
#include "storage/ext2_superblock.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

// The reader's exceptions; what() is the standard library's default.
class CExt2Exception : public std::exception {
 public:
  CExt2Exception() {}
  CExt2Exception(const CExt2Exception&) = default;
  ~CExt2Exception() override;
};
class CExt2BadSuperBlock : public CExt2Exception {};
class CExt2BadGroupDescriptor : public CExt2Exception {};
class CExt2ReadSectorError : public CExt2Exception {};

// A processor fault caught inside EXT2 reading.
class CStructuredException : public std::exception {
 public:
  CStructuredException(uint32_t code, const void* record, size_t recordSize, const void* context, size_t contextSize);
  CStructuredException(const CStructuredException& o);
  CStructuredException& operator=(const CStructuredException&) = delete;
  ~CStructuredException() override;
  uint32_t GetCode() const { return m_code; }
  const char* what() const noexcept override;
  static const char* CodeName(uint32_t code);

 private:
  uint32_t m_code;
  uint8_t* m_record;
  size_t m_recordSize;
  uint8_t* m_context;
  size_t m_contextSize;
};

class Ext2InodeIterator;

class CExt2FileSystem {
 public:
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector);
  // The file system at partitionStart from its primary superblock, else a
  // backup copy (FindExt2SuperBlock); a device that ends before the volume
  // (an image cut short) opens too, its missing sectors unreadable. Throws as
  // the constructor when no copy is valid.
  static CExt2FileSystem* OpenWithBackups(IStorageDevice* device, uint64_t partitionStart);
  // Built from a superblock and a descriptor table already in memory.
  static CExt2FileSystem* InitFromSuperBlock(IStorageDevice* device, uint64_t partitionStart,
                                            const uint8_t* superBlock, const uint8_t* descriptorTable);
  virtual ~CExt2FileSystem();

  void ReadBlocks(void* buffer, uint32_t firstBlock, uint32_t count);
  // As ReadBlocks, but a read error costs only the sectors that do not read:
  // they are zero-filled and listed in bad (sectors from the buffer's start).
  // Throws std::out_of_range for blocks outside the device only.
  void ReadBlocksKeepingGood(void* buffer, uint32_t firstBlock, uint32_t count, CSectorRangeList* bad);
  // n bytes at offset of a block (offset + n within the block): reads only
  // their sectors when the block's window holds them. Throws as ReadBlocks.
  void ReadBlockBytes(uint8_t* out, uint32_t block, uint32_t offset, uint32_t n);
  uint64_t GetSuperBlockSector() const;
  uint64_t GetPartitionStart() const { return GetSuperBlockSector() - 2; }
  BOOL LocateInode(uint32_t inode, uint32_t* block, uint32_t* byteOffset) const;
  BOOL IsBlockInRange(uint32_t block) const { return block < m_sb.BlocksCount(); }
  uint8_t* LoadGroupDescriptors();

  const CExt2SuperBlock& GetSuperBlock() const { return m_sb; }
  IStorageDevice* GetDevice() const { return m_device; }
  uint32_t GetGroupCount() const { return m_groupCount; }
  uint32_t GetBlockSize() const { return m_blockSize; }
  uint32_t GetSectorsPerBlock() const { return m_blockSize / kSectorSize; }
  uint32_t GetInodeSize() const { return m_inodeSize; }
  uint32_t GetFirstInodeNumber() const;
  // bg_block_bitmap, bg_inode_bitmap, bg_inode_table of a group (group < G).
  uint32_t GetBlockBitmapBlock(uint32_t group) const;
  uint32_t GetInodeTableBlock(uint32_t group) const;
  // Blocks of one group's inode table.
  uint32_t GetInodeTableBlocks() const;
  // Whether the live block bitmap marks the block in use: 1 yes, 0 no, -1
  // unknown (no descriptor, a bitmap outside the volume or unreadable).
  // The last bitmap read is kept, so blocks asked in order read each once.
  int IsBlockMarkedInUse(uint32_t block);

 private:
  CExt2FileSystem();
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, bool mayBeCut);
  // Whether bg_flags of the group carry flag, and checksummed descriptors vouch for it.
  bool GroupFlagCounts(uint32_t group, uint32_t flag) const;
  void ValidateAndLoad();
  void SetGeometry();
  // Reads of a few blocks (the inodes that directory entries name, directory
  // and indirect blocks) are served from aligned windows of the volume, so a
  // tree build reads in long runs instead of one block at a time.
  struct ReadWindow {
    uint64_t first = ~0ull;  // device sector; ~0 when unused
    uint64_t lastUse = 0;
    CSectorRangeList bad;    // sectors of it that did not read (from its first)
    std::vector<uint8_t> bytes;
  };
  static constexpr uint32_t kWindowSectors = 128;
  static constexpr size_t kWindowCount = 32;
  // False when the request is not one window's or the window cannot be read.
  bool ReadThroughWindow(uint8_t* out, uint64_t first, uint64_t count, uint64_t total);

  CExt2SuperBlock m_sb;
  uint8_t* m_descriptors;
  IStorageDevice* m_device;
  uint64_t m_superBlockSector;
  uint32_t m_groupCount;
  uint32_t m_blockSize;
  uint32_t m_inodeSize;
  uint32_t m_descSize;
  bool m_mayBeCut = false;
  std::vector<ReadWindow> m_windows;
  uint64_t m_useClock = 0;
  std::vector<uint8_t> m_blockScratch;
  uint32_t m_bitmapGroup = ~0u;  // the group whose bitmap m_bitmap holds
  std::vector<uint8_t> m_bitmap;  // empty when that group's is unknown
};

// File-system recognition of an EXT2/EXT3 partition.
class CExt2Volume {
 public:
  CExt2Volume(IStorageDevice* device, uint64_t partitionStart);
  virtual ~CExt2Volume() {}
  virtual FS_TYPE GetFileSystemType() { return static_cast<FS_TYPE>(m_type); }
  virtual uint64_t GetTotalSectors() { return m_size; }
  virtual void GetVolumeLabel(char* buffer, int size);

 private:
  uint32_t m_type;
  char m_label[40];
  uint64_t m_size;
};

// Appends text and a line end to "Ext2Error.log" in the current directory.
void AppendExt2ErrorLog(const char* text);
// The two lines written for one caught exception: its type name, then what().
void LogExt2Exception(const std::exception& e);

// Makes processor faults inside guarded EXT2 work reach the caller as
// CStructuredException. Installed once per process; each guarded call arms
// it for its own thread.
void InstallStructuredExceptionTranslator();
[[noreturn]] void TranslateStructuredException(uint32_t code, const void* record, size_t recordSize,
                                               const void* context, size_t contextSize);

// Runs fn; on the win32 build a processor fault inside it becomes a
// CStructuredException thrown from here. On the host the sanitizers guard.
void RunExt2Guarded(void (*fn)(void*), void* arg);
template <class F>
void Ext2Guarded(F&& f) {
  RunExt2Guarded([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

// The collector serves the inode objects and candidate descriptor tables.
// Call once on the main thread before any EXT2 work (later calls do nothing).
void Ext2GcInit();
// Registers the calling thread with the collector for its lifetime.
class Ext2GcThreadScope {
 public:
  Ext2GcThreadScope();
  ~Ext2GcThreadScope();
  Ext2GcThreadScope(const Ext2GcThreadScope&) = delete;
  Ext2GcThreadScope& operator=(const Ext2GcThreadScope&) = delete;

 private:
  bool m_registered;
};
