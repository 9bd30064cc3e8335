// What the road-acceptance files share: the helpers that read and drive the
// program's windows from outside, and the fixture's steps through its pages.
#include "app/tests/road_acceptance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/testsupport/testsupport.h"

#include <commctrl.h>

namespace roadtest {
namespace {

// The work folder of the road-acceptance script, as a wine path.
std::string Work() {
  // An unset variable becomes an empty string, which SetUp refuses; otherwise the result ends in a
  // backslash, so callers can append names directly.
  const char* w = std::getenv("LMX_ROAD_WORK");
  std::string s = w ? w : "";
  if (!s.empty() && s.back() != '\\') s += "\\";
  return s;
}

// The result has at least one part, even for an empty path, so callers may use back(). Empty parts
// are kept: "a//b" gives "a", "", "b".
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) return parts;
    at = slash + 1;
  }
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (::toupper(static_cast<unsigned char>(a[i])) != ::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool HasNonAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

// WM_GETTEXT is marshalled between processes, so this also reads controls inside the program's
// windows, which GetWindowText would not. The text is cut at 1023 bytes, and the timeout keeps a
// hung window from blocking the test.
std::string Text(HWND h) {
  char text[1024] = {0};
  DWORD_PTR got = 0;
  ::SendMessageTimeoutA(h, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
  return text;
}

void SetText(HWND h, const std::string& s) {
  DWORD_PTR got = 0;
  ::SendMessageTimeoutA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.c_str()), SMTO_ABORTIFHUNG, 5000, &got);
}

// The unsigned subtraction stays right when the tick count wraps. The last call to done() catches
// a condition that came true during the final sleep and gives one check even when ms is 0. done()
// may run many times, so it must bear repeating.
bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < ms; ::Sleep(50))
    if (done()) return true;
  return done();
}

// Does nothing unless the shots folder is set. Otherwise it leaves a .want file holding the window
// title and waits up to 30 seconds for something outside this process to remove it; a timeout is
// not reported.
void Shot(const char* name, const char* title) {
  const char* dir = std::getenv("LMX_ROAD_SHOTS");
  if (!dir || !*dir) return;
  ::Sleep(700);  // let the window finish painting
  const std::string base = std::string(dir) + "\\" + name;
  lmxtest::WriteFileBytes(base + ".want", title, std::strlen(title));
  WaitFor([&] { return ::GetFileAttributesA((base + ".want").c_str()) == INVALID_FILE_ATTRIBUTES; }, 30000);
}
bool Walking() {
  const char* dir = std::getenv("LMX_ROAD_SHOTS");
  return dir && *dir;
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(path);
  return std::string(v.begin(), v.end());
}

struct TopSearch {
  DWORD pid;
  std::vector<HWND> found;
};
// Returning TRUE keeps the enumeration going, so all visible top-level windows of the process are
// collected.
BOOL CALLBACK AddTopWindow(HWND h, LPARAM lp) {
  TopSearch* s = reinterpret_cast<TopSearch*>(lp);
  DWORD p = 0;
  ::GetWindowThreadProcessId(h, &p);
  if (p == s->pid && ::IsWindowVisible(h)) s->found.push_back(h);
  return TRUE;
}
std::vector<HWND> TopWindows(DWORD pid) {
  TopSearch s = {pid, {}};
  ::EnumWindows(AddTopWindow, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// match is only borrowed; that is enough because EnumChildWindows finishes before FindChild
// returns.
struct ChildSearch {
  const std::function<bool(HWND)>* match;
  HWND found;
};
BOOL CALLBACK MatchChild(HWND h, LPARAM lp) {
  ChildSearch* s = reinterpret_cast<ChildSearch*>(lp);
  if ((*s->match)(h)) {
    s->found = h;
    return FALSE;
  }
  return TRUE;
}
// Searches descendants at every depth, not just direct children, and stops at the first match;
// null means there was none.
HWND FindChild(HWND parent, const std::function<bool(HWND)>& match) {
  ChildSearch s = {&match, nullptr};
  ::EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::string ClassOf(HWND h) {
  char name[64] = {0};
  ::GetClassNameA(h, name, sizeof name);
  return name;
}

// Posted, not sent: a click that opens a modal box would hold a sender until the box closed.
void Click(HWND button) { ::PostMessageA(button, BM_CLICK, 0, 0); }

// The key-up value sets bits 30 and 31 (key was down, now being released) with a repeat count of
// 1.
void Key(HWND h, WPARAM key) {
  ::PostMessageA(h, WM_KEYDOWN, key, 1);
  ::PostMessageA(h, WM_KEYUP, key, 0xC0000001);
}

void ListFiles(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
  // Through the wide API: saved names are in every script.
  lmxtest::ListFilesWithHashes(folder, rel, out);
}

// Decides whether a saved path may stand for a manifest path. It is looser than equality, so
// LiveFilesMatched also requires the same content hash.
bool SavedPathMatches(const std::string& saved, const std::string& wanted) {
  std::vector<std::string> s = Split(saved), w = Split(wanted);
  // A name made from an inode number says nothing about the original path, so it matches any
  // wanted path.
  if (s.back().compare(0, 6, "Inode_") == 0) return true;
  // Accepts a shortened long name saved without folders. A saved name of 200 a's plus ".txt"
  // matches a wanted name of 250 a's plus ".txt": the stem must begin the wanted name and the
  // extension must end it.
  if (s.size() == 1 && s[0].size() < w.back().size() && s[0].size() > 200) {
    const size_t dot = s[0].rfind('.');
    const std::string ext = dot == std::string::npos ? "" : s[0].substr(dot);
    const std::string stem = s[0].substr(0, s[0].size() - ext.size());
    const std::string& name = w.back();
    if (name.compare(0, stem.size(), stem) == 0 && name.size() >= ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      return true;
  }
  if (s.size() != w.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // A wanted part with bytes from 0x80 up is accepted without comparing, since its saved
    // spelling may be in another encoding.
    if (SameIgnoringCase(s[i], w[i]) || HasNonAscii(w[i])) continue;
    // The first byte may differ if the lengths agree: "_EADME.TXT" matches "README.TXT".
    if (s[i].size() == w[i].size() && !s[i].empty() && SameIgnoringCase(s[i].substr(1), w[i].substr(1))) continue;
    return false;
  }
  return true;
}

void RoadAcceptance::SetUp() {
  work_ = Work();
  ASSERT_FALSE(work_.empty()) << "run through app/tests/road-acceptance";
  prog_ = work_ + "prog\\";
}
// Runs even when SetUp or the test body stopped early, so a process still running is ended here.
// After a finished Close the handle is null and nothing is done.
void RoadAcceptance::TearDown() {
  if (pi_.hProcess) {
    if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi_.hProcess, 99);
    ::CloseHandle(pi_.hProcess);
    ::CloseHandle(pi_.hThread);
  }
}

bool RoadAcceptance::Start() {
  const std::string exe = prog_ + "LMX0.exe";
  std::string line = "\"" + exe + "\" -start";
  // CreateProcessA takes a non-const command line, hence the writable, null-terminated copy.
  std::vector<char> cmd(line.begin(), line.end());
  cmd.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  if (!::CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, prog_.c_str(), &si, &pi_))
    return false;
  // The process exists before its main window does, so success means the titled window was found
  // and stored in frame_.
  return WaitFor(
      [&] {
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (Text(h) == "Tavrin Lumaret") frame_ = h;
        return frame_ != nullptr;
      },
      30000);
}

// A visible page with an empty client area does not count as shown.
bool RoadAcceptance::Shown(int n) {
  RECT rc = {};
  return ::IsWindowVisible(Page(n)) && ::GetClientRect(Page(n), &rc) && rc.right > 0 && rc.bottom > 0;
}

// #32770 is the system dialog class and 0xFFFF the id of a message box's text control. Requiring
// text there passes over other dialogs.
HWND RoadAcceptance::MessageBoxWindow() {
  for (HWND h : TopWindows(pi_.dwProcessId))
    if (ClassOf(h) == "#32770" && ::GetDlgItem(h, 0xFFFF) && !Text(::GetDlgItem(h, 0xFFFF)).empty()) return h;
  return nullptr;
}

// Waits for a message box, presses the given button and returns the box's text, or an empty string
// if none came in time. In that case style is left unwritten.
std::string RoadAcceptance::Answer(int button, DWORD ms, UINT* style, const char* shot) {
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = MessageBoxWindow()) != nullptr; }, ms)) return "";
  if (shot) Shot(shot, "Lumaret");
  const std::string text = Text(::GetDlgItem(box, 0xFFFF));
  if (style) {
    *style = 0;
    // Gives the caller the No button's style bits, for instance to see whether it is the default;
    // 0 means the box has no No button.
    if (HWND no = ::GetDlgItem(box, IDNO)) *style = static_cast<UINT>(::GetWindowLongA(no, GWL_STYLE));
  }
  ::PostMessageA(box, WM_COMMAND, button, 0);
  // Without this wait, the next search could find the same box again.
  WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }, 10000);
  return text;
}

std::string RoadAcceptance::ClosePrompt(DWORD ms, const char* shot) {
  HWND prompt = nullptr;
  // Page 9 showing also ends the wait, so a run without the prompt returns an empty string early
  // instead of using up ms.
  auto find = [&] {
    for (HWND h : TopWindows(pi_.dwProcessId))
      if (::GetDlgItem(h, 1224) && ::GetDlgItem(h, 1174)) prompt = h;
    return prompt != nullptr || Shown(9);
  };
  if (!WaitFor(find, ms) || !prompt) return "";
  const std::string text = Text(::GetDlgItem(prompt, 1224));
  if (shot) Shot(shot, "Lumaret");
  ::PostMessageA(prompt, WM_COMMAND, IDOK, 0);
  return text;
}

void RoadAcceptance::Close() {
  ::PostMessageA(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ("Exit now?", Answer(IDYES));
  // On a timeout the assertion returns before the handles are closed, leaving pi_ intact for
  // TearDown to end the process.
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(pi_.hProcess, 60000));
  ::CloseHandle(pi_.hProcess);
  ::CloseHandle(pi_.hThread);
  // Clearing both lets Start be called again: TearDown will not close old handles, and the wait
  // for the window cannot succeed on a stale frame_.
  pi_ = {};
  frame_ = nullptr;
}

void RoadAcceptance::ToCompleteDevicePage() {
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1001));
  ASSERT_TRUE(WaitForPage(2));
  ::Sleep(300);
}

// The click gives the list focus and a known starting row; n is the number of Down presses from
// there.
void RoadAcceptance::ChooseDeviceRow(int n, int page) {
  HWND list = ::GetDlgItem(Page(page), 1200);
  HWND view = FindChild(list, [](HWND h) { return ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, view);
  ::PostMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 10));
  ::PostMessageA(view, WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
  for (int i = 0; i < n; ++i) Key(view, VK_DOWN);
  ::Sleep(300);
}

// TVM_GETCOUNT passes no pointers, so it works across the process boundary.
int RoadAcceptance::TreeItems() {
  DWORD_PTR n = 0;
  ::SendMessageTimeoutA(FileTree(), TVM_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
  return int(n);
}

// title is matched as a prefix, so a window whose caption goes on after it is found too.
HWND RoadAcceptance::WaitForTopWindow(const std::string& title, DWORD ms) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (Text(h).compare(0, title.size(), title) == 0) found = h;
        return found != nullptr;
      },
      ms);
  return found;
}

void RoadAcceptance::OpenImageOnPage2(const std::string& path) {
  ::PostMessageA(Page(2), WM_COMMAND, 32777, 0);  // Ctrl+O
  HWND dlg = nullptr, edit = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Only a dialog holding a visible Edit at some depth qualifies; edit is set along with
        // dlg.
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (ClassOf(h) == "#32770" && (edit = FindChild(h, [](HWND c) {
                                           return ClassOf(c) == "Edit" && ::IsWindowVisible(c);
                                         })) != nullptr)
            dlg = h;
        return dlg != nullptr;
      },
      30000));
  ::Sleep(500);
  // SetText returns only after the message is handled or times out, so the path goes in ahead of
  // the posted OK.
  SetText(edit, path);
  ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
}

// Presses the sheet's button 1004 until page 6 shows, at most 40 times. A message box that comes
// up instead is answered with OK before the next try.
bool RoadAcceptance::NextToSavePage() {
  bool onPage6 = false;
  for (int attempt = 0; attempt < 40 && !onPage6; ++attempt) {
    ::Sleep(250);
    Click(SheetButton(1004));
    onPage6 = WaitFor([&] { return Shown(6) || MessageBoxWindow() != nullptr; }, 10000) && Shown(6);
    if (!onPage6) Answer(IDOK, 2000);
  }
  return onPage6;
}

// Toggles the tree's current item, saves into a folder called name and returns the saved files as
// path to hash, without their first folder. EXPECT with early returns is used because ASSERT needs
// a void function.
std::map<std::string, std::string> RoadAcceptance::SaveTicked(const std::string& name, const char* pageShot) {
  std::map<std::string, std::string> below;
  HWND tree = FileTree();
  EXPECT_NE(nullptr, tree);
  if (!tree) return below;
  Key(tree, VK_SPACE);
  const bool onPage6 = NextToSavePage();
  EXPECT_TRUE(onPage6);
  if (!onPage6) return below;
  SetText(::GetDlgItem(Page(6), 1019), "C:\\lmx-road-out\\" + name);
  if (pageShot) Shot(pageShot, "Tavrin Lumaret");  // the pie shows the typed path's drive
  Click(SheetButton(1004));
  // Reset on each save, so the flag tells about this save only.
  tableOffered_ = false;
  if (WaitFor([&] { return Shown(5) || MessageBoxWindow() != nullptr; }, 180000) && !Shown(5)) {
    // Only the question about the partition table is answered here; another box stays open, and
    // the wait for page 5 below decides the outcome.
    HWND box = MessageBoxWindow();
    if (box && Text(::GetDlgItem(box, 0xFFFF)).find("Save the table of the partitions found") == 0)
      tableOffered_ = !Answer(IDYES, 2000).empty();
  }
  EXPECT_TRUE(WaitForPage(5, 180000));
  std::map<std::string, std::string> saved;
  // The same folder as the C: path typed above, reached through the work folder's prefix.
  ListFiles(work_ + "prefix\\drive_c\\lmx-road-out\\" + name + "\\", "", &saved);
  for (const auto& f : saved) {
    const size_t slash = f.first.find('/');
    // "Part/a/b.txt" becomes "a/b.txt", while a name without a slash stays whole.
    below[slash == std::string::npos ? f.first : f.first.substr(slash + 1)] = f.second;
  }
  return below;
}

// Reads bytes 16 to 19 as a little-endian number: 02 00 00 00 gives 2. Fewer than 20 bytes give
// -1.
int RoadAcceptance::Version(const std::string& path) {
  std::vector<uint8_t> b = lmxtest::ReadFileBytes(path);
  return b.size() < 20 ? -1 : int(b[16] | (b[17] << 8) | (b[18] << 16) | (b[19] << 24));
}

void RoadAcceptance::TickAndCloseOnceKept(const std::string& temp, int* items) {
  // The file must have reached version 2 before the tick and the close, so the run is already kept
  // when the program exits.
  ASSERT_TRUE(WaitFor([&] { return Version(temp) == 2; }, 30000)) << "page 9 keeps the run";
  ::Sleep(500);
  *items = TreeItems();
  EXPECT_GT(*items, 3);
  Key(FileTree(), VK_SPACE);
  ::Sleep(300);
  Close();
}

int RoadAcceptance::LiveFilesMatched(const char* image, const std::map<std::string, std::string>& saved) {
  int matched = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    // Empty files are left out: they all share one hash, so a match would prove nothing.
    if (e.kind != "file" || e.state != "live" || !e.intact || e.size == 0) continue;
    for (const auto& f : saved)
      if (SavedPathMatches(f.first, e.path) && f.second == e.sha256) ++matched;
  }
  return matched;
}

std::vector<RoadAcceptance::FoundRow> RoadAcceptance::LoggedFoundRows(size_t from) {
  std::vector<FoundRow> rows;
  const std::string log = Log();
  const size_t at = log.rfind("Searched partition list:");
  // A list that begins before from belongs to an earlier search and gives no rows.
  if (at == std::string::npos || at < from) return rows;
  std::istringstream lines(log.substr(at));
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(lines, line);  // title, rule, heads
  // Row numbers must run 0, 1, 2 and so on; the first line that does not parse or breaks the
  // sequence ends the list.
  while (std::getline(lines, line)) {
    int no = -1;
    char fs[16] = {0};
    double rank = 0;
    // Each line starts with the log's date and time.
    if (std::sscanf(line.c_str(), "%*s %*s %d %15s %lf", &no, fs, &rank) != 3 || no != int(rows.size())) break;
    rows.push_back({fs, rank});
  }
  return rows;
}

// Works out which rows start ticked and toggles just those that differ from the goal. With ranks
// 0.5, 1.0, 1.0, rows 1 and 2 start ticked; for n = 2 only row 1 is toggled, for n = 0 all three
// are.
void RoadAcceptance::TickOnlyFoundRow(const std::vector<FoundRow>& rows, int n) {
  // The chooser starts with the first of the best rank ticked, and every row
  // ranked High beside it, up to the four that Next takes.
  int best = -1;
  for (int i = 0; i < int(rows.size()); ++i)
    if (rows[size_t(i)].rank > 0 && (best < 0 || rows[size_t(i)].rank > rows[size_t(best)].rank)) best = i;
  std::vector<bool> ticked(rows.size(), false);
  int count = 0;
  for (int i = 0; i < int(rows.size()); ++i)
    if ((i == best || rows[size_t(i)].rank > 0.99) && count < 4) {
      ticked[size_t(i)] = true;
      ++count;
    }
  HWND chooser =
      FindChild(Page(7), [](HWND h) { return ::GetDlgCtrlID(h) == 1001 && ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, chooser);
  // Each toggle starts again from a click at the same spot, so the Down presses count from a fixed
  // row and not from the last one toggled.
  for (int row = 0; row < int(rows.size()); ++row) {
    if (ticked[size_t(row)] == (row == n)) continue;
    ::PostMessageA(chooser, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 30));
    ::PostMessageA(chooser, WM_LBUTTONUP, 0, MAKELPARAM(120, 30));
    for (int i = 0; i < row; ++i) Key(chooser, VK_DOWN);
    Key(chooser, VK_SPACE);
    ::Sleep(300);
  }
}

void RoadAcceptance::ChooseImageMenuItem(int page, int button, int n) {
  Click(::GetDlgItem(Page(page), button));
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        // #32768 is the window class of popup menus.
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (ClassOf(h) == "#32768") menu = h;
        return menu != nullptr;
      },
      10000))
      << "no image menu";
  ::Sleep(200);
  // n is the number of Down presses sent before Return picks the item.
  for (int i = 0; i < n; ++i) Key(menu, VK_DOWN);
  Key(menu, VK_RETURN);
}

}  // namespace roadtest
