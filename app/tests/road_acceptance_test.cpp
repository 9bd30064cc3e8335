// The deleted-files road and the resumed complete and partition recoveries
// through the real program: LMX0.exe is started from a folder of its own in a
// wine prefix of its own (app/tests/road-acceptance makes it, with copies of
// the NTFS, FAT32 and ext2 fixture volumes linked as E:, F: and G:, the
// pictures volume as H:, the exFAT volume as I:, the kernel-made ext4 volume
// as J: and copies of the carving image and of an exFAT disk whose table is
// gone beside them; the partition test
// writes the program's own image of the cylinder disk there first) and
// driven only by messages that cross processes: clicks, keys, commands,
// WM_SETTEXT and WM_GETTEXT. What it reads: window visibility,
// message box texts, the file tree's item count, the activity log, the
// program folder's state files and the destination folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"
#include "recovery/compressor.h"
#include "recovery/disk_image.h"
#include "recovery/tests/silent_compress_callback.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

#include <commctrl.h>

namespace {

// The work folder of the road-acceptance script, as a wine path.
std::string Work() {
  const char* w = std::getenv("LMX_ROAD_WORK");
  std::string s = w ? w : "";
  if (!s.empty() && s.back() != '\\') s += "\\";
  return s;
}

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

bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < ms; ::Sleep(50))
    if (done()) return true;
  return done();
}

// Under the walk script (LMX_ROAD_SHOTS names a folder): asks for a picture
// of the window with this title and waits until the script has taken it.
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

// The failing disk of the road-acceptance script (a copy of the FAT16 volume
// served through FUSE, reads touching its bad sectors answered with EIO): the
// file served, the file behind it and its bad sectors, or why there is none.
struct FailingDiskInfo {
  std::string served, source;
  std::set<uint64_t> bad;
  bool fat16 = true;  // the FAT16 fixture's copy (by hand, another volume)
};
bool FailingDisk(FailingDiskInfo* disk, std::string* missing) {
  const char* none = std::getenv("LMX_ROAD_NO_FUSE");
  const char* list = std::getenv("LMX_ROAD_FAILING_SECTORS");
  const char* served = std::getenv("LMX_ROAD_FAILING_FILE");
  const char* source = std::getenv("LMX_ROAD_FAILING_SOURCE");
  const char* fat16 = std::getenv("LMX_ROAD_FAILING_FAT16");
  if (none && *none) {
    *missing = none;
    return false;
  }
  if (!list || !*list || !served || !source) {
    *missing = "run through app/tests/road-acceptance";
    return false;
  }
  disk->served = served;
  disk->source = source;
  disk->fat16 = !fat16 || std::strcmp(fat16, "0") != 0;
  std::istringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ',')) {
    unsigned long long first = 0, last = 0;
    const int n = std::sscanf(part.c_str(), "%llu-%llu", &first, &last);
    if (n < 1) continue;
    if (n < 2) last = first;
    for (unsigned long long sector = first; sector <= last; ++sector) disk->bad.insert(sector);
  }
  return !disk->bad.empty();
}

// The ranges of an unreadable-sectors list ("first" or "first-last" a line).
CSectorRangeList ReadSectorList(const std::string& text) {
  CSectorRangeList list;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long first = 0, last = 0;
    const int n = std::sscanf(line.c_str(), "%llu-%llu", &first, &last);
    if (n >= 1) list.Add(first, (n < 2 ? first : last) - first + 1);
  }
  return list;
}

// The visible top-level windows of a process.
struct TopSearch {
  DWORD pid;
  std::vector<HWND> found;
};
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

void Click(HWND button) { ::PostMessageA(button, BM_CLICK, 0, 0); }

void Key(HWND h, WPARAM key) {
  ::PostMessageA(h, WM_KEYDOWN, key, 1);
  ::PostMessageA(h, WM_KEYUP, key, 0xC0000001);
}

// Every file below a folder: path relative to it ('/' separated) -> sha256.
void ListFiles(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
  WIN32_FIND_DATAA fd;
  HANDLE f = ::FindFirstFileA((folder + "*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ListFiles(folder + name + "\\", rel + name + "/", out);
    else
      (*out)[rel + name] = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(folder + name));
  } while (::FindNextFileA(f, &fd));
  ::FindClose(f);
}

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

// Whether a saved path (below the volume's output folder) stands for the
// manifest's path. Allowed: case; FAT's lost first letter of a deleted short
// name; a name the code page cannot spell (matched by size and hash in its
// folder); an ext file whose entry is gone saved under its inode name; a
// name too long for a Windows path saved in the destination root, cut to its
// start and its extension.
bool SavedPathMatches(const std::string& saved, const std::string& wanted) {
  std::vector<std::string> s = Split(saved), w = Split(wanted);
  if (s.back().compare(0, 6, "Inode_") == 0) return true;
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
    if (SameIgnoringCase(s[i], w[i]) || HasNonAscii(w[i])) continue;
    if (s[i].size() == w[i].size() && !s[i].empty() && SameIgnoringCase(s[i].substr(1), w[i].substr(1))) continue;
    return false;
  }
  return true;
}

struct Volume {
  char letter;
  const char* image;
};
// The ext4 volume's deleted files come from its journal.
const Volume kVolumes[] = {{'E', "ntfs.img"}, {'F', "fat32.img"}, {'G', "ext2-256.img"}, {'I', "exfat.img"},
                           {'J', "ext4-1k.img"}};
// The volume of pictures on which the program is closed while its
// thumbnails load.
const Volume kPictures = {'H', "pictures.img"};

class RoadAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = Work();
    ASSERT_FALSE(work_.empty()) << "run through app/tests/road-acceptance";
    prog_ = work_ + "prog\\";
  }
  void TearDown() override {
    if (pi_.hProcess) {
      if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi_.hProcess, 99);
      ::CloseHandle(pi_.hProcess);
      ::CloseHandle(pi_.hThread);
    }
  }

  bool Start() {
    const std::string exe = prog_ + "LMX0.exe";
    std::string line = "\"" + exe + "\" -start";
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!::CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, prog_.c_str(), &si, &pi_))
      return false;
    return WaitFor(
        [&] {
          for (HWND h : TopWindows(pi_.dwProcessId))
            if (Text(h) == "Tavrin Lumaret") frame_ = h;
          return frame_ != nullptr;
        },
        30000);
  }
  HWND Sheet() { return ::GetDlgItem(::GetDlgItem(frame_, 0xE900), 1314); }
  HWND Page(int n) { return ::GetDlgItem(Sheet(), 1300 + n); }
  HWND SheetButton(int id) { return ::GetDlgItem(Sheet(), id); }
  // The sheet makes every page visible at size 0 and hides the page it leaves.
  bool Shown(int n) {
    RECT rc = {};
    return ::IsWindowVisible(Page(n)) && ::GetClientRect(Page(n), &rc) && rc.right > 0 && rc.bottom > 0;
  }
  bool WaitForPage(int n, DWORD ms = 60000) { return WaitFor([&] { return Shown(n); }, ms); }
  std::string Log() { return ReadText(prog_ + "LMXLog.log"); }

  // A message box of the program (a dialog with the static text 0xFFFF).
  HWND MessageBoxWindow() {
    for (HWND h : TopWindows(pi_.dwProcessId))
      if (ClassOf(h) == "#32770" && ::GetDlgItem(h, 0xFFFF) && !Text(::GetDlgItem(h, 0xFFFF)).empty()) return h;
    return nullptr;
  }
  // Waits for a message box and answers it; answers its text ("" when none came).
  std::string Answer(int button, DWORD ms = 30000, UINT* style = nullptr, const char* shot = nullptr) {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = MessageBoxWindow()) != nullptr; }, ms)) return "";
    if (shot) Shot(shot, "Lumaret");
    const std::string text = Text(::GetDlgItem(box, 0xFFFF));
    if (style) {
      *style = 0;
      if (HWND no = ::GetDlgItem(box, IDNO)) *style = static_cast<UINT>(::GetWindowLongA(no, GWL_STYLE));
    }
    ::PostMessageA(box, WM_COMMAND, button, 0);
    WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }, 10000);
    return text;
  }
  // The checkbox prompt after a build (text 1224), closed with OK.
  std::string ClosePrompt(DWORD ms, const char* shot = nullptr) {
    HWND prompt = nullptr;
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

  // Waits for the process to end after the frame's close and "Exit now?".
  void Close() {
    ::PostMessageA(frame_, WM_CLOSE, 0, 0);
    EXPECT_EQ("Exit now?", Answer(IDYES));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(pi_.hProcess, 60000));
    ::CloseHandle(pi_.hProcess);
    ::CloseHandle(pi_.hThread);
    pi_ = {};
    frame_ = nullptr;
  }
  // Page 0's complete-recovery mode; ends on page 2.
  void ToCompleteDevicePage() {
    ASSERT_TRUE(WaitForPage(0));
    Click(::GetDlgItem(Page(0), 1001));
    ASSERT_TRUE(WaitForPage(2));
    ::Sleep(300);
  }
  // Selects row n of a device page's list (the first row, then down).
  void ChooseDeviceRow(int n, int page = 2) {
    HWND list = ::GetDlgItem(Page(page), 1200);
    HWND view = FindChild(list, [](HWND h) { return ClassOf(h) != "SysHeader32"; });
    ASSERT_NE(nullptr, view);
    ::PostMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 10));
    ::PostMessageA(view, WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
    for (int i = 0; i < n; ++i) Key(view, VK_DOWN);
    ::Sleep(300);
  }
  HWND FileTree() { return FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysTreeView32"; }); }
  int TreeItems() {
    DWORD_PTR n = 0;
    ::SendMessageTimeoutA(FileTree(), TVM_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
    return int(n);
  }
  // Page 9 of the carving image: a folder per type, the programs and archives
  // of the later types among them, listed; pictures the preview decodes as
  // thumbnails, the others as the shell's icons. Each folder is selected by
  // the tree's type-ahead on its name.
  void ShowCarvedFolders() {
    HWND tree = FileTree();
    ASSERT_NE(nullptr, tree);
    Shot("23-carved-files-tree", "Tavrin Lumaret");
    const struct {
      const char* folder;
      const char* shot;
      bool thumbnails;
    } folders[] = {{"EXE file", "24-carved-exe", false},
                   {"ELF executable file", "25-carved-elf", false},
                   {"BZIP2 compression file", "26-carved-bz2", false},
                   {"TAR archive file", "27-carved-tar", false},
                   {"JPEG Graphics file", "28-carved-jpg-thumbnails", true},
                   {"WebP graphics file", "29-carved-webp-thumbnails", true}};
    for (const auto& f : folders) {
      SCOPED_TRACE(f.folder);
      ::Sleep(1200);  // the type-ahead forgets what was typed before
      for (const char* c = f.folder; *c; ++c) ::PostMessageA(tree, WM_CHAR, WPARAM(uint8_t(*c)), 1);
      ::Sleep(1500);
      HWND report = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h); });
      ASSERT_NE(nullptr, report);
      DWORD_PTR n = 0;
      ::SendMessageTimeoutA(report, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
      EXPECT_GT(int(n), 0) << "the folder lists its files";
      HWND pane = ::GetParent(report);
      if (f.thumbnails) {
        ::PostMessageA(pane, WM_COMMAND, 1011, 0);
        ::Sleep(3000);
      }
      Shot(f.shot, "Tavrin Lumaret");
      if (f.thumbnails) ::PostMessageA(pane, WM_COMMAND, 1010, 0);
    }
  }
  // Opens an image file on page 2 through its command and the file dialog.
  void OpenImageOnPage2(const std::string& path) {
    ::PostMessageA(Page(2), WM_COMMAND, 32777, 0);  // Ctrl+O
    HWND dlg = nullptr, edit = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (HWND h : TopWindows(pi_.dwProcessId))
            if (ClassOf(h) == "#32770" && (edit = FindChild(h, [](HWND c) {
                                             return ClassOf(c) == "Edit" && ::IsWindowVisible(c);
                                           })) != nullptr)
              dlg = h;
          return dlg != nullptr;
        },
        30000));
    ::Sleep(500);
    SetText(edit, path);
    ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  }
  // Ticks the tree's top folder (Space) and saves the ticked files through
  // pages 6 and 5 to C:\lmx-road-out\<name>; answers the saved files
  // (path below the output folder -> sha256).
  std::map<std::string, std::string> SaveTicked(const std::string& name, const char* pageShot = nullptr) {
    std::map<std::string, std::string> below;
    HWND tree = FileTree();
    EXPECT_NE(nullptr, tree);
    if (!tree) return below;
    Key(tree, VK_SPACE);
    bool onPage6 = false;
    for (int attempt = 0; attempt < 40 && !onPage6; ++attempt) {
      ::Sleep(250);
      Click(SheetButton(1004));
      onPage6 = WaitFor([&] { return Shown(6) || MessageBoxWindow() != nullptr; }, 10000) && Shown(6);
      if (!onPage6) Answer(IDOK, 2000);
    }
    EXPECT_TRUE(onPage6);
    if (!onPage6) return below;
    SetText(::GetDlgItem(Page(6), 1019), "C:\\lmx-road-out\\" + name);
    if (pageShot) Shot(pageShot, "Tavrin Lumaret");  // the pie shows the typed path's drive
    Click(SheetButton(1004));
    EXPECT_TRUE(WaitForPage(5, 180000));
    std::map<std::string, std::string> saved;
    ListFiles(work_ + "prefix\\drive_c\\lmx-road-out\\" + name + "\\", "", &saved);
    for (const auto& f : saved) {
      const size_t slash = f.first.find('/');
      below[slash == std::string::npos ? f.first : f.first.substr(slash + 1)] = f.second;
    }
    return below;
  }
  std::string StateFile(const char* name) { return prog_ + name; }
  static int Version(const std::string& path) {
    std::vector<uint8_t> b = lmxtest::ReadFileBytes(path);
    return b.size() < 20 ? -1 : int(b[16] | (b[17] << 8) | (b[18] << 16) | (b[19] << 24));
  }
  // On page 9 once its tree is kept in the temporary state file: the tree's
  // item count into *items, the top folder ticked, the program closed.
  void TickAndCloseOnceKept(const std::string& temp, int* items) {
    ASSERT_TRUE(WaitFor([&] { return Version(temp) == 2; }, 30000)) << "page 9 keeps the run";
    ::Sleep(500);
    *items = TreeItems();
    EXPECT_GT(*items, 3);
    Key(FileTree(), VK_SPACE);
    ::Sleep(300);
    Close();
  }
  // How many intact live files of a fixture's manifest are among the saved
  // ones, by path and sha256.
  static int LiveFilesMatched(const char* image, const std::map<std::string, std::string>& saved) {
    int matched = 0;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
      if (e.kind != "file" || e.state != "live" || !e.intact || e.size == 0) continue;
      for (const auto& f : saved)
        if (SavedPathMatches(f.first, e.path) && f.second == e.sha256) ++matched;
    }
    return matched;
  }

  // How many files planted whole in a carving image (its ".carving" manifest:
  // name, id, start, size, sha256, check) are among the saved ones; each
  // missing one fails.
  static int PlantedFilesSaved(const char* image, const std::map<std::string, std::string>& saved) {
    std::set<std::string> hashes;
    for (const auto& f : saved) hashes.insert(f.second);
    int exact = 0;
    const std::vector<uint8_t> m = lmxtest::ReadFileBytes(lmxtest::FixturePath(std::string(image) + ".carving"));
    std::istringstream lines(std::string(m.begin(), m.end()));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream cols(line);
      std::string name, id, start, size, sha256, check;
      if (!(cols >> name >> id >> start >> size >> sha256 >> check) || check != "exact") continue;
      EXPECT_EQ(1u, hashes.count(sha256)) << "carved file not saved with its content: " << name;
      ++exact;
    }
    return exact;
  }

  // How many deleted files The Sleuth Kit recovers from a volume
  // ("<image>.tsk-deleted": path, size and sha256 between tabs) are among the
  // saved ones by path and sha256; each missing one fails.
  // Starts the program, opens IMAGE on page 2 and scans it; on page 7 ticks
  // only the first row of file system FS and builds it: page 9 shows its tree,
  // and only that row was built.
  void BuildFirstFoundRowOf(const std::string& image, const char* fs, const char* shot7, const char* shot9) {
    ASSERT_TRUE(Start());
    ToCompleteDevicePage();
    if (HasFatalFailure()) return;
    const size_t logAt = Log().size();
    OpenImageOnPage2(image);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPage(7, 180000)) << Answer(IDOK, 1000);
    ::Sleep(500);
    Shot(shot7, "Tavrin Lumaret");
    const std::vector<FoundRow> rows = LoggedFoundRows(logAt);
    int row = -1;
    for (int i = 0; i < int(rows.size()); ++i)
      if (rows[size_t(i)].fs == fs) row = row < 0 ? i : row;
    ASSERT_GE(row, 0) << Log().substr(logAt);
    TickOnlyFoundRow(rows, row);
    if (HasFatalFailure()) return;
    const size_t logAtBuild = Log().size();
    Click(SheetButton(1004));
    ASSERT_TRUE(WaitForPage(9, 180000)) << Answer(IDOK, 1000);
    ::Sleep(500);
    Shot(shot9, "Tavrin Lumaret");
    const std::string built = Log().substr(logAtBuild);
    const std::string building = "Building directory tree on partition ";
    EXPECT_NE(std::string::npos, built.find(building + std::to_string(row) + "\r")) << built;
    EXPECT_EQ(built.find(building), built.rfind(building)) << "only the " << fs << " row was built: " << built;
  }

  static int TskDeletedFilesSaved(const char* image, const std::map<std::string, std::string>& saved) {
    int matched = 0;
    const std::vector<uint8_t> m = lmxtest::ReadFileBytes(lmxtest::FixturePath(std::string(image) + ".tsk-deleted"));
    std::istringstream lines(std::string(m.begin(), m.end()));
    std::string line;
    std::getline(lines, line);  // the heads
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t'), tab2 = line.rfind('\t');
      if (tab == std::string::npos || tab2 == tab) continue;
      const std::string path = line.substr(0, tab), sha256 = line.substr(tab2 + 1);
      bool found = false;
      for (const auto& f : saved)
        if (f.second == sha256 && SavedPathMatches(f.first, path)) found = true;
      EXPECT_TRUE(found) << "a deleted file The Sleuth Kit recovers is not saved with its content: " << path;
      matched += found ? 1 : 0;
    }
    return matched;
  }

  // The rows of the last "Searched partition list" logged after from, in
  // the chooser's order: the file-system column and the rank.
  struct FoundRow {
    std::string fs;
    double rank;
  };
  std::vector<FoundRow> LoggedFoundRows(size_t from) {
    std::vector<FoundRow> rows;
    const std::string log = Log();
    const size_t at = log.rfind("Searched partition list:");
    if (at == std::string::npos || at < from) return rows;
    std::istringstream lines(log.substr(at));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);  // title, rule, heads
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
  // On page 7: the row the chooser ticks (the first of the best rank) is
  // unticked and row n ticked, with Space on the selected row.
  void TickOnlyFoundRow(const std::vector<FoundRow>& rows, int n) {
    int best = -1;
    for (int i = 0; i < int(rows.size()); ++i)
      if (rows[size_t(i)].rank > 0 && (best < 0 || rows[size_t(i)].rank > rows[size_t(best)].rank)) best = i;
    HWND chooser =
        FindChild(Page(7), [](HWND h) { return ::GetDlgCtrlID(h) == 1001 && ClassOf(h) != "SysHeader32"; });
    ASSERT_NE(nullptr, chooser);
    for (int row : {best, n}) {
      if (row < 0) continue;
      ::PostMessageA(chooser, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 30));
      ::PostMessageA(chooser, WM_LBUTTONUP, 0, MAKELPARAM(120, 30));
      for (int i = 0; i < row; ++i) Key(chooser, VK_DOWN);
      Key(chooser, VK_SPACE);
      ::Sleep(300);
    }
  }

  // Page 3's image button, "Open Disk Image" in its menu, and the open
  // wizard through its path step.
  void OpenDiskImageOnPage3(const std::string& index);
  // The same up to the path step's Next.
  void EnterImagePathOnPage3(const std::string& index, HWND* wizard, HWND* path);
  // The program's own image of the cylinder disk (its 255 heads) at index.
  static void WriteCylinderImage(const std::string& index, int method) {
    CImageFileDevice source(lmxtest::FixturePath("cyl.img").c_str());
    ASSERT_TRUE(source.IsOpen());
    CCompressController writer;
    writer.SetSource(&source, "Cylinder Disk", 0, source.GetTotalSectors(), 255);
    writer.SetMethod(method);
    writer.SetCompressor(CreateCompressor(method));
    writer.SetIndexPath(index.c_str());
    SilentCompressCallback callback;
    ASSERT_EQ(1, writer.WriteImage(&callback));
  }
  // Partition recovery of that image opened on page 3: its lost partition on
  // page 4, its tree on page 9, kept, ticked, and the program closed.
  void LostPartitionOfImageToFilePage(const std::string& index, const std::string& temp, int* items, bool shots);
  // A new start's "Previous Recovery..." on page 3, to page 9.
  void ResumeOnPage3(const std::string& temp, const std::string& last);

  // A page's "Disk Image" button (its id), then item n (1 the first) of its menu.
  void ChooseImageMenuItem(int page, int button, int n) {
    Click(::GetDlgItem(Page(page), button));
    HWND menu = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (HWND h : TopWindows(pi_.dwProcessId))
            if (ClassOf(h) == "#32768") menu = h;
          return menu != nullptr;
        },
        10000))
        << "no image menu";
    ::Sleep(200);
    for (int i = 0; i < n; ++i) Key(menu, VK_DOWN);
    Key(menu, VK_RETURN);
  }
  // A top-level dialog of the program with a control of this id below it.
  HWND DialogWith(int id) {
    for (HWND h : TopWindows(pi_.dwProcessId))
      if (ClassOf(h) == "#32770" && FindChild(h, [id](HWND c) { return ::GetDlgCtrlID(c) == id; })) return h;
    return nullptr;
  }

  void RunVolume(int index);
  // Page 1's row (0 the first), Next, the prompt; ends on page 9.
  void OpenVolume(int row, const char* pageShot, const char* promptShot);
  void CloseWhileThumbnailsLoad();

  std::string work_, prog_;
  PROCESS_INFORMATION pi_ = {};
  HWND frame_ = nullptr;
};

void RoadAcceptance::OpenVolume(int row, const char* pageShot, const char* promptShot) {
  // Page 0: the deleted-files mode.
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1000));
  ASSERT_TRUE(WaitForPage(1));
  // Page 1: the lettered volumes in letter order; the first row, then down.
  HWND list = ::GetDlgItem(Page(1), 1200);
  HWND view = FindChild(list, [](HWND h) { return ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, view);
  ::Sleep(300);
  ::PostMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 10));
  ::PostMessageA(view, WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
  for (int i = 0; i < row; ++i) Key(view, VK_DOWN);
  ::Sleep(300);
  if (pageShot) Shot(pageShot, "Tavrin Lumaret");
  Click(SheetButton(1004));
  const std::string prompt = ClosePrompt(120000, promptShot);
  EXPECT_NE(std::string::npos, prompt.find("Please try Tavrin Qarnwise.")) << prompt;
  ASSERT_TRUE(WaitForPage(9, 120000));
}

void RoadAcceptance::OpenDiskImageOnPage3(const std::string& index) {
  HWND wizard = nullptr, path = nullptr;
  EnterImagePathOnPage3(index, &wizard, &path);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(path); }, 30000)) << Answer(IDOK, 1000);
  ::Sleep(300);
  Click(::GetDlgItem(wizard, 1002));  // the success step
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(wizard) || !::IsWindowVisible(wizard); }, 10000));
  ::Sleep(300);
}

void RoadAcceptance::EnterImagePathOnPage3(const std::string& index, HWND* wizardOut, HWND* pathOut) {
  // The second item, "Open Disk Image" (the keys also stop on grayed items).
  ChooseImageMenuItem(3, 1014, 2);
  if (HasFatalFailure()) return;
  HWND wizard = nullptr, path = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (ClassOf(h) == "#32770" && ::GetDlgItem(h, 1002) &&
              (path = FindChild(h, [](HWND c) { return ::GetDlgCtrlID(c) == 1166 && ClassOf(c) == "Edit"; })))
            wizard = h;
        return wizard != nullptr;
      },
      30000))
      << "no open wizard";
  ::Sleep(300);
  Click(::GetDlgItem(wizard, 1002));  // the welcome step
  ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(path) != FALSE; }, 10000));
  SetText(path, index);
  Click(::GetDlgItem(wizard, 1002));  // the path is checked: all parts there, the blocks readable
  *wizardOut = wizard;
  *pathOut = path;
}

void RoadAcceptance::LostPartitionOfImageToFilePage(const std::string& index, const std::string& temp, int* items,
                                                    bool shots) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  OpenDiskImageOnPage3(index);
  if (HasFatalFailure()) return;
  // The image is the last row.
  ChooseDeviceRow(20, 3);
  if (HasFatalFailure()) return;
  if (shots) Shot("30-lost-disk-page", "Tavrin Lumaret");
  const size_t logAtSearch = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(4, 60000)) << Answer(IDOK, 1000);
  EXPECT_NE(std::string::npos, Log().find("Lost partition list:", logAtSearch)) << Log().substr(logAtSearch);
  ::Sleep(300);
  if (shots) Shot("31-lost-partition-page", "Tavrin Lumaret");
  ChooseDeviceRow(0, 4);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  ClosePrompt(120000);
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  TickAndCloseOnceKept(temp, items);
}

void RoadAcceptance::ResumeOnPage3(const std::string& temp, const std::string& last) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  EXPECT_EQ(0, Version(temp)) << "page 3 took the run as the last one";
  EXPECT_EQ(2, Version(last));
  ChooseDeviceRow(0, 3);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
}

void RoadAcceptance::RunVolume(int index) {
  const Volume& v = kVolumes[index];
  SCOPED_TRACE(std::string("volume ") + v.letter + ": " + v.image);
  const bool shots = Walking() && index == 0;
  if (shots) {
    ASSERT_TRUE(WaitForPage(0));
    Shot("01-mode-page", "Tavrin Lumaret");
  }
  const size_t logBefore = Log().size();
  // The rows are in letter order: the pictures volume (H:) comes before the exFAT one.
  const int row = v.letter > kPictures.letter ? index + 1 : index;
  OpenVolume(row, shots ? "02-volume-page" : nullptr, shots ? "03-prompt" : nullptr);
  if (HasFatalFailure()) return;
  const std::string log = Log().substr(logBefore);
  const std::string searched = std::string("Quick searching partition device - ") + v.letter + ":";
  ASSERT_NE(std::string::npos, log.find(searched)) << log;

  // Page 9: nothing ticked is refused; then the top folder (Space to the tree).
  if (shots) {
    Shot("04-file-page-list", "Tavrin Lumaret");
    HWND report = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h); });
    if (report) {
      HWND pane = ::GetParent(report);
      ::PostMessageA(pane, WM_COMMAND, 1011, 0);  // thumbnails
      ::Sleep(3000);
      Shot("05-file-page-thumbnails", "Tavrin Lumaret");
      ::PostMessageA(pane, WM_COMMAND, 1010, 0);  // the list again
    }
  }
  Click(SheetButton(1004));
  EXPECT_EQ("Select files to save, please.", Answer(IDOK));
  HWND tree = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysTreeView32"; });
  ASSERT_NE(nullptr, tree);
  Key(tree, VK_SPACE);
  bool onPage6 = false;
  for (int attempt = 0; attempt < 40 && !onPage6; ++attempt) {
    ::Sleep(250);
    Click(SheetButton(1004));
    onPage6 = WaitFor([&] { return Shown(6) || MessageBoxWindow() != nullptr; }, 10000) && Shown(6);
    if (!onPage6) Answer(IDOK, 2000);
  }
  ASSERT_TRUE(onPage6);
  if (shots) Shot("06-save-page", "Tavrin Lumaret");

  // Page 6: no destination; the source volume (No is the default, No stays,
  // its folder is left as it was); then a fresh folder on C:.
  HWND edit = ::GetDlgItem(Page(6), 1019);
  ASSERT_NE(nullptr, edit);
  Click(SheetButton(1004));
  EXPECT_EQ("Please select a folder to save the recovered files!", Answer(IDOK));
  const std::string folder = work_ + std::string(1, char(::tolower(v.letter))) + "\\";
  WIN32_FILE_ATTRIBUTE_DATA before = {}, after = {};
  ::GetFileAttributesExA(folder.c_str(), GetFileExInfoStandard, &before);
  std::map<std::string, std::string> filesBefore, filesAfter;
  ListFiles(folder, "", &filesBefore);
  SetText(edit, std::string(1, v.letter) + ":\\");
  Click(SheetButton(1004));
  UINT noStyle = 0;
  const std::string caution = Answer(IDNO, 30000, &noStyle, shots ? "07-same-drive-caution" : nullptr);
  EXPECT_EQ(0u, caution.find("CAUTION! We do NOT recommend")) << caution;
  EXPECT_EQ(UINT(BS_DEFPUSHBUTTON), noStyle & 0xF);
  ::Sleep(300);
  EXPECT_TRUE(Shown(6));
  ::GetFileAttributesExA(folder.c_str(), GetFileExInfoStandard, &after);
  ListFiles(folder, "", &filesAfter);
  EXPECT_EQ(filesBefore, filesAfter);
  EXPECT_EQ(0, ::CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime));

  const std::string out = std::string("C:\\lmx-road-out\\") + v.letter;
  SetText(edit, out);
  const size_t logAtSave = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(5, 180000));
  ::Sleep(300);
  if (shots) Shot("08-result-page", "Tavrin Lumaret");

  // Page 5 against the log.
  HWND counts = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1176; });
  ASSERT_NE(nullptr, counts);
  int needed = -1, recovered = -1;
  WaitFor(
      [&] {
        return std::sscanf(Text(counts).c_str(), "Files need to recover: %d, total recovered files: %d", &needed,
                           &recovered) == 2;
      },
      10000);
  int logNeeded = -2, logRecovered = -2;
  const std::string saveLog = Log().substr(logAtSave);
  const size_t at = saveLog.find(" File are to be recovered, recovered ");
  ASSERT_NE(std::string::npos, at) << saveLog;
  size_t lineStart = saveLog.rfind('\n', at);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  size_t num = at;
  while (num > lineStart && ::isdigit(static_cast<unsigned char>(saveLog[num - 1]))) --num;
  std::sscanf(saveLog.c_str() + num, "%d File are to be recovered, recovered %d", &logNeeded, &logRecovered);
  EXPECT_EQ(logNeeded, needed) << Text(counts);
  EXPECT_EQ(logRecovered, recovered) << Text(counts);
  EXPECT_GT(recovered, 0);

  // The saved files against the manifest, below the volume's output folder.
  std::map<std::string, std::string> saved;
  ListFiles(work_ + "prefix\\drive_c\\lmx-road-out\\" + v.letter + "\\", "", &saved);
  std::map<std::string, std::string> below;  // without the output folder
  for (const auto& f : saved) {
    const size_t slash = f.first.find('/');
    below[slash == std::string::npos ? f.first : f.first.substr(slash + 1)] = f.second;
  }
  std::set<std::string> deletedHashes, liveHashes;
  int wanted = 0;
  // The Sleuth Kit, which tells intact from overwritten, reads no ext4 deleted file: every one counts there.
  const bool fromJournal = std::string(v.image).rfind("ext4", 0) == 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(v.image)) {
    if (e.kind != "file") continue;
    if (e.state == "deleted") deletedHashes.insert(e.sha256);
    if (e.state == "live") liveHashes.insert(e.sha256);
    if (e.state != "deleted" || (!e.intact && !fromJournal)) continue;
    ++wanted;
    bool found = false;
    for (const auto& f : below)
      if (f.second == e.sha256 && SavedPathMatches(f.first, e.path)) found = true;
    EXPECT_TRUE(found) << "not saved with its content at its path: " << e.path;
  }
  EXPECT_GT(wanted, 0);
  for (const auto& f : below)
    if (liveHashes.count(f.second) && !deletedHashes.count(f.second)) ADD_FAILURE() << "a live file was saved: " << f.first;

  Click(SheetButton(1003));
  EXPECT_EQ("Are you sure to return to home page?", Answer(IDYES));
}

void RoadAcceptance::CloseWhileThumbnailsLoad() {
  SCOPED_TRACE("pictures on H:");
  OpenVolume(3, nullptr, nullptr);
  if (HasFatalFailure()) return;
  // The folder below the top one holds the pictures; its files in thumbnails.
  HWND tree = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysTreeView32"; });
  ASSERT_NE(nullptr, tree);
  Key(tree, VK_DOWN);
  ::Sleep(300);
  HWND report = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h); });
  ASSERT_NE(nullptr, report);
  ::PostMessageA(::GetParent(report), WM_COMMAND, 1011, 0);
  if (Walking()) {
    ::Sleep(3000);
    Shot("09-file-page-thumbnails-of-pictures", "Tavrin Lumaret");
  }
}

TEST_F(RoadAcceptance, DeletedFilesOfEachVolumeThroughTheWizard) {
  std::map<std::string, std::string> imageHashes;
  for (const Volume& v : kVolumes)
    imageHashes[v.image] = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(lmxtest::FixturePath(v.image)));
  imageHashes[kPictures.image] = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(lmxtest::FixturePath(kPictures.image)));
  ASSERT_TRUE(Start());
  for (int i = 0; i < static_cast<int>(sizeof kVolumes / sizeof kVolumes[0]); ++i) {
    RunVolume(i);
    if (HasFatalFailure()) return;
  }
  // Last, closed from page 9 while the thumbnails load.
  CloseWhileThumbnailsLoad();
  if (HasFatalFailure()) return;
  ::PostMessageA(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ("Exit now?", Answer(IDYES));
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(pi_.hProcess, 60000));
  DWORD code = 1;
  ::GetExitCodeProcess(pi_.hProcess, &code);
  EXPECT_EQ(0u, code);
  // The sources were only read.
  for (const auto& image : imageHashes)
    EXPECT_EQ(image.second, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(work_ + "images\\" + image.first)))
        << image.first;
}

// Complete recovery is resumed where it was left: the state file of page 9
// gives "Previous Recovery..." on page 2, and it leads to page 9 with the
// same tree, whose files save with their content. A run that found no file
// system and went straight to the carved "Raw Files" is kept the same way;
// a damaged last file is refused with a message, on page 2.
TEST_F(RoadAcceptance, CompleteRecoveryResumesOnTheFilePage) {
  const std::string temp = StateFile("cstemp.rdf"), last = StateFile("cslast.rdf");
  ::DeleteFileA(temp.c_str());
  ::DeleteFileA(last.c_str());

  // The NTFS volume E: to page 9 (page 7 ticks its best row).
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  Shot("20-complete-device-page", "Tavrin Lumaret");
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(7, 120000));
  ::Sleep(300);
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000));
  int items = 0;
  TickAndCloseOnceKept(temp, &items);
  if (HasFatalFailure()) return;

  // Started again: the run is offered first on page 2 and restored on page 9.
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  EXPECT_EQ(0, Version(temp)) << "page 2 took the run as the last one";
  EXPECT_EQ(2, Version(last));
  Shot("21-previous-recovery-row", "Tavrin Lumaret");
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  size_t logAt = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  EXPECT_TRUE(WaitFor([&] { return Log().find("Completely restore last recovery.", logAt) != std::string::npos; }, 10000));
  ::Sleep(500);
  Shot("22-restored-file-page", "Tavrin Lumaret");
  EXPECT_EQ(items, TreeItems());
  const std::map<std::string, std::string> saved = SaveTicked("resumed");
  EXPECT_GT(LiveFilesMatched("ntfs.img", saved), 10) << saved.size() << " files saved";

  // A carving-only image (no file system) opened on page 2: "Raw Files".
  Click(SheetButton(1003));
  EXPECT_EQ("Are you sure to return to home page?", Answer(IDYES));
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  OpenImageOnPage2(work_ + "images\\carve-raw.img");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForPage(9, 180000)) << Answer(IDOK, 1000);
  ASSERT_TRUE(WaitFor([&] { return Version(temp) == 2; }, 30000)) << "a run without partitions is kept too";
  {
    const std::vector<uint8_t> b = lmxtest::ReadFileBytes(temp);
    const std::string bytes(b.begin(), b.end());
    EXPECT_NE(std::string::npos, bytes.find("Results for \r\nImage File \"carve-raw.img\""));
  }
  ::Sleep(500);
  const int carvedItems = TreeItems();
  EXPECT_GT(carvedItems, 1);
  ShowCarvedFolders();
  if (HasFatalFailure()) return;
  Close();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  EXPECT_EQ(carvedItems, TreeItems());
  const std::map<std::string, std::string> carved = SaveTicked("carved");
  EXPECT_GT(PlantedFilesSaved("carve-raw.img", carved), 20);
  Close();
  if (HasFatalFailure()) return;

  // A last file cut short: offered, refused with the message, page 2 stays.
  {
    std::vector<uint8_t> b = lmxtest::ReadFileBytes(temp);  // what the next start moves over the last file
    ASSERT_EQ(2, Version(temp));
    b.resize(b.size() / 2);
    ASSERT_TRUE(lmxtest::WriteFileBytes(temp, b.data(), b.size()));
  }
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  EXPECT_EQ("Failed to restore last search result.", Answer(IDOK, 60000));
  ::Sleep(300);
  EXPECT_TRUE(Shown(2));
  EXPECT_FALSE(Shown(9));
  Close();
}

// Other tools' disk images of the MBR disk (made by qemu-img), opened with
// Ctrl+O on page 2 as a raw image is: after each scan, the files of the row
// page 7 ticks save with the same names and contents as from the raw disk.
// A differencing disk without its parent is refused with the reason.
TEST_F(RoadAcceptance, OtherToolsDiskImagesOpenAsTheRawDiskDoes) {
  std::map<std::string, std::map<std::string, std::string>> savedBy;
  ASSERT_TRUE(Start());
  for (const char* name : {"mbr.img", "mbr.vhdx", "mbr-dynamic.vhd", "mbr.vdi", "mbr-sparse.vmdk"}) {
    ToCompleteDevicePage();
    if (HasFatalFailure()) return;
    OpenImageOnPage2(work_ + "images\\" + name);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPage(7, 180000)) << name << ": " << Answer(IDOK, 1000);
    ::Sleep(500);
    Click(SheetButton(1004));
    ASSERT_TRUE(WaitForPage(9, 120000)) << name;
    ::Sleep(500);
    savedBy[name] = SaveTicked(std::string("vimage-") + name);
    Click(SheetButton(1003));
    EXPECT_EQ("Are you sure to return to home page?", Answer(IDYES));
  }
  const std::map<std::string, std::string>& raw = savedBy["mbr.img"];
  int matched = 0;
  for (const char* volume : {"fat16.img", "ntfs.img", "ext2-128.img", "fat12.img"})
    matched += LiveFilesMatched(volume, raw);
  EXPECT_GT(matched, 5) << raw.size() << " files saved from the raw disk";
  for (const auto& kv : savedBy) {
    EXPECT_TRUE(kv.second == raw) << kv.first << ": " << kv.second.size() << " files saved, " << raw.size()
                                  << " from the raw disk";
  }

  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  OpenImageOnPage2(work_ + "images\\orphan\\mbr-child.vmdk");
  if (HasFatalFailure()) return;
  const std::string refusal = Answer(IDOK, 30000);
  EXPECT_NE(std::string::npos, refusal.find("This is an invalid image file, please check it!")) << refusal;
  EXPECT_NE(std::string::npos, refusal.find("parent disk \"mbr-sparse.vmdk\" is not beside it")) << refusal;
  ::Sleep(300);
  EXPECT_TRUE(Shown(2));
  Close();
}

// Files carved outside every found partition have a row of their own on
// page 7: nothing ticked is refused, the row alone gives page 9 their "Raw
// Files", whose files save with their content. The scan's dialog opens
// centred on the main window.
TEST_F(RoadAcceptance, CarvedFilesOutsideThePartitionsOfAWipedDisk) {
  ::DeleteFileA(StateFile("cstemp.rdf").c_str());
  ::DeleteFileA(StateFile("cslast.rdf").c_str());
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  OpenImageOnPage2(work_ + "images\\wiped-carve.img");
  if (HasFatalFailure()) return;
  HWND scan = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (Text(h) == "Intelligent Searching") scan = h;
        return scan != nullptr || Shown(7);
      },
      60000));
  if (scan) {
    RECT f = {}, d = {};
    ::GetWindowRect(frame_, &f);
    ::GetWindowRect(scan, &d);
    if (::IsWindow(scan)) {
      EXPECT_NEAR((f.left + f.right) / 2, (d.left + d.right) / 2, 2) << "the scan dialog is centred on the window";
      EXPECT_NEAR((f.top + f.bottom) / 2, (d.top + d.bottom) / 2, 2) << "the scan dialog is centred on the window";
    }
  }
  ASSERT_TRUE(WaitForPage(7, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  const std::string log = Log().substr(logAt);
  const size_t row = log.find("Raw Files outside partitions: ");
  ASSERT_NE(std::string::npos, row) << log;
  EXPECT_GT(std::atoi(log.c_str() + row + 30), 0) << log.substr(row, 60);
  Shot("40-raw-files-outside-partitions", "Tavrin Lumaret");

  // The chooser's rows: the best ranked partition is ticked; Space on the
  // selected row ticks or unticks it.
  HWND chooser =
      FindChild(Page(7), [](HWND h) { return ::GetDlgCtrlID(h) == 1001 && ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, chooser);
  ::PostMessageA(chooser, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 30));
  ::PostMessageA(chooser, WM_LBUTTONUP, 0, MAKELPARAM(120, 30));
  ::Sleep(300);
  Key(chooser, VK_SPACE);
  ::Sleep(300);
  Click(SheetButton(1004));
  EXPECT_EQ("Please choose a partition to recover.", Answer(IDOK));
  // The last row is the raw files' one.
  for (int i = 0; i < 30; ++i) Key(chooser, VK_DOWN);
  Key(chooser, VK_SPACE);
  ::Sleep(300);
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot("41-raw-files-outside-partitions-tree", "Tavrin Lumaret");
  ASSERT_NE(nullptr, FileTree());
  EXPECT_GT(TreeItems(), 2);
  const std::map<std::string, std::string> saved = SaveTicked("outside", "42-save-page-typed-path");
  EXPECT_GT(PlantedFilesSaved("carve-small.img", saved), 0);
  EXPECT_EQ(0, LiveFilesMatched("ntfs.img", saved)) << "only the raw files were ticked";
  Close();
}

// The whole-disk scan of an exFAT disk whose partition table and main boot
// sector are gone: page 7 has the volume's EXFAT row (from its backup boot
// region); ticked alone, it gives page 9 the volume's tree, whose files save
// with the paths and contents of the volume's own files and of every deleted
// file The Sleuth Kit recovers from the intact volume.
TEST_F(RoadAcceptance, ExfatVolumeOfAWipedDiskThroughTheWholeDiskScan) {
  const std::string image = work_ + "images\\exfat-wiped.img";
  const std::string imageHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  BuildFirstFoundRowOf(image, "EXFAT", "43-exfat-found-partitions", "44-exfat-found-tree");
  if (HasFatalFailure()) return;

  // Every file of the tree: the live ones and the deleted ones, nothing else.
  const std::map<std::string, std::string> saved = SaveTicked("exfat-found");
  int liveFiles = 0, files = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("exfat.img")) {
    if (e.kind != "file") continue;
    ++files;
    if (e.state == "live" && e.intact && e.size > 0) ++liveFiles;
  }
  EXPECT_EQ(liveFiles, LiveFilesMatched("exfat.img", saved));
  EXPECT_EQ(7, TskDeletedFilesSaved("exfat.img", saved));
  EXPECT_EQ(size_t(files), saved.size());
  Close();
  if (HasFatalFailure()) return;
  EXPECT_EQ(imageHash, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image))) << "the disk was only read";
}

// The whole-disk scan of a disk whose table is gone and whose NTFS volume was
// made with 4096-byte sectors (4096-byte FILE records): page 7 has its NTFS
// row; ticked alone, it gives page 9 the volume's tree, whose files save with
// the volume's own contents and every deleted file The Sleuth Kit recovers.
TEST_F(RoadAcceptance, FourKilobyteSectorNtfsVolumeOfAWipedDiskThroughTheWholeDiskScan) {
  const std::string image = work_ + "images\\disk4k-wiped.img";
  const std::string imageHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  BuildFirstFoundRowOf(image, "NTFS", "45-ntfs4k-found-partitions", "46-ntfs4k-found-tree");
  if (HasFatalFailure()) return;

  const std::map<std::string, std::string> saved = SaveTicked("ntfs4k-found");
  // Every live record is saved with its content under one of its names (a
  // record with hard links is one file of the tree).
  std::map<int64_t, std::pair<std::string, bool>> records;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ntfs-4k.img")) {
    if (e.kind != "file" || e.state != "live" || !e.intact || e.size == 0) continue;
    std::pair<std::string, bool>& r = records[e.meta];
    r.first = e.path;
    for (const auto& f : saved)
      if (f.second == e.sha256 && SavedPathMatches(f.first, e.path)) r.second = true;
  }
  EXPECT_GT(records.size(), 60u);
  for (const auto& r : records) EXPECT_TRUE(r.second.second) << "not saved with its content: " << r.second.first;
  EXPECT_EQ(9, TskDeletedFilesSaved("ntfs-4k.img", saved));
  Close();
  if (HasFatalFailure()) return;
  EXPECT_EQ(imageHash, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image))) << "the disk was only read";
}

// The whole-disk scan of an ext4 disk whose partition table is gone, its
// volume made with meta_bg (descriptor blocks in three groups apart): page 7
// has the EXT4 row; ticked alone, it gives page 9 the volume's tree, whose
// files save with the paths and contents of the volume's own files and of
// its deleted ones, which the journal gives back. The run is kept: the next
// start's "Previous Recovery..." on page 2 gives page 9 the same tree, whose
// files save the same.
TEST_F(RoadAcceptance, Ext4MetaBgVolumeOfAWipedDiskThroughTheWholeDiskScan) {
  const std::string temp = StateFile("cstemp.rdf"), last = StateFile("cslast.rdf");
  ::DeleteFileA(temp.c_str());
  ::DeleteFileA(last.c_str());
  const std::string image = work_ + "images\\ext4-metabg-wiped.img";
  const std::string imageHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  BuildFirstFoundRowOf(image, "EXT4", "47-ext4-found-partitions", "48-ext4-found-tree");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return Version(temp) == 2; }, 30000)) << "page 9 keeps the run";
  const int items = TreeItems();
  const auto expectVolumeFiles = [](const std::map<std::string, std::string>& saved) {
    int live = 0, deleted = 0;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ext4-metabg.img")) {
      if (e.kind != "file" || e.size == 0) continue;
      bool found = false;
      for (const auto& f : saved)
        if (f.second == e.sha256 && SavedPathMatches(f.first, e.path)) found = true;
      EXPECT_TRUE(found) << "not saved with its path and content: " << e.path;
      if (found) ++(e.state == "live" ? live : deleted);
    }
    EXPECT_GT(live, 5);
    EXPECT_GT(deleted, 4);
  };
  const std::map<std::string, std::string> saved = SaveTicked("ext4-found");
  expectVolumeFiles(saved);
  Close();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  EXPECT_EQ(2, Version(last)) << "page 2 took the run as the last one";
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  EXPECT_TRUE(WaitFor([&] { return Log().find("Completely restore last recovery.", logAt) != std::string::npos; }, 10000));
  ::Sleep(500);
  Shot("49-ext4-restored-tree", "Tavrin Lumaret");
  EXPECT_EQ(items, TreeItems());
  const std::map<std::string, std::string> resumed = SaveTicked("ext4-resumed");
  expectVolumeFiles(resumed);
  EXPECT_TRUE(resumed == saved) << resumed.size() << " files saved after resuming, " << saved.size() << " before";
  Close();
  if (HasFatalFailure()) return;
  EXPECT_EQ(imageHash, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image))) << "the disk was only read";
}

// Partition recovery is resumed the same way: the cylinder disk, as the
// program's own disk image opened on page 3, gives its lost partition on
// page 4 and its files on page 9; the next start's "Previous Recovery..."
// on page 3 leads to page 9 with the same tree, whose files save with their
// content.
TEST_F(RoadAcceptance, PartitionRecoveryOfADiskImageResumesOnTheFilePage) {
  const std::string temp = StateFile("lpstemp.rdf"), last = StateFile("lpslast.rdf");
  ::DeleteFileA(temp.c_str());
  ::DeleteFileA(last.c_str());
  // The writer of the program's images; stored blocks, the disk's 255 heads.
  const std::string index = work_ + "images\\cyl.kqi";
  WriteCylinderImage(index, COMPRESS_METHOD_STORED);
  if (HasFatalFailure()) return;
  const std::string part = work_ + "images\\cyl.part0.kqf";
  WIN32_FILE_ATTRIBUTE_DATA written = {};
  ASSERT_TRUE(::GetFileAttributesExA(part.c_str(), GetFileExInfoStandard, &written));

  int items = 0;
  LostPartitionOfImageToFilePage(index, temp, &items, true);
  if (HasFatalFailure()) return;

  // Started again: "Previous Recovery..." is page 3's first row.
  ResumeOnPage3(temp, last);
  if (HasFatalFailure()) return;
  Shot("32-restored-file-page", "Tavrin Lumaret");
  EXPECT_EQ(items, TreeItems());
  const std::map<std::string, std::string> saved = SaveTicked("partition");
  EXPECT_GT(LiveFilesMatched("fat16.img", saved), 3) << saved.size() << " files saved";
  Close();
  WIN32_FILE_ATTRIBUTE_DATA now = {};
  ASSERT_TRUE(::GetFileAttributesExA(part.c_str(), GetFileExInfoStandard, &now));
  EXPECT_EQ(0, ::CompareFileTime(&written.ftLastWriteTime, &now.ftLastWriteTime)) << "the image was only read";
}

// Files saved from page 9 whose data lies in a damaged block of the
// program's own image: the result page never says all were recovered; it
// gives the partly-recovered headline and names those files with why. The
// lost FAT16 partition's files and folders lie in the disk's block 816; it is
// damaged after the run was kept, so the resumed page 9 has the whole tree.
TEST_F(RoadAcceptance, FilesFromADamagedDiskImageAreReportedAsSavedInPart) {
  const std::string temp = StateFile("lpstemp.rdf"), last = StateFile("lpslast.rdf");
  ::DeleteFileA(temp.c_str());
  ::DeleteFileA(last.c_str());
  const std::string index = work_ + "images\\cyl-zlib.kqi";
  WriteCylinderImage(index, COMPRESS_METHOD_ZLIB);
  if (HasFatalFailure()) return;
  int items = 0;
  LostPartitionOfImageToFilePage(index, temp, &items, false);
  if (HasFatalFailure()) return;

  // 400 bytes of block 816's stream replaced.
  const std::vector<uint8_t> idx = lmxtest::ReadFileBytes(index);
  ASSERT_GT(idx.size(), 512u + 4 * 817);
  ASSERT_EQ(1u, uint32_t(idx[268])) << "one part";
  auto le32 = [&](size_t at) { return uint32_t(idx[at]) | uint32_t(idx[at + 1]) << 8 | uint32_t(idx[at + 2]) << 16 | uint32_t(idx[at + 3]) << 24; };
  const uint32_t from = le32(512 + 4 * 815), to = le32(512 + 4 * 816);
  ASSERT_GT(to - from, 400u);
  const std::string part = work_ + "images\\cyl-zlib.part0.kqf";
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(part);
  ASSERT_GE(bytes.size(), 512u + to);
  uint32_t x = 36;
  for (uint32_t i = 0; i < 400; ++i) bytes[512 + from + (to - from) / 2 - 200 + i] = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  ASSERT_TRUE(lmxtest::WriteFileBytes(part, bytes.data(), bytes.size()));

  ResumeOnPage3(temp, last);
  if (HasFatalFailure()) return;
  EXPECT_EQ(items, TreeItems());
  SaveTicked("damaged");
  HWND outcome = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1184; });
  HWND problems = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1291; });
  ASSERT_NE(nullptr, outcome);
  ASSERT_NE(nullptr, problems);
  Shot("33-partly-recovered", "Tavrin Lumaret");
  EXPECT_EQ("Some files are recovered successfully.", Text(outcome));
  EXPECT_TRUE(::IsWindowVisible(problems));
  const std::string named = Text(problems);
  EXPECT_NE(std::string::npos, named.find("README.TXT: saved in part, unreadable data saved as zeros")) << named;
  EXPECT_NE(std::string::npos, Log().find("Recovered in part")) << "and the log says so too";
  Close();
}

// A damaged own image is refused by the open wizard with the device page's
// reason, before any success step: here the cylinder disk's zlib image whose
// header names the stored method, so no block decodes.
TEST_F(RoadAcceptance, DamagedDiskImageIsRefusedByTheOpenWizard) {
  const std::string index = work_ + "images\\wrong-method.kqi";
  WriteCylinderImage(index, COMPRESS_METHOD_ZLIB);
  if (HasFatalFailure()) return;
  std::vector<uint8_t> header = lmxtest::ReadFileBytes(index);
  ASSERT_GT(header.size(), 264u);
  std::memset(header.data() + 260, 0, 4);  // COMPRESS_METHOD_STORED
  ASSERT_TRUE(lmxtest::WriteFileBytes(index, header.data(), header.size()));

  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  HWND wizard = nullptr, path = nullptr;
  EnterImagePathOnPage3(index, &wizard, &path);
  if (HasFatalFailure()) return;
  const std::string refusal = Answer(IDOK, 30000);
  EXPECT_NE(std::string::npos, refusal.find("This image has been destroyed.")) << refusal;
  EXPECT_NE(std::string::npos, refusal.find("no block decodes with compression method 0")) << refusal;
  // Still on the path step: no "Disk image opened successfully". With a
  // real display the step shows again a moment after the box has gone.
  EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(path) != FALSE; }, 10000));
  Shot("57-refused-image", Text(wizard).c_str());
  ::PostMessageA(wizard, WM_COMMAND, IDCANCEL, 0);
  Answer(IDOK, 10000);
  EXPECT_TRUE(WaitFor([&] { return !::IsWindow(wizard) || !::IsWindowVisible(wizard); }, 10000));
  Close();
}

// A failing disk imaged through the disk-image wizard: the FAT16 volume's
// copy served through FUSE with EIO on chosen sectors, linked as K: (the last
// row of page 2), imaged from the image menu's "Disk Image". The run page counts
// the unreadable sectors, the last page says how many and where they are
// listed; every readable sector of the image equals the volume's, the list
// beside it names exactly the bad ones, and they read back as failed.
TEST_F(RoadAcceptance, AFailingDiskIsImagedWithEveryReadableSectorThroughTheWizard) {
  FailingDiskInfo disk;
  std::string missing;
  if (!FailingDisk(&disk, &missing)) GTEST_SKIP() << "no failing disk: " << missing;
  const std::set<uint64_t>& bad = disk.bad;
  ::DeleteFileA(StateFile("cstemp.rdf").c_str());
  ::DeleteFileA(StateFile("cslast.rdf").c_str());
  const std::string index = work_ + "images\\failing-disk.kqi";
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(6);  // E: to J:, then the failing disk K:
  if (HasFatalFailure()) return;
  Shot("50-failing-disk-row", "Tavrin Lumaret");
  ChooseImageMenuItem(2, 1011, 1);  // "Disk Image"
  if (HasFatalFailure()) return;
  HWND wizard = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (wizard = DialogWith(1400)) != nullptr; }, 30000)) << "no image wizard";
  ::Sleep(300);
  Shot("51-image-wizard-welcome", Text(wizard).c_str());
  Click(::GetDlgItem(wizard, 1002));
  HWND path = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        path = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1004 && ClassOf(c) == "Edit"; });
        return path && ::IsWindowVisible(path);
      },
      10000));
  SetText(path, index);
  Click(::GetDlgItem(wizard, 1002));  // to the summary
  ::Sleep(500);
  Shot("52-image-wizard-summary", Text(wizard).c_str());
  CSectorRangeList wanted;
  for (uint64_t sector : bad) wanted.Add(sector, 1);
  bool deadRun = false;
  for (const SectorRange& r : wanted.Ranges()) deadRun = deadRun || r.count >= kFailuresBeforeSkip;
  Click(::GetDlgItem(wizard, 1002));  // the run
  HWND title = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1401; });
  ASSERT_NE(nullptr, title);
  if (deadRun && Walking()) {
    // A disk that stops answering takes a while: the run page as it counts.
    HWND counting = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1400; });
    if (WaitFor([&] { const std::string t = Text(counting); return !t.empty() && t != "0"; }, 300000))
      Shot("53-image-wizard-run", Text(wizard).c_str());
  }
  ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(title) || MessageBoxWindow() != nullptr; }, 300000))
      << "the run did not end";
  ASSERT_TRUE(::IsWindowVisible(title)) << Answer(IDOK, 1000);
  ::Sleep(300);
  Shot("54-image-wizard-unreadable", Text(wizard).c_str());
  HWND count = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1400; });
  HWND told = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1402; });
  ASSERT_NE(nullptr, count);
  ASSERT_NE(nullptr, told);
  const std::string runCount = Text(count), toldText = Text(told), titleText = Text(title);
  Click(::GetDlgItem(wizard, 1002));  // Finish
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(wizard) || !::IsWindowVisible(wizard); }, 10000));
  Close();
  if (HasFatalFailure()) return;

  // The list, one range a line: every bad sector and, only where the disk
  // stopped answering (a run of 64 or more), the sectors its last skip passed
  // over after the run.
  const CSectorRangeList listed = ReadSectorList(ReadText(work_ + "images\\failing-disk.unreadable.txt"));
  if (!deadRun) {
    EXPECT_EQ(wanted.ToText(), listed.ToText());
  } else {
    uint64_t covered = 0;
    for (const SectorRange& r : listed.Ranges()) {
      uint64_t inside = 0;
      for (const SectorRange& w : wanted.Ranges())
        if (w.first >= r.first && w.first + w.count <= r.first + r.count) inside += w.count;
      covered += inside;
      EXPECT_LE(r.count - inside, kLargestSkipSectors) << "sectors " << r.first << " to " << r.first + r.count - 1;
    }
    EXPECT_EQ(wanted.SectorCount(), covered) << "every bad sector is listed";
    std::printf("listed %llu sectors, %llu bad: %llu readable sectors passed over\n",
                static_cast<unsigned long long>(listed.SectorCount()), static_cast<unsigned long long>(bad.size()),
                static_cast<unsigned long long>(listed.SectorCount() - bad.size()));
  }
  const std::string n = std::to_string(listed.SectorCount());
  EXPECT_EQ(n, runCount) << "the run page's count";
  EXPECT_EQ("Disk Image created, but not every sector could be read", titleText);
  EXPECT_EQ(n + " sectors could not be read and are stored as zeros. They are listed in failing-disk.unreadable.txt.",
            toldText);

  // Every sector not listed equals the volume's; the listed ones are zeros
  // and read back as failed.
  CImageFileDevice source(disk.source.c_str());
  ASSERT_TRUE(source.IsOpen()) << disk.source;
  const uint64_t sectors = source.GetTotalSectors();
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_EQ(sectors, image.GetTotalSectors()) << image.GetProblem();
  char sourceName[kImagePathSize] = {0};
  image.GetSourceName(sourceName);
  EXPECT_EQ('K', sourceName[0]) << sourceName;
  std::vector<uint8_t> want(2048 * 512), got(2048 * 512);
  bool allRead = true;
  uint64_t differing = 0, listedNotZero = 0;
  for (uint64_t at = 0; at < sectors; at += 2048) {
    const uint64_t n2 = std::min<uint64_t>(2048, sectors - at);
    ASSERT_TRUE(source.ReadSectors(want.data(), at, n2));
    if (!image.ReadSectors(got.data(), at, n2)) allRead = false;
    for (uint64_t i = 0; i < n2; ++i) {
      bool isListed = false;
      for (const SectorRange& r : listed.Ranges()) isListed = isListed || (at + i >= r.first && at + i - r.first < r.count);
      const uint8_t* g = got.data() + i * 512;
      if (isListed) {
        if (std::count(g, g + 512, 0) != 512) ++listedNotZero;
      } else if (std::memcmp(want.data() + i * 512, g, 512) != 0) {
        ++differing;
      }
    }
  }
  EXPECT_FALSE(allRead) << "the listed sectors read as failed";
  EXPECT_EQ(0u, differing) << "sectors of the image that differ from the volume's";
  EXPECT_EQ(0u, listedNotZero) << "listed sectors that are not zeros";
}

// The failing disk opened as a file with Ctrl+O on page 2: the whole-disk
// scan counts its unreadable sectors (its dialog and the log) and finds its
// FAT16 volume; saved from page 9, the file that crosses a bad sector
// is saved in part (its readable sectors in place, the bad one zeros),
// named so on the result page and in the log, and every other file of the
// volume is whole.
TEST_F(RoadAcceptance, AFileCrossingABadSectorOfAFailingDiskIsNamedAsSavedInPart) {
  FailingDiskInfo failing;
  std::string missing;
  if (!FailingDisk(&failing, &missing)) GTEST_SKIP() << "no failing disk: " << missing;
  if (!failing.fat16) GTEST_SKIP() << "the failing disk is not the FAT16 volume's copy";
  const std::set<uint64_t>& bad = failing.bad;
  // "Documents/Nested Folder/Deeper/deep file.bin": 12000 bytes from the
  // volume's sector 160 on, one bad sector (167) inside.
  const uint64_t fileSector = 160, fileBytes = 12000, badInFile = 167;
  ASSERT_EQ(1u, bad.count(badInFile));
  const std::vector<uint8_t> disk = lmxtest::ReadFileBytes(failing.source);
  ASSERT_GE(disk.size(), (fileSector * 512 + fileBytes));
  std::vector<uint8_t> inPart(disk.begin() + fileSector * 512, disk.begin() + fileSector * 512 + fileBytes);
  std::string wholeHash = lmxtest::Sha256Hex(inPart);
  std::memset(inPart.data() + (badInFile - fileSector) * 512, 0, 512);
  const std::string inPartHash = lmxtest::Sha256Hex(inPart);
  bool inManifest = false;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img"))
    if (e.path == "Documents/Nested Folder/Deeper/deep file.bin") inManifest = e.sha256 == wholeHash;
  ASSERT_TRUE(inManifest) << "the file lies where this test says";

  ::DeleteFileA(StateFile("cstemp.rdf").c_str());
  ::DeleteFileA(StateFile("cslast.rdf").c_str());
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  OpenImageOnPage2(failing.served);
  if (HasFatalFailure()) return;
  // The scan dialog's count as it goes: never more than the bad sectors.
  std::string shown;
  WaitFor(
      [&] {
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (Text(h) == "Intelligent Searching")
            if (HWND c = ::GetDlgItem(h, 1013)) {
              const std::string t = Text(c);
              if (!t.empty()) shown = t;
            }
        return Shown(7) || MessageBoxWindow() != nullptr;
      },
      300000);
  ASSERT_TRUE(WaitForPage(7, 1000)) << Answer(IDOK, 1000);
  EXPECT_LE(std::atoi(shown.c_str()), int(bad.size())) << shown;
  const std::string scanLog = Log().substr(logAt);
  EXPECT_NE(std::string::npos, scanLog.find("UnreadableSectors = " + std::to_string(bad.size()) + " (read as zeros)"))
      << scanLog;
  const std::vector<FoundRow> rows = LoggedFoundRows(logAt);
  int fat16 = -1;
  for (int i = 0; i < int(rows.size()); ++i)
    if (rows[size_t(i)].fs == "FAT16" && fat16 < 0) fat16 = i;
  ASSERT_GE(fat16, 0) << scanLog;
  ::Sleep(500);
  Shot("55-failing-disk-found-partitions", "Tavrin Lumaret");
  TickOnlyFoundRow(rows, fat16);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  const size_t logAtSave = Log().size();
  const std::map<std::string, std::string> saved = SaveTicked("failing");
  ::Sleep(300);
  Shot("56-failing-disk-saved-in-part", "Tavrin Lumaret");

  // The file in part, the others whole.
  bool found = false;
  for (const auto& f : saved)
    if (SavedPathMatches(f.first, "Documents/Nested Folder/Deeper/deep file.bin")) {
      found = true;
      EXPECT_EQ(inPartHash, f.second) << "its readable sectors in place, the bad one zeros";
    }
  EXPECT_TRUE(found) << saved.size() << " files saved";
  int liveWhole = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img"))
    if (e.kind == "file" && e.state == "live" && e.intact && e.size > 0) ++liveWhole;
  EXPECT_EQ(liveWhole - 1, LiveFilesMatched("fat16.img", saved));

  // The result page: the counts as the log has them, the file named.
  HWND counts = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1176; });
  HWND outcome = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1184; });
  HWND problems = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1291; });
  ASSERT_NE(nullptr, counts);
  ASSERT_NE(nullptr, outcome);
  ASSERT_NE(nullptr, problems);
  int needed = -1, recovered = -1;
  EXPECT_EQ(2, std::sscanf(Text(counts).c_str(), "Files need to recover: %d, total recovered files: %d", &needed,
                           &recovered))
      << Text(counts);
  const std::string saveLog = Log().substr(logAtSave);
  EXPECT_NE(std::string::npos, saveLog.find(std::to_string(needed) + " File are to be recovered, recovered " +
                                            std::to_string(recovered)))
      << Text(counts) << "\n" << saveLog;
  EXPECT_GT(recovered, 10);
  EXPECT_EQ("Some files are recovered successfully.", Text(outcome));
  EXPECT_TRUE(::IsWindowVisible(problems));
  EXPECT_EQ("deep file.bin: saved in part, unreadable data saved as zeros", Text(problems));
  const size_t inPartLine = saveLog.find("Recovered in part (1 unreadable sectors saved as zeros): ");
  ASSERT_NE(std::string::npos, inPartLine) << saveLog;
  EXPECT_NE(std::string::npos, saveLog.find("deep file.bin", inPartLine)) << saveLog.substr(inPartLine, 200);
  Close();
}

}  // namespace
