/*
 * Merges the found partitions into sorted, disjoint spans and answers from them whether a sector
 * is covered and how many are not. The constructor does all the merging, so later changes to the
 * list are not seen. CountHitsOutsidePartitions builds such a cover for a single count.
 */
#include "scan/outside_partitions.h"

#include <algorithm>

CFoundPartitionsCover::CFoundPartitionsCover(const SearchedPartitionList& found) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const CSearchedPartitionInfo* p : found) {
    if (!p || p->m_dwPartitionSectors == 0) continue;
    const uint64_t start = p->m_u64PartitionStartSector;
    // A start near the top of the range is clipped rather than wrapped.
    const uint64_t top = ~uint64_t(0);
    const uint64_t end = start > top - p->m_dwPartitionSectors ? top : start + p->m_dwPartitionSectors;
    spans.emplace_back(start, end);
  }
  std::sort(spans.begin(), spans.end());
  for (const auto& s : spans) {
    // Touching spans merge too: [0, 100) and [100, 200) become [0, 200).
    if (!m_spans.empty() && s.first <= m_spans.back().second)
      m_spans.back().second = std::max(m_spans.back().second, s.second);
    else
      m_spans.push_back(s);
  }
}

BOOL CFoundPartitionsCover::IsClusterUsed(uint64_t sector) {
  // The largest second value makes a span starting exactly at the sector sort before the key, so
  // the one before the result is the only span that can hold it.
  auto after = std::upper_bound(m_spans.begin(), m_spans.end(), std::make_pair(sector, ~uint64_t(0)));
  if (after == m_spans.begin()) return FALSE;
  --after;
  return sector >= after->first && sector < after->second ? TRUE : FALSE;
}

uint64_t CFoundPartitionsCover::UncoveredSectors(uint64_t totalSectors) const {
  uint64_t covered = 0;
  for (const auto& s : m_spans) {
    if (s.first >= totalSectors) break;
    covered += std::min(s.second, totalSectors) - s.first;
  }
  return totalSectors - covered;
}

uint64_t CountHitsOutsidePartitions(CRawFileInfoContainer* hits, const SearchedPartitionList& found) {
  if (!hits) return 0;
  CFoundPartitionsCover cover(found);
  return CountUnusedRawHits(hits->GetIterator(), &cover);
}
