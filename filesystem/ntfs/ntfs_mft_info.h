// Summary of one $MFT FILE record: where it lies and the runs of the MFT; and
// the runs of FILE-record sectors that the whole-disk scan saw.
#pragma once
#include <cstdint>

#include "filesystem/ntfs/ntfs_runlist.h"

class IRSData;

struct MFTRecordInfo {
  uint64_t u64Sector = ~0ULL;
  NtfsRunList runs;
  uint8_t bySectorsPerRecord = 2;
  uint8_t bySectorsPerCluster = 0;

  MFTRecordInfo() {}
  ~MFTRecordInfo() {}
  MFTRecordInfo(const MFTRecordInfo&) = delete;
  MFTRecordInfo& operator=(const MFTRecordInfo&) = delete;

  // State-file form: u64 sector, the two bytes, then the run list.
  void Save(IRSData* rs) const;
  void Load(IRSData* rs);
};

// Fills info from a raw $MFT record read at sector; false when the record is
// not a valid FILE record, its cluster size cannot be derived or it has no runs.
bool ParseMFTRecordInfo(uint8_t* record, uint64_t sector, MFTRecordInfo& info, int length = 1024);

// A run of FILE records lying bySectorsPerRecord sectors apart (2 for
// 1024-byte records; 4 or 8 for the 2048- and 4096-byte records of volumes
// with larger sectors). State-file form: u64 first sector, u64 count whose top
// byte holds the sectors per record when they are not 2 (0 in older files).
struct NtfsFileRecordRun {
  uint64_t u64FirstSector = 0;
  uint64_t u64RecordCount = 0;
  uint8_t bySectorsPerRecord = 2;
  // True (and counted) when sector continues the run with records of that size.
  bool Extend(uint64_t sector, uint8_t sectorsPerRecord = 2);
  void Save(IRSData* rs) const;
  void Load(IRSData* rs);
};
