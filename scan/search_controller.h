// The collectors of the whole-disk scan: the driver hands every block of the
// device to each collector in turn, and each keeps its own evidence.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win32.h"
#include "storage/storage_device.h"

class CSearchedPartitionInfo;
class CRawFileInfoContainer;
class CFileSystemNode;
class IDIRBuildCallback;
class IRSData;

#pragma pack(push, 1)
// Counters of one scan. The progress dialog shows the first eight; the block
// counters belong to the block being analysed.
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
static_assert(sizeof(SearchStats) == 128, "SearchStats is copied as a 128-byte record");

class IFileSystemSearchController {
 public:
  virtual ~IFileSystemSearchController() {}
  virtual void SetDevice(IStorageDevice* device) = 0;
  virtual void SetBlockSectors(uint32_t sectors) = 0;
  virtual void BeginSearch() = 0;
  virtual void EndSearch() {}
  virtual BOOL AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount, SearchStats* stats) = 0;
  virtual void CollectPartitions(std::vector<CSearchedPartitionInfo*>& list) = 0;
  virtual void SetResultTarget(CRawFileInfoContainer* container) = 0;
  virtual void SaveState(IRSData* rs) = 0;
  virtual void LoadState(IRSData* rs) = 0;
  // Written before the collector's state: 0 NTFS, 1 FAT, 2 RAW, 3 EXT2.
  virtual int GetControllerKind() = 0;
  virtual CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                           IDIRBuildCallback* callback) {
    (void)partition; (void)disk; (void)partitionIndex; (void)callback;
    return nullptr;
  }
  virtual BOOL AcceptsFileSystemType(int fsType) {
    (void)fsType;
    return FALSE;
  }
};
