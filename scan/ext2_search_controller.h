// The EXT2/EXT3 collector of the whole-disk scan: superblock copies with the
// group-descriptor table behind them, merged into one record per file system.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/searched_partition_info.h"
#include "scan/file_system_collectors.h"
#include "scan/search_controller.h"

class CExt2SearchedPartitionInfo : public CSearchedPartitionInfo, public CExt2SuperBlock {
 public:
  CExt2SearchedPartitionInfo();
  // A record of the superblock copy (raw bytes as read) found at sector s.
  CExt2SearchedPartitionInfo(const uint8_t* rawSuperBlock, uint64_t s);
  ~CExt2SearchedPartitionInfo() override;
  CExt2SearchedPartitionInfo(const CExt2SearchedPartitionInfo&) = delete;
  CExt2SearchedPartitionInfo& operator=(const CExt2SearchedPartitionInfo&) = delete;

  int GetKind() const override { return 2; }
  void Save(IRSData* rs) const override;
  void Load(IRSData* rs) override;

  // G, from a normalised copy of the stored superblock.
  uint32_t GetDescriptorCount() const;
  uint32_t GetSectorsPerBlock() const;
  bool IsGroupDescriptorSetComplete() const { return m_dwDescriptorCount == GetDescriptorCount(); }
  bool IsAfterSuperBlockBlock(uint64_t w) const;
  void AddGroupDescriptors(const uint8_t* sector, uint64_t w);
  // meta_bg: the table is one block per meta group, each in a group of its
  // own; the sector that holds the next descriptors, at `from` or after, in
  // whichever copy comes first (~0 when none lies ahead).
  bool IsMetaBg() const { return (FeatureIncompat() & kExt2IncompatMetaBg) != 0; }
  uint64_t NextMetaBgDescriptorSector(uint64_t from) const;
  bool HasValidGroupDescriptors() const;
  static bool IsSamePartition(const CExt2SearchedPartitionInfo* a, const CExt2SearchedPartitionInfo* b);
  void AbsorbLowerSuperBlock(const CExt2SearchedPartitionInfo* other);
  const uint8_t* DescriptorTable() const { return m_pDescriptorTable; }
  // A record restored from the state file has neither superblock nor
  // descriptor table: both are read again from the disk. FALSE when they are
  // no longer there.
  bool ReloadFromDisk(IStorageDevice* disk);

  uint32_t m_dwCopies = 0;
  uint32_t m_dwDescriptorCount = 0;
  uint64_t m_u64DescriptorTableSector = 0;
  uint64_t m_u64LowestSuperBlockSector = 0;
  uint32_t m_dwLowestSuperBlockValid = 0;

 private:
  uint8_t* m_pDescriptorTable = nullptr;
};

// Orders records by their stored superblocks (uuid, block size, block count, times).
bool Ext2SearchedPartitionLess(const CExt2SearchedPartitionInfo* a, const CExt2SearchedPartitionInfo* b);

class CEXT2SearchController : public IFileSystemSearchController {
 public:
  CEXT2SearchController();
  ~CEXT2SearchController() override;
  CEXT2SearchController(const CEXT2SearchController&) = delete;
  CEXT2SearchController& operator=(const CEXT2SearchController&) = delete;

  void SetDevice(IStorageDevice* device) override { m_pDevice = device; }
  void SetBlockSectors(uint32_t sectors) override { m_dwBlockSectors = sectors; }
  void BeginSearch() override { m_dwFill = 0; m_dwHead = 0; }
  void AddKindCounts(SearchKindCounts* counts) const override;
  void EndSearch() override;
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override;
  void AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors, SearchStats* stats) override;
  void CollectPartitions(SearchedPartitionList& list) override;
  void SetResultTarget(CRawFileInfoContainer* container) override { m_pContainer = container; }
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return SEARCH_CONTROLLER_EXT2; }
  // The tree of a found EXT2/EXT3 partition, with the carved files of its unused blocks.
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                   IDIRBuildCallback* callback) override;
  BOOL AcceptsFileSystemType(int fsType) override { return CollectorBuildsKind(SEARCH_CONTROLLER_EXT2, fsType); }

  // The window of 8 sectors starting at w; slot i holds sector w + i.
  void AnalyzeWindow(uint64_t w);
  void AddCandidate(CExt2SearchedPartitionInfo* record);
  const std::list<CExt2SearchedPartitionInfo*>& Records() const { return m_records; }
  const CExt2SearchedPartitionInfo* Pending() const { return m_pPending; }

 private:
  const uint8_t* Slot(uint32_t i) const { return m_slot[(m_dwHead + i) % 8]; }
  void AnalyzeSectors(uint64_t first, uint64_t count);

  IStorageDevice* m_pDevice;
  CRawFileInfoContainer* m_pContainer;
  uint32_t m_dwBlockSectors;
  std::list<CExt2SearchedPartitionInfo*> m_records;  // owned
  // A ring of the last 8 sectors read: the same windows as shifting 7 slots
  // down per sector, without moving 3584 bytes each time. A slot points into
  // the driver's cache window while that holds its sector, else at its own
  // storage.
  uint8_t m_window[8][512];
  const uint8_t* m_slot[8];
  uint32_t m_dwFill;
  uint32_t m_dwHead;  // slot of the window's first sector
  std::atomic<int64_t> m_superblocks{0}, m_groupTables{0};
  CExt2SearchedPartitionInfo* m_pPending;
  // meta_bg records still gathering their table, with the sector each waits
  // for: superblock copies come between their descriptor blocks.
  std::vector<std::pair<CExt2SearchedPartitionInfo*, uint64_t>> m_metaBgPending;  // owned
  void AddMetaBgPending(CExt2SearchedPartitionInfo* record, uint64_t from);
  void FeedMetaBgPending(const uint8_t* sector, uint64_t w);
};
