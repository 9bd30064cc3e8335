// A folder of a million files in the real program: the NTFS volume that
// bench/make-million-files makes, opened as an image in the complete recovery
// when LMX_ROAD_MILLION names it (the deleted-files road shows deleted files
// only), scanned and listed, its folder opened, scrolled, sorted by each
// column, ticked and unticked, and shown as thumbnails. Prints what each step
// took as the driver sees it (the program's answer to a sent message after
// the step); under the walk script each step is a picture. Skipped when no
// such volume is named.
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

// A few bytes in the program's own memory, for the header's answers that
// come back through a pointer (one of this process means nothing there).
class RemoteBlock {
 public:
  RemoteBlock(HANDLE process, size_t size)
      : process_(process), at_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
  ~RemoteBlock() {
    if (at_) ::VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;
  LPARAM At() const { return reinterpret_cast<LPARAM>(at_); }
  bool Put(const void* data, size_t size) { return at_ && ::WriteProcessMemory(process_, at_, data, size, nullptr); }
  bool Get(void* data, size_t size) { return at_ && ::ReadProcessMemory(process_, at_, data, size, nullptr); }

 private:
  HANDLE process_;
  void* at_;
};

// The header's rectangle of item i, in the header's coordinates.
bool HeaderItemRect(HANDLE process, HWND header, int i, RECT* out) {
  RemoteBlock block(process, sizeof(RECT));
  DWORD_PTR ok = 0;
  return ::SendMessageTimeoutA(header, HDM_GETITEMRECT, WPARAM(i), block.At(), SMTO_NORMAL, 120000, &ok) && ok &&
         block.Get(out, sizeof *out);
}

// The header item at a point of the header, -1 for none.
int HeaderItemAt(HANDLE process, HWND header, POINT pt) {
  HDHITTESTINFO hit = {};
  hit.pt = pt;
  RemoteBlock block(process, sizeof hit);
  if (!block.Put(&hit, sizeof hit)) return -1;
  DWORD_PTR item = 0;
  if (!::SendMessageTimeoutA(header, HDM_HITTEST, 0, block.At(), SMTO_NORMAL, 120000, &item)) return -1;
  if (!block.Get(&hit, sizeof hit) || !(hit.flags & HHT_ONHEADER)) return -1;
  return hit.iItem;
}

// Sorts the list by each column, clicked on its header in the middle of the
// part in sight. The header tells where each item is; the list is scrolled
// sideways to the column first, which moves the header left and widens it by
// as much, so its coordinates stay the columns' own and a column past the
// list's width comes into sight. The header confirms the item under each
// click. Prints "TAG: sorted by column N in S s".
void SortByEachColumn(HANDLE process, HWND report, const char* tag, const char* shotTag) {
  HWND header = FindChild(report, [](HWND h) { return ClassOf(h) == "SysHeader32"; });
  ASSERT_NE(nullptr, header);
  DWORD_PTR columnCount = 0;
  ::SendMessageTimeoutA(header, HDM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 120000, &columnCount);
  ASSERT_GT(int(columnCount), 0);
  RECT client = {};
  ::GetClientRect(report, &client);
  int scrolled = 0;
  for (int i = 0; i < int(columnCount); ++i) {
    SCOPED_TRACE("column " + std::to_string(i + 1));
    RECT item = {};
    ASSERT_TRUE(HeaderItemRect(process, header, i, &item));
    ::SendMessageTimeoutA(report, LVM_SCROLL, WPARAM(item.left - scrolled), 0, SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    // How far the list did scroll (less at the end of its width): the
    // header's left edge sits that far left of the list's.
    RECT headerAt = {}, reportAt = {};
    ::GetWindowRect(header, &headerAt);
    ::GetWindowRect(report, &reportAt);
    scrolled = int(reportAt.left - headerAt.left);
    const int from = std::max<int>(item.left, scrolled), to = std::min<int>(item.right, scrolled + client.right);
    ASSERT_LT(from, to) << "the column is not in sight";
    const POINT pt = {(from + to) / 2, (item.top + item.bottom) / 2};
    ASSERT_EQ(i, HeaderItemAt(process, header, pt));
    const auto t = Clock::now();
    ::SendMessageTimeoutA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y), SMTO_NORMAL, 120000, nullptr);
    ::SendMessageTimeoutA(header, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y), SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("%s: sorted by column %d in %.2f s\n", tag, i + 1, Seconds(t));
    if (i == 1) Shot((std::string(shotTag) + "05-sorted-by-size").c_str(), "Tavrin Lumaret");
    if (i == int(columnCount) - 1)
      Shot((std::string(shotTag) + "05-sorted-by-the-last-column").c_str(), "Tavrin Lumaret");
  }
  ::SendMessageTimeoutA(report, LVM_SCROLL, WPARAM(-scrolled), 0, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
}

// The tree's selected folder ticked and unticked (Space on its release), the
// page's count and size drawn after each. Prints "TAG: folder ticked in ...".
void TickAndUntickInTree(HWND tree, HWND page, const char* tag, const char* shot) {
  for (const char* what : {"ticked", "unticked"}) {
    const auto t = Clock::now();
    ::SendMessageTimeoutA(tree, WM_KEYDOWN, VK_SPACE, 1, SMTO_NORMAL, 120000, nullptr);
    ::SendMessageTimeoutA(tree, WM_KEYUP, VK_SPACE, 0xC0000001, SMTO_NORMAL, 120000, nullptr);
    const double toggled = Seconds(t);
    Settle(tree);
    Settle(page);
    ::UpdateWindow(page);
    std::printf("%s: folder %s in the tree in %.2f s (the toggle returned after %.2f s)\n", tag, what, Seconds(t),
                toggled);
    if (what[0] == 't') Shot(shot, "Tavrin Lumaret");
  }
}

// The steps both big-folder walks take on page 9: the folder opened by the
// tree's type-ahead on its name (until its list holds files rows), End and
// Home in the list, a sort by each column, a tick and untick in the tree, and
// the list's Select and Deselect. Prints "TAG: ..." for each step; the
// pictures are SHOTTAG03-folder-open, 04-end, 05-..., 06-folder-ticked and,
// with allTickedShot, 07-all-ticked.
void WalkBigFolder(HANDLE process, HWND page, HWND tree, HWND report, const char* name, int files, const char* tag,
                   const char* shotTag, bool allTickedShot) {
  const std::string shot = shotTag;
  ::Sleep(1200);  // the type-ahead forgets what was typed before
  auto t = Clock::now();
  for (const char* c = name; *c; ++c) ::PostMessageA(tree, WM_CHAR, WPARAM(uint8_t(*c)), 1);
  const bool opened = WaitFor([&] { return ItemCount(report) == files; }, 120000);
  Settle(report);
  std::printf("%s: folder of %d files opened in %.2f s\n", tag, ItemCount(report), Seconds(t));
  Shot((shot + "03-folder-open").c_str(), "Tavrin Lumaret");
  ASSERT_TRUE(opened) << ItemCount(report);

  // End to end and back.
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_END, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("%s: End key %.2f s\n", tag, Seconds(t));
  Shot((shot + "04-end").c_str(), "Tavrin Lumaret");
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_HOME, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("%s: Home key %.2f s\n", tag, Seconds(t));

  SortByEachColumn(process, report, tag, shotTag);
  if (::testing::Test::HasFatalFailure()) return;
  TickAndUntickInTree(tree, page, tag, (shot + "06-folder-ticked").c_str());

  // Select and Deselect (1000 is View, whose menu would wait for a choice),
  // with the page's count and size.
  HWND pane = ::GetParent(report);
  for (int id : {1001, 1002}) {
    t = Clock::now();
    ::SendMessageTimeoutA(::GetDlgItem(pane, id), BM_CLICK, 0, 0, SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("%s: list %s all in %.2f s\n", tag, id == 1001 ? "ticked" : "unticked", Seconds(t));
    if (id == 1001 && allTickedShot) Shot((shot + "07-all-ticked").c_str(), "Tavrin Lumaret");
  }
}

}  // namespace

TEST_F(RoadAcceptance, FolderOfAMillionFiles) {
  const char* image = std::getenv("LMX_ROAD_MILLION");
  if (!image || !*image) GTEST_SKIP() << "LMX_ROAD_MILLION names no volume (bench/make-million-files makes one)";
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
  ASSERT_TRUE(WaitForPage(7, 1200000)) << Answer(IDOK, 1000);
  std::printf("million: the whole volume scanned in %.1f s\n", Seconds(t));
  Shot("m01-found-file-systems", "Tavrin Lumaret");
  const std::vector<FoundRow> rows = LoggedFoundRows(logAt);
  int row = -1;
  for (int i = 0; i < int(rows.size()) && row < 0; ++i)
    if (rows[size_t(i)].fs == "NTFS") row = i;
  ASSERT_GE(row, 0) << Log().substr(logAt);
  TickOnlyFoundRow(rows, row);
  if (HasFatalFailure()) return;
  t = Clock::now();
  Click(SheetButton(1004));
  if (!WaitForPage(9, 20000)) {
    Shot("m02-building", "Building directory");
    ASSERT_TRUE(WaitForPage(9, 1200000)) << Answer(IDOK, 1000);
  }
  std::printf("million: volume listed (its tree built) in %.1f s\n", Seconds(t));
  HWND tree = FileTree();
  ASSERT_NE(nullptr, tree);
  HWND report = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h); });
  ASSERT_NE(nullptr, report);
  HWND pane = ::GetParent(report);

  WalkBigFolder(pi_.hProcess, Page(9), tree, report, "million", 1000000, "million", "m", true);
  if (HasFatalFailure()) return;

  // Thumbnails, then the list again.
  t = Clock::now();
  ::SendMessageTimeoutA(pane, WM_COMMAND, 1011, 0, SMTO_NORMAL, 120000, nullptr);
  Settle(pane);
  std::printf("million: thumbnail view shown in %.2f s\n", Seconds(t));
  Shot("m08-thumbnails", "Tavrin Lumaret");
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

  // d0, by the tree's type-ahead.
  WalkBigFolder(pi_.hProcess, Page(9), tree, report, "d0", perFolder, "ten", "t", false);
  if (HasFatalFailure()) return;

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
  ASSERT_TRUE(NextToSavePage());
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
