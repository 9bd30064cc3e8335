/*
 * Tests BuildDeletedFilesTree and the CFileStateFilter it selects files with. On fixture images
 * the view is compared with a separate walk of the source tree and with the manifest of what was
 * put on the image; hand-made trees check the sibling order, the folders left out and a very deep
 * chain. A view shares its properties with its source, so the tests that build one free it first,
 * through a root marked ROOT_VIEW_SHARED, and the source last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/findsearch/file_filter.h"
#include "app/wizard/deleted_files_view.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

// Leaf and folder paths of a subtree, duplicates kept, in walk order.
struct Paths {
  std::vector<std::string> files, folders;
  std::map<std::string, IFileProperties*> props;
};

// Walks with its own stack instead of recursion, so the depth of a tree cannot exhaust the call
// stack. The sorting makes two trees comparable although the view reverses the order of siblings.
void Collect(CFileNode* root, Paths* out) {
  std::vector<std::pair<CFileNode*, std::string>> stack;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, ""});
  while (!stack.empty()) {
    auto [n, prefix] = stack.back();
    stack.pop_back();
    std::string path = prefix + "/" + n->m_properties->GetName();
    // Of two nodes with the same path the one visited last stays in props, while both stay in the
    // lists.
    out->props[path] = n->m_properties;
    // A node with children is a folder whatever its attributes say; one without children is told
    // from a file by the directory bit.
    if (n->m_firstChild) {
      out->folders.push_back(path);
      for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, path});
    } else if (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) {
      out->folders.push_back(path);
    } else {
      out->files.push_back(path);
    }
  }
  std::sort(out->files.begin(), out->files.end());
  std::sort(out->folders.begin(), out->folders.end());
}

// Leaves the decision to the real filter and only counts, so a test can show that the builder asks
// about no folder.
class CountingFilter : public CFileStateFilter {
 public:
  bool Match(IFileProperties* p) override {
    ++calls;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) ++folderCalls;
    return CFileStateFilter::Match(p);
  }
  int calls = 0, folderCalls = 0;
};

CFileSystemNode* BuildSource(const std::string& image, IStorageDevice* dev) {
  // Picks the builder by the image's name: what is neither ntfs.img nor begins with "ext" is built
  // as FAT, and as FAT32 just for fat32.img.
  if (image == "ntfs.img") {
    NtfsTreeBuildParams params;
    return BuildNtfsFileTree(params, dev, nullptr);
  }
  if (image.compare(0, 3, "ext") == 0) {
    Ext2TreeBuilder builder;
    return BuildExt2FileTree(dev, nullptr, &builder);
  }
  FatPartitionRecord rec = MakeFatQuickBuildRecord(image == "fat32.img" ? FS_FAT32 : FS_FAT16);
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(nullptr, rec, dev, &params, FALSE);  // as page 1 asks
}

class DeletedViewImageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DeletedViewImageTest, HoldsExactlyTheDeletedFiles) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  ResetScanSettingsForTests();
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  CFileSystemNode* source = BuildSource(image, &dev);
  ASSERT_NE(nullptr, source);
  source->SetLabel("the label");

  CountingFilter filter;
  CFileSystemNode* view = BuildDeletedFilesTree(source, &filter);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(0, filter.folderCalls);  // folders are never tested
  EXPECT_STREQ(source->m_properties->GetName(), view->m_properties->GetName());
  EXPECT_STREQ("the label", view->GetLabel());
  EXPECT_EQ(source->GetFileSystemType(), view->GetFileSystemType());
  // The two start sectors begin different, so the comparison fails if neither call writes its
  // output.
  uint64_t s1 = 0, s2 = 1;
  int c1 = 0, c2 = 0;
  source->GetFileSystemInfo(&s1, &c1);
  view->GetFileSystemInfo(&s2, &c2);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(c1, c2);
  FILE_SYSTEM_ROOT_INFO info;
  view->GetRootInfo(&info);
  EXPECT_EQ(uint32_t(ROOT_VIEW_SHARED), info.viewKind);

  // The view's files are the source's leaves that pass, each sharing its
  // properties; its folders are exactly those on the way to them.
  Paths src, got;
  Collect(source, &src);
  Collect(view, &got);
  std::vector<std::string> expectedFiles, expectedFolders;
  for (const std::string& f : src.files)
    if (CFileStateFilter().Match(src.props[f])) expectedFiles.push_back(f);
  // For "/a/b/c.txt" the search begins past the leading slash and yields "/a" and "/a/b". Files of
  // one folder repeat these, hence the sort and unique below.
  for (const std::string& f : expectedFiles)
    for (size_t p = f.find('/', 1); p != std::string::npos; p = f.find('/', p + 1)) expectedFolders.push_back(f.substr(0, p));
  std::sort(expectedFolders.begin(), expectedFolders.end());
  expectedFolders.erase(std::unique(expectedFolders.begin(), expectedFolders.end()), expectedFolders.end());
  EXPECT_EQ(expectedFiles, got.files);
  EXPECT_EQ(expectedFolders, got.folders);
  // Compares pointers, not contents: the view must hold the source's very property objects.
  for (const auto& kv : got.props) EXPECT_EQ(src.props[kv.first], kv.second) << kv.first;

  // Against what was put in: every deleted file whose data survived is there
  // (by its content where the runs read it plainly, else by its path); no
  // live file is.
  std::map<std::string, int> viewHashes;
  std::set<std::string> viewPaths;
  treetest::Walk w = treetest::WalkTree(view);
  for (const auto& kv : w.byPath) {
    if (kv.second->m_firstChild || (kv.second->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY)) continue;
    EXPECT_TRUE(kv.second->m_properties->GetState() & FILE_STATE_DELETED) << kv.first;
    viewPaths.insert(kv.first);
    std::vector<uint8_t> data;
    if (treetest::ReadThroughRuns(&dev, kv.second, &data)) ++viewHashes[lmxtest::Sha256Hex(data)];
  }
  // Content that was put in both as a live and as a deleted file cannot tell which of them the
  // view holds. Its hash turns into "both" and the checks below skip it.
  std::map<std::string, std::string> stateByHash;
  int deleted = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file" || e.size == 0) continue;
    std::string& s = stateByHash[e.sha256];
    s = s.empty() ? e.state : (s == e.state ? s : "both");
  }
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file" || e.size == 0 || stateByHash[e.sha256] == "both") continue;
    const bool byPath = viewPaths.count(treetest::StoredPath(e.path)) != 0;
    if (e.state == "deleted" && e.intact) {
      EXPECT_TRUE(byPath || viewHashes.count(e.sha256)) << e.path;
      ++deleted;
    } else if (e.state == "live") {
      EXPECT_FALSE(byPath || viewHashes.count(e.sha256)) << e.path;
    }
  }
  // Keeps the test from passing on a manifest that names hardly any deleted file, where the loop
  // above would check next to nothing.
  EXPECT_GT(deleted, 1);

  // Freed through its "Root", the view leaves the source whole.
  CFileSystemNode* root = CreateRootNode();
  EXPECT_STREQ("Root", root->m_properties->GetName());
  EXPECT_EQ(FILE_ATTR_DIRECTORY, root->m_properties->GetAttributes());
  FILE_SYSTEM_ROOT_INFO ri;
  root->GetRootInfo(&ri);
  // The shared mark tells the freeing code that the view's properties belong to the source. It
  // must be set before FreeFileTree; the second Collect then reads the source's names to show that
  // they survived.
  ri.viewKind = ROOT_VIEW_SHARED;
  root->SetRootInfo(&ri);
  root->AddChild(view);
  FreeFileTree(root);
  Paths again;
  Collect(source, &again);
  EXPECT_EQ(src.files, again.files);
  FreeFileTree(source);
}

INSTANTIATE_TEST_SUITE_P(Images, DeletedViewImageTest,
                         ::testing::Values("ntfs.img", "fat16.img", "fat32.img", "ext2-256.img"));

// Properties with a given state and attributes.
CRAWFileProperties* Props(const char* name, uint16_t state, uint16_t attributes) {
  CRAWFileProperties* p = new CRAWFileProperties();
  p->SetName(name);
  p->m_state = static_cast<uint8_t>(state);
  p->m_attributes = attributes;
  return p;
}
CFileNode* Node(const char* name, uint16_t state, uint16_t attributes) {
  CFileNode* n = NewFileNode();
  n->m_properties = Props(name, state, attributes);
  return n;
}

TEST(DeletedFilesView, ThreeFoldersDeepAndEmptyFoldersLeftOut) {
  CFileSystemNode* source = NewFileSystemNode();
  source->m_properties = Props("vol", 0, 0x10);
  CFileNode* a = Node("a", 0, 0x10);
  CFileNode* b = Node("b", 0, 0x10);
  CFileNode* c = Node("c", 0, 0x10);
  source->AddChild(a);
  a->AddChild(b);
  b->AddChild(c);
  c->AddChild(Node("gone.txt", 1, 0x20));
  c->AddChild(Node("live.txt", 0, 0x20));
  a->AddChild(Node("empty", 1, 0x10));          // a deleted, empty folder
  CFileNode* d = Node("d", 0, 0x10);            // a folder with live files only
  source->AddChild(d);
  // State 8 has no bit in the filter's default mask, so x counts as live, while 1, 2 and 4 pass.
  d->AddChild(Node("x", 8, 0));
  source->AddChild(Node("top1", 2, 0));
  source->AddChild(Node("top2", 4, 0));         // in front of top1 in the source

  CFileStateFilter filter;
  CFileSystemNode* view = BuildDeletedFilesTree(source, &filter);
  Paths got;
  Collect(view, &got);
  EXPECT_EQ((std::vector<std::string>{"/a/b/c/gone.txt", "/top1", "/top2"}), got.files);
  EXPECT_EQ((std::vector<std::string>{"/a", "/a/b", "/a/b/c"}), got.folders);
  EXPECT_EQ(a->m_properties, got.props["/a"]);
  // Reversed: the source's first child (top2) comes last.
  std::vector<std::string> order;
  for (CFileNode* n = view->m_firstChild; n; n = n->m_nextSibling) order.push_back(n->m_properties->GetName());
  // AddChild puts a node in front, so the source runs top2, top1, d, a. Added to the view in that
  // order they end up as a, top1, top2, with d left out.
  EXPECT_EQ((std::vector<std::string>{"a", "top1", "top2"}), order);
  EXPECT_EQ(view, view->m_firstChild->m_parent);

  // Nothing passes: a view root with no children.
  CFileStateFilter none;
  // A mask of 0 shares no bit with any state, so even the deleted file is refused.
  none.m_mask = 0;
  CFileSystemNode* empty = BuildDeletedFilesTree(source, &none);
  EXPECT_EQ(nullptr, empty->m_firstChild);

  // Both views go before the source, whose properties they point to; FreeFileTreeAll then frees
  // the source together with those properties.
  for (CFileSystemNode* v : {view, empty}) {
    CFileSystemNode* root = CreateRootNode();
    FILE_SYSTEM_ROOT_INFO ri;
    root->GetRootInfo(&ri);
    ri.viewKind = ROOT_VIEW_SHARED;
    root->SetRootInfo(&ri);
    root->AddChild(v);
    FreeFileTree(root);
  }
  FreeFileTreeAll(source);
}

TEST(DeletedFilesView, AHundredThousandDeepChainIsCopied) {
  // Deep enough that a copy or a free that called itself for each level would be likely to run out
  // of stack.
  const int depth = 100000;
  CFileSystemNode* source = NewFileSystemNode();
  source->m_properties = Props("vol", 0, 0x10);
  CFileNode* at = source;
  for (int i = 0; i < depth; ++i) {
    CFileNode* f = Node("f", 0, 0x10);
    at->AddChild(f);
    at = f;
  }
  at->AddChild(Node("deep.bin", 1, 0));
  CFileStateFilter filter;
  CFileSystemNode* view = BuildDeletedFilesTree(source, &filter);
  int levels = 0;
  CFileNode* n = view->m_firstChild;
  // The walk stops at the first node without children, so the folders are counted and n rests on
  // deep.bin.
  for (; n && n->m_firstChild; n = n->m_firstChild) ++levels;
  EXPECT_EQ(depth, levels);
  ASSERT_NE(nullptr, n);
  EXPECT_STREQ("deep.bin", n->m_properties->GetName());
  CFileSystemNode* root = CreateRootNode();
  FILE_SYSTEM_ROOT_INFO ri;
  root->GetRootInfo(&ri);
  ri.viewKind = ROOT_VIEW_SHARED;
  root->SetRootInfo(&ri);
  root->AddChild(view);
  FreeFileTree(root);
  FreeFileTreeAll(source);
}

TEST(FileStateFilter, MaskAndValidBit) {
  // A state passes when it shares a bit with the mask, and mask -1 takes any state; without bit
  // 0x40 in the valid fields nothing passes. So mask 7 refuses state 8, as 7 & 8 is 0, mask -1
  // takes state 0, and 0x3F fails even with mask -1.
  struct Case {
    int32_t mask;
    uint16_t state;
    uint32_t valid;
    bool pass;
  } cases[] = {
      {7, 1, 0x40, true},  {7, 0, 0x40, false}, {7, 8, 0x40, false}, {7, 2, 0x40, true}, {7, 4, 0x40, true},
      {1, 2, 0x40, false}, {-1, 0, 0x40, true}, {-1, 1, 0x3F, false}, {7, 1, 0, false},
  };
  for (const Case& c : cases) {
    MY_FILE_PROPERTIES r = {};
    r.state = c.state;
    r.validFields = c.valid;
    std::unique_ptr<CPlainFileProperties> p(CPlainFileProperties::Create(&r));
    CFileStateFilter f;
    f.m_mask = c.mask;
    EXPECT_EQ(c.pass, f.Match(p.get())) << c.mask << " " << c.state << " " << c.valid;
  }
}

}  // namespace
