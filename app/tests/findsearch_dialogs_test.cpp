// The search-files, find-by-name and options dialogs in the test process
// under wine: real windows from res/lmx0.rc, driven by sent messages while
// they run modally; message boxes and help go through hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/advance_setting_dlg.h"
#include "app/bitlocker_key_dlg.h"
#include "app/controller/delete_volume_controller.h"
#include "app/findsearch/find_file_dlg.h"
#include "app/findsearch/register_file_info.h"
#include "app/findsearch/search_file_dlg.h"
#include "app/main_frame.h"
#include "app/resource_text.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/text_fit.h"
#include "res/resource.h"
#include "storage/block_read_ahead.h"
#include "storage/read_queue.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"
#include "storage/volume_device.h"
#include "storage/volumes/bitlocker_device.h"
#include "uicontrol/fileselectcontrol/browser_runners.h"
#include "uicontrol/fileselectcontrol/file_select_ctrl_container.h"
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"
#include "uicontrol/tests/browser_fixture.h"
#include "uicontrol/tests/gui_support.h"

// The process's one application object. It stands outside the anonymous namespace and is filled in
// by DialogEnvironment::SetUp, which gives it the module handle and the main window before the
// first test runs.
CWinApp theTestApp(nullptr);

namespace {

// Texts of the message boxes raised since the last clear, oldest first. Tests compare the whole
// vector, so a second or unexpected box fails them just as a missing one does.
std::vector<std::string> g_boxes;
// The wParam of each WM_SHOW_HELP that reached the main window, in order of arrival. A test that
// checks it starts from a cleared list.
std::vector<WPARAM> g_helpIds;

// The main window: it only records the help messages dialogs send it.
class HelpRecorder : public CWnd {
 protected:
  // Notes the topic and still passes the message on, so the base class handles this window's
  // messages as usual.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SHOW_HELP) g_helpIds.push_back(wParam);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};
// Set for the whole run by DialogEnvironment. It is the application's main window and also the
// parent handed to the BitLocker key dialogs.
HelpRecorder* g_main = nullptr;

// Process-wide setup: gtest calls SetUp before the first test and TearDown after the last one, so
// the fixtures can take the application, the common controls and the message box hook for granted.
class DialogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    // Common control classes must be registered before a dialog template that uses them is
    // instantiated, or creating that dialog fails.
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
    InitCommonControlsEx(&icc);
    ::CoInitialize(nullptr);
    // Answers each box at once with OK instead of showing it; a real modal box would stop the test
    // until somebody clicked it. A null text is stored as an empty string, since std::string can't
    // be built from null.
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT) {
      g_boxes.push_back(text ? text : "");
      return IDOK;
    });
    g_main = new HelpRecorder;
    // Created without WS_VISIBLE, so it can receive help messages without covering the dialogs
    // that are captured from the screen.
    g_main->CreateEx(0, AfxRegisterWndClass(0), "main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr);
    theTestApp.m_pMainWnd = g_main;
  }
  void TearDown() override {
    // The application lets go of the window first, so m_pMainWnd does not point at a destroyed
    // window or a deleted object.
    theTestApp.m_pMainWnd = nullptr;
    g_main->DestroyWindow();
    delete g_main;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new DialogEnvironment);

// Runs a dialog modally; once its window is up, act runs inside its loop.
CWnd* g_running = nullptr;
// The step waiting to be run in the current dialog. It is used once: WhenUp takes it and leaves
// the variable empty.
std::function<void()> g_act;
// Tick count when RunModal started, the base of the one-minute limit in WhenUp.
DWORD g_since = 0;
// Thread timer callback, dispatched by the dialog's own message loop. Each tick either returns and
// leaves the timer running, so the check is repeated about 20 ms later, or stops the timer and
// runs the step. The elapsed time is an unsigned difference and survives a wrap of the tick count:
// from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
void CALLBACK WhenUp(HWND, UINT, UINT_PTR id, DWORD) {
  // The timer is started before DoModal creates the window, so early ticks can find no handle yet.
  // The test for an empty g_act also stops a late tick from calling an empty function, which would
  // throw.
  if (!g_running || !g_running->GetSafeHwnd() || !g_act) return;
  // Shown once its loop first runs idle, which on a loaded machine can take
  // seconds; a dialog that never gets there is driven after a minute anyway
  // (and fails its visibility checks).
  if (!g_running->IsWindowVisible() && ::GetTickCount() - g_since < 60000) return;
  ::KillTimer(nullptr, id);
  // The step is copied out and the global cleared before the call, because a step may pump
  // messages itself (Snapshot does) and a tick dispatched then must not start it again.
  std::function<void()> act = g_act;
  g_act = nullptr;
  act();
}
// Returns what DoModal returns. The call is synchronous, so act may capture the caller's locals by
// reference. The dialog has to end as a result of act, by EndDialog, a click or the dialog's own
// decision; otherwise DoModal does not return. The timer has no window, so the system picks its id
// and WhenUp uses the id it is given to stop it.
INT_PTR RunModal(CDialog& dlg, std::function<void()> act) {
  g_running = &dlg;
  g_act = std::move(act);
  g_since = ::GetTickCount();
  ::SetTimer(nullptr, 0, 20, WhenUp);
  const INT_PTR r = dlg.DoModal();
  g_running = nullptr;
  return r;
}

// The click is sent, not posted, so the parent's handler has finished by the time this returns and
// its effects can be checked on the next line.
void Click(CWnd* parent, int id) { parent->SendDlgItemMessage(id, BM_CLICK, 0, 0); }

// Outer height in pixels. For a dialog that includes its caption, which is why the layout test
// adds SM_CYCAPTION to the sum of the sections.
int Height(CWnd* w) {
  CRect r;
  w->GetWindowRect(&r);
  return r.Height();
}

// The window as it paints itself, for review (only when a folder is given).
void Snapshot(CWnd* w, const char* name) {
  // Unset and empty both mean no snapshots, so ordinary runs skip the repainting and the waits
  // below.
  const char* dir = std::getenv("LMX_SCREENSHOT_DIR");
  if (!dir || !*dir) return;
  CRect r;
  w->GetWindowRect(&r);
  // From the screen as shown: nested child dialogs do not print themselves.
  w->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  w->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Five rounds of pumping and sleeping give the window and its children roughly 100 ms to finish
  // painting before the screen is copied.
  for (int i = 0; i < 5; ++i) {
    guitest::Pump();
    ::Sleep(20);
  }
  guitest::MemoryDC m(r.Width(), r.Height(), RGB(255, 255, 255));
  HDC screen = ::GetDC(nullptr);
  ::BitBlt(m.dc, 0, 0, r.Width(), r.Height(), screen, r.left, r.top, SRCCOPY);
  ::ReleaseDC(nullptr, screen);
  BITMAPINFOHEADER bh = {};
  bh.biSize = sizeof bh;
  bh.biWidth = r.Width();
  // A negative height asks for rows from top to bottom. The same header is written to the file, so
  // the stored rows and their description agree.
  bh.biHeight = -r.Height();
  bh.biPlanes = 1;
  bh.biBitCount = 24;
  // Bitmap rows are padded to a multiple of four bytes. A width of 101 pixels needs 303 bytes, and
  // (303 + 3) & ~3 gives 304.
  const int stride = (r.Width() * 3 + 3) & ~3;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * r.Height());
  BITMAPINFO bi = {};
  bi.bmiHeader = bh;
  ::GetDIBits(m.dc, m.bmp, 0, r.Height(), bits.data(), &bi, DIB_RGB_COLORS);
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  // The pixels follow directly after the two headers, in the same order as the writes below; the
  // offset has to change if anything is written in between.
  fh.bfOffBits = sizeof fh + sizeof bh;
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(bits.size());
  std::string path = std::string(dir) + "\\" + name + ".bmp";
  // A file that can't be opened is passed over in silence: a snapshot is an extra and does not
  // decide whether a test passes.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bh, sizeof bh, 1, f);
    std::fwrite(bits.data(), 1, bits.size(), f);
    std::fclose(f);
  }
}

// ---------------------------------------------------------------------------
// Search files

class SearchDialogTest : public ::testing::Test {
 protected:
  // Rebuilds the shared type registry with four known entries, so the type list does not depend on
  // what the machine has registered. Without the fixture image, loaded stays false and the root
  // stays empty: tests that need files skip, while the layout tests still run.
  void SetUp() override {
    g_boxes.clear();
    g_helpIds.clear();
    SystemRegisterFileInfo::ResetInstance();
    SystemRegisterFileInfo* types = SystemRegisterFileInfo::GetInstance();
    types->AddType(".00(All Files)", "*");
    types->AddType(".01File", "*");
    types->AddType("Text Document", ".txt");
    types->AddType("Log File", ".log");
    if (!ntfs.Load("ntfs.img")) return;
    root.Add(ntfs.fs);
    loaded = true;
  }
  // The registry is a process-wide singleton, so the four test types are dropped again before
  // other tests can see them.
  void TearDown() override { SystemRegisterFileInfo::ResetInstance(); }
  // What the walk gives for the same conditions, straight from the core.
  std::vector<CFileNode*> CoreResult(const char* name, std::function<void(SEARCH_CONDITIONS*)> more = nullptr) {
    // Starts from the initial conditions, sets the name and lets more add a type, date or size
    // condition. The walk then starts at the root without a dialog involved, so a difference from
    // the dialog's result points at how the dialog fills in its conditions.
    SEARCH_CONDITIONS c;
    InitSearchConditions(&c);
    CopyBoundedText(c.szName, sizeof c.szName, name);
    if (more) more(&c);
    CSearchFileCriteria criteria(c);
    SEARCH_RESULT r;
    BOOL off = FALSE;
    SearchFileTree(root.root, root.root, &criteria, &r, &off);
    return r.vecNodes;
  }
  guitest::ImageTree ntfs;
  guitest::RootFolder root;
  // True once ntfs.img was read and its volume hung under root.
  bool loaded = false;
};

TEST_F(SearchDialogTest, SectionsStackAndTheDialogFollowsTheirHeights) {
  // The test relies on four sections being closed at first. It measures the closed dialog, opens
  // and closes the date section to see the same height again, then opens all four and compares
  // with the full sum.
  SEARCH_RESULT result;
  CSearchFileDlg dlg(root.root, root.root, &result);
  RunModal(dlg, [&] {
    EXPECT_EQ(CString("Search files"), [&] { CString t; dlg.GetWindowText(t); return t; }());
    // Each section keeps its template's size in dialog units.
    const int sizes[][2] = {{219, 85}, {187, 15}, {219, 19}, {187, 15}, {219, 90},
                            {187, 15}, {219, 15}, {187, 15}, {219, 29}, {212, 34}};
    // Height of all sections together, shown or not; it is what the dialog must come to, plus the
    // caption, once everything is open.
    int all = 0;
    for (size_t i = 0; i < dlg.m_sections.size(); ++i) {
      CRect want(0, 0, sizes[i][0], sizes[i][1]);
      // MapDialogRect turns dialog units into pixels with the section's own font, so the check
      // doesn't depend on the font metrics of the machine. The size table is indexed by section
      // and must keep the order and length of m_sections.
      dlg.m_sections[i]->MapDialogRect(&want);
      EXPECT_EQ(want.Height(), Height(dlg.m_sections[i])) << i;
      all += want.Height();
    }
    // The expected height is caption plus shown sections and nothing else, so a visible border or
    // gap added to the dialog would break the sums here.
    const int caption = ::GetSystemMetrics(SM_CYCAPTION);
    int shown = 0;
    for (size_t i = 0; i < dlg.m_sections.size(); ++i)
      if (dlg.m_states[i] == SECTION_SHOWN) shown += Height(dlg.m_sections[i]);
    EXPECT_EQ(shown + caption, Height(&dlg));
    Snapshot(&dlg, "search-closed");
    const int closed = Height(&dlg);
    Click(&dlg.m_checkDate, IDC_SF_CHECK_DATE);
    EXPECT_EQ(closed + Height(&dlg.m_date), Height(&dlg));
    // Reads the section's own style bit. IsWindowVisible would also depend on the parents, and so
    // could not tell a closed section from a hidden dialog.
    EXPECT_TRUE(dlg.m_date.GetStyle() & WS_VISIBLE);
    EXPECT_TRUE(dlg.IsWindowVisible());
    Click(&dlg.m_checkDate, IDC_SF_CHECK_DATE);
    EXPECT_FALSE(dlg.m_date.GetStyle() & WS_VISIBLE);
    EXPECT_EQ(closed, Height(&dlg));
    // The date section was closed again above, so these four clicks open all four optional
    // sections.
    Click(&dlg.m_checkType, IDC_SF_CHECK_TYPE);
    Click(&dlg.m_checkDate, IDC_SF_CHECK_DATE);
    Click(&dlg.m_checkSize, IDC_SF_CHECK_SIZE);
    Click(&dlg.m_checkOther, IDC_SF_CHECK_OTHER);
    EXPECT_EQ(all + caption, Height(&dlg));
    // Each section sits right below the one before it.
    for (size_t i = 1; i < dlg.m_sections.size(); ++i) {
      // Both rectangles are in screen coordinates, so they compare directly. Equality rules out a
      // gap as well as an overlap.
      CRect a, b;
      dlg.m_sections[i - 1]->GetWindowRect(&a);
      dlg.m_sections[i]->GetWindowRect(&b);
      EXPECT_EQ(a.bottom, b.top) << i;
    }
    Snapshot(&dlg, "search-open");
    // The date section: only the active radio's fields are enabled.
    EXPECT_TRUE(dlg.m_date.GetDlgItem(IDC_SF_MONTHS)->IsWindowEnabled());
    EXPECT_FALSE(dlg.m_date.GetDlgItem(IDC_SF_FROM_DATE)->IsWindowEnabled());
    Click(&dlg.m_date, IDC_SF_RANGE);
    EXPECT_FALSE(dlg.m_date.GetDlgItem(IDC_SF_MONTHS)->IsWindowEnabled());
    EXPECT_TRUE(dlg.m_date.GetDlgItem(IDC_SF_TO_TIME)->IsWindowEnabled());
    // The type list: the two all-files entries by their own texts, and a
    // display request never writes past the buffer it comes with.
    int image = 0;
    EXPECT_EQ("(All Files)", dlg.m_type.DisplayText(0, &image));
    EXPECT_EQ("File", dlg.m_type.DisplayText(1, &image));
    for (int i = 2; i < 4; ++i) EXPECT_FALSE(dlg.m_type.DisplayText(i, &image).empty()) << i;
    // Six bytes, of which the request offers five. The text "(All Files)" must be cut to "(All"
    // plus its terminator, five bytes in total, and the last 'x' must survive as proof that
    // nothing was written past the limit.
    char small[6];
    std::memset(small, 'x', sizeof small);
    NMCOMBOBOXEXA nm = {};
    // The request is built by hand in the form a ComboBoxEx sends to its parent, which lets the
    // test choose a buffer far smaller than the control would normally offer.
    nm.hdr.hwndFrom = dlg.m_type.m_types.GetSafeHwnd();
    nm.hdr.idFrom = IDC_SF_TYPE;
    nm.hdr.code = CBEN_GETDISPINFOA;
    nm.ceItem.mask = CBEIF_TEXT | CBEIF_IMAGE;
    nm.ceItem.iItem = 0;
    nm.ceItem.pszText = small;
    nm.ceItem.cchTextMax = 5;
    dlg.m_type.SendMessage(WM_NOTIFY, IDC_SF_TYPE, reinterpret_cast<LPARAM>(&nm));
    EXPECT_STREQ("(All", small);
    EXPECT_EQ('x', small[5]);
    // F1: the help topic of the find and search dialogs.
    HELPINFO hi = {sizeof hi, 0, 0, nullptr, 0, {0, 0}};
    dlg.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    // Closes the dialog from inside its loop. The help message was sent, so the topic has to be on
    // record before the checks that follow RunModal.
    dlg.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(std::vector<WPARAM>{23}, g_helpIds);
  EXPECT_TRUE(g_boxes.empty());
}

// Every section of the search dialog, the closed ones too, and the find
// dialog read whole.
TEST_F(SearchDialogTest, SectionsAndTheFindDialogReadWhole) {
  SEARCH_RESULT result;
  CSearchFileDlg dlg(root.root, root.root, &result);
  // Faults are collected in one string and compared once, so a failure lists them together instead
  // of stopping at the first.
  std::string faults;
  RunModal(dlg, [&] {
    // Sections are measured through their own window handles, which exist while a section is
    // closed, so nothing needs to be opened first.
    for (size_t i = 0; i < dlg.m_sections.size(); ++i)
      for (const std::string& f : lmxtest::TextLayoutFaults(dlg.m_sections[i]->GetSafeHwnd()))
        faults += "section " + std::to_string(i) + " " + f + "\n";
    dlg.EndDialog(IDCANCEL);
  });
  // Built without a tree or list, because only its layout is read and Find Next is not pressed.
  CFindFileDlg find(nullptr, nullptr);
  RunModal(find, [&] {
    for (const std::string& f : lmxtest::TextLayoutFaults(find.GetSafeHwnd())) faults += "find " + f + "\n";
    find.EndDialog(IDCANCEL);
  });
  EXPECT_EQ("", faults);
}

TEST_F(SearchDialogTest, ResultsAreTheWalksAndFailuresSayWhy) {
  if (!loaded) GTEST_SKIP() << "no fixture images";
  CFileNode* documents = guitest::ChildNamed(ntfs.fs, "Documents");
  ASSERT_NE(nullptr, documents);
  // One search: the name typed, an optional step that opens a section, the expected dialog result
  // and the expected box, null for none. The field kind selects the conditions for the comparison
  // walk; left empty, the name decides between "*.txt" and "*".
  struct Run {
    const char* name;
    std::function<void(CSearchFileDlg&)> set;
    INT_PTR expected;
    const char* box;
    const char* kind = "";
  };
  // An empty name must behave as "*": that run ends in the last branch below, which expects the
  // walk for "*" and "*" as the search name. Names with ':' or '\\' are not refused as input but
  // end like a search without matches.
  const std::vector<Run> runs = {
      {"*.txt", nullptr, IDOK, nullptr},
      {"", nullptr, IDOK, nullptr},
      {"a:b", nullptr, IDCANCEL, "No files match specific criteria."},
      {"back\\slash", nullptr, IDCANCEL, "No files match specific criteria."},
      {"nothing-like-this*.zzz", nullptr, IDCANCEL, "No files match specific criteria."},
      {"*",
       [](CSearchFileDlg& d) {
         Click(&d.m_checkType, IDC_SF_CHECK_TYPE);
         // "Text Document" was the third type added, which would be index 2, yet it is item 3: the
         // list does not keep the order of adding. The search name checked below confirms which
         // type was picked.
         d.m_type.m_types.SetCurSel(3);  // "Text Document"
       },
       IDOK, nullptr, "type"},
      {"*",
       [](CSearchFileDlg& d) {
         Click(&d.m_checkSize, IDC_SF_CHECK_SIZE);
         // With a limit of 0 the search still finds files, namely the empty ones, so "less"
         // includes the limit itself.
         d.m_size.SetDlgItemText(IDC_SF_SIZE, "0");
       },
       IDOK, nullptr, "size"},
      {"*",
       [](CSearchFileDlg& d) {
         Click(&d.m_checkDate, IDC_SF_CHECK_DATE);
         // CB_SETCURSEL does not notify the parent, so this works because the dialog takes the
         // kind from the box when the search starts.
         d.m_date.SendDlgItemMessage(IDC_SF_DATE_KIND, CB_SETCURSEL, 1, 0);  // "Created", in the last month
       },
       IDOK, nullptr, "date"},
  };
  for (const Run& run : runs) {
    g_boxes.clear();
    SEARCH_RESULT result;
    // Documents is passed as the starting folder, yet the location must first stand at the top of
    // the tree; the check in the step makes sure of that before the results are compared with a
    // walk from the root.
    CSearchFileDlg dlg(documents, root.root, &result);
    const INT_PTR r = RunModal(dlg, [&] {
      dlg.m_basic.SetDlgItemText(IDC_SF_NAME, run.name);
      // Searched from "(Everywhere)": the top of the tree.
      EXPECT_EQ(root.root, dlg.m_basic.GetSelectedLocation());
      if (run.set) run.set(dlg);
      Click(&dlg.m_doSearch, IDOK);
    });
    EXPECT_EQ(run.expected, r) << run.name;
    if (run.box) {
      EXPECT_EQ(std::vector<std::string>{run.box}, g_boxes) << run.name;
      // A run that ended in a box has no result to compare.
      continue;
    }
    EXPECT_TRUE(g_boxes.empty()) << run.name;
    std::vector<CFileNode*> expected;
    if (std::string(run.name) == "*.txt") {
      expected = CoreResult("*.txt");
      EXPECT_EQ(CString("*.txt"), dlg.GetSearchName());
    } else if (std::string(run.kind) == "type") {
      expected = CoreResult("*", [](SEARCH_CONDITIONS* c) {
        c->dwFlags = SEARCH_BY_TYPE;
        CopyExtensionList(c->Type.szExtensions, sizeof c->Type.szExtensions, ".txt");
      });
      EXPECT_EQ(CString("Text Document"), dlg.GetSearchName());
    } else if (std::string(run.kind) == "date") {
      expected = CoreResult("*", [](SEARCH_CONDITIONS* c) {
        c->dwFlags = SEARCH_BY_DATE;
        c->Date.nKind = SEARCH_DATE_CREATED;
        // The range ends at the present moment, taken just after the dialog took its own, so the
        // two ranges differ by the short time in between.
        GetSystemTimeAsFileTime(&c->Date.ftTo);
        // The two halves are joined into one 64-bit number so that the subtraction can borrow from
        // the high half.
        const ULONGLONG to = (static_cast<ULONGLONG>(c->Date.ftTo.dwHighDateTime) << 32) | c->Date.ftTo.dwLowDateTime;
        // FILETIME counts in units of 100 ns, so 25920000000000 units are 2592000 seconds, which
        // is 30 days: the dialog's "last month".
        const ULONGLONG from = to - 25920000000000ULL;
        c->Date.ftFrom.dwLowDateTime = static_cast<DWORD>(from);
        c->Date.ftFrom.dwHighDateTime = static_cast<DWORD>(from >> 32);
      });
    } else if (std::string(run.kind) == "size") {
      expected = CoreResult("*", [](SEARCH_CONDITIONS* c) {
        c->dwFlags = SEARCH_BY_SIZE;
        c->Size.nKind = SEARCH_SIZE_LESS;
        c->Size.u64Limit = 0;
      });
      // An independent look at the result, so that an error shared by the dialog and the
      // comparison walk would still show.
      for (CFileNode* n : result.vecNodes) EXPECT_EQ(0u, n->m_properties->GetSize());
    } else {
      expected = CoreResult("*");
      EXPECT_EQ(CString("*"), dlg.GetSearchName());
    }
    // Guards the next comparison: two empty lists would be equal and prove nothing.
    EXPECT_FALSE(expected.empty()) << run.name;
    // Compares node pointers in order, so the dialog must return the same nodes in the same
    // sequence as the walk.
    EXPECT_EQ(expected, result.vecNodes) << run.name;
    EXPECT_EQ(static_cast<int32_t>(expected.size()), result.nCount);
  }
}

TEST_F(SearchDialogTest, LocationsAndAutoSelect) {
  if (!loaded) GTEST_SKIP() << "no fixture images";
  CFileNode* documents = guitest::ChildNamed(ntfs.fs, "Documents");
  ASSERT_NE(nullptr, documents);
  SEARCH_RESULT result;
  CSearchFileDlg dlg(documents, root.root, &result);
  std::vector<std::string> locations;
  const INT_PTR r = RunModal(dlg, [&] {
    // Each item of the box carries its folder node as item data, so a location is picked by node
    // and not by its text.
    CComboBox& box = dlg.m_basic.m_location;
    for (int i = 0; i < box.GetCount(); ++i) {
      CString t;
      box.GetLBText(i, t);
      locations.push_back(static_cast<LPCSTR>(t));
    }
    // Only below Documents, ticking what is found.
    for (int i = 0; i < box.GetCount(); ++i)
      if (box.GetItemDataPtr(i) == documents) box.SetCurSel(i);
    dlg.m_basic.SetDlgItemText(IDC_SF_NAME, "*.txt");
    dlg.m_basic.CheckDlgButton(IDC_SF_AUTO_SELECT, BST_CHECKED);
    Click(&dlg.m_doSearch, IDOK);
  });
  const std::string fsName = ntfs.fs->m_properties->GetName();
  // With Documents as the starting folder, three places are offered, from widest to narrowest: the
  // whole tree, the volume, and the folder by its path from the volume.
  EXPECT_EQ((std::vector<std::string>{"(Everywhere)", fsName, fsName + "\\Documents"}), locations);
  ASSERT_EQ(IDOK, r);
  ASSERT_GT(result.nCount, 0);
  FILE_SELECTION_SUMMARY s;
  ntfs.fs->GetSelectionSummary(&s);
  // Equal counts show that no file beyond the results was ticked; the loop below then shows that
  // the results themselves were.
  EXPECT_EQ(static_cast<uint32_t>(result.nCount), s.checkedFiles);
  for (CFileNode* n : result.vecNodes) {
    EXPECT_EQ(CHECK_STATE_CHECKED, n->m_properties->GetCheckState());
    bool below = false;
    // Climbs from the parent up to the root, so a file at any depth under Documents counts, but
    // Documents itself would not.
    for (CFileNode* a = n->m_parent; a; a = a->m_parent) below = below || a == documents;
    EXPECT_TRUE(below) << n->m_properties->GetName();
  }
}

TEST_F(SearchDialogTest, ARangeErrorKeepsTheDialogOpen) {
  SEARCH_RESULT result;
  CSearchFileDlg dlg(root.root, root.root, &result);
  // Has to be recorded inside the dialog: the final IDCANCEL comes from the test's own EndDialog
  // and says nothing about whether OK was refused.
  bool stillOpen = false;
  const INT_PTR r = RunModal(dlg, [&] {
    Click(&dlg.m_checkDate, IDC_SF_CHECK_DATE);
    dlg.m_date.SetDlgItemText(IDC_SF_MONTHS, "0");
    Click(&dlg.m_doSearch, IDOK);
    // ContinueModal turns FALSE once a dialog has been told to end, so it must be read before the
    // EndDialog below.
    stillOpen = dlg.ContinueModal() != FALSE;
    dlg.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, r);
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(1u, g_boxes.size());  // the framework's range message
  // The range error has to stop the search before it starts, so the result is still as
  // constructed.
  EXPECT_EQ(0, result.nCount);
}

bool g_optionSeen = false;
// For a dialog that the tested code creates itself, so that RunModal has no object to work with.
// The window is looked up by its title until it is visible. The cancel is posted, so this callback
// returns before the dialog begins to close.
void CALLBACK CloseOption(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dlg = guitest::FindOwnWindow("Option");
  if (!dlg || !::IsWindowVisible(dlg)) return;
  ::KillTimer(nullptr, id);
  g_optionSeen = true;
  ::PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

TEST(VolumePage, OptionRunsTheOptionsDialog) {
  g_optionSeen = false;
  ::SetTimer(nullptr, 0, 20, CloseOption);
  // Returns after the options dialog has closed, which is why the timer that closes it is started
  // first.
  CDeleteRecoveryPartitionDeviceSelectController::GetInstance()->ShowAdvancedSettings();
  EXPECT_TRUE(g_optionSeen);
}

TEST(AttributesStates, ShowsTheLegend) {
  CAttributesStates dlg;
  RunModal(dlg, [&] {
    CString t;
    dlg.GetWindowText(t);
    EXPECT_EQ(CString("About States"), t);
    // STM_GETIMAGE returns the bitmap's handle, and zero if the picture was not loaded.
    EXPECT_NE(0, dlg.SendDlgItemMessage(IDC_STATES_PICTURE, STM_GETIMAGE, IMAGE_BITMAP, 0));
    Snapshot(&dlg, "about-states");
    dlg.EndDialog(IDOK);
  });
}

// ---------------------------------------------------------------------------
// Find by name

class FindDialogTest : public ::testing::Test {
 protected:
  // The ASSERTs matter here: after a fatal failure in SetUp, gtest skips the test body but still
  // calls TearDown, which therefore has to cope with pointers that were not set.
  void SetUp() override {
    g_boxes.clear();
    ASSERT_TRUE(page.CreatePage(900, 600));
    page.ShowWindow(SW_SHOW);
    container = new CFileSelectCtrlContainer;
    ASSERT_TRUE(container->Create(nullptr, "", 0x56000000, CRect(0, 0, 880, 560), &page));
    tree = container->GetFileTreeCtrl();
    list = container->GetFileListCtrl();
    tree->GetTree().SetImageLists(IDB_LIST_CHECKS, IDB_FOLDER_PICTURES);
    list->m_reportList.CreateStateImageList(IDB_LIST_CHECKS);
  }
  void TearDown() override {
    // The tree lets go of its nodes while its window still exists; destroying the page takes the
    // child windows with it.
    if (tree) tree->SetRoot(nullptr);
    page.DestroyWindow();
  }
  // Null when nothing is current, so a Find Next that selected nothing shows up as a null entry in
  // the list of found files.
  CFileNode* Current() {
    const int i = list->GetCurrentItem();
    return i >= 0 ? list->GetNodeAt(i) : nullptr;
  }
  // Presses Find Next until the dialog ends; the files it selected.
  std::vector<CFileNode*> StepThrough(const char* pattern, INT_PTR* result) {
    std::vector<CFileNode*> found;
    CFindFileDlg dlg(nullptr, list);
    *result = RunModal(dlg, [&] {
      dlg.SetDlgItemText(IDC_FF_NAME, pattern);
      // Stops once the dialog is gone or a box was raised. The step doesn't call EndDialog: after
      // its closing box the dialog ends by itself with IDCANCEL, which the first caller checks.
      for (int i = 0; i < 1000 && dlg.GetSafeHwnd() && g_boxes.empty(); ++i) {
        Click(&dlg, IDC_FF_FIND_NEXT);
        // The click that raises the closing box found no new file, so the current item is not
        // recorded again.
        if (g_boxes.empty()) found.push_back(Current());
      }
    });
    return found;
  }
  guitest::RecordingPage page;
  CFileSelectCtrlContainer* container = nullptr;
  CFileTreeCtrl* tree = nullptr;
  CFileListCtrl* list = nullptr;
};

TEST_F(FindDialogTest, StepsThroughEveryMatchOnceThenSaysSo) {
  guitest::ImageTree ntfs;
  if (!ntfs.Load("ntfs.img")) GTEST_SKIP() << "no fixture images";
  guitest::RootFolder root;
  root.Add(ntfs.fs);
  tree->SetRoot(root.root);
  // The pass begins at the current position, so the tree is put on its top item first.
  tree->GetTree().SelectItem(tree->GetTree().GetRootItem());
  std::set<CFileNode*> expected;
  std::vector<CFileNode*> all;
  guitest::Walk(root.root, all);
  // The expected set is worked out by testing each file of the tree against the same kind of
  // filter, folders excluded, without using the dialog's stepping.
  CFileNameFilter filter("*.txt", false, false, FILE_NAME_FIND);
  for (CFileNode* n : all)
    if (!guitest::IsDir(n) && MatchFileName(n->m_properties, &filter)) expected.insert(n);
  ASSERT_FALSE(expected.empty());

  INT_PTR r = 0;
  std::vector<CFileNode*> found = StepThrough("*.txt", &r);
  EXPECT_EQ(IDCANCEL, r);
  EXPECT_EQ(std::vector<std::string>{"No more files found."}, g_boxes);
  // The set loses order and duplicates: the equal size shows that no file came up twice, the equal
  // content that none was missed or added.
  std::set<CFileNode*> unique(found.begin(), found.end());
  EXPECT_EQ(found.size(), unique.size());  // none twice in one pass
  EXPECT_EQ(expected, unique);

  g_boxes.clear();
  // A pass without a single match has its own text, "No files found", while "No more files found."
  // follows at least one match. The illegal name "a:b" below counts as the former.
  found = StepThrough("nothing-like-this.zzz", &r);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(std::vector<std::string>{"No files found"}, g_boxes);
  g_boxes.clear();
  found = StepThrough("a:b", &r);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(std::vector<std::string>{"No files found"}, g_boxes);
  // The two trees are locals and are gone before TearDown runs, so its SetRoot(nullptr) would come
  // too late for them. The list shows the same nodes and is emptied for the same reason.
  tree->SetRoot(nullptr);  // before the tree it shows is freed
  list->DeleteAllItems();
}

TEST_F(FindDialogTest, ChangingMatchCaseStartsANewPass) {
  CFileListCtrl* results = new CFileListCtrl;
  ASSERT_TRUE(results->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), &page, 77));
  CFileSystemNode* fs = NewFileSystemNode();
  fs->m_properties = guitest::MakeProps("vol", FILE_ATTR_DIRECTORY);
  std::vector<CFileNode*> nodes;
  for (const char* name : {"first.bin", "a.TXT", "b.txt", "c.txt"}) {
    CFileNode* n = NewFileNode();
    // These nodes are handed to the list but not added to fs, so they have to be freed one by one
    // at the end.
    n->m_properties = guitest::MakeProps(name, 0x20, 5);
    nodes.push_back(n);
  }
  results->SetNodes(fs, nodes);
  std::vector<CFileNode*> found;
  CFindFileDlg dlg(nullptr, results);
  RunModal(dlg, [&] {
    dlg.SetDlgItemText(IDC_FF_NAME, "*.txt");
    Snapshot(&dlg, "find");
    // This fixture's SetUp clears the boxes but not the help topics, so earlier ones are removed
    // here.
    g_helpIds.clear();
    HELPINFO hi = {sizeof hi, 0, 0, nullptr, 0, {0, 0}};
    dlg.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(std::vector<WPARAM>{23}, g_helpIds);
    Click(&dlg, IDC_FF_FIND_NEXT);  // a.TXT: the pass starts here
    // The list shows the nodes in the order given, so a row number is also an index into nodes.
    // GetCurrentItem must not be -1 here, as the cast would turn it into a huge index.
    found.push_back(nodes[static_cast<size_t>(results->GetCurrentItem())]);
    Click(&dlg, IDC_FF_FIND_NEXT);  // b.txt
    found.push_back(nodes[static_cast<size_t>(results->GetCurrentItem())]);
    dlg.CheckDlgButton(IDC_FF_MATCH_CASE, BST_CHECKED);
    Click(&dlg, IDC_FF_FIND_NEXT);  // c.txt, and the new pass starts at it
    found.push_back(nodes[static_cast<size_t>(results->GetCurrentItem())]);
    Click(&dlg, IDC_FF_FIND_NEXT);  // wraps: b.txt (a.TXT no longer matches)
    found.push_back(nodes[static_cast<size_t>(results->GetCurrentItem())]);
    // This click finds no further file: the box appears and the dialog ends, so the step needs no
    // EndDialog.
    Click(&dlg, IDC_FF_FIND_NEXT);  // back at c.txt
  });
  // The second b.txt is the proof of a new pass. The first pass began at a.TXT, so wrapping round
  // would have brought it back to its start. With match case on, the pass begins at c.txt, wraps
  // over first.bin and a.TXT without a match, gives b.txt and ends on reaching c.txt.
  EXPECT_EQ((std::vector<CFileNode*>{nodes[1], nodes[2], nodes[3], nodes[2]}), found);
  EXPECT_EQ(std::vector<std::string>{"No more files found."}, g_boxes);
  results->DestroyWindow();
  for (CFileNode* n : nodes) {
    delete n->m_properties;
    delete n;
  }
  delete fs->m_properties;
  delete fs;
}

bool g_legendSeen = false;
// Filled by the timer callback while the legend is open and checked by the test once it has
// closed.
std::vector<std::string> g_legendFaults;
// Closed by a click on its own button, below the picture, inside the window.
void CALLBACK CloseLegend(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dlg = guitest::FindOwnWindow("About States");
  if (!dlg || !::IsWindowVisible(dlg)) return;
  ::KillTimer(nullptr, id);
  // Proves to the test that the legend really opened; without it, an empty fault list could also
  // mean that nothing was looked at.
  g_legendSeen = true;
  g_legendFaults = lmxtest::TextLayoutFaults(dlg);
  HWND ok = ::GetDlgItem(dlg, IDOK);
  RECT client, button, picture;
  ::GetClientRect(dlg, &client);
  // Without a usable button the fault is recorded and the dialog cancelled by message, as
  // otherwise its modal loop would keep the test waiting.
  if (!ok || !::IsWindowVisible(ok)) {
    g_legendFaults.push_back("no OK button");
    ::PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  ::GetWindowRect(ok, &button);
  ::GetWindowRect(::GetDlgItem(dlg, IDC_STATES_PICTURE), &picture);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&button), 2);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&picture), 2);
  // Both rectangles were converted to the dialog's client coordinates, so they compare with client
  // directly. Touching edges are accepted: a button whose top equals the picture's bottom passes.
  if (button.top < picture.bottom || button.bottom > client.bottom || button.right > client.right)
    g_legendFaults.push_back("the OK button is not below the picture inside the window");
  ::PostMessageA(ok, BM_CLICK, 0, 0);
}

TEST_F(FindDialogTest, TheStateButtonShowsTheLegend) {
  // The list's state button shows the legend through this runner. It is set back to null at the
  // end, so that the setting does not carry over to other tests.
  SetAttributesStatesRunner(RunAttributesStates);
  list->CreateStateButton();
  CWnd* button = nullptr;
  // Walks the list's child windows to show that the state button is really one of them, and not
  // just a member without a window in the list.
  for (CWnd* c = list->GetWindow(GW_CHILD); c; c = c->GetNextWindow())
    if (c == &list->m_stateButton) button = c;
  ASSERT_NE(nullptr, button);
  EXPECT_TRUE(button->IsWindowEnabled());
  g_legendSeen = false;
  g_legendFaults.clear();
  ::SetTimer(nullptr, 0, 20, CloseLegend);
  // The legend is modal, so this returns after CloseLegend has pressed its OK button; the timer
  // had to be running before the click.
  button->SendMessage(BM_CLICK, 0, 0);
  EXPECT_TRUE(g_legendSeen);
  EXPECT_EQ(std::vector<std::string>(), g_legendFaults);
  SetAttributesStatesRunner(nullptr);
}

TEST_F(FindDialogTest, AListWithoutTreeWrapsToItsFirstItem) {
  // The search-result pane: a list of its own, no linked tree.
  CFileListCtrl* results = new CFileListCtrl;
  ASSERT_TRUE(results->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), &page, 77));
  CFileSystemNode* fs = NewFileSystemNode();
  fs->m_properties = guitest::MakeProps("vol", FILE_ATTR_DIRECTORY);
  std::vector<CFileNode*> nodes;
  for (const char* name : {"one.txt", "two.bin", "three.TXT"}) {
    CFileNode* n = NewFileNode();
    n->m_properties = guitest::MakeProps(name, 0x20, 5);
    // Here the nodes do become children of fs, so one FreeFileTreeAll at the end releases them
    // together with it.
    fs->AddChild(n);
    nodes.push_back(n);
  }
  results->SetNodes(fs, nodes);
  // StepThrough and Current work on this member, so it is pointed at the new list. TearDown does
  // not use it.
  list = results;
  INT_PTR r = 0;
  // A text without wildcards matches anywhere in the name and ignores case: "txt" finds one.txt
  // and three.TXT but not two.bin.
  std::vector<CFileNode*> found = StepThrough("txt", &r);
  // The first item is selected at first and passed over, so the pass wraps.
  EXPECT_EQ((std::vector<CFileNode*>{nodes[2], nodes[0]}), found);
  EXPECT_EQ(std::vector<std::string>{"No more files found."}, g_boxes);
  results->DestroyWindow();
  FreeFileTreeAll(fs);
}

// ---------------------------------------------------------------------------
// Options

class OptionDialogTest : public ::testing::Test {
 protected:
  // The starting values are chosen to differ from the dialog's defaults where the tests look, such
  // as the FAT copy flag and the maximum size, so that a default written by mistake is noticed.
  void SetUp() override {
    g_boxes.clear();
    g_helpIds.clear();
    ResetScanSettingsForTests();
    SCAN_SETTINGS* s = GetScanSettings();
    s->bUseNtfsFilesForVolumeSize = TRUE;
    s->bSpareFatCheck = FALSE;
    s->bUseFirstFatCopy = FALSE;
    s->bExtensiveVolumesSearch = TRUE;
    s->RawSettings.bRecoverRawFiles = TRUE;
    // Larger than 4294967295, the highest 32-bit value, so a size cut to 32 bits on its way
    // through the dialog would be seen.
    s->RawSettings.llMaxRawFileSize = 5000000000ULL;
    s->RawSettings.vecRawTypeIds = {3, 20, 26, 44, 55, 1000};
    // Taken last, as the state that Unchanged compares with; a test that alters the settings
    // itself has to load it again.
    LoadAdvanceSettings(*s, &before);
  }
  void TearDown() override { ResetScanSettingsForTests(); }
  // Reads the live settings again through the same loader as before and asks for the fields that
  // differ; zero means none. The tests that care about the raw type ids compare that list
  // separately.
  bool Unchanged() {
    ADVANCE_SETTING_VALUES now;
    LoadAdvanceSettings(*GetScanSettings(), &now);
    return ChangedAdvanceFields(before, now) == 0;
  }
  static std::string Text(CWnd* w, int id) {
    CString t;
    w->GetDlgItemText(id, t);
    return static_cast<LPCSTR>(t);
  }
  ADVANCE_SETTING_VALUES before;
};

TEST_F(OptionDialogTest, ANoOpOkAndDefaultThenCancelKeepTheSettings) {
  {
    CAdvanceSettingMasterDlg dlg(TRUE);
    EXPECT_EQ(IDOK, RunModal(dlg, [&] {
                // Only FAT and NTFS are offered; it opens on FAT.
                EXPECT_TRUE(dlg.m_tabFat.IsWindowVisible());
                EXPECT_TRUE(dlg.m_tabNtfs.IsWindowVisible());
                EXPECT_FALSE(dlg.m_tabCommon.IsWindowVisible());
                EXPECT_FALSE(dlg.m_tabRaw.IsWindowVisible());
                EXPECT_TRUE(dlg.m_fatPage.IsWindowVisible());
                EXPECT_FALSE(dlg.m_ntfsPage.IsWindowVisible());
                // The button of the page in front is disabled and the other one enabled, which is
                // how the dialog marks the active tab.
                EXPECT_FALSE(dlg.m_tabFat.IsWindowEnabled());
                Snapshot(&dlg, "options-fat");
                Click(&dlg, IDC_OPT_TAB_NTFS);
                EXPECT_TRUE(dlg.m_ntfsPage.IsWindowVisible());
                EXPECT_FALSE(dlg.m_fatPage.IsWindowVisible());
                EXPECT_FALSE(dlg.m_tabNtfs.IsWindowEnabled());
                EXPECT_TRUE(dlg.m_tabFat.IsWindowEnabled());
                // Shown unticked and disabled, whatever the setting.
                EXPECT_EQ(BST_UNCHECKED, dlg.m_ntfsPage.IsDlgButtonChecked(IDC_OPT_NTFS_SIZE));
                EXPECT_FALSE(dlg.m_ntfsPage.GetDlgItem(IDC_OPT_NTFS_SIZE)->IsWindowEnabled());
                Snapshot(&dlg, "options-ntfs");
                Click(&dlg, IDOK);
              }));
  }
  EXPECT_TRUE(Unchanged());
  EXPECT_EQ(before.vecRawTypeIds, GetScanSettings()->RawSettings.vecRawTypeIds);
  // The box was shown unticked although the setting is TRUE, so OK must not copy the state of this
  // box back.
  EXPECT_TRUE(GetScanSettings()->bUseNtfsFilesForVolumeSize);
  {
    CAdvanceSettingMasterDlg dlg(TRUE);
    EXPECT_EQ(IDCANCEL, RunModal(dlg, [&] {
                // Default refills the pages, hidden ones included, but leaves the settings alone
                // until OK; Cancel then throws the new values away.
                Click(&dlg, IDC_OPT_DEFAULT);
                EXPECT_EQ("50000000", Text(&dlg.m_rawPage, IDC_OPT_RAW_SIZE));
                EXPECT_EQ(BST_CHECKED, dlg.m_fatPage.IsDlgButtonChecked(IDC_OPT_FAT_FIRST));
                Click(&dlg, IDCANCEL);
              }));
  }
  EXPECT_TRUE(Unchanged());
  EXPECT_EQ(before.vecRawTypeIds, GetScanSettings()->RawSettings.vecRawTypeIds);
}

// Every page reads whole inside the page area, the disabled box included.
// The page's template as the system alone draws it (the bold face on its
// disabled box, no label of the page's own): the check sees what the run's
// screen shows, the disabled box's last letters cut.
INT_PTR CALLBACK BareNtfsPage(HWND page, UINT message, WPARAM, LPARAM) {
  // Other messages are left to the system's default dialog handling, because the point is to see
  // its own drawing.
  if (message != WM_INITDIALOG) return FALSE;
  LOGFONTA lf = {};
  // Eight points at 96 dpi are 8 * 96 / 72 = 10.67 pixels, which MulDiv rounds to 11. The minus
  // sign asks for character height instead of cell height.
  lf.lfHeight = -MulDiv(8, 96, 72);
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(lf.lfFaceName, "MS Sans Serif");
  // A control does not take ownership of a font set with WM_SETFONT, so the handle is kept as a
  // window property from which the test can fetch it and delete it later.
  HFONT bold = ::CreateFontIndirectA(&lf);
  ::SetPropA(page, "lmx-bold", bold);
  ::SendDlgItemMessageA(page, IDC_OPT_NTFS_SIZE, WM_SETFONT, reinterpret_cast<WPARAM>(bold), FALSE);
  ::EnableWindow(::GetDlgItem(page, IDC_OPT_NTFS_SIZE), FALSE);
  return TRUE;
}

// Shows that the layout check can fail: without this, the empty fault lists expected in the other
// tests could come from a check that sees nothing.
TEST_F(OptionDialogTest, TheCheckSeesADisabledBoxCutAsTheSystemDrawsIt) {
  HWND owner = ::CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 600, 500, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, owner);
  HWND page = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_OPTION_NTFS), owner,
                                   BareNtfsPage, 0);
  ASSERT_NE(nullptr, page);
  std::string faults;
  for (const std::string& f : lmxtest::TextLayoutFaults(page)) faults += f + "\n";
  // The order counts: the handle is read while the page exists, then the owner is destroyed and
  // takes the page with it, and the font goes last, when no control uses it any more.
  HGDIOBJ bold = ::GetPropA(page, "lmx-bold");
  ::RemovePropA(page, "lmx-bold");
  ::DestroyWindow(owner);
  ::DeleteObject(bold);
  EXPECT_NE(std::string::npos, faults.find("1150 \"Use NTFS files for volume size detection\": drawn disabled")) << faults;
}

TEST_F(OptionDialogTest, EveryPageReadsWhole) {
  CAdvanceSettingMasterDlg dlg(FALSE);
  std::string faults;
  RunModal(dlg, [&] {
    // The pages are measured through their own windows, so it does not matter which one is in
    // front.
    const std::pair<const char*, CWnd*> pages[] = {
        {"NTFS", &dlg.m_ntfsPage}, {"FAT", &dlg.m_fatPage}, {"RAW", &dlg.m_rawPage}, {"Common", &dlg.m_commonPage}};
    for (const auto& p : pages)
      for (const std::string& f : lmxtest::TextLayoutFaults(p.second->GetSafeHwnd()))
        faults += std::string(p.first) + " " + f + "\n";
    Click(&dlg, IDCANCEL);
  });
  EXPECT_EQ("", faults);
}

TEST_F(OptionDialogTest, OkWritesWhatTheUserChangedAndCouldChange) {
  CAdvanceSettingMasterDlg dlg(TRUE);
  // Default changes values on pages and boxes the user could not reach. The checks below show that
  // OK saves just the first FAT copy flag, from FALSE to TRUE, and leaves the rest as SetUp put
  // it.
  RunModal(dlg, [&] {
    Click(&dlg, IDC_OPT_DEFAULT);
    Click(&dlg, IDOK);
  });
  const SCAN_SETTINGS* s = GetScanSettings();
  EXPECT_TRUE(s->bUseFirstFatCopy);           // the FAT page's default
  EXPECT_TRUE(s->bUseNtfsFilesForVolumeSize);  // its box is never enabled
  EXPECT_FALSE(s->bSpareFatCheck);             // hidden
  EXPECT_TRUE(s->bExtensiveVolumesSearch);     // hidden
  EXPECT_EQ(5000000000ULL, s->RawSettings.llMaxRawFileSize);  // its page is not offered
  EXPECT_EQ(before.vecRawTypeIds, s->RawSettings.vecRawTypeIds);
}

// The reads-at-once box beside the pages: "Automatic" (0) and 1 to 32,
// kept with the settings on OK, back to Automatic on Default; the depth
// chosen is the one a device reads at.
TEST_F(OptionDialogTest, ReadsAtOnceAreChosenKeptAndReachTheReads) {
  const std::string dir = lmxtest::MakeTempDir("options-depth");
  const std::string image = dir + "image.img";
  std::vector<uint8_t> bytes(64 * 1024, 0x5A);
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, bytes.data(), bytes.size()));
  struct Step {
    // The steps build on one another: each opens a new dialog, which must show what the step
    // before left. The opening items are therefore 0, 1, 1 and 16.
    int pick;  // the item chosen, -1 for Default
    UINT button;
    uint32_t kept;
    unsigned readers, rotating;  // the depth of an image file, and of a disk that seeks
  } steps[] = {
      {1, IDOK, 1, 1, 1},       // one at a time
      {32, IDCANCEL, 1, 1, 1},  // Cancel keeps what was kept
      {16, IDOK, 16, 16, 16},
      {-1, IDOK, 0, kDefaultReadQueueDepth, 1},  // Default: automatic
  };
  uint32_t shownBefore = 0;
  for (const Step& s : steps) {
    CAdvanceSettingMasterDlg dlg(TRUE);
    RunModal(dlg, [&] {
      CWnd* box = dlg.GetDlgItem(IDC_OPT_READ_DEPTH);
      ASSERT_NE(nullptr, box);
      EXPECT_TRUE(box->IsWindowVisible());
      // One "Automatic" item and the depths 1 to 32, so an item's index is also the depth it
      // stands for.
      EXPECT_EQ(33, int(box->SendMessage(CB_GETCOUNT)));
      EXPECT_EQ(int(shownBefore), int(box->SendMessage(CB_GETCURSEL)));
      char first[32] = {};
      box->SendMessage(CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
      EXPECT_STREQ("Automatic", first);
      if (s.pick >= 0) {
        box->SendMessage(CB_SETCURSEL, WPARAM(s.pick));
      } else {
        Click(&dlg, IDC_OPT_DEFAULT);
        EXPECT_EQ(0, int(box->SendMessage(CB_GETCURSEL)));
      }
      if (s.pick == 16) Snapshot(&dlg, "options-reads-at-once");
      Click(&dlg, s.button);
    });
    EXPECT_EQ(s.kept, GetScanSettings()->nReadQueueDepth) << s.pick;
    // A chosen depth holds for both kinds of device. On automatic they differ: an image file gets
    // the default depth, a disk that seeks gets 1.
    EXPECT_EQ(s.readers, ReadQueueDepthFor(false)) << s.pick;
    EXPECT_EQ(s.rotating, ReadQueueDepthFor(true)) << s.pick;
    // Opened after the dialog has closed, to see that the saved depth reaches the reading code and
    // not just the settings.
    CImageFileDevice file(image.c_str());
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(s.readers, CBlockReadAhead::ReadersFor(&file)) << s.pick;
    shownBefore = s.kept;
  }
  // The device was local to the loop body, so the image is closed by now. The file goes first
  // because RemoveDirectory needs an empty folder.
  DeleteFileA(image.c_str());
  RemoveDirectoryA(dir.c_str());
  // The box sits beside the pages and reads whole.
  CAdvanceSettingMasterDlg dlg(TRUE);
  std::string faults;
  RunModal(dlg, [&] {
    for (const std::string& f : lmxtest::TextLayoutFaults(dlg.GetSafeHwnd())) faults += f + "\n";
    Click(&dlg, IDCANCEL);
  });
  EXPECT_EQ("", faults);
}

TEST_F(OptionDialogTest, RawPageFieldsAndHelp) {
  CAdvanceSettingMasterDlg dlg(TRUE);
  RunModal(dlg, [&] {
    // The hidden tab still switches the page.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_OPT_TAB_RAW, BN_CLICKED),
                    reinterpret_cast<LPARAM>(dlg.m_tabRaw.GetSafeHwnd()));
    CAdvanceSettingRAWPage& raw = dlg.m_rawPage;
    EXPECT_TRUE(raw.IsWindowVisible());
    // The type tree sits on the page, its six groups ticked from the live list.
    ASSERT_TRUE(raw.HasTypeTree());
    EXPECT_TRUE(raw.GetDlgItem(IDC_OPT_RAW_TREE)->IsWindowEnabled());
    // Counts the top-level items; seven are expected, and the walk to the programs below depends
    // on that number.
    int groups = 0;
    for (HTREEITEM g = raw.m_typeTree.GetRootItem(); g; g = raw.m_typeTree.GetNextSiblingItem(g)) ++groups;
    EXPECT_EQ(7, groups);
    {
      // The later archives and the programs, each an item of its group.
      HTREEITEM archives = raw.m_typeTree.GetNextSiblingItem(
          raw.m_typeTree.GetNextSiblingItem(raw.m_typeTree.GetRootItem()));
      // Starts at the first group; six steps lead to the seventh, Programs. Archives, reached with
      // two steps, is the third.
      HTREEITEM programs = raw.m_typeTree.GetRootItem();
      for (int g = 0; g < 6; ++g) programs = raw.m_typeTree.GetNextSiblingItem(programs);
      EXPECT_EQ("Archives", std::string(raw.m_typeTree.GetItemText(archives)));
      EXPECT_EQ("Programs", std::string(raw.m_typeTree.GetItemText(programs)));
      std::vector<std::string> items;
      for (HTREEITEM c = raw.m_typeTree.GetChildItem(programs); c; c = raw.m_typeTree.GetNextSiblingItem(c))
        items.push_back(std::string(raw.m_typeTree.GetItemText(c)));
      EXPECT_EQ((std::vector<std::string>{"DLL file(.dll)", "ELF executable file(.elf)", "EXE file(.exe)"}), items);
      raw.m_typeTree.Expand(archives, TVE_EXPAND);
      Snapshot(&dlg, "options-raw-archives");
      raw.m_typeTree.Expand(archives, TVE_COLLAPSE);
      raw.m_typeTree.Expand(programs, TVE_EXPAND);
      HTREEITEM last = raw.m_typeTree.GetChildItem(programs);
      while (raw.m_typeTree.GetNextSiblingItem(last)) last = raw.m_typeTree.GetNextSiblingItem(last);
      raw.m_typeTree.EnsureVisible(last);
      Snapshot(&dlg, "options-raw-programs");
      raw.m_typeTree.Expand(programs, TVE_COLLAPSE);
    }
    EXPECT_EQ("5000000000", Text(&raw, IDC_OPT_RAW_SIZE));  // a loaded value shows in full
    // What is typed against what stays: digits up to the first other character, nothing below 0,
    // nothing above 2147483647, and 0 for an empty field. The limit applies to typed text; the
    // loaded 5000000000 above is shown unchanged. The field is corrected during SetDlgItemText, so
    // the result can be read at once.
    const char* const cases[][2] = {{"12abc", "12"}, {"-5", "0"}, {"99999999999", "2147483647"}, {"", "0"}};
    for (const auto& c : cases) {
      raw.SetDlgItemText(IDC_OPT_RAW_SIZE, c[0]);
      EXPECT_EQ(c[1], Text(&raw, IDC_OPT_RAW_SIZE)) << c[0];
    }
    // The last case was the empty text, so the member behind the field must have followed it to 0.
    EXPECT_EQ(0u, raw.m_llMaxSize);
    raw.SetDlgItemText(IDC_OPT_RAW_SIZE, "12abc");
    EXPECT_EQ(12u, raw.m_llMaxSize);
    EXPECT_TRUE(raw.GetDlgItem(IDC_OPT_SHARED_CHECK)->IsWindowEnabled());
    // CheckDlgButton sets the tick without notifying the page; the two clicks after it do run the
    // page's handler.
    raw.CheckDlgButton(IDC_OPT_SHARED_CHECK, BST_CHECKED);
    Click(&raw, IDC_OPT_SHARED_CHECK);
    Click(&raw, IDC_OPT_SHARED_CHECK);
    // SetUp had raw recovery on, so one click turns it off. The fields that depend on it are
    // disabled, and the shared box must also lose its tick.
    Click(&raw, IDC_OPT_RAW_RECOVER);  // raw recovery off
    EXPECT_FALSE(raw.GetDlgItem(IDC_OPT_SHARED_CHECK)->IsWindowEnabled());
    EXPECT_FALSE(raw.GetDlgItem(IDC_OPT_RAW_SIZE)->IsWindowEnabled());
    EXPECT_FALSE(raw.GetDlgItem(IDC_OPT_RAW_TREE)->IsWindowEnabled());
    EXPECT_EQ(BST_UNCHECKED, raw.IsDlgButtonChecked(IDC_OPT_SHARED_CHECK));
    Snapshot(&dlg, "options-raw");
    HELPINFO hi = {sizeof hi, 0, 0, nullptr, 0, {0, 0}};
    dlg.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    Click(&dlg, IDCANCEL);
  });
  EXPECT_EQ(std::vector<WPARAM>{46}, g_helpIds);
  EXPECT_TRUE(Unchanged());
}

TEST_F(OptionDialogTest, RawOnlyStaysDisabledWhenItMayNotChange) {
  GetScanSettings()->RawSettings.bRecoverRawFilesOnly = TRUE;
  // The baseline is loaded again after the change above, or Unchanged would report the test's own
  // edit.
  LoadAdvanceSettings(*GetScanSettings(), &before);
  CAdvanceSettingMasterDlg dlg(FALSE);
  // Set before the dialog runs, so that the page already finds it when its controls are set up.
  dlg.m_rawPage.bTypeTreeEnabled = FALSE;
  RunModal(dlg, [&] {
    CAdvanceSettingRAWPage& raw = dlg.m_rawPage;
    EXPECT_FALSE(raw.GetDlgItem(IDC_OPT_SHARED_CHECK)->IsWindowEnabled());
    EXPECT_EQ(BST_CHECKED, raw.IsDlgButtonChecked(IDC_OPT_SHARED_CHECK));
    EXPECT_TRUE(raw.GetDlgItem(IDC_OPT_RAW_SIZE)->IsWindowEnabled());
    EXPECT_FALSE(raw.GetDlgItem(IDC_OPT_RAW_TREE)->IsWindowEnabled());  // argument 0: no type choice
    // Default refills the page, which must not enable the box as a side effect.
    Click(&dlg, IDC_OPT_DEFAULT);
    EXPECT_FALSE(raw.GetDlgItem(IDC_OPT_SHARED_CHECK)->IsWindowEnabled());
    Click(&dlg, IDCANCEL);
  });
  EXPECT_TRUE(Unchanged());
}

// ---- The BitLocker key dialog

std::string BitLockerImage(const char* name) {
  // The images lie in a folder next to the fixture folder: the last path component is cut off and
  // replaced, so "/t/images" leads to "/t/bitlk-images/" plus the name.
  const std::string fixtures = lmxtest::FixtureDir();
  return lmxtest::NativePath(fixtures.substr(0, fixtures.find_last_of('/')) + "/bitlk-images/" + name);
}

// Reads in blocks of 64 KiB until nothing more comes. A file that can't be opened gives an empty
// vector, just like an empty file, and callers take empty to mean that the image is absent.
std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Decides what an absent image means: a failure on the build server, where it must be there, and a
// skipped test elsewhere.
bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// Text beyond 511 characters is cut. The buffer starts zeroed, so a control that can't be read
// gives an empty string.
std::string ItemText(CWnd* dlg, int id) {
  char text[512] = {};
  ::GetDlgItemTextA(dlg->GetSafeHwnd(), id, text, sizeof text);
  return text;
}

const char kRecovery[] = "235818-357951-253979-013365-241120-245575-342914-591910";  // bitlk-aes-xts-128's

// The key dialog as the prompt shows it, each time it comes up in this
// process: act gets it and the count of times it came.
std::function<void(CWnd*, int)> g_onKeyDialog;
// How often a key dialog came up since the last reset; the callback receives the new value, so the
// first dialog is number 1.
int g_keyDialogs = 0;
void CALLBACK WhenKeyDialogUp(HWND, UINT, UINT_PTR, DWORD) {
  HWND h = ::FindWindowA(nullptr, "Unlock BitLocker Volume");
  // Unlike WhenUp, this timer keeps running, because the prompt can come back after a wrong key.
  // The mark left on the window keeps later ticks away from a dialog already handled, and it is
  // set before the callback, which may itself dispatch messages. A new dialog is a new window
  // without the mark.
  if (!h || !::IsWindowVisible(h) || ::GetPropA(h, "lmx-seen")) return;
  ::SetPropA(h, "lmx-seen", HANDLE(1));
  ++g_keyDialogs;
  // The callback is empty in tests that drive the dialog through RunModal; their dialog may still
  // be counted here.
  if (g_onKeyDialog) g_onKeyDialog(CWnd::FromHandle(h), g_keyDialogs);
}

struct BitLockerDialogTest : ::testing::Test {
  void SetUp() override {
    volume = ReadWhole(BitLockerImage("bitlk-aes-xts-128.img"));
    if (volume.empty()) {
      if (UnderCi()) FAIL() << "no " << BitLockerImage("bitlk-aes-xts-128.img");
      GTEST_SKIP() << "no BitLocker images";
    }
    ASSERT_TRUE(ReadBitLockerMetadata(&device(), 0, &meta));
    g_keyDialogs = 0;
    g_boxes.clear();
    timer = ::SetTimer(nullptr, 0, 20, WhenKeyDialogUp);
  }
  void TearDown() override {
    // The id is still 0 when SetUp skipped or failed before starting the timer.
    if (timer) ::KillTimer(nullptr, timer);
    // The callbacks capture locals of the test body by reference, so none may remain once the test
    // is over.
    g_onKeyDialog = nullptr;
  }
  // Built on first use from the bytes read in SetUp; the fixture owns it, and later calls return
  // the same device.
  MemoryDevice& device() {
    if (!mem) mem.reset(new MemoryDevice(volume));
    return *mem;
  }
  std::vector<uint8_t> volume;
  std::unique_ptr<MemoryDevice> mem;
  BitLockerMetadata meta;
  UINT_PTR timer = 0;
};

// Every secret is typed into a password edit; the texts fit at 96 and 120 dpi.
TEST_F(BitLockerDialogTest, SecretsAreNeverShownAndTheTextsFit) {
  // Gives the volume protectors of further types, so that the text describing it is longer than
  // for the real image and the layout is tested with it.
  BitLockerMetadata wide = meta;
  for (uint16_t type : {kProtectClearKey, kProtectTpm, kProtectStartupKey, kProtectTpmAndPin}) {
    BitLockerProtector p;
    p.type = type;
    wide.protectors.push_back(p);
  }
  CBitLockerKeyDlg dlg(wide, kUnlockTpmOnly, g_main);
  RunModal(dlg, [&] {
    // Relies on the resource ids from the first group to the password being consecutive, with a
    // control behind each; a gap would make GetDlgItem return null.
    for (int id = IDC_BLK_GROUP_FIRST; id <= IDC_BLK_PASSWORD; ++id)
      EXPECT_TRUE(dlg.GetDlgItem(id)->GetStyle() & ES_PASSWORD) << id;
    EXPECT_EQ(std::string(LoadResourceText(IDS_BITLOCKER_TPM_ONLY)), ItemText(&dlg, IDC_BLK_MESSAGE));
    EXPECT_EQ(BitLockerRowText(wide), ItemText(&dlg, IDC_BLK_VOLUME));
    Snapshot(&dlg, "bitlocker-key");
    std::string faults;
    // Puts each message into the same control and measures the layout again, since a text other
    // than the one shown now may be the one that doesn't fit.
    for (UINT id : {IDS_BITLOCKER_NEEDS_KEY, IDS_BITLOCKER_WRONG_KEY, IDS_BITLOCKER_BAD_RECOVERY,
                    IDS_BITLOCKER_BAD_KEY_FILE, IDS_BITLOCKER_TPM_ONLY, IDS_BITLOCKER_NO_KEY_GIVEN}) {
      dlg.SetDlgItemText(IDC_BLK_MESSAGE, LoadResourceText(id));
      for (const std::string& f : lmxtest::TextLayoutFaults(dlg.GetSafeHwnd())) faults += f + "\n";
    }
    for (int dpi : {96, 120}) {
      for (int id : {IDC_BLK_RECOVERY_LABEL, IDC_BLK_PASSWORD_LABEL, IDC_BLK_KEY_FILE_LABEL})
        for (const std::string& f : lmxtest::TextWidthFaultsAtDpi(dlg.GetSafeHwnd(), {id}, ItemText(&dlg, id), dpi))
          faults += std::to_string(dpi) + " " + f + "\n";
      // Six digits are what one recovery group holds, so the group's edit must be wide enough for
      // them at both resolutions.
      for (const std::string& f :
           lmxtest::TextWidthFaultsAtDpi(dlg.GetSafeHwnd(), {IDC_BLK_GROUP_FIRST}, "888888", dpi))
        faults += std::to_string(dpi) + " " + f + "\n";
    }
    EXPECT_EQ("", faults);
    Click(&dlg, IDCANCEL);
  });
  EXPECT_TRUE(dlg.m_secrets.Empty());
}

// A pasted recovery password spreads over the groups; a group that breaks
// the format's rule is told and the dialog stays; a good one is given whole
// and the edits are emptied.
TEST_F(BitLockerDialogTest, RecoveryGroupsAreCheckedAndSpread) {
  CBitLockerKeyDlg dlg(meta, kUnlockNeedsKey, g_main);
  std::vector<std::string> groups;
  const INT_PTR r = RunModal(dlg, [&] {
    // Setting the text runs the edit's change handling at once, so the loop below can already read
    // the other groups.
    dlg.SetDlgItemText(IDC_BLK_GROUP_FIRST, kRecovery);
    for (int id = IDC_BLK_GROUP_FIRST; id <= IDC_BLK_GROUP_LAST; ++id) groups.push_back(ItemText(&dlg, id));
    dlg.SetDlgItemText(IDC_BLK_GROUP_FIRST + 2, "-253979");  // a dash typed between groups is dropped
    EXPECT_EQ("253979", ItemText(&dlg, IDC_BLK_GROUP_FIRST + 2));
    // The right value is 13365 = 11 * 1215; one more leaves a remainder of 1, so the group must be
    // refused.
    dlg.SetDlgItemText(IDC_BLK_GROUP_FIRST + 3, "013366");  // not a multiple of 11
    Click(&dlg, IDOK);
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(std::string(LoadResourceText(IDS_BITLOCKER_BAD_RECOVERY)), ItemText(&dlg, IDC_BLK_MESSAGE));
    dlg.SetDlgItemText(IDC_BLK_GROUP_FIRST + 3, "013365");
    Click(&dlg, IDOK);
  });
  EXPECT_EQ(IDOK, r);
  EXPECT_EQ(
      (std::vector<std::string>{"235818", "357951", "253979", "013365", "241120", "245575", "342914", "591910"}),
      groups);
  // The groups are joined with dashes again, giving back the text as pasted. The password stays
  // empty, as that field was not used.
  EXPECT_EQ(kRecovery, dlg.m_secrets.recoveryPassword);
  EXPECT_TRUE(dlg.m_secrets.password.empty());
  for (int id = IDC_BLK_GROUP_FIRST; id <= IDC_BLK_PASSWORD; ++id) EXPECT_EQ("", ItemText(&dlg, id)) << id;
}

// The startup key file is chosen by the file dialog and read when given.
TEST_F(BitLockerDialogTest, KeyFileIsChosenByTheFileDialog) {
  const std::string bek = BitLockerImage("4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK");
  // Stands in for the file dialog: it sets the chosen path and reports OK without showing a
  // window. The earlier hook is kept and put back at the end, because this one refers to the local
  // bek.
  AFX_FILEDIALOG_HOOK before = AfxSetFileDialogHook([&](CFileDialog& d) {
    d.SetResult(bek.c_str());
    return INT_PTR(IDOK);
  });
  CBitLockerKeyDlg dlg(meta, kUnlockNeedsKey, g_main);
  RunModal(dlg, [&] {
    Click(&dlg, IDC_BLK_BROWSE);
    EXPECT_EQ(bek, ItemText(&dlg, IDC_BLK_KEY_FILE));
    Click(&dlg, IDOK);
  });
  EXPECT_EQ(ReadWhole(bek), dlg.m_secrets.keyFile);

  // And it opens the volume it was made for.
  const std::vector<uint8_t> image = ReadWhole(BitLockerImage("bitlk-aes-xts-128-startup-key.img"));
  ASSERT_FALSE(image.empty());
  g_onKeyDialog = [&](CWnd* key, int) {
    Click(key, IDC_BLK_BROWSE);
    Click(key, IDOK);
  };
  // Reset because the first dialog of this test has the same title and the timer may have counted
  // it.
  g_keyDialogs = 0;
  // UnlockBitLockerDevice gets the address of the pointer and on success replaces it with the
  // unlocked view. From then on the test frees what d points to and does not delete the first
  // device itself.
  IStorageDevice* d = new MemoryDevice(image);
  ASSERT_TRUE(UnlockBitLockerDevice(&d, g_main));
  std::unique_ptr<IStorageDevice> view(d);
  EXPECT_FALSE(IsLockedBitLocker(d));
  EXPECT_EQ(1, g_keyDialogs);
  AfxSetFileDialogHook(before);
}

// The whole way as the pages take it: a wrong key is told in the dialog and
// asked again, the right one opens the volume; cancelled, it stays locked.
TEST_F(BitLockerDialogTest, WrongKeyIsToldThenTheRightOneOpens) {
  // The message found in each dialog, in order: the first asks for a key, the second says that the
  // one given was wrong.
  std::vector<std::string> messages;
  g_onKeyDialog = [&](CWnd* dlg, int n) {
    messages.push_back(ItemText(dlg, IDC_BLK_MESSAGE));
    if (n == 1) dlg->SetDlgItemText(IDC_BLK_PASSWORD, "not its password");
    if (n == 2) dlg->SetDlgItemText(IDC_BLK_GROUP_FIRST, kRecovery);
    Click(dlg, IDOK);
  };
  IStorageDevice* d = new MemoryDevice(volume);
  // Kept to compare addresses afterwards; it is not dereferenced once the unlock has replaced d.
  IStorageDevice* was = d;
  ASSERT_TRUE(UnlockBitLockerDevice(&d, g_main));
  std::unique_ptr<IStorageDevice> view(d);
  EXPECT_NE(was, d);
  EXPECT_FALSE(IsLockedBitLocker(d));
  EXPECT_EQ((std::vector<std::string>{std::string(LoadResourceText(IDS_BITLOCKER_NEEDS_KEY)),
                                      std::string(LoadResourceText(IDS_BITLOCKER_WRONG_KEY))}),
            messages);
  BitLockerSecrets right;
  right.recoveryPassword = kRecovery;
  BitLockerUnlock why;
  // The same volume opened with the right key without a dialog. Reading the same 64 sectors
  // through both shows that the prompt led to properly decrypted data, and not just to a device
  // that no longer counts as locked.
  std::unique_ptr<CBitLockerDevice> direct(
      OpenBitLockerDevice(&device(), false, 0, device().GetTotalSectors(), right, &why));
  ASSERT_TRUE(direct);
  std::vector<uint8_t> a(64 * kSectorSize), b(64 * kSectorSize);
  ASSERT_TRUE(d->ReadSectors(a.data(), 0, 64));
  ASSERT_TRUE(direct->ReadSectors(b.data(), 0, 64));
  EXPECT_TRUE(a == b);

  g_keyDialogs = 0;
  g_onKeyDialog = [&](CWnd* dlg, int) { Click(dlg, IDCANCEL); };
  MemoryDevice& locked = device();
  // This device belongs to the fixture. After a cancelled prompt the pointer must be the same and
  // the device still usable, which the lock check below depends on.
  IStorageDevice* same = &locked;
  EXPECT_FALSE(UnlockBitLockerDevice(&same, g_main));
  EXPECT_EQ(&locked, same);
  EXPECT_TRUE(IsLockedBitLocker(same));
  EXPECT_EQ(1, g_keyDialogs);
}

}  // namespace
