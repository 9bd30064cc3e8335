// The evidence collectors of the whole-disk scan and the statistics record the
// scan fills. The driver hands every block to every collector (side by side,
// each collector always on the same thread, the blocks in disk order); after
// the scan each collector lists the partitions it believes in and builds the
// tree of one it accepts.
#pragma once
#include <cstdint>
#include <new>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/irsdata.h"
#include "filesystem/searched_partition_info.h"
#include "platform/win32.h"
#include "scan/partition_ranking.h"
#include "storage/storage_device.h"

class CFileSystemNode;
class CRawFileInfoContainer;

// Sixteen signed 64-bit counters; a memory image shown by the progress dialog
// (the first eight), the rest are counters of the current block.
#pragma pack(push, 1)
struct SearchStats {
  int64_t PartitionTables;
  int64_t FATBootRecords;
  int64_t FATFolders;
  int64_t FATFolderParts;
  int64_t NTFSBootRecords;
  int64_t NTFSFileRecords;
  int64_t FilesIdentified;
  int64_t TotalFilesFound;
  int64_t BlockCounters[8];
};
#pragma pack(pop)
static_assert(sizeof(SearchStats) == 128, "SearchStats is 128 bytes");
// The block counter that the driver keeps as a total of the sectors the
// scan could not read (read as zeros).
const int kUnreadableSectorsCounter = 2;
// The block counters of the current block, zeroed by the driver before each
// block (the others are totals, or set by one collector).
inline void ResetSearchBlockCounters(SearchStats* s) {
  s->BlockCounters[0] = 0;
  s->BlockCounters[1] = 0;
  s->BlockCounters[3] = 0;
  s->BlockCounters[6] = 0;
  s->BlockCounters[7] = 0;
}

// What the ext and exFAT collectors count: the 128-byte record has no slot
// left for them, so they are kept beside it, in memory only.
struct SearchKindCounts {
  int64_t EXTSuperblocks = 0;    // superblock copies, primary and backups
  int64_t EXTGroupTables = 0;    // complete group-descriptor tables after one
  int64_t EXFATBootRegions = 0;  // main and backup boot regions
  int64_t EXFATEntrySets = 0;    // file entry sets, live and deleted
};

class IFileSystemSearchController {
 public:
  virtual ~IFileSystemSearchController() {}
  // The device AnalyzeBlock reads (the scan's read-window cache).
  virtual void SetDevice(IStorageDevice* device) = 0;
  // The largest sector count one AnalyzeBlock call passes.
  virtual void SetBlockSectors(uint32_t sectors) = 0;
  // Allocates the per-scan buffers; called before the first block.
  virtual void BeginSearch() = 0;
  // Turns the evidence into found partitions; called once after the last
  // block, also after a cancel.
  virtual void EndSearch() {}
  // Reads count sectors from first on and takes evidence from them. stats
  // is this collector's own record for this block: it adds to its counters
  // or sets counters no other collector touches, and reads none of them
  // (what it holds of the others' counts depends on how the blocks run).
  virtual BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) = 0;
  // Takes blocks whole blocks of blockSectors sectors from first on that
  // all read as zeros (a hole of an image file; the device shows them as
  // zeros), ending in the state AnalyzeBlock leaves after taking them one by
  // one, stats as after the last of them. The default does just that; a
  // collector that knows zeros leave it as it is overrides it to skip them.
  virtual void AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors, SearchStats* stats);
  // Adds what this collector counted so far beyond the record's counters
  // (read on another thread while the scan runs).
  virtual void AddKindCounts(SearchKindCounts* counts) const { (void)counts; }
  // Appends this collector's found partitions; the list's holder owns them.
  virtual void CollectPartitions(SearchedPartitionList& list) = 0;
  // The carved-file hits of this scan.
  virtual void SetResultTarget(CRawFileInfoContainer* container) = 0;
  virtual void SaveState(IRSData* rs) = 0;
  virtual void LoadState(IRSData* rs) = 0;
  // Written before the collector's state: 0 NTFS, 1 FAT, 2 RAW, 3 EXT2, 4 exFAT.
  virtual int GetControllerKind() = 0;
  // The tree of one found partition on the scanned disk; null when nothing
  // could be built.
  virtual CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk,
                                           int partitionIndex, IDIRBuildCallback* callback) {
    (void)partition;
    (void)disk;
    (void)partitionIndex;
    (void)callback;
    return nullptr;
  }
  virtual BOOL AcceptsFileSystemType(int fsType) {
    (void)fsType;
    return FALSE;
  }
};

// Hands collector the zero blocks from first on one at a time, as the driver
// hands it blocks, while more(sector) says the block there may change it;
// returns the blocks handed. The rest are taken as blocks that add nothing:
// the block counters are those of an empty block.
template <class More>
uint64_t FeedZeroBlocksWhile(IFileSystemSearchController* collector, uint64_t first, uint64_t blocks,
                             uint32_t blockSectors, SearchStats* stats, More more) {
  uint64_t fed = 0;
  for (; fed < blocks && more(first + fed * blockSectors); ++fed) {
    if (fed && stats) ResetSearchBlockCounters(stats);
    try {
      collector->AnalyzeBlock(first + fed * blockSectors, blockSectors, stats);
    } catch (const std::bad_alloc&) {
      throw;  // the scan stops where memory ran out
    } catch (...) {
      // The block is lost for this collector only, as the driver's own call.
    }
  }
  if (fed && fed < blocks && stats) ResetSearchBlockCounters(stats);
  return fed;
}

inline void IFileSystemSearchController::AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors,
                                                           SearchStats* stats) {
  FeedZeroBlocksWhile(this, first, blocks, blockSectors, stats, [](uint64_t) { return true; });
}

enum {
  SEARCH_CONTROLLER_NTFS = 0,
  SEARCH_CONTROLLER_FAT = 1,
  SEARCH_CONTROLLER_RAW = 2,
  SEARCH_CONTROLLER_EXT2 = 3,
  SEARCH_CONTROLLER_EXFAT = 4,
  SEARCH_CONTROLLER_HFSPLUS = 5,
  SEARCH_CONTROLLER_APFS = 6,
};

class IContainerofFileSystemSearchController {
 public:
  virtual ~IContainerofFileSystemSearchController() {}
  virtual void AddController(IFileSystemSearchController* controller) = 0;
};
