// Operations on a listed tree and the scan that run out of memory part-way:
// each runs under ever higher ceilings on its own allocations, from a few
// bytes to all it needs. It stops, says how far it got, and leaves the tree
// and what it did so far as sound as a whole run leaves them; never a crash
// or a leak.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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
#include "recovery/disk_image.h"
#include "recovery/file_saver.h"
#include "recovery/rescue_imager.h"
#include "recovery/tests/silent_compress_callback.h"
#include "scan/file_system_collectors.h"
#include "scan/intelligent_search_controller.h"
#include "scan/tests/scan_test_util.h"
#include "storage/allocation.h"
#include "storage/images/ewf_device.h"
#include "storage/images/virtual_disk.h"
#include "storage/testing/memory_device.h"
#include "storage/volume_device.h"
#include "uicontrol/public/browser_rules.h"

namespace {

const char kVolume[] = "ext4-dirs.img";  // mke2fs -d: folders of 55 and 223 files

// Ceilings from a few bytes up by a quarter each, until fn says it ran
// whole; then halving the step below that, so that some runs out at the
// operation's last stages too. prepare runs before each ceiling is set.
void UnderRisingCeilings(lmx::MemoryUse use, const std::function<bool()>& fn,
                         const std::function<void()>& prepare = nullptr) {
  auto run = [&](size_t limit) {
    SCOPED_TRACE("ceiling " + std::to_string(limit));
    if (prepare) prepare();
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
  // Block by block, so that the scan takes memory all through the disk: its
  // zeros (most of it) would go in runs.
  struct BlockByBlock {
    BlockByBlock() { SetScanPassesHolesWhole(false); }
    ~BlockByBlock() { SetScanPassesHolesWhole(true); }
  } blockByBlock;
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

// Collecting the finds once the scan is over (on the window's thread in the
// program): out of memory, it lists the finds handed over so far, each once.
TEST(ScanOutOfMemory, CollectingTheFindsKeepsWhatWasHandedOver) {
  SCAN_NEEDS_FIXTURES("cyl.img");
  MemoryDevice dev(scantest::LoadFixture("cyl.img"));
  SearchControllerList collectors;
  auto forget = [&] {
    for (IFileSystemSearchController* c : collectors) delete c;
    collectors.clear();
  };
  auto scan = [&] {
    forget();
    AddFileSystemCollectors(&collectors);
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    for (IFileSystemSearchController* c : collectors) driver.AddController(c);
    EXPECT_TRUE(driver.Search(nullptr));
    EXPECT_FALSE(driver.RanOutOfMemory());
  };
  auto collect = [&](bool* whole) {
    scantest::ScanResult r;
    *whole = CollectScanFinds(collectors, &r.found, &dev);
    std::set<std::pair<uint64_t, int>> starts;
    for (CSearchedPartitionInfo* p : r.found)
      EXPECT_TRUE(starts.insert({p->m_u64PartitionStartSector, p->m_nFileSystemType}).second);
    return starts;
  };
  scan();
  bool whole = false;
  const auto all = collect(&whole);
  ASSERT_TRUE(whole);
  ASSERT_GE(all.size(), 2u);
  int partial = 0;
  UnderRisingCeilings(
      lmx::MemoryUse::kScan,
      [&] {
        bool w = false;
        const auto part = collect(&w);
        if (w) {
          EXPECT_EQ(all, part);
          return true;
        }
        for (const auto& p : part) EXPECT_TRUE(all.count(p));
        if (!part.empty() && part.size() < all.size()) ++partial;
        return false;
      },
      scan);
  EXPECT_GT(partial, 0);
  forget();
}

// An acquired image read beside itself once per request, as a disk is read
// by the rescue's own threads: each read decodes, and allocates there.
class ReadsOnceBesideDevice : public IStorageDevice {
 public:
  explicit ReadsOnceBesideDevice(IStorageDevice* inner) : m_inner(inner) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    return m_inner->ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  bool ReadsBeside() override { return true; }
  bool ReadsOnceBeside() override { return true; }
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (first >= GetTotalSectors()) return 0;
    return m_inner->ReadSectors(buffer, first, count) ? 1 : -1;
  }

 private:
  IStorageDevice* m_inner;
};

// The operations on images, and the threads each starts (decoders ahead,
// the rescue's readers and writer, the read-ahead, the LZMA encoder), under
// rising ceilings: each stops for want of memory with what it did kept as
// sound as a whole run leaves it, never a sector called unreadable or bad
// for it, and runs whole once there is room.
TEST(ImagingOutOfMemory, EachOperationStopsWithWhatItDid) {
  const char kImage[] = "ewf/tiny-best.E01";
  if (!lmxtest::FixtureExists(kImage)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture image ") + kImage);
  std::string problem;
  std::unique_ptr<IStorageDevice> image(OpenImageFileDevice(lmxtest::FixturePath(kImage).c_str(), &problem));
  ASSERT_TRUE(image) << problem;
  const uint64_t total = image->GetTotalSectors();
  std::vector<uint8_t> raw(size_t(total) * kSectorSize);
  ASSERT_TRUE(image->ReadSectors(raw.data(), 0, total));
  auto open = [&] {
    return std::unique_ptr<IStorageDevice>(OpenImageFileDevice(lmxtest::FixturePath(kImage).c_str(), &problem));
  };
  const struct Case {
    const char* name;
    lmx::MemoryUse use;
    // One run under the ceiling set: true when it ran whole (and was checked so).
    std::function<bool()> run;
  } cases[] = {
      {"checking the stored MD5", lmx::MemoryUse::kVerify,
       [&] {
         std::unique_ptr<IStorageDevice> d = open();
         ImageVerifyResult r;
         {
           lmx::MemoryUseScope use(lmx::MemoryUse::kVerify);
           EXPECT_TRUE(VerifyImageMd5(d.get(), nullptr, &r));
         }
         EXPECT_EQ(0u, r.unreadableSectors);
         EXPECT_EQ(0u, ImageUnreadableSectorsMet(d.get()));
         if (!r.outOfMemory) {
           EXPECT_TRUE(r.Matches()) << r.storedMd5 << " " << r.computedMd5;
           return true;
         }
         EXPECT_FALSE(r.Matches());
         EXPECT_LE(r.readSectors, total);
         EXPECT_NE(std::string::npos,
                   VerifyOutOfMemoryText(r.readSectors, total).find(std::to_string(r.readSectors)));
         return false;
       }},
      {"rescuing the disk into a copy", lmx::MemoryUse::kImaging,
       [&] {
         std::unique_ptr<IStorageDevice> d = open();
         ReadsOnceBesideDevice source(d.get());
         const std::string dir = lmxtest::MakeTempDir("oom-rescue");
         const std::string copy = dir + "copy.img", mapPath = dir + "copy.map";
         CRescueMap map;
         map.Reset(total * kSectorSize);
         CRescueImager::Result result;
         {
           CRescueFileTarget target(copy);
           EXPECT_TRUE(target.IsOpen() && target.SetLength(total));
           RescueOptions options;
           options.readQueueDepth = 4;
           options.largeSectors = 64;
           CRescueImager imager(&source, &target, &map, mapPath, options);
           lmx::MemoryUseScope use(lmx::MemoryUse::kImaging);
           result = imager.Run(nullptr);
         }
         EXPECT_TRUE(result == CRescueImager::kDone || result == CRescueImager::kOutOfMemory) << result;
         if (result == CRescueImager::kOutOfMemory) {
           // The map saved says what the copy holds, and no sector is bad for it.
           CRescueMap saved;
           std::string why;
           if (std::ifstream(mapPath).good()) {
             EXPECT_TRUE(saved.Load(mapPath, &why)) << why;
             const RescueSummary s = saved.Summary();
             EXPECT_EQ(0u, s.bad + s.nonTrimmed + s.nonScraped);
             const std::vector<uint8_t> held = lmxtest::ReadFileBytes(copy);
             for (const RescueBlock& b : saved.Blocks()) {
               if (b.status == kRescueFinished) {
                 EXPECT_EQ(0, std::memcmp(held.data() + b.pos, raw.data() + b.pos, size_t(b.size))) << b.pos;
               }
             }
           }
           // Run again with room, it goes on from the map and ends whole.
           if (!saved.Load(mapPath, &why)) saved.Reset(total * kSectorSize);
           {
             CRescueFileTarget target(copy);
             CRescueImager again(&source, &target, &saved, mapPath, RescueOptions());
             EXPECT_EQ(CRescueImager::kDone, again.Run(nullptr));
           }
         }
         EXPECT_EQ(lmxtest::Sha256Hex(raw), lmxtest::Sha256Hex(lmxtest::ReadFileBytes(copy)));
         return result == CRescueImager::kDone;
       }},
      {"writing the disk image (LZMA)", lmx::MemoryUse::kImaging,
       [&] {
         MemoryDevice source(raw);
         const std::string dir = lmxtest::MakeTempDir("oom-image");
         const std::string index = dir + "disk.kqi";
         CCompressController writer;
         writer.SetSource(&source, "Test disk", 0, total, 255);
         writer.SetMethod(COMPRESS_METHOD_LZMA);
         writer.SetLevel(5);
         writer.SetPartSize(0);
         writer.SetCompressor(CreateCompressor(COMPRESS_METHOD_LZMA));
         writer.SetIndexPath(index.c_str());
         SilentCompressCallback cb;
         int result;
         {
           lmx::MemoryUseScope use(lmx::MemoryUse::kImaging);
           result = writer.WriteImage(&cb);
         }
         EXPECT_EQ(result == 0, writer.RanOutOfMemory());
         EXPECT_EQ(0u, writer.GetUnreadableSectors().SectorCount());
         // A valid image of the blocks written, whole or shorter.
         CImageFileDeviceWithDecompress written(index.c_str());
         const uint64_t n = written.GetTotalSectors();
         if (result == 1) {
           EXPECT_EQ(total, n);
         }
         if (n > 0) {
           EXPECT_TRUE(written.CheckParts());
           std::vector<uint8_t> back(size_t(n) * kSectorSize);
           EXPECT_TRUE(written.ReadSectors(back.data(), 0, n));
           EXPECT_EQ(0, std::memcmp(back.data(), raw.data(), back.size()));
         }
         return result == 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int stopped = 0;
    UnderRisingCeilings(c.use, [&] {
      const bool whole = c.run();
      if (!whole) ++stopped;
      return whole;
    });
    EXPECT_GT(stopped, 0);
  }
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
