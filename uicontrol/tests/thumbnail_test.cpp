// Thumbnails made by the pane's loader from the pictures of the fixture
// image, the temporary-name holder shared with previews, the busy-file case
// and destruction while loading.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "recovery/file_saver.h"
#include "res/resource.h"
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"
#include "uicontrol/public/temp_path_name.h"
#include "uicontrol/tests/browser_fixture.h"
#include "uicontrol/tests/gui_support.h"

using namespace guitest;

namespace {

std::set<std::string> TempFiles() {
  char dir[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, dir);
  std::set<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = ::FindFirstFileA((std::string(dir) + "~@!*.tmp").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.insert(fd.cFileName);
  while (::FindNextFileA(h, &fd));
  ::FindClose(h);
  return out;
}

// Ends the process when a test hangs, so a deadlock fails instead of blocking.
class Watchdog {
 public:
  explicit Watchdog(DWORD ms) : m_event(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    m_thread = std::thread([this, ms] {
      if (::WaitForSingleObject(m_event, ms) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "watchdog: the test hangs\n");
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);  // no clean exit: threads are stuck
      }
    });
  }
  ~Watchdog() {
    ::SetEvent(m_event);
    m_thread.join();
    ::CloseHandle(m_event);
  }

 private:
  HANDLE m_event;
  std::thread m_thread;
};

// Loading is slow on a loaded machine: waits are long, and the watchdog only
// ends a test that outlasts all of them.
const DWORD kLoadWait = 90000;
const DWORD kHangLimit = 240000;

// Pumps until done() or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > ms) return false;
    Pump();
    ::Sleep(10);
  }
  return true;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pictures.Load("pictures.img")) GTEST_SKIP() << "no fixture images";
    folder = ChildNamed(pictures.fs, "Pictures");
    ASSERT_NE(nullptr, folder);
    before = TempFiles();
    ASSERT_TRUE(page.CreatePage(900, 600));
    page.ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    if (page.GetSafeHwnd()) page.DestroyWindow();
  }
  CFileListCtrl* NewPane(int x) {
    CFileListCtrl* pane = new CFileListCtrl;
    EXPECT_TRUE(pane->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(x, 0, x + 440, 560), &page, 500 + x));
    pane->SetSourceDevice(pictures.device.get());
    pane->SetNotifyWindow(&page);
    pane->ShowFolderOfItem(pictures.fs, nullptr, folder);
    pane->ShowThumbnailView();
    return pane;
  }
  int IndexOf(CFileListCtrl* pane, const char* name) {
    for (size_t i = 0; i < pane->m_rows.size(); ++i)
      if (std::string(pane->m_rows[i]->m_properties->GetName()) == name) return static_cast<int>(i);
    return -1;
  }
  // Every row has a cache entry.
  bool AllLoaded(CFileListCtrl* pane) {
    CSingleLock hold(&pane->GetLock(), TRUE);
    return pane->m_cache.size() == pane->m_rows.size();
  }

  ImageTree pictures;
  CFileNode* folder = nullptr;
  std::set<std::string> before;
  RecordingPage page;
};

TEST_F(ThumbnailTest, PicturesGetThumbnailsOfTheirSizeAndColour) {
  Watchdog dog(kHangLimit);
  CFileListCtrl* pane = NewPane(0);
  // Wine's list sends the cache hint for an owner-data list in icon mode
  // when it paints; the view passes it to the pane as a range.
  pane->m_thumbView.UpdateWindow();
  Pump();
  EXPECT_GT(pane->m_thumbView.CacheHintsSeen(), 0);
  pane->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(pane->m_rows.size()) - 1);
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(pane); }, kLoadWait));

  struct Case {
    const char* name;
    unsigned w, h;  // 0: no thumbnail
    COLORREF colour;
  } cases[] = {
      {"red-400x100.jpg", 80, 20, RGB(220, 30, 30)},      {"green-60x40.png", 60, 40, RGB(30, 180, 60)},
      {"blue-100x200.bmp", 40, 80, RGB(40, 60, 220)},     {"yellow-1x1000.png", 1, 80, RGB(250, 200, 20)},
      {"exactly-5MiB.jpg", 80, 80, RGB(200, 40, 200)},    {"over-5MiB.jpg", 0, 0, 0},
      {"deleted-cyan-120x90.png", 80, 60, RGB(0, 160, 160)}, {"readme.txt", 0, 0, 0},
      {"claims-65535x65535.png", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int i = IndexOf(pane, c.name);
    ASSERT_GE(i, 0) << c.name;
    CSingleLock hold(&pane->GetLock(), TRUE);
    const THUMBNAIL_ENTRY& e = pane->m_cache.at(i);
    EXPECT_EQ(pane->m_rows[i], e.node);
    if (!c.w) {
      EXPECT_EQ(nullptr, e.image) << c.name;
      continue;
    }
    ASSERT_NE(nullptr, e.image) << c.name;
    EXPECT_EQ(c.w, e.image->GetWidth()) << c.name;
    EXPECT_EQ(c.h, e.image->GetHeight()) << c.name;
    MemoryDC m(100, 100, RGB(0, 0, 0));
    {
      Gdiplus::Graphics g(m.dc);
      g.DrawImage(e.image, 0, 0, static_cast<int>(c.w), static_cast<int>(c.h));
    }
    COLORREF got = m.At(c.w / 2, c.h / 2);
    EXPECT_NEAR(GetRValue(c.colour), GetRValue(got), 16) << c.name;
    EXPECT_NEAR(GetGValue(c.colour), GetGValue(got), 16) << c.name;
    EXPECT_NEAR(GetBValue(c.colour), GetBValue(got), 16) << c.name;
  }
  // Painting takes the pictures from the cache, the oversized file its icon.
  MemoryDC m(440, 530, RGB(1, 2, 3));
  pane->m_thumbView.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m.dc), PRF_CLIENT | PRF_ERASEBKGND);
  pane->DestroyWindow();
  EXPECT_EQ(before, TempFiles());
}

TEST_F(ThumbnailTest, ExtractionOffWritesNothing) {
  Watchdog dog(kHangLimit);
  CFileListCtrl* pane = NewPane(0);
  pane->EnableThumbnailExtraction(FALSE);
  pane->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(pane->m_rows.size()) - 1);
  EXPECT_EQ(0u, pane->QueuedRequests());
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(0u, pane->CachedThumbnails());
  EXPECT_EQ(before, TempFiles());
  pane->EnableThumbnailExtraction(TRUE);
  pane->SendMessage(WM_THUMBNAIL_RANGE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return pane->CachedThumbnails() + pane->QueuedRequests() > 0; }, kLoadWait));
  pane->DestroyWindow();
}

// Two panes load while this thread previews through the holder: every
// user's file stays until its user deletes it, and nothing is left at the end.
TEST_F(ThumbnailTest, TwoPanesAndPreviewsShareTheTemporaryNames) {
  Watchdog dog(kHangLimit);
  CFileListCtrl* a = NewPane(0);
  CFileListCtrl* b = NewPane(450);
  CTempPathNameSignle* holder = CTempPathNameSignle::GetInstance();
  for (int round = 0; round < 6; ++round) {
    a->SortRows(round % 2, round % 3 == 0);  // empties the cache: the loaders work again
    b->SortRows(1, round % 2);
    a->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(a->m_rows.size()) - 1);
    b->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(b->m_rows.size()) - 1);
    for (int k = 0; k < 5; ++k) {
      CString path = holder->GetTempPathName();
      ASSERT_FALSE(path.IsEmpty());
      std::string mine = "preview " + std::to_string(round) + "/" + std::to_string(k);
      ASSERT_TRUE(lmxtest::WriteFileBytes(static_cast<LPCSTR>(path), mine.data(), mine.size()));
      PumpUntil([] { return false; }, 30);
      std::vector<uint8_t> back = lmxtest::ReadFileBytes(static_cast<LPCSTR>(path));
      EXPECT_EQ(mine, std::string(back.begin(), back.end())) << (LPCSTR)path;
      holder->DeleteTempFiles();
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(path));
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(a) && AllLoaded(b); }, kLoadWait));
  EXPECT_GT(a->CachedThumbnails(), 0u);
  a->DestroyWindow();
  b->DestroyWindow();
  EXPECT_EQ(0u, holder->OutstandingCount());
  EXPECT_EQ(before, TempFiles());
}

// A preview's worker holds the file's mutex and waits for this thread while a
// cache hint for that file arrives: the loader must not block the pane's lock.
TEST_F(ThumbnailTest, BusyFileDoesNotDeadlockTheUserInterface) {
  Watchdog dog(kHangLimit);
  CFileListCtrl* pane = NewPane(0);
  const int item = IndexOf(pane, "red-400x100.jpg");
  ASSERT_GE(item, 0);
  CFileNode* node = pane->m_rows[item];
  HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> released{false};
  HWND target = page.GetSafeHwnd();
  std::thread preview([&] {
    HANDLE m = ::CreateMutexA(nullptr, FALSE, NodeMutexName(node).c_str());
    ::WaitForSingleObject(m, INFINITE);
    ::SetEvent(held);
    ::Sleep(300);                                 // the loader meets the held mutex
    ::SendMessageA(target, WM_USER + 77, 0, 0);  // a progress update to the user-interface thread
    ::ReleaseMutex(m);
    ::CloseHandle(m);
    released = true;
  });
  ::WaitForSingleObject(held, INFINITE);
  pane->SendMessage(WM_THUMBNAIL_RANGE, item, item);
  ::Sleep(150);
  // A cache hint and a paint, both of which take the pane's lock.
  pane->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(pane->m_rows.size()) - 1);
  { CSingleLock hold(&pane->GetLock(), TRUE); }
  ASSERT_TRUE(PumpUntil([&] { return released.load(); }, kLoadWait));
  preview.join();
  ::CloseHandle(held);
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(pane); }, kLoadWait));
  {
    CSingleLock hold(&pane->GetLock(), TRUE);
    EXPECT_NE(nullptr, pane->m_cache.at(item).image);
  }
  pane->DestroyWindow();
  EXPECT_EQ(before, TempFiles());
}

TEST_F(ThumbnailTest, SortWhileLoadingThenDestroyMidLoad) {
  Watchdog dog(kHangLimit);
  for (int round = 0; round < 3; ++round) {
    CFileListCtrl* pane = NewPane(0);
    pane->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(pane->m_rows.size()) - 1);
    ::Sleep(20 * round);
    pane->m_reportList.SortByColumn(1);
    {
      // The sort leaves no entry naming another row's file.
      CSingleLock hold(&pane->GetLock(), TRUE);
      for (auto& e : pane->m_cache) EXPECT_EQ(pane->m_rows[e.first], e.second.node);
    }
    pane->SendMessage(WM_THUMBNAIL_RANGE, 0, static_cast<LPARAM>(pane->m_rows.size()) - 1);
    ::Sleep(10 * round);
    pane->DestroyWindow();
  }
  EXPECT_EQ(before, TempFiles());
  EXPECT_EQ(0u, CTempPathNameSignle::GetInstance()->OutstandingCount());
}

}  // namespace
