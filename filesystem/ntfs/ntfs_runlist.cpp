/*
 * Turns the mapping pairs of NTFS attributes into lists of cluster runs, looks clusters up in them
 * and derives the cluster size from them. A run ties file clusters (VCNs) to disk clusters (LCNs);
 * an LCN of ~0 marks a sparse run. Data runs go from an opened record through its unnamed $DATA
 * attributes to AppendRuns, which checks, decodes and shifts them. Functions that fill a list add
 * to it without clearing it.
 */
#include "filesystem/ntfs/ntfs_runlist.h"

#include "filesystem/irsdata.h"
#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_mapping_pairs_walk.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "storage/ntfs_boot_sector.h"

namespace {

void WriteU64(IRSData* rs, uint64_t v) {
  uint8_t b[8];
  // Lowest byte first, whatever the host's byte order: 0x0102 is stored as 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  rs->Write(b, 8);
}

uint64_t ReadU64(IRSData* rs) {
  uint8_t b[8];
  rs->Read(b, 8);
  return ntfs::Rd64(b);
}

}  // namespace

uint64_t NtfsRunList::VcnToLcn(uint64_t vcn) const {
  for (const NtfsRun& r : m_runs) {
    // Subtracting avoids the overflow that r.vcn + r.length could have. A run of 5 clusters at VCN
    // 10 and LCN 100 maps 12 to 102; 15 is outside it.
    if (r.vcn <= vcn && vcn - r.vcn < r.length) {
      return r.lcn == ~0ULL ? ~0ULL : r.lcn + (vcn - r.vcn);
    }
  }
  return ~0ULL;
}

bool NtfsRunList::ContainsLcn(uint64_t lcn) const {
  for (const NtfsRun& r : m_runs) {
    // Sparse runs are skipped, as their ~0 is a marker and not a disk position.
    if (r.lcn != ~0ULL && r.lcn <= lcn && lcn - r.lcn < r.length) return true;
  }
  return false;
}

uint64_t NtfsRunList::LcnToVcn(uint64_t lcn) const {
  for (const NtfsRun& r : m_runs) {
    if (r.lcn != ~0ULL && r.lcn <= lcn && lcn - r.lcn < r.length) return r.vcn + (lcn - r.lcn);
  }
  return ~0ULL;
}

uint64_t NtfsRunList::GetTotalClusters() const {
  uint64_t n = 0;
  // Sparse runs count too, so this is the mapped span and not the space used on disk.
  for (const NtfsRun& r : m_runs) n += r.length;
  return n;
}

void NtfsRunList::AppendRuns(const uint8_t* pairs, int length, uint64_t lowestVcn) {
  if (!IsValidMappingPairs(pairs, length)) return;
  NtfsRunList tmp;
  DecodeNtfsMappingPairs(pairs, length, tmp);
  // Decoded VCNs start at 0 for each attribute. With lowestVcn 1000, the first run moves from 0 to
  // 1000. The separate list keeps runs already collected from being shifted.
  for (NtfsRun& r : tmp.m_runs) r.vcn += lowestVcn;
  m_runs.splice(m_runs.end(), tmp.m_runs);
}

void NtfsRunList::CopyTo(NtfsRunList& other) const {
  // other must be a different list, or the loop would keep meeting the runs it adds.
  for (const NtfsRun& r : m_runs) other.m_runs.push_back(r);
}

// Runs with equal VCNs keep their order, which matters because VcnToLcn takes the first match.
void NtfsRunList::SortByVcn() {
  // std::list::sort is a stable merge sort.
  m_runs.sort([](const NtfsRun& a, const NtfsRun& b) { return a.vcn < b.vcn; });
}

void NtfsRunList::Save(IRSData* rs) const {
  WriteU64(rs, m_runs.size());
  for (const NtfsRun& r : m_runs) {
    // The stored order is LCN, length, VCN, unlike the LCN, VCN, length order of NtfsRun; Load
    // must match it.
    WriteU64(rs, r.lcn);
    WriteU64(rs, r.length);
    WriteU64(rs, r.vcn);
  }
}

void NtfsRunList::Load(IRSData* rs) {
  uint64_t n = ReadU64(rs);
  // No allocation from the count: each run is read before it is added, so a
  // damaged count ends in the stream's short-read exception.
  for (uint64_t i = 0; i < n; ++i) {
    NtfsRun r;
    r.lcn = ReadU64(rs);
    r.length = ReadU64(rs);
    r.vcn = ReadU64(rs);
    m_runs.push_back(r);
  }
}

// Does not check the pairs itself; the callers here run IsValidMappingPairs first.
void DecodeNtfsMappingPairs(const uint8_t* pairs, int length, NtfsRunList& list) {
  ntfs::WalkMappingPairs(pairs, length, [&](uint64_t count, bool sparse, uint64_t start, uint64_t vcn) {
    list.Add(NtfsRun{sparse ? ~0ULL : start, vcn, count});
  });
}

int64_t GetMappingPairsClusterCount(const uint8_t* pairs, int length) {
  uint32_t total = 0;  // summed in 32 bits as stored by the search
  ntfs::WalkMappingPairs(pairs, length, [&](uint64_t count, bool, uint64_t, uint64_t) {
    total += static_cast<uint32_t>(count);
  });
  // Sums from 0x80000000 up come back negative, which GetNtfsClusterSizeFromAttribute rejects.
  return static_cast<int32_t>(total);
}

// A named or inconsistent attribute leaves the outputs and the list untouched.
void CollectAttributeRuns(const uint8_t* a, uint64_t* dataSize, uint64_t* lowestVcn, NtfsRunList& list) {
  if (!a || IsNtfsAttributeNamed(a)) return;
  if (!CheckNtfsAttribute(a, GetNtfsAttributeLength(a))) return;
  uint64_t low = GetNtfsLowestVcn(a);
  if (lowestVcn) *lowestVcn = low;
  int len = 0;
  const uint8_t* mp = GetNtfsMappingPairs(a, &len);
  if (mp && len > 0) {
    list.AppendRuns(mp, len, low);
    if (dataSize) *dataSize = GetNtfsDataSize(a);
  } else if (dataSize) {
    *dataSize = 0;
  }
}

// Returns true with nothing added when there is no unnamed $DATA. After false, the list may still
// hold runs of earlier attributes.
bool CollectNtfsDataRuns(const NtfsFileRecord& record, NtfsRunList& list, bool check, uint64_t* dataSize) {
  if (!record.IsOpen()) return false;
  // Bounded by the walk: at most one attribute per 24 bytes of record.
  for (int i = 0;; ++i) {
    const uint8_t* a = record.FindAttribute(NTFS_ATTR_DATA, i);
    if (!a) break;
    if (GetNtfsAttributeLength(a) == 0) return false;
    if (IsNtfsAttributeNamed(a)) continue;
    if (IsNtfsAttributeResident(a)) return false;
    if (check && !IsNtfsAttributeCompressed(a)) {
      int len = 0;
      const uint8_t* mp = GetNtfsMappingPairs(a, &len);
      int64_t clusters = GetMappingPairsClusterCount(mp, len);
      // VCNs 0 to 99 span 100 clusters, which the pairs must add up to. A highest VCN of ~0, as in
      // an empty stream, wraps to a span of 0.
      uint64_t span = GetNtfsHighestVcn(a) - GetNtfsLowestVcn(a) + 1;
      if (static_cast<uint64_t>(clusters) != span) return false;
    }
    uint64_t size = 0, low = ~0ULL;
    CollectAttributeRuns(a, &size, &low, list);
    // The size is taken only from the piece that starts at VCN 0, where NTFS keeps it. low stays
    // ~0 if the attribute was skipped.
    if (low == 0 && dataSize) *dataSize = GetNtfsDataSize(a);
  }
  return true;
}

bool CollectNtfsDataRunsFromRecord(uint8_t* record, NtfsRunList& list, bool check, uint64_t* dataSize,
                                   int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  bool ok = CollectNtfsDataRuns(r, list, check, dataSize);
  r.Release();
  return ok;
}

bool GetNtfsClusterSizeFromRecord(const NtfsFileRecord& record, uint8_t* spc) {
  NtfsRunList tmp;
  uint64_t size = 0;
  if (!CollectNtfsDataRuns(record, tmp, true, &size)) {
    if (spc) *spc = 0;
    return false;
  }
  int v = EstimateSectorsPerCluster(size, static_cast<int64_t>(tmp.GetTotalClusters()));
  if (spc) *spc = static_cast<uint8_t>(v);
  // True means that the runs were collected; it does not depend on the estimate.
  return true;
}

bool GetNtfsClusterSizeFromMftRecord(uint8_t* record, uint8_t* spc, int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) {
    if (spc) *spc = 0;
    return false;
  }
  bool ok = GetNtfsClusterSizeFromRecord(r, spc);
  r.Release();
  return ok;
}

// Unlike AppendRuns, this does not add the lowest VCN, so the runs count from the attribute's own
// start.
bool DecodeNtfsAttributeRuns(const uint8_t* a, NtfsRunList& list) {
  int len = 0;
  const uint8_t* mp = GetNtfsMappingPairs(a, &len);
  if (!mp || len <= 0 || !IsValidMappingPairs(mp, len)) return false;
  DecodeNtfsMappingPairs(mp, len, list);
  return true;
}

uint8_t GetNtfsClusterSizeFromAttribute(const uint8_t* a) {
  uint64_t init = GetNtfsInitializedSize(a);
  // The signed test refuses 0 and sizes with the top bit set. A resident attribute reads as 0 and
  // also ends here.
  if (static_cast<int64_t>(init) <= 0) return 0;
  int len = 0;
  const uint8_t* mp = GetNtfsMappingPairs(a, &len);
  if (!IsValidMappingPairs(mp, len)) return 0;
  int64_t clusters = GetMappingPairsClusterCount(mp, len);
  if (clusters <= 0) return 0;
  return static_cast<uint8_t>(EstimateSectorsPerCluster(init, clusters));
}
