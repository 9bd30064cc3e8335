#include "scan/partition_ranking.h"

#include <algorithm>
#include <cmath>
#include <list>

int64_t GetSearchedPartitionScore(const CSearchedPartitionInfo& p) {
  // Wrapping unsigned arithmetic, compared as signed.
  return static_cast<int64_t>(50 * p.m_u64FoldersMatch + p.m_u64Weight + p.m_u64FilesMatch);
}

void RankSearchedPartitions(SearchedPartitionList& list) {
  int64_t max = 0;
  for (CSearchedPartitionInfo* p : list) max = std::max(max, GetSearchedPartitionScore(*p));
  double denom = max < 2 ? 1.0 : std::log(static_cast<double>(max));
  for (CSearchedPartitionInfo* p : list) {
    int64_t s = GetSearchedPartitionScore(*p);
    double v = s < 2 ? static_cast<double>(s) : std::log(static_cast<double>(s));
    p->m_dRank = v / denom;
  }
}

void SortSearchedPartitionsByRank(SearchedPartitionList& list) {
  if (list.size() < 2) return;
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
  std::list<Range> free{{0, totalSectors}};
  auto fits = [&](const CSearchedPartitionInfo* p) {
    for (const Range& r : free)
      if (Inside(p, r)) return true;
    return false;
  };
  // Each pass removes at least the picked candidate.
  while (!candidates.empty()) {
    auto best = candidates.end();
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
      Range old = *r;
      free.erase(r);
      uint64_t pStart = p->m_u64PartitionStartSector;
      uint64_t pEnd = pStart + p->m_dwPartitionSectors;  // inside old: no overflow
      uint64_t oldEnd = old.start + old.length;
      if (pStart > old.start) free.push_back({old.start, pStart - old.start});
      if (pEnd < oldEnd) free.push_back({pEnd, oldEnd - pEnd});
      break;
    }
    candidates.remove_if([&](const CSearchedPartitionInfo* c) { return !fits(c); });
  }
}
