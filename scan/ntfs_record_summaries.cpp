/*
 * Turns raw FILE and INDX records into small summaries from which volume positions can be
 * proposed. Each parser validates the record first and returns false when it is of no use. Folder
 * and index summaries meet by folder number: VcnToLcn turns an index record's VCN into the cluster
 * it should occupy, which together with its sector gives a volume start.
 */
#include "scan/ntfs_record_summaries.h"

#include "filesystem/irsdata.h"
#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_index.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "storage/ntfs_boot_sector.h"

bool ParseSystemFileRecordInfo(uint8_t* record, uint64_t sector, bool withClusterSize, SystemFileRecordInfo& info,
                               int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  uint8_t spc = 0;
  // Without withClusterSize, spc stays 0, so a stored 0 means the cluster size was not derived.
  if (withClusterSize && !GetNtfsClusterSizeFromRecord(r, &spc)) return false;
  NtfsRunList runs;
  CollectNtfsDataRuns(r, runs, false, nullptr);
  if (runs.IsEmpty()) return false;
  info.runs.Clear();
  runs.CopyTo(info.runs);
  info.u64Sector = sector;
  info.u64Lsn = r.GetLsn();
  info.bySectorsPerCluster = spc;
  return true;
}

bool ParseIndexRecordInfo(uint8_t* record, uint64_t sector, IndexRecordInfo& info, int length) {
  if (!ValidateIndxRecord(record, length)) return false;
  uint64_t parent = GetIndxFirstEntryParent(record, length);
  // Record 5 is the root directory on every NTFS volume, so that number cannot tell volumes apart.
  if (parent == 5) return false;
  info.u64Sector = sector;
  info.u64Vcn = GetIndxRecordVcn(record);
  info.u64Lsn = GetIndxRecordLsn(record);
  info.u64ParentFolder = parent;
  return true;
}

bool ParseFolderRecordInfo(uint8_t* record, uint64_t sector, FolderRecordInfo& info, int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  if (r.IsExtension()) return false;
  uint64_t folder = ~0ULL;
  const uint8_t* root = r.FindAttribute(NTFS_ATTR_INDEX_ROOT, 0);
  if (root) folder = GetIndexRootCommonParent(root);
  const uint8_t* alloc = r.FindAttribute(NTFS_ATTR_INDEX_ALLOCATION, 0);
  if (!alloc || GetNtfsAttributeLength(alloc) == 0) return false;
  NtfsRunList runs;
  if (!DecodeNtfsAttributeRuns(alloc, runs)) return false;
  int mpLen = 0;
  const uint8_t* mp = GetNtfsMappingPairs(alloc, &mpLen);
  int spc = EstimateSectorsPerCluster(GetNtfsDataSize(alloc), GetMappingPairsClusterCount(mp, mpLen));
  if (spc == 0) return false;
  info.runs.Clear();
  runs.CopyTo(info.runs);
  info.dwSectorsPerCluster = static_cast<uint32_t>(spc);
  info.u64Sector = sector;
  info.u64Lsn = r.GetLsn();
  if (r.HasRecordNumber()) {
    info.dwRecordNumber = r.GetRecordNumber();
    info.dwHasRecordNumber = 1;
    // The record's own number is only a fallback, for when the index root yields no common parent.
    if (folder == ~0ULL) folder = info.dwRecordNumber;
  }
  info.u64FolderNumber = folder;
  // On false here info is already filled in, so callers must go by the result.
  return folder != 5 && folder != ~0ULL;
}

uint64_t FolderRecordInfo::VcnToLcn(uint64_t vcn) const {
  for (NtfsRunList::const_iterator it = runs.Begin(); it != runs.End(); ++it) {
    // Testing the start first keeps the unsigned subtraction from wrapping. A run with vcn 16,
    // length 8 and lcn 1000 maps 20 to 1004, while 24 lies past it.
    if (it->vcn <= vcn && vcn - it->vcn < it->length) return it->lcn + (vcn - it->vcn);
  }
  return ~0ULL;
}
