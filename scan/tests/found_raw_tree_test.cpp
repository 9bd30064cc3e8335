// The "Raw Files" tree of a whole device after the RAW search, over the
// carving image that holds files made by the real tools: every planted file
// the search sizes is a node of its type's folder, at its sector, with its
// size and its content read back through its run.
#include <gtest/gtest.h>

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
  for (const Planted& p : ReadCarving(image)) {
    if (p.check == "nested") continue;
    SCOPED_TRACE(p.name);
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
  FreeFileTree(root);
  ResetRawFileAnalyserListForTests();
}

}  // namespace
