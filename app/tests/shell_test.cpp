// The main frame, the wizard sheet and the mode page in the test process,
// driven by messages under wine. Message boxes and help go through hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/controller/recovery_mode_controller.h"
#include "app/findsearch/register_file_info.h"
#include "app/main_frame.h"
#include "app/qrn_app.h"
#include "app/shell_dialogs.h"
#include "app/has_checkbox_prompt_dlg.h"
#include "app/wizard/file_save_dlg.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/testsupport/screenshot.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/text_fit.h"

#include <htmlhelp.h>  // after windows.h

// Installs process-wide hooks before the tests run, then drives real windows and compares what
// they show, log and ask. The wizard tests share one main frame and find its windows by id from
// frame to view to sheet to page, so they depend on running in order: each leaves the mode page
// current for the next, and the closing test comes last. Message boxes land in g_boxes and are
// answered with g_boxAnswer, while help ids land in g_helpIds. The modal dialog tests set g_modal
// and a thread timer before DoModal, and the timer callback inspects the dialog and closes it. The
// remaining tests check result texts and the help file.
CWinApp theTestApp(nullptr);  // the title comes from string 57344

namespace {

// One message box call as the hook saw it. Null text or caption is stored as an empty string, so
// tests can compare without a null check.
struct Box {
  std::string text, caption;
  UINT type;
};
std::vector<Box> g_boxes;
// The button the hook reports as pressed. It is not reset between tests, so a test that reaches a
// question sets it first.
int g_boxAnswer = IDCANCEL;
std::vector<int> g_helpIds;
std::string g_logPath;

INT_PTR RecordHelp(int id) {
  g_helpIds.push_back(id);
  return 0;
}

class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // As start-up does: the title is read from the string table.
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
    InitCommonControlsEx(&icc);
    // The hooks are plain function pointers, so the lambda cannot capture and its results have to
    // go into globals. Returning at once also means that no box ever blocks the test process.
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR caption, UINT type) {
      g_boxes.push_back({text ? text : "", caption ? caption : "", type});
      return g_boxAnswer;
    });
    // HelpFile takes this recorder out for its own run and puts it back at the end.
    SetShowHelpHook(RecordHelp);
    g_logPath = lmxtest::MakeTempDir("shell") + "LMXLog.log";
    InitLog(g_logPath.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Returns everything logged since start-up, not just the current test's lines. The bytes are kept
// as they are, so a searched line can begin with \r\n.
std::string ReadLog() {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(g_logPath);
  return std::string(v.begin(), v.end());
}

// Empties the message queue without waiting for new messages. Posted work and repaints are
// therefore done before a test reads window state. The limit of 10000 keeps a window that posts or
// repaints endlessly from hanging the run.
void Pump() {
  MSG msg;
  for (int i = 0; i < 10000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    // PM_REMOVE has already taken WM_QUIT off the queue and it is not posted again, so a later
    // Pump works normally.
    if (msg.message == WM_QUIT) break;
    // MFC gets the message first, as in its own loop, and a message it has consumed must not be
    // dispatched a second time.
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

// Position and size of a child window in its parent's client coordinates.
CRect ChildRect(HWND child) {
  // GetWindowRect gives screen coordinates. The rectangle is then mapped as two points, top left
  // and bottom right, which is why the count passed is 2.
  CRect rc;
  ::GetWindowRect(child, &rc);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

// Fixture whose tests share one frame. A test that changes page or size has to restore both,
// because later tests compare against the 760 by 496 start layout.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frame_ = CreateMainFrame();
    ASSERT_NE(nullptr, frame_);
    Pump();
  }
  static void TearDownTestSuite() {
    // After ExitNowAsksBeforeClosing frame_ is null and nothing is left to close. Otherwise the
    // answer must be IDYES first, or the exit question would keep the frame open.
    if (frame_ && ::IsWindow(frame_->GetSafeHwnd())) {
      g_boxAnswer = IDYES;
      frame_->SendMessage(WM_CLOSE);
    }
    Pump();
  }
  void SetUp() override {
    // A fatal failure here skips the test body, so no test uses a frame that could not be created.
    ASSERT_NE(nullptr, frame_);
    g_boxes.clear();
    g_helpIds.clear();
  }

  CWizardSheet* Sheet() { return CWizardSheet::GetInstance(); }
  // These lookups are chained by child id. If an outer window is missing, GetDlgItem gets a null
  // parent and the inner lookups return null too.
  HWND SheetHwnd() { return ::GetDlgItem(ViewHwnd(), kWizardSheetId); }
  HWND ViewHwnd() { return ::GetDlgItem(frame_->GetSafeHwnd(), AFX_IDW_PANE_FIRST); }
  // Page windows have consecutive ids in WIZARD_PAGE order, so the enum value serves directly as
  // the offset.
  HWND PageHwnd(int page) { return ::GetDlgItem(SheetHwnd(), kFirstPageId + page); }
  HWND SheetButton(UINT id) { return ::GetDlgItem(SheetHwnd(), id); }
  HWND ModeButton(UINT id) { return ::GetDlgItem(PageHwnd(0), id); }
  CRecoveryModeSelectPage* ModePage() {
    return static_cast<CRecoveryModeSelectPage*>(Sheet()->GetPage(WIZARD_PAGE_MODE));
  }
  void Click(HWND button) {
    ::SendMessageA(button, BM_CLICK, 0, 0);
    // BM_CLICK has run the button's command by the time it returns. Pumping then handles whatever
    // that command posted.
    Pump();
  }
  void ExpectNavigation(bool shown) {
    // IsWindowVisible also needs the parents to be visible, so expecting true checks the frame,
    // view and sheet as well.
    for (UINT id : {kHomeButtonId, kBackButtonId, kNextButtonId})
      EXPECT_EQ(shown, ::IsWindowVisible(SheetButton(id)) != 0) << id;
  }
  // Back on page 0 with a quiet Home.
  void GoHome() {
    // Nothing to do on the mode page, where Home is hidden. Elsewhere Home may ask, so the answer
    // is set to IDYES and the recorded box is dropped afterwards. The answer stays IDYES for
    // whatever follows.
    if (Sheet()->GetCurrentPage() == WIZARD_PAGE_MODE) return;
    g_boxAnswer = IDYES;
    Click(SheetButton(kHomeButtonId));
    g_boxes.clear();
  }

  static CMainFrame* frame_;
};
CMainFrame* ShellTest::frame_ = nullptr;

TEST_F(ShellTest, FrameViewSheetAndPages) {
  HWND f = frame_->GetSafeHwnd();
  CRect client;
  ::GetClientRect(f, &client);
  // Later rectangles derive from this client size: the mode page, for example, runs from y 120 to
  // 496 and is therefore 376 high.
  EXPECT_EQ(760, client.Width());
  EXPECT_EQ(496, client.Height());
  EXPECT_EQ(nullptr, ::GetMenu(f));
  char title[64] = {};
  ::GetWindowTextA(f, title, sizeof title);
  EXPECT_STREQ("Tavrin Lumaret", title);

  ASSERT_NE(nullptr, ViewHwnd());
  ASSERT_NE(nullptr, SheetHwnd());
  // The singleton and the window found by id must be the same sheet, since the tests use both
  // routes.
  EXPECT_EQ(Sheet()->GetSafeHwnd(), SheetHwnd());
  EXPECT_EQ(CRect(0, 0, 760, 496), ChildRect(SheetHwnd()));
  for (int i = 0; i < WIZARD_PAGE_COUNT; ++i) {
    HWND page = PageHwnd(i);
    ASSERT_NE(nullptr, page) << i;
    EXPECT_EQ(Sheet()->GetPage(static_cast<WIZARD_PAGE>(i))->GetSafeHwnd(), page);
    // A page that is not current keeps its window but is shrunk to an empty rectangle, so it
    // cannot cover the current one.
    if (i > 0) {
      EXPECT_TRUE(ChildRect(page).IsRectEmpty()) << i;
    }
  }
  EXPECT_EQ(WIZARD_PAGE_MODE, Sheet()->GetCurrentPage());
  EXPECT_EQ(CRect(0, 120, 760, 496), ChildRect(PageHwnd(0)));
  EXPECT_TRUE(::IsWindowVisible(PageHwnd(0)));
  ExpectNavigation(false);
  // Header: links over the logo, Help menu button at the right.
  EXPECT_EQ(CPoint(28, 15), ChildRect(SheetButton(kMakerLinkId)).TopLeft());
  EXPECT_EQ(CPoint(190, 15), ChildRect(SheetButton(kProductLinkId)).TopLeft());
  EXPECT_EQ(CPoint(711, 5), ChildRect(SheetButton(kHelpMenuButtonId)).TopLeft());
  // Navigation row, each at the size of its bitmap.
  EXPECT_EQ(CRect(198, 458, 308, 488), ChildRect(SheetButton(kHomeButtonId)));
  // Each button is 110 by 30 with a gap of 12: Home ends at 308 and Back starts at 320, Back ends
  // at 430 and Next starts at 442.
  EXPECT_EQ(CRect(320, 458, 430, 488), ChildRect(SheetButton(kBackButtonId)));
  EXPECT_EQ(CRect(442, 458, 552, 488), ChildRect(SheetButton(kNextButtonId)));

  EXPECT_FALSE(SystemRegisterFileInfo::GetInstance()->Types().empty());
  EXPECT_EQ(".00(All Files)", SystemRegisterFileInfo::GetInstance()->Types().begin()->first);
}

TEST_F(ShellTest, FrameCannotShrinkBelowTheFixedClientArea) {
  MINMAXINFO mmi = {};
  // Windows sends this message to ask for size limits. The minimum must equal the present outer
  // size, so this holds only while the frame has its start size.
  frame_->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  CRect window;
  frame_->GetWindowRect(&window);
  EXPECT_EQ(window.Width(), mmi.ptMinTrackSize.x);
  EXPECT_EQ(window.Height(), mmi.ptMinTrackSize.y);
}

TEST_F(ShellTest, ModeButtonsAndHoverDescriptions) {
  const UINT ids[] = {kModeDeletedButtonId, kModeCompleteButtonId, kModePartitionButtonId};
  // With the picture at x 80, the buttons sit at 80, 230 and 370 inside it, which gives 160, 310
  // and 450.
  const int xs[] = {160, 310, 450};  // the picture starts at (760 - 600) / 2
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(nullptr, ModeButton(ids[i]));
    EXPECT_EQ(CRect(xs[i], 50, xs[i] + 110, 160), ChildRect(ModeButton(ids[i]))) << ids[i];
  }
  CRecoveryModeSelectPage* page = ModePage();
  // The titles are compared with their padding spaces, which belong to the expected text.
  EXPECT_STREQ("   Lumaret V3.0.1    ", page->GetCurrentTitle());
  EXPECT_EQ(CString("Lumaret is an easy-to-use, professional data recovery software. It is excellently competent "
                    "for most data losses covering servers, desktops and laptops for most media."),
            page->GetCurrentDescription());

  ::SendMessageA(ModeButton(kModeCompleteButtonId), WM_MOUSEHOVER, 0, 0);
  EXPECT_STREQ("  Complete Recovery  ", page->GetCurrentTitle());
  EXPECT_EQ(CString("Recover files lost due to format, virus attack, windows reinstallation, file system crash or "
                    "drive letters missing."),
            page->GetCurrentDescription());
  EXPECT_TRUE(page->GetModeButton(kModeCompleteButtonId)->IsHovering());
  // Straight on to another button.
  ::SendMessageA(ModeButton(kModePartitionButtonId), WM_MOUSEHOVER, 0, 0);
  // No leave message came from the previous button, so a new hover has to replace title and
  // description by itself.
  EXPECT_STREQ("  Partition Recovery  ", page->GetCurrentTitle());
  EXPECT_EQ(CString("Recover files from lost or deleted partitions."), page->GetCurrentDescription());
  ::SendMessageA(ModeButton(kModeDeletedButtonId), WM_MOUSEHOVER, 0, 0);
  EXPECT_STREQ("  Lumaret  ", page->GetCurrentTitle());
  EXPECT_EQ(CString("Recover deleted files, even emptied from Recycle Bin."), page->GetCurrentDescription());
  ::SendMessageA(ModeButton(kModeDeletedButtonId), WM_MOUSELEAVE, 0, 0);
  // Leaving a button brings back the default title seen before the first hover.
  EXPECT_STREQ("   Lumaret V3.0.1    ", page->GetCurrentTitle());
  EXPECT_FALSE(page->GetModeButton(kModeDeletedButtonId)->IsHovering());
  Pump();
}

// Has the page erase its background into a memory bitmap. The pixels then do not depend on what
// covers the window or on the child buttons in front.
TEST_F(ShellTest, ModePagePixels) {
  HWND pageHwnd = PageHwnd(0);
  HDC screen = ::GetDC(pageHwnd);
  HDC mem = ::CreateCompatibleDC(screen);
  // Made from the screen DC because a new memory DC holds a monochrome bitmap, and one made
  // compatible with that would lose the colours. The size is that of the mode page, 760 by 376.
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, 760, 376);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  ::SendMessageA(pageHwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
  EXPECT_EQ(RGB(107, 150, 231), ::GetPixel(mem, 20, 100));   // the page colour left of the picture
  EXPECT_EQ(RGB(107, 150, 231), ::GetPixel(mem, 750, 370));  // and below the comment panel
  EXPECT_EQ(RGB(239, 235, 239), ::GetPixel(mem, 100, 300));  // inside the comment panel
  // A new memory DC starts with the black stock pen, so a frame drawn without choosing a pen comes
  // out black here.
  EXPECT_EQ(RGB(0, 0, 0), ::GetPixel(mem, 65, 250));         // the frame's left side, in the current pen
  EXPECT_NE(RGB(107, 150, 231), ::GetPixel(mem, 300, 100));  // the mode picture
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(pageHwnd, screen);
}

TEST_F(ShellTest, ModeButtonsLeadToTheDevicePagesAndBackComesHome) {
  // One row per mode button: the page it opens, the mode it selects and the line it writes to the
  // log.
  struct Case {
    UINT button;
    WIZARD_PAGE page;
    RECOVERY_MODE mode;
    const char* logLine;
  } cases[] = {
      {kModeDeletedButtonId, WIZARD_PAGE_DELETE_VOLUME, RECOVERY_MODE_DELETED, "\r\nPerforming Lumaret..."},
      {kModeCompleteButtonId, WIZARD_PAGE_COMPLETE_DEVICE, RECOVERY_MODE_COMPLETE,
       "\r\nPerforming Complete File Recovery..."},
      {kModePartitionButtonId, WIZARD_PAGE_LOST_DISK, RECOVERY_MODE_PARTITION, "\r\nPerforming Partition Recovery..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    Click(ModeButton(c.button));
    EXPECT_EQ(c.page, Sheet()->GetCurrentPage());
    EXPECT_EQ(c.mode, CRecoveryModeSelectController::GetInstance()->GetSelectedMode());
    EXPECT_NE(std::string::npos, ReadLog().find(c.logLine));
    // Device pages run from y 72 to 443, which leaves room for the navigation row starting at 458.
    EXPECT_EQ(CRect(0, 72, 760, 443), ChildRect(PageHwnd(c.page)));
    EXPECT_TRUE(::IsWindowVisible(PageHwnd(c.page)));
    EXPECT_FALSE(::IsWindowVisible(PageHwnd(0)));
    EXPECT_TRUE(ChildRect(PageHwnd(0)).IsRectEmpty());
    ExpectNavigation(true);
    for (UINT id : {kHomeButtonId, kBackButtonId, kNextButtonId}) EXPECT_TRUE(::IsWindowEnabled(SheetButton(id)));
    // Next stays: each device page asks for its device first (nothing is
    // selected).
    g_boxes.clear();
    Click(SheetButton(kNextButtonId));
    EXPECT_EQ(c.page, Sheet()->GetCurrentPage());
    // Must be fatal, because the next checks index g_boxes[0].
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ(c.page == WIZARD_PAGE_DELETE_VOLUME     ? "Select a partition to recover, please."
              : c.page == WIZARD_PAGE_COMPLETE_DEVICE ? "Select a partition to recover, please."
                                                      : "Select a disk to recover, please.",
              g_boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONINFORMATION), g_boxes[0].type);
    g_boxes.clear();
    Click(SheetButton(kBackButtonId));
    EXPECT_EQ(WIZARD_PAGE_MODE, Sheet()->GetCurrentPage());
    EXPECT_EQ(CRect(0, 120, 760, 496), ChildRect(PageHwnd(0)));
    ExpectNavigation(false);
  }
  EXPECT_TRUE(g_boxes.empty());
  // Going back clears GetRecoveryMode, while the mode read through GetSelectedMode outlasts a
  // return by Home, as HomeAsksFirstAndKeepsTheMode checks.
  EXPECT_EQ(RECOVERY_MODE_NONE, CRecoveryModeSelectController::GetInstance()->GetRecoveryMode());
}

// Home asks only where there is work to lose: at once from a device page,
// after a question from the pages of a search's results.
TEST_F(ShellTest, HomeAsksFirstAndKeepsTheMode) {
  Click(ModeButton(kModeCompleteButtonId));
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage());
  Click(SheetButton(kHomeButtonId));
  EXPECT_TRUE(g_boxes.empty()) << "nothing done on a device page";
  EXPECT_EQ(WIZARD_PAGE_MODE, Sheet()->GetCurrentPage());
  Click(ModeButton(kModeCompleteButtonId));
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage());
  // Jumps straight to the result page, so the question can be tested without a device or a scan.
  Sheet()->SetActivePage(WIZARD_PAGE_COMPLETE_SCAN_PARTITION);  // as after a scan
  g_boxAnswer = IDNO;
  Click(SheetButton(kHomeButtonId));
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Return to the home page? The files found so far will be closed.", g_boxes[0].text);
  EXPECT_EQ("Lumaret", g_boxes[0].caption);
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), g_boxes[0].type);
  // Answering No leaves the page as it was.
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  g_boxes.clear();
  Sheet()->SetActivePage(WIZARD_PAGE_COMPLETE_DEVICE);
  // The answer is still IDNO, so reaching the mode page shows that Home did not depend on any
  // answer here.
  Click(SheetButton(kHomeButtonId));
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(WIZARD_PAGE_MODE, Sheet()->GetCurrentPage());
  EXPECT_EQ(RECOVERY_MODE_COMPLETE, CRecoveryModeSelectController::GetInstance()->GetSelectedMode());
  ExpectNavigation(false);
}

TEST_F(ShellTest, HelpShowsTheCurrentPagesTopic) {
  // Help is requested by two routes, WM_HELP at the view and the help command at the sheet, and
  // both must give the current page's id. That is 15 twice on the mode page and 51 twice on the
  // lost disk page. WM_SHOW_HELP instead carries its id in wParam, here 46.
  frame_->GetView()->SendMessage(WM_HELP, 0, 0);
  ::SendMessageA(SheetHwnd(), WM_COMMAND, kHelpCommandId, 0);
  Click(ModeButton(kModePartitionButtonId));
  frame_->GetView()->SendMessage(WM_HELP, 0, 0);
  ::SendMessageA(SheetHwnd(), WM_COMMAND, kHelpCommandId, 0);
  frame_->SendMessage(WM_SHOW_HELP, 46, 0);
  EXPECT_EQ((std::vector<int>{15, 15, 51, 51, 46}), g_helpIds);
  GoHome();
}

int g_aboutRuns = 0;

TEST_F(ShellTest, AboutEntryRunsTheAboutBox) {
  // The replacement runner only counts, so no modal box opens and blocks the test. It stays
  // installed afterwards.
  SetAboutBoxRunner([] { ++g_aboutRuns; });
  ::SendMessageA(SheetHwnd(), WM_COMMAND, kAboutCommandId, 0);
  EXPECT_EQ(1, g_aboutRuns);
}

TEST_F(ShellTest, SameActivePageOnlySetsTheButtons) {
  Click(ModeButton(kModeDeletedButtonId));
  // Page 1 is the one just opened. Its rectangle is kept to show that activating the same page
  // again does not lay it out anew.
  CRect before = ChildRect(PageHwnd(1));
  ::ShowWindow(SheetButton(kHomeButtonId), SW_HIDE);
  Sheet()->SetActivePage(WIZARD_PAGE_DELETE_VOLUME);
  EXPECT_EQ(before, ChildRect(PageHwnd(1)));
  EXPECT_TRUE(::IsWindowVisible(PageHwnd(1)));
  // Home was hidden by hand above, so seeing it again proves that the repeated activation does set
  // the buttons.
  ExpectNavigation(true);
  // The result page leaves Home and Back alone and disables Next.
  Sheet()->SetActivePage(WIZARD_PAGE_SAVE_RESULT);
  EXPECT_FALSE(::IsWindowEnabled(SheetButton(kNextButtonId)));
  EXPECT_TRUE(::IsWindowEnabled(SheetButton(kBackButtonId)));
  Sheet()->SetActivePage(WIZARD_PAGE_DELETE_VOLUME);
  // Next was disabled on the result page and has to be enabled again when leaving it.
  EXPECT_TRUE(::IsWindowEnabled(SheetButton(kNextButtonId)));
  GoHome();
}

TEST_F(ShellTest, ResizingFollowsTheViewAndLaysOutTheCurrentPage) {
  CRect window;
  frame_->GetWindowRect(&window);
  // SWP_NOMOVE makes the two zeros ignored. The client area grows by the same amounts as the
  // window, from 760 by 496 to 860 by 556.
  frame_->SetWindowPos(nullptr, 0, 0, window.Width() + 100, window.Height() + 60, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  EXPECT_EQ(CRect(0, 0, 860, 556), ChildRect(SheetHwnd()));
  EXPECT_EQ(CRect(0, 120, 860, 556), ChildRect(PageHwnd(0)));
  // The picture now starts at (860 - 600) / 2 = 130, and the button's offset of 80 gives 210.
  EXPECT_EQ(CPoint(210, 50), ChildRect(ModeButton(kModeDeletedButtonId)).TopLeft());
  // The help button moves by half of the added width: 711 + 50 = 761.
  EXPECT_EQ(CPoint(761, 5), ChildRect(SheetButton(kHelpMenuButtonId)).TopLeft());
  // A page shown later takes the size of that moment.
  Click(ModeButton(kModeDeletedButtonId));
  // The bottom follows the added height, 443 + 60 = 503, while the top stays at 72.
  EXPECT_EQ(CRect(0, 72, 860, 503), ChildRect(PageHwnd(1)));
  GoHome();
  // The frame is shared, so the start size has to be restored for the tests that follow.
  frame_->SetWindowPos(nullptr, 0, 0, window.Width(), window.Height(), SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  EXPECT_EQ(CRect(0, 120, 760, 496), ChildRect(PageHwnd(0)));
}

// Last: closing ends the frame.
TEST_F(ShellTest, ExitNowAsksBeforeClosing) {
  // The handle is read first, so the final check works without touching the frame object once it
  // has closed.
  HWND f = frame_->GetSafeHwnd();
  g_boxAnswer = IDNO;
  frame_->SendMessage(WM_CLOSE);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Exit now?", g_boxes[0].text);
  EXPECT_EQ("Lumaret", g_boxes[0].caption);
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), g_boxes[0].type);
  EXPECT_TRUE(::IsWindow(f));
  g_boxAnswer = IDYES;
  ::SendMessageA(f, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(f));
  // Tells TearDownTestSuite that there is no frame left to close.
  frame_ = nullptr;
}

TEST(ShellDialogs, WaitingBoxIsModelessCentredAndLightBlue) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400,
                             nullptr, nullptr));
  owner.EnableWindow(FALSE);
  // The test owns the dialog object: it destroys the window and then deletes the object, so the
  // class must not delete itself when its window goes.
  CWaitingDlg* dlg = new CWaitingDlg;
  ASSERT_TRUE(dlg->Create(265, &owner));
  char text[64] = {};
  ::GetDlgItemTextA(dlg->GetSafeHwnd(), 1226, text, sizeof text);
  EXPECT_STREQ("Please wait, scanning system...", text);
  // The light-blue base: statics and the dialog get its brush, transparent text.
  HDC dc = ::GetDC(dlg->GetSafeHwnd());
  // The reply to a WM_CTLCOLOR message is the background brush, and the handler sets the text mode
  // on the DC passed in. Sending it directly lets both be checked without painting.
  HBRUSH staticBrush = reinterpret_cast<HBRUSH>(
      dlg->SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(::GetDlgItem(dlg->GetSafeHwnd(), 1226))));
  LOGBRUSH lb = {};
  ASSERT_NE(nullptr, staticBrush);
  ::GetObjectA(staticBrush, sizeof lb, &lb);
  EXPECT_EQ(RGB(220, 242, 255), lb.lbColor);
  EXPECT_EQ(TRANSPARENT, ::GetBkMode(dc));
  HBRUSH dialogBrush = reinterpret_cast<HBRUSH>(
      dlg->SendMessage(WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dlg->GetSafeHwnd())));
  EXPECT_EQ(staticBrush, dialogBrush);
  // An edit control keeps the system's edit background.
  HBRUSH editBrush = reinterpret_cast<HBRUSH>(
      dlg->SendMessage(WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dlg->GetSafeHwnd())));
  EXPECT_NE(staticBrush, editBrush);
  ::ReleaseDC(dlg->GetSafeHwnd(), dc);
  dlg->DestroyWindow();
  delete dlg;
  // The owner was disabled before the box was created, so it is enabled again before it is
  // destroyed.
  owner.EnableWindow(TRUE);
  owner.DestroyWindow();
}

// Modal dialogs are looked at and closed from a thread timer, which their
// modal loop dispatches.
struct ModalCheck {
  // Caption by which the dialog is recognised. It must match exactly.
  std::string title;
  // Runs inside the dialog's modal loop and has to post IDOK, otherwise DoModal does not return.
  // As a plain function pointer it cannot capture test locals.
  void (*inspect)(HWND dlg);
  // Set once the dialog has been found. It stops a second inspection and lets the test prove that
  // the first took place.
  bool seen;
};
// Points at a local of the running test. It is set before the timer starts and cleared once
// DoModal has returned.
ModalCheck* g_modal = nullptr;

BOOL CALLBACK FindModal(HWND hwnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char caption[64] = {};
  GetWindowTextA(hwnd, caption, sizeof caption);
  // Other processes may have a window with the same caption, hence the process id. The whole
  // caption is compared, so "Tavrin Lumaret" is not taken for "Lumaret", and a dialog not yet
  // visible is left for a later tick.
  if (pid == GetCurrentProcessId() && g_modal && g_modal->title == caption && IsWindowVisible(hwnd)) {
    *reinterpret_cast<HWND*>(lp) = hwnd;
    // Ends the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

void CALLBACK InspectModal(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dlg = nullptr;
  EnumWindows(FindModal, reinterpret_cast<LPARAM>(&dlg));
  // The dialog may not be up at the first tick. Returning without killing the timer means another
  // try 50 ms later.
  if (!dlg || !g_modal || g_modal->seen) return;
  // Marked and stopped before inspecting, so a tick dispatched during the inspection cannot start
  // it again.
  g_modal->seen = true;
  KillTimer(nullptr, id);
  g_modal->inspect(dlg);
}

std::string ItemText(HWND dlg, int id) {
  char text[256] = {};
  GetDlgItemTextA(dlg, id, text, sizeof text);
  return text;
}

TEST(ShellDialogs, AboutBox) {
  ModalCheck check = {"About Lumaret",
                      [](HWND dlg) {
                        EXPECT_EQ("Tavrin Lumaret 3.0.1 ", ItemText(dlg, 1176));
                        EXPECT_EQ(kHelpLinkText, ItemText(dlg, 1219));
                        EXPECT_TRUE(GetWindowLongA(GetDlgItem(dlg, 1220), GWL_STYLE) & SS_BITMAP);
                        EXPECT_NE(0, SendDlgItemMessageA(dlg, 1220, STM_GETIMAGE, IMAGE_BITMAP, 0));
                        // The button type is a number in the low style bits, so it has to be
                        // masked out and compared as a whole.
                        EXPECT_EQ(static_cast<LONG>(BS_OWNERDRAW),
                                  GetWindowLongA(GetDlgItem(dlg, IDOK), GWL_STYLE) & BS_TYPEMASK);
                        LOGFONTA lf = {};
                        HFONT f = reinterpret_cast<HFONT>(SendDlgItemMessageA(dlg, 1176, WM_GETFONT, 0, 0));
                        ASSERT_NE(nullptr, f);
                        GetObjectA(f, sizeof lf, &lf);
                        EXPECT_EQ(700, lf.lfWeight);
                        // Posted rather than sent, so the inspection finishes before the dialog
                        // begins to close.
                        PostMessageA(dlg, WM_COMMAND, IDOK, 0);
                      },
                      false};
  g_modal = &check;
  // With no window the system picks the timer id, which InspectModal receives and uses to kill the
  // timer.
  SetTimer(nullptr, 0, 50, InspectModal);
  CAboutProfessionalDlg dlg;
  EXPECT_EQ(IDOK, dlg.DoModal());
  // Without this check the test could pass although the inspection had never run.
  EXPECT_TRUE(check.seen);
  g_modal = nullptr;
}

TEST(ShellDialogs, CheckboxPromptReportsTheTick) {
  ModalCheck check = {"Lumaret",
                      [](HWND dlg) {
                        EXPECT_EQ("Select a volume, please.", ItemText(dlg, 1224));
                        EXPECT_EQ(kMissingFilesLinkText, ItemText(dlg, 1219));
                        EXPECT_NE(0, SendDlgItemMessageA(dlg, 1225, STM_GETICON, 0, 0));
                        EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, 1174)));
                        CheckDlgButton(dlg, 1174, BST_CHECKED);
                        PostMessageA(dlg, WM_COMMAND, IDOK, 0);
                      },
                      false};
  g_modal = &check;
  SetTimer(nullptr, 0, 50, InspectModal);
  CHasCheckboxPromptDlg dlg("Select a volume, please.");
  EXPECT_EQ(IDOK, dlg.DoModal());
  EXPECT_TRUE(check.seen);
  // Read after DoModal, when the check box window is gone, so the dialog must have stored the tick
  // in its member.
  EXPECT_TRUE(dlg.m_bCheckBoxTicked);

  // A fresh record is needed because the first one is already marked as seen.
  ModalCheck hidden = {"Lumaret",
                       [](HWND dlg) {
                         EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, 1174)));
                         PostMessageA(dlg, WM_COMMAND, IDOK, 0);
                       },
                       false};
  g_modal = &hidden;
  SetTimer(nullptr, 0, 50, InspectModal);
  CHasCheckboxPromptDlg quiet("x");
  // Has to be set before DoModal, which creates the controls. A hidden box must then report no
  // tick.
  quiet.m_bHideCheckBox = TRUE;
  EXPECT_EQ(IDOK, quiet.DoModal());
  EXPECT_TRUE(hidden.seen);
  EXPECT_FALSE(quiet.m_bCheckBoxTicked);
  g_modal = nullptr;
}

// The longest hint the pages show in the prompt reads whole, and so does the
// about box; each is pictured for review when LMX_SCREENSHOT_DIR is set.
std::string g_layoutFaults;
void CollectLayoutFaults(HWND dlg) {
  for (const std::string& f : lmxtest::TextLayoutFaults(dlg)) g_layoutFaults += f + "\n";
  const std::string dir = lmxtest::ScreenshotDir();
  // Both dialogs share this function. Control 1224 holds the prompt's text, so its presence
  // decides the picture's file name.
  if (!dir.empty()) lmxtest::WriteWindowPicture(dlg, dir + (GetDlgItem(dlg, 1224) ? "prompt.bmp" : "about.bmp"));
  PostMessageA(dlg, WM_COMMAND, IDOK, 0);
}

TEST(ShellDialogs, PromptAndAboutBoxesReadWhole) {
  g_layoutFaults.clear();
  ModalCheck prompt = {"Lumaret", CollectLayoutFaults, false};
  g_modal = &prompt;
  SetTimer(nullptr, 0, 50, InspectModal);
  CHasCheckboxPromptDlg dlg(
      "If the files you want are not found, the data may have been lost in some other way than deletion. "
      "Please try Tavrin Qarnwise.");
  EXPECT_EQ(IDOK, dlg.DoModal());
  EXPECT_TRUE(prompt.seen);
  ModalCheck about = {"About Lumaret", CollectLayoutFaults, false};
  g_modal = &about;
  SetTimer(nullptr, 0, 50, InspectModal);
  CAboutProfessionalDlg box;
  EXPECT_EQ(IDOK, box.DoModal());
  EXPECT_TRUE(about.seen);
  g_modal = nullptr;
  // Faults from both dialogs are gathered and compared once, so a failure prints the whole list.
  EXPECT_EQ("", g_layoutFaults);
}

TEST(SaveResultPanel, Texts) {
  EXPECT_EQ(CString("All files were recovered."), CFileSaveDlg::OutcomeText(10, 10));
  EXPECT_EQ(CString("No file was recovered."), CFileSaveDlg::OutcomeText(10, 0));
  EXPECT_EQ(CString("Some files were recovered."), CFileSaveDlg::OutcomeText(10, 7));
  // Every file saved, but some only in part: never the all-good headline.
  EXPECT_EQ(CString("Some files were recovered."), CFileSaveDlg::OutcomeText(15, 15, 7));
  EXPECT_EQ(CString("Some files were recovered."), CFileSaveDlg::OutcomeText(3, 3, 3));
  EXPECT_EQ(CString("Files to recover: 10, total recovered files: 7."), CFileSaveDlg::CountsText(10, 7));
  const CString forty("C:\\recovered\\abcdefghijklmnopqrstuvwxyz0");  // 40 characters
  ASSERT_EQ(40, forty.GetLength());
  EXPECT_EQ(forty, CFileSaveDlg::ShortenedDestination(forty));
  // The limit is 40 characters: 40 stay as they are, while 41 are cut to the first 40 and get the
  // dots.
  EXPECT_EQ(forty + ". . .", CFileSaveDlg::ShortenedDestination(forty + "1"));
  // A name is cut between characters: "д" takes bytes 40 and 41.
  const CString named = forty.Left(39) + "\xD0\xB4\xD0\xB0";
  // The name has 39 + 4 = 43 bytes, so it must be cut. Cutting at 40 would keep only the first
  // byte of a two-byte character, so the cut moves back to 39.
  EXPECT_EQ(forty.Left(39) + ". . .", CFileSaveDlg::ShortenedDestination(named));
}

// The compiled help file beside the program, through wine's HTML Help: each
// context id of the project's map opens the viewer titled from the file, an
// id outside the map opens no topic. (The build checks that the map holds
// exactly the ids the code shows.)
TEST(HelpFile, EveryMappedContextIdOpensItsTopic) {
  const char* source = std::getenv("LMX_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  const std::vector<uint8_t> hhp = lmxtest::ReadFileBytes(lmxtest::NativePath(std::string(source) + "/res/help/lmx.hhp"));
  const std::string project(hhp.begin(), hhp.end());
  std::vector<int> ids;
  // Captures the number of each "#define NAME number" line in the help project, which is the
  // context id.
  const std::regex define("#define\\s+\\w+\\s+(\\d+)");
  for (std::sregex_iterator it(project.begin(), project.end(), define), end; it != end; ++it)
    ids.push_back(std::stoi((*it)[1]));
  // With no ids the loop below would check nothing and the test would pass emptily.
  ASSERT_FALSE(ids.empty());
  char module[MAX_PATH] = {0};
  ::GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string chm(module);
  // The search result plus one keeps the final backslash, so the file name can be appended
  // directly.
  chm = chm.substr(0, chm.find_last_of('\\') + 1) + "lmx.chm";
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(chm.c_str())) << chm << " (target lmx_help)";

  // Without a hook ShowHelp opens the real viewer. The recorder is kept so that it can be put back
  // at the end.
  const ShowHelpHook recorder = SetShowHelpHook(nullptr);
  for (int id : ids) {
    // ShowHelp passes the viewer's window handle back as an integer, or 0 when no topic opened.
    HWND viewer = reinterpret_cast<HWND>(ShowHelp(id));
    ASSERT_TRUE(viewer && ::IsWindow(viewer)) << "context id " << id;
    char title[64] = {0};
    ::GetWindowTextA(viewer, title, sizeof title);
    EXPECT_STREQ("Lumaret Help", title) << "context id " << id;
  }
  EXPECT_EQ(0, ShowHelp(1));
  ::HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0);
  // Lets the viewer windows process their closing before the test ends.
  Pump();
  SetShowHelpHook(recorder);
}

}  // namespace
