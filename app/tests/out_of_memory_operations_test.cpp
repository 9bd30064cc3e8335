// Operations on a listed tree and the scan that run out of memory part-way:
// each runs under ever higher ceilings on its own allocations, from a few
// bytes to all it needs. It stops, says how far it got, and leaves the tree
// and what it did so far as sound as a whole run leaves them; never a crash
// or a leak.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/findsearch/search_criteria.h"
#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/memory_use.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "scan/intelligent_search_controller.h"
#include "scan/tests/scan_test_util.h"
#include "storage/allocation.h"
#include "storage/testing/memory_device.h"
#include "storage/volume_device.h"
#include "uicontrol/public/browser_rules.h"

namespace {

const char kVolume[] = "ext4-dirs.img";  // mke2fs -d: folders of 55 and 223 files

// Ceilings from a few bytes up by a quarter each, until fn says it ran
// whole; then halving the step below that, so that some runs out at the
// operation's last stages too.
void UnderRisingCeilings(lmx::MemoryUse use, const std::function<bool()>& fn) {
  auto run = [&](size_t limit) {
    SCOPED_TRACE("ceiling " + std::to_string(limit));
    SetOperationMemoryLimit(use, limit);
    const bool whole = fn();
    SetOperationMemoryLimit(use, 0);
    return whole;
  };
  size_t low = 0, high = 16;
  while (high < (64u << 20) && !run(high)) {
    low = high;
    high = high * 5 / 4 + 1;
  }
  ASSERT_LT(high, 64u << 20) << "never ran whole";
  for (int i = 0; i < 12 && high - low > 1; ++i) {
    const size_t mid = low + (high - low) / 2;
    (run(mid) ? high : low) = mid;
  }
}

std::string PathOf(CFileNode* n) {
  std::string path;
  for (; n && n->m_parent; n = n->m_parent) path = "/" + std::string(n->m_properties->GetName()) + path;
  return path;
}

std::vector<CFileNode*> FilesOf(CFileNode* root) {
  std::vector<CFileNode*> files;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    if (n != root && n->m_properties && !(n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY)) files.push_back(n);
  }
  return files;
}

// Every folder's state is what its children make it; the root's summary counts the ticked files.
void ExpectTicksSound(CFileSystemNode* root) {
  uint32_t ticked = 0;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    if (n == root || !p) continue;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) {
      if (n->m_firstChild) {
        EXPECT_EQ(ComputeFolderCheckState(n), p->GetCheckState()) << PathOf(n);
      }
    } else if (p->GetCheckState() == CHECK_STATE_CHECKED) {
      ++ticked;
    }
  }
  FILE_SELECTION_SUMMARY s;
  root->GetSelectionSummary(&s);
  EXPECT_EQ(ticked, s.checkedFiles);
}

class Listed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lmxtest::FixtureExists(kVolume)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture image ") + kVolume);
    m_dev.reset(new CImageFileDevice(lmxtest::FixturePath(kVolume).c_str()));
    ASSERT_TRUE(m_dev->Open());
  }
  CFileSystemNode* List() {
    CFileSystemNode* root = BuildDeletedTree(FS_EXT4, m_dev.get(), nullptr, TRUE);
    EXPECT_NE(nullptr, root);
    return root;
  }
  std::unique_ptr<CImageFileDevice> m_dev;
};

// A search for every name with "Auto select files": the files found so far
// are the first ones of the whole search, each ticked, and every folder's
// tick and the volume's summary follow them.
TEST_F(Listed, SearchStopsWithTheFilesFoundSoFarTicked) {
  CFileSystemNode* tree = List();
  ASSERT_NE(nullptr, tree);
  SEARCH_CONDITIONS c;
  InitSearchConditions(&c);
  CopyBoundedText(c.szName, sizeof c.szName, "*");
  std::vector<std::string> whole;
  {
    CSearchFileCriteria criteria(c);
    SEARCH_RESULT r;
    const BOOL select = TRUE;
    SearchFileTree(tree, tree, &criteria, &r, &select);
    ASSERT_FALSE(r.outOfMemory);
    for (CFileNode* n : r.vecNodes) whole.push_back(PathOf(n));
    ASSERT_GT(whole.size(), 250u);
  }
  FreeFileTree(tree);
  int stopped = 0;
  UnderRisingCeilings(lmx::MemoryUse::kSearch, [&] {
    CFileSystemNode* root = List();
    CSearchFileCriteria criteria(c);
    SEARCH_RESULT r;
    const BOOL select = TRUE;
    SearchFileTree(root, root, &criteria, &r, &select);
    EXPECT_EQ(size_t(r.nCount), r.vecNodes.size());
    EXPECT_LE(size_t(r.nCount), whole.size());
    for (size_t i = 0; i < r.vecNodes.size() && i < whole.size(); ++i) EXPECT_EQ(whole[i], PathOf(r.vecNodes[i]));
    ExpectTicksSound(root);
    FILE_SELECTION_SUMMARY s;
    root->GetSelectionSummary(&s);
    EXPECT_EQ(uint32_t(r.nCount), s.checkedFiles);
    if (r.outOfMemory) {
      ++stopped;
      EXPECT_NE(std::string::npos,
                SearchOutOfMemoryText(r.nCount).find(" " + std::to_string(r.nCount) + " " + FilesNoun(r.nCount)));
    }
    FreeFileTree(root);
    return !r.outOfMemory;
  });
  EXPECT_GT(stopped, 0);
}

// Sorting a folder's rows: without memory enough the rows keep their order.
TEST_F(Listed, SortKeepsTheOrderItCouldNotChange) {
  CFileSystemNode* root = List();
  ASSERT_NE(nullptr, root);
  const std::vector<CFileNode*> rows = FilesOf(root);
  ASSERT_GT(rows.size(), 250u);
  for (int column : {FILE_COLUMN_NAME, FILE_COLUMN_SIZE}) {
    SCOPED_TRACE(column);
    std::vector<CFileNode*> sorted = rows;
    ASSERT_TRUE(SortFileRows(sorted, column, 1));
    ASSERT_NE(rows, sorted);
    int refused = 0;
    UnderRisingCeilings(lmx::MemoryUse::kSort, [&] {
      std::vector<CFileNode*> v = rows;
      if (SortFileRows(v, column, 1)) {
        EXPECT_EQ(sorted, v);
        return true;
      }
      ++refused;
      EXPECT_EQ(rows, v);
      return false;
    });
    EXPECT_GT(refused, 0);
  }
  EXPECT_NE(std::string::npos, SortOutOfMemoryText(rows.size()).find(std::to_string(rows.size()) + " files"));
  FreeFileTree(root);
}

// A folder's tick takes no memory at all: it cannot stop half-way.
TEST_F(Listed, FolderTickNeedsNoMemory) {
  CFileSystemNode* root = List();
  ASSERT_NE(nullptr, root);
  const size_t files = FilesOf(root).size();
  {
    lmx::MemoryUseScope use(lmx::MemoryUse::kTick);
    SetOperationMemoryLimit(lmx::MemoryUse::kTick, 1);
    root->ToggleCheck(root, FALSE);
    SetOperationMemoryLimit(lmx::MemoryUse::kTick, 0);
  }
  FILE_SELECTION_SUMMARY s;
  root->GetSelectionSummary(&s);
  EXPECT_EQ(files, s.checkedFiles);
  ExpectTicksSound(root);
  FreeFileTree(root);
}

// Saving the whole volume with one and with four writers: a save that ran
// out stops, and every file it left is whole, as the manifest has it.
TEST_F(Listed, SaveStopsAndWhatItSavedIsWhole) {
  std::map<std::string, std::string> manifest;  // "/path" -> sha256 of the live files
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(kVolume))
    if (e.kind == "file" && e.state == "live") manifest["/" + e.path] = e.sha256;
  ASSERT_GT(manifest.size(), 250u);
  for (unsigned writers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    int stopped = 0, none = 0;
    UnderRisingCeilings(lmx::MemoryUse::kSave, [&] {
      CFileSystemNode* root = List();
      root->ToggleCheck(root, FALSE);
      const std::string dir = lmxtest::MakeTempDir("oom-save");
      RecoverFolderParams params;
      params.writers = writers;
      char destination[kSavePathSize];
      std::snprintf(destination, sizeof destination, "%s", dir.c_str());
      char output[kSaveFolderBufferSize] = {0};
      const BOOL made = RecoverFolder(nullptr, m_dev.get(), root, &params, destination, output);
      std::map<std::string, std::string> saved;
      if (made) lmxtest::ListFilesWithHashes(std::string(output) + "/", "", &saved);
      size_t matched = 0;
      for (const auto& kv : saved) {
        const std::string path = "/" + kv.first;
        auto m = manifest.find(path);
        if (m == manifest.end()) continue;  // deleted files the listing keeps
        EXPECT_EQ(m->second, kv.second) << path;
        ++matched;
      }
      if (params.outOfMemory) {
        EXPECT_EQ(2, params.result);
        EXPECT_LE(matched, manifest.size());
        if (matched == 0)
          ++none;
        else
          ++stopped;
      } else {
        EXPECT_TRUE(made);
        EXPECT_EQ(manifest.size(), matched);
      }
      FreeFileTree(root);
      return made && !params.outOfMemory;
    });
    EXPECT_GT(stopped, 0);
    EXPECT_GT(none, 0);
  }
}

// The whole-disk scan: stopped by memory, it keeps the volumes its
// collectors found in what it read.
TEST(ScanOutOfMemory, TheVolumesFoundBeforeAreKept) {
  SCAN_NEEDS_FIXTURES("cyl.img");
  MemoryDevice dev(scantest::LoadFixture("cyl.img"));
  auto scan = [&](bool* stopped, uint64_t* at) {
    scantest::Collectors cs;
    SearchControllerList list = cs.List();
    {
      CIntelligentSearchController driver;
      driver.SetDevice(&dev);
      for (IFileSystemSearchController* c : list) driver.AddController(c);
      EXPECT_TRUE(driver.Search(nullptr));
      *stopped = driver.RanOutOfMemory();
      *at = driver.StoppedAtSector();
    }
    scantest::ScanResult r;
    for (IFileSystemSearchController* c : list) c->CollectPartitions(r.found);
    std::set<std::pair<uint64_t, int>> starts;
    for (CSearchedPartitionInfo* p : r.found) starts.insert({p->m_u64PartitionStartSector, p->m_nFileSystemType});
    return starts;
  };
  bool stopped = false;
  uint64_t at = 0;
  const auto whole = scan(&stopped, &at);
  ASSERT_FALSE(stopped);
  ASSERT_GE(whole.size(), 2u);
  int partial = 0;
  UnderRisingCeilings(lmx::MemoryUse::kScan, [&] {
    const auto part = scan(&stopped, &at);
    EXPECT_LE(at, dev.GetTotalSectors());
    if (!stopped) {
      EXPECT_EQ(whole, part);
      return true;
    }
    // Each from what was read: a volume begins before the evidence for it.
    for (const auto& p : part) EXPECT_LT(p.first, at);
    if (!part.empty() && part.size() < whole.size()) ++partial;
    EXPECT_NE(std::string::npos, ScanOutOfMemoryText(at, dev.GetTotalSectors()).find("sector " + std::to_string(at)));
    return false;
  });
  EXPECT_GT(partial, 0);
}

// Each message names its count with the noun agreeing: one file, any other
// count of files, the texts for those as they always were.
TEST(OutOfMemoryTexts, TheCountsNounAgrees) {
  const struct {
    const char* name;
    std::function<std::string(int)> text;
    const char* one;    // for 1
    const char* three;  // for 3
  } cases[] = {
      {"listing", [](int n) { return OutOfMemoryText(n); },
       "Not enough memory to list the whole volume: the listing stopped after 1 file. The files listed can be "
       "recovered.",
       "Not enough memory to list the whole volume: the listing stopped after 3 files. The files listed can be "
       "recovered."},
      {"search", [](int n) { return SearchOutOfMemoryText(n); },
       "Not enough memory to search the whole tree: the search stopped after 1 file found. The files found are "
       "shown.",
       "Not enough memory to search the whole tree: the search stopped after 3 files found. The files found are "
       "shown."},
      {"sort", [](int n) { return SortOutOfMemoryText(n); },
       "Not enough memory to sort the folder's 1 file: the list keeps its order.",
       "Not enough memory to sort the folder's 3 files: the list keeps its order."},
      {"folder rows", [](int n) { return FolderRowsOutOfMemoryText(n); },
       "Not enough memory to show the whole folder: the list shows its first 1 file.",
       "Not enough memory to show the whole folder: the list shows its first 3 files."},
      {"save", [](int n) { return SaveOutOfMemoryText(n); },
       "Not enough memory to save every ticked file: the save stopped after 1 file. The files saved are in the "
       "destination folder; the files listed can still be recovered.",
       "Not enough memory to save every ticked file: the save stopped after 3 files. The files saved are in the "
       "destination folder; the files listed can still be recovered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.one, c.text(1));
    EXPECT_EQ(c.three, c.text(3));
    EXPECT_NE(std::string::npos, c.text(0).find(" 0 files"));
  }
}

}  // namespace
