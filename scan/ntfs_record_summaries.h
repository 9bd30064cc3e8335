// Compact summaries of the NTFS FILE and INDX records that the NTFS search
// meets on a device. The $MFT summary (MFTRecordInfo) and the runs of FILE
// records (NtfsFileRecordRun) live with the NTFS readers, which the tree
// builders share.
#pragma once
#include <cstdint>

#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_runlist.h"

class IRSData;

struct SystemFileRecordInfo {
  uint64_t u64Sector = ~0ULL;
  NtfsRunList runs;
  uint64_t u64Lsn = 0;
  uint8_t bySectorsPerCluster = 0;
};
// Valid record with a non-empty $DATA run list; with withClusterSize the
// cluster size is derived from $DATA and must succeed ($MFTMirr, $LogFile).
bool ParseSystemFileRecordInfo(uint8_t* record, uint64_t sector, bool withClusterSize, SystemFileRecordInfo& info,
                               int length = 1024);

struct IndexRecordInfo {
  uint64_t u64Sector = ~0ULL;
  uint64_t u64Vcn = 0;
  uint64_t u64Lsn = 0;
  uint64_t u64ParentFolder = 0;
};
bool ParseIndexRecordInfo(uint8_t* record, uint64_t sector, IndexRecordInfo& info, int length = 4096);

struct FolderRecordInfo {
  uint64_t u64Sector = ~0ULL;
  NtfsRunList runs;
  uint64_t u64Lsn = 0;
  uint64_t u64FolderNumber = ~0ULL;
  uint32_t dwRecordNumber = 0;
  uint32_t dwHasRecordNumber = 0;
  uint32_t dwSectorsPerCluster = 0;
  uint64_t VcnToLcn(uint64_t vcn) const;
};
bool ParseFolderRecordInfo(uint8_t* record, uint64_t sector, FolderRecordInfo& info, int length = 1024);
