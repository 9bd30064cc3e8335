// The NTFS collector of the whole-disk scan: boot sectors, FILE and INDX
// records, $LogFile pages and the standard $AttrDef and $UpCase sectors
// propose NTFS volumes, which meet as candidates and gather evidence.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "scan/files_match.h"
#include "scan/ntfs_candidate_set.h"
#include "scan/ntfs_record_summaries.h"
#include "scan/file_system_collectors.h"
#include "scan/search_controller.h"

class CNTFSDBR;
class CStorageDeviceWithCache;
class NtfsMftTracker;
class NtfsSystemFileMatcher;
class NtfsLogFileAnalyser;

class CNTFSSearchController : public IFileSystemSearchController {
 public:
  CNTFSSearchController();
  ~CNTFSSearchController() override;
  CNTFSSearchController(const CNTFSSearchController&) = delete;
  CNTFSSearchController& operator=(const CNTFSSearchController&) = delete;

  void SetDevice(IStorageDevice* device) override;
  void SetBlockSectors(uint32_t sectors) override { m_dwBlockSectors = sectors; }
  void BeginSearch() override;
  void EndSearch() override;
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override;
  void AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors, SearchStats* stats) override;
  void CollectPartitions(SearchedPartitionList& list) override;
  void SetResultTarget(CRawFileInfoContainer* container) override { m_pContainer = container; }
  void SaveState(IRSData* rs) override;
  void LoadState(IRSData* rs) override;
  int GetControllerKind() override { return SEARCH_CONTROLLER_NTFS; }
  BOOL AcceptsFileSystemType(int fsType) override { return CollectorBuildsKind(SEARCH_CONTROLLER_NTFS, fsType); }
  // The found-partition builder over the $MFT records and FILE-record runs
  // kept from the scan (or from a state file).
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                   IDIRBuildCallback* callback) override;

  // The steps of the analysis, open for tests. span: bytes from the sector to
  // the block's end, at most 8192.
  void AnalyzeNTFSDBRSector(uint64_t s, const CNTFSDBR& boot);
  bool IsBackupDBR(const CSearchedNTFSPartitionInfo* b);
  bool EndsEarlierVolume(uint64_t s, const CNTFSDBR& boot, const CSearchedNTFSPartitionInfo* b);
  bool HoldsFileRecord(uint64_t first, uint64_t lcn, uint64_t spc);
  void AdjustPartitionSizeAccordingtoDBR(const CSearchedNTFSPartitionInfo* b);
  void AnalyzeIndexRecordSector(uint64_t s, const uint8_t* data, uint32_t span);
  // 0: a valid FILE record analysed; 1: kept in the carry; 2: otherwise.
  int AnalyzeNTFSFileRecordSector(uint64_t s, const uint8_t* data, uint32_t span);
  // A sector of the standard $AttrDef or $UpCase contents counts for its matcher.
  void OfferSystemFileSector(uint64_t s, const uint8_t* p);

  NtfsCandidateSet& Candidates() { return m_candidates; }
  const std::vector<MFTRecordInfo*>& MftRecords() const { return m_mftRecords; }
  const std::vector<NtfsFileRecordRun>& FileRecordRuns() const { return m_fileRecordRuns; }
  size_t IndexRecordCount() const;
  size_t FolderRecordCount() const;
  size_t FoundFileCount() const { return m_foundFiles.size(); }
  NtfsSystemFileMatcher* AttrDefMatcher() { return m_attrDef.get(); }
  NtfsSystemFileMatcher* UpcaseMatcher() { return m_upcase.get(); }
  NtfsLogFileAnalyser* LogFileAnalyser() { return m_logFile.get(); }
  uint64_t DeviceSectors() const { return m_u64DeviceSectors; }

  // The INDX and FILE carries between blocks are process-wide; a new scan
  // starts them empty.
  static void ResetCarries();

 private:
  struct IndexEntry {
    uint64_t u64Sector;
    uint64_t u64Vcn;
    uint64_t u64Lsn;
  };
  void AnalyzeIndexRecord(uint8_t* record, uint64_t s, int length);
  int AnalyzeWholeFileRecord(uint8_t* record, uint64_t at, uint32_t bytes, bool complete);
  // which: the system file of interest the record is (none, $LogFile, $AttrDef, $UpCase).
  void AnalyzeFileRecord(uint8_t* record, uint64_t s, int length, int which);
  void AnalyzeFolderFileRecordHavingIndexAllocation(uint8_t* record, uint64_t s, int length);
  void BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(const FolderRecordInfo* folder);
  void AnalyzeOrdinaryFileRecord(uint8_t* record, uint64_t s, int length);
  void ProposeFromFolder(const FolderRecordInfo* folder, uint64_t indexSector, uint64_t vcn);
  void ReadBlock(uint64_t first, uint64_t count);
  void FreeScanState();

  uint32_t m_dwBlockSectors;
  IStorageDevice* m_pDevice;
  CStorageDeviceWithCache* m_pCache = nullptr;  // m_pDevice when it is a read-window cache
  std::vector<uint8_t> m_readBuffer;
  CRawFileInfoContainer* m_pContainer;
  // Index records by parent folder number, folders by folder number; each
  // key's members in the order seen.
  std::map<uint64_t, std::vector<IndexEntry>> m_indexRecords;
  NtfsCandidateSet m_candidates;
  std::map<uint64_t, std::vector<FolderRecordInfo*>> m_folderRecords;
  std::vector<MFTRecordInfo*> m_mftRecords;
  std::vector<NtfsFileRecordRun> m_fileRecordRuns;
  std::unique_ptr<NtfsMftTracker> m_tracker;
  std::unique_ptr<NtfsSystemFileMatcher> m_attrDef;
  std::unique_ptr<NtfsSystemFileMatcher> m_upcase;
  std::unique_ptr<NtfsLogFileAnalyser> m_logFile;
  uint64_t m_u64DeviceSectors;
  FoundFileEntryList m_foundFiles;
};
