// The one form of a carved file's pieces: held by a hit, turned into runs for
// the RAW tree whichever way the file is added.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_properties.h"
#include "filesystem/raw_file_info.h"
#include "filesystem/raw_file_tree.h"

namespace {

typedef std::vector<std::pair<uint64_t, uint64_t>> Runs;

Runs RunsOf(const std::vector<DATA_RUN>& runs) {
  Runs out;
  for (const DATA_RUN& r : runs) out.push_back({r.start, r.count});
  return out;
}

// The runs of the only file of a RAW tree.
Runs FileRuns(RawTreeBuilder* builder) {
  FinishRawTree(builder);
  CFileNode* folder = builder->m_pRoot->m_firstChild;
  EXPECT_NE(nullptr, folder);
  CFileNode* file = folder ? folder->m_firstChild : nullptr;
  EXPECT_NE(nullptr, file);
  Runs out;
  if (!file) return out;
  std::unique_ptr<IDataRunList> list(file->m_properties->GetDataRunList());
  for (DATA_RUN* r = list ? list->GetFirstRun() : nullptr; r; r = list->GetNextRun())
    out.push_back({r->start, r->count});
  return out;
}

Runs AddedRuns(uint64_t start, uint64_t size, const RawFilePieces* pieces) {
  RawTreeBuilder builder(nullptr);
  builder.m_pRoot = CreateRawRoot();
  AddRawFile(&builder, start, size, 33, pieces);
  Runs runs = FileRuns(&builder);
  FreeFileTreeAll(builder.m_pRoot);
  return runs;
}

Runs AddedPieceRuns(const RawFilePieces& pieces, uint64_t size) {
  RawTreeBuilder builder(nullptr);
  builder.m_pRoot = CreateRawRoot();
  AddRawFilePieces(&builder, pieces, size, 33);
  Runs runs = FileRuns(&builder);
  FreeFileTreeAll(builder.m_pRoot);
  return runs;
}

TEST(RawFilePieces, AHitInOneRunHoldsNoPieces) {
  // Kept per carved hit: a file in one run costs the hit its pointer only.
  EXPECT_EQ(sizeof(CRawFileInfo), 3 * sizeof(uint64_t) + 2 * sizeof(void*));
  CRawFileInfo* hit = NewRawFileInfo();
  ASSERT_NE(nullptr, hit);
  EXPECT_EQ(nullptr, hit->pPieces);
  EXPECT_EQ(nullptr, TakeRawFilePieces(hit));
  FreeRawFileInfo(hit);
}

TEST(RawFilePieces, OnePieceIsOneRun) {
  const RawFilePieces one = {{300, 4}};
  EXPECT_EQ(RunsOf(RawFilePieceRuns(one)), (Runs{{300, 4}}));
  // A hit's single piece leaves the file in one run from the hit's start, as
  // a hit without pieces; the pieces of an ext volume's file name their start.
  EXPECT_EQ(AddedRuns(300, 2000, &one), (Runs{{300, 4}}));
  EXPECT_EQ(AddedRuns(300, 2000, nullptr), (Runs{{300, 4}}));
  EXPECT_EQ(AddedPieceRuns(one, 2000), (Runs{{300, 4}}));
}

TEST(RawFilePieces, ManyPiecesAreRunsInFileOrderEitherWay) {
  const RawFilePieces three = {{128, 16}, {160, 112}, {20, 2}};
  const Runs want = {{128, 16}, {160, 112}, {20, 2}};
  EXPECT_EQ(RunsOf(RawFilePieceRuns(three)), want);
  EXPECT_EQ(AddedRuns(128, 65246 + 600, &three), want);
  EXPECT_EQ(AddedPieceRuns(three, 65246 + 600), want);

  // More pieces than a reassembled JPEG ever has.
  RawFilePieces many;
  Runs manyRuns;
  for (uint64_t i = 0; i < 3 * kMaxRawFilePieces; ++i) {
    many.push_back({1000 + 10 * i, 1 + i});
    manyRuns.push_back({1000 + 10 * i, 1 + i});
  }
  EXPECT_EQ(RunsOf(RawFilePieceRuns(many)), manyRuns);
  CRawFileInfo* hit = NewRawFileInfo();
  ASSERT_NE(nullptr, hit);
  SetRawFilePieces(hit, many);
  ASSERT_NE(nullptr, hit->pPieces);
  EXPECT_EQ(AddedRuns(1000, 512 * 300, hit->pPieces), manyRuns);
  std::unique_ptr<RawFilePieces> taken = TakeRawFilePieces(hit);
  EXPECT_EQ(nullptr, hit->pPieces);
  ASSERT_NE(nullptr, taken);
  EXPECT_EQ(taken->size(), many.size());
  SetRawFilePieces(hit, three);
  SetRawFilePieces(hit, {{5, 1}, {9, 1}});  // the pieces before are freed
  EXPECT_EQ(2u, hit->pPieces->size());
  FreeRawFileInfo(hit);
}

}  // namespace
