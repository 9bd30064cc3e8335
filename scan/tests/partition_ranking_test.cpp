/*
 * Builds small partition lists by hand and checks the rank each record gets, the order the sort
 * leaves and which records end up suggested. Ranking comes first in every test that sorts or
 * picks, because both work from the m_dRank it stores in the records. The last test leaves ranking
 * aside and sends one record through Save and Load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "filesystem/tests/memory_rsdata.h"
#include "scan/partition_ranking.h"

namespace {
// Owns the records, while list holds plain pointers to them in the order added. The pointers Add
// returns stay valid as own grows, since only the unique_ptrs move.
struct P {
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> own;
  SearchedPartitionList list;
  CSearchedPartitionInfo* Add(uint64_t start, uint32_t sectors, uint64_t weight, uint64_t files = 0,
                              uint64_t folders = 0) {
    own.emplace_back(new CSearchedPartitionInfo);
    CSearchedPartitionInfo* p = own.back().get();
    p->m_u64PartitionStartSector = start;
    p->m_dwPartitionSectors = sectors;
    p->m_u64Weight = weight;
    p->m_u64FilesMatch = files;
    p->m_u64FoldersMatch = folders;
    list.push_back(p);
    return p;
  }
};
}  // namespace

TEST(PartitionRanking, EmptyList) {
  SearchedPartitionList l;
  RankSearchedPartitions(l);
  SortSearchedPartitionsByRank(l);
  PickSuggestedPartitions(l, 1000);
  EXPECT_TRUE(l.empty());
}

TEST(PartitionRanking, Ranks) {
  P one;
  auto* a = one.Add(0, 100, 1);
  RankSearchedPartitions(one.list);
  EXPECT_EQ(a->m_dRank, 1.0);
  PickSuggestedPartitions(one.list, 1000);
  EXPECT_EQ(a->m_nSuggested, 1);

  // Ranks are logarithmic against the best score: 10 against 100 gives ln 10 / ln 100 = 0.5. A
  // score of 1 has logarithm 0, yet is expected at 1 / ln 100 = 0.217, so it stays above a record
  // that scored nothing.
  P two;
  auto* x = two.Add(0, 10, 90, 10);  // 100
  auto* y = two.Add(0, 10, 10);      // 10
  auto* z = two.Add(0, 10, 1);
  auto* w = two.Add(0, 10, 0);
  RankSearchedPartitions(two.list);
  EXPECT_DOUBLE_EQ(x->m_dRank, 1.0);
  EXPECT_DOUBLE_EQ(y->m_dRank, 0.5);
  EXPECT_NEAR(z->m_dRank, 0.217, 0.001);
  EXPECT_EQ(w->m_dRank, 0.0);
  P f;
  auto* folder = f.Add(0, 10, 0, 0, 2);  // 50 x folders
  auto* files = f.Add(0, 10, 0, 10);
  RankSearchedPartitions(f.list);
  EXPECT_DOUBLE_EQ(folder->m_dRank, 1.0);
  EXPECT_DOUBLE_EQ(files->m_dRank, std::log(10.0) / std::log(100.0));
}

TEST(PartitionRanking, SortIsStable) {
  P p;
  auto* a = p.Add(0, 1, 5);
  auto* b = p.Add(0, 1, 50);
  auto* c = p.Add(0, 1, 5);
  RankSearchedPartitions(p.list);
  SortSearchedPartitionsByRank(p.list);
  EXPECT_EQ(p.list[0], b);
  EXPECT_EQ(p.list[1], a);
  EXPECT_EQ(p.list[2], c);
}

TEST(PartitionRanking, Suggestions) {
  P p;
  // Sectors 100 to 199; the next record starts at 150 with the same rank, so the earlier one in
  // the list wins.
  auto* first = p.Add(100, 100, 10);
  auto* overlap = p.Add(150, 100, 10);
  // The best rank does not help: 900 + 200 = 1100 ends past the 1000 sectors.
  auto* beyond = p.Add(900, 200, 100);
  auto* zero = p.Add(500, 10, 0);
  auto* gap = p.Add(10, 50, 5);
  RankSearchedPartitions(p.list);
  PickSuggestedPartitions(p.list, 1000);
  EXPECT_EQ(first->m_nSuggested, 1);
  EXPECT_EQ(overlap->m_nSuggested, 0);
  EXPECT_EQ(beyond->m_nSuggested, 0);
  EXPECT_EQ(zero->m_nSuggested, 0);
  EXPECT_EQ(gap->m_nSuggested, 1);
}

TEST(PartitionRanking, NoOverflowNearTheTop) {
  P p;
  // start + sectors wraps past 2^64: must not look as if it fits.
  auto* wrap = p.Add(~0ULL - 10, 100, 10);
  RankSearchedPartitions(p.list);
  PickSuggestedPartitions(p.list, ~0ULL);
  EXPECT_EQ(wrap->m_nSuggested, 0);
  P q;
  // Ends exactly at the disk's size, which still fits.
  auto* edge = q.Add(~0ULL - 100, 100, 10);
  RankSearchedPartitions(q.list);
  PickSuggestedPartitions(q.list, ~0ULL);
  EXPECT_EQ(edge->m_nSuggested, 1);
}

TEST(PartitionRanking, BaseRecordRoundTrip) {
  CSearchedPartitionInfo a;
  a.m_nFileSystemType = 3;
  a.m_bySectorsPerCluster = 8;
  a.m_u64DataAreaStartSector = 63;
  a.m_u64PartitionStartSector = 64;
  a.m_u64FilesMatch = 5;
  a.m_u64FoldersMatch = 6;
  a.m_dwRecordTag = 0xABCD;
  a.m_dwPartitionSectors = 123456;
  a.m_u64Weight = 77;
  a.m_dRank = 0.1234567890123;
  a.m_nSuggested = 1;
  MemoryRSData rs;
  a.Save(&rs);
  // 4 + 1 + 4 * 8 + 2 * 4 + 8 + 8 + 4 = 65 bytes, packed without padding, so the cluster size sits
  // at byte 4.
  ASSERT_EQ(rs.Bytes().size(), 65u);
  EXPECT_EQ(rs.Bytes()[0], 3);
  EXPECT_EQ(rs.Bytes()[4], 8);
  CSearchedPartitionInfo b;
  b.Load(&rs);
  EXPECT_EQ(b.m_nFileSystemType, 3);
  EXPECT_EQ(b.m_bySectorsPerCluster, 8);
  EXPECT_EQ(b.m_u64DataAreaStartSector, 63u);
  EXPECT_EQ(b.m_u64PartitionStartSector, 64u);
  EXPECT_EQ(b.m_u64FilesMatch, 5u);
  EXPECT_EQ(b.m_u64FoldersMatch, 6u);
  EXPECT_EQ(b.m_dwRecordTag, 0xABCDu);
  EXPECT_EQ(b.m_dwPartitionSectors, 123456u);
  EXPECT_EQ(b.m_u64Weight, 77u);
  // The rank must come back bit for bit, not just close.
  EXPECT_EQ(std::memcmp(&a.m_dRank, &b.m_dRank, 8), 0);
  EXPECT_EQ(b.m_nSuggested, 1);
  EXPECT_EQ(b.GetKind(), 3);
  // Ten bytes end inside the third field, and Load must throw.
  MemoryRSData shortRs(std::vector<uint8_t>(10, 0));
  CSearchedPartitionInfo c;
  EXPECT_THROW(c.Load(&shortRs), CRSException);
}
