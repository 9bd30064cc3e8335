// Ranking of the file systems found by the scan and the greedy choice of a
// non-overlapping set to suggest.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/searched_partition_info.h"

typedef std::vector<CSearchedPartitionInfo*> SearchedPartitionList;

int64_t GetSearchedPartitionScore(const CSearchedPartitionInfo& p);
void RankSearchedPartitions(SearchedPartitionList& list);
void SortSearchedPartitionsByRank(SearchedPartitionList& list);
void PickSuggestedPartitions(SearchedPartitionList& list, uint64_t totalSectors);
