// Tree of an NTFS partition found by the whole-disk scan, built without its
// boot sector: the FILE records are read where the scan saw them, grouped by
// the $MFT copies it found, linked group by group, the rest gathered in a
// lost folder of their own, and the carved hits of the unused clusters added
// as "Raw Files".
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_tree_link.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "filesystem/raw_file_tree.h"
#include "platform/worker.h"
#include "storage/storage_device.h"

// What the scan kept for the build: every $MFT record it saw and the runs of
// FILE-record sectors. Not owned.
struct NtfsScanEvidence {
  const std::vector<MFTRecordInfo*>* pMftRecords = nullptr;
  const std::vector<NtfsFileRecordRun>* pRecordRuns = nullptr;
};

// Sectors of one read window.
const uint32_t kFoundWindowSectors = 128;

// Where the walk over the record runs stands: a run and a record in it.
struct FoundRecordPosition {
  size_t run = 0;
  uint64_t index = 0;
};

class NtfsFoundTreeBuilder {
 public:
  NtfsFoundTreeBuilder();
  ~NtfsFoundTreeBuilder();
  NtfsFoundTreeBuilder(const NtfsFoundTreeBuilder&) = delete;
  NtfsFoundTreeBuilder& operator=(const NtfsFoundTreeBuilder&) = delete;

  // Builds on a worker while this thread pumps messages; the root, or null.
  // After a cancel the tree built so far is returned (the caller frees it).
  CFileSystemNode* Run(const NtfsScanEvidence& evidence, CSearchedPartitionInfo* partition,
                       IIterator<CRawFileInfo*>* hits, IRawFileCatalog* catalog, IStorageDevice* disk,
                       int partitionIndex, IDIRBuildCallback* callback);
  // The build itself, on the calling thread (the worker's body).
  void Build();

  // The steps, open for tests.
  void SelectMftRecordGroups();
  bool IsUsableMftRecordInfo(const MFTRecordInfo& info) const;
  bool MftRunsEndInPartition(const NtfsRunList& runs) const;
  // false when the callback reported cancel.
  bool ReadFoundRecords();
  uint64_t CountFoundChunks() const;
  bool FindFirstRecordRunPosition(FoundRecordPosition* position) const;
  // The window at the position (start, length; length 0 past the end) and the
  // position of the first record it does not hold whole.
  void NextFoundChunk(FoundRecordPosition* position, uint64_t* windowStart, uint32_t* windowSectors) const;
  struct FoundWindow {
    uint64_t first;
    uint32_t sectors;
  };
  struct ParsedEntry {
    MftRecordGroup* group;
    FileRecordEntry* entry;
  };
  // Parses the windows (on helper threads as well when there are many) and
  // files their entries in window order; false when the callback reported
  // cancel (the windows after that one are left out).
  bool ParseFoundWindows(const std::vector<FoundWindow>& windows);
  // Reads the window into buffer (kFoundWindowSectors sectors) and makes the
  // entries of its records: into out when given, else filed at once.
  void ParseFoundChunk(uint64_t windowStart, uint32_t windowSectors, uint8_t* buffer, std::vector<ParsedEntry>* out);
  MftRecordGroup* FindGroupOfSector(uint64_t sector) const;
  // The record size of the $MFT record the scan kept at that sector (2 when none).
  int SectorsPerMftRecord(uint64_t mftSector) const;
  FileRecordEntry* BuildFoundRecordEntry(uint8_t* record, int length, uint64_t sector, MftRecordGroup* group);
  uint64_t CountBuiltEntries() const;
  void LinkFoundGroups();
  void MoveFoundGroupsUnderRoot(CFileNode* root);
  CFileSystemNode* BuildFoundRawTree(CFileSystemNode* root);
  void FreeFoundGroups();

  // Partition geometry checked against the disk: false for a record that
  // cannot be right (no cluster size, data area outside the disk, no clusters).
  bool SetGeometry();

  std::list<MftRecordGroup*> m_groups;
  NtfsEntryList m_loose;
  IStorageDevice* m_pDisk = nullptr;
  uint64_t m_u64PartitionStart = ~0ULL;
  uint8_t m_bySectorsPerCluster = 0;
  NtfsScanEvidence m_evidence;
  CSearchedPartitionInfo* m_pPartition = nullptr;
  IIterator<CRawFileInfo*>* m_pHits = nullptr;
  IRawFileCatalog* m_pCatalog = nullptr;
  int m_nPartitionIndex = -1;
  IDIRBuildCallback* m_pCallback = nullptr;
  CFileSystemNode* m_pResult = nullptr;
  lmx::DoneFlag m_done;

  // From the record, bounded by the disk: clusters, and sectors (clusters x
  // sectors per cluster, 64 bits).
  uint64_t m_u64TotalClusters = 0;
  uint64_t m_u64PartitionSectors = 0;
  uint64_t m_u64DiskSectors = 0;
  bool m_bUseMft = false;
  bool m_bMftOnly = false;
};

// The worker's entry.
void NtfsFoundTreeBuildThread(NtfsFoundTreeBuilder* builder);

// The threads that help one build parse its FILE records: -1 (the default)
// for as many as the processors and the records' windows make worth it;
// tests set a number.
int& NtfsFoundParseHelpers();
