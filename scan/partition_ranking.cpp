/*
 * Turns the scan's findings into ranks and a suggested layout. Scores become ranks relative to the
 * best one, confirmed partitions are raised to 1.0, and the list is then sorted or picked from by
 * rank. The rank field m_dRank carries the result from step to step, so raising has to come after
 * ranking, which overwrites it, and before sorting and picking, which read it.
 */
#include "scan/partition_ranking.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <set>

#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "storage/partition_table.h"
#include "storage/recognition_checks.h"

int64_t GetSearchedPartitionScore(const CSearchedPartitionInfo& p) {
  // Wrapping unsigned arithmetic, compared as signed.
  return static_cast<int64_t>(50 * p.m_u64FoldersMatch + p.m_u64Weight + p.m_u64FilesMatch);
}

void RankSearchedPartitions(SearchedPartitionList& list) {
  int64_t max = 0;
  for (CSearchedPartitionInfo* p : list) max = std::max(max, GetSearchedPartitionScore(*p));
  // A top score below 2 would make the logarithm zero or undefined, so 1.0 is used as the divisor.
  double denom = max < 2 ? 1.0 : std::log(static_cast<double>(max));
  for (CSearchedPartitionInfo* p : list) {
    int64_t s = GetSearchedPartitionScore(*p);
    // The logarithm narrows the gaps between scores: with a best of 10000, a score of 100 still
    // ranks 0.5.
    double v = s < 2 ? static_cast<double>(s) : std::log(static_cast<double>(s));
    p->m_dRank = v / denom;
  }
}

void SortSearchedPartitionsByRank(SearchedPartitionList& list) {
  if (list.size() < 2) return;
  // Stable, so partitions of equal rank keep their order in the list.
  std::stable_sort(list.begin(), list.end(), [](const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b) {
    return a->m_dRank > b->m_dRank;
  });
}

namespace {

struct Range {
  uint64_t start, length;
};

// The partition lies wholly inside the range (no sum that could overflow).
bool Inside(const CSearchedPartitionInfo* p, const Range& r) {
  if (p->m_u64PartitionStartSector < r.start) return false;
  uint64_t offset = p->m_u64PartitionStartSector - r.start;
  if (offset > r.length) return false;
  return p->m_dwPartitionSectors <= r.length - offset;
}

}  // namespace

void PickSuggestedPartitions(SearchedPartitionList& list, uint64_t totalSectors) {
  std::list<CSearchedPartitionInfo*> candidates(list.begin(), list.end());
  // The parts of the device no picked partition has taken; they never overlap.
  std::list<Range> free{{0, totalSectors}};
  auto fits = [&](const CSearchedPartitionInfo* p) {
    for (const Range& r : free)
      if (Inside(p, r)) return true;
    return false;
  };
  // Each pass removes at least the picked candidate.
  while (!candidates.empty()) {
    auto best = candidates.end();
    // Starting from 0.0 with a strict comparison means a rank of zero or less is never suggested,
    // and the earlier of two equals wins.
    double bestRank = 0.0;
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      if ((*it)->m_dRank > bestRank && fits(*it)) {
        best = it;
        bestRank = (*it)->m_dRank;
      }
    }
    if (best == candidates.end()) break;
    CSearchedPartitionInfo* p = *best;
    p->m_nSuggested = 1;
    candidates.erase(best);
    for (auto r = free.begin(); r != free.end(); ++r) {
      if (!Inside(p, *r)) continue;
      // Copied because erase destroys the range. With 0 to 1000 free, a partition at 100 of 300
      // sectors leaves 100 sectors at 0 and 600 at 400.
      Range old = *r;
      free.erase(r);
      uint64_t pStart = p->m_u64PartitionStartSector;
      uint64_t pEnd = pStart + p->m_dwPartitionSectors;  // inside old: no overflow
      uint64_t oldEnd = old.start + old.length;
      if (pStart > old.start) free.push_back({old.start, pStart - old.start});
      if (pEnd < oldEnd) free.push_back({pEnd, oldEnd - pEnd});
      break;
    }
    // Whatever overlaps the pick no longer lies wholly in one free range and is dropped here.
    candidates.remove_if([&](const CSearchedPartitionInfo* c) { return !fits(c); });
  }
}

namespace {

// Starts of the entries of every sound GPT copy, at either block size.
std::set<uint64_t> GptEntryStarts(IStorageDevice* disk) {
  std::set<uint64_t> starts;
  const uint64_t total = disk ? disk->GetTotalSectors() : 0;
  ForEachSoundGptCopy(disk, [&](const GptHeader& h, uint32_t scale, const std::vector<uint8_t>& entries) {
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const uint8_t* e = &entries[size_t(i) * h.entrySize];
      const uint64_t first = recognition::Le64(e + 32);
      // GPT counts in its own blocks: entry start 256 at scale 8 is sector 2048. The bound drops
      // starts past the device and keeps the product from overflowing.
      if (IsPartitionEntryUsed(e) && first < total / scale) starts.insert(first * scale);
    }
    // Continues with the next copy, so starts from all of them are collected.
    return true;
  });
  return starts;
}

bool BothBootSectors(const CSearchedPartitionInfo* p) {
  // The kind decides which class the cast is valid for, so it must be tested first.
  if (p->GetKind() == 0) {
    const uint32_t f = static_cast<const CSearchedNTFSPartitionInfo*>(p)->m_dwEvidenceFlags;
    return (f & NTFS_EVIDENCE_FIRST_DBR) && (f & NTFS_EVIDENCE_LAST_DBR);
  }
  if (p->GetKind() == 1) {
    const uint32_t f = static_cast<const CFATSearchedPartitionInfo*>(p)->m_dwFatEvidenceFlags;
    return (f & FAT_EVIDENCE_FAT32_DBR) && (f & FAT_EVIDENCE_FAT32_BACKUP_DBR);
  }
  return false;
}

}  // namespace

void RaiseConfirmedPartitions(SearchedPartitionList& list, IStorageDevice* disk) {
  const std::set<uint64_t> starts = GptEntryStarts(disk);
  for (CSearchedPartitionInfo* p : list)
    if (p && (starts.count(p->m_u64PartitionStartSector) || BothBootSectors(p))) p->m_dRank = 1.0;
}
