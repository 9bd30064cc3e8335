// The "Raw Files" tree of a whole device after the RAW search, over the
// carving image that holds files made by the real tools: every planted file
// the search sizes is a node of its type's folder, at its sector, with its
// size and its content read back through its run.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/raw_file_tree.h"
#include "platform/testsupport/testsupport.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/carving_manifest.h"
#include "scan/testing/raw_scan_loop.h"
#include "scan/tests/found_tree_test_util.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

using carvingtest::Planted;
using carvingtest::ReadCarving;

TEST(RawFilesTree, CarvedFilesOfTheCarvingImage) {
  const std::string image = "carve-raw.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture " << image;
  ResetScanSettingsForTests();
  ResetRawFileAnalyserListForTests();
  MemoryDevice device(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&controller, &device, &hits);
  RawTreeBuilder builder(GetRawFileCatalog());
  CFileSystemNode* root = BuildRawFileTree(nullptr, nullptr, hits.GetIterator(), &builder, &device, TRUE);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->m_properties->GetName(), "Raw Files");
  foundtest::TreeIndex t = foundtest::IndexTree(root);
  EXPECT_FALSE(t.revisited);
  // Files by their first sector.
  std::map<uint64_t, std::pair<std::string, CFileNode*>> byStart;
  for (auto& kv : t.byPath) {
    IFileProperties* p = kv.second->m_properties;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    ASSERT_NE(runs, nullptr) << kv.first;
    EXPECT_TRUE(byStart.emplace(runs->GetFirstRun()->start, kv).second) << kv.first;
  }
  size_t checked = 0;
  const std::vector<Planted> planted = ReadCarving(image);
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    if (p.check == "nested") {
      // A TAR member's header: a hit, but part of its archive.
      EXPECT_EQ(byStart.count(p.start), 0u);
      continue;
    }
    auto it = byStart.find(p.start);
    if (p.check == "none" || p.check == "nomatch") {
      EXPECT_EQ(it, byStart.end());
      continue;
    }
    ASSERT_NE(it, byStart.end());
    const std::string& path = it->second.first;
    const std::string folder = GetRawFileTypeDescription(p.id)[0] ? GetRawFileTypeDescription(p.id)
                                                                    : GetRawFileTypeName(p.id);
    EXPECT_EQ(path.substr(0, path.find('/')), folder);
    EXPECT_EQ(path.substr(path.size() - std::string(GetRawFileTypeName(p.id)).size() - 1),
              std::string(".") + GetRawFileTypeName(p.id));
    EXPECT_EQ(it->second.second->m_properties->GetSize(), p.size);
    EXPECT_EQ(lmxtest::Sha256Hex(foundtest::ReadContent(&device, it->second.second)), p.sha256);
    ++checked;
  }
  EXPECT_GT(checked, 20u);
  // No file begins inside a planted file carved exactly (the frames of an MP3
  // that begin sectors, the picture in an MP3's tag): the hits there are part
  // of it.
  size_t inside = 0;
  for (const auto& kv : byStart)
    for (const Planted& p : planted) {
      if (p.check != "exact") continue;
      if (kv.first > p.start && kv.first < p.start + (p.size + 511) / 512) {
        ADD_FAILURE() << kv.second.first << " at " << kv.first << " is inside " << p.name;
        ++inside;
      }
    }
  EXPECT_EQ(inside, 0u);
  std::printf("%s: %zu files in the tree\n", image.c_str(), byStart.size());
  FreeFileTree(root);
  ResetRawFileAnalyserListForTests();
}

// An image smaller than the search's ring: every hit is sized by the tree,
// each by the analyser that matched it (the UTF-16 page by the UTF-16 one,
// though the ASCII one comes first with the same id), as the search would.
TEST(RawFilesTree, HitsSizedAfterTheSearchUseTheAnalyserThatMatched) {
  const std::string image = "carve-small.img";
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture " + image);
  ResetScanSettingsForTests();
  ResetRawFileAnalyserListForTests();
  MemoryDevice device(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  ASSERT_LT(device.GetTotalSectors(), uint64_t(CRAWSearchController::kRingBlocks) * 1000);
  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&controller, &device, &hits);
  for (CRawFileInfo* h : hits.Hits()) EXPECT_EQ(0u, h->llFileSize) << "sized in the search";
  RawTreeBuilder builder(GetRawFileCatalog());
  CFileSystemNode* root = BuildRawFileTree(nullptr, nullptr, hits.GetIterator(), &builder, &device, TRUE);
  ASSERT_NE(root, nullptr);
  foundtest::TreeIndex t = foundtest::IndexTree(root);
  std::map<uint64_t, CFileNode*> byStart;
  for (auto& kv : t.byPath) {
    IFileProperties* p = kv.second->m_properties;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    ASSERT_NE(runs, nullptr) << kv.first;
    byStart[runs->GetFirstRun()->start] = kv.second;
  }
  const std::vector<Planted> planted = ReadCarving(image);
  ASSERT_EQ(2u, planted.size());
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ("exact", p.check);
    auto it = byStart.find(p.start);
    ASSERT_NE(it, byStart.end());
    EXPECT_EQ(it->second->m_properties->GetSize(), p.size);
    EXPECT_EQ(lmxtest::Sha256Hex(foundtest::ReadContent(&device, it->second)), p.sha256);
  }
  FreeFileTree(root);
  ResetRawFileAnalyserListForTests();
}

}  // namespace
