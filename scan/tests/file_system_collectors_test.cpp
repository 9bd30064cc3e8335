/*
 * Checks that file system kinds are routed to the right code in three places: the lookup of
 * deleted-tree builders, the collectors, and the recognisers of lost partitions. A table of
 * expected routes drives the first test, while the others pin the order of the returned lists and
 * the making of a collector from its stored kind. Collectors arrive as raw pointers that the tests
 * delete themselves; recognisers sit in smart pointers and need no cleanup.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filesystem/deleted_tree_builders.h"
#include "scan/file_system_collectors.h"
#include "scan/intelligent_search_controller.h"
#include "scan/lost_partition_search.h"

namespace {

// What each kind is dispatched to: a deleted-files builder, and the collector
// (its stored kind) that builds its found trees; -1 for none.
struct ExpectedDispatch {
  FS_TYPE type;
  bool builder;
  int collector;
};
const ExpectedDispatch kExpected[] = {
    {FS_FAT12, true, SEARCH_CONTROLLER_FAT},     {FS_FAT16, true, SEARCH_CONTROLLER_FAT},
    {FS_FAT32, true, SEARCH_CONTROLLER_FAT},     {FS_NTFS, true, SEARCH_CONTROLLER_NTFS},
    {FS_EXT2, true, SEARCH_CONTROLLER_EXT2},     {FS_EXT3, true, SEARCH_CONTROLLER_EXT2},
    {FS_RAW, false, -1},                         {FS_UNKNOWN, false, -1},
    {FS_EXFAT, true, SEARCH_CONTROLLER_EXFAT},   {FS_EXT4, true, SEARCH_CONTROLLER_EXT2},
};

TEST(FileSystemKindsDispatch, EveryKindReachesItsBuilderAndCollector) {
  std::vector<IFileSystemSearchController*> collectors;
  AddFileSystemCollectors(&collectors);
  for (const ExpectedDispatch& e : kExpected) {
    EXPECT_EQ(FindDeletedTreeBuilder(e.type) != nullptr, e.builder) << e.type;
    // Counting the takers, not stopping at the first, also catches two collectors that claim one
    // type: FS_EXT3 must be accepted once, by the EXT2 collector.
    int accepting = 0;
    for (IFileSystemSearchController* c : collectors)
      if (c->AcceptsFileSystemType(e.type)) {
        ++accepting;
        EXPECT_EQ(c->GetControllerKind(), e.collector) << e.type;
      }
    EXPECT_EQ(accepting, e.collector < 0 ? 0 : 1) << e.type;
  }
  // 100 is in no row of the table, so the lookup has to answer null for a type it does not know.
  EXPECT_EQ(FindDeletedTreeBuilder(100), nullptr);
  // FS_RAW has no builder, so the call must give null even though it gets null arguments.
  EXPECT_EQ(BuildDeletedTree(FS_RAW, nullptr, nullptr, TRUE), nullptr);
  for (IFileSystemSearchController* c : collectors) delete c;
}

// The order shows in the statistics and the found trees' numbers.
TEST(FileSystemKindsDispatch, CollectorsComeInTheirOrderAndByStoredKind) {
  std::vector<IFileSystemSearchController*> collectors;
  AddFileSystemCollectors(&collectors);
  const int order[] = {SEARCH_CONTROLLER_FAT, SEARCH_CONTROLLER_NTFS, SEARCH_CONTROLLER_EXT2, SEARCH_CONTROLLER_EXFAT};
  // At least four, not exactly four, so a new family can be appended after these; the assertion
  // also keeps the indexing below in range.
  ASSERT_GE(collectors.size(), sizeof order / sizeof order[0]);
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) EXPECT_EQ(collectors[i]->GetControllerKind(), order[i]);
  for (IFileSystemSearchController* c : collectors) delete c;
  // RAW is absent from the order checked above, yet it too must be creatable from its stored kind.
  for (int kind : {SEARCH_CONTROLLER_NTFS, SEARCH_CONTROLLER_FAT, SEARCH_CONTROLLER_RAW, SEARCH_CONTROLLER_EXT2,
                   SEARCH_CONTROLLER_EXFAT}) {
    IFileSystemSearchController* c = NewSearchControllerOfKind(kind);
    ASSERT_NE(c, nullptr) << kind;
    EXPECT_EQ(c->GetControllerKind(), kind);
    delete c;
  }
  // Every family, new ones too, is made again from its stored kind, and no two share one.
  const auto& families = FileSystemCollectorFamilies();
  for (size_t i = 0; i < families.size(); ++i) {
    // Comparing only with earlier entries covers each pair once; a shared kind would make a stored
    // number ambiguous.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(families[i]->kind, families[j]->kind);
    IFileSystemSearchController* c = NewSearchControllerOfKind(families[i]->kind);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetControllerKind(), int(families[i]->kind));
    delete c;
  }
}

TEST(FileSystemKindsDispatch, LostPartitionRecognisersComeInTheirOrder) {
  const auto recognizers = NewLostPartitionRecognizers();
  ASSERT_GE(recognizers.size(), 4u);
  // The position is checked by class, so inserting a recogniser before one of these four fails
  // here.
  EXPECT_NE(dynamic_cast<CPartitionFATSearchController*>(recognizers[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<CPartitionNTFSSearchController*>(recognizers[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<CPartitionEXT2SearchController*>(recognizers[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<CPartitionEXFATSearchController*>(recognizers[3].get()), nullptr);
}

}  // namespace
