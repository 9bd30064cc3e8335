// Ranking of the file systems found by the scan and the greedy choice of a
// non-overlapping set to suggest.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/searched_partition_info.h"
#include "storage/storage_device.h"

typedef std::vector<CSearchedPartitionInfo*> SearchedPartitionList;

int64_t GetSearchedPartitionScore(const CSearchedPartitionInfo& p);
void RankSearchedPartitions(SearchedPartitionList& list);
void SortSearchedPartitionsByRank(SearchedPartitionList& list);
void PickSuggestedPartitions(SearchedPartitionList& list, uint64_t totalSectors);
// After RankSearchedPartitions: a partition that an entry of a GPT copy whose
// header and array hold (the backup one included) starts where it does, or
// that both its boot sectors show (NTFS's first and last, FAT32's sector 0 and
// its copy at sector 6), ranks High (1.0) whatever its files score.
void RaiseConfirmedPartitions(SearchedPartitionList& list, IStorageDevice* disk);
