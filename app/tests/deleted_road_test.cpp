// The deleted-files road in the test process under wine: the real sheet,
// save pages and controllers, the build and save dialogs over fixture
// images. Page 1's list and page 9's browser are stood in for by the
// controllers' view seams. Message boxes go through the framework's hook.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/delete_volume_controller.h"
#include "app/controller/recovery_mode_controller.h"
#include "app/controller/save_controllers.h"
#include "app/main_frame.h"
#include "app/preview/office_preview.h"
#include "app/preview/preview_runner.h"
#include "app/qrn_app.h"
#include "app/tests/scripted_boxes.h"
#include "app/wizard/build_directory_dlg.h"
#include "app/wizard/deleted_files_view.h"
#include "app/wizard/destination_check.h"
#include "app/wizard/file_select_page.h"
#include "app/wizard/volume_select_page.h"
#include "uicontrol/fileselectcontrol/browser_runners.h"
#include "app/wizard/preview_copy.h"
#include "app/wizard/progress_text.h"
#include "app/wizard/recovering_dlg.h"
#include "app/wizard/save_pages.h"
#include "platform/afx/afxdlgs.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "platform/testsupport/screenshot.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/text_fit.h"
#include "platform/worker.h"
#include "res/resource.h"
#include "storage/rescue_map.h"
#include "storage/testing/md_member_builder.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"
#include "uicontrol/public/temp_path_name.h"
#include "uicontrol/tests/gui_support.h"

// The framework's application object, at namespace scope so that it exists before a test runs. It
// stands in place of CQRNApp, so InitInstance is not run here: RoadEnvironment and CreateMainFrame
// do the parts of start-up that the tests need.
CWinApp theTestApp(nullptr);

namespace {

using boxtest::Box;
using boxtest::g_answers;
using boxtest::g_boxes;
// Both are filled once by RoadEnvironment. The folder ends with its separator, as file names are
// appended to it directly.
std::string g_logPath, g_outDir;

// Runs once before the first suite, ahead of the main frame that RoadTest creates in its suite
// set-up. The common controls, the scripted message boxes and the log must be there before a
// window or a build makes use of them.
class RoadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
    InitCommonControlsEx(&icc);
    // From here on message boxes do not appear: they are noted in g_boxes and answered from
    // g_answers, so a modal box cannot stop the run while it waits for a user.
    boxtest::AnswerMessageBoxesByScript();
    g_outDir = lmxtest::MakeTempDir("road");
    g_logPath = g_outDir + "LMXLog.log";
    // Previews and thumbnails name their copies in the temporary folder: this
    // run's own, so that tests watching the shared one side by side see none.
    ::SetEnvironmentVariableA("TMP", g_outDir.c_str());
    ::SetEnvironmentVariableA("TEMP", g_outDir.c_str());
    InitLog(g_logPath.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new RoadEnvironment);

// The log grows over the whole run, so text found in it may come from an earlier test too. A
// search for it shows that the line was written, not which test wrote it.
std::string ReadLog() {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(g_logPath);
  return std::string(v.begin(), v.end());
}

// Empties the message queue without waiting for more. The bound of 10000 messages keeps a window
// that posts to itself again and again from holding the test here.
void Pump() {
  MSG msg;
  for (int i = 0; i < 10000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    // The framework sees a message first, as in its own loop, so keys that it handles itself are
    // not dispatched a second time.
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

// Longer texts are cut to 511 characters. The zeroed buffer makes a window without text, or a null
// handle, give an empty string.
std::string WindowText(HWND h) {
  char text[512] = {0};
  ::GetWindowTextA(h, text, sizeof text);
  return text;
}

// The window's picture (PrintWindow) as a 24-bit BMP beside the test output,
// or, with its children, into the review folder when one is named.
void SavePicture(HWND h, const std::string& name) {
  const std::string review = lmxtest::ScreenshotDir();
  if (!review.empty()) {
    lmxtest::WriteWindowPicture(h, review + name);
    return;
  }
  RECT rc;
  ::GetWindowRect(h, &rc);
  const int w = rc.right - rc.left, ht = rc.bottom - rc.top;
  if (w <= 0 || ht <= 0) return;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A positive height gives a bottom-up bitmap. BMP files keep their rows in that order as well,
  // so the pixels can be copied in one piece below.
  bi.bmiHeader.biHeight = ht;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  ::PrintWindow(h, mem, 0);
  ::GdiFlush();
  // Each row is padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored as 16.
  // The 54 bytes in front are the 14 of the file header and the 40 of the info header.
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, size = stride * uint32_t(ht);
  std::vector<uint8_t> file(54 + size, 0);
  file[0] = 'B';
  file[1] = 'M';
  // Writes a number with its low byte first, as BMP headers need it: 54 goes out as 0x36, 0, 0, 0.
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i)); };
  put32(2, uint32_t(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(ht));
  file[26] = 1;
  file[28] = 24;
  put32(34, size);
  // The pixels are read after GdiFlush, since GDI may hold drawing calls back in a batch and the
  // section's memory would lack them.
  std::memcpy(&file[54], bits, size);
  lmxtest::WriteFileBytes(g_outDir + name, file.data(), file.size());
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
}

// An image whose reads wait while it is held.
class HeldDevice : public IStorageDevice {
 public:
  // Reads arrive on a worker thread while the test's thread sets the hold, so the counters are
  // atomic and the gate is an event. The waiting flag tells the test that a read is parked, which
  // is the moment to look at a dialog whose work cannot go on.
  explicit HeldDevice(const std::string& path) : m_image(path.c_str()) {
    // Manual reset and set from the start: reads pass until HoldAfter closes the gate, and a
    // single Release lets go both the waiting read and those that follow.
    m_release = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
  }
  ~HeldDevice() override { ::CloseHandle(m_release); }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    // With HoldAfter(1) the first read passes and the second waits. The default limit of 1 << 30
    // is far beyond what a test reads. The wait ends after 60 seconds at the latest, so a test
    // that stopped before its Release does not hang for good.
    if (++m_seen > m_holdAfter) {
      waiting = 1;
      ::WaitForSingleObject(m_release, 60000);
      waiting = 0;
    }
    return m_image.ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_image.GetTotalSectors(); }
  BOOL Open() override { return m_image.Open(); }
  BOOL Close() override { return m_image.Close(); }
  // Reads after the first n wait until Release.
  void HoldAfter(int n) {
    // The count starts anew, so n counts reads from this call on and not those made earlier, such
    // as the ones of a finished build.
    m_seen = 0;
    m_holdAfter = n;
    ::ResetEvent(m_release);
  }
  void Release() { ::SetEvent(m_release); }
  std::atomic<int> waiting{0};
  std::atomic<int> reads{0};

 private:
  CImageFileDevice m_image;
  HANDLE m_release;
  std::atomic<int> m_seen{0};
  std::atomic<int> m_holdAfter{1 << 30};
};

// Keeps the rows in memory and answers with whatever record the test put into selected. It does
// not own that record; RoadTest::Choose points it at one held by the controller.
class FakeVolumeList : public IVolumeListView {
 public:
  void RemoveAllRows() override { rows.clear(); }
  void AddRow(const VOLUME_ROW& row) override { rows.push_back(row); }
  PARTITION_DEVICE_INFO* GetSelectedRecord() override { return selected; }
  CWnd* GetViewWindow() override { return nullptr; }
  std::vector<VOLUME_ROW> rows;
  PARTITION_DEVICE_INFO* selected = nullptr;
};

// Runs fn on this thread every few ms while a nested loop pumps, until it answers true.
std::function<bool()> g_tick;
// A timer without a window is called by whichever message loop runs on this thread, also the one
// of a modal dialog. That is how a test can act while its own call to Next or DoModal has not
// returned yet.
void CALLBACK TickProc(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_tick && g_tick()) {
    // The function is dropped once it has answered true. The tests' functions capture their locals
    // by reference, so they must have answered true before the test ends.
    g_tick = nullptr;
    ::KillTimer(nullptr, id);
  }
}
void OnTicks(std::function<bool()> fn) {
  g_tick = std::move(fn);
  ::SetTimer(nullptr, 0, 20, TickProc);
}

// Closes the checkbox prompt when it shows (OK, the box left as it is).
std::vector<std::string> g_prompts;
// Goes through the top-level windows and takes those of this process that have the prompt's text
// control, as other programs share the desktop. It returns TRUE even after a match, so the search
// goes on to the last window.
BOOL CALLBACK FindPrompt(HWND h, LPARAM) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  HWND text = ::GetDlgItem(h, IDC_PROMPT_TEXT);
  if (pid == ::GetCurrentProcessId() && text && ::IsWindowVisible(h)) {
    // The text is noted before OK is posted, while the prompt surely still exists; the tests count
    // these entries to see how many prompts came up.
    g_prompts.push_back(WindowText(text));
    ::PostMessageA(h, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}
void CALLBACK PromptCloser(HWND, UINT, UINT_PTR, DWORD) { ::EnumWindows(FindPrompt, 0); }

PARTITION_DEVICE_INFO Record(char letter, FS_TYPE type, IStorageDevice* device) {
  PARTITION_DEVICE_INFO r;
  // Fields not set below are 0 or empty. The label is the same for every file system type, which
  // is why an APFS row in a later test is called LMXNTFS as well.
  std::memset(&r, 0, sizeof r);
  r.cDriveLetter = letter;
  r.fsType = type;
  r.pDevice = device;
  std::strcpy(r.szLabel, "LMXNTFS");
  return r;
}

// Every file below a folder: path relative to it -> sha256.
void ListFiles(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
  // Through the wide API: saved names are in every script.
  lmxtest::ListFilesWithHashes(folder, rel, out);
}

// One main frame serves the whole suite, because the wizard sheet and the controllers are single
// instances shared by the tests. SetUp puts the controllers into the deleted-files mode and
// TearDown resets them, so that no tree, list or hook of one test reaches the next.
class RoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frame_ = CreateMainFrame();
    ASSERT_NE(nullptr, frame_);
    Pump();
  }
  static void TearDownTestSuite() {
    // The controllers let go of their trees and records while the frame still exists; then the
    // frame is closed, with Yes ready for a question it may ask.
    CDeleteRecoveryPartitionDeviceSelectController::GetInstance()->Reset();
    CFileSelectController::GetInstance()->Reset();
    if (frame_ && ::IsWindow(frame_->GetSafeHwnd())) {
      g_answers = {IDYES};
      frame_->SendMessage(WM_CLOSE);
    }
    Pump();
  }
  void SetUp() override {
    g_boxes.clear();
    g_answers.clear();
    // Sets the mode and the way back as if the user had come from the mode page, since the tests
    // start directly at page 1.
    CRecoveryModeSelectController::GetInstance()->SetRecoveryMode(RECOVERY_MODE_DELETED);
    controller()->SetListView(&list_);
    controller()->SetPrevious(CRecoveryModeSelectController::GetInstance());
  }
  void TearDown() override {
    controller()->Reset();
    CFileSelectController::GetInstance()->Reset();
    controller()->SetListView(nullptr);
    SetBuildDialogObserverForTests(nullptr);
    SetRecoverDialogObserverForTests(nullptr);
    SetProgressTickSourceForTests(nullptr);
    // A case that stopped early must not leave the next one a real viewer.
    SetPreviewViewerRunner(nullptr);
  }
  CDeleteRecoveryPartitionDeviceSelectController* controller() {
    return CDeleteRecoveryPartitionDeviceSelectController::GetInstance();
  }
  // A volume record held by the controller, selected on the stand-in list.
  PARTITION_DEVICE_INFO* Choose(char letter, FS_TYPE type, IStorageDevice* device) {
    // The newest record is the one selected, and its address in the controller's list is returned.
    // Tests that pass a new device do not delete it themselves; it stays with the record.
    controller()->GetVolumeRecords()->push_back(Record(letter, type, device));
    list_.selected = &controller()->GetVolumeRecords()->back();
    return list_.selected;
  }
  // Page 9 showing the tree, which the controller owns from then on.
  CFileSelectPage* PageNineOver(CFileSystemNode* tree) {
    CFileSelectController* select = CFileSelectController::GetInstance();
    select->SetPrevious(controller());
    // Giving the tree to the controller is what makes page 9 show it. The cast gives null if the
    // page is of another class, so callers check the result first.
    select->SetRootNode(tree);
    return dynamic_cast<CFileSelectPage*>(CWizardSheet::GetInstance()->GetPage(WIZARD_PAGE_FILE_SELECT));
  }
  CSaveFilePage* SavePage() {
    return static_cast<CSaveFilePage*>(CWizardSheet::GetInstance()->GetPage(WIZARD_PAGE_SAVE_FILE));
  }
  CSaveResultPage* ResultPage() {
    return static_cast<CSaveResultPage*>(CWizardSheet::GetInstance()->GetPage(WIZARD_PAGE_SAVE_RESULT));
  }

  static CMainFrame* frame_;
  FakeVolumeList list_;
};
CMainFrame* RoadTest::frame_ = nullptr;

// Set by the dialog observer once the build dialog exists, and null before that, so a tick can
// tell whether there is something to look at.
CBuildDirectoryDlg* g_buildDlg = nullptr;

// Next does not return until the build has ended, so the test acts from a timer. With the reader
// parked the dialog stays up while step 0 takes its picture and tries the keys and the close box,
// and step 1 answers No and then Yes to the cancel button.
TEST_F(RoadTest, ConfirmedCancelOfTheBuild) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "fixture images not made";
  HeldDevice* device = new HeldDevice(lmxtest::FixturePath("ntfs.img"));
  Choose('E', FS_NTFS, device);
  // The first read passes and the second waits: the build has begun, but it cannot finish before
  // the test is done with its dialog.
  device->HoldAfter(1);
  SetBuildDialogObserverForTests([](CBuildDirectoryDlg* d) { g_buildDlg = d; });
  int step = 0;
  std::string title, cancelling;
  bool stayedOpen = true, enabledAfterNo = false, disabledAfterYes = false;
  std::vector<std::string> layoutFaults;
  OnTicks([&]() -> bool {
    // Until the dialog is there and a read is parked, the tick leaves without using up a step.
    if (!g_buildDlg || !device->waiting) return false;
    HWND dlg = g_buildDlg->GetSafeHwnd();
    HWND cancel = ::GetDlgItem(dlg, IDCANCEL);
    switch (step++) {
      case 0:
        title = WindowText(dlg);
        SavePicture(dlg, "build-dialog.bmp");
        layoutFaults = lmxtest::TextLayoutFaults(dlg);
        // Enter and Esc on the dialog and its button, and the close box: the
        // close box only asks (answered No).
        g_answers = {IDNO, IDNO};
        // Posted, not sent: the keys have to pass through the dialog's own message loop, which
        // gets its turn after this tick has returned. Their effect is therefore looked at in the
        // next step and not here.
        for (HWND to : {dlg, cancel})
          for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            ::PostMessageA(to, WM_KEYDOWN, key, 0);
            ::PostMessageA(to, WM_KEYUP, key, 0);
          }
        ::PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return false;
      case 1:
        stayedOpen = ::IsWindow(dlg) && ::IsWindowVisible(dlg) && !g_buildDlg->IsCancelled();
        // No to the question: the build goes on.
        g_answers = {IDNO};
        ::SendMessageA(cancel, BM_CLICK, 0, 0);
        // The click was sent, so it returned only after the question had been answered, and the
        // button's state can be read at once.
        enabledAfterNo = ::IsWindowEnabled(cancel) && !g_buildDlg->IsCancelled();
        g_answers = {IDYES};
        ::SendMessageA(cancel, BM_CLICK, 0, 0);
        cancelling = WindowText(dlg);
        disabledAfterYes = !::IsWindowEnabled(cancel) && g_buildDlg->IsCancelled();
        // The release comes last. By now the dialog is marked as cancelled, so the worker finds
        // that mark when its read comes back instead of running on to a finished tree.
        device->Release();
        return true;
    }
    return true;
  });
  controller()->Next();
  EXPECT_EQ("Building directory", title);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(std::vector<std::string>(), layoutFaults);
  EXPECT_TRUE(enabledAfterNo);
  EXPECT_EQ("Cancelling...", cancelling);
  EXPECT_TRUE(disabledAfterYes);
  int questions = 0;
  for (const Box& b : g_boxes) questions += b.text == "Abort Building?";
  EXPECT_GE(questions, 2);  // the close box and the No
  EXPECT_NE(std::string::npos, ReadLog().find("User abort."));
  // A cancelled build must hand no tree to page 9, not even the part that was read.
  EXPECT_EQ(nullptr, CFileSelectController::GetInstance()->GetRootNode());
  g_buildDlg = nullptr;
}

// Drives the callback by hand on this thread, with a clock that stands still between the steps.
// The clock is static because the tick source is a function without captures.
TEST_F(RoadTest, ElapsedTimeThroughTheClock) {
  static DWORD now = 0;
  SetProgressTickSourceForTests([]() -> DWORD { return now; });
  CBuildDirectoryDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_BUILD_DIRECTORY, nullptr));
  CDIRBuildCallback cb(&dlg);
  // Begin takes 1000 as the start. 1400 is 0.4 seconds later and shows 00:00:00; a hundred hours
  // later the hours run on to three digits instead of starting again after a day.
  now = 1000;
  EXPECT_EQ(0, cb.Begin("Reading %s", 10));
  // The text holds "%s" and must come out unchanged, in the dialog and in the log, which shows
  // that it is not used as a format string.
  EXPECT_EQ("Reading %s", WindowText(::GetDlgItem(dlg.GetSafeHwnd(), IDC_BUILD_TEXT)));
  now = 1400;  // a build shorter than 500 ms
  cb.CheckCancel();
  EXPECT_EQ("00:00:00", WindowText(::GetDlgItem(dlg.GetSafeHwnd(), IDC_BUILD_ELAPSED)));
  now = 1000 + 100u * 3600 * 1000;
  cb.CheckCancel();
  EXPECT_EQ("100:00:00", WindowText(::GetDlgItem(dlg.GetSafeHwnd(), IDC_BUILD_ELAPSED)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dlg.GetSafeHwnd(), IDC_BUILD_REMAINING)));
  dlg.DestroyWindow();
  EXPECT_NE(std::string::npos, ReadLog().find("Reading %s"));  // the text is logged as it is
}

namespace {
WNDPROC g_barProc = nullptr;
int g_barMoves = 0;
// Takes the bar's place as window procedure and counts the messages that move it. Everything is
// passed on to the saved procedure, so the bar works as before and PBM_GETPOS gives its true
// position.
LRESULT CALLBACK CountBarMoves(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == PBM_STEPIT || m == PBM_SETPOS || m == PBM_DELTAPOS) ++g_barMoves;
  return ::CallWindowProcA(g_barProc, h, m, w, l);
}
}  // namespace

// A step per file (or a position per batch) from the worker: the bar follows
// them, but moves at most every 100 ms of the clock, not once per file.
TEST_F(RoadTest, BuildProgressMovesTheBarAtMostTenTimesASecond) {
  static DWORD now = 0;
  SetProgressTickSourceForTests([]() -> DWORD { return now; });
  // Ten calls 100 ms apart give ten moves. A million calls at a hundred per millisecond last 10000
  // ms, and so do ten thousand calls at one per millisecond; at one move per 100 ms both make 100
  // moves, however many calls there were.
  struct Case {
    bool setPos;
    int calls, msNum, msDen;  // the clock at call i: (i + 1) * msNum / msDen ms
    int moves;
  } cases[] = {{false, 10, 100, 1, 10}, {false, 1000000, 1, 100, 100}, {true, 10000, 1, 1, 100}};
  for (const Case& c : cases) {
    CBuildDirectoryDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_BUILD_DIRECTORY, nullptr));
    HWND bar = ::GetDlgItem(dlg.GetSafeHwnd(), IDC_BUILD_PROGRESS);
    g_barProc =
        reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountBarMoves)));
    CDIRBuildCallback cb(&dlg);
    now = 5000;
    EXPECT_EQ(0, cb.Begin("NTFS:Building directory tree", c.calls));
    // Set to zero after Begin, so messages by which Begin prepares the bar are not counted as
    // progress.
    g_barMoves = 0;
    // The calls come from a worker thread, as in a real build, while this thread handles messages;
    // the bar belongs to this thread and can answer only while it does.
    lmx::RunWorkerAndPump(
        [&] {
          for (int i = 0; i < c.calls; ++i) {
            now = 5000 + DWORD(int64_t(i + 1) * c.msNum / c.msDen);
            if (c.setPos)
              cb.SetPos(i + 1);
            else
              cb.Step(1);
          }
        },
        lmx::PumpMode::NoPause);
    EXPECT_EQ(c.moves, g_barMoves) << c.calls;
    // Moves are left out, counts are not. The last call of each case falls on a full 100 ms of the
    // clock, so the bar already stands at the total before End is called.
    EXPECT_EQ(c.calls, int(::SendMessageA(bar, PBM_GETPOS, 0, 0))) << c.calls;
    EXPECT_EQ(c.calls, dlg.m_iDone) << c.calls;
    cb.End();
    EXPECT_EQ(c.calls, int(::SendMessageA(bar, PBM_GETPOS, 0, 0))) << c.calls;
    dlg.DestroyWindow();
  }
  SetProgressTickSourceForTests(nullptr);
}

// Walks the whole road for one volume: build, page 9, ticks, the refusals of page 6, the save, and
// the result page. The saved files are then compared with the image's manifest by content, and the
// image's hash from before the first step with the one at the end.
TEST_F(RoadTest, DeletedFilesOfAnNtfsVolumeAreSaved) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("ntfs.img");
  const std::string before = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  Choose('C', FS_NTFS, new CImageFileDevice(image.c_str()));
  // The flag makes Next show its checkbox prompt, which runs a message loop of its own. The timer
  // closes it from inside that loop; without it Next would wait for a user.
  CDeleteRecoveryPartitionDeviceSelectController::PromptFlag() = TRUE;
  g_prompts.clear();
  UINT_PTR closer = ::SetTimer(nullptr, 0, 30, PromptCloser);
  controller()->Next();
  ::KillTimer(nullptr, closer);
  ASSERT_EQ(1u, g_prompts.size());
  EXPECT_NE(std::string::npos, g_prompts[0].find("Please try Tavrin Qarnwise."));
  EXPECT_EQ(WIZARD_PAGE_FILE_SELECT, CWizardSheet::GetInstance()->GetCurrentPage());
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->m_firstChild);
  EXPECT_STREQ("Root", root->m_properties->GetName());
  EXPECT_EQ(FS_NTFS, root->GetFileSystemType());
  const std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find("Quick searching partition device - C:"));

  // Nothing ticked; then everything.
  g_boxes.clear();
  CFileSelectController::GetInstance()->Next();
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Select files to save, please.", g_boxes[0].text);
  // Ticking the volume's node ticks what lies below it, so page 6 receives every deleted file of
  // the view.
  root->ToggleCheck(root->m_firstChild, FALSE);
  CFileSelectController::GetInstance()->Next();
  ASSERT_EQ(WIZARD_PAGE_SAVE_FILE, CWizardSheet::GetInstance()->GetCurrentPage());
  CSaveFilePage* page6 = SavePage();
  ASSERT_NE(nullptr, page6);
  EXPECT_GT(page6->m_iTickedFiles, 0);

  // Refusals: no destination; the source's drive typed in lower case (No
  // keeps page 6 and writes nothing there).
  g_boxes.clear();
  CSaveFileController::GetInstance()->Next();
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Please select a folder to save the recovered files!", g_boxes[0].text);
  const std::string onSource = lmxtest::MakeTempDir("onsource");
  char shortC[MAX_PATH];
  ASSERT_TRUE(::GetTempPathA(sizeof shortC, shortC));
  std::string cFolder = std::string(shortC) + "lmx-road-same";
  ::CreateDirectoryA(cFolder.c_str(), nullptr);
  // The volume was recorded as C:, so this check depends on a temporary folder on that drive. The
  // letter is then put in lower case to show that page 6 compares drives without regard to case.
  ASSERT_EQ('C', ::toupper(cFolder[0]));
  cFolder[0] = 'c';
  page6->m_edit.SetWindowText(cFolder.c_str());
  g_boxes.clear();
  g_answers = {IDNO};
  CSaveFileController::GetInstance()->Next();
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ(0u, g_boxes[0].text.find("CAUTION! We do NOT recommend"));
  // No is the default button, so a hasty Enter does not agree to writing onto the drive that files
  // are being recovered from.
  EXPECT_EQ(UINT(MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2), g_boxes[0].type);
  EXPECT_EQ(WIZARD_PAGE_SAVE_FILE, CWizardSheet::GetInstance()->GetCurrentPage());
  std::map<std::string, std::string> left;
  // Answering No must leave the folder without a single file, not even one from a test of whether
  // it can be written to.
  ListFiles(cFolder + "\\", "", &left);
  EXPECT_TRUE(left.empty());
  ::RemoveDirectoryA(cFolder.c_str());
  (void)onSource;

  // A fresh folder elsewhere: the save runs under its dialog.
  // Not on C:, the source's letter here (the test folders are on C:).
  const std::string outRoot = lmxtest::NativePath("/tmp/lmx-road-" + std::to_string(::GetCurrentProcessId()));
  // Removal is arranged for the program's exit, so it also happens when an assertion ends this
  // test early. The process id in the name keeps runs side by side apart.
  lmxtest::RemoveAtExit(outRoot);
  // Named in a script the code page lacks, typed as the user would.
  const std::string out = outRoot + "\\\xD1\x81\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xBE";  // сохранено
  // Set through the name function, since the code page cannot carry these letters and a plain
  // SetWindowText would lose them. GetTargetPath must then give back the same UTF-8 bytes.
  SetWindowTextAsName(page6->m_edit.GetSafeHwnd(), out.c_str());
  ASSERT_EQ(out, std::string(page6->GetTargetPath()));
  SavePicture(CWizardSheet::GetInstance()->GetSafeHwnd(), "save-page-named-destination.bmp");
  g_boxes.clear();
  bool pictured = false;
  static std::vector<std::string> recoverFaults;
  // Filled with a fault beforehand: if the observer is never called, the comparison with an empty
  // list fails instead of passing by accident.
  recoverFaults = {"not shown"};
  SetRecoverDialogObserverForTests([](CDialog* d) {
    SavePicture(d->GetSafeHwnd(), "recovering-dialog.bmp");
    recoverFaults = lmxtest::TextLayoutFaults(d->GetSafeHwnd());
  });
  CSaveFileController::GetInstance()->Next();
  pictured = true;
  EXPECT_TRUE(pictured);
  EXPECT_EQ(std::vector<std::string>(), recoverFaults);
  EXPECT_TRUE(g_boxes.empty()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  ASSERT_EQ(WIZARD_PAGE_SAVE_RESULT, CWizardSheet::GetInstance()->GetCurrentPage());
  CSaveResultPage* page5 = ResultPage();
  char line[128];
  // The expected line is made from the result page's own numbers, so the log and the page have to
  // agree.
  std::snprintf(line, sizeof line, "%d File are to be recovered, recovered %d", page5->m_iRequested,
                page5->m_iRecovered);
  EXPECT_NE(std::string::npos, ReadLog().find(line)) << line;
  EXPECT_GT(page5->m_iRecovered, 0);
  ASSERT_EQ(1u, page5->m_folders.size());
  EXPECT_EQ(out, std::string(page5->m_strDestination));
  SavePicture(CWizardSheet::GetInstance()->GetSafeHwnd(), "result-named-destination.bmp");

  std::map<std::string, std::string> saved;
  ListFiles(std::string(page5->m_folders[0]) + "\\", "", &saved);
  std::multiset<std::string> hashes;
  // Compared by content, as a deleted file may have been saved under another name or folder than
  // it once had. A multiset keeps repeats, so a file saved twice counts 2 and fails the check for
  // exactly one.
  for (const auto& kv : saved) hashes.insert(kv.second);
  std::map<std::string, std::string> stateByHash;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ntfs.img")) {
    if (e.kind != "file" || e.size == 0) continue;
    // Takes the state of the first entry with this content and turns into "both" when a later
    // entry differs. Such content could come from either file, so it proves nothing and is skipped
    // below.
    std::string& s = stateByHash[e.sha256];
    s = s.empty() ? e.state : (s == e.state ? s : "both");
  }
  int found = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ntfs.img")) {
    if (e.kind != "file" || e.size == 0 || stateByHash[e.sha256] == "both") continue;
    if (e.state == "deleted" && e.intact) {
      EXPECT_EQ(1u, hashes.count(e.sha256)) << e.path;
      ++found;
    } else if (e.state == "live") {
      EXPECT_EQ(0u, hashes.count(e.sha256)) << e.path;
    }
  }
  // Asks for at least four deleted files with their data intact, so that the comparison above
  // cannot pass with next to nothing to compare.
  EXPECT_GT(found, 3);
  EXPECT_EQ(before, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image)));  // the source is only read
}

// Builds the same volume twice under one root, so that the save has a second file system to turn
// to. A cancel during the first must keep it from making an output folder for the second.
TEST_F(RoadTest, ASaveCancelledInTheFirstFolderMakesOneOutputFolder) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  HeldDevice device(lmxtest::FixturePath("fat16.img"));
  // Two ticked file systems over the same volume's tree.
  CFileSystemNode* root = CreateRootNode();
  std::vector<CFileSystemNode*> trees;
  for (int i = 0; i < 2; ++i) {
    int cancelled = 0;
    CFileSystemNode* t = RunDirectoryBuild(FS_FAT16, &cancelled, &device, 1);
    ASSERT_NE(nullptr, t);
    t->ToggleCheck(t, FALSE);
    root->AddChild(t);
    trees.push_back(t);
  }
  // The trees were ticked before they were added to the root, so the root's own summary has to be
  // worked out afterwards.
  root->UpdateSelectionSummary();
  const std::string out = lmxtest::MakeTempDir("cancel-save");
  // From here every read waits. The two builds above needed their reads, so the hold cannot be set
  // earlier.
  device.HoldAfter(0);
  static HeldDevice* held;
  held = &device;
  // Static, because the observer is a lambda without captures and can reach nothing else of this
  // function.
  static CDialog* dlg;
  dlg = nullptr;
  SetRecoverDialogObserverForTests([](CDialog* d) { dlg = d; });
  std::string title;
  int collapsedHeight = 0, expandedHeight = 0;
  bool detailsHidden = false, timesShown = false, barInside = false;
  OnTicks([&]() -> bool {
    if (!dlg || !held->waiting) return false;
    HWND h = dlg->GetSafeHwnd();
    // Collapsed: a 110-pixel client with the times, the bar and Cancel.
    ::SendMessageA(::GetDlgItem(h, IDC_REC_COLLAPSE), BM_CLICK, 0, 0);
    RECT client;
    ::GetClientRect(h, &client);
    collapsedHeight = client.bottom;
    detailsHidden = !::IsWindowVisible(::GetDlgItem(h, IDC_REC_SELECTED)) &&
                    !::IsWindowVisible(::GetDlgItem(h, IDC_REC_FILE_NAME));
    timesShown = ::IsWindowVisible(::GetDlgItem(h, IDC_REC_REMAINING)) && ::IsWindowVisible(::GetDlgItem(h, IDC_PROGRESS));
    RECT bar;
    ::GetWindowRect(::GetDlgItem(h, IDC_PROGRESS), &bar);
    ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&bar), 2);
    // The bar's rectangle came in screen coordinates and was mapped into the dialog's client area,
    // so its lower edge can be compared with the client height.
    barInside = bar.bottom <= client.bottom;
    ::SendMessageA(::GetDlgItem(h, IDC_REC_EXPAND), BM_CLICK, 0, 0);
    ::GetClientRect(h, &client);
    expandedHeight = client.bottom;
    // Enter and Esc do not end it; Yes to the question cancels.
    ::PostMessageA(::GetDlgItem(dlg->GetSafeHwnd(), IDCANCEL), WM_KEYDOWN, VK_RETURN, 0);
    // The answer has to be in place before the click, which does not return until the question has
    // been answered.
    g_answers = {IDYES};
    ::SendMessageA(::GetDlgItem(dlg->GetSafeHwnd(), IDCANCEL), BM_CLICK, 0, 0);
    title = WindowText(dlg->GetSafeHwnd());
    // The reader was parked in the first volume's files all this time. Let go after the cancel,
    // the save ends there and does not reach the second volume.
    held->Release();
    return true;
  });
  CRecoveringDlg run(root, &device, out.c_str(), nullptr);
  // The dialog returns 1 after a cancelled save just as after a finished one; what was saved is
  // told by its members.
  EXPECT_EQ(1, run.DoModal());
  EXPECT_EQ("Cancelling...", title);
  EXPECT_EQ(110, collapsedHeight);
  EXPECT_GT(expandedHeight, 110);
  EXPECT_TRUE(detailsHidden);
  EXPECT_TRUE(timesShown);
  EXPECT_TRUE(barInside);
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ("Quit recovering?", g_boxes.back().text);
  EXPECT_EQ(1u, run.m_outputFolders.size());
  WIN32_FIND_DATAA fd;
  int folders = 0;
  HANDLE f = ::FindFirstFileA((out + "*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    // Adds 1 for each folder and leaves out "." and "..". The count on disk has to match the one
    // folder that the dialog reported.
    do folders += (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && fd.cFileName[0] != '.';
    while (::FindNextFileA(f, &fd));
    ::FindClose(f);
  }
  EXPECT_EQ(1, folders);
  FreeFileTree(root);
}

TEST_F(RoadTest, DestinationChecksOnWinePaths) {
  // Code 0 accepts a path. A folder that does not exist yet is accepted as long as its drive does,
  // so "c:\not\there\yet" gives 0 and "Q:\out" gives 2. The path of 246 characters gets 11, the
  // "*" gets 10 and the relative path 8.
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {"", 12}, {"C", 4}, {"C:\\a\\.b", 4}, {"C:\\a*b", 10}, {"dir\\sub", 8}, {"C:" + std::string(244, 'x'), 11},
      {"Q:\\out", 2}, {"C:\\", 0}, {"c:\\not\\there\\yet", 0}, {"Z:\\tmp", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, CheckDestinationPath(c.path)) << c.path;
  // A user's file of the test name survives the test write, and nothing else stays.
  const std::string dir = lmxtest::MakeTempDir("testwrite");
  const std::string mine = dir + kTestFileName;
  ASSERT_TRUE(lmxtest::WriteFileBytes(mine, "mine", 4));
  EXPECT_EQ(0, TestDestinationWrite(dir));
  // The same folder without its closing separator: both spellings have to be accepted.
  EXPECT_EQ(0, TestDestinationWrite(dir.substr(0, dir.size() - 1)));
  std::vector<uint8_t> kept = lmxtest::ReadFileBytes(mine);
  EXPECT_EQ(std::string("mine"), std::string(kept.begin(), kept.end()));
  std::map<std::string, std::string> left;
  ListFiles(dir, "", &left);
  EXPECT_EQ(1u, left.size());
}

// Saves to the same target twice, first a node that must fail and then one that succeeds. The
// failure has to leave the user's file with its bytes, the success replaces them, and in both
// cases no helper file may stay in the folder.
TEST_F(RoadTest, AFailedSingleFileSaveLeavesTheTarget) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("fat16.img");
  CImageFileDevice device(image.c_str());
  CFileSystemNode* fs = NewFileSystemNode();
  fs->SetFileSystemInfo(0, 1);
  fs->SetFileSystemType(FS_RAW);
  CRAWFileProperties* props = new CRAWFileProperties();
  props->SetName("first.bin");
  // 1024 bytes from sector 0 of a file system that starts at sector 0. The saved file must
  // therefore equal the first 1024 bytes of the image, to which the image's bytes are cut below.
  props->SetDataExtent(0, 1024);
  CFileNode* good = NewFileNode();
  good->m_properties = props;
  fs->AddChild(good);
  // A file under no file system: the saver fails before it opens anything.
  CRAWFileProperties* badProps = new CRAWFileProperties();
  badProps->SetName("orphan.bin");
  badProps->SetDataExtent(0, 4096);
  CFileNode* bad = NewFileNode();
  bad->m_properties = badProps;

  const std::string dir = lmxtest::MakeTempDir("single");
  const std::string target = dir + "target.bin";
  ASSERT_TRUE(lmxtest::WriteFileBytes(target, "the user's own file", 19));
  g_boxes.clear();
  // 2 reports the failed save and 1, further down, the successful one.
  EXPECT_EQ(2, RecoverOneFileSafely(&device, bad, target.c_str(), nullptr));
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Failed to recover this file.", g_boxes[0].text);
  std::vector<uint8_t> kept = lmxtest::ReadFileBytes(target);
  EXPECT_EQ(std::string("the user's own file"), std::string(kept.begin(), kept.end()));
  std::map<std::string, std::string> files;
  ListFiles(dir, "", &files);
  EXPECT_EQ(1u, files.size());  // no copy left beside it

  EXPECT_EQ(1, RecoverOneFileSafely(&device, good, target.c_str(), nullptr));
  std::vector<uint8_t> img = lmxtest::ReadFileBytes(image);
  img.resize(1024);
  EXPECT_EQ(lmxtest::Sha256Hex(img), lmxtest::Sha256Hex(lmxtest::ReadFileBytes(target)));
  files.clear();
  ListFiles(dir, "", &files);
  EXPECT_EQ(1u, files.size());
  // The orphan hangs under no tree, so freeing the file system does not reach it and it needs a
  // call of its own.
  FreeFileTreeAll(fs);
  FreeFileTreeAll(bad);
}

std::vector<std::string> g_spaceRoots;
// Notes each root it is asked for, so the test can see which root the page makes of a path and how
// often it asks.
BOOL FakeSpace(const char* root, uint64_t* available, uint64_t* total, uint64_t* totalFree) {
  g_spaceRoots.push_back(root);
  *available = 100;  // a quota leaves the caller less than the volume's free space
  *total = 10000;
  *totalFree = 5000;
  return TRUE;
}

TEST_F(RoadTest, FreeSpaceIsWhatTheCallerMayUse) {
  SetDiskSpaceQueryForTests(FakeSpace);
  CSaveFilePage* page6 = SavePage();
  ASSERT_NE(nullptr, page6);
  g_spaceRoots.clear();
  // 500 lies between the 100 bytes the caller may use and the 5000 free on the volume. It fits by
  // the volume's figure and not by the caller's, so the refusal below shows which of them counts.
  page6->m_u64Required = 500;
  page6->m_edit.SetWindowText("\\\\srv\\share\\dir\\sub  ");
  // A typed path shows its space at once, asked once per drive or share.
  EXPECT_EQ((std::vector<std::string>{"\\\\srv\\share\\"}), g_spaceRoots);
  EXPECT_EQ(5000u, page6->m_u64TotalFree);
  page6->m_edit.SetWindowText("\\\\srv\\share\\dir\\other");
  // The second path lies on the same share, so typing it must not ask again; a slow network share
  // would be asked at every letter otherwise.
  EXPECT_EQ(1u, g_spaceRoots.size());
  page6->m_edit.SetWindowText("\\\\srv\\share\\dir\\sub  ");
  // Emptied so that the count starts anew. The check asks for the space itself, exactly once, and
  // does not rely on the figures shown before.
  g_spaceRoots.clear();
  g_boxes.clear();
  EXPECT_FALSE(page6->CheckFreeSpace());
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("The free space is not enough, please select other drive.", g_boxes[0].text);
  EXPECT_EQ((std::vector<std::string>{"\\\\srv\\share\\"}), g_spaceRoots);
  // The blanks typed after the path are cut off, so they do not become part of a folder name.
  EXPECT_EQ("\\\\srv\\share\\dir\\sub", std::string(page6->GetTargetPath()));
  page6->m_u64Required = 100;
  EXPECT_TRUE(page6->CheckFreeSpace());
  page6->m_edit.SetWindowText("D:\\not\\yet");
  EXPECT_TRUE(page6->CheckFreeSpace());
  // The folder does not exist yet, so the space is asked of its drive instead.
  EXPECT_EQ("D:", g_spaceRoots.back());
  // The single-file save asks the same way: a UNC destination is not "no space".
  EXPECT_TRUE(HasSpaceFor("\\\\srv\\share\\file.bin", 100));
  // 100 bytes fit into the 100 available and 101 do not: a file that fills the space exactly is
  // still accepted.
  EXPECT_FALSE(HasSpaceFor("\\\\srv\\share\\file.bin", 101));
  SetDiskSpaceQueryForTests(nullptr);
  // The real query is back in place by now, and the reset clears the path together with the space
  // figures shown for it.
  page6->ResetTarget();
  EXPECT_EQ(0u, page6->m_u64TotalFree);
}

TEST_F(RoadTest, PageSixFolderTreeFillsTheDestination) {
  CSaveFilePage* page6 = SavePage();
  ASSERT_NE(nullptr, page6);
  CShellTreeCtrl& tree = page6->m_tree;
  ASSERT_TRUE(::IsWindow(tree.GetSafeHwnd()));
  EXPECT_EQ(page6->GetSafeHwnd(), ::GetParent(tree.GetSafeHwnd()));
  page6->OnClientSize(640, 400);
  CRect box;
  tree.GetWindowRect(&box);
  page6->ScreenToClient(&box);
  // Pixels within the page for a client area of 640 by 400, set just above. The rectangle was read
  // in screen coordinates and converted first.
  EXPECT_EQ(118, box.left);
  EXPECT_EQ(120, box.top);
  EXPECT_EQ(320, box.right);
  EXPECT_EQ(362, box.bottom);

  page6->ResetTarget();
  EXPECT_EQ("", std::string(page6->GetTargetPath()));
  HTREEITEM desktop = tree.GetRootItem();
  ASSERT_NE(nullptr, desktop);
  // My Computer is open after the reset: C:\ is a grandchild of the desktop.
  HTREEITEM drive = nullptr;
  // Looks at the children of each item under the desktop, since the drives hang one level below My
  // Computer and its place among its neighbours is not assumed. Both loops end as soon as the
  // drive is found.
  for (HTREEITEM c = tree.GetChildItem(desktop); c && !drive; c = tree.GetNextSiblingItem(c))
    for (HTREEITEM d = tree.GetChildItem(c); d && !drive; d = tree.GetNextSiblingItem(d))
      if (tree.GetItemPath(d).CompareNoCase("C:\\") == 0) drive = d;
  ASSERT_NE(nullptr, drive) << "no drive C: under My Computer";
  tree.Expand(drive, TVE_EXPAND);
  HTREEITEM folder = tree.GetChildItem(drive);
  ASSERT_NE(nullptr, folder);
  const CString path = tree.GetItemPath(folder);
  ASSERT_FALSE(path.IsEmpty());
  ASSERT_TRUE(tree.SelectItem(folder));
  // Lets messages posted by the new selection be handled before the field is read.
  Pump();
  EXPECT_EQ(std::string(path), std::string(page6->GetTargetPath()));
  EXPECT_EQ(std::string(path), std::string(page6->m_strTarget));
  EXPECT_LT(0u, page6->m_u64Total);  // the space of C:

  // A typed path still wins over the tree's last choice.
  page6->m_edit.SetWindowText("C:\\typed\\out  ");
  EXPECT_EQ("C:\\typed\\out", std::string(page6->GetTargetPath()));
  page6->ResetTarget();
  EXPECT_EQ("", std::string(page6->GetTargetPath()));
}

// A device that has a size but gives no data. Its 2^33 sectors of 512 bytes are more than 32 bits
// can count, so a size cut on its way to a row shows; as its reads fail, no file system can be
// found on it.
class HugeDevice : public IStorageDevice {
 public:
  BOOL ReadSectors(uint8_t*, uint64_t, uint64_t) override { return FALSE; }
  uint64_t GetTotalSectors() override { return uint64_t(1) << 33; }  // 4 TiB
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
};

// Eight records go in and three rows come out: the NTFS volume E:, HFS+ and APFS. Left out are F:,
// whose free space cannot be asked, the unreadable and the missing partition without a letter, and
// the two records of unknown type. The scripted device layer decides what opens, so no drive of
// the machine matters.
TEST_F(RoadTest, VolumeRowsOfPageOne) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.Device("\\\\.\\E:");
  io.Device("\\\\.\\F:");
  io.accessibleRoots = {"E:\\"};
  CCollectedPartitionDeviceInfoList records;
  HugeDevice huge, other;
  PARTITION_DEVICE_INFO e = Record('E', FS_NTFS, &huge);
  e.bFloppy = 1;
  e.bUsb = 1;  // the floppy picture wins
  std::strcpy(e.szParentDisk, "Flash Disk  USB Device");
  records.push_back(e);
  records.push_back(Record('F', FS_FAT32, &other));  // opens, but its free space cannot be asked
  records.push_back(Record(0, FS_EXT2, &other));     // no letter, and its partition does not read
  records.push_back(Record(0, FS_NTFS, nullptr));    // no letter, no partition
  records.push_back(Record('E', FS_UNKNOWN, &other));
  // Volumes Windows gives no letter are read through their partitions.
  MemoryDevice mac(64), apfs(64);
  records.push_back(Record(0, FS_HFSPLUS, &mac));
  std::strcpy(records.back().szLabel, "Mac HD");
  std::strcpy(records.back().szParentDisk, "Disk 1");
  records.push_back(Record(0, FS_APFS, &apfs));
  records.push_back(Record(0, FS_UNKNOWN, &apfs));
  std::vector<VOLUME_ROW> rows = MakeVolumeRows(&records);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("* : Mac HD  (HFS+)", std::string(rows[1].strName));
  EXPECT_EQ(64u, rows[1].u64Sectors);
  EXPECT_EQ(2, rows[1].iType);
  // Records 5 and 6 stand at rows 1 and 2. Comparing addresses shows that a row points at the
  // record in the caller's list and not at a copy.
  EXPECT_EQ(&*std::next(records.begin(), 5), rows[1].pRecord);
  EXPECT_EQ("* : LMXNTFS  (APFS)", std::string(rows[2].strName));
  EXPECT_EQ(&*std::next(records.begin(), 6), rows[2].pRecord);
  EXPECT_EQ(0, rows[0].iType);
  EXPECT_EQ("E : LMXNTFS  (NTFS)", std::string(rows[0].strName));
  EXPECT_EQ(uint64_t(1) << 33, rows[0].u64Sectors);  // not cut to 32 bits
  EXPECT_EQ("Flash Disk  USB Device", std::string(rows[0].strInfo));
  EXPECT_EQ(&records.front(), rows[0].pRecord);
  // Trying the volumes opens them by letter; each handle has to be closed again, also for the
  // volume that was then left out.
  EXPECT_EQ(0, io.openHandles);
}

// A "Root" holding one ticked RAW volume of the given files (name, first
// sector, size in bytes).
struct RawFile {
  const char* name;
  uint64_t sector, bytes;
};
// Builds by hand what a scan would deliver. The file system starts at sector 0 with one sector per
// cluster, so a file's first sector is the sector on the device. The caller owns the returned root
// and frees it with its properties.
CFileSystemNode* TickedRawVolume(std::initializer_list<RawFile> files) {
  CFileSystemNode* root = CreateRootNode();
  CFileSystemNode* fs = NewFileSystemNode();
  fs->SetFileSystemInfo(0, 1);
  fs->SetFileSystemType(FS_RAW);
  CRAWFileProperties* fsProps = new CRAWFileProperties();
  fsProps->SetName("volume");
  // The volume's own node has no place on the disk and no size; with the directory attribute it is
  // treated as a folder and not as a file to save.
  fsProps->SetDataExtent(kUnknown64, 0);
  fsProps->m_attributes = FILE_ATTR_DIRECTORY;
  fs->m_properties = fsProps;
  for (const RawFile& f : files) {
    CRAWFileProperties* props = new CRAWFileProperties();
    props->SetName(f.name);
    props->SetDataExtent(f.sector, f.bytes);
    CFileNode* file = NewFileNode();
    file->m_properties = props;
    fs->AddChild(file);
  }
  root->AddChild(fs);
  // Ticked after the files have been added, so the tick reaches them, and the root's totals are
  // worked out after that.
  root->ToggleCheck(fs, FALSE);
  root->UpdateSelectionSummary();
  return root;
}

TEST_F(RoadTest, PartlySavedFilesAreCountedAndShown) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice device(lmxtest::FixturePath("fat16.img").c_str());
  // The file runs past the device's end.
  CFileSystemNode* root = TickedRawVolume({{"tail.bin", device.GetTotalSectors() - 1, 4096}});
  const std::string out = lmxtest::MakeTempDir("partial");
  // The file's 4096 bytes are eight sectors, of which the device has just one. The rest is saved
  // as zeros, and the file counts both as recovered and as saved in part.
  CRecoveringDlg run(root, &device, out.c_str(), nullptr);
  EXPECT_EQ(1, run.DoModal());
  EXPECT_EQ(1, run.m_iRecovered.load());
  EXPECT_EQ(1u, run.m_partialFiles);
  ASSERT_EQ(1u, run.m_problems.items.size());
  EXPECT_TRUE(run.m_problems.items[0].savedInPart);
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  // The page is filled by hand from the dialog's members, as the dialog was run directly and no
  // controller carried its results over.
  sheet->SetActivePage(WIZARD_PAGE_SAVE_RESULT);
  CSaveResultPage* page5 = ResultPage();
  page5->m_iRequested = 1;
  page5->m_iRecovered = 1;
  page5->m_partialFiles = 1;
  page5->m_problems = run.m_problems.items;
  page5->ShowResult();
  Pump();
  EXPECT_NE(-1, page5->m_panel.m_strCounts.Find("1 of them only in part."));
  // Not the all-good headline, and the file is named with why.
  EXPECT_EQ(CString("Some files were recovered."), page5->m_panel.m_strOutcome);
  HWND panel = page5->m_panel.GetSafeHwnd();
  EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(panel, IDC_SAVE_PROBLEMS)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(panel, IDC_SAVE_HINT)));
  char text[512] = {};
  ::GetDlgItemTextA(panel, IDC_SAVE_PROBLEMS, text, sizeof text);
  EXPECT_EQ(std::string("tail.bin: saved in part, unreadable data saved as zeros"), text);
  SavePicture(sheet->GetSafeHwnd(), "result-partly-recovered.bmp");
  // The page lives as long as the suite, so the problems are taken off it and shown as gone before
  // another test uses it.
  page5->m_problems.clear();
  page5->ShowResult();
  sheet->SetActivePage(WIZARD_PAGE_MODE);
  FreeFileTreeAll(root);
}

// Where nothing can be written, the run ends with no file recovered, and the
// result page says so: the files asked for against none recovered.
TEST_F(RoadTest, NothingSavedIsShownAsNoneRecoveredOfThoseRequested) {
  if (!lmxtest::FixtureExists("fat16.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture fat16.img");
  CImageFileDevice device(lmxtest::FixturePath("fat16.img").c_str());
  CFileSystemNode* root = TickedRawVolume({{"one.bin", 10, 1024}, {"two.bin", 10, 1024}});
  // A file stands where the destination's folder would be.
  const std::string blocker = lmxtest::MakeTempDir("unwritable") + "a-file";
  // With a file of that name in the way, no folder can be made at this path, so neither of the two
  // files can be written.
  ASSERT_TRUE(lmxtest::WriteFileBytes(blocker, "x", 1));
  const std::string out = blocker + "\\dest";
  CRecoveringDlg run(root, &device, out.c_str(), nullptr);
  EXPECT_EQ(1, run.DoModal());
  // The return value says nothing about success, since it is 1 here too; the number of recovered
  // files does.
  EXPECT_EQ(0, run.m_iRecovered.load());
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  sheet->SetActivePage(WIZARD_PAGE_SAVE_RESULT);
  CSaveResultPage* page5 = ResultPage();
  page5->m_iRequested = 2;
  page5->m_iRecovered = run.m_iRecovered.load();
  page5->m_partialFiles = run.m_partialFiles;
  page5->ShowResult();
  Pump();
  // The expected texts come from the same functions as the page's. What is tested is that the page
  // passes on 2 requested and 0 recovered, not the wording.
  EXPECT_EQ(CFileSaveDlg::OutcomeText(2, 0), page5->m_panel.m_strOutcome);
  EXPECT_NE(-1, page5->m_panel.m_strCounts.Find(CFileSaveDlg::CountsText(2, 0)));
  SavePicture(sheet->GetSafeHwnd(), "result-none-recovered.bmp");
  sheet->SetActivePage(WIZARD_PAGE_MODE);
  FreeFileTreeAll(root);
}

// A live source that failed reads during a save: the sectors it failed are
// written beside the recovered files as a rescue map, and the result page
// says where; a source that read whole leaves no map.
TEST_F(RoadTest, FailedReadsOfTheSourceAreWrittenAsAMapBesideTheFiles) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("fat16.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scoped(&io);
  // The file covers sectors 200 to 207, so both bad sectors lie inside it: the save has to read
  // over them and keep what stands on either side.
  io.ImageFile(image).badSectors = {203, 204};
  CImageFileDevice device(image.c_str());
  ASSERT_TRUE(device.Open());
  CFileSystemNode* root = TickedRawVolume({{"bad.bin", 200, 8 * 512}});
  const std::string out = lmxtest::MakeTempDir("failed-reads");
  CRecoveringDlg run(root, &device, out.c_str(), nullptr);
  EXPECT_EQ(1, run.DoModal());
  EXPECT_EQ(1u, run.m_partialFiles);
  // Called after the save, since the device gathers the sectors that failed while it is being
  // read. An empty result means that there was nothing to write.
  const std::string mapPath = SaveFailedReadsBeside(&device, out);
  ASSERT_FALSE(mapPath.empty());
  EXPECT_EQ(out + "Unreadable sectors.map", mapPath);
  CRescueMap map;
  std::string why;
  ASSERT_TRUE(map.Load(mapPath, &why)) << why;
  EXPECT_EQ(device.GetTotalSectors() * 512, map.Size());
  // The map counts in bytes: two sectors are 1024 bytes, and sector 203 is looked up at offset
  // 103936.
  EXPECT_EQ(2u * 512, map.Summary().bad);
  EXPECT_EQ(kRescueBad, map.StatusAt(203 * 512));
  EXPECT_EQ(kRescueBad, map.StatusAt(204 * 512));
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  sheet->SetActivePage(WIZARD_PAGE_SAVE_RESULT);
  CSaveResultPage* page5 = ResultPage();
  page5->m_iRequested = 1;
  page5->m_iRecovered = 1;
  page5->m_partialFiles = 1;
  page5->m_problems = run.m_problems.items;
  page5->m_strFailedReadsMap = mapPath.c_str();
  page5->ShowResult();
  Pump();
  char text[1024] = {};
  ::GetDlgItemTextA(page5->m_panel.GetSafeHwnd(), IDC_SAVE_PROBLEMS, text, sizeof text);
  // The remark on the map has to come first, at position 0, and the files with problems after it.
  EXPECT_EQ(0u, std::string(text).find("The sectors the disk could not read are listed in Unreadable sectors.map,"))
      << text;
  EXPECT_NE(std::string::npos, std::string(text).find("bad.bin: saved in part")) << text;
  page5->m_strFailedReadsMap.Empty();
  page5->m_problems.clear();
  page5->ShowResult();
  sheet->SetActivePage(WIZARD_PAGE_MODE);
  FreeFileTreeAll(root);

  // A second device object over the same image, so the failures noted by the first do not count
  // for it. The bad sectors are taken away before it reads the file.
  CImageFileDevice whole(image.c_str());
  ASSERT_TRUE(whole.Open());
  io.ImageFile(image).badSectors.clear();
  CFileSystemNode* clean = TickedRawVolume({{"good.bin", 200, 8 * 512}});
  const std::string out2 = lmxtest::MakeTempDir("no-failed-reads");
  CRecoveringDlg run2(clean, &whole, out2.c_str(), nullptr);
  EXPECT_EQ(1, run2.DoModal());
  EXPECT_EQ("", SaveFailedReadsBeside(&whole, out2));
  // No path was returned, and no file may lie in the folder either.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA((out2 + "Unreadable sectors.map").c_str()));
  FreeFileTreeAll(clean);
}

// The report as the page shows it reads whole: with a long destination and
// the remark on partly saved files every line lies inside the panel, and the
// hint and the download link are there to read.
TEST_F(RoadTest, ResultReportFitsItsPanel) {
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  sheet->SetActivePage(WIZARD_PAGE_SAVE_RESULT);
  CSaveResultPage* page5 = ResultPage();
  page5->ClearRecoveredPaths();
  page5->AddRecoveredPath("D:\\Recovered files of the first volume\\E");
  page5->SetDestinationPath("D:\\Recovered files of the first volume");
  // Six-digit counts, a long folder and the remark on partly saved files together make the
  // report's lines long, which is what could push them out of the panel.
  page5->m_iRequested = 123456;
  page5->m_iRecovered = 123000;
  page5->m_partialFiles = 77;
  page5->ShowResult();
  Pump();
  HWND panel = page5->m_panel.GetSafeHwnd();
  ASSERT_TRUE(::IsWindowVisible(panel));
  for (int id : {IDC_SAVE_OUTCOME, IDC_SAVE_COUNTS, IDC_SAVE_FOLDER_LINK, IDC_SAVE_HINT, IDC_LINK})
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(panel, id))) << id;
  std::string faults;
  // The faults are gathered into one string, so a failure names every line that does not fit and
  // not just the first.
  for (const std::string& f : lmxtest::TextLayoutFaults(panel)) faults += f + "\n";
  EXPECT_EQ("", faults);
  sheet->SetActivePage(WIZARD_PAGE_MODE);
}

// A name read from a disk can hold anything. The backslashes would lead the file out of the folder
// the user picked, and the colon would name a drive or a stream, so both have to go, yet something
// must be left to offer.
TEST_F(RoadTest, SuggestedNameStaysInTheChosenFolder) {
  MY_FILE_PROPERTIES r = {};
  std::strcpy(r.name, "..\\..\\evil:name");
  std::unique_ptr<CPlainFileProperties> p(CPlainFileProperties::Create(&r));
  const std::string name = (LPCSTR)SuggestedSaveName(p.get());
  EXPECT_EQ(std::string::npos, name.find('\\'));
  EXPECT_EQ(std::string::npos, name.find(':'));
  EXPECT_FALSE(name.empty());
}

std::string g_viewedHash, g_viewedName, g_viewedPath;
// Stands in for the viewer. It takes the hash at once, because the copy is deleted as soon as the
// viewer has returned.
void RecordViewer(const char* path, const char* name) {
  g_viewedPath = path;
  g_viewedName = name;
  g_viewedHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(path));
}

// True when window w belongs to a process running the viewer beside this
// test program: other runs on this machine share the desktop and preview the
// same file names, so a title alone can name another run's viewer.
bool IsOwnViewerWindow(HWND w) {
  char module[MAX_PATH] = {0};
  ::GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string exe(module);
  // Replaces the program's file name and keeps its folder: "C:\x\test.exe" leads to the viewer's
  // program in "C:\x\".
  exe = exe.substr(0, exe.find_last_of('\\') + 1) + "Docuspan.exe";
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  // The limited right is enough to ask for the program's path. A process that cannot be opened is
  // taken as not ours.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  char image[MAX_PATH * 2] = {0};
  DWORD n = sizeof image;
  const bool ours = ::QueryFullProcessImageNameA(process, 0, image, &n) && ::lstrcmpiA(image, exe.c_str()) == 0;
  ::CloseHandle(process);
  return ours;
}

// Reads what the viewer window titled title shows once it is up, then closes
// it as the user does. The viewer is a process of its own; its title names
// the file and its program file is the one beside this test's.
class ViewerReader {
 public:
  explicit ViewerReader(const std::string& title) : m_title(title) {
    // A thread of its own, because PreviewFile holds the test's thread until the viewer has
    // closed, and the viewer closes only when this thread tells it to.
    m_thread = std::thread([this] {
      // For as long as the preview waits: a loaded machine can take long to
      // start the viewer, and a viewer that shows unread is waited for.
      while (!m_stop) {
        // The first window with the title may belong to another run, so the search goes on from
        // each foreign window to the next one behind it.
        HWND w = ::FindWindowExA(nullptr, nullptr, nullptr, m_title.c_str());
        while (w && !IsOwnViewerWindow(w)) w = ::FindWindowExA(nullptr, w, nullptr, m_title.c_str());
        HWND edit = w ? ::FindWindowExA(w, nullptr, "Edit", nullptr) : nullptr;
        // The window can exist before it is shown with its text field. Until both are there the
        // loop sleeps 10 ms and looks again.
        if (w && edit && ::IsWindowVisible(w)) {
          // One more than the length for the closing zero. The text is fetched wide and turned
          // into UTF-8, the form in which the expected texts are written.
          std::vector<wchar_t> text(size_t(::SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0)) + 1);
          ::SendMessageW(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
          char utf8[16384] = {0};
          ::WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
          m_text = utf8;
          ::PostMessageA(w, WM_CLOSE, 0, 0);
          m_read = true;
          return;
        }
        ::Sleep(10);
      }
    });
  }
  // An assertion may leave the test before Text has been called. A std::thread destroyed while it
  // still runs ends the program, so it is stopped and joined here.
  ~ViewerReader() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // After the preview returned.
  std::string Text() {
    // May be called once, as it joins the thread. After the join the text can be read without a
    // lock, and a viewer that never showed gives a sentence that matches no expected text.
    m_stop = true;
    m_thread.join();
    return m_read ? m_text : "(the viewer showed nothing)";
  }

 private:
  std::string m_title, m_text;
  std::atomic<bool> m_stop{false}, m_read{false};
  std::thread m_thread;
};

// Page 9's preview of the Word and Excel files of a volume: the copy goes to
// the viewer beside the program, which shows the document's text; a
// document it cannot read shows the copy's path and the reason.
TEST_F(RoadTest, OfficePreviewShowsTheDocumentsText) {
  const std::string image = lmxtest::NativePath(LMX_TEST_OFFICE_IMAGE);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(image.c_str())) << image;
  HeldDevice* device = new HeldDevice(image);
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(FS_FAT16, &cancelled, device, 1);
  ASSERT_NE(nullptr, tree);
  std::map<std::string, CFileNode*> byName;
  // Visits the whole tree with a stack of its own and notes each node under its bare name. If two
  // share a name, the later one stays.
  std::vector<CFileNode*> stack{tree};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
      stack.push_back(c);
      byName[c->m_properties->GetName()] = c;
    }
  }
  // The tree shows the short names in lower case, as mcopy flagged them.
  controller()->SetChosenRecordForTests(Choose('Q', FS_FAT12, device));
  // A user whose name the code page lacks: the copies go to a temporary
  // folder named so (Пользователь 用户), and the viewer is given its path.
  const std::string user =
      lmxtest::MakeTempDir("preview-user") +
      "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C"
      " \xE7\x94\xA8\xE6\x88\xB7";
  ASSERT_TRUE(CreateDirectoryByName(user.c_str()));
  WCHAR oldTmp[MAX_PATH] = {};
  // Remembers whether TMP was set at all, so that at the end it is either put back or removed and
  // not left empty.
  const bool hadTmp = ::GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH) > 0;
  ::SetEnvironmentVariableW(L"TMP", NameToWide(user).c_str());
  // The changed variable has to take effect at once; a folder remembered from an earlier preview
  // would send the copies elsewhere.
  EXPECT_EQ(user + "\\", std::string(PreviewTempFolder()));
  SetPreviewViewerRunner(RunPreviewViewer);
  // Gives the viewer more rounds to show up on a loaded machine; 1000 is put back at the end.
  SetOfficeViewerRoundsForTests(6000);
  struct Case {
    const char* name;
    std::string shown;
  } cases[] = {
      {"letter.doc",
       "Recovered letter\r\nDear reader, this document was written to check the viewer.\r\n"
       "Caf\xC3\xA9 cr\xC3\xA8me costs 3,50 \xE2\x82\xAC \xE2\x80\x93 na\xC3\xAFve \xE2\x80\x9Cquotes\xE2\x80\x9D and "
       "\xCE\xA9mega.\r\n\r\nA tab\tbetween words.\r\nItem\tPrice\r\nDisk\t42\r\nThe last paragraph."},
      {"workbook.xls",
       "[Files]\r\nName\tSize\tRatio\r\nreport.doc\t24576\t0.125\r\ncaf\xC3\xA9 \xE2\x82\xAC.xls\t-7\t3.14159\r\n"
       "gap\t\t1000000\r\n12\txy\r\n\r\n[Second sheet]\r\n\tB1 only\r\nSheet two, row two"},
      {"damaged.doc", "The Word document's header is damaged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = byName.find(c.name);
    // Serves the failure message alone: it lists the names the tree does have if the wanted one is
    // missing.
    std::string names;
    for (const auto& n : byName) names += n.first + " ";
    ASSERT_NE(byName.end(), it) << names;
    // The reader must be running before the preview starts, as PreviewFile does not come back
    // until the viewer has been closed.
    ViewerReader viewer(std::string(c.name) + " - Docuspan");
    ASSERT_TRUE(PreviewFile(device, it->second, nullptr));
    const std::string shown = viewer.Text();
    if (std::string(c.name) == "damaged.doc") {
      // The copy's path (a name of the shared holder, with the extension the
      // viewer is given), then the reason.
      const size_t line = shown.find("\r\n");
      ASSERT_NE(std::string::npos, line) << shown;
      // The end of the copy's name differs from run to run, so only its folder and fixed beginning
      // are compared; the reason below it has to match to the letter.
      EXPECT_EQ(0u, shown.substr(0, line).find(user + "\\~@!")) << shown;
      EXPECT_EQ(c.shown, shown.substr(line + 2));
    } else {
      EXPECT_EQ(c.shown, shown);
    }
  }
  // Each name taken for a copy has been given back. The folder's removal below confirms it on
  // disk, since a folder that still holds a file cannot be removed.
  EXPECT_EQ(0u, CTempPathNameSignle::GetInstance()->OutstandingCount());
  EXPECT_TRUE(RemoveDirectoryByName(user.c_str()));  // every copy is gone
  ::SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  SetOfficeViewerRoundsForTests(1000);
  SetPreviewViewerRunner(nullptr);
  FreeFileTree(tree);
}

// Previews one file of a real volume with a recording viewer and compares the copy's hash with the
// manifest. It then makes the temporary folder look as if it lay on the source drive, and last
// asks CanPreview about files that it must refuse.
TEST_F(RoadTest, PreviewCopyComesFromTheSourceAndGoesAway) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("fat16.img");
  HeldDevice* device = new HeldDevice(image);
  // A volume tree whose deleted file is previewed.
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(FS_FAT16, &cancelled, device, 1);
  ASSERT_NE(nullptr, tree);
  CFileNode* node = nullptr;
  std::string sha;
  std::vector<CFileNode*> stack{tree};
  std::map<std::string, std::string> byName;
  // Takes the live files that hold data, by the name behind the last slash: "/docs/a.txt" is noted
  // as "a.txt". Their hashes say what the preview must show.
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img"))
    if (e.kind == "file" && e.state == "live" && e.size > 0) byName[e.path.substr(e.path.rfind('/') + 1)] = e.sha256;
  while (!stack.empty() && !node) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
      stack.push_back(c);
      auto it = byName.find(c->m_properties->GetName());
      // The first leaf whose name the manifest knows is taken; the test on node keeps later
      // matches in the same folder from replacing it.
      if (!c->m_firstChild && it != byName.end() && !node) {
        node = c;
        sha = it->second;
      }
    }
  }
  ASSERT_NE(nullptr, node);
  // Preview compares the chosen volume's letter with that of the temporary folder. Q differs from
  // it, so the first previews run without a question.
  controller()->SetChosenRecordForTests(Choose('Q', FS_FAT16, device));

  EXPECT_FALSE(PreviewFile(device, node, nullptr));  // no viewer: nothing to do
  SetPreviewViewerRunner(RecordViewer);
  g_viewedHash.clear();
  ASSERT_TRUE(PreviewFile(device, node, nullptr));
  EXPECT_EQ(sha, g_viewedHash);
  EXPECT_EQ(node->m_properties->GetName(), g_viewedName);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(g_viewedPath.c_str()));  // removed afterwards
  // A name of the shared holder, which the thumbnail loaders' names never clash with.
  EXPECT_NE(std::string::npos, g_viewedPath.find("~@!")) << g_viewedPath;
  EXPECT_EQ(0u, CTempPathNameSignle::GetInstance()->OutstandingCount());
  EXPECT_TRUE(ThumbnailsAllowed());

  // The temporary folder on the source's letter: thumbnails stay icons and
  // Preview asks first; No (the default) makes no copy.
  const std::string temp = std::string(PreviewTempFolder());
  // Changing the record's letter is enough to make the source and the temporary folder look like
  // one drive; no file has to be moved.
  controller()->GetVolumeRecords()->back().cDriveLetter = temp[0];
  EXPECT_FALSE(ThumbnailsAllowed());
  g_boxes.clear();
  g_answers = {IDNO};
  // Emptied first, so that a hash still empty afterwards shows that the viewer was not called.
  g_viewedHash.clear();
  EXPECT_FALSE(PreviewFile(device, node, nullptr));
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ(0u, g_boxes[0].text.find("CAUTION!"));
  EXPECT_EQ(UINT(MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2), g_boxes[0].type);
  EXPECT_TRUE(g_viewedHash.empty());
  g_answers = {IDYES};
  EXPECT_TRUE(PreviewFile(device, node, nullptr));
  EXPECT_EQ(sha, g_viewedHash);

  // Refusals.
  struct Case {
    uint64_t size;
    uint16_t attributes;
    UINT id;
  } cases[] = {{0, 0, IDS_PREVIEW_CANNOT}, {10, 0x10, IDS_PREVIEW_DIRECTORY}, {10, 0x40, IDS_PREVIEW_ENCRYPTED},
               {104857600, 0, 0}, {104857601, 0, IDS_PREVIEW_TOO_BIG}};
  // 0 means that the file can be shown, any other value is the message that says why not. The
  // limit is 100 MiB and includes its last byte: 104857600 passes and 104857601 is too big. A null
  // file is refused like an empty one.
  for (const Case& c : cases) {
    MY_FILE_PROPERTIES r = {};
    r.size = c.size;
    r.attributes = c.attributes;
    r.validFields = 0x7;
    std::unique_ptr<CPlainFileProperties> p(CPlainFileProperties::Create(&r));
    EXPECT_EQ(c.id, CanPreview(p.get())) << c.size << " " << c.attributes;
  }
  EXPECT_EQ(UINT(IDS_PREVIEW_CANNOT), CanPreview(nullptr));
  SetPreviewViewerRunner(nullptr);
  FreeFileTree(tree);
}

// A volume folder of raw files over the first sectors of an image, under a
// "Root" folder, as the pages get it.
CFileSystemNode* RawVolumeTree(const std::vector<std::pair<std::string, uint32_t>>& files) {
  // Leaves the files unticked, unlike TickedRawVolume, and lays them one behind the other by
  // itself. The root goes to a controller, or to whoever else takes the tree over.
  CFileSystemNode* root = CreateRootNode();
  CFileSystemNode* fs = NewFileSystemNode();
  fs->SetFileSystemInfo(0, 1);
  fs->SetFileSystemType(FS_RAW);
  CRAWFileProperties* fsProps = new CRAWFileProperties();
  fsProps->SetName("volume");
  fsProps->SetDataExtent(kUnknown64, 0);
  fsProps->m_attributes = FILE_ATTR_DIRECTORY;
  fs->m_properties = fsProps;
  uint64_t sector = 0;
  for (const auto& f : files) {
    CRAWFileProperties* props = new CRAWFileProperties();
    props->SetName(f.first.c_str());
    props->SetDataExtent(sector, f.second);
    // Rounds up to whole sectors, so each file begins on a sector of its own: after 1024 bytes the
    // next one starts at sector 2, and 513 bytes would take two sectors as well.
    sector += (f.second + 511) / 512;
    CFileNode* file = NewFileNode();
    file->m_properties = props;
    fs->AddChild(file);
  }
  root->AddChild(fs);
  root->UpdateSelectionSummary();
  return root;
}

TEST_F(RoadTest, PageOneShowsTheRowsAndItsButtons) {
  auto* page1 = dynamic_cast<CDeleteRecoveryPartitionDeviceSelectPage*>(
      CWizardSheet::GetInstance()->GetPage(WIZARD_PAGE_DELETE_VOLUME));
  ASSERT_NE(nullptr, page1);
  EXPECT_EQ(static_cast<IWizardPageController*>(controller()), page1->GetPageController());
  CDeviceSelectView* view = page1->GetDeviceView();
  ASSERT_NE(nullptr, view);
  // Shown for the first time, the page and its buttons are painted.
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  sheet->SetActivePage(WIZARD_PAGE_MODE);
  Pump();
  sheet->SetActivePage(WIZARD_PAGE_DELETE_VOLUME);
  // A true answer means that an area still waits to be painted. It has to be asked before Pump,
  // which would do the painting and clear it.
  EXPECT_TRUE(::GetUpdateRect(page1->GetSafeHwnd(), nullptr, FALSE));
  EXPECT_TRUE(::GetUpdateRect(page1->m_refreshButton.GetSafeHwnd(), nullptr, FALSE));
  Pump();
  sheet->SetActivePage(WIZARD_PAGE_MODE);
  Pump();
  page1->MoveWindow(0, 0, 760, 370);
  PARTITION_DEVICE_INFO a = Record('E', FS_NTFS, nullptr), b = Record('F', FS_FAT32, nullptr);
  page1->RemoveAllRows();
  page1->AddRow({2, "E : LMXNTFS  (NTFS)", uint64_t(1) << 33, "", &a});  // 4 TiB: not cut to 32 bits
  page1->AddRow({6, "F : LMX32  (FAT32)", 69632, "USB", &b});
  ASSERT_EQ(2, view->GetRowCount());
  EXPECT_EQ("4096.00 GB", std::string(view->GetRow(0).items[1].strText));
  EXPECT_EQ(nullptr, page1->GetSelectedRecord());
  // Five pixels below the top edge of the second row, so the click lands in that row whatever its
  // height.
  const int y = view->GetRow(1).top + 5;
  view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, y));
  view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(20, y));
  EXPECT_EQ(&b, page1->GetSelectedRecord());
  char header[32] = {0};
  // The header control copies its text into the buffer given here, up to the size stated. The
  // expected text begins with a blank.
  HDITEMA item = {};
  item.mask = HDI_TEXT;
  item.pszText = header;
  item.cchTextMax = sizeof header;
  page1->GetDeviceList().GetHeader().GetItem(0, &item);
  EXPECT_STREQ(" Partition", header);
  // No image commands on this page: Troubleshooting takes the third place.
  EXPECT_FALSE(page1->m_imageButton.IsWindowVisible());
  EXPECT_FALSE(page1->m_imageButton.IsWindowEnabled());
  EXPECT_TRUE(page1->m_refreshButton.IsWindowEnabled());
  EXPECT_TRUE(page1->m_optionButton.IsWindowEnabled());  // runs the options dialog
  CRect trouble, pageRect;
  page1->m_troubleButton.GetWindowRect(&trouble);
  page1->GetWindowRect(&pageRect);
  EXPECT_EQ(272, trouble.left - pageRect.left);
  EXPECT_EQ(16, page1->GetHelpContextId());

  // A double click is Next: over a volume whose file system no run reads,
  // the "No files found" prompt.
  HugeDevice huge;
  PARTITION_DEVICE_INFO unknown = Record('E', FS_UNKNOWN, &huge);
  page1->RemoveAllRows();
  page1->AddRow({2, "E : ?  (UNKNOWN)", 100, "", &unknown});
  controller()->SetListView(page1);
  g_prompts.clear();
  UINT_PTR closer = ::SetTimer(nullptr, 0, 30, PromptCloser);
  // Windows reports a double click as down, up and then the double-click message, and the first of
  // them is what selects the row.
  view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 5));
  view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(20, 5));
  view->SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 5));
  ::KillTimer(nullptr, closer);
  ASSERT_EQ(1u, g_prompts.size());
  EXPECT_EQ(0u, g_prompts[0].find("No files were found.")) << g_prompts[0];
  EXPECT_EQ(&unknown, controller()->GetChosenRecord());
  // The record and its device are locals of this test, so the controller and the page have to
  // forget them before they go.
  controller()->SetChosenRecordForTests(nullptr);
  page1->RemoveAllRows();
}

// Answers the search-files dialog that page 9 runs: "*.jpg", then Search.
HWND DescendantWithId(HWND parent, int id) {
  // GetDlgItem looks at direct children only, while the wanted controls may sit in a section
  // inside the dialog, so all levels are searched. Hidden and disabled ones are passed over;
  // answering FALSE ends the search at the first match.
  struct Find {
    int id;
    HWND found;
    static BOOL CALLBACK Each(HWND h, LPARAM p) {
      Find* f = reinterpret_cast<Find*>(p);
      if (::GetDlgCtrlID(h) == f->id && ::IsWindowVisible(h) && ::IsWindowEnabled(h)) {
        f->found = h;
        return FALSE;
      }
      return TRUE;
    }
  } f = {id, nullptr};
  ::EnumChildWindows(parent, Find::Each, reinterpret_cast<LPARAM>(&f));
  return f.found;
}
void CALLBACK AnswerSearchDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dlg = guitest::FindOwnWindowWithControl(IDC_SF_NAME);
  HWND name = dlg ? DescendantWithId(dlg, IDC_SF_NAME) : nullptr;
  HWND ok = dlg ? DescendantWithId(dlg, IDOK) : nullptr;
  // The dialog may not be up yet, or not complete. The timer then keeps running and the next beat
  // tries again.
  if (!name || !ok) return;
  ::KillTimer(nullptr, timer);
  ::SetWindowTextA(name, "*.jpg");
  ::SendMessageA(ok, BM_CLICK, 0, 0);
}

// Gives a tree to a page in a window of its own, ticks a file, runs a search and starts the
// thumbnails, then destroys the window while they may still be loading. The page frees the tree
// while its panes exist, so a pane that went on using a node would show here.
TEST_F(RoadTest, PageNineFreesItsTreeWhileItsPanesExist) {
  if (!lmxtest::FixtureExists("pictures.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice* device = new CImageFileDevice(lmxtest::FixturePath("pictures.img").c_str());
  controller()->SetChosenRecordForTests(Choose('Q', FS_NTFS, device));
  CFileSelectController::GetInstance()->SetPrevious(controller());
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(FS_NTFS, &cancelled, device, 0);
  ASSERT_NE(nullptr, tree);
  CFileSystemNode* root = CreateRootNode();
  root->AddChild(tree);
  root->UpdateSelectionSummary();
  // A page of its own, not the sheet's: its window goes while thumbnails load.
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, AfxRegisterWndClass(0), "page 9 host", WS_OVERLAPPED, 0, 0, 800, 500, nullptr, nullptr));
  // Made with new and without a sheet to own it, so the test destroys the window and then deletes
  // the object itself.
  CFileSelectPage* page = new CFileSelectPage;
  page->SetPageController(CFileSelectController::GetInstance());
  ASSERT_TRUE(page->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 760, 420), &host, 4000));
  page->SetFileTree(root);
  FILE_SELECTION_SUMMARY s = {};
  root->GetSelectionSummary(&s);
  CString totals;
  // The expected line is worked out from the tree's own summary, so it holds for whatever the
  // image contains.
  totals.Format("Total %s in %d files", (LPCSTR)FormatByteSize(static_cast<__int64>(s.bytes)), int(s.files));
  EXPECT_EQ(std::string(totals), std::string(page->GetTotalsLine()));
  EXPECT_EQ("Nothing selected", std::string(page->GetSelectionLine()));
  {
    // One ticked file is "1 file".
    CFileNode* one = nullptr;
    std::vector<CFileNode*> walk{tree};
    while (!one && !walk.empty()) {
      CFileNode* n = walk.back();
      walk.pop_back();
      for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) walk.push_back(c);
      // Takes the first file with some content and passes over folders and the volume's node, so
      // that the ticked size is not zero.
      if (n != tree && n->m_properties && !(n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) &&
          n->m_properties->GetSize() > 0)
        one = n;
    }
    ASSERT_NE(nullptr, one);
    root->ToggleCheck(one, FALSE);
    page->UpdateTotals();
    const std::string line(page->GetSelectionLine());
    // The ten characters of " in 1 file" have to be the very end of the line, which "files" would
    // not satisfy.
    EXPECT_EQ(" in 1 file", line.substr(line.size() - 10)) << line;
    EXPECT_EQ(0u, line.find("Selected ")) << line;
    // The second toggle takes the tick back, so the rest of the test begins with nothing selected.
    root->ToggleCheck(one, FALSE);
    page->UpdateTotals();
  }
  EXPECT_EQ(1, page->m_tab.GetTabCount());
  // The button follows whether a viewer has been set, rather than being expected on or off, as
  // that depends on the tests before.
  EXPECT_EQ(page->m_previewButton.IsWindowEnabled(), HasPreviewViewer());
  EXPECT_TRUE(page->m_findButton.IsWindowEnabled());
  EXPECT_TRUE(page->m_searchButton.IsWindowEnabled());
  CFileListCtrl* list = page->GetFileList();
  ASSERT_NE(nullptr, list);
  // Search: the pictures found land in tab 1, named after the search.
  ::SetTimer(nullptr, 0, 20, AnswerSearchDialog);
  // Search runs a modal dialog, so the call returns when the timer has filled it in and pressed
  // its button. The result can be checked right after it.
  page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_FIND_FILES + 1, BN_CLICKED),
                    reinterpret_cast<LPARAM>(page->m_searchButton.GetSafeHwnd()));
  ASSERT_EQ(2, page->m_tab.GetTabCount());
  EXPECT_EQ(1, page->m_tab.GetSelectedTab());
  ASSERT_NE(nullptr, page->GetSearchList());
  EXPECT_GT(page->GetSearchList()->m_rows.size(), 2u);
  for (CFileNode* n : page->GetSearchList()->m_rows)
    EXPECT_NE(std::string::npos, std::string(n->m_properties->GetName()).find(".jpg"));
  page->m_tab.SelectTab(0);
  // If the image has no folder of that name, the list keeps the folder it shows and the thumbnails
  // are made from that.
  if (CFileNode* pictures = [&]() -> CFileNode* {
        for (CFileNode* c = tree->m_firstChild; c; c = c->m_nextSibling)
          if (std::string(c->m_properties->GetName()) == "Pictures") return c;
        return nullptr;
      }())
    list->SetFolder(pictures);
  list->ShowThumbnailView();
  // About 200 ms of handled messages: time for the loading to begin, without waiting for it to
  // end.
  for (int i = 0; i < 20; ++i) {
    Pump();
    ::Sleep(10);
  }
  page->DestroyWindow();
  // The page has let go of the tree handed to it by SetFileTree. The test does not free the root
  // itself.
  EXPECT_EQ(nullptr, page->GetShownRoot());
  delete page;  // touches no pane: they deleted themselves with their windows
  host.DestroyWindow();
}

// Opens two image files in one go and expects one volume from them. The file dialog is replaced by
// a hook that returns the names, and the volume that comes out is read in full and compared with
// the one its members were made from.
TEST_F(RoadTest, SeveralImagesChosenAtOnceOpenAsTheArrayTheyMake) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> volume = lmxtest::ReadFileBytes(lmxtest::FixturePath("fat16.img"));
  // The members in a folder, and under names, that the code page lacks
  // (Массив 阵列\диск-0.img): the wide dialog gives them as names.
  std::string dir =
      lmxtest::MakeTempDir("members") + "\xD0\x9C\xD0\xB0\xD1\x81\xD1\x81\xD0\xB8\xD0\xB2 \xE9\x98\xB5\xE5\x88\x97";
  ASSERT_TRUE(CreateDirectoryByName(dir.c_str()));
  const std::string disk = "\xD0\xB4\xD0\xB8\xD1\x81\xD0\xBA-";
  // Makes members 0 and 1 of a mirror of three. Member 2 is left out, so the array has to open as
  // degraded and say which one is missing.
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> m = mdtest::Raid1Member(volume, uint32_t(i), 3, "mirror");
    ASSERT_TRUE(lmxtest::WriteFileBytesByName(dir + "\\" + disk + std::to_string(i) + ".img", m.data(), m.size()));
  }
  // The folder, then each name, as the dialog gives several.
  const std::string names =
      dir + std::string(1, '\0') + disk + "0.img" + std::string(1, '\0') + disk + "1.img" + std::string(1, '\0');
  // The list holds zero bytes between its parts, so its length is passed along; a plain string
  // would end behind the folder.
  AfxSetFileDialogHook([&](CFileDialog& dlg) -> INT_PTR {
    dlg.SetResultAsNames(names.data(), names.size());
    return IDOK;
  });
  // Image volumes may be left from earlier tests, so the growth by one is checked and not a fixed
  // number.
  const size_t before = controller()->GetImageVolumes().size();
  controller()->OpenImageFile();
  AfxSetFileDialogHook(nullptr);
  ASSERT_EQ(before + 1, controller()->GetImageVolumes().size());
  PARTITION_DEVICE_INFO* r = controller()->GetImageVolumes().back();
  EXPECT_EQ(FS_FAT16, r->fsType);
  EXPECT_NE(std::string::npos, std::string(r->szLabel).find("md/mirror (degraded: member 2 missing)")) << r->szLabel;
  EXPECT_NE(std::string::npos, std::string(r->szParentDisk).find("member 2: missing")) << r->szParentDisk;
  std::vector<uint8_t> got(volume.size());
  // Sector 0 of the array is the start of the volume and not the start of a member file, which
  // carries the array's own data as well.
  ASSERT_TRUE(r->pDevice->ReadSectors(got.data(), 0, volume.size() / 512));
  EXPECT_EQ(lmxtest::Sha256Hex(volume), lmxtest::Sha256Hex(got));
}

// Saves one file from page 9's list. Its name on the volume contains a path, which must not reach
// the file dialog; the command without a selection, and the thumbnails when the source drive holds
// the temporary folder, are covered too.
TEST_F(RoadTest, PageNineSavesOneFileUnderACleanName) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("fat16.img");
  controller()->SetChosenRecordForTests(Choose('Q', FS_FAT16, new CImageFileDevice(image.c_str())));
  CFileSelectController* select = CFileSelectController::GetInstance();
  select->SetPrevious(controller());
  select->SetRootNode(RawVolumeTree({{"..\\up\\first.bin", 1024}}));
  auto* page9 = dynamic_cast<CFileSelectPage*>(CWizardSheet::GetInstance()->GetPage(WIZARD_PAGE_FILE_SELECT));
  ASSERT_NE(nullptr, page9);
  ASSERT_EQ(select->GetRootNode(), page9->GetShownRoot());
  CFileListCtrl* list = page9->GetFileList();
  ASSERT_NE(nullptr, list);

  // Index -1 stands for all items, so nothing is selected when the command is sent.
  list->m_reportList.SetItemState(-1, 0, LVIS_SELECTED);
  int dialogs = 0;
  // Counts the file dialogs that are asked for. It stays at 0, because the missing selection is
  // reported before a dialog opens.
  AfxSetFileDialogHook([&](CFileDialog&) -> INT_PTR { return ++dialogs, IDCANCEL; });
  g_boxes.clear();
  page9->SendMessage(WM_COMMAND, ID_CONTEXT_RECOVERY, 0);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Please select a file to recover!", g_boxes[0].text);
  EXPECT_EQ(0, dialogs);

  list->m_reportList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  const std::string dir = lmxtest::MakeTempDir("page9");
  // A file already stands at the chosen place. Picking it in the dialog means replacing it, so it
  // must end up with the recovered bytes.
  const std::string target = dir + "kept.bin";
  ASSERT_TRUE(lmxtest::WriteFileBytes(target, "the user's own file", 19));
  std::string offered;
  AfxSetFileDialogHook([&](CFileDialog& dlg) -> INT_PTR {
    // The offered name is copied before SetResult puts the test's own path into the dialog.
    offered = dlg.m_ofn.lpstrFile ? dlg.m_ofn.lpstrFile : "";
    dlg.SetResult(target.c_str());
    return IDOK;
  });
  g_boxes.clear();
  page9->SendMessage(WM_COMMAND, ID_CONTEXT_RECOVERY, 0);
  AfxSetFileDialogHook(nullptr);
  EXPECT_EQ(std::string::npos, offered.find('\\')) << offered;
  EXPECT_NE(std::string::npos, offered.find("first.bin")) << offered;
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Recovery complete!", g_boxes[0].text);
  std::vector<uint8_t> img = lmxtest::ReadFileBytes(image);
  img.resize(1024);
  EXPECT_EQ(lmxtest::Sha256Hex(img), lmxtest::Sha256Hex(lmxtest::ReadFileBytes(target)));
  std::map<std::string, std::string> files;
  ListFiles(dir, "", &files);
  EXPECT_EQ(1u, files.size());  // no temporary copy left beside it

  // With the temporary folder on the source's letter the lists make no
  // thumbnails (their copies would be written there).
  EXPECT_TRUE(list->IsThumbnailExtractionEnabled());
  // The letter of the chosen record is changed first and the new tree set afterwards, as the lists
  // take up the permission for thumbnails when they are given a tree.
  controller()->GetVolumeRecords()->back().cDriveLetter = std::string(PreviewTempFolder())[0];
  select->SetRootNode(RawVolumeTree({{"other.bin", 512}}));
  EXPECT_FALSE(list->IsThumbnailExtractionEnabled());
  EXPECT_FALSE(page9->GetSearchList()->IsThumbnailExtractionEnabled());
}

}  // namespace

namespace {

// Reads the rows of the property dialog that page 9 runs, then closes it.
std::vector<std::pair<std::string, std::string>> g_propertyRows;
int g_propertyDialogs = 0;

// The list control fills the buffer given to it, up to 511 characters; a missing item leaves the
// zeroed buffer and so an empty text.
std::string ListText(HWND list, int item, int sub) {
  char buf[512] = {0};
  LVITEMA lv = {};
  lv.iSubItem = sub;
  lv.pszText = buf;
  lv.cchTextMax = sizeof buf;
  ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
  return buf;
}

void CALLBACK AnswerPropertiesDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dlg = guitest::FindOwnWindowWithControl(IDC_PROPERTY_LIST);
  HWND list = dlg ? DescendantWithId(dlg, IDC_PROPERTY_LIST) : nullptr;
  // Without a list the dialog is not up yet, so the timer stays and the next beat tries again.
  // Once it is found the timer goes first, so one dialog is counted once.
  if (!list) return;
  ::KillTimer(nullptr, timer);
  ++g_propertyDialogs;
  g_propertyRows.clear();
  const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) g_propertyRows.emplace_back(ListText(list, i, 0), ListText(list, i, 1));
  ::PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

// The command runs a modal dialog, so SendMessage returns after the timer has read and closed it
// and the rows are complete. The timer must be set before the command, as nothing else could close
// the dialog.
std::vector<std::pair<std::string, std::string>> PropertiesOf(CWnd* page, UINT command) {
  g_propertyRows.clear();
  g_propertyDialogs = 0;
  ::SetTimer(nullptr, 0, 20, AnswerPropertiesDialog);
  page->SendMessage(WM_COMMAND, command, 0);
  EXPECT_EQ(1, g_propertyDialogs);
  return g_propertyRows;
}

// Compares the two commands of page 9: one takes the folder chosen in the tree, the other the item
// selected in the list. Without a selected item the second still opens its dialog, with no rows
// and without a message.
TEST_F(RoadTest, PageNineShowsThePropertiesOfTheFolderAndTheListItem) {
  CFileSystemNode* tree = RawVolumeTree({{"a.bin", 1024}, {"b.bin", 512}});
  CFileSelectPage* page9 = PageNineOver(tree);
  ASSERT_NE(nullptr, page9);
  CFileTreeCtrl* folders = page9->GetFileTree();
  CFileListCtrl* list = page9->GetFileList();
  ASSERT_NE(nullptr, folders);
  ASSERT_NE(nullptr, list);
  CFileNode* volume = tree->m_firstChild;
  ASSERT_NE(nullptr, volume);
  folders->GetTree().SelectNode(volume, nullptr);
  list->SetFolder(volume);

  // The volume folder: a file-system node, so it begins with its geometry.
  auto rows = PropertiesOf(page9, ID_PROPERTIES);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ((std::pair<std::string, std::string>("Sector Per Cluster", "1")), rows[0]);
  EXPECT_EQ((std::pair<std::string, std::string>("Start Sector", "0")), rows[1]);

  // The list's current item, then no item at all: an empty list, no message.
  list->m_reportList.SetItemState(-1, 0, LVIS_SELECTED);
  list->m_reportList.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  g_boxes.clear();
  rows = PropertiesOf(page9, ID_CONTEXT_PROPERTIES);
  ASSERT_NE(nullptr, list->GetNodeAt(1));
  const std::string name = list->GetNodeAt(1)->m_properties->GetName();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ((std::pair<std::string, std::string>("Name", name)), rows[0]);
  // The list's order is not assumed, so the name decides what is expected. a.bin has 1024 bytes
  // from sector 0 and reads "0: 2."; b.bin follows at sector 2 with 512 bytes and reads "2: 1.".
  EXPECT_EQ((std::pair<std::string, std::string>("Lay out", name == "a.bin" ? "0: 2." : "2: 1.")), rows[2]);
  list->m_reportList.SetItemState(-1, 0, LVIS_SELECTED);
  rows = PropertiesOf(page9, ID_CONTEXT_PROPERTIES);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(g_boxes.empty());
}

// The same two dialogs from the right-click menus: the folder tree's offers
// "Properties" (32776), the file list's ends with it (5001).
TEST_F(RoadTest, PageNineOffersPropertiesInItsRightClickMenus) {
  CFileSelectController* select = CFileSelectController::GetInstance();
  select->SetPrevious(controller());
  CFileSystemNode* tree = RawVolumeTree({{"a.bin", 1024}, {"b.bin", 512}});
  select->SetRootNode(tree);
  // The page has to be the one shown, since the clicks below are aimed at the places where its
  // items stand.
  CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_FILE_SELECT);
  Pump();
  auto* page9 = dynamic_cast<CFileSelectPage*>(CWizardSheet::GetInstance()->GetPage(WIZARD_PAGE_FILE_SELECT));
  ASSERT_NE(nullptr, page9);
  CTreeCtrlPlus& folders = page9->GetFileTree()->GetTree();
  CFileListCtrl* list = page9->GetFileList();
  CFileNode* volume = tree->m_firstChild;
  ASSERT_NE(nullptr, volume);
  HTREEITEM item = folders.FindNodeItem(volume);
  ASSERT_NE(nullptr, item);
  CRect label;
  ASSERT_TRUE(folders.GetItemRect(item, &label, TRUE));
  // Two pixels inside the label and halfway down, so the click hits the text of the item and not
  // the space beside it.
  const LPARAM onFolder = MAKELPARAM(label.left + 2, (label.top + label.bottom) / 2);

  g_propertyDialogs = 0;
  // The choice is prepared before the click, because an open menu runs its own loop and the test
  // would get no chance to pick from it.
  guitest::ArmMenuChoice(ID_PROPERTIES);
  ::SetTimer(nullptr, 0, 20, AnswerPropertiesDialog);
  folders.PostMessage(WM_RBUTTONUP, 0, onFolder);  // the tree waits for it inside the button-down
  folders.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, onFolder);
  Pump();
  EXPECT_TRUE(guitest::PendingMenuChoice().shown);
  ASSERT_EQ(1, g_propertyDialogs);
  ASSERT_EQ(2u, g_propertyRows.size());
  EXPECT_EQ((std::pair<std::string, std::string>("Sector Per Cluster", "1")), g_propertyRows[0]);

  ASSERT_NE(nullptr, list->GetNodeAt(1));
  const std::string name = list->GetNodeAt(1)->m_properties->GetName();
  CRect row;
  ASSERT_TRUE(list->m_reportList.GetItemRect(1, &row, LVIR_LABEL));
  const LPARAM onFile = MAKELPARAM(row.left + 4, (row.top + row.bottom) / 2);
  g_propertyDialogs = 0;
  guitest::ArmMenuChoice(ID_CONTEXT_PROPERTIES);
  ::SetTimer(nullptr, 0, 20, AnswerPropertiesDialog);
  // As with the tree, the button-up is queued before the button-down is sent, so a list that waits
  // for it finds it there.
  list->m_reportList.PostMessage(WM_RBUTTONUP, 0, onFile);
  list->m_reportList.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, onFile);
  Pump();
  EXPECT_EQ(ID_CONTEXT_PROPERTIES, guitest::PendingMenuChoice().items.back());
  ASSERT_EQ(1, g_propertyDialogs);
  ASSERT_EQ(3u, g_propertyRows.size());
  EXPECT_EQ((std::pair<std::string, std::string>("Name", name)), g_propertyRows[0]);
  EXPECT_EQ((std::pair<std::string, std::string>("Lay out", name == "a.bin" ? "0: 2." : "2: 1.")), g_propertyRows[2]);
  EXPECT_TRUE(g_boxes.empty());
  CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_MODE);
}

// What the folder pane saw of the wait box when the toggle switched its
// redraw off, once the worker had ended.
struct FolderWaitSeen {
  WNDPROC paneProc = nullptr;
  HWND box = nullptr, owner = nullptr;
  bool mainDisabled = false;
  std::string text;
  CRect textRect, client;
};
FolderWaitSeen g_folderWait;

LRESULT CALLBACK WatchFolderPane(HWND pane, UINT msg, WPARAM wp, LPARAM lp) {
  // Switching the redraw off comes while the box is still open, so this is the moment to look at
  // it; once the toggle returns it is gone. Only the first sighting is kept, and without a box
  // nothing is noted, which is how the quick toggle is recognised.
  if (msg == WM_SETREDRAW && !wp && !g_folderWait.box) {
    HWND box = guitest::FindOwnWindowWithControl(IDC_WAITING_TEXT);
    if (box) {
      HWND text = ::GetDlgItem(box, IDC_WAITING_TEXT);
      char buf[256] = {};
      ::GetWindowTextA(text, buf, sizeof buf);
      g_folderWait.box = box;
      g_folderWait.owner = ::GetWindow(box, GW_OWNER);
      g_folderWait.mainDisabled = !::IsWindowEnabled(AfxGetMainWnd()->GetSafeHwnd());
      g_folderWait.text = buf;
      ::GetWindowRect(text, &g_folderWait.textRect);
      ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&g_folderWait.textRect), 2);
      ::GetClientRect(box, &g_folderWait.client);
    }
  }
  // Everything goes on to the pane's own procedure, so watching does not change what the toggle
  // does.
  return ::CallWindowProcA(g_folderWait.paneProc, pane, msg, wp, lp);
}

// A tick that runs past the box's delay (a delay of 0 here) shows the box
// while it runs; a quick one (the default delay) shows none. Both leave the
// ticks and the page's selection line right.
TEST_F(RoadTest, PageNineFolderTickShowsTheWaitBoxOnlyWhenItRunsLong) {
  CFileSystemNode* tree = RawVolumeTree({{"a.bin", 1024}, {"b.bin", 512}});
  CFileSelectPage* page9 = PageNineOver(tree);
  ASSERT_NE(nullptr, page9);
  CFileTreeCtrl* folders = page9->GetFileTree();
  ASSERT_NE(nullptr, folders);
  CFileNode* volume = tree->m_firstChild;
  ASSERT_NE(nullptr, volume);
  ASSERT_EQ(0, volume->m_properties->GetCheckState());
  folders->GetTree().SelectNode(volume, nullptr);
  ASSERT_EQ(nullptr, guitest::FindOwnWindowWithControl(IDC_WAITING_TEXT));
  HWND pane = folders->GetSafeHwnd();
  // Sets the delay and watches the pane for this one toggle, then puts both back before anything
  // is checked. The space key is pressed on the tree, so the toggle takes the path a user's key
  // takes.
  auto toggle = [&](DWORD delay) {
    SetFolderWaitBoxDelay(delay);
    g_folderWait = FolderWaitSeen();
    g_folderWait.paneProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchFolderPane)));
    folders->GetTree().SendMessage(WM_KEYDOWN, VK_SPACE, 0);
    folders->GetTree().SendMessage(WM_KEYUP, VK_SPACE, 0);
    ::SetWindowLongPtrA(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_folderWait.paneProc));
    SetFolderWaitBoxDelay(kFolderWaitBoxDelayMs);
  };

  toggle(0);
  // Check state 2 is the fully ticked folder and 0 the one without ticks. The files' 1024 and 512
  // bytes are 1536, shown as 1.50 KB.
  EXPECT_EQ(2, volume->m_properties->GetCheckState());
  const std::string ticked(page9->GetSelectionLine());
  EXPECT_EQ(0u, ticked.find("Selected 1.50 KB in 2 files")) << ticked;
  ASSERT_NE(nullptr, g_folderWait.box) << "no wait box during the toggle";
  EXPECT_EQ(frame_->GetSafeHwnd(), g_folderWait.owner);
  EXPECT_TRUE(g_folderWait.mainDisabled);
  EXPECT_EQ(kFolderToggleWaitText, g_folderWait.text);
  EXPECT_EQ(CSize(250, 40), g_folderWait.textRect.Size());
  // One pixel of difference is allowed, since halving an odd width or height rounds.
  EXPECT_NEAR(g_folderWait.client.Width() / 2, g_folderWait.textRect.CenterPoint().x, 1);
  EXPECT_NEAR(g_folderWait.client.Height() / 2, g_folderWait.textRect.CenterPoint().y, 1);
  // Gone when the toggle returns, the main window enabled again.
  EXPECT_FALSE(::IsWindow(g_folderWait.box));
  EXPECT_EQ(nullptr, guitest::FindOwnWindowWithControl(IDC_WAITING_TEXT));
  EXPECT_TRUE(frame_->IsWindowEnabled());

  // The same key takes the ticks back, this time with the usual delay. Two small files are done
  // before it has passed, so the box must not have been made at all.
  toggle(kFolderWaitBoxDelayMs);
  EXPECT_EQ(0, volume->m_properties->GetCheckState());
  EXPECT_EQ("Selected 0.00 KB in 0 files", std::string(page9->GetSelectionLine()));
  EXPECT_EQ(nullptr, g_folderWait.box) << "a quick toggle shows no box";
  EXPECT_TRUE(frame_->IsWindowEnabled());
}

}  // namespace
