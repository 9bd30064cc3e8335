/*
 * Turns what a file record or a boot sector says into a proposed NTFS volume, and gathers
 * proposals with the same first sector and cluster size in a multimap. A proposal either passes
 * its evidence bits to the candidates already under its key and is freed, or becomes a candidate
 * itself. The set owns its raw pointers, so a record leaves it together with its deletion. A
 * candidate whose bits are all cleared is dropped, and pointers to it are then dead.
 */
#include "scan/ntfs_candidate_set.h"

#include "storage/ntfs_boot_sector.h"

namespace {
uint32_t NextRecordTag() {
  static uint32_t tag = 0;
  return ++tag;
}
}  // namespace

// Uses p for its key alone and leaves it to the caller. Bits are removed before others are added,
// so a bit in both masks ends up set.
bool NtfsCandidateSet::EditCandidateFlags(const CSearchedNTFSPartitionInfo* p, uint32_t add, uint32_t remove) {
  auto range = m_map.equal_range(KeyOf(p));
  // Taken before the loop, which may delete the very candidates it tells of; the result can be
  // true though none is left.
  bool any = range.first != range.second;
  for (auto it = range.first; it != range.second;) {
    CSearchedNTFSPartitionInfo* c = it->second;
    c->m_dwEvidenceFlags = (c->m_dwEvidenceFlags & ~remove) | add;
    if (c->m_dwEvidenceFlags == 0) {
      delete c;
      // erase returns the next position; stepping on from the erased iterator would be invalid.
      it = m_map.erase(it);
    } else {
      ++it;
    }
  }
  return any;
}

bool NtfsCandidateSet::AddFolderMatch(const CSearchedNTFSPartitionInfo* p) {
  auto range = m_map.equal_range(KeyOf(p));
  for (auto it = range.first; it != range.second; ++it) {
    it->second->m_dwEvidenceFlags |= NTFS_EVIDENCE_FOLDERS;
    it->second->m_u64FoldersMatch++;
  }
  return range.first != range.second;
}

void NtfsCandidateSet::MergeOrInsert(CSearchedNTFSPartitionInfo* p, uint32_t bits) {
  if (!p) return;
  // The caller must not touch p afterwards, as it may be freed here.
  if (EditCandidateFlags(p, bits, 0))
    delete p;
  else
    Insert(p);
}

void NtfsCandidateSet::Clear() {
  for (auto& kv : m_map) delete kv.second;
  m_map.clear();
}

CSearchedNTFSPartitionInfo* BuildPartitionInfoAccordingtoFileRecord(uint64_t s, uint64_t n, uint64_t c, uint32_t bits,
                                                                    uint64_t deviceSectors) {
  // n comes from disk: refuse a cluster number that would put the first sector
  // below 0 (and so would let s - n x c wrap).
  if (c == 0 || c > 255 || n > s / c) return nullptr;
  // With s = 6291519, n = 786432 and c = 8 the volume starts at 6291519 - 6291456 = 63.
  uint64_t p = s - n * c;
  // s < 8 is tested first because s - 8 would wrap.
  if (s < 8 || p > s - 8) return nullptr;
  CSearchedNTFSPartitionInfo* r = new CSearchedNTFSPartitionInfo();
  r->m_nFileSystemType = 3;
  r->m_bySectorsPerCluster = static_cast<uint8_t>(c);
  r->m_u64DataAreaStartSector = p;
  r->m_u64FoldersMatch = 0;
  r->m_u64TotalClusters = deviceSectors > p ? (deviceSectors - p) / c : 0;
  r->m_dwPartitionSectors = c * r->m_u64TotalClusters;
  r->m_dwEvidenceFlags = bits;
  return r;
}

CSearchedNTFSPartitionInfo* BuildPartitionInfoAccordingtoDBR(const CNTFSDBR& boot, int64_t first, uint32_t bits,
                                                             uint64_t deviceSectors) {
  if (first < 0) return nullptr;
  uint64_t p = static_cast<uint64_t>(first);
  uint64_t t = static_cast<uint32_t>(boot.GetTotalSectors());
  uint64_t c = boot.GetSectorsPerCluster();
  if (c == 0) return nullptr;
  uint64_t l = t;
  if (p >= deviceSectors)
    l = 0;
  else if (deviceSectors - p <= t)
    l = deviceSectors - p;  // a volume cut by the device's end
  // Also refuses a start at or past the device's end, for which l was set to 0.
  if (l <= 7) return nullptr;
  CSearchedNTFSPartitionInfo* r = new CSearchedNTFSPartitionInfo();
  r->m_nFileSystemType = 3;
  r->m_bySectorsPerCluster = static_cast<uint8_t>(c);
  r->m_u64DataAreaStartSector = p;
  r->m_dwRecordTag = NextRecordTag();
  r->m_u64VolumeSerialNumber = boot.GetVolumeSerialNumber();
  r->m_dwEvidenceFlags = bits;
  // The volume is as long as its boot sector says, though its last cluster
  // may be short of a whole one.
  r->m_u64TotalClusters = l / c;
  // For l = 1003 and c = 8 this keeps 1003 sectors beside 125 whole clusters.
  r->m_dwPartitionSectors = l;
  return r;
}

// Sums the weights of the set bits: 4 and 8 together give 40, while 32 and 256 add nothing.
uint64_t NtfsEvidenceWeight(uint32_t bits) {
  static const struct {
    uint32_t bit;
    uint64_t weight;
  } kWeights[] = {{1, 10}, {2, 10}, {4, 30}, {8, 10}, {16, 10}, {32, 0}, {64, 10}, {128, 10}, {256, 0}};
  uint64_t w = 0;
  for (const auto& k : kWeights)
    if (bits & k.bit) w += k.weight;
  return w;
}
