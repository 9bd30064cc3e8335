#include "filesystem/raw_file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/tree_test_util.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

using treetest::CancelAfter;
using treetest::CountingCallback;
using treetest::WalkTree;

const uint32_t kJpg = 31, kBmp = 9, kOle = 44, kDoc = 20, kUser = 1000;

// Sizes a hit as the test says: a fixed size, a type change, or a throw.
class FakeAnalyser {
 public:
  explicit FakeAnalyser(uint32_t type) : analyserType(type) {}
  void ComputeFileSize(CRawFileInfo* hit) {
    ++calls;
    if (throws) throw std::runtime_error("damaged");
    hit->llFileSize = size;
    if (newType) hit->dwFileType = newType;
  }
  uint32_t analyserType;
  uint64_t size = 0;
  uint32_t newType = 0;
  bool throws = false;
  int calls = 0;
};

class FakeCatalog : public IRawFileCatalog {
 public:
  const char* GetTypeName(uint32_t id) override {
    switch (id) {
      case kJpg: return "JPG";
      case kBmp: return "BMP";
      case kOle: return "OLE";
      case kDoc: return "DOC";
      case kUser: return "ABC";
      default: return "";
    }
  }
  const char* GetTypeDescription(uint32_t id) override { return id == kBmp ? "Bitmap file" : ""; }
  bool ComputeHitSize(CRawFileInfo* hit, IStorageDevice*) override {
    for (FakeAnalyser* a : analysers)
      if (a->analyserType == (hit->dwAnalyserType & 0xFFFF)) {
        a->ComputeFileSize(hit);
        return true;
      }
    return false;
  }
  std::vector<FakeAnalyser*> analysers;
};

class RawTreeTest : public ::testing::Test {
 protected:
  // The carving library, not linked here, gives the settings their built-in types.
  void SetUp() override {
    SetBuiltinRawTypeCountOfDefaults(87);
    ResetScanSettingsForTests();
  }
  void TearDown() override {
    for (CRawFileInfo* h : hits) std::free(h);
    ResetScanSettingsForTests();
  }
  CRawFileInfo* Hit(uint64_t sector, uint32_t type, uint64_t size = 0, uint32_t analyser = 0xFFFF) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = sector;
    h->dwFileType = type;
    h->llFileSize = size;
    h->dwAnalyserType = analyser;
    hits.push_back(h);
    return h;
  }
  CFileSystemNode* Build(IIsClusterUsed* bitmap = nullptr, IDIRBuildCallback* cb = nullptr, bool threaded = false) {
    ListIterator<CRawFileInfo*> it(&hits);
    RawTreeBuilder builder(&catalog);
    return BuildRawFileTree(cb, bitmap, &it, &builder, &device, threaded ? TRUE : FALSE);
  }
  std::list<CRawFileInfo*> hits;
  FakeCatalog catalog;
  MemoryDevice device{std::vector<uint8_t>(4096 * 512)};
};

std::string Name(CFileNode* n) { return n->m_properties->GetName(); }

std::vector<std::string> ChildNames(CFileNode* n) {
  std::vector<std::string> out;
  for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) out.push_back(Name(c));
  return out;
}

TEST_F(RawTreeTest, RootAndFilesByTypeWithoutBitmapOrCallback) {
  Hit(100, kJpg, 1000);
  Hit(200, kJpg, 513);
  Hit(300, kBmp, 60000);
  Hit(400, 66, 500);  // a type that is not selected
  GetScanSettings()->RawSettings.vecRawTypeIds = {kJpg, kBmp, 1};
  CFileSystemNode* root = Build();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Name(root), "Raw Files");
  EXPECT_EQ(root->GetFileSystemType(), FS_RAW);
  EXPECT_EQ(root->m_startSector, 0u);
  EXPECT_EQ(root->m_sectorsPerCluster, 1);
  EXPECT_EQ(root->m_properties->GetState(), FILE_STATE_RAW_FOLDER);
  treetest::Walk w = WalkTree(root);
  EXPECT_EQ(w.nodes, 5u);  // two folders (the newest first), three files
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Bitmap file", "JPG"}));
  ASSERT_TRUE(w.byPath.count("JPG/FILE001.JPG"));
  ASSERT_TRUE(w.byPath.count("JPG/FILE002.JPG"));
  CFileNode* second = w.byPath["JPG/FILE002.JPG"];
  EXPECT_EQ(second->m_properties->GetSize(), 513u);
  EXPECT_EQ(second->m_properties->GetAttributes(), FILE_ATTR_ARCHIVE);
  std::unique_ptr<IDataRunList> runs(second->m_properties->GetDataRunList());
  ASSERT_NE(runs, nullptr);
  DATA_RUN* r = runs->GetFirstRun();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->start, 200u);
  EXPECT_EQ(r->count, 2u);
  EXPECT_TRUE(w.byPath.count("Bitmap file/FILE001.BMP"));
  FreeFileTreeAll(root);
}

// A hit inside a file given out, whose end was found, is part of it when it
// is of the file's type (not even sized) or lies wholly inside it; a hit of
// another type that reaches past the file's end, and any hit inside a file
// whose size is a guess (the maximum, or up to the device's end), stays.
TEST_F(RawTreeTest, HitsInsideACarvedFileArePartOfIt) {
  GetScanSettings()->RawSettings.vecRawTypeIds = {kJpg, kBmp};
  GetScanSettings()->RawSettings.llMaxRawFileSize = 100000;
  FakeAnalyser sized(7);
  sized.size = 700;
  catalog.analysers = {&sized};
  Hit(100, kJpg, 10 * 512);                  // sectors 100 to 109
  Hit(103, kJpg, 0, 7)->dwAnalyserType = 7;  // of its type inside: no walk
  Hit(105, kBmp, 1024);                      // wholly inside
  Hit(108, kBmp, 5000);                      // reaches past 109: the JPEG ran on into it
  Hit(200, kJpg, 100000);                    // the maximum: a guess
  Hit(210, kBmp, 512);
  Hit(211, kJpg, 512);
  CRawFileInfo* pieces = Hit(500, kJpg, 2048);  // sectors 500-501 and 600-601
  SetRawFilePieces(pieces, RawFilePieces{{500, 2}, {600, 2}});
  Hit(550, kBmp, 512);        // between the pieces
  Hit(600, kBmp, 512);        // inside the second piece
  Hit(4000, kJpg, 96 * 512);  // up to the device's end: a guess
  Hit(4010, kBmp, 512);
  CFileSystemNode* root = Build();
  ASSERT_NE(root, nullptr);
  std::vector<uint64_t> starts;
  treetest::Walk w = WalkTree(root);
  for (auto& kv : w.byPath) {
    if (kv.second->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(kv.second->m_properties->GetDataRunList());
    starts.push_back(runs->GetFirstRun()->start);
  }
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<uint64_t>{100, 108, 200, 210, 211, 500, 550, 4000, 4010}));
  EXPECT_EQ(sized.calls, 0);
  for (CRawFileInfo* h : hits) FreeRawFilePieces(h);
  FreeFileTreeAll(root);
}

TEST_F(RawTreeTest, CarvingOffGivesNoTree) {
  Hit(100, kJpg, 1000);
  GetScanSettings()->RawSettings.bRecoverRawFiles = FALSE;
  EXPECT_EQ(Build(), nullptr);
}

TEST_F(RawTreeTest, SizesFromAnalysersFilteredAfterSizing) {
  FakeAnalyser jpg(kJpg), ole(kOle), broken(kBmp);
  jpg.size = 200 * 1000 * 1000;  // above the cap
  ole.size = 7000;
  ole.newType = kDoc;
  broken.throws = true;
  catalog.analysers = {&jpg, &ole, &broken};
  CRawFileInfo* capped = Hit(100, kJpg, 0, kJpg);
  Hit(4000, kJpg, 0, kJpg);                  // 96 sectors before the device's end
  Hit(500, kJpg, 80 * 1000 * 1000);          // its own size stays, above the cap too
  CRawFileInfo* doc = Hit(600, kOle, 0, kOle);  // a compound document told apart by sizing
  Hit(700, kBmp, 0, kBmp);                   // its analyser throws
  Hit(800, kJpg, 0, 0xFFFF);                 // no analyser type
  Hit(900, kJpg, 0, 55);                     // no such analyser
  GetScanSettings()->RawSettings.vecRawTypeIds = {kJpg, kDoc, kBmp};
  GetScanSettings()->RawSettings.llMaxRawFileSize = 1000000;
  CFileSystemNode* root = Build();
  ASSERT_NE(root, nullptr);
  treetest::Walk w = WalkTree(root);
  std::map<uint64_t, uint64_t> sizeAt;
  for (auto& kv : w.byPath) {
    IFileProperties* p = kv.second->m_properties;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    sizeAt[runs->GetFirstRun()->start] = p->GetSize();
  }
  EXPECT_EQ(sizeAt, (std::map<uint64_t, uint64_t>{{100, 1000000}, {4000, 96 * 512}, {500, 80000000}, {600, 7000}}));
  EXPECT_TRUE(w.byPath.count("DOC/FILE001.DOC"));
  // The hits are as the search left them, for the next build.
  EXPECT_EQ(capped->llFileSize, 0u);
  EXPECT_EQ(doc->dwFileType, kOle);
  EXPECT_EQ(doc->llFileSize, 0u);
  FreeFileTreeAll(root);

  // A type that sizing turns into one that is not selected is left out, even
  // when the type the hit carried before is selected.
  GetScanSettings()->RawSettings.vecRawTypeIds = {kJpg, kOle};
  root = Build();
  ASSERT_NE(root, nullptr);
  w = WalkTree(root);
  EXPECT_FALSE(w.byPath.count("DOC/FILE001.DOC"));
  EXPECT_FALSE(w.byPath.count("OLE/FILE001.OLE"));
  FreeFileTreeAll(root);
}

TEST_F(RawTreeTest, UserSignatureTypesAreAdmitted) {
  Hit(10, kUser, 100);
  Hit(20, 2000, 100);  // past every table
  GetScanSettings()->RawSettings.vecRawTypeIds = {kJpg};
  CFileSystemNode* root = Build();
  ASSERT_NE(root, nullptr);
  treetest::Walk w = WalkTree(root);
  EXPECT_TRUE(w.byPath.count("ABC/FILE001.ABC"));
  EXPECT_EQ(w.nodes, 2u);
  FreeFileTreeAll(root);
}

// Hits of one type by the hundred: 300 to a sub-folder, the newest sub-folder
// named after the files it holds, and none left empty.
TEST_F(RawTreeTest, ThreeHundredToASubfolder) {
  struct Case {
    int files;
    std::vector<std::string> folders;  // of the JPG folder, newest first
    std::string lastFile;
  };
  const Case cases[] = {
      {299, {}, "FILE299.JPG"},
      {300, {"1-300"}, "1-300/FILE300.JPG"},
      {301, {"301-301", "1-300"}, "301-301/FILE301.JPG"},
      {600, {"301-600", "1-300"}, "301-600/FILE600.JPG"},
      {650, {"601-650", "301-600", "1-300"}, "601-650/FILE650.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    for (CRawFileInfo* h : hits) std::free(h);
    hits.clear();
    for (int i = 0; i < c.files; ++i) Hit(10 + i, kJpg, 512);
    CFileSystemNode* root = Build();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->m_firstChild, nullptr);
    CFileNode* jpg = root->m_firstChild;
    EXPECT_EQ(jpg->m_nextSibling, nullptr);
    std::vector<std::string> folders;
    size_t direct = 0;
    for (CFileNode* k = jpg->m_firstChild; k; k = k->m_nextSibling) {
      if (k->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) folders.push_back(Name(k));
      else ++direct;
    }
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(direct, c.files < 300 ? size_t(c.files) : 0u);
    treetest::Walk w = WalkTree(root);
    EXPECT_EQ(w.nodes, 1 + c.folders.size() + c.files);
    EXPECT_TRUE(w.byPath.count("JPG/" + c.lastFile)) << c.lastFile;
    if (c.files >= 300) {
      size_t inFirst = 0;
      for (CFileNode* k = w.byPath["JPG/1-300"]->m_firstChild; k; k = k->m_nextSibling) ++inFirst;
      EXPECT_EQ(inFirst, 300u);
    }
    FreeFileTreeAll(root);
  }
}

TEST_F(RawTreeTest, CancelAfterTheFirstFileKeepsAUsablePartialTree) {
  Hit(10, kJpg, 512);
  Hit(20, kJpg, 512);
  Hit(30, kBmp, 512);
  // Begin, CheckCancel, then the first Step answers -1.
  CancelAfter cancel(3);
  CFileSystemNode* root = Build(nullptr, &cancel);
  ASSERT_NE(root, nullptr);
  treetest::Walk w = WalkTree(root);
  EXPECT_EQ(w.nodes, 2u);
  EXPECT_TRUE(w.byPath.count("JPG/FILE001.JPG"));
  FreeFileTreeAll(root);
}

TEST_F(RawTreeTest, ThreadedBuildReportsToTheCallback) {
  for (int i = 0; i < 5; ++i) Hit(10 + i, kJpg, 512);
  CountingCallback cb;
  CFileSystemNode* root = Build(nullptr, &cb, true);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(WalkTree(root).nodes, 6u);
  ASSERT_FALSE(cb.texts.empty());
  EXPECT_EQ(cb.texts[0], "Building RAW file tree.");
  FreeFileTreeAll(root);
}

// ---------------------------------------------------------------- bitmap

TEST(ClusterUseBitMap, SectorsOutsideThePartitionCountAsUsed) {
  ClusterBitVector bits(100, false);
  bits[7] = true;
  ClusterMarkContext c;
  c.pBits = &bits;
  c.u64StartSector = 1000;
  c.bySectorsPerCluster = 8;
  c.u64ClusterCount = 100;
  CClusterUseBitMap map(c);
  EXPECT_TRUE(map.IsClusterUsed(999));
  EXPECT_FALSE(map.IsClusterUsed(1000));
  EXPECT_TRUE(map.IsClusterUsed(1000 + 7 * 8 + 5));
  EXPECT_FALSE(map.IsClusterUsed(1000 + 99 * 8 + 7));
  EXPECT_TRUE(map.IsClusterUsed(1000 + 100 * 8));
  EXPECT_TRUE(map.IsClusterUsed(~0ULL));
  // A cluster count larger than the vector: beyond the vector is used too.
  c.u64ClusterCount = ~0ULL;
  EXPECT_TRUE(CClusterUseBitMap(c).IsClusterUsed(1000 + 200 * 8));
  // No sectors per cluster: nothing to divide by, everything used.
  c.bySectorsPerCluster = 0;
  EXPECT_TRUE(CClusterUseBitMap(c).IsClusterUsed(1000));
}

std::vector<int> SetBits(const ClusterBitVector& bits) {
  std::vector<int> out;
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out.push_back(static_cast<int>(i));
  return out;
}

TEST(ClusterUseBitMap, RunsAreMarkedUpToTheFileSize) {
  CNoneResidentNTFSDataRunList list;
  list.AddRun(new DATA_RUN{10, 2});
  list.AddRun(new DATA_RUN{kSparseRunStart, 3});
  list.AddRun(new DATA_RUN{40, 0});
  list.AddRun(new DATA_RUN{20, 4});
  ClusterBitVector bits(64, false);
  // 2 + 3 (sparse) + 2 clusters of 4096 bytes hold 7 x 4096 - 100 bytes.
  MarkRunListClusters(&list, 7 * 4096 - 100, 0, 8, &bits);
  EXPECT_EQ(SetBits(bits), (std::vector<int>{10, 11, 20, 21}));

  // A resident list marks its record's cluster; one-sector clusters take the next one too.
  CResidentNTFSDataRunList resident;
  resident.SetRun(1000 + 33, 1, 0x98);
  ClusterBitVector one(64, false);
  MarkRunListClusters(&resident, 50, 1000, 1, &one);
  EXPECT_EQ(SetBits(one), (std::vector<int>{33, 34}));
  ClusterBitVector eight(64, false);
  MarkRunListClusters(&resident, 50, 1000, 8, &eight);
  EXPECT_EQ(SetBits(eight), (std::vector<int>{4}));
  MarkSectorCluster(&eight, 999, 1000, 8);  // before the start: nothing
  EXPECT_EQ(SetBits(eight), (std::vector<int>{4}));
}

TEST(ClusterUseBitMap, HugeRunsFromDiskAreMarkedInBoundedTime) {
  auto t0 = std::chrono::steady_clock::now();
  // A sparse run of 2^62 clusters takes the whole of any size: nothing after it is marked.
  CNoneResidentNTFSDataRunList sparseFirst;
  sparseFirst.AddRun(new DATA_RUN{kSparseRunStart, 1ULL << 62});
  sparseFirst.AddRun(new DATA_RUN{5, 10});
  ClusterBitVector bits(64, false);
  MarkRunListClusters(&sparseFirst, ~0ULL, 0, 8, &bits);
  EXPECT_TRUE(SetBits(bits).empty());
  // Runs of 2^62 clusters mark what lies inside the vector.
  CNoneResidentNTFSDataRunList huge;
  huge.AddRun(new DATA_RUN{5, 1ULL << 62});
  huge.AddRun(new DATA_RUN{kSparseRunStart, 1ULL << 62});
  huge.AddRun(new DATA_RUN{~0ULL - 10, 1ULL << 40});
  MarkRunListClusters(&huge, ~0ULL, 0, 1, &bits);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 30000);  // microseconds when bounded; a walk of the runs would never end
  std::vector<int> want;
  for (int i = 5; i < 64; ++i) want.push_back(i);
  EXPECT_EQ(SetBits(bits), want);
}

TEST(ClusterUseBitMap, CreatedOverATreeMarksItsFilesAndRecords) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(2048, 8);
  CFileNode* file = NewFileNode();
  CNTFSFileProperties* p = NewNtfsFileProperties();
  CNoneResidentNTFSDataRunList runs;
  runs.AddRun(new DATA_RUN{30, 3});
  p->SetPackedRuns(PackRunList(&runs));
  p->m_size = 3 * 4096;
  p->SetRecordSector(2048 + 16 * 8 + 2);
  file->m_properties = p;
  root->AddChild(file);
  ClusterBitVector bits(100, false);
  CClusterUseBitMap* map = CreateClusterUseBitMap(root, &bits, 100);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(SetBits(bits), (std::vector<int>{16, 30, 31, 32}));
  EXPECT_TRUE(map->IsClusterUsed(2048 + 31 * 8));
  EXPECT_FALSE(map->IsClusterUsed(2048 + 33 * 8));
  delete map;
  root->SetFileSystemInfo(2048, 0);
  EXPECT_EQ(CreateClusterUseBitMap(root, &bits, 100), nullptr);
  FreeFileTreeAll(root);
}

TEST_F(RawTreeTest, BitmapLeavesOutHitsInUsedClustersAndOutsideThePartition) {
  ClusterBitVector bits(10, false);
  bits[2] = true;
  ClusterMarkContext c;
  c.pBits = &bits;
  c.u64StartSector = 100;
  c.bySectorsPerCluster = 4;
  c.u64ClusterCount = 10;
  CClusterUseBitMap map(c);
  Hit(100 + 2 * 4 + 1, kJpg, 512);  // a used cluster
  Hit(100 + 3 * 4, kJpg, 512);      // free
  Hit(99, kJpg, 512);               // before the partition
  Hit(100 + 10 * 4, kJpg, 512);     // past its clusters
  ListIterator<CRawFileInfo*> it(&hits);
  EXPECT_EQ(CountUnusedRawHits(&it, &map), 1u);
  CFileSystemNode* root = Build(&map);
  ASSERT_NE(root, nullptr);
  treetest::Walk w = WalkTree(root);
  EXPECT_EQ(w.nodes, 2u);
  std::unique_ptr<IDataRunList> runs(w.byPath["JPG/FILE001.JPG"]->m_properties->GetDataRunList());
  EXPECT_EQ(runs->GetFirstRun()->start, 112u);
  FreeFileTreeAll(root);
}

}  // namespace
