// Common controls through their wrappers and reflected notifications, the
// demo dialog (with a screenshot for review), files, file dialogs, locks and
// the application object.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <thread>

#include "afx_test_ids.h"
#include "afx_test_support.h"
#include "platform/testsupport/screenshot.h"
#include "platform/testsupport/testsupport.h"

namespace {
// A virtual list that answers its own display requests and custom draw.
class COwnerDataList : public CListCtrl {
public:
  // Count handler calls, so the test can tell that the notifications came back to the control.
  int dispInfo = 0, prePaint = 0, itemPrePaint = 0;

protected:
  afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
    NMLVDISPINFOA* p = (NMLVDISPINFOA*)pNMHDR;
    ++dispInfo;
    // The control supplies the buffer and its size; text is written just when asked for. Row 5,
    // column 1 becomes "row 5.1".
    if (p->item.mask & LVIF_TEXT) snprintf(p->item.pszText, p->item.cchTextMax, "row %d.%d", p->item.iItem, p->item.iSubItem);
    *pResult = 0;
  }
  // Custom draw comes in stages. The answer to the first must be CDRF_NOTIFYITEMDRAW, or the
  // control sends no per-item stage and the colours below are not applied.
  afx_msg void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
    NMLVCUSTOMDRAW* cd = (NMLVCUSTOMDRAW*)pNMHDR;
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      ++prePaint;
      *pResult = CDRF_NOTIFYITEMDRAW;
    } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      ++itemPrePaint;
      cd->clrText = RGB(255, 255, 255);
      cd->clrTextBk = RGB(86, 117, 162);
      *pResult = CDRF_DODEFAULT;
    }
  }
  DECLARE_MESSAGE_MAP()
};
// The list's notifications go to its parent as WM_NOTIFY; the reflect entries let the control's
// own class handle them.
BEGIN_MESSAGE_MAP(COwnerDataList, CListCtrl)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFOA, OnGetDispInfo)
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
END_MESSAGE_MAP()

class CCheckTree : public CTreeCtrl {
public:
  // Item from the latest selection change; null until one is reported.
  HTREEITEM selected = nullptr;

protected:
  afx_msg void OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult) {
    selected = ((NMTREEVIEWA*)pNMHDR)->itemNew.hItem;
    *pResult = 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCheckTree, CTreeCtrl)
  ON_NOTIFY_REFLECT(TVN_SELCHANGEDA, OnSelChanged)
END_MESSAGE_MAP()

DWORD CALLBACK StreamFromString(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* pcb) {
  // The cookie is a pointer to the caller's string, which is consumed from the front as the rich
  // edit control asks for more. Once it is empty, n is 0 and that ends the stream. The return
  // value 0 means no error.
  std::string* s = (std::string*)cookie;
  LONG n = (LONG)s->size() < cb ? (LONG)s->size() : cb;
  memcpy(buf, s->data(), n);
  s->erase(0, n);
  *pcb = n;
  return 0;
}

// Dialog whose child controls are wrapped by members. The tree does not own its state image list,
// so m_states lives here beside it.
class CDemoDlg : public CDialog {
public:
  CDemoDlg() : CDialog(IDD_DEMO) {}
  COwnerDataList m_list;
  CCheckTree m_tree;
  CProgressCtrl m_progress;
  CRichEditCtrl m_rich;
  CImageList m_states;
  void DoDataExchange(CDataExchange* pDX) override {
    // Binds the wrapper to the child window made from the template. Messages then pass through the
    // wrapper's message map, which the reflected handlers depend on.
    DDX_Control(pDX, IDC_DEMO_LIST, m_list);
    DDX_Control(pDX, IDC_DEMO_TREE, m_tree);
    DDX_Control(pDX, IDC_DEMO_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_DEMO_RICH, m_rich);
  }
};

// Writes a window's picture (WM_PRINT) as a 24-bit BMP.
bool WriteScreenshot(CWnd& wnd, const std::string& path) { return lmxtest::WriteWindowPicture(wnd.m_hWnd, path); }
}  // namespace

TEST(Controls, DemoDialogWithListTreeProgressAndRichEdit) {
  // Must precede Create: the template holds a rich edit control, and its window class has to be
  // registered by then.
  ASSERT_TRUE(AfxInitRichEdit());
  CDemoDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_DEMO));
  ASSERT_NE(dlg.m_list.m_hWnd, nullptr);

  // Owner-data list: the control's own handlers answer.
  dlg.m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  EXPECT_EQ(dlg.m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 90), 0);
  EXPECT_EQ(dlg.m_list.InsertColumn(1, "Size", LVCFMT_RIGHT, 60), 1);
  // An owner-data list stores just the number of rows; their text is requested when needed.
  dlg.m_list.SetItemCount(1000);
  EXPECT_EQ(dlg.m_list.GetItemCount(), 1000);
  // Reading a cell makes the control send LVN_GETDISPINFO, so this text comes from OnGetDispInfo.
  EXPECT_STREQ(dlg.m_list.GetItemText(5, 1), "row 5.1");
  EXPECT_GT(dlg.m_list.dispInfo, 0);
  dlg.m_list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
  POSITION pos = dlg.m_list.GetFirstSelectedItemPosition();
  // Returns the current item and advances pos. Row 3 is the sole selection, so pos is null
  // afterwards.
  EXPECT_EQ(dlg.m_list.GetNextSelectedItem(pos), 3);
  EXPECT_EQ(pos, nullptr);
  CHeaderCtrl* header = dlg.m_list.GetHeaderCtrl();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->GetItemCount(), 2);

  // Tree with check-box state pictures (clear, partly ticked, ticked).
  CClientDC screen(nullptr);
  // One strip of three 16 by 16 pictures, side by side.
  CBitmap strip;
  strip.CreateCompatibleBitmap(&screen, 48, 16);
  {
    CDC mem;
    mem.CreateCompatibleDC(&screen);
    CBitmap* old = mem.SelectObject(&strip);
    // Red is the background that Add later takes as the transparent colour, so nothing visible may
    // be drawn in it.
    mem.FillSolidRect(0, 0, 48, 16, RGB(255, 0, 0));
    mem.Rectangle(2, 2, 14, 14);
    mem.Rectangle(18, 2, 30, 14);
    mem.FillSolidRect(21, 5, 6, 6, RGB(128, 128, 128));
    mem.Rectangle(34, 2, 46, 14);
    mem.FillSolidRect(37, 5, 6, 6, RGB(0, 0, 0));
    // The strip must be deselected before the image list uses it, since a bitmap selected into a
    // device context is not available for that.
    mem.SelectObject(old);
  }
  ASSERT_TRUE(dlg.m_states.Create(16, 16, ILC_COLOR24 | ILC_MASK, 3, 0));
  // Returns the index of the first picture added. The strip's width of 48 divided by 16 gives the
  // three images checked next.
  EXPECT_EQ(dlg.m_states.Add(&strip, RGB(255, 0, 0)), 0);
  EXPECT_EQ(dlg.m_states.GetImageCount(), 3);
  dlg.m_tree.SetImageList(&dlg.m_states, TVSIL_STATE);
  HTREEITEM root = dlg.m_tree.InsertItem("Root");
  HTREEITEM a = dlg.m_tree.InsertItem("Documents", root);
  HTREEITEM b = dlg.m_tree.InsertItem("Pictures", root);
  dlg.m_tree.SetItemData(b, 0x1234);
  dlg.m_tree.SetItemState(a, INDEXTOSTATEIMAGEMASK(3), TVIS_STATEIMAGEMASK);
  dlg.m_tree.SetItemState(b, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
  dlg.m_tree.SetItemState(root, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
  dlg.m_tree.Expand(root, TVE_EXPAND);
  // The state picture number sits in bits 12 to 15, so INDEXTOSTATEIMAGEMASK(3) is 0x3000 and
  // shifting by 12 gives 3 again.
  EXPECT_EQ(dlg.m_tree.GetItemState(a, TVIS_STATEIMAGEMASK) >> 12, 3u);
  EXPECT_EQ(dlg.m_tree.GetItemData(b), 0x1234u);
  EXPECT_STREQ(dlg.m_tree.GetItemText(dlg.m_tree.GetChildItem(root)), "Documents");
  EXPECT_EQ(dlg.m_tree.GetNextSiblingItem(a), b);
  EXPECT_EQ(dlg.m_tree.GetParentItem(b), root);
  EXPECT_TRUE(dlg.m_tree.ItemHasChildren(root) || dlg.m_tree.GetChildItem(root) != nullptr);
  // The notification is sent during this call, so the handler has run before the next line without
  // pumping messages.
  dlg.m_tree.SelectItem(a);
  EXPECT_EQ(dlg.m_tree.selected, a);  // reflected TVN_SELCHANGED
  EXPECT_EQ(dlg.m_tree.GetSelectedItem(), a);

  dlg.m_progress.SetRange32(0, 200);
  dlg.m_progress.SetBarColor(RGB(97, 185, 228));
  dlg.m_progress.SetBkColor(RGB(242, 247, 250));
  dlg.m_progress.SetPos(120);
  EXPECT_EQ(dlg.m_progress.GetPos(), 120);
  // Start outside the expected values, so a GetRange that wrote nothing would be noticed.
  int lo = -1, hi = -1;
  dlg.m_progress.GetRange(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 200);

  std::string rtf = "{\\rtf1\\ansi Recovered {\\b 1207} files.\\par}";
  // Holds the cookie, an error field starting at 0 and the callback. StreamFromString empties rtf
  // as it goes, so the string can't be streamed twice.
  EDITSTREAM es = {(DWORD_PTR)&rtf, 0, StreamFromString};
  EXPECT_GT(dlg.m_rich.StreamIn(SF_RTF, es), 0);
  CString text;
  dlg.m_rich.GetWindowText(text);
  // The \par in the RTF text leaves a line break at the end of the plain text.
  text.TrimRight("\r\n");
  EXPECT_STREQ(text, "Recovered 1207 files.");
  // FALSE selects the given colour instead of the system window background.
  dlg.m_rich.SetBackgroundColor(FALSE, RGB(220, 242, 255));

  // Shows the dialog without taking the focus. It has to be painted before the custom draw
  // counters can rise.
  dlg.ShowWindow(SW_SHOWNOACTIVATE);
  dlg.UpdateWindow();
  PumpPending();
  EXPECT_GT(dlg.m_list.prePaint, 0);  // custom draw came back to the list itself
  EXPECT_GT(dlg.m_list.itemPrePaint, 0);
  std::string dir = lmxtest::MakeTempDir("afx");
  EXPECT_TRUE(WriteScreenshot(dlg, dir + "\\afx_demo.bmp"));
  // Also next to the test binary, for review.
  WriteScreenshot(dlg, "afx_demo.bmp");
  dlg.DestroyWindow();
}

// Creates the controls one after another on a popup host that stays hidden, and reads back what
// was set. The wrappers are locals, so the host is destroyed while they still exist.
TEST(Controls, SmallerControls) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr));
  CRect r(0, 0, 100, 20);
  CTabCtrl tab;
  ASSERT_TRUE(tab.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 100), &host, 1));
  tab.InsertItem(0, "Files");
  tab.InsertItem(1, "Search");
  tab.SetCurSel(1);
  EXPECT_EQ(tab.GetItemCount(), 2);
  EXPECT_EQ(tab.GetCurSel(), 1);
  CSpinButtonCtrl spin;
  ASSERT_TRUE(spin.Create(WS_CHILD | UDS_SETBUDDYINT, r, &host, 2));
  spin.SetRange32(0, 500);
  spin.SetPos(321);
  EXPECT_EQ(spin.GetPos(), 321);
  CDateTimeCtrl dt;
  ASSERT_TRUE(dt.Create(WS_CHILD | DTS_SHORTDATEFORMAT, r, &host, 3));
  // The members run year, month, weekday, day: 29 February 2024, a leap day. The weekday is left
  // at 0 and not compared.
  SYSTEMTIME st = {2024, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_TRUE(dt.SetTime(&st));
  SYSTEMTIME got = {};
  // GDT_VALID says the control holds a date, as opposed to "no date".
  EXPECT_EQ(dt.GetTime(&got), (DWORD)GDT_VALID);
  EXPECT_EQ(got.wYear, 2024);
  EXPECT_EQ(got.wDay, 29);
  CComboBoxEx cbx;
  ASSERT_TRUE(cbx.Create(WS_CHILD | CBS_DROPDOWNLIST, CRect(0, 0, 100, 100), &host, 4));
  COMBOBOXEXITEMA item = {CBEIF_TEXT, 0, (LPSTR) "C:\\", 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(cbx.InsertItem(&item), 0);
  EXPECT_EQ(cbx.GetCount(), 1);
  CComboBox combo;
  ASSERT_TRUE(combo.Create(WS_CHILD | CBS_DROPDOWNLIST, CRect(0, 0, 100, 100), &host, 5));
  combo.AddString("one");
  combo.AddString("two");
  combo.SetCurSel(1);
  CString s;
  combo.GetLBText(combo.GetCurSel(), s);
  EXPECT_STREQ(s, "two");
  CToolTipCtrl tip;
  ASSERT_TRUE(tip.Create(&host, TTS_NOPREFIX));
  EXPECT_TRUE(tip.AddTool(&tab, "The tabs"));
  EXPECT_EQ(tip.GetToolCount(), 1);
  // A hand-made mouse move over the tab control, passed on as a message loop would do it.
  MSG m = {tab.m_hWnd, WM_MOUSEMOVE, 0, 0, 0, {0, 0}};
  tip.RelayEvent(&m);
  CScrollBar bar;
  ASSERT_TRUE(bar.Create(WS_CHILD | SBS_VERT, CRect(0, 0, 16, 100), &host, 6));
  SCROLLINFO si = {sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 50, 0};
  bar.SetScrollInfo(&si);
  EXPECT_EQ(bar.GetScrollPos(), 50);
  // The last reachable position allows for the page: 99 - (10 - 1) = 90.
  EXPECT_EQ(bar.GetScrollLimit(), 90);
  host.DestroyWindow();
  // Destroying the host destroys its children too, and their wrappers must let go of the dead
  // handles.
  EXPECT_EQ(tab.m_hWnd, nullptr);
}

TEST(Files, ReadWriteSeekAndErrors) {
  std::string dir = lmxtest::MakeTempDir("afxfile");
  // Paths below add their own backslash, and GetFilePath is compared literally, so a doubled one
  // would fail the test.
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  CString path = (dir + "\\data.bin").c_str();
  {
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
    f.Write("hello world", 11);
    // Overwrites the "w" at offset 6; the length stays 11.
    f.Seek(6, CFile::begin);
    f.Write("W", 1);
    EXPECT_EQ(f.GetLength(), 11u);
    // The size does not fit in 32 bits, so a truncated length would show up here. It is cut back
    // to 11 before the file is read.
    f.SetLength(5000000000ULL);  // past 4 GiB
    EXPECT_EQ(f.GetLength(), 5000000000ULL);
    f.SetLength(11);
    f.Close();
  }
  CFile r(path, CFile::modeRead | CFile::shareDenyNone);
  // Zero-filled, so the 11 bytes read form a terminated string.
  char buf[32] = {};
  EXPECT_EQ(r.Read(buf, sizeof(buf)), 11u);
  EXPECT_STREQ(buf, "hello World");
  EXPECT_EQ(r.GetPosition(), 11u);
  // At the end of the file Read returns 0 instead of throwing.
  EXPECT_EQ(r.Read(buf, 4), 0u);
  EXPECT_STREQ(r.GetFileName(), "data.bin");
  EXPECT_STREQ(r.GetFileTitle(), "data");
  r.Close();

  CFileException err;
  CFile missing;
  // Open reports failure by its result and fills err, whereas the constructor used further down
  // throws.
  EXPECT_FALSE(missing.Open((dir + "\\none.bin").c_str(), CFile::modeRead, &err));
  EXPECT_EQ(err.m_cause, CFileException::fileNotFound);
  char msg[256];
  EXPECT_TRUE(err.GetErrorMessage(msg, sizeof(msg)));
  EXPECT_NE(strstr(msg, "none.bin"), nullptr);
  bool thrown = false;
  try {
    CFile f((dir + "\\nodir\\x.bin").c_str(), CFile::modeRead);
  } catch (CFileException* e) {
    // Either cause is accepted for a missing directory. The exception is thrown as a pointer, so
    // the handler must release it with Delete.
    thrown = e->m_cause == CFileException::badPath || e->m_cause == CFileException::fileNotFound;
    e->Delete();
  }
  EXPECT_TRUE(thrown);

  CFile::Rename(path, (dir + "\\renamed.bin").c_str());
  ::CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
  CFileFind finder;
  std::vector<std::string> names;
  BOOL more = finder.FindFile((dir + "\\*.*").c_str());
  while (more) {
    // FindFile just starts the search; FindNextFile has to run before an entry can be read. Its
    // result says whether another entry follows, so the current one is handled even when more is
    // FALSE.
    more = finder.FindNextFile();
    if (finder.IsDots()) continue;
    names.push_back((LPCSTR)finder.GetFileName());
    if (finder.GetFileName() == "renamed.bin") {
      EXPECT_EQ(finder.GetLength(), 11u);
      EXPECT_FALSE(finder.IsDirectory());
      EXPECT_STREQ(finder.GetFilePath(), (dir + "\\renamed.bin").c_str());
      EXPECT_STREQ(finder.GetFileTitle(), "renamed");
    } else {
      EXPECT_TRUE(finder.IsDirectory());
    }
  }
  // Directory order is not guaranteed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"renamed.bin", "sub"}));
  EXPECT_FALSE(CFileFind().FindFile((dir + "\\*.none").c_str()));
  CFile::Remove((dir + "\\renamed.bin").c_str());
}

TEST(FileDialog, HookAnswersAndFilterAndMultipleNames) {
  std::string filter;
  DWORD flags = 0;
  // The hook answers in place of the system dialog, so DoModal needs no user. It captures locals
  // by reference and must be replaced before they go out of scope; the previous hook is kept for
  // that.
  auto old = AfxSetFileDialogHook([&](CFileDialog& dlg) -> INT_PTR {
    filter.assign(dlg.m_ofn.lpstrFilter, 48);
    flags = dlg.m_ofn.Flags;
    if (dlg.m_ofn.Flags & OFN_ALLOWMULTISELECT) {
      // Multi-select form: the folder, then the file names, separated by zeros. The length is
      // passed because the text contains zeros; leaving out the literal's implicit terminator
      // still keeps the zero after the last name.
      static const char names[] = "C:\\images\0a.vlv\0b.vlv\0";
      dlg.SetResult(names, sizeof(names) - 1);
    } else {
      dlg.SetResult("C:\\out\\report.txt");
    }
    return IDOK;
  });
  // The flags include multiple selection, so the hook takes its list branch.
  CFileDialog open(TRUE, nullptr, nullptr, 0x204, "ImageFile(*.vlv)|*.vlv|Raw Image File(*.*)|*.*||");
  EXPECT_EQ(open.DoModal(), IDOK);
  // The bars have become zeros. The pieces take 17 + 6 + 20 + 4 bytes with their zeros, plus one
  // closing zero: 48. The explicit length is needed because a plain literal would stop at the
  // first zero.
  EXPECT_EQ(filter, std::string("ImageFile(*.vlv)\0*.vlv\0Raw Image File(*.*)\0*.*\0\0", 48));
  EXPECT_TRUE(flags & OFN_ALLOWMULTISELECT);
  POSITION pos = open.GetStartPosition();
  std::vector<std::string> paths;
  while (pos) paths.push_back((LPCSTR)open.GetNextPathName(pos));
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\images\\a.vlv", "C:\\images\\b.vlv"}));
  // No multiple selection here, so the hook returns a single full path, from which name,
  // extension, title and folder are derived.
  CFileDialog save(FALSE, "txt", "report.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Text (*.txt)|*.txt||");
  EXPECT_EQ(save.DoModal(), IDOK);
  EXPECT_STREQ(save.GetPathName(), "C:\\out\\report.txt");
  EXPECT_STREQ(save.GetFileName(), "report.txt");
  EXPECT_STREQ(save.GetFileExt(), "txt");
  EXPECT_STREQ(save.GetFileTitle(), "report");
  EXPECT_STREQ(save.GetFolderPath(), "C:\\out");
  // The same answers as names (UTF-8); one given in the code page (1252 in
  // the tests) is turned into one.
  const std::vector<CString> names = open.GetPathNamesAsNames();
  ASSERT_EQ(2u, names.size());
  EXPECT_STREQ(names[1], "C:\\images\\b.vlv");
  EXPECT_STREQ(save.GetPathNameAsName(), "C:\\out\\report.txt");
  AfxSetFileDialogHook([](CFileDialog& dlg) -> INT_PTR {
    // The byte E9 is an accented e in code page 1252 and is not valid UTF-8 before a backslash.
    // The name form must therefore hold C3 A9, its UTF-8 encoding.
    dlg.SetResult("C:\\caf\xE9\\a.img");
    return IDOK;
  });
  CFileDialog accented(TRUE);
  EXPECT_EQ(accented.DoModal(), IDOK);
  EXPECT_STREQ(accented.GetPathNameAsName(), "C:\\caf\xC3\xA9\\a.img");
  AfxSetFileDialogHook([](CFileDialog&) -> INT_PTR { return IDCANCEL; });
  CFileDialog cancelled(TRUE);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  // Puts the earlier hook back so that later tests are not answered by this one.
  AfxSetFileDialogHook(std::move(old));
}

// Two threads add 10000 each to a plain long. Without the lock, updates could be lost and the
// total could fall short of 20000.
TEST(Sync, CriticalSectionAndSingleLock) {
  CCriticalSection cs;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      // Locks on construction and unlocks at the end of the loop body, so the increment is
      // covered.
      CSingleLock lock(&cs, TRUE);
      ++counter;
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 20000);
  // Starts unsignalled and needs a manual reset. A timeout of 0 just tests the state: it fails
  // before SetEvent and succeeds after.
  CEvent ev(FALSE, TRUE);
  EXPECT_FALSE(ev.Lock(0));
  ev.SetEvent();
  EXPECT_TRUE(ev.Lock(0));
  CMutex mutex;
  // Without the second argument the constructor does not lock; Lock has to be called.
  CSingleLock ml(&mutex);
  EXPECT_TRUE(ml.Lock(0));
  EXPECT_TRUE(ml.IsLocked());
  EXPECT_TRUE(ml.Unlock());
}

TEST(Application, TitleFromTheStringTableAndRegistryKey) {
  CWinApp* app = AfxGetApp();
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(AfxGetAppName(), "AfxTests");
  EXPECT_EQ(AfxGetThread(), app);
  // Passes no name, which makes the application take its title from the string table.
  struct CUntitled : CWinApp {
    CUntitled() : CWinApp(nullptr) {}
  };
  {
    // Constructing a second application makes it the current one. The inner scope ends its life
    // before the check that the previous one is back.
    CUntitled untitled;
    untitled.SetModuleInfo(::GetModuleHandleA(nullptr), (LPSTR) "", SW_SHOW);
    EXPECT_STREQ(untitled.m_pszAppName, "Lumaret Test");  // string 57344
    EXPECT_STREQ(untitled.m_pszExeName, "afx_tests");
    EXPECT_EQ(AfxGetApp(), &untitled);
    // From here on, profile values go to the registry under HKEY_CURRENT_USER\Software, this key
    // and the application title. The test deletes that same path at the end.
    untitled.SetRegistryKey("Local AppWizard-Generated Applications");
    EXPECT_TRUE(untitled.WriteProfileInt("Settings", "Value", 42));
    EXPECT_EQ(untitled.GetProfileInt("Settings", "Value", 0), 42u);
    // The value was not written, so the default of 7 comes back.
    EXPECT_EQ(untitled.GetProfileInt("Settings", "Missing", 7), 7u);
    EXPECT_TRUE(untitled.WriteProfileString("Settings", "Text", "abc"));
    EXPECT_STREQ(untitled.GetProfileString("Settings", "Text"), "abc");
    ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Local AppWizard-Generated Applications\\Lumaret Test");
  }
  EXPECT_EQ(AfxGetApp(), app);  // the previous application is back
  {
    // Shows the wait cursor for as long as the object lives.
    CWaitCursor wait;
    EXPECT_EQ(::GetCursor(), ::LoadCursor(nullptr, IDC_WAIT));
  }
}

TEST(Application, MainWindowDestroyedEndsTheLoop) {
  CWinApp* app = AfxGetApp();
  // Allocated with new and not deleted here, because a frame window deletes itself once its window
  // is destroyed.
  CFrameWnd* frame = new CFrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, "main", WS_OVERLAPPEDWINDOW));
  app->m_pMainWnd = frame;
  // Posted, not sent, so the close is handled inside Run. Sending it would destroy the frame
  // before the loop starts.
  frame->PostMessage(WM_CLOSE);
  int code = app->Run();  // pumps until the frame is gone and WM_QUIT arrives
  EXPECT_EQ(code, 0);
  EXPECT_EQ(app->m_pMainWnd, nullptr);
}
