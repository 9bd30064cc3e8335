#include "filesystem/ntfs/ntfs_mft_info.h"

#include "filesystem/irsdata.h"
#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_record.h"

void MFTRecordInfo::Save(IRSData* rs) const {
  uint8_t b[10];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u64Sector >> (8 * i));
  b[8] = bySectorsPerRecord;
  b[9] = bySectorsPerCluster;
  rs->Write(b, sizeof(b));
  runs.Save(rs);
}

void MFTRecordInfo::Load(IRSData* rs) {
  uint8_t b[10];
  rs->Read(b, sizeof(b));
  u64Sector = ntfs::Rd64(b);
  bySectorsPerRecord = b[8];
  bySectorsPerCluster = b[9];
  runs.Load(rs);
}

bool ParseMFTRecordInfo(uint8_t* record, uint64_t sector, MFTRecordInfo& info, int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  uint8_t spc = 0;
  bool ok = GetNtfsClusterSizeFromRecord(r, &spc) && spc != 0;
  if (ok) {
    NtfsRunList runs;
    CollectNtfsDataRuns(r, runs, false, nullptr);
    ok = !runs.IsEmpty();
    if (ok) {
      info.runs.Clear();
      runs.CopyTo(info.runs);
      info.bySectorsPerCluster = spc;
      info.u64Sector = sector;
    }
  }
  r.Release();
  return ok;
}
