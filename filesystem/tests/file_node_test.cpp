/*
 * Exercises the tree of files, folders and file system nodes: linking, check marks, selection
 * totals, storing and release. Small builders make nodes with properties, and a holder frees a
 * whole tree when a test ends. Toggling a node changes states below and above it and adjusts the
 * totals kept in file system nodes, which the tests compare with a full recount. The remaining
 * tests cover the byte layout of a node's record, who owns properties that two trees share, and
 * trees too deep for recursion.
 */
#include "filesystem/file_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_stream.h"

namespace {

CPlainFileProperties* Props(const char* name, uint16_t attributes, uint64_t size = 0, uint8_t check = 0) {
  MY_FILE_PROPERTIES rec;
  std::memset(&rec, 0, sizeof rec);
  // Copying one byte less than the buffer into a zeroed record keeps the name terminated. A longer
  // name is cut, and the length is taken from the cut copy.
  std::strncpy(rec.name, name, sizeof rec.name - 1);
  rec.nameLength = static_cast<uint32_t>(std::strlen(rec.name));
  rec.attributes = attributes;
  rec.size = size;
  rec.checkState = check;
  return CPlainFileProperties::Create(&rec);
}

// With a null parent the node becomes a root that the caller must free. Otherwise it goes to the
// front of the parent's children, so siblings end up in reverse order of creation.
CFileNode* File(CFileNode* parent, const char* name, uint64_t size, uint16_t extra = 0) {
  CFileNode* n = NewFileNode();
  n->m_properties = Props(name, FILE_ATTR_ARCHIVE | extra, size);
  if (parent) parent->AddChild(n);
  return n;
}

CFileNode* Folder(CFileNode* parent, const char* name) {
  CFileNode* n = NewFileNode();
  // The size of 4096 is there to be ignored: the byte totals expected below would be wrong if
  // folders were counted.
  n->m_properties = Props(name, FILE_ATTR_DIRECTORY, 4096);
  if (parent) parent->AddChild(n);
  return n;
}

CFileSystemNode* Volume(CFileNode* parent, const char* name) {
  CFileSystemNode* n = NewFileSystemNode();
  // The directory attribute makes a volume take its check state from its children, as a folder
  // does.
  n->m_properties = Props(name, FILE_ATTR_DIRECTORY);
  if (parent) parent->AddChild(n);
  return n;
}

uint8_t Check(CFileNode* n) { return n->m_properties->GetCheckState(); }

std::string Name(CFileNode* n) { return n->m_properties->GetName(); }

// Releases all the nodes under the root and not just the root itself, also when a failed ASSERT
// leaves the test early.
struct TreeFree {
  void operator()(CFileNode* root) const { FreeFileTree(root); }
};
typedef std::unique_ptr<CFileNode, TreeFree> Tree;

TEST(FileNodes, NewNodes) {
  std::unique_ptr<CFileNode> n(NewFileNode());
  EXPECT_EQ(nullptr, n->m_parent);
  EXPECT_EQ(nullptr, n->m_firstChild);
  EXPECT_EQ(nullptr, n->m_nextSibling);
  EXPECT_EQ(nullptr, n->m_properties);
  EXPECT_EQ(0, n->IsFileSystemNode());
  MemoryRSData s;
  // A plain node has no record of its own: saving and loading return 0 and leave the stream empty.
  EXPECT_EQ(0, n->Save(&s));
  EXPECT_EQ(0, n->Load(&s));
  EXPECT_TRUE(s.Bytes().empty());

  std::unique_ptr<CFileSystemNode> fs(NewFileSystemNode());
  EXPECT_EQ(1, fs->IsFileSystemNode());
  EXPECT_EQ(FS_UNKNOWN, fs->GetFileSystemType());
  EXPECT_EQ(nullptr, fs->GetLabel());
  FILE_SELECTION_SUMMARY sum;
  // Filled with a nonzero pattern first, so the zeros checked below must have been written by the
  // call.
  std::memset(&sum, 0xAA, sizeof sum);
  fs->GetSelectionSummary(&sum);
  EXPECT_EQ(0u, sum.files + sum.checkedFiles + sum.bytes + sum.encryptedFiles);
  FILE_SYSTEM_ROOT_INFO info;
  fs->GetRootInfo(&info);
  EXPECT_EQ(0u, info.viewKind);
}

// Adding a, b and c gives the chain c, b, a. Unlinking is tried on a middle child and on the first
// one, because the first also has to move the parent's m_firstChild.
TEST(FileNodes, ChildrenGoToTheFront) {
  Tree root(Folder(nullptr, "root"));
  CFileNode* a = File(root.get(), "a", 1);
  CFileNode* b = File(root.get(), "b", 1);
  CFileNode* c = File(root.get(), "c", 1);
  EXPECT_EQ(c, root->m_firstChild);
  EXPECT_EQ(b, c->m_nextSibling);
  EXPECT_EQ(a, b->m_nextSibling);
  EXPECT_EQ(root.get(), a->m_parent);

  // A node that is not a child of the given parent makes unlinking return 0. The same holds for b
  // once it has been taken out.
  CFileNode stranger;
  EXPECT_EQ(0, UnlinkChildNode(root.get(), &stranger));
  EXPECT_EQ(1, UnlinkChildNode(root.get(), b));
  EXPECT_EQ(nullptr, b->m_parent);
  EXPECT_EQ(nullptr, b->m_nextSibling);
  EXPECT_EQ(a, c->m_nextSibling);
  EXPECT_EQ(0, UnlinkChildNode(root.get(), b));
  EXPECT_EQ(1, UnlinkChildNode(root.get(), c));
  EXPECT_EQ(a, root->m_firstChild);
  // Unlinked nodes are out of reach of the root's holder, so they have to be freed here.
  FreeFileTree(b);
  FreeFileTree(c);
}

// Children are listed before their parent, and the given root comes last.
TEST(FileNodes, PostOrder) {
  Tree root(Folder(nullptr, "r"));
  CFileNode* x = Folder(root.get(), "x");
  File(x, "x1", 1);
  File(x, "x2", 1);
  File(root.get(), "y", 1);
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root.get(), nodes);
  std::string order;
  for (CFileNode* n : nodes) order += Name(n) + " ";
  EXPECT_EQ("y x2 x1 x r ", order);  // chain order is reverse insertion
  nodes.clear();
  CollectSubtreeNodes(nullptr, nodes);
  EXPECT_TRUE(nodes.empty());
}

// A node without file system data of its own takes it from the nearest file system node above. The
// lookup does not go the other way: what is set on C leaves the enclosing root unknown.
TEST(FileNodes, FileSystemLookup) {
  Tree top(Volume(nullptr, "Root"));
  CFileSystemNode* vol = Volume(top.get(), "C");
  vol->SetFileSystemInfo(2048, 8);
  vol->SetFileSystemType(FS_NTFS);
  CFileNode* dir = Folder(vol, "dir");
  CFileNode* f = File(dir, "f", 1);
  uint64_t start = 1;
  int spc = 1;
  EXPECT_TRUE(f->GetFileSystemInfo(&start, &spc));
  EXPECT_EQ(2048u, start);
  EXPECT_EQ(8, spc);
  EXPECT_EQ(FS_NTFS, f->GetFileSystemType());
  EXPECT_EQ(FS_NTFS, vol->GetFileSystemType());
  EXPECT_EQ(FS_UNKNOWN, top->GetFileSystemType());

  std::unique_ptr<CFileNode> lone(NewFileNode());
  start = 5;
  spc = 5;
  // With no file system node above, the call fails and also clears both outputs, so the earlier
  // values of 5 do not survive.
  EXPECT_FALSE(lone->GetFileSystemInfo(&start, &spc));
  EXPECT_EQ(0u, start);
  EXPECT_EQ(0, spc);
  EXPECT_EQ(FS_UNKNOWN, lone->GetFileSystemType());
}

// ---- check states ----

// Tri-state cases: children's states -> the folder's state.
TEST(CheckStates, TriStateTable) {
  // The states are 0 for unchecked, 1 for partly checked and 2 for checked. One partial child is
  // enough to make the folder partial, as {1, 2} shows, and an empty folder counts as unchecked.
  struct {
    std::vector<uint8_t> children;
    uint8_t folder;
  } cases[] = {
      {{}, 0},        {{0}, 0},       {{2}, 2},    {{1}, 1},       {{0, 0}, 0},
      {{2, 0}, 1},    {{2, 2}, 2},    {{1, 2}, 1}, {{0, 1, 0}, 1}, {{2, 2, 2, 2}, 2},
  };
  for (auto& c : cases) {
    Tree folder(Folder(nullptr, "d"));
    for (uint8_t s : c.children) File(folder.get(), "f", 1)->m_properties->SetCheckState(s);
    EXPECT_EQ(c.folder, ComputeFolderCheckState(folder.get()));
    // Starts from a wrong state on purpose, so that the update has to write its result even where
    // the right answer is 0.
    folder->m_properties->SetCheckState(2);
    EXPECT_EQ(1, UpdateFolderCheckStates(folder.get()));
    EXPECT_EQ(c.folder, Check(folder.get()));
  }
  EXPECT_EQ(0, ComputeFolderCheckState(nullptr));
}

// A fixed tree and a sequence of toggles with the states they leave:
//   vol
//    +- docs (a 10, b 20 compressed, sub (c 30 encrypted))
//    +- e 40
struct ToggleFixture {
  // Owns all the nodes; vol and the map only point into it.
  Tree tree;
  CFileSystemNode* vol;
  std::map<std::string, CFileNode*> n;
  ToggleFixture() : tree(Volume(nullptr, "vol")) {
    vol = static_cast<CFileSystemNode*>(tree.get());
    n["vol"] = vol;
    n["e"] = File(vol, "e", 40);
    n["docs"] = Folder(vol, "docs");
    n["sub"] = Folder(n["docs"], "sub");
    n["c"] = File(n["sub"], "c", 30, FILE_ATTR_ENCRYPTED);
    n["b"] = File(n["docs"], "b", 20, FILE_ATTR_COMPRESSED);
    n["a"] = File(n["docs"], "a", 10);
    // Toggling adjusts stored totals, so they have to be counted once beforehand. The 4 files and
    // 100 bytes expected after the steps come from here.
    vol->UpdateSelectionSummary();
  }
  // Gives one digit per node in a fixed order. "1120000" means that a is checked and that docs and
  // vol above it are partial.
  std::string States() {
    std::string s;
    for (const char* k : {"vol", "docs", "a", "b", "sub", "c", "e"}) s += std::to_string(Check(n[k]));
    return s;
  }
};

TEST(CheckStates, ToggleTable) {
  // Steps run one after another on the same tree, so each expects the outcome of all the steps
  // before it as well.
  struct Step {
    const char* node;
    const char* states;  // vol docs a b sub c e
    uint32_t checkedFiles;
    uint64_t checkedBytes;
  };
  // A folder at 0 or 1 goes to 2 with everything below it, and one at 2 goes to 0. In the third
  // case unchecking c leaves sub with no checked child, so it turns 0, docs and vol turn 1, and
  // the checked bytes drop from 100 to 100 - 30 = 70.
  struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"check one file", {{"a", "1120000", 1, 10}}},
      {"check a folder", {{"docs", "1222220", 3, 60}}},
      {"check everything, uncheck one file", {{"vol", "2222222", 4, 100}, {"c", "1122002", 3, 70}}},
      {"folder whose last child is unchecked turns 0", {{"c", "1100220", 1, 30}, {"c", "0000000", 0, 0}}},
      {"partial folder checks fully", {{"a", "1120000", 1, 10}, {"docs", "1222220", 3, 60}}},
      {"checked folder unchecks its subtree", {{"docs", "1222220", 3, 60}, {"docs", "0000000", 0, 0}}},
      {"all files one by one", {{"a", "1120000", 1, 10}, {"b", "1122000", 2, 30}, {"c", "1222220", 3, 60},
                                {"e", "2222222", 4, 100}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToggleFixture f;
    for (const Step& s : c.steps) {
      // FALSE applies the toggle to the subtree, the folders above and the totals. TRUE would
      // change the one node only.
      EXPECT_EQ(1, f.vol->ToggleCheck(f.n[s.node], FALSE));
      EXPECT_EQ(s.states, f.States()) << s.node;
      FILE_SELECTION_SUMMARY sum;
      f.vol->GetSelectionSummary(&sum);
      EXPECT_EQ(s.checkedFiles, sum.checkedFiles) << s.node;
      EXPECT_EQ(s.checkedBytes, sum.checkedBytes) << s.node;
      EXPECT_EQ(4u, sum.files);
      EXPECT_EQ(100u, sum.bytes);
      // The toggled counters agree with a full recount.
      FILE_SELECTION_SUMMARY recount;
      SumSubtree(0, 0, f.vol, &recount);
      // Comparing the whole structure also covers the compressed and encrypted counters, which the
      // steps do not list.
      EXPECT_EQ(0, std::memcmp(&recount, &sum, sizeof sum)) << s.node;
    }
  }
}

TEST(CheckStates, SummaryCountsFilesOnly) {
  ToggleFixture f;
  // The old properties are deleted by hand because replacing the pointer does not free them.
  delete f.n["docs"]->m_properties;
  f.n["docs"]->m_properties = Props("docs", FILE_ATTR_DIRECTORY | FILE_ATTR_COMPRESSED, 999999);
  f.vol->UpdateSelectionSummary();
  FILE_SELECTION_SUMMARY s;
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(4u, s.files);
  EXPECT_EQ(100u, s.bytes);  // the folder's size is not counted
  // Only b counts. The docs folder now carries the compressed attribute too, but folders stay out
  // of this counter as well.
  EXPECT_EQ(1u, s.compressedFiles);
  EXPECT_EQ(1u, s.encryptedFiles);
  // Toggling the folder sub reaches c, the one encrypted file.
  f.vol->ToggleCheck(f.n["sub"], FALSE);
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(1u, s.checkedEncryptedFiles);
  EXPECT_EQ(0u, s.checkedCompressedFiles);
  f.vol->ToggleCheck(f.n["b"], FALSE);
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(1u, s.checkedCompressedFiles);
  f.vol->ToggleCheck(f.n["vol"], FALSE);  // partly checked: checks everything
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(4u, s.checkedFiles);
  EXPECT_EQ(100u, s.checkedBytes);
  f.vol->ToggleCheck(f.n["vol"], FALSE);  // unchecks everything
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(0u, s.checkedFiles + s.checkedBytes + s.checkedCompressedFiles + s.checkedEncryptedFiles);
  EXPECT_EQ(4u, s.files);
}

// A node-only toggle leaves the folders and totals stale. They become right again only after a
// pass over the folder states and a recount, which then gives 10 + 20 = 30 bytes.
TEST(CheckStates, NodeOnlyChangesNothingElse) {
  ToggleFixture f;
  f.vol->ToggleCheck(f.n["a"], TRUE);
  f.vol->ToggleCheck(f.n["b"], TRUE);
  EXPECT_EQ("0022000", f.States());
  FILE_SELECTION_SUMMARY s;
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(0u, s.checkedFiles);
  UpdateFolderCheckStates(f.vol);
  f.vol->UpdateSelectionSummary();
  EXPECT_EQ("1122000", f.States());
  f.vol->GetSelectionSummary(&s);
  EXPECT_EQ(2u, s.checkedFiles);
  EXPECT_EQ(30u, s.checkedBytes);
  // A file is never changed by the folder pass.
  EXPECT_EQ(1, UpdateFolderCheckStates(f.n["a"]));
  // Only a null node returns 0; a file returns 1 even though nothing changes.
  EXPECT_EQ(0, UpdateFolderCheckStates(nullptr));
}

TEST(CheckStates, NestedFileSystemNodes) {
  Tree top(Volume(nullptr, "Root"));
  CFileSystemNode* root = static_cast<CFileSystemNode*>(top.get());
  CFileSystemNode* c = Volume(root, "C");
  CFileSystemNode* d = Volume(root, "D");
  File(c, "c1", 100);
  File(c, "c2", 200);
  File(d, "d1", 5);
  c->UpdateSelectionSummary();
  d->UpdateSelectionSummary();
  root->UpdateSelectionSummary();
  // A toggle made through the outer root must reach the totals of both the root and C, while D
  // keeps its own untouched.
  root->ToggleCheck(c, FALSE);
  FILE_SELECTION_SUMMARY s;
  c->GetSelectionSummary(&s);
  EXPECT_EQ(2u, s.checkedFiles);
  EXPECT_EQ(300u, s.checkedBytes);
  EXPECT_EQ(2u, s.files);
  root->GetSelectionSummary(&s);
  EXPECT_EQ(2u, s.checkedFiles);
  EXPECT_EQ(3u, s.files);
  EXPECT_EQ(1, Check(root));
  d->GetSelectionSummary(&s);
  EXPECT_EQ(0u, s.checkedFiles);
  // A stale summary (node-only changes never recounted) does not wrap below 0.
  root->ToggleCheck(c->m_firstChild, TRUE);
  root->ToggleCheck(c->m_firstChild, TRUE);
  // The two node-only toggles above cancel out, so both files of C are still checked while its
  // totals are forced to 0. Unchecking C would then take 2 files and 300 bytes from 0, and the
  // unsigned counters have to stay at 0.
  c->m_summary.checkedFiles = 0;
  c->m_summary.checkedBytes = 0;
  root->ToggleCheck(c, FALSE);
  c->GetSelectionSummary(&s);
  EXPECT_EQ(0u, s.checkedFiles);
  EXPECT_EQ(0u, s.checkedBytes);
}

// Setting a mark returns the one it replaces. A null node or one without properties also gives 0,
// which callers cannot tell from an earlier mark of 0.
TEST(CheckStates, MarksThroughTheRoot) {
  ToggleFixture f;
  EXPECT_EQ(0, f.vol->SetNodeMark(nullptr, 3));
  CFileNode bare;
  EXPECT_EQ(0, f.vol->SetNodeMark(&bare, 3));
  EXPECT_EQ(0, f.vol->SetNodeMark(f.n["a"], 3));
  EXPECT_EQ(3, f.vol->SetNodeMark(f.n["a"], 4));
  EXPECT_EQ(4, f.n["a"]->m_properties->GetMark());
}

// ---- labels and the node record ----

TEST(FileSystemNodeRecord, Labels) {
  std::unique_ptr<CFileSystemNode> n(NewFileSystemNode());
  const std::string sixty(60, 'L');
  n->SetLabel(sixty.c_str());
  EXPECT_EQ(40u, n->GetLabelLength());
  EXPECT_EQ(std::string(40, 'L'), n->GetLabel());
  // A label is a name: forty characters, whole, whatever their bytes.
  std::string cyrillic;
  // Each character is two bytes, so the 45 make 90 bytes. Cutting at forty characters leaves 80
  // bytes, and GetLabelLength reports bytes, not characters.
  for (int i = 0; i < 45; ++i) cyrillic += "\xD0\x94";
  n->SetLabel(cyrillic.c_str());
  EXPECT_EQ(80u, n->GetLabelLength());
  EXPECT_EQ(cyrillic.substr(0, 80), n->GetLabel());
  n->SetLabel("DATA");
  EXPECT_STREQ("DATA", n->GetLabel());
  // A null label removes the old one, and GetLabel then returns null instead of an empty string.
  n->SetLabel(nullptr);
  EXPECT_EQ(nullptr, n->GetLabel());
  EXPECT_EQ(0u, n->GetLabelLength());
}

TEST(FileSystemNodeRecord, LayoutAndRoundTrip) {
  std::unique_ptr<CFileSystemNode> n(NewFileSystemNode());
  n->m_summary = {7, 5, 7000, 5000, 2, 1, 3, 3};
  n->SetFileSystemInfo(0x0102030405ull, 8);
  n->SetFileSystemType(FS_FAT32);
  n->SetLabel("BACKUP");
  FILE_SYSTEM_ROOT_INFO view = {};
  view.viewKind = 2;
  n->SetRootInfo(&view);
  MemoryRSData s;
  EXPECT_EQ(1, n->Save(&s));
  // Numbers are little-endian: 0x58, 0x1B is 0x1B58 = 7000. The checked counters are written as 0
  // although the node holds 5, 5000, 1 and 3. The fixed part ends at byte 60 with the label's
  // length, and the label follows without a terminator.
  const std::vector<uint8_t> want = {
      7, 0, 0, 0,  0, 0, 0, 0,  0x58, 0x1B, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
      2, 0, 0, 0,  0, 0, 0, 0,  3, 0, 0, 0,  0, 0, 0, 0,
      0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0,  8, 0, 0, 0,  2, 0, 0, 0,  6, 0, 0, 0,
      'B', 'A', 'C', 'K', 'U', 'P'};
  EXPECT_EQ(want, s.Bytes());
  EXPECT_EQ(60u + 6, s.Bytes().size());

  std::unique_ptr<CFileSystemNode> back(NewFileSystemNode());
  // Gives the node a label beforehand to show that loading replaces what was there.
  back->SetLabel("old");
  EXPECT_EQ(1, back->Load(&s));
  EXPECT_EQ(0u, s.Remaining());
  EXPECT_STREQ("BACKUP", back->GetLabel());
  EXPECT_EQ(6u, back->GetLabelLength());
  EXPECT_EQ(FS_FAT32, back->GetFileSystemType());
  uint64_t start;
  int spc;
  back->GetFileSystemInfo(&start, &spc);
  EXPECT_EQ(0x0102030405ull, start);
  EXPECT_EQ(8, spc);
  FILE_SELECTION_SUMMARY sum;
  back->GetSelectionSummary(&sum);
  EXPECT_EQ(7u, sum.files);
  EXPECT_EQ(7000u, sum.bytes);
  EXPECT_EQ(0u, sum.checkedFiles + sum.checkedBytes + sum.checkedCompressedFiles + sum.checkedEncryptedFiles);
  FILE_SYSTEM_ROOT_INFO info;
  back->GetRootInfo(&info);
  // The root view is not part of the record, so the loaded node has the default kind and not the 2
  // set before saving.
  EXPECT_EQ(0u, info.viewKind);

  std::unique_ptr<CFileSystemNode> unlabeled(NewFileSystemNode());
  MemoryRSData s2;
  unlabeled->Save(&s2);
  // Without a label the record is just the fixed part, with no bytes after the length.
  EXPECT_EQ(60u, s2.Bytes().size());
}

TEST(FileSystemNodeRecord, DamagedRecordsThrow) {
  std::unique_ptr<CFileSystemNode> n(NewFileSystemNode());
  n->SetLabel("VOLUME");
  MemoryRSData s;
  n->Save(&s);
  const std::vector<uint8_t> full = s.Bytes();
  // Cuts from 60 on keep the whole fixed part but lose some of the six label bytes, and they have
  // to throw like the shorter ones.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    MemoryRSData part(std::vector<uint8_t>(full.begin(), full.begin() + cut));
    CFileSystemNode back;
    EXPECT_THROW(back.Load(&part), CRSException) << cut;
  }
  struct {
    const char* what;
    size_t offset;
    uint32_t value;
  } damage[] = {
      {"label length 41", 56, 41},
      {"label length 0xFFFFFFFF", 56, 0xFFFFFFFFu},
      {"unknown type", 52, 100},
  };
  for (auto& d : damage) {
    std::vector<uint8_t> bytes = full;
    for (int i = 0; i < 4; ++i) bytes[d.offset + i] = static_cast<uint8_t>(d.value >> (8 * i));
    // The padding leaves enough bytes for a label of 41, so that case can fail only on the length
    // limit and not by reaching the end of the stream.
    bytes.resize(bytes.size() + 64, 'x');
    MemoryRSData bad(bytes);
    CFileSystemNode back;
    EXPECT_THROW(back.Load(&bad), CRSException) << d.what;
  }
}

// ---- release ----

TEST(Release, ViewSharesDeeperProperties) {
  // The owning tree.
  Tree owner(Volume(nullptr, "C"));
  CFileNode* dir = Folder(owner.get(), "dir");
  CFileNode* gone = File(dir, "gone.txt", 10);
  gone->m_properties->SetCheckState(0);

  // A view of it: its top and the view folder own their properties, the deeper
  // node shares the owner's.
  CFileSystemNode* view = Volume(nullptr, "view");
  FILE_SYSTEM_ROOT_INFO info = {};
  info.viewKind = ROOT_VIEW_SHARED;
  view->SetRootInfo(&info);
  CFileSystemNode* folder = Volume(view, "Deleted Files");
  folder->SetRootInfo(&info);
  CFileNode* shared = NewFileNode();
  // The same properties object now hangs in two trees. The view must leave it alone, or the
  // owner's holder would free it a second time at the end of the test.
  shared->m_properties = gone->m_properties;
  folder->AddChild(shared);

  FreeFileTree(view);
  // The owner's properties outlive the view (the sanitizer would see otherwise).
  EXPECT_EQ("gone.txt", Name(gone));
  EXPECT_EQ(10u, gone->m_properties->GetSize());
  // Freeing a null tree is allowed and does nothing.
  FreeFileTree(nullptr);
}

TEST(Release, NodesOnlyLeavesProperties) {
  CFileNode* root = Folder(nullptr, "r");
  CFileNode* f = File(root, "f", 1);
  // The pointers are saved first because the nodes that hold them are about to go. Deleting the
  // properties is then up to the caller.
  IFileProperties* a = root->m_properties;
  IFileProperties* b = f->m_properties;
  FreeFileTreeNodesOnly(root);
  EXPECT_EQ(1u, b->GetSize());
  delete a;
  delete b;
}

// ---- deep trees ----

TEST(DeepTrees, HundredThousandLevels) {
  // Deep enough that a walk using one stack frame per level could exhaust the stack. Lookup,
  // toggling, recounting, collecting and release all run over this chain.
  const int kDepth = 100000;
  Tree top(Volume(nullptr, "vol"));
  CFileSystemNode* vol = static_cast<CFileSystemNode*>(top.get());
  vol->SetFileSystemInfo(63, 4);
  CFileNode* parent = vol;
  for (int i = 0; i < kDepth; ++i) parent = Folder(parent, "d");
  CFileNode* leaf = File(parent, "leaf", 12);
  uint64_t start;
  int spc;
  EXPECT_TRUE(leaf->GetFileSystemInfo(&start, &spc));
  EXPECT_EQ(63u, start);
  vol->UpdateSelectionSummary();
  EXPECT_EQ(1u, vol->m_summary.files);

  vol->ToggleCheck(leaf, FALSE);  // every ancestor recomputed
  // Each folder has a single child, so the checked leaf makes every level fully checked and not
  // partial. Toggling the volume next therefore unchecks everything.
  EXPECT_EQ(2, Check(vol));
  EXPECT_EQ(1u, vol->m_summary.checkedFiles);
  vol->ToggleCheck(vol, FALSE);
  EXPECT_EQ(0, Check(leaf));
  EXPECT_EQ(0u, vol->m_summary.checkedFiles);

  // Setting the state directly on the leaf leaves the folders above at 0 until the pass below
  // recomputes them.
  leaf->m_properties->SetCheckState(2);
  EXPECT_EQ(1, UpdateFolderCheckStates(vol));
  EXPECT_EQ(2, Check(vol));

  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(vol, nodes);
  // The two extra nodes are the leaf and the volume itself.
  ASSERT_EQ(static_cast<size_t>(kDepth) + 2, nodes.size());
  EXPECT_EQ(leaf, nodes.front());
  EXPECT_EQ(vol, nodes.back());
  // Released by the Tree holder through FreeFileTree.
}

// ---- the whole tree through the stream ----

TEST(TreeState, RoundTripThroughTheStream) {
  CFileSystemNode* vol = NewFileSystemNode();
  Tree tree(vol);
  CNTFSFileProperties* vp = NewNtfsFileProperties();
  vp->m_attributes = FILE_ATTR_DIRECTORY;
  vol->m_properties = vp;
  vol->SetFileSystemInfo(2048, 8);
  vol->SetFileSystemType(FS_NTFS);
  vol->SetLabel("SYSTEM");
  const char* names[] = {"one.txt", "two.txt", "three.txt"};
  for (int i = 0; i < 3; ++i) {
    CFileNode* f = NewFileNode();
    CFATFileProperties* p = NewFatFileProperties();
    p->SetName(names[i]);
    p->m_size = 100 * (i + 1);
    // A temporary list: only its packed form is handed to the properties, and the list itself goes
    // away at the end of each round.
    CFATDataRunList l;
    DATA_RUN r = {static_cast<uint64_t>(10 * i + 3), 1};
    l.AddRun(&r);
    p->SetPackedRuns(PackRunList(&l));
    f->m_properties = p;
    vol->AddChild(f);
  }
  vol->UpdateSelectionSummary();
  // Checks one file before saving, so that the zero counters and states after loading show that
  // check marks are not stored.
  vol->ToggleCheck(vol->m_firstChild, FALSE);

  MemoryRSData s;
  treestream::SaveTree(vol, &s);
  Tree back(treestream::LoadTree(&s));
  EXPECT_EQ(0u, s.Remaining());
  ASSERT_EQ(1, back->IsFileSystemNode());
  CFileSystemNode* bv = static_cast<CFileSystemNode*>(back.get());
  EXPECT_STREQ("SYSTEM", bv->GetLabel());
  EXPECT_EQ(3u, bv->m_summary.files);
  EXPECT_EQ(600u, bv->m_summary.bytes);
  EXPECT_EQ(0u, bv->m_summary.checkedFiles);
  std::string chain;
  for (CFileNode* c = back->m_firstChild; c; c = c->m_nextSibling) {
    chain += Name(c) + " ";
    EXPECT_EQ(0, Check(c));
    uint64_t start;
    int spc;
    // Succeeds only if the loaded child is linked to its parent again, since the start sector
    // comes from the volume above it.
    c->GetFileSystemInfo(&start, &spc);
    EXPECT_EQ(2048u, start);
    // The caller owns the returned list, which is why it goes straight into a unique_ptr.
    std::unique_ptr<IDataRunList> runs(c->m_properties->GetDataRunList());
    ASSERT_TRUE(runs);
    ASSERT_TRUE(runs->GetFirstRun());
  }
  // Loading keeps the stored order of the siblings. Although children are added at the front, the
  // chain comes back as it was and not reversed.
  EXPECT_EQ("three.txt two.txt one.txt ", chain);
}

}  // namespace
