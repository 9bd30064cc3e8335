// The candidates of the NTFS search: proposals (a first sector and a cluster
// size) meet as one candidate and gather evidence bits and counts.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "filesystem/ntfs_searched_partition_info.h"

class CNTFSDBR;

class NtfsCandidateSet {
 public:
  typedef std::pair<uint64_t, uint8_t> Key;  // first sector, sectors per cluster
  typedef std::multimap<Key, CSearchedNTFSPartitionInfo*> Map;

  NtfsCandidateSet() {}
  ~NtfsCandidateSet() { Clear(); }
  NtfsCandidateSet(const NtfsCandidateSet&) = delete;
  NtfsCandidateSet& operator=(const NtfsCandidateSet&) = delete;

  static Key KeyOf(const CSearchedNTFSPartitionInfo* p) {
    return Key(p->m_u64DataAreaStartSector, p->m_bySectorsPerCluster);
  }
  // The set owns p from then on.
  // Takes p, freeing it when the set cannot hold it.
  void Insert(CSearchedNTFSPartitionInfo* p) {
    std::unique_ptr<CSearchedNTFSPartitionInfo> hold(p);
    m_map.emplace(KeyOf(p), p);
    hold.release();
  }
  // On every same-key candidate: clear remove, set add; a candidate left with
  // no bits is deleted. True when a same-key candidate existed.
  bool EditCandidateFlags(const CSearchedNTFSPartitionInfo* p, uint32_t add, uint32_t remove);
  // Bit 32 and one more folder match on every same-key candidate.
  bool AddFolderMatch(const CSearchedNTFSPartitionInfo* p);
  // Adds the proposal's bits to the same-key candidates and deletes it, or
  // inserts it when there are none.
  void MergeOrInsert(CSearchedNTFSPartitionInfo* p, uint32_t bits);
  std::pair<Map::iterator, Map::iterator> SameKey(const CSearchedNTFSPartitionInfo* p) {
    return m_map.equal_range(KeyOf(p));
  }
  Map& Items() { return m_map; }
  size_t Size() const { return m_map.size(); }
  // Deletes every record still held.
  void Clear();

 private:
  Map m_map;
};

// A proposal from a structure at sector s that names its own cluster n on a
// volume of c sectors per cluster: first sector s - n x c, reaching to the
// device's end. Null when that first sector would be negative or less than 8
// sectors before s.
CSearchedNTFSPartitionInfo* BuildPartitionInfoAccordingtoFileRecord(uint64_t s, uint64_t n, uint64_t c, uint32_t bits,
                                                                    uint64_t deviceSectors);
// A proposal from a boot sector for a volume starting at first (signed).
CSearchedNTFSPartitionInfo* BuildPartitionInfoAccordingtoDBR(const CNTFSDBR& boot, int64_t first, uint32_t bits,
                                                             uint64_t deviceSectors);
// Weight of the evidence bits.
uint64_t NtfsEvidenceWeight(uint32_t bits);
