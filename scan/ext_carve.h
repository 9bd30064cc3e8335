// Carving inside an ext volume: a file's data blocks lie one after another
// on the device but for the file system's own blocks between them, which a
// size walk must not take for file data. The layout steps over them:
//  - a file with a block map written in one go has, after its 12 direct
//    blocks, an indirect block; after 12 + N data blocks (N block numbers to
//    a block) a double-indirect block and its first indirect block; another
//    indirect block every N data blocks; then the triple-indirect chain. Each
//    is taken only where it holds what such a block holds there (ascending
//    block numbers, the first one pointing just past it), and the data blocks
//    an indirect block maps are taken from it (a block group's own metadata
//    may lie between them); the first expected one that does not hold such
//    numbers ends this rule for the file (its blocks lie elsewhere) — unless,
//    for a deleted file, a free block elsewhere holds the list that goes on
//    at the block where the data would (the first number), as today's kernel
//    driver places them: then that list maps the file on (a double-indirect
//    block is the one listing that first indirect block);
//  - on volumes with extents, any block holding an extent-tree node (its
//    header's magic 0xF30A, the entry count a full block holds, a sane depth);
//  - for a file whose first block the volume's bitmaps mark free (a deleted
//    one), every block they mark in use: the groups' own metadata, the
//    journal, live files.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/raw_ext_volume.h"
#include "filesystem/raw_file_info.h"
#include "storage/storage_device.h"

class IRawFileAnalyser;

// The blocks an ext volume's block bitmaps mark in use.
class ExtUsedBlocks {
 public:
  // false (nothing marked) when the bitmaps cannot be found or read.
  bool Load(IStorageDevice* device, const RawExtVolume& volume);
  bool IsUsed(uint64_t block) const {
    return block < m_blocks && (m_bits[size_t(block >> 3)] >> (block & 7)) & 1;
  }
  // The first block from block on, before limit, that is in use; limit when none.
  uint64_t NextUsed(uint64_t block, uint64_t limit) const;
  // The first block from block on, before limit, that is free; limit when none.
  uint64_t NextFree(uint64_t block, uint64_t limit) const;

 private:
  bool LoadBitmaps(IStorageDevice* device, const RawExtVolume& volume);

  std::vector<uint8_t> m_bits;
  uint64_t m_blocks = 0;
};
// The free blocks of a volume that hold a list of ascending block numbers (an
// indirect block of a deleted file, wherever it lies), by their first number.
class ExtIndirectIndex {
 public:
  // Free space read at most to build it: past that there is no index.
  static const uint64_t kMostBytes = 2ULL << 30;
  bool Build(IStorageDevice* device, const RawExtVolume& volume, const ExtUsedBlocks& used);
  // The block whose first number is first; ~0 when none, or more than one.
  uint64_t Find(uint64_t first) const;

 private:
  std::vector<std::pair<uint32_t, uint32_t>> m_byFirst;  // (first number, block), sorted
};
// The index of a volume without extents, built once per sizing scope epoch
// (each time for 0); null when it cannot be built.
const ExtIndirectIndex* ExtIndirectIndexOf(IStorageDevice* device, const RawExtVolume& volume,
                                           const ExtUsedBlocks* used, uint64_t epoch);

// The used blocks of the volume on device, loaded once per open sizing scope
// of this thread (each time without one); null when they cannot be read.
const ExtUsedBlocks* ExtUsedBlocksOf(IStorageDevice* device, const RawExtVolume& volume);

class ExtCarveLayout {
 public:
  // Indirect blocks and extent nodes stepped over for one file at most: past
  // that the rest is read as it lies.
  static const uint64_t kMostSkips = 65536;

  // Runs of the layout at most: past that the rest is read as it lies.
  static const size_t kMostRuns = 1 << 20;

  // used: the volume's used blocks, or null.
  // indexEpoch: not 0 to look a deleted file's indirect blocks up in the
  // volume's index (built on first need, for that sizing scope) where they do
  // not lie between its blocks, as with files written by today's kernel driver.
  ExtCarveLayout(IStorageDevice* device, const RawExtVolume& volume, uint64_t firstBlock,
                 const ExtUsedBlocks* used = nullptr, uint64_t indexEpoch = 0);
  ExtCarveLayout(const ExtCarveLayout&) = delete;
  ExtCarveLayout& operator=(const ExtCarveLayout&) = delete;

  // The device block that holds the file's logical block, and how many blocks
  // of the file follow it on the device without a gap (itself included);
  // false past the end of the volume or the device.
  bool Map(uint64_t logical, uint64_t* block, uint64_t* following);
  // The first bytes of the file as device pieces of whole sectors, in order.
  RawFilePieces Pieces(uint64_t bytes);
  // The device pieces of sectors of the file from sector offset first on.
  RawFilePieces PiecesOfSectors(uint64_t first, uint64_t sectors);
  // The device block of the first block stepped over, when one lies among the
  // first blocks device blocks from the file's start; else ~0.
  uint64_t FirstSkipWithin(uint64_t blocks);
  // Logical blocks the file can have before the end of the volume, as far as
  // the layout is known (an upper bound until it is extended to there).
  uint64_t LogicalBlocksBound() const;
  // Device blocks passed over so far (stepped over, or left out of a map).
  uint64_t Skipped() const { return m_skipped; }
  const RawExtVolume& Volume() const { return m_volume; }
  uint64_t FirstBlock() const { return m_firstBlock; }

 private:
  struct Run {
    uint64_t logical;
    uint64_t block;
    uint64_t count;
  };
  void Extend(uint64_t logical);
  // count blocks from block on are the next ones of the file.
  void Append(uint64_t block, uint64_t count);
  // The blocks an indirect block maps are the next ones of the file.
  void AppendMappedBy(uint64_t indirect);
  // Metadata blocks that come right before data block logical in a file
  // written in one go (0 to 3), and how far the next such place is.
  uint32_t MetaBefore(uint64_t logical) const;
  uint64_t ToNextMeta(uint64_t logical) const;
  bool IsIndirectChain(uint64_t block, uint32_t levels);
  // The indirect block(s) due before the next data block, looked up in the
  // index by the block the data would go on at; true when the map goes on.
  bool FollowIndex(uint32_t levels);
  bool IsIndirect(const uint8_t* data, uint64_t block) const;
  bool IsExtentNode(uint64_t block);
  // The bytes of a device block, through a small read-ahead buffer; null when
  // it cannot be read.
  const uint8_t* Block(uint64_t block);

  IStorageDevice* m_device;
  RawExtVolume m_volume;
  uint64_t m_firstBlock;
  uint64_t m_endBlock;  // first block past the volume and the device
  uint32_t m_blockBytes;
  uint64_t m_perBlock;  // block numbers an indirect block holds
  std::vector<Run> m_runs;
  uint64_t m_nextLogical = 0;
  uint64_t m_nextBlock;
  uint64_t m_metaDoneFor = ~0ULL;  // the logical block whose metadata was looked at
  bool m_blockMapRule = true;
  bool m_extentRule;
  const ExtUsedBlocks* m_used;  // when the file's first block is free
  const ExtIndirectIndex* m_index = nullptr;
  uint64_t m_indexEpoch;  // 0 once looked up, or without an index
  std::vector<uint32_t> m_doubleEntries;  // of a double-indirect block found in the index
  bool m_scattered = false;               // blocks taken from an index's map
  uint64_t m_skipped = 0;     // device blocks passed over, of every kind
  uint64_t m_metaSkips = 0;   // indirect blocks and extent nodes stepped over
  uint64_t m_firstSkip = ~0ULL;
  std::vector<uint8_t> m_buffer;
  uint64_t m_bufferFirst = 0;
  uint64_t m_bufferBlocks = 0;
};

// The device as a size walk of one carved file sees it: from the file's first
// sector on, its logical blocks in order; before that, the device itself.
class CExtCarvedFileView : public IStorageDevice {
 public:
  CExtCarvedFileView(IStorageDevice* device, ExtCarveLayout* layout, uint64_t startSector)
      : m_device(device), m_layout(layout), m_start(startSector) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override;
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  IStorageDevice* m_device;
  ExtCarveLayout* m_layout;
  uint64_t m_start;
};

// The volume of an ext superblock read at sector superBlockSector of a
// device (the volume starting two sectors before it); false when there is none.
bool ReadRawExtVolume(IStorageDevice* device, uint64_t superBlockSector, RawExtVolume* volume);

// The APFS container whose block 0 is at firstSector; false when there is none.
// Inside one, a carved file's blocks are its free ones: those in use are
// stepped over.
bool ReadRawApfsVolume(IStorageDevice* device, uint64_t firstSector, RawExtVolume* volume);

// Sizes a carved hit that starts on a block of an ext volume on the file's own
// blocks. true: size (0 when the walk found none), type and pieces are the
// file's; false when the volume changes nothing for the hit (it does not start
// on a block of the volume, or its known size reaches no block that is
// stepped over): the caller keeps its own size, in one piece.
bool SizeHitInExtVolume(IRawFileAnalyser* analyser, const CRawFileInfo* hit, IStorageDevice* device,
                        const RawExtVolume& volume, uint64_t* size, uint32_t* type, RawFilePieces* pieces);
