// A folder of a million files in the real program: the NTFS volume that
// bench/make-million-files makes, linked as L: by road-acceptance when
// LMX_ROAD_MILLION names it, listed, its folder opened, scrolled, sorted by
// each column, ticked and unticked, and shown as thumbnails. Prints what each
// step took as the driver sees it (the program's answer to a sent message
// after the step); under the walk script each step is a picture. Skipped
// when no such volume is named.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/road_acceptance.h"

#include <commctrl.h>
#include <psapi.h>

namespace roadtest {
namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Waits until the window has handled everything sent and posted before.
void Settle(HWND h) {
  DWORD_PTR r = 0;
  ::SendMessageTimeoutA(h, WM_NULL, 0, 0, SMTO_NORMAL, 120000, &r);
}

int ItemCount(HWND list) {
  DWORD_PTR n = 0;
  ::SendMessageTimeoutA(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 120000, &n);
  return int(n);
}

}  // namespace

TEST_F(RoadAcceptance, FolderOfAMillionFiles) {
  const char* image = std::getenv("LMX_ROAD_MILLION");
  if (!image || !*image) GTEST_SKIP() << "LMX_ROAD_MILLION names no volume (bench/make-million-files makes one)";
  // L: follows E: to J: and, where the failing disk could be served, K:.
  const char* noFuse = std::getenv("LMX_ROAD_NO_FUSE");
  const int row = noFuse && *noFuse ? 6 : 7;
  ASSERT_TRUE(Start());
  // Page 0's deleted-files mode, then the row of L: on page 1, as OpenVolume
  // does, with the longer waits of a big volume.
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1000));
  ASSERT_TRUE(WaitForPage(1));
  HWND volumes = FindChild(::GetDlgItem(Page(1), 1200), [](HWND h) { return ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, volumes);
  ::Sleep(300);
  ::PostMessageA(volumes, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 10));
  ::PostMessageA(volumes, WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
  for (int i = 0; i < row; ++i) Key(volumes, VK_DOWN);
  ::Sleep(300);
  Shot("m01-volume-page", "Tavrin Lumaret");
  auto t = Clock::now();
  Click(SheetButton(1004));
  ::Sleep(20000);
  Shot("m02-building", "Building directory");
  const std::string prompt = ClosePrompt(1200000, "m02-prompt");
  std::printf("million: the prompt after %.1f s: %s\n", Seconds(t), prompt.c_str());
  ASSERT_TRUE(WaitForPage(9, 600000));
  std::printf("million: volume listed (its tree built, the prompt closed) in %.1f s\n", Seconds(t));
  HWND tree = FileTree();
  ASSERT_NE(nullptr, tree);
  HWND report = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h); });
  ASSERT_NE(nullptr, report);
  HWND pane = ::GetParent(report);

  // The folder, by the tree's type-ahead.
  ::Sleep(1200);
  t = Clock::now();
  for (const char* c = "million"; *c; ++c) ::PostMessageA(tree, WM_CHAR, WPARAM(uint8_t(*c)), 1);
  ASSERT_TRUE(WaitFor([&] { return ItemCount(report) == 1000000; }, 120000)) << ItemCount(report);
  Settle(report);
  std::printf("million: folder of %d files opened in %.2f s\n", ItemCount(report), Seconds(t));
  Shot("m03-folder-open", "Tavrin Lumaret");

  // End to end and back.
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_END, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("million: End key %.2f s\n", Seconds(t));
  Shot("m04-end", "Tavrin Lumaret");
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_HOME, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("million: Home key %.2f s\n", Seconds(t));

  // Each column by a click on its header (the columns' default widths).
  HWND header = FindChild(report, [](HWND h) { return ClassOf(h) == "SysHeader32"; });
  ASSERT_NE(nullptr, header);
  const struct {
    const char* name;
    int x;
  } columns[] = {{"name", 90}, {"size", 230}, {"type", 325}, {"modified", 440}, {"created", 580}, {"accessed", 720}};
  for (const auto& c : columns) {
    t = Clock::now();
    ::SendMessageTimeoutA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, 8), SMTO_NORMAL, 120000, nullptr);
    ::SendMessageTimeoutA(header, WM_LBUTTONUP, 0, MAKELPARAM(c.x, 8), SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("million: sorted by %s in %.2f s\n", c.name, Seconds(t));
    if (c.x == 230) Shot("m05-sorted-by-size", "Tavrin Lumaret");
  }

  // The select and deselect buttons, with the page's count and size.
  // Select and Deselect (1000 is View, whose menu would wait for a choice).
  for (int id : {1001, 1002}) {
    t = Clock::now();
    ::SendMessageTimeoutA(::GetDlgItem(pane, id), BM_CLICK, 0, 0, SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("million: %s all in %.2f s\n", id == 1001 ? "ticked" : "unticked", Seconds(t));
    if (id == 1001) Shot("m06-all-ticked", "Tavrin Lumaret");
  }

  // Thumbnails, then the list again.
  t = Clock::now();
  ::SendMessageTimeoutA(pane, WM_COMMAND, 1011, 0, SMTO_NORMAL, 120000, nullptr);
  Settle(pane);
  std::printf("million: thumbnail view shown in %.2f s\n", Seconds(t));
  Shot("m07-thumbnails", "Tavrin Lumaret");
  ::SendMessageTimeoutA(pane, WM_COMMAND, 1010, 0, SMTO_NORMAL, 120000, nullptr);
  std::fflush(stdout);
  Close();
}

}  // namespace roadtest

namespace roadtest {
namespace {

// "sha256  path" lines, as sha256sum writes them.
std::map<std::string, std::string> ReadSums(const std::string& path) {
  std::map<std::string, std::string> sums;
  std::istringstream lines(ReadText(path));
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > 66 && line[64] == ' ') sums[line.substr(66)] = line.substr(0, 64);
  return sums;
}

HWND VisibleList(HWND page, int count) {
  return FindChild(page, [&](HWND h) {
    return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h) && (count < 0 || ItemCount(h) == count);
  });
}

}  // namespace

// Ten folders d0 … d9 of a million files each: the NTFS or ext4 volume that
// bench/make-ten-million-ntfs or -ext4 makes, linked as M: when
// LMX_ROAD_TEN_MILLION names it (bench/ten-million-walk). Listed; d0 opened,
// scrolled, sorted by each column and ticked in the tree; a name of d9
// (LMX_ROAD_TEN_MILLION_FIND) found from d0; a search over every name
// (LMX_ROAD_TEN_MILLION_SEARCH) with its finds ticked, and those saved and
// compared with LMX_ROAD_TEN_MILLION_SUMS (path and sha256 of each file the
// pattern names, read from the volume by another tool). Prints each step's
// time and the program's peak memory.
TEST_F(RoadAcceptance, TenFoldersOfAMillionFiles) {
  const char* image = std::getenv("LMX_ROAD_TEN_MILLION");
  if (!image || !*image) GTEST_SKIP() << "LMX_ROAD_TEN_MILLION names no volume (bench/ten-million-walk)";
  const char* sumsFile = std::getenv("LMX_ROAD_TEN_MILLION_SUMS");
  const char* findName = std::getenv("LMX_ROAD_TEN_MILLION_FIND");
  const char* pattern = std::getenv("LMX_ROAD_TEN_MILLION_SEARCH");
  ASSERT_TRUE(sumsFile && *sumsFile && findName && *findName && pattern && *pattern)
      << "LMX_ROAD_TEN_MILLION_SUMS, _FIND and _SEARCH name the oracle, a name of d9 and a pattern";
  const std::map<std::string, std::string> sums = ReadSums(sumsFile);
  ASSERT_FALSE(sums.empty()) << sumsFile;
  // Fewer files a folder for a trial of the walk.
  const char* per = std::getenv("LMX_ROAD_TEN_MILLION_PER_FOLDER");
  const int perFolder = per && *per ? std::atoi(per) : 1000000;
  // The deleted-files road shows deleted files only: the complete recovery
  // lists every file. The image is opened as a file on page 2 and scanned;
  // its own file system is the row built.
  const char* fs = std::getenv("LMX_ROAD_TEN_MILLION_FS");
  ASSERT_TRUE(fs && *fs) << "LMX_ROAD_TEN_MILLION_FS names the volume's file system (NTFS, EXT4)";
  std::string path = std::string("Z:") + image;
  for (char& c : path)
    if (c == '/') c = '\\';
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  auto t = Clock::now();
  OpenImageOnPage2(path);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForPage(7, 3600000)) << Answer(IDOK, 1000);
  std::printf("ten: the whole volume scanned in %.1f s\n", Seconds(t));
  Shot("t01-found-file-systems", "Tavrin Lumaret");
  const std::vector<FoundRow> rows = LoggedFoundRows(logAt);
  int row = -1;
  for (int i = 0; i < int(rows.size()) && row < 0; ++i)
    if (rows[size_t(i)].fs == fs) row = i;
  ASSERT_GE(row, 0) << Log().substr(logAt);
  TickOnlyFoundRow(rows, row);
  if (HasFatalFailure()) return;
  t = Clock::now();
  Click(SheetButton(1004));
  // A picture of the build while it runs (the time then includes up to a second of it).
  if (!WaitForPage(9, 20000)) {
    Shot("t02-building", "Building directory");
    ASSERT_TRUE(WaitForPage(9, 3600000)) << Answer(IDOK, 1000);
  }
  std::printf("ten: volume listed (its tree built) in %.1f s\n", Seconds(t));
  HWND tree = FileTree();
  ASSERT_NE(nullptr, tree);
  HWND report = VisibleList(Page(9), -1);
  ASSERT_NE(nullptr, report);
  HWND pane = ::GetParent(report);

  // d0, by the tree's type-ahead.
  ::Sleep(1200);
  t = Clock::now();
  for (const char* c = "d0"; *c; ++c) ::PostMessageA(tree, WM_CHAR, WPARAM(uint8_t(*c)), 1);
  const bool opened = WaitFor([&] { return ItemCount(report) == perFolder; }, 120000);
  Settle(report);
  std::printf("ten: folder of %d files opened in %.2f s\n", ItemCount(report), Seconds(t));
  Shot("t03-folder-open", "Tavrin Lumaret");
  ASSERT_TRUE(opened) << ItemCount(report);

  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_END, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("ten: End key %.2f s\n", Seconds(t));
  Shot("t04-end", "Tavrin Lumaret");
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_HOME, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("ten: Home key %.2f s\n", Seconds(t));

  // Each column by a click on its header at the column's middle (the widths
  // asked of the list: no pointers cross). The list scrolled sideways moves
  // its header left and widens it by as much, so the header's coordinates
  // stay the columns' own and a column past the list's width is reached by
  // scrolling first.
  HWND header = FindChild(report, [](HWND h) { return ClassOf(h) == "SysHeader32"; });
  ASSERT_NE(nullptr, header);
  DWORD_PTR columnCount = 0;
  ::SendMessageTimeoutA(header, HDM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 120000, &columnCount);
  RECT client = {};
  ::GetClientRect(report, &client);
  int left = 0, scrolled = 0;
  for (int i = 0; i < int(columnCount); ++i) {
    DWORD_PTR width = 0;
    ::SendMessageTimeoutA(report, LVM_GETCOLUMNWIDTH, WPARAM(i), 0, SMTO_NORMAL, 120000, &width);
    ::SendMessageTimeoutA(report, LVM_SCROLL, WPARAM(left - scrolled), 0, SMTO_NORMAL, 120000, nullptr);
    scrolled = left;
    Settle(report);
    const int x = left + std::min(int(width), int(client.right)) / 2;
    t = Clock::now();
    ::SendMessageTimeoutA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 8), SMTO_NORMAL, 120000, nullptr);
    ::SendMessageTimeoutA(header, WM_LBUTTONUP, 0, MAKELPARAM(x, 8), SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("ten: sorted by column %d in %.2f s\n", i + 1, Seconds(t));
    if (i == 1) Shot("t05-sorted-by-size", "Tavrin Lumaret");
    if (i == int(columnCount) - 1) Shot("t05-sorted-by-the-last-column", "Tavrin Lumaret");
    left += int(width);
  }
  ::SendMessageTimeoutA(report, LVM_SCROLL, WPARAM(-scrolled), 0, SMTO_NORMAL, 120000, nullptr);

  // The folder ticked and unticked in the tree (Space on its release), the
  // page's count and size drawn after each.
  for (const char* what : {"ticked", "unticked"}) {
    t = Clock::now();
    ::SendMessageTimeoutA(tree, WM_KEYDOWN, VK_SPACE, 1, SMTO_NORMAL, 120000, nullptr);
    ::SendMessageTimeoutA(tree, WM_KEYUP, VK_SPACE, 0xC0000001, SMTO_NORMAL, 120000, nullptr);
    const double toggled = Seconds(t);
    Settle(tree);
    Settle(Page(9));
    ::UpdateWindow(Page(9));
    std::printf("ten: folder %s in the tree in %.2f s (the toggle returned after %.2f s)\n", what, Seconds(t),
                toggled);
    if (what[0] == 't') Shot("t06-folder-ticked", "Tavrin Lumaret");
  }
  for (int id : {1001, 1002}) {
    t = Clock::now();
    ::SendMessageTimeoutA(::GetDlgItem(pane, id), BM_CLICK, 0, 0, SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("ten: list %s all in %.2f s\n", id == 1001 ? "ticked" : "unticked", Seconds(t));
  }

  // A name of d9 found from d0: the walk passes the other nine million names.
  ::PostMessageA(Page(9), WM_COMMAND, MAKEWPARAM(1205, BN_CLICKED), 0);
  HWND find = WaitForTopWindow("Find file by name");
  ASSERT_NE(nullptr, find);
  SetText(::GetDlgItem(find, 1100), findName);
  t = Clock::now();
  ::SendMessageTimeoutA(::GetDlgItem(find, 1103), BM_CLICK, 0, 0, SMTO_NORMAL, 600000, nullptr);
  Settle(find);
  std::printf("ten: %s found in %.2f s\n", findName, Seconds(t));
  EXPECT_EQ(nullptr, MessageBoxWindow()) << Text(::GetDlgItem(MessageBoxWindow(), 0xFFFF));
  DWORD_PTR selected = DWORD_PTR(-1);
  ::SendMessageTimeoutA(report, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED, SMTO_NORMAL, 120000, &selected);
  EXPECT_NE(DWORD_PTR(-1), selected);
  Shot("t07-found", "Tavrin Lumaret");
  ::PostMessageA(find, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(find); }, 30000));

  // Every name searched, the finds ticked ("Auto select files").
  ::PostMessageA(Page(9), WM_COMMAND, MAKEWPARAM(1206, BN_CLICKED), 0);
  HWND search = WaitForTopWindow("Search files");
  ASSERT_NE(nullptr, search);
  ::Sleep(500);
  HWND name = FindChild(search, [](HWND h) { return ::GetDlgCtrlID(h) == 1101 && ClassOf(h) == "Edit"; });
  HWND autoSelect = FindChild(search, [](HWND h) { return ::GetDlgCtrlID(h) == 1102 && ClassOf(h) == "Button"; });
  ASSERT_TRUE(name && autoSelect);
  SetText(name, pattern);
  ::SendMessageA(autoSelect, BM_SETCHECK, BST_CHECKED, 0);
  t = Clock::now();
  ::PostMessageA(search, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(search); }, 600000));
  HWND results = nullptr;
  EXPECT_TRUE(WaitFor([&] { return (results = VisibleList(Page(9), int(sums.size()))) != nullptr; }, 60000))
      << "a list of " << sums.size() << " finds";
  std::printf("ten: %s searched in %.2f s, %zu found\n", pattern, Seconds(t), sums.size());
  Shot("t08-search", "Tavrin Lumaret");

  // The finds saved.
  bool onPage6 = false;
  for (int attempt = 0; attempt < 40 && !onPage6; ++attempt) {
    ::Sleep(250);
    Click(SheetButton(1004));
    onPage6 = WaitFor([&] { return Shown(6) || MessageBoxWindow() != nullptr; }, 10000) && Shown(6);
    if (!onPage6) Answer(IDOK, 2000);
  }
  ASSERT_TRUE(onPage6);
  SetText(::GetDlgItem(Page(6), 1019), "C:\\lmx-road-out\\ten");
  t = Clock::now();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(5, 600000));
  std::printf("ten: %zu files saved in %.2f s\n", sums.size(), Seconds(t));
  Shot("t09-saved", "Tavrin Lumaret");
  std::map<std::string, std::string> saved;
  ListFiles(work_ + "prefix\\drive_c\\lmx-road-out\\ten\\", "", &saved);
  EXPECT_EQ(sums.size(), saved.size());
  size_t matched = 0;
  for (const auto& f : saved) {
    // Below the folder named after the volume.
    const size_t slash = f.first.find('/');
    const auto want = sums.find(slash == std::string::npos ? f.first : f.first.substr(slash + 1));
    if (want != sums.end() && want->second == f.second)
      ++matched;
    else
      ADD_FAILURE() << f.first << " is not a file the pattern names, with its contents";
  }
  EXPECT_EQ(sums.size(), matched);

  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(pi_.hProcess, &memory, sizeof memory))
    std::printf("ten: peak private bytes %.1f MB, peak working set %.1f MB\n",
                double(memory.PeakPagefileUsage) / 1048576, double(memory.PeakWorkingSetSize) / 1048576);
  std::fflush(stdout);
  Close();
}

}  // namespace roadtest
