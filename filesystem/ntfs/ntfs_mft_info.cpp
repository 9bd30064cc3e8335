/*
 * Extracts the cluster size and data runs from an $MFT record, and stores such results and runs of
 * FILE records as little-endian bytes. Each Load must read the fields in the order and width its
 * Save wrote them, since the stream carries no tags.
 */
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

// The runs are gathered in a local list first, so info stays untouched unless both a cluster size
// and at least one run are found. bySectorsPerRecord is left for the caller to set.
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

namespace {
const int kStrideShift = 56;
const uint64_t kCountMask = (1ULL << kStrideShift) - 1;
}  // namespace

// Accepts only the sector right after the run: with first sector 1000, 2 sectors per record and 3
// records, that is 1006. The count stops at 56 bits to keep the top byte free for Save.
bool NtfsFileRecordRun::Extend(uint64_t sector, uint8_t sectorsPerRecord) {
  if (sectorsPerRecord != bySectorsPerRecord || u64RecordCount >= kCountMask) return false;
  if (sector != u64FirstSector + static_cast<uint64_t>(bySectorsPerRecord) * u64RecordCount) return false;
  ++u64RecordCount;
  return true;
}

void NtfsFileRecordRun::Save(IRSData* rs) const {
  uint8_t b[16];
  uint64_t count = u64RecordCount;
  // A record size of 2 is stored as a bare count. Five records of 8 sectors become
  // 0x0800000000000005, which Load splits again.
  if (bySectorsPerRecord != 2)
    count = (count & kCountMask) | (static_cast<uint64_t>(bySectorsPerRecord) << kStrideShift);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(u64FirstSector >> (8 * i));
    b[8 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  rs->Write(b, sizeof(b));
}

void NtfsFileRecordRun::Load(IRSData* rs) {
  uint8_t b[16];
  rs->Read(b, sizeof(b));
  u64FirstSector = ntfs::Rd64(b);
  uint64_t count = ntfs::Rd64(b + 8);
  const uint8_t spr = static_cast<uint8_t>(count >> kStrideShift);
  // Only the record sizes NTFS volumes have; any other top byte is a count as
  // older files wrote it.
  const bool strided = spr == 4 || spr == 8;
  bySectorsPerRecord = strided ? spr : 2;
  u64RecordCount = strided ? count & kCountMask : count;
}
