// Trees of found partitions built side by side against the same trees built
// one after another, over real disks of several file systems; and the
// numbering of the trees when a build in the middle gives none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_found_builder.h"
#include "scan/found_tree_builds.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/scan_test_util.h"
#include "storage/scan_settings.h"

namespace {

uint64_t Ticks(const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// Every node in pre-order with what the views and the saver read of it.
std::string Describe(CFileSystemNode* root) {
  if (!root) return "none";
  std::ostringstream out;
  uint64_t start = 0;
  int spc = 0;
  root->GetFileSystemInfo(&start, &spc);
  out << "root " << start << " " << spc << "\n";
  std::vector<std::pair<CFileNode*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    CFileNode* n = stack.back().first;
    const int depth = stack.back().second;
    stack.pop_back();
    IFileProperties* p = n->m_properties;
    out << depth << " ";
    if (p) {
      FILETIME c, w, a;
      out << p->GetName() << "|" << p->GetSize() << "|" << p->GetAttributes() << "|" << p->GetState() << "|"
          << Ticks(*p->GetCreationTime(&c)) << "|" << Ticks(*p->GetLastWriteTime(&w)) << "|"
          << Ticks(*p->GetLastAccessTime(&a)) << "|";
      if (IDataRunList* runs = p->GetDataRunList()) {
        for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) out << r->start << "+" << r->count << " ";
        delete runs;
      }
    }
    out << "\n";
    std::vector<CFileNode*> children;
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out.str();
}

// A record its collector takes by type but builds nothing from (it is not
// the collector's own kind of record).
CSearchedPartitionInfo* Unbuildable(int fsType) {
  CSearchedPartitionInfo* p = new CSearchedPartitionInfo();
  p->m_nFileSystemType = fsType;
  return p;
}

struct Case {
  const char* image;
  // Places in the list of suggested partitions where an unbuildable record
  // of that file-system type goes (in order, each counted after the ones before).
  std::vector<std::pair<size_t, int>> unbuildable;
};

class SideBySideTest : public ::testing::TestWithParam<Case> {};

// The trees, their order, their numbering and every field of every node are
// those of the builds one after another, also when builds in the middle give
// no tree (the trees after them are numbered as if built after them).
TEST_P(SideBySideTest, TreesAreThoseOfTheBuildsOneAfterAnother) {
  const Case& k = GetParam();
  SCAN_NEEDS_FIXTURES(k.image);
  MemoryDevice dev(scantest::LoadFixture(k.image));
  scantest::Collectors cs;
  CRAWSearchController raw;
  SearchControllerList list = cs.List();
  if (GetScanSettings()->RawSettings.bRecoverRawFiles) list.push_back(&raw);
  CRawFileInfoContainer hits;
  scantest::ScanResult scan = scantest::RunScan(&dev, list, &hits);
  std::vector<CSearchedPartitionInfo*> chosen;
  for (CSearchedPartitionInfo* p : scan.found)
    if (p->m_nSuggested) chosen.push_back(p);
  ASSERT_GE(chosen.size(), 3u);
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> held;
  for (const auto& u : k.unbuildable) {
    held.emplace_back(Unbuildable(u.second));
    chosen.insert(chosen.begin() + static_cast<std::ptrdiff_t>(u.first), held.back().get());
  }

  std::vector<std::string> serial;
  int built = 0;
  for (CSearchedPartitionInfo* p : chosen) {
    CFileSystemNode* root = BuildFileSystemWithControllers(list, p, &dev, built, nullptr);
    serial.push_back(Describe(root));
    if (root) ++built;
    FreeFileTree(root);
  }

  std::vector<std::string> sideBySide;
  BuildFileSystemsSideBySide(list, chosen, &dev, 0, [&](size_t i, CFileSystemNode* root) {
    EXPECT_EQ(sideBySide.size(), i);
    sideBySide.push_back(Describe(root));
    FreeFileTree(root);
  });
  ASSERT_EQ(serial.size(), sideBySide.size());
  int trees = 0;
  for (size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(serial[i], sideBySide[i]) << "partition " << i;
    if (serial[i] != "none") {
      ++trees;
      EXPECT_EQ(0u, serial[i].find("root ")) << serial[i].substr(0, 80);
      const std::string first = serial[i].substr(serial[i].find('\n') + 1);
      EXPECT_EQ(0u, first.find("0 " + std::to_string(trees) + " ")) << first.substr(0, 40);
    }
  }
  EXPECT_EQ(built, trees);
}

// The progress a build reports, each run of steps summed and each run of
// positions set as its last: what a dialog shows of it, however the reports
// were cut into calls. Answers -1 from the call numbered cancelAt on.
class ProgressLog : public IDIRBuildCallback {
 public:
  int Begin(const char* text, int total) override {
    return Add("begin " + std::string(text) + " " + std::to_string(total));
  }
  int Step(int n) override {
    if (!lines.empty() && lines.back().compare(0, 5, "step ") == 0)
      lines.back() = "step " + std::to_string(std::stoll(lines.back().substr(5)) + n);
    else
      lines.push_back("step " + std::to_string(n));
    return Answer();
  }
  int SetPos(int pos) override {
    if (!lines.empty() && lines.back().compare(0, 4, "pos ") == 0) lines.pop_back();
    return Add("pos " + std::to_string(pos));
  }
  int End() override { return Add("end"); }
  int CheckCancel() override { return Answer(); }
  std::string Text() const {
    std::string t;
    for (const std::string& l : lines) t += l + "\n";
    return t;
  }
  std::vector<std::string> lines;
  long cancelAt = -1;
  long calls = 0;

 private:
  int Add(std::string line) {
    lines.push_back(std::move(line));
    return Answer();
  }
  int Answer() {
    ++calls;
    return cancelAt >= 0 && calls >= cancelAt ? -1 : 0;
  }
};

// Built side by side under a progress callback, the trees are the same, and
// the callback hears on this thread what the builds one after another would
// have told it, in the same order.
TEST_P(SideBySideTest, WithProgressTheTreesAndTheReportsAreThoseOfOneAfterAnother) {
  const Case& k = GetParam();
  SCAN_NEEDS_FIXTURES(k.image);
  MemoryDevice dev(scantest::LoadFixture(k.image));
  scantest::Collectors cs;
  SearchControllerList list = cs.List();
  CRawFileInfoContainer hits;
  scantest::ScanResult scan = scantest::RunScan(&dev, list, &hits);
  std::vector<CSearchedPartitionInfo*> chosen;
  for (CSearchedPartitionInfo* p : scan.found)
    if (p->m_nSuggested) chosen.push_back(p);
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> held;
  for (const auto& u : k.unbuildable) {
    held.emplace_back(Unbuildable(u.second));
    chosen.insert(chosen.begin() + static_cast<std::ptrdiff_t>(u.first), held.back().get());
  }
  std::vector<std::string> serial;
  ProgressLog serialLog;
  int built = 0;
  for (CSearchedPartitionInfo* p : chosen) {
    CFileSystemNode* root = BuildFileSystemWithControllers(list, p, &dev, built, &serialLog);
    serial.push_back(Describe(root));
    if (root) ++built;
    FreeFileTree(root);
  }
  ASSERT_NE("", serialLog.Text());

  std::vector<std::string> sideBySide;
  ProgressLog log;
  const std::thread::id me = std::this_thread::get_id();
  EXPECT_TRUE(BuildFileSystemsSideBySide(list, chosen, &dev, 0, &log, [&](size_t i, CFileSystemNode* root) {
    EXPECT_EQ(me, std::this_thread::get_id());
    EXPECT_EQ(sideBySide.size(), i);
    sideBySide.push_back(Describe(root));
    FreeFileTree(root);
  }));
  EXPECT_EQ(serial, sideBySide);
  EXPECT_EQ(serialLog.Text(), log.Text());

  // Stopped at the first answer of -1: no tree is taken after it, and what
  // was built is freed (the sanitizer sees leaks); at the first call, none.
  for (long at : {1L, 2L, 5L}) {
    ProgressLog stop;
    stop.cancelAt = at;
    size_t taken = 0;
    EXPECT_FALSE(BuildFileSystemsSideBySide(list, chosen, &dev, 0, &stop, [&](size_t, CFileSystemNode* root) {
      ++taken;
      FreeFileTree(root);
    })) << at;
    EXPECT_LT(taken, chosen.size()) << at;
    if (at == 1) {
      EXPECT_EQ(0u, taken);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SideBySideTest,
    ::testing::Values(Case{"cyl.img", {}}, Case{"cyl.img", {{0, FS_NTFS}}},
                      Case{"cyl.img", {{1, FS_FAT32}, {3, FS_EXT2}, {5, FS_NTFS}}},
                      Case{"wiped.img", {{1, FS_NTFS}}}, Case{"wiped-damaged.img", {{2, FS_FAT16}}}));

// A collector whose roots are not named by their number: a tree built with a
// number it does not keep is built again with its own, after the collector's
// other builds.
class UnnumberedController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDevice*) override {}
  void SetBlockSectors(uint32_t) override {}
  void BeginSearch() override {}
  BOOL AnalyzeBlock(uint64_t, uint64_t, SearchStats*) override { return TRUE; }
  void CollectPartitions(SearchedPartitionList&) override {}
  void SetResultTarget(CRawFileInfoContainer*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return 99; }
  BOOL AcceptsFileSystemType(int fsType) override { return fsType == FS_FAT32; }
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* p, IStorageDevice*, int index,
                                   IDIRBuildCallback*) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back({p->m_u64PartitionStartSector, index});
    }
    if (p->m_u64PartitionStartSector == 0) return nullptr;
    CFileSystemNode* root = NewFileSystemNode();
    CFATFileProperties* props = NewFatFileProperties();
    props->SetName(("tree" + std::to_string(p->m_u64PartitionStartSector) + "#" + std::to_string(index)).c_str());
    root->m_properties = props;
    return root;
  }
  std::mutex lock;
  std::vector<std::pair<uint64_t, int>> calls;
};

TEST(SideBySide, ARootThatCannotBeRenumberedIsBuiltAgainWithItsNumber) {
  UnnumberedController c;
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> held;
  std::vector<CSearchedPartitionInfo*> chosen;
  for (uint64_t start : {10, 0, 30, 40}) {
    held.emplace_back(Unbuildable(FS_FAT32));
    held.back()->m_u64PartitionStartSector = start;
    chosen.push_back(held.back().get());
  }
  std::vector<std::string> names;
  BuildFileSystemsSideBySide({&c}, chosen, nullptr, 5, [&](size_t, CFileSystemNode* root) {
    names.push_back(root ? root->m_properties->GetName() : "none");
    FreeFileTree(root);
  });
  EXPECT_EQ((std::vector<std::string>{"tree10#5", "none", "tree30#6", "tree40#7"}), names);
  // Built with the numbers they would have had (the last one perhaps not, as
  // the collector's builds stop), then again with their own.
  typedef std::vector<std::pair<uint64_t, int>> Calls;
  ASSERT_GE(c.calls.size(), 5u);
  EXPECT_EQ((Calls{{10, 5}, {0, 6}, {30, 7}}), Calls(c.calls.begin(), c.calls.begin() + 3));
  EXPECT_EQ((Calls{{30, 6}, {40, 7}}), Calls(c.calls.end() - 2, c.calls.end()));
}

TEST(SideBySide, RenumberingChangesOnlyTheLeadingNumber) {
  struct Row {
    const char* name;
    int built, index;
    bool renamed;
    const char* after;
  };
  const Row rows[] = {
      {"3 NTFS", 2, 0, true, "1 NTFS"},
      {"12 Ext2(LABEL 3 x)", 11, 9, true, "10 Ext2(LABEL 3 x)"},
      {"2 FAT32", 0, 1, false, "2 FAT32"},  // not the number it was built with
      {"2FAT32", 1, 0, false, "2FAT32"},
      {"NTFS", 0, 0, false, "NTFS"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int type : {FILE_PROPERTIES_NTFS, FILE_PROPERTIES_FAT, FILE_PROPERTIES_EXT2}) {
      CFileSystemNode* root = NewFileSystemNode();
      if (type == FILE_PROPERTIES_NTFS) {
        CNTFSFileProperties* p = NewNtfsFileProperties();
        p->SetName(r.name);
        root->m_properties = p;
      } else if (type == FILE_PROPERTIES_FAT) {
        CFATFileProperties* p = NewFatFileProperties();
        p->SetName(r.name);
        root->m_properties = p;
      } else {
        CExt2FileProperties* p = NewExt2FileProperties();
        p->SetName(r.name);
        root->m_properties = p;
      }
      EXPECT_EQ(r.renamed, RenumberFoundRoot(root, r.built, r.index));
      EXPECT_STREQ(r.after, root->m_properties->GetName());
      EXPECT_EQ(static_cast<int>(std::strlen(r.after)), root->m_properties->GetNameLength());
      FreeFileTree(root);
    }
  }
}

// Cancels at the given step of the reading of FILE records.
class CancelWhileReading : public IDIRBuildCallback {
 public:
  explicit CancelWhileReading(int step) : m_step(step) {}
  int Begin(const char* text, int) override {
    m_reading = std::string(text) == "NTFS:Reading files";
    return 0;
  }
  int Step(int) override { return m_reading && ++m_steps == m_step ? -1 : 0; }
  int SetPos(int) override { return 0; }
  int End() override { return 0; }
  int CheckCancel() override { return 0; }
  int Steps() const { return m_steps; }

 private:
  int m_step;
  bool m_reading = false;
  int m_steps = 0;
};

struct HelpersReset {
  ~HelpersReset() { NtfsFoundParseHelpers() = -1; }
};

// The FILE records parsed on helper threads give the tree of the walk one by
// one, also when the reading is cancelled part way (the records of the windows
// after the cancelled one are left out either way).
TEST(NtfsFoundParse, HelperThreadsGiveTheTreeOfOneThread) {
  SCAN_NEEDS_FIXTURES("wiped.img", "cyl.img");
  HelpersReset reset;
  for (const char* image : {"wiped.img", "cyl.img"}) {
    MemoryDevice dev(scantest::LoadFixture(image));
    scantest::Collectors cs;
    SearchControllerList list = cs.List();
    scantest::ScanResult scan = scantest::RunScan(&dev, list);
    for (CSearchedPartitionInfo* p : scan.found) {
      if (p->m_nFileSystemType != FS_NTFS || !p->m_nSuggested) continue;
      for (int cancelAt : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::string(image) + " cancel at " + std::to_string(cancelAt));
        std::string one;
        int steps = 0;
        for (int helpers : {0, 1, 3}) {
          NtfsFoundParseHelpers() = helpers;
          CancelWhileReading cb(cancelAt);
          CFileSystemNode* root = BuildFileSystemWithControllers(list, p, &dev, 0, &cb);
          const std::string tree = Describe(root);
          FreeFileTree(root);
          if (helpers == 0) {
            one = tree;
            steps = cb.Steps();
            if (cancelAt == 0) {
              EXPECT_NE("none", one);
              EXPECT_GE(steps, 3);  // windows enough for every helper
            }
          } else {
            EXPECT_EQ(one, tree) << helpers << " helpers";
            EXPECT_EQ(steps, cb.Steps()) << helpers << " helpers";
          }
        }
      }
    }
  }
}

}  // namespace
