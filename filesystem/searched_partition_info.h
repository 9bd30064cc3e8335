// The record of one file system found by the whole-disk scan (base of the
// records each search extends), with its recovery-state form.
#pragma once
#include <cstdint>

class IRSData;

class CSearchedPartitionInfo {
 public:
  CSearchedPartitionInfo() {}
  virtual ~CSearchedPartitionInfo() {}
  // Kind code before the record in the state file: 0 NTFS, 1 FAT, 2 EXT2, 3 base.
  virtual int GetKind() const { return 3; }
  virtual void Save(IRSData* rs) const { SaveBase(rs); }
  virtual void Load(IRSData* rs) { LoadBase(rs); }

  // The eleven base fields, 65 bytes, little-endian, in declared order.
  void SaveBase(IRSData* rs) const;
  void LoadBase(IRSData* rs);

  int m_nFileSystemType = 7;
  uint8_t m_bySectorsPerCluster = 0;
  uint64_t m_u64DataAreaStartSector = 0;
  uint64_t m_u64PartitionStartSector = 0;
  uint64_t m_u64FilesMatch = 0;
  uint64_t m_u64FoldersMatch = 0;
  uint32_t m_dwRecordTag = 0;
  uint32_t m_dwPartitionSectors = 0;
  uint64_t m_u64Weight = 1;
  double m_dRank = 0.0;
  int m_nSuggested = 0;
};
