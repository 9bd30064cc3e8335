/*
 * Adds four hits, two of them at sector 10, and checks that iteration keeps insertion order while
 * lookup by sector goes through an index.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "scan/raw_file_info_container.h"

TEST(RawFileInfoContainer, ListIndexAndIterator) {
  CRawFileInfoContainer c;
  // Taken while the container is empty and reused after the adds, so First() must start again from
  // the list as it then stands.
  IIterator<CRawFileInfo*>* it = c.GetIterator();
  it->First();
  EXPECT_TRUE(it->IsDone());
  uint64_t starts[] = {50, 10, 30, 10};
  for (uint64_t s : starts) {
    CRawFileInfo* h = NewRawFileInfo();
    EXPECT_EQ(h->dwAnalyserType, 0xFFFFu);
    h->llStartSector = s;
    h->dwFileType = static_cast<uint32_t>(s);
    c.AddHit(h);
  }
  EXPECT_EQ(c.GetCount(), 4u);
  std::vector<uint64_t> order;
  for (it->First(); !it->IsDone(); it->Next()) order.push_back(it->CurrentItem()->llStartSector);
  EXPECT_EQ(order, (std::vector<uint64_t>{50, 10, 30, 10}));
  ASSERT_NE(c.FindBySector(30), nullptr);
  EXPECT_EQ(c.FindBySector(30)->llStartSector, 30u);
  EXPECT_EQ(c.FindBySector(10), *std::next(c.Hits().begin()));  // the first hit at 10 stays indexed
  EXPECT_EQ(c.FindBySector(11), nullptr);
}
