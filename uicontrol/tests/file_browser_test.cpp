// The recovered-file browser under wine on the fixture trees: the folder
// tree with its ticks, the report list's texts and sorting, the thumbnail
// view's order, and the folder toggle on a very deep chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/name_text.h"
#include "platform/testsupport/screenshot.h"
#include "res/resource.h"
#include "storage/allocation.h"
#include "uicontrol/fileselectcontrol/browser_runners.h"
#include "uicontrol/fileselectcontrol/file_select_ctrl_container.h"
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"
#include "uicontrol/public/control_messages.h"
#include "uicontrol/tests/browser_fixture.h"
#include "uicontrol/tests/gui_support.h"

using namespace guitest;

namespace {

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page.CreatePage(900, 600));
    page.ShowWindow(SW_SHOW);
    container = new CFileSelectCtrlContainer;
    ASSERT_TRUE(container->Create(nullptr, "", 0x56000000, CRect(0, 0, 880, 560), &page));
    tree = container->GetFileTreeCtrl();
    list = container->GetFileListCtrl();
    ASSERT_NE(nullptr, tree);
    ASSERT_NE(nullptr, list);
    tree->GetTree().SetImageLists(IDB_LIST_CHECKS, IDB_FOLDER_PICTURES);
    list->m_reportList.CreateStateImageList(IDB_LIST_CHECKS);
    list->CreateViewButton();
    list->CreateSelectButton();
    list->CreateDeselectButton();
    list->CreateStateButton();
    list->SetNotifyWindow(&page);
    tree->SetNotifyWindow(&page);
  }
  void TearDown() override { page.DestroyWindow(); }

  HTREEITEM ItemOf(CFileNode* node) { return tree->GetTree().FindNodeItem(node); }
  UINT StateImage(HTREEITEM item) { return tree->GetTree().GetItemState(item, TVIS_STATEIMAGEMASK) >> 12; }
  // The point of an item's check box, found by hit-testing along its row.
  bool StateIconPoint(HTREEITEM item, CPoint* out) {
    CRect rc;
    if (!tree->GetTree().GetItemRect(item, &rc, TRUE)) {
      ADD_FAILURE() << "no rectangle for the item";
      return false;
    }
    for (int x = rc.left - 1; x >= 0; --x) {
      UINT flags = 0;
      CPoint pt(x, (rc.top + rc.bottom) / 2);
      if (tree->GetTree().HitTest(pt, &flags) == item && (flags & TVHT_ONITEMSTATEICON)) {
        *out = pt;
        return true;
      }
    }
    return false;
  }
  void ClickColumn(int column) {
    NMLISTVIEW nm = {};
    nm.hdr.hwndFrom = list->m_reportList.GetSafeHwnd();
    nm.hdr.idFrom = 1314;
    nm.hdr.code = LVN_COLUMNCLICK;
    nm.iItem = -1;
    nm.iSubItem = column;
    list->SendMessage(WM_NOTIFY, 1314, reinterpret_cast<LPARAM>(&nm));
  }
  int HeaderImage(int column) {
    HDITEMA item = {};
    item.mask = HDI_FORMAT | HDI_IMAGE;
    list->m_reportList.GetHeaderCtrl()->GetItem(column, &item);
    return (item.fmt & HDF_IMAGE) ? item.iImage : 0;
  }

  RecordingPage page;
  CFileSelectCtrlContainer* container = nullptr;
  CFileTreeCtrl* tree = nullptr;
  CFileListCtrl* list = nullptr;
};

TEST_F(BrowserTest, FolderTreeOfTheFixturesTicksAndSorting) {
  ImageTree ntfs, fat;
  if (!ntfs.Load("ntfs.img") || !fat.Load("fat32.img")) GTEST_SKIP() << "no fixture images";
  RootFolder root;
  root.Add(ntfs.fs);
  root.Add(fat.fs);
  tree->SetRoot(root.root);
  CTreeCtrlPlus& t = tree->GetTree();

  // Folders only, every one of them, with "name (label)" at the top.
  std::vector<CFileNode*> all;
  Walk(root.root, all);
  size_t folders = 0;
  for (CFileNode* n : all)
    if (n != root.root && IsDir(n)) {
      ++folders;
      EXPECT_NE(nullptr, ItemOf(n)) << n->m_properties->GetName();
    }
  EXPECT_EQ(folders, t.GetCount());
  HTREEITEM top = t.GetRootItem();
  ASSERT_NE(nullptr, top);
  CString expected = CString(ntfs.fs->m_properties->GetName()) + " (" + ntfs.fs->GetLabel() + ")";
  EXPECT_EQ(expected, t.GetItemText(top));
  EXPECT_STREQ("LMXNTFS", ntfs.fs->GetLabel());
  int image = -1, selected = -1;
  t.GetItemImage(top, image, selected);
  EXPECT_EQ(0, image);
  CFileNode* oldProject = ChildNamed(ntfs.fs, "Old Project");
  CFileNode* documents = ChildNamed(ntfs.fs, "Documents");
  ASSERT_NE(nullptr, oldProject);
  ASSERT_NE(nullptr, documents);
  t.GetItemImage(ItemOf(oldProject), image, selected);
  EXPECT_EQ(2, image);  // deleted
  t.GetItemImage(ItemOf(documents), image, selected);
  EXPECT_EQ(1, image);
  // Two file systems: the first is selected and not expanded, its files shown.
  EXPECT_EQ(top, t.GetSelectedItem());
  EXPECT_FALSE(t.GetItemState(top, TVIS_EXPANDED) & TVIS_EXPANDED);
  size_t rootFiles = 0;
  for (CFileNode* c = ntfs.fs->m_firstChild; c; c = c->m_nextSibling) rootFiles += !IsDir(c);
  EXPECT_EQ(rootFiles, list->m_rows.size());
  for (CFileNode* r : list->m_rows) EXPECT_FALSE(IsDir(r));
  // Sorted children: alphabetical by text.
  t.Expand(top, TVE_EXPAND);
  // The texts are UTF-16 and the control sorts them so.
  WideText prev;
  for (HTREEITEM c = t.GetChildItem(top); c; c = t.GetNextSiblingItem(c)) {
    WCHAR wide[300] = {};
    TVITEMW tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = c;
    tv.pszText = wide;
    tv.cchTextMax = 300;
    ::SendMessageW(t.GetSafeHwnd(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    const WideText text(wide);
    EXPECT_LE(lstrcmpiW(prev.c_str(), text.c_str()), 0)
        << NameForDisplay(NameFromWide(prev).c_str()) << " / " << NameForDisplay(NameFromWide(text).c_str());
    prev = text;
  }

  // A click on Documents' check box ticks its subtree, once. The pane gets
  // its width from the container's layout, which may not have run yet: a
  // tree without a width hit-tests nothing.
  t.SetWindowPos(nullptr, 0, 0, 300, 400, SWP_NOZORDER | SWP_NOMOVE);
  HTREEITEM docs = ItemOf(documents);
  t.EnsureVisible(docs);
  CPoint pt;
  ASSERT_TRUE(StateIconPoint(docs, &pt));
  page.messages.clear();
  t.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(pt.x, pt.y));
  t.SendMessage(WM_LBUTTONUP, 0, Point(pt.x, pt.y));
  EXPECT_EQ(1, page.Count(WM_CHECK_STATE_CHANGED));
  std::vector<CFileNode*> sub;
  Walk(documents, sub);
  for (CFileNode* n : sub) EXPECT_EQ(2, n->m_properties->GetCheckState()) << n->m_properties->GetName();
  EXPECT_EQ(1, ntfs.fs->m_properties->GetCheckState());
  EXPECT_EQ(1, root.root->m_properties->GetCheckState());
  EXPECT_EQ(3u, StateImage(docs));
  EXPECT_EQ(2u, StateImage(top));
  uint32_t ticked = 0;
  std::vector<CFileNode*> inNtfs;
  Walk(ntfs.fs, inNtfs);
  for (CFileNode* n : inNtfs) ticked += !IsDir(n) && n->m_properties->GetCheckState() == 2;
  EXPECT_GT(ticked, 0u);
  EXPECT_EQ(ticked, ntfs.fs->m_summary.checkedFiles);
  EXPECT_NE(docs, t.GetSelectedItem());  // the click neither selected nor expanded

  // Space pressed and released on the selected folder toggles once: back to clear.
  t.SelectItem(docs);
  page.messages.clear();
  t.SendMessage(WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(2, documents->m_properties->GetCheckState());
  t.SendMessage(WM_KEYUP, VK_SPACE, 0);
  EXPECT_EQ(1, page.Count(WM_CHECK_STATE_CHANGED));
  for (CFileNode* n : sub) EXPECT_EQ(0, n->m_properties->GetCheckState());
  EXPECT_EQ(0u, ntfs.fs->m_summary.checkedFiles);
  EXPECT_EQ(1u, StateImage(docs));

  // The report list: Documents' files, sorted by size three times, then by name.
  ASSERT_EQ(docs, t.GetSelectedItem());
  ASSERT_GE(list->m_rows.size(), 3u);
  auto sizes = [&]() {
    std::vector<uint64_t> v;
    for (CFileNode* n : list->m_rows) v.push_back(n->m_properties->GetSize());
    return v;
  };
  ClickColumn(1);
  std::vector<uint64_t> s = sizes();
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  EXPECT_EQ(1, HeaderImage(1));
  ClickColumn(1);
  s = sizes();
  EXPECT_TRUE(std::is_sorted(s.rbegin(), s.rend()));
  EXPECT_EQ(2, HeaderImage(1));
  ClickColumn(1);
  s = sizes();
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  ClickColumn(0);
  EXPECT_EQ(0, HeaderImage(1));
  EXPECT_EQ(1, HeaderImage(0));
  for (size_t i = 1; i < list->m_rows.size(); ++i)
    EXPECT_LE(
        CompareNamesFolded(list->m_rows[i - 1]->m_properties->GetName(), list->m_rows[i]->m_properties->GetName()),
        0);
  // Both views show the one order.
  list->ShowThumbnailView();
  EXPECT_EQ(2, list->GetViewMode());
  for (int i = 0; i < static_cast<int>(list->m_rows.size()); ++i) {
    EXPECT_EQ(CString(NameToAnsi(list->m_rows[i]->m_properties->GetName()).c_str()),
              list->m_thumbView.GetItemText(i, 0));
    EXPECT_EQ(CString(FileColumnText(list->m_rows[i], 1).c_str()), list->m_reportList.GetItemText(i, 1));
  }
  list->m_thumbView.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  list->ShowListView();
  EXPECT_EQ(1, list->GetViewMode());
  EXPECT_EQ(1, list->GetCurrentItem());  // the selection follows the switch

  // Locate a file directly under the second file system.
  CFileNode* fatFile = nullptr;
  for (CFileNode* c = fat.fs->m_firstChild; c && !fatFile; c = c->m_nextSibling)
    if (!IsDir(c)) fatFile = c;
  ASSERT_NE(nullptr, fatFile);
  EXPECT_EQ(1, list->LocateNode(fatFile));
  EXPECT_EQ(ItemOf(fat.fs), t.GetSelectedItem());
  EXPECT_EQ(fatFile, list->GetNodeAt(list->GetCurrentItem()));

  // Select and Deselect through the toolbar's commands.
  list->SendMessage(WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED),
                    reinterpret_cast<LPARAM>(list->m_selectButton.GetSafeHwnd()));
  for (CFileNode* r : list->m_rows) EXPECT_EQ(2, r->m_properties->GetCheckState());
  EXPECT_EQ(1, fat.fs->m_properties->GetCheckState());
  list->SendMessage(WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED),
                    reinterpret_cast<LPARAM>(list->m_deselectButton.GetSafeHwnd()));
  for (CFileNode* r : list->m_rows) EXPECT_EQ(0, r->m_properties->GetCheckState());
  EXPECT_FALSE(list->m_stateButton.IsWindowEnabled());  // no legend runner set
  list->DeleteAllItems();
  tree->SetRoot(nullptr);
}

// Names in every script: the tree and the report list hold them in UTF-16,
// as the volume stores them, whatever the ANSI code page lacks.
TEST_F(BrowserTest, TreeAndListShowNamesInEveryScript) {
  ImageTree names;
  if (!names.Load("names-ntfs.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture names-ntfs.img");
  // The shown folder's rows as the report list gives them in UTF-16.
  auto ListRows = [&](int* rows, int* beyondAnsi) {
    for (int i = 0; i < static_cast<int>(list->m_rows.size()); ++i) {
      const char* name = list->m_rows[i]->m_properties->GetName();
      WCHAR cell[600] = {};
      LVITEMW lv = {};
      lv.iSubItem = 0;
      lv.pszText = cell;
      lv.cchTextMax = 600;
      ::SendMessageW(list->m_reportList.GetSafeHwnd(), LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&lv));
      EXPECT_TRUE(WideText(cell) == NameToWide(name)) << NameForDisplay(name);
      if (NameToAnsi(name).find('?') != std::string::npos) ++*beyondAnsi;
      ++*rows;
    }
  };
  RootFolder root;
  root.Add(names.fs);
  tree->SetRoot(root.root);
  CTreeCtrlPlus& t = tree->GetTree();
  std::vector<CFileNode*> all;
  Walk(root.root, all);
  int folders = 0, rows = 0, beyondAnsi = 0;
  for (CFileNode* n : all) {
    if (n == root.root || !IsDir(n)) continue;
    HTREEITEM item = ItemOf(n);
    ASSERT_NE(nullptr, item) << NameForDisplay(n->m_properties->GetName());
    t.SelectItem(item);
    ListRows(&rows, &beyondAnsi);
    if (n == names.fs) continue;  // its text has the label after the name
    WCHAR text[300] = {};
    TVITEMW tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = 300;
    ASSERT_TRUE(::SendMessageW(t.GetSafeHwnd(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)));
    EXPECT_TRUE(WideText(text) == NameToWide(n->m_properties->GetName()))
        << NameForDisplay(n->m_properties->GetName());
    ++folders;
  }
  EXPECT_GE(folders, 40);  // the chain of 40 folders among them
  EXPECT_GT(rows, 20);
  EXPECT_GT(beyondAnsi, 10);  // names the ANSI code page cannot show
  // The thumbnail view of the volume's root holds the same texts.
  t.SelectItem(ItemOf(names.fs));
  list->ShowThumbnailView();
  ASSERT_GT(list->m_rows.size(), 5u);
  for (int i = 0; i < static_cast<int>(list->m_rows.size()); ++i) {
    const char* name = list->m_rows[i]->m_properties->GetName();
    WCHAR thumb[600] = {};
    LVITEMW lv = {};
    lv.pszText = thumb;
    lv.cchTextMax = 600;
    ::SendMessageW(list->m_thumbView.GetSafeHwnd(), LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&lv));
    EXPECT_TRUE(WideText(thumb) == NameToWide(name)) << "thumbnail view: " << NameForDisplay(name);
  }
  list->ShowListView();
  const std::string dir = lmxtest::ScreenshotDir();
  if (!dir.empty()) {
    CFileNode* cyrillic =
        ChildNamed(names.fs, "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B");
    t.SelectItem(ItemOf(cyrillic ? cyrillic : names.fs));
    ::RedrawWindow(page.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    lmxtest::WriteWindowPicture(page.GetSafeHwnd(), dir + "browser-names-in-every-script.bmp");
    // The volume's root: names in several scripts side by side.
    t.SelectItem(ItemOf(names.fs));
    t.EnsureVisible(ItemOf(names.fs));
    ::RedrawWindow(page.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    lmxtest::WriteWindowPicture(page.GetSafeHwnd(), dir + "browser-names-root.bmp");
  }
}

TEST_F(BrowserTest, ContextMenusAndRowsWithoutProperties) {
  CMenu menu;
  ASSERT_TRUE(list->BuildContextMenu(&menu));
  EXPECT_EQ(4u, menu.GetMenuItemCount());
  CString text;
  menu.GetMenuString(ID_CONTEXT_PROPERTIES, text, MF_BYCOMMAND);
  EXPECT_EQ(CString("Properties"), text);
  menu.DestroyMenu();
  CFileListCtrl* search = new CFileListCtrl;
  ASSERT_TRUE(search->Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 300, 200), &page, 77));
  ASSERT_TRUE(search->BuildContextMenu(&menu));
  EXPECT_EQ(5u, menu.GetMenuItemCount());
  menu.GetMenuString(ID_CONTEXT_LOCATE, text, MF_BYCOMMAND);
  EXPECT_EQ(CString("Locate in the main list"), text);
  EXPECT_EQ(UINT(ID_CONTEXT_IMAGE_FILES), menu.GetMenuItemID(3));
  EXPECT_EQ(UINT(ID_CONTEXT_PROPERTIES), menu.GetMenuItemID(4));
  menu.DestroyMenu();

  // A folder with a node that has no properties: an empty row everywhere.
  CFileSystemNode* fs = NewFileSystemNode();
  fs->m_properties = MakeProps("vol", FILE_ATTR_DIRECTORY);
  CFileNode* bare = NewFileNode();
  CFileNode* file = NewFileNode();
  file->m_properties = MakeProps("a.jpg", 0x20, 10, FILE_STATE_DELETED);
  fs->AddChild(bare);
  fs->AddChild(file);
  search->SetNodes(fs, {file, bare});
  EXPECT_EQ(2, search->m_reportList.GetItemCount());
  EXPECT_EQ(CString(""), search->m_reportList.GetItemText(1, 0));
  EXPECT_EQ(CString("a.jpg"), search->m_reportList.GetItemText(0, 0));
  search->ShowThumbnailView();
  search->SortRows(0, 0);
  search->SortRows(3, 1);
  EXPECT_EQ(file, search->GetNodeAt(0));
  search->ToggleNodeCheck(bare);  // nothing to toggle
  search->ToggleNodeCheck(file);
  EXPECT_EQ(2, file->m_properties->GetCheckState());
  search->SendMessage(WM_THUMBNAIL_RANGE, 0, 1);
  search->DestroyWindow();
  list->SetFolder(bare);  // not a folder: ignored
  FreeFileTreeAll(fs);
}

// Our walks are iterative; Wine's own tree view recurses once per level and
// runs out of stack long before them (near 2,000 levels, sooner on a loaded
// win64 run), so the chain stays well below that.
// A right click on a folder or a file opens its menu; choosing "Properties"
// there sends the page 32776 (the folder) or 5001 (the list's item).
TEST_F(BrowserTest, RightClickMenusOfferProperties) {
  ImageTree fat;
  if (!fat.Load("fat32.img")) GTEST_SKIP() << "no fixture images";
  RootFolder root;
  root.Add(fat.fs);
  tree->SetRoot(root.root);
  CTreeCtrlPlus& t = tree->GetTree();
  CFileNode* documents = ChildNamed(fat.fs, "Documents");
  ASSERT_NE(nullptr, documents);
  t.SetWindowPos(nullptr, 0, 0, 300, 400, SWP_NOZORDER | SWP_NOMOVE);  // the pane starts without a width
  HTREEITEM top = t.GetRootItem();
  t.Expand(top, TVE_EXPAND);
  HTREEITEM docs = ItemOf(documents);
  ASSERT_NE(nullptr, docs);
  t.EnsureVisible(docs);
  CRect label;
  ASSERT_TRUE(t.GetItemRect(docs, &label, TRUE));
  const LPARAM at = Point(label.left + 2, (label.top + label.bottom) / 2);

  page.messages.clear();
  ArmMenuChoice(ID_PROPERTIES);
  t.PostMessage(WM_RBUTTONUP, 0, at);  // the tree waits for it inside the button-down
  t.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, at);
  Pump();
  EXPECT_TRUE(PendingMenuChoice().shown);
  EXPECT_EQ(std::vector<UINT>{ID_PROPERTIES}, PendingMenuChoice().items);
  EXPECT_EQ(docs, t.GetSelectedItem()) << "the right click selects the folder";
  ASSERT_EQ(1, page.Count(WM_COMMAND));
  EXPECT_EQ(WPARAM(ID_PROPERTIES), page.messages.back().wParam);

  // The files of the folder: the first one's menu ends with "Properties".
  ASSERT_FALSE(list->m_rows.empty());
  CRect row;
  ASSERT_TRUE(list->m_reportList.GetItemRect(0, &row, LVIR_LABEL));
  const LPARAM on = Point(row.left + 4, (row.top + row.bottom) / 2);
  page.messages.clear();
  ArmMenuChoice(ID_CONTEXT_PROPERTIES);
  list->m_reportList.PostMessage(WM_RBUTTONUP, 0, on);
  list->m_reportList.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, on);
  Pump();
  EXPECT_TRUE(PendingMenuChoice().shown);
  EXPECT_EQ(
      (std::vector<UINT>{ID_CONTEXT_PREVIEW, ID_CONTEXT_RECOVERY, ID_CONTEXT_IMAGE_FILES, ID_CONTEXT_PROPERTIES}),
      PendingMenuChoice().items);
  ASSERT_EQ(1, page.Count(WM_COMMAND));
  EXPECT_EQ(WPARAM(ID_CONTEXT_PROPERTIES), page.messages.back().wParam);
  EXPECT_EQ(0, list->GetCurrentItem());
  list->DeleteAllItems();
  tree->SetRoot(nullptr);
}

// Messages another thread sends to this thread's windows: each waits until
// this thread's wait loop takes it.
int g_sentFromOtherThreads = 0;
LRESULT CALLBACK CountSentFromOtherThreads(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && (::InSendMessageEx(nullptr) & ISMEX_SEND)) ++g_sentFromOtherThreads;
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

// A folder ticked through the tree: its worker changes the nodes only, and
// this thread sets the check images of the folder, its subfolders and its
// parents afterwards (the worker sent 166 messages for these 41 folders).
TEST_F(BrowserTest, FolderTickSetsTheCheckImagesOnItsOwnThread) {
  RootFolder root;
  CFileSystemNode* fs = NewFileSystemNode();
  fs->m_properties = MakeProps("vol", FILE_ATTR_DIRECTORY);
  root.Add(fs);
  std::vector<CFileNode*> folders;
  for (int i = 0; i < 40; ++i) {
    CFileNode* f = NewFileNode();
    f->m_properties = MakeProps(("d" + std::to_string(i)).c_str(), FILE_ATTR_DIRECTORY);
    fs->AddChild(f);
    CFileNode* file = NewFileNode();
    file->m_properties = MakeProps("a.txt", 0x20, 5);
    f->AddChild(file);
    folders.push_back(f);
  }
  tree->SetRoot(root.root);
  HTREEITEM top = ItemOf(fs);
  ASSERT_NE(nullptr, top);
  HHOOK hook = ::SetWindowsHookExA(WH_CALLWNDPROC, CountSentFromOtherThreads, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(nullptr, hook);
  g_sentFromOtherThreads = 0;
  page.messages.clear();
  tree->ToggleFolderCheck(top);
  const int sentTicking = g_sentFromOtherThreads;
  tree->ToggleFolderCheck(ItemOf(folders[7]));
  const int sentUnticking = g_sentFromOtherThreads - sentTicking;
  ::UnhookWindowsHookEx(hook);
  EXPECT_EQ(0, sentTicking);
  EXPECT_EQ(0, sentUnticking);
  EXPECT_EQ(2, page.Count(WM_CHECK_STATE_CHANGED));
  for (CFileNode* f : folders) {
    const bool cleared = f == folders[7];
    EXPECT_EQ(cleared ? 0 : 2, f->m_firstChild->m_properties->GetCheckState());
    EXPECT_EQ(cleared ? 1u : 3u, StateImage(ItemOf(f))) << f->m_properties->GetName();
  }
  EXPECT_EQ(2u, StateImage(top));  // some ticked
  EXPECT_EQ(39u, fs->m_summary.checkedFiles);
  tree->SetRoot(nullptr);
  root.Detach();
  FreeFileTreeAll(fs);
}

// The wait box as the toggle sees it: opened over the disabled main window
// with the text, then closed; a file whose tick waits for the box keeps the
// worker running past the delay.
struct WaitBoxSeen {
  int opened = 0, closed = 0;
  std::string text;
  bool mainDisabled = false;
  int slowStateAtOpen = -1;
};
WaitBoxSeen g_waitBox;
HANDLE g_boxOpened = nullptr;
CFileNode* g_slowFile = nullptr;

void* SeeWaitBoxOpen(CWnd* main, const char* text) {
  ++g_waitBox.opened;
  g_waitBox.text = text;
  g_waitBox.mainDisabled = main && !main->IsWindowEnabled();
  if (g_slowFile) g_waitBox.slowStateAtOpen = g_slowFile->m_properties->GetCheckState();
  if (g_boxOpened) ::SetEvent(g_boxOpened);
  return &g_waitBox;
}
void SeeWaitBoxClose(void* box) {
  if (box == &g_waitBox) ++g_waitBox.closed;
}

class SlowTickProperties : public CRAWFileProperties {
 public:
  void SetCheckState(uint8_t state) override {
    ::WaitForSingleObject(g_boxOpened, 10000);
    CRAWFileProperties::SetCheckState(state);
  }
};

// A quick folder tick opens no wait box; one that runs past the delay opens
// it while its worker runs and closes it after. Either way the check images,
// the counts and the page's notice are those of the tick.
TEST_F(BrowserTest, AFolderTickOpensItsWaitBoxOnlyWhenItRunsLong) {
  const struct {
    const char* what;
    DWORD delay;
    bool slow;
    int boxes;
  } cases[] = {{"a quick tick", kFolderWaitBoxDelayMs, false, 0}, {"a tick past the delay", 50, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RootFolder root;
    CFileSystemNode* fs = NewFileSystemNode();
    fs->m_properties = MakeProps("vol", FILE_ATTR_DIRECTORY);
    root.Add(fs);
    std::vector<CFileNode*> folders;
    for (int i = 0; i < 5; ++i) {
      CFileNode* f = NewFileNode();
      f->m_properties = MakeProps(("d" + std::to_string(i)).c_str(), FILE_ATTR_DIRECTORY);
      fs->AddChild(f);
      CFileNode* file = NewFileNode();
      file->m_properties = MakeProps("a.txt", 0x20, 5);
      f->AddChild(file);
      folders.push_back(f);
    }
    g_slowFile = nullptr;
    if (c.slow) {
      auto* props = new SlowTickProperties;
      props->SetName("slow.bin");
      props->m_attributes = 0x20;
      props->m_size = 7;
      g_slowFile = NewFileNode();
      g_slowFile->m_properties = props;
      folders[4]->AddChild(g_slowFile);
    }
    tree->SetRoot(root.root);
    HTREEITEM top = ItemOf(fs);
    ASSERT_NE(nullptr, top);
    g_waitBox = WaitBoxSeen();
    g_boxOpened = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetFolderWaitBox(SeeWaitBoxOpen, SeeWaitBoxClose);
    SetFolderWaitBoxDelay(c.delay);
    page.messages.clear();

    tree->ToggleFolderCheck(top);
    const WaitBoxSeen ticking = g_waitBox;
    for (CFileNode* f : folders) EXPECT_EQ(3u, StateImage(ItemOf(f))) << f->m_properties->GetName();
    EXPECT_EQ(3u, StateImage(top));
    EXPECT_EQ(c.slow ? 6u : 5u, fs->m_summary.checkedFiles);
    EXPECT_EQ(c.slow ? 32u : 25u, fs->m_summary.checkedBytes);
    ::ResetEvent(g_boxOpened);
    tree->ToggleFolderCheck(top);

    SetFolderWaitBoxDelay(kFolderWaitBoxDelayMs);
    SetFolderWaitBox(nullptr, nullptr);
    ::CloseHandle(g_boxOpened);
    g_boxOpened = nullptr;
    EXPECT_EQ(c.boxes, ticking.opened);
    EXPECT_EQ(c.boxes, ticking.closed);
    EXPECT_EQ(2 * c.boxes, g_waitBox.opened);
    EXPECT_EQ(2 * c.boxes, g_waitBox.closed);
    if (c.boxes) {
      EXPECT_EQ(kFolderToggleWaitText, ticking.text);
      EXPECT_TRUE(ticking.mainDisabled);
      EXPECT_EQ(0, ticking.slowStateAtOpen) << "the box opens while the worker runs";
    }
    EXPECT_EQ(2, page.Count(WM_CHECK_STATE_CHANGED));
    for (CFileNode* f : folders) EXPECT_EQ(1u, StateImage(ItemOf(f))) << f->m_properties->GetName();
    EXPECT_EQ(1u, StateImage(top));
    EXPECT_EQ(0u, fs->m_summary.checkedFiles);
    EXPECT_EQ(0u, fs->m_summary.checkedBytes);
    g_slowFile = nullptr;
    tree->SetRoot(nullptr);
    root.Detach();
    FreeFileTreeAll(fs);
  }
}

TEST_F(BrowserTest, DeeplyNestedFolders) {
  const int kDepth = 300;
  RootFolder root;
  CFileSystemNode* fs = NewFileSystemNode();
  fs->m_properties = MakeProps("deep", FILE_ATTR_DIRECTORY);
  root.Add(fs);
  CFileNode* at = fs;
  for (int i = 0; i < kDepth; ++i) {
    CFileNode* f = NewFileNode();
    f->m_properties = MakeProps(("d" + std::to_string(i)).c_str(), FILE_ATTR_DIRECTORY);
    at->AddChild(f);
    at = f;
  }
  CFileNode* leaf = NewFileNode();
  leaf->m_properties = MakeProps("leaf.txt", 0x20, 5);
  at->AddChild(leaf);
  tree->SetRoot(root.root);
  CTreeCtrlPlus& t = tree->GetTree();
  EXPECT_EQ(static_cast<UINT>(kDepth + 1), t.GetCount());
  HTREEITEM deepest = ItemOf(at);
  ASSERT_NE(nullptr, deepest);
  tree->ToggleFolderCheck(t.GetRootItem());
  EXPECT_EQ(2, leaf->m_properties->GetCheckState());
  EXPECT_EQ(3u, StateImage(deepest));
  at->m_properties->SetCheckState(0);
  tree->RefreshCheckImages();
  EXPECT_EQ(1u, StateImage(deepest));
  HTREEITEM found = nullptr;
  EXPECT_EQ(1, t.SelectNode(at, &found));
  EXPECT_EQ(deepest, found);
  EXPECT_EQ(1, list->LocateNode(leaf));
  list->DeleteAllItems();
  tree->SetRoot(nullptr);
  root.Detach();
  FreeFileTreeAll(fs);
}

}  // namespace

// Short of memory, the list keeps what it shows: a folder opened shows its
// first files, a sort leaves the order and the header's arrow as they were,
// the user is told each time, and the same clicks work once memory is there.
TEST_F(BrowserTest, AListShortOfMemoryKeepsWhatItShowsAndSaysSo) {
  ImageTree ntfs;
  if (!ntfs.Load("ntfs.img")) GTEST_SKIP() << "no fixture images";
  RootFolder root;
  root.Add(ntfs.fs);
  tree->SetRoot(root.root);
  CTreeCtrlPlus& t = tree->GetTree();
  CFileNode* documents = ChildNamed(ntfs.fs, "Documents");
  ASSERT_NE(nullptr, documents);
  size_t files = 0;
  for (CFileNode* c = documents->m_firstChild; c; c = c->m_nextSibling) files += !IsDir(c);
  ASSERT_GE(files, 3u);
  std::vector<std::string> boxes;
  AFX_MESSAGEBOX_HOOK old = AfxSetMessageBoxHook([&boxes](HWND, LPCSTR text, LPCSTR, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  // The list's rows start with room for a few thousand: given up here, so
  // that this small folder needs memory as a huge one does. Room for the
  // first rows only (a block the size of one pointer, then two...).
  list->DeleteAllItems();
  std::vector<CFileNode*>().swap(list->m_rows);
  SetOperationMemoryLimit(lmx::MemoryUse::kFolderRows, 3 * sizeof(CFileNode*));
  t.SelectItem(ItemOf(documents));
  SetOperationMemoryLimit(lmx::MemoryUse::kFolderRows, 0);
  ASSERT_EQ(1u, boxes.size());
  const size_t shown = list->m_rows.size();
  EXPECT_GT(shown, 0u);
  EXPECT_LT(shown, files);
  EXPECT_EQ(FolderRowsOutOfMemoryText(shown), boxes[0]);
  EXPECT_EQ(int(shown), list->m_reportList.GetItemCount());
  const std::string dir = lmxtest::ScreenshotDir();
  if (!dir.empty()) {
    ::RedrawWindow(page.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    lmxtest::WriteWindowPicture(page.GetSafeHwnd(), dir + "browser-folder-short-of-memory.bmp");
  }

  t.SelectItem(t.GetRootItem());
  t.SelectItem(ItemOf(documents));
  ASSERT_EQ(files, list->m_rows.size());
  const std::vector<CFileNode*> before = list->m_rows;
  SetOperationMemoryLimit(lmx::MemoryUse::kSort, 16);
  ClickColumn(1);
  SetOperationMemoryLimit(lmx::MemoryUse::kSort, 0);
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(SortOutOfMemoryText(files), boxes[1]);
  EXPECT_EQ(before, list->m_rows);
  EXPECT_EQ(0, HeaderImage(1));
  ClickColumn(1);
  EXPECT_EQ(2u, boxes.size());
  EXPECT_EQ(1, HeaderImage(1));
  std::vector<uint64_t> sizes;
  for (CFileNode* n : list->m_rows) sizes.push_back(n->m_properties->GetSize());
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  AfxSetMessageBoxHook(old);
}
