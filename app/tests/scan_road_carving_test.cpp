// The carved files of the whole-disk scan: the raw type tree, the scan's
// dialog without its timer, an image that holds nothing, an image without a
// file system and the carved files outside a wiped disk's partitions (see
// scan_road.h).
#include "app/findsearch/raw_type_tree.h"
#include "app/tests/scan_road.h"
#include "scan/raw_analyser.h"

namespace scanroad {
namespace {

// Follows carved files from the choice of raw types to the contents read back through the tree.
// The image tests scan an image from page 2, index the resulting tree by first data sector and
// compare size and SHA-256 with the planted files listed beside the image. What a dialog showed
// while it was up is recorded by callbacks in g_timerRun and g_stateDialogs and judged after the
// run. Tests that need fixture images skip without them, and those that leave page 2 return
// through Home with a scripted Yes.
TEST(RawTypeTreeUnderWine, TicksGroupsClicksAndTheIdsItCannotShow) {
  guitest::RecordingPage page;
  ASSERT_TRUE(page.CreatePage(500, 600));
  page.ShowWindow(SW_SHOW);
  CRawFileTypeTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, CRect(0, 0, 480, 560), &page, 7));
  std::vector<uint32_t> live;
  // The list holds each built-in id once, then a repeated 9 and an id outside the built-in range,
  // so the tree has to cope with both.
  for (uint32_t id = 1; id <= BuiltinRawTypeCount(); ++id) live.push_back(id);
  live.push_back(9);     // twice
  live.push_back(1000);  // a user's signature
  tree.BuildGroups(live);
  int groups = 0;
  for (HTREEITEM g = tree.GetRootItem(); g; g = tree.GetNextSiblingItem(g)) {
    ++groups;
    EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_TICKED, tree.GetState(g));
    // A tree view keeps the index of an item's state picture in bits 12 to 15 of its state, hence
    // the shift. Every group has to show picture 3 and report itself ticked, as nothing has been
    // unticked yet.
    EXPECT_EQ(3u, tree.GetItemState(g, TVIS_STATEIMAGEMASK) >> 12);
  }
  EXPECT_EQ(7, groups);
  HTREEITEM graphics = tree.GetRootItem();
  EXPECT_EQ("Graphics", std::string(tree.GetItemText(graphics)));
  HTREEITEM max = tree.GetChildItem(graphics);
  EXPECT_EQ(35u, CRawFileTypeTreeCtrl::IdOf(tree.GetItemData(max)));
  // A type item carries its id, while a group answers 0; that is what tells the two apart.
  EXPECT_EQ(0u, CRawFileTypeTreeCtrl::IdOf(tree.GetItemData(graphics)));
  // A click on the state picture of a type, then of its partly ticked group.
  tree.Expand(graphics, TVE_EXPAND);
  RECT rc;
  ASSERT_TRUE(tree.GetItemRect(max, &rc, TRUE));
  UINT flags = 0;
  CPoint at(rc.left - 8, (rc.top + rc.bottom) / 2);
  // The picture's place depends on indent and image size, so the loop walks left from the label
  // one pixel at a time until the hit test reports the state icon. If it reaches the edge without
  // a hit, the assertion below stops the test before a click goes astray.
  for (int x = rc.left - 1; x > 0; --x) {
    tree.HitTest(CPoint(x, at.y), &flags);
    if (flags & TVHT_ONITEMSTATEICON) {
      at.x = x;
      break;
    }
  }
  ASSERT_TRUE(flags & TVHT_ONITEMSTATEICON);
  tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_UNTICKED, tree.GetState(max));
  // One type of the group is now off and the others are on, which makes the group partly ticked.
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_PARTLY, tree.GetState(graphics));
  // A double click is two clicks.
  tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  // The type was unticked: the button press ticks it and the double-click message unticks it
  // again. Were the second message ignored, the type would be left ticked.
  tree.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_UNTICKED, tree.GetState(max));
  tree.Toggle(graphics);  // partly -> all
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_TICKED, tree.GetState(max));
  // The group toggle ticked everything again, so this takes out type 35 alone before the tree is
  // read.
  tree.Toggle(max);
  const std::vector<uint32_t> read = tree.ReadTypeTree(live);
  EXPECT_EQ(4u, read.front()) << "tree order: Graphics first, without MAX";
  // With N built-in types, the list had N + 2 entries. The repeated 9 counts once, leaving N + 1,
  // and the unticked type 35 brings it back to N.
  EXPECT_EQ(BuiltinRawTypeCount(), read.size()) << "the built-in types + the signature, once each, less MAX";
  // The appended types, and the programs, are items of their groups.
  std::vector<uint32_t> items = {kRawTypeDLL, kRawTypeEXE};
  // Relies on the ids from kRawType7Z to kRawTypeBZ2 being consecutive; both ends are included.
  for (uint32_t id = kRawType7Z; id <= kRawTypeBZ2; ++id) items.push_back(id);
  for (uint32_t id : items) {
    EXPECT_TRUE(IsRawTypeInTree(id)) << id;
    EXPECT_NE(read.end(), std::find(read.begin(), read.end(), id)) << id;
  }
  for (uint32_t kept : {44u, 55u, 1000u})
    EXPECT_NE(read.end(), std::find(read.begin(), read.end(), kept)) << kept;
  EXPECT_EQ(read.end(), std::find(read.begin(), read.end(), 35u));
  page.DestroyWindow();
}

// The bar of the scan as the engine moves it, and what the test saw meanwhile.
struct TimerRun {
  bool mainDisabled = false, dialogUp = false, cancelEnabled = false;
};
TimerRun g_timerRun;
// Takes the engine's place as the search runner. The cast holds because the callback handed over
// in this run is the search dialog itself. The window states are read here, on the calling thread,
// while the dialog is up.
BOOL ScriptedScan(CIntelligentSearchController*, IIntelligentSearchCallback* cb) {
  CIntelligentSearchingDialog* dlg = static_cast<CIntelligentSearchingDialog*>(cb);
  g_timerRun.mainDisabled = GetMainWindow() && !GetMainWindow()->IsWindowEnabled();
  g_timerRun.dialogUp = ::IsWindow(dlg->GetSafeHwnd()) != 0;
  g_timerRun.cancelEnabled = ::IsWindowEnabled(::GetDlgItem(dlg->GetSafeHwnd(), IDCANCEL)) != 0;
  // Progress is reported from a second thread while this one pumps, so a message the worker sends
  // to a window here can be answered instead of blocking both threads.
  OnWorker([&] {
    cb->SetRange(0, 10);
    cb->SetProgress(5);
  });
  return TRUE;
}

TEST_F(CompleteRoadTest, WithoutItsTimerTheScanDialogKeepsItsCancelAndTheMainWindowWaits) {
  // Makes every attempt to start the timer fail, which is the case under test.
  SetSearchTimerStarterForTests([](CWnd*, UINT_PTR, UINT) -> BOOL { return FALSE; });
  SetIntelligentSearchRunner(ScriptedScan);
  SearchControllerList none;
  SearchedPartitionList found;
  MemoryDevice empty(100);
  g_boxes.clear();
  RunIntelligentSearch(&empty, none, &found);
  // Both hooks are put back before the first ASSERT, which leaves the test at once on failure and
  // would otherwise pass them on to later tests.
  SetIntelligentSearchRunner(nullptr);
  SetSearchTimerStarterForTests(nullptr);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Warning! Failed to set the timer!", g_boxes[0].text);
  EXPECT_TRUE(g_timerRun.mainDisabled);
  EXPECT_TRUE(g_timerRun.dialogUp);
  EXPECT_TRUE(g_timerRun.cancelEnabled);
  // The runner saw the main window disabled; it must be usable again once the search has returned.
  EXPECT_TRUE(GetMainWindow()->IsWindowEnabled()) << "the run ends as it began";
  EXPECT_TRUE(found.empty());
}

TEST_F(CompleteRoadTest, AnImageOfZerosFindsNothing) {
  const std::string zeros = g_dir + "zeros.img";
  std::vector<uint8_t> bytes(2 * 1024 * 1024, 0);
  ASSERT_TRUE(lmxtest::WriteFileBytes(zeros, bytes.data(), bytes.size()));
  // Uses the suite's scripted collectors, unlike the two image tests further down, which pass in
  // the program's own.
  ToPage2();
  g_fileNames = zeros;
  g_boxes.clear();
  Page2View()->SendMessage(WM_COMMAND, ID_OPEN_IMAGE_FILE, 0);
  Pump();
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage());
  // Asserted, not merely expected, because back() on an empty list is undefined.
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ("No files found!", g_boxes.back().text);
  EXPECT_NE(std::string::npos, ReadLog().find("Did not find any RAWfiles"));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ::DeleteFileA(zeros.c_str());
}

// The tree's files by the first sector of their data.
static std::map<uint64_t, CFileNode*> FilesByFirstSector(CFileSystemNode* root) {
  // When two files start at the same sector, the one visited last stays in the map.
  std::map<uint64_t, CFileNode*> byStart;
  const foundtest::TreeIndex index = foundtest::IndexTree(root);
  for (auto& kv : index.byPath) {
    IFileProperties* p = kv.second->m_properties;
    if (!p || (p->GetAttributes() & FILE_ATTR_DIRECTORY)) continue;
    // The run list is the caller's to delete, hence the unique_ptr. A file without runs, such as
    // one with no data, has no first sector and is left out.
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    if (runs && runs->GetFirstRun()) byStart[runs->GetFirstRun()->start] = kv.second;
  }
  return byStart;
}

// What the state dialogs showed while they were up.
struct StateDialogSeen {
  std::string title;
  bool cancelVisible;
  bool mainEnabled;
};
std::vector<StateDialogSeen> g_stateDialogs;
void SeeStateDialog(CBuildDirectoryDlg* dlg) {
  HWND h = dlg->GetSafeHwnd();
  // Recorded while the dialog is still open, since neither its title nor the disabled main window
  // can be seen once it has closed. The test checks the entries at its end.
  g_stateDialogs.push_back({Title(h), ::IsWindowVisible(::GetDlgItem(h, IDCANCEL)) != FALSE,
                            GetMainWindow()->IsWindowEnabled() != FALSE});
  // Cancel asked for all the same (Esc): ignored, no question.
  const size_t boxes = g_boxes.size();
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(boxes, g_boxes.size());
  EXPECT_FALSE(dlg->IsCancelled());
}

// No file system on the image: the carved files become the tree of page 9,
// each planted file at its sector with the content put in.
TEST_F(CompleteRoadTest, AnImageWithoutAFileSystemGivesItsCarvedFiles) {
  if (!lmxtest::FixtureExists("carve-raw.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("carve-raw.img");
  g_stateDialogs.clear();
  SetBuildDialogObserverForTests(SeeStateDialog);
  // Hands the scan the raw collector alone, so no file system can be reported and page 7 is passed
  // by.
  ScanImageOnPage2(image, [](SearchControllerList* list) { list->push_back(new CRAWSearchController); });
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, Page2()->GetRawImageRecord());
  IStorageDevice* device = Page2()->GetRawImageRecord()->pDevice;
  std::map<uint64_t, CFileNode*> byStart = FilesByFirstSector(root);
  int exact = 0;
  for (const carvingtest::Planted& p : carvingtest::ReadManifest(image + ".carving")) {
    // Only entries marked "exact" are held to size and hash; the others are not checked here at
    // all.
    if (p.check != "exact") continue;
    auto it = byStart.find(p.start);
    ASSERT_NE(byStart.end(), it) << p.name;
    EXPECT_EQ(p.size, it->second->m_properties->GetSize()) << p.name;
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(device, it->second))) << p.name;
    ++exact;
  }
  // Guards against a manifest with few or no exact entries, with which the loop above would pass
  // without proving much.
  EXPECT_GT(exact, 20);
  ASSERT_EQ(1u, g_stateDialogs.size());
  EXPECT_EQ("Save recovery states", g_stateDialogs[0].title);

  // Straight from page 2 to page 9: the run is kept, and restored on page 9.
  const int nodes = CountTreeNodes(root);
  const std::vector<carvingtest::Planted> planted = carvingtest::ReadManifest(image + ".carving");
  // Expects header version 2, and as a side effect copies the run's file to where the previous run
  // is looked for.
  EXPECT_EQ(2, KeepRunAsPrevious(RECOVERY_MODE_COMPLETE));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  EXPECT_EQ(nullptr, CFileSelectController::GetInstance()->GetRootNode());
  ToPage2();
  CDeviceSelectView* rows = Page2View()->GetDeviceList().GetView();
  EXPECT_EQ("Previous Recovery...", std::string(rows->GetRow(0).items[0].strText));
  // The click lands 20 pixels from the left and 5 below the top of the first row, which selects
  // the previous run for Next.
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(0).top + 5));
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  // One dialog from saving the state and one from restoring it; the observer has stayed set since
  // the start of the test.
  ASSERT_EQ(2u, g_stateDialogs.size());
  EXPECT_EQ("Restore previous recovery", g_stateDialogs[1].title);
  root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(nodes, CountTreeNodes(root));
  ASSERT_NE(nullptr, root->m_firstChild);
  EXPECT_STREQ("Raw Files", root->m_firstChild->m_properties->GetName());
  // Fetched anew, as Home ended the run that the earlier pointer came from. The contents are now
  // read through the restored run's own device.
  device = CFileSelectController::GetInstance()->GetSourceDevice();
  ASSERT_NE(nullptr, device);
  byStart = FilesByFirstSector(root);
  int again = 0;
  for (const carvingtest::Planted& p : planted) {
    if (p.check != "exact") continue;
    auto it = byStart.find(p.start);
    ASSERT_NE(byStart.end(), it) << p.name;
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(device, it->second))) << p.name;
    ++again;
  }
  // The same number of files must match after the restore as before it.
  EXPECT_EQ(exact, again);
  for (const StateDialogSeen& d : g_stateDialogs) {
    EXPECT_FALSE(d.cancelVisible) << d.title;
    EXPECT_FALSE(d.mainEnabled) << d.title;
  }
  EXPECT_TRUE(GetMainWindow()->IsWindowEnabled());
  SetBuildDialogObserverForTests(nullptr);
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

// A wiped disk with carved files behind its partitions: page 7's last row is
// "Raw Files outside partitions", unticked; ticked with the best partition,
// page 9 holds that partition's tree and "Raw Files" with the carved files
// behind the partitions, at their sectors with their contents.
TEST_F(CompleteRoadTest, CarvedFilesOutsideThePartitionsJoinTheTicked) {
  if (!lmxtest::FixtureExists("wiped.img") || !lmxtest::FixtureExists("carve-small.img"))
    GTEST_SKIP() << "fixture images not made";
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath("wiped.img"));
  // The carved image is appended to the disk, so this is its first sector. Were the disk 1048576
  // bytes long, it would be 2048, and a file planted at sector 10 would be found at 2058. That
  // needs a disk image of whole 512-byte sectors.
  const uint64_t behind = bytes.size() / 512;
  const std::vector<uint8_t> carved = lmxtest::ReadFileBytes(lmxtest::FixturePath("carve-small.img"));
  bytes.insert(bytes.end(), carved.begin(), carved.end());
  const std::string image = g_dir + "wiped-carve.img";
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, bytes.data(), bytes.size()));
  bytes.clear();
  ScanImageOnPage2(image, [](SearchControllerList* list) {
    list->push_back(new CFATSearchController);
    list->push_back(new CNTFSSearchController);
    list->push_back(new CEXT2SearchController);
    list->push_back(new CRAWSearchController);
  });
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CScanPartitionDeviceSelectPage* view = Page7View();
  const int rows = view->GetPartitionCount();
  ASSERT_GE(rows, 4);
  // Stops one short of the last row, the only one that may be the raw files row.
  for (int i = 0; i + 1 < rows; ++i) EXPECT_FALSE(view->IsRawFilesRow(i)) << i;
  ASSERT_TRUE(view->IsRawFilesRow(rows - 1));
  // No partition stands behind this row, so code that walks the rows must be ready for a null
  // record.
  EXPECT_EQ(nullptr, view->GetPartitionRecord(rows - 1));
  EXPECT_FALSE(view->IsPartitionChecked(rows - 1)) << "never ticked by itself";
  EXPECT_TRUE(view->IsPartitionChecked(0));
  // Taken before the raw files row is ticked, to show afterwards that ticking it adds nothing to
  // the layout.
  const int blocks = LayoutBlocks();
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(view->GetSafeHwnd()));
  ClickPartition(rows - 1);
  EXPECT_TRUE(view->IsPartitionChecked(rows - 1));
  EXPECT_EQ(blocks, LayoutBlocks()) << "the raw files row has no block";
  Shot(frame_->GetSafeHwnd(), "page7-raw-files-outside.bmp");
  // Every volume ranked High starts ticked: the tree holds each of them and the raw files.
  size_t tickedVolumes = 0;
  for (int i = 0; i + 1 < rows; ++i)
    if (view->IsPartitionChecked(i)) ++tickedVolumes;
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  std::vector<std::string> names;
  CFileNode* raw = nullptr;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) {
    names.push_back(c->m_properties->GetName());
    if (names.back() == "Raw Files") raw = c;
  }
  // With two volumes ticked, three top-level nodes are expected. An exact count also catches an
  // unticked volume that slipped in.
  ASSERT_EQ(tickedVolumes + 1, names.size()) << "the ticked partitions and the raw files";
  ASSERT_NE(nullptr, raw);
  IStorageDevice* device = CFileSelectController::GetInstance()->GetSourceDevice();
  ASSERT_NE(nullptr, device);
  std::map<uint64_t, CFileNode*> byStart = FilesByFirstSector(static_cast<CFileSystemNode*>(raw));
  // Any start below this sector lies within the original disk image, where raw files should not be
  // reported in this run.
  for (const auto& f : byStart) EXPECT_GE(f.first, behind) << "a raw file inside a partition";
  int exact = 0;
  for (const carvingtest::Planted& p : carvingtest::ReadManifest(lmxtest::FixturePath("carve-small.img") + ".carving")) {
    if (p.check != "exact") continue;
    // The manifest counts sectors from the start of the carved image, the tree from the start of
    // the joined one, so the offset is added.
    auto it = byStart.find(behind + p.start);
    ASSERT_NE(byStart.end(), it) << p.name;
    EXPECT_EQ(p.size, it->second->m_properties->GetSize()) << p.name;
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(device, it->second))) << p.name;
    ++exact;
  }
  EXPECT_GT(exact, 0);
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ::DeleteFileA(image.c_str());
}

}  // namespace
}  // namespace scanroad
