// The space of a scanned device that no found partition covers, and the
// carved hits that start there: what a "Raw Files outside partitions" row
// offers beside the found partitions, whose own trees hold the hits inside
// them.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "filesystem/raw_file_tree.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"

// Used: the sector lies in some found partition (start, sector count).
class CFoundPartitionsCover final : public IIsClusterUsed {
 public:
  explicit CFoundPartitionsCover(const SearchedPartitionList& found);
  BOOL IsClusterUsed(uint64_t sector) override;
  // Sectors of [0, totalSectors) that no partition covers.
  uint64_t UncoveredSectors(uint64_t totalSectors) const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> m_spans;  // [start, end), sorted and merged
};

// The hits that start in no found partition.
uint64_t CountHitsOutsidePartitions(CRawFileInfoContainer* hits, const SearchedPartitionList& found);
