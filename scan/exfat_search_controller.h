// The exFAT collector of the whole-disk scan: main and backup boot regions
// propose volumes, the root folder's allocation-bitmap entry confirms them,
// and the entry sets found inside a volume's cluster heap weigh it.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "scan/file_system_collectors.h"
#include "scan/search_controller.h"
#include "storage/exfat_boot_sector.h"

// Whether any 32-byte entry of the sector is of a type the collector takes
// (allocation bitmap, up-case table, a File entry live or deleted).
bool ExfatSectorHasEntryOfInterest(const uint8_t* sector);

class CEXFATSearchController : public IFileSystemSearchController {
 public:
  CEXFATSearchController() = default;
  CEXFATSearchController(const CEXFATSearchController&) = delete;
  CEXFATSearchController& operator=(const CEXFATSearchController&) = delete;

  void SetDevice(IStorageDevice* device) override { m_pDevice = device; }
  void SetBlockSectors(uint32_t sectors) override { m_dwBlockSectors = sectors; }
  void BeginSearch() override {}
  void AddKindCounts(SearchKindCounts* counts) const override {
    counts->EXFATBootRegions += m_bootRegions.load(std::memory_order_relaxed);
    counts->EXFATEntrySets += m_entrySets.load(std::memory_order_relaxed);
  }
  // Confirms the candidates by their root folders (the device is still there).
  void EndSearch() override;
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override;
  // A zero sector is no boot region, up-case table (its unit 1 is not 1),
  // FAT start or entry of interest (type 0), and nothing runs on between
  // sectors.
  void AnalyzeZeroBlocks(uint64_t, uint64_t, uint32_t, SearchStats*) override {}
  // Found volumes as base records of type FS_EXFAT (data-area start: the heap).
  void CollectPartitions(SearchedPartitionList& list) override;
  void SetResultTarget(CRawFileInfoContainer*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return SEARCH_CONTROLLER_EXFAT; }
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                   IDIRBuildCallback* callback) override;
  BOOL AcceptsFileSystemType(int fsType) override { return CollectorBuildsKind(SEARCH_CONTROLLER_EXFAT, fsType); }

  // One sector's evidence (s: its number on the disk), open for tests.
  void AnalyzeSector(uint64_t s, const uint8_t* sector);
  // The geometry of a found volume: from its boot region, else (both regions
  // gone) from what the record keeps of the inferred one.
  static bool GeometryOfRecord(IStorageDevice* disk, const CSearchedPartitionInfo* r, ExfatGeometry* out);

 private:
  struct Candidate {
    ExfatGeometry geometry;
    bool main = false, backup = false, confirmed = false;
  };
  IStorageDevice* m_pDevice = nullptr;
  uint32_t m_dwBlockSectors = 0;
  uint8_t m_sector[kSectorSize];  // a sector outside the cache's window
  struct RootSector {
    uint64_t sector;
    uint32_t bitmapCluster, upcaseCluster;
    uint64_t bitmapLength;
  };
  // A volume without boot regions from its root folder, up-case table and
  // subfolders (the heap and cluster size that put most subfolders on
  // sectors holding entry sets); appended to m_inferred.
  void InferFromRootSector(const RootSector& root);
  bool IsSetSector(uint64_t s) const;

  std::map<uint64_t, Candidate> m_candidates;  // by volume start
  std::vector<RootSector> m_rootSectors;
  std::vector<uint64_t> m_upcaseSectors, m_fatSectors;
  std::vector<uint32_t> m_folderClusters;  // first clusters of the folders the sets name
  struct Inferred {
    uint64_t start, heap, sectors;
    uint32_t spc, root, folders;
  };
  std::vector<Inferred> m_inferred;
  std::vector<std::pair<uint64_t, uint32_t>> m_setSectors;  // sector, entry sets in it
  std::atomic<int64_t> m_bootRegions{0}, m_entrySets{0};
};
