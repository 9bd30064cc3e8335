// The FAT collector of the whole-disk scan: boot sectors, FAT copies and
// directory sectors propose and confirm FAT12/16/32 file systems.
#pragma once
#include <cstdint>
#include <deque>
#include <map>

#include "filesystem/fat/fat_complete_build.h"
#include "filesystem/fat/fat_dir.h"
#include "filesystem/fat_searched_partition_info.h"
#include "scan/files_match.h"
#include "scan/file_system_collectors.h"
#include "scan/search_controller.h"

// False only when the sector's first entry fails the strict entry check, so
// that the sector cannot be a folder's (FatDirSectorInfo needs that entry):
// the attribute byte and the first name byte turn most other sectors away.
bool FatFirstEntryMayBeValid(const uint8_t* sector);

class CFATSearchController : public IFileSystemSearchController {
 public:
  CFATSearchController();
  ~CFATSearchController() override;
  CFATSearchController(const CFATSearchController&) = delete;
  CFATSearchController& operator=(const CFATSearchController&) = delete;

  void SetDevice(IStorageDevice* device) override { m_pDevice = device; }
  void SetBlockSectors(uint32_t sectors) override { m_dwBlockSectors = sectors; }
  void BeginSearch() override {}
  void EndSearch() override {}
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override;
  // A zero sector is no table, boot sector, FAT start or folder (its first
  // byte is 0), and the collector keeps nothing between sectors for it.
  void AnalyzeZeroBlocks(uint64_t, uint64_t, uint32_t, SearchStats*) override {}
  void CollectPartitions(SearchedPartitionList& list) override;
  void SetResultTarget(CRawFileInfoContainer* container) override { m_pContainer = container; }
  void SaveState(IRSData* rs) override;
  void LoadState(IRSData* rs) override;
  int GetControllerKind() override { return SEARCH_CONTROLLER_FAT; }
  // The complete build of a found FAT partition, with the carved files of its free clusters.
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                   IDIRBuildCallback* callback) override;
  BOOL AcceptsFileSystemType(int fsType) override { return CollectorBuildsKind(SEARCH_CONTROLLER_FAT, fsType); }

  // The steps of the analysis, open for tests.
  BOOL AnalyzeFatBootSector(uint64_t s, const uint8_t* sector);
  void MarkFatCopies(uint64_t s);
  void MatchFatFolderStart(uint64_t s, uint32_t dotCluster);
  CFATSearchedPartitionInfo* MakeFatCandidateFromBootSector(uint64_t start, const FatBootSector& boot, BOOL backup);
  CFATSearchedPartitionInfo* MakeFatCandidateFromFolderStart(uint64_t s, uint32_t dotCluster, uint32_t n);
  CFATSearchedPartitionInfo* FindSameFatCandidate(uint64_t dataAreaStart, uint32_t sectorsPerCluster);

  const FatDirSectorMap& DirSectorMap() const { return m_dirSectors; }
  size_t CandidateCount() const { return m_candidates.size(); }
  size_t FoundFileCount() const { return m_foundFiles.size(); }
  FoundFileEntryList& FoundFiles() { return m_foundFiles; }

 private:
  void InsertCandidate(CFATSearchedPartitionInfo* c, bool withFatPositions);
  uint64_t DeviceSectors();
  // A FAT12/16 candidate made from a folder's start takes its FATs and root
  // folder from the last two FAT starts seen before its data area, as the
  // volume's boot sector would give them; false when no pair fits.
  bool PlaceByFatCopies(CFATSearchedPartitionInfo* c, uint64_t dataStart, uint32_t sectorsPerCluster);
  // The same by one FAT whose other copy is damaged: the root folder's first
  // sector ends the FATs, and the volume's start says which copy is left.
  bool PlaceByOneFatCopy(CFATSearchedPartitionInfo* c, uint64_t dataStart, uint32_t sectorsPerCluster);

  uint32_t m_dwBlockSectors;
  IStorageDevice* m_pDevice;
  CRawFileInfoContainer* m_pContainer;
  std::multimap<uint64_t, CFATSearchedPartitionInfo*> m_candidates;  // by data-area start, owned
  std::multimap<uint64_t, CFATSearchedPartitionInfo*> m_fatPositions;
  std::deque<uint64_t> m_recentFatStarts;  // the last sectors seen that begin a FAT, rising
  // The root folder's first sector found after a FAT start (0: none), looked for once.
  std::map<uint64_t, uint64_t> m_rootAfterFat;
  FatDirSectorMap m_dirSectors;
  FoundFileEntryList m_foundFiles;
  uint8_t m_sector[512];
};
