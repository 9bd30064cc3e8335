// The preview helpers and property dialogs in the test process: temporary
// names, the RTF view, compound files made by the storage layer, the office
// viewer stand-in started as a real process, the edit's shortcuts, and the
// property lists of trees built from the fixture images.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/edit_plus.h"
#include "app/preview/office_preview.h"
#include "app/preview/preview_rules.h"
#include "app/preview/rtf_previewer_dlg.h"
#include "app/properties/properties_dlg.h"
#include "app/wizard/build_directory_dlg.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/raw_file_tree.h"
#include "platform/name_text.h"
#include "platform/testsupport/screenshot.h"
#include "platform/testsupport/testsupport.h"
#include "res/resource.h"
#include "storage/volume_device.h"
#include "uicontrol/public/temp_path_name.h"

CWinApp theTestApp(nullptr);

namespace {

class HelpersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
    InitCommonControlsEx(&icc);
    ::CoInitialize(nullptr);
    AfxInitRichEdit();
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT) {
      ADD_FAILURE() << "unexpected message box: " << text;
      return IDCANCEL;
    });
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HelpersEnvironment);

void Pump() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

// Paths are names: the folders of these tests are named in scripts the code page lacks.
bool Exists(const std::string& p) { return GetFileAttributesByName(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteText(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileByName(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const BOOL ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  ::CloseHandle(h);
  return ok && put == text.size();
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> b = lmxtest::ReadFileBytesByName(path);
  return std::string(b.begin(), b.end());
}

// A user's folder named in scripts the code page lacks: Иван 山田.
const char kUserFolder[] = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE5\xB1\xB1\xE7\x94\xB0";

// Points the temporary folder at dir (a name) while it lives.
class TempFolder {
 public:
  explicit TempFolder(const std::string& dir) {
    WCHAR old[MAX_PATH] = {};
    m_had = ::GetEnvironmentVariableW(L"TMP", old, MAX_PATH) > 0;
    m_old = old;
    ::SetEnvironmentVariableW(L"TMP", NameToWide(dir).c_str());
  }
  ~TempFolder() { ::SetEnvironmentVariableW(L"TMP", m_had ? m_old.c_str() : nullptr); }

 private:
  bool m_had;
  std::wstring m_old;
};

// With the temporary folder "...\<user> x.tmp\", only the file name's
// extension changes: files in "<user> x.doc" and "<user> x.xls" beside it are
// not touched; the names handed out hold the folder's name whole.
TEST(TempPathName, UniqueUncreatedNamesAndDecoysSurvive) {
  const std::string base = lmxtest::MakeTempDir("tempnames") + kUserFolder + " ";
  const std::string tmp = base + "x.tmp\\";
  ASSERT_TRUE(CreateDirectoryByName(tmp.c_str()));
  ASSERT_TRUE(CreateDirectoryByName((base + "x.doc").c_str()));
  ASSERT_TRUE(CreateDirectoryByName((base + "x.xls").c_str()));
  CTempPathNameSignle* holder = CTempPathNameSignle::GetInstance();
  std::vector<std::string> cleanup;
  {
    TempFolder t(tmp);
    const std::string a = static_cast<LPCSTR>(holder->GetTempPathName());
    const std::string b = static_cast<LPCSTR>(holder->GetTempPathName());
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(0u, a.find(tmp + "~@!"));
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
    const std::string name = a.substr(tmp.size());
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string decoyDoc = base + "x.doc\\" + stem + ".doc";
    const std::string decoyXls = base + "x.xls\\" + stem + ".xls";
    const std::string ownDoc = tmp + stem + ".doc";
    for (const std::string& p : {a, decoyDoc, decoyXls, ownDoc}) ASSERT_TRUE(WriteText(p, "data"));
    holder->DeleteTempFiles(CString(a.c_str()));
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(ownDoc));  // the viewer's copy of this name goes too
    EXPECT_TRUE(Exists(decoyDoc));
    EXPECT_TRUE(Exists(decoyXls));
    holder->DeleteTempFiles(CString(b.c_str()));
    cleanup = {decoyDoc, decoyXls};
  }
  for (const std::string& p : cleanup) DeleteFileByName(p.c_str());
  for (const char* d : {"x.tmp", "x.doc", "x.xls"}) EXPECT_TRUE(RemoveDirectoryByName((base + d).c_str())) << d;
  // A folder the system cannot make names in: an empty name.
  {
    TempFolder t(base + "missing\\");
    EXPECT_TRUE(holder->GetTempPathName().IsEmpty());
  }
  EXPECT_EQ(0u, holder->OutstandingCount());
}

TEST(TempPathName, TwoThreadsNeverDeleteEachOthersFiles) {
  const std::string dir = lmxtest::MakeTempDir("tempthreads");
  TempFolder t(dir);
  CTempPathNameSignle* holder = CTempPathNameSignle::GetInstance();
  std::atomic<int> failures{0};
  auto work = [&](int who) {
    for (int k = 0; k < 150; ++k) {
      const std::string path = static_cast<LPCSTR>(holder->GetTempPathName());
      if (path.empty()) {
        ++failures;
        continue;
      }
      const std::string mine = "user " + std::to_string(who) + " round " + std::to_string(k);
      if (!WriteText(path, mine)) ++failures;
      ::Sleep(k % 3);
      if (ReadText(path) != mine) ++failures;
      holder->DeleteTempFiles();  // this thread's own current name
      if (Exists(path)) ++failures;
    }
  };
  std::thread a(work, 1), b(work, 2);
  work(3);
  a.join();
  b.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0u, holder->OutstandingCount());
  WIN32_FIND_DATAA fd;
  HANDLE h = ::FindFirstFileA((dir + "*").c_str(), &fd);
  int left = 0;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (fd.cFileName[0] != '.') ++left;
    } while (::FindNextFileA(h, &fd));
    ::FindClose(h);
  }
  EXPECT_EQ(0, left);
  ::RemoveDirectoryA(dir.c_str());
}

// A compound file with the named streams, made by the storage layer.
bool MakeDocfile(const std::string& path, const std::vector<const wchar_t*>& streams) {
  wchar_t wide[MAX_PATH];
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
  IStorage* stg = nullptr;
  if (FAILED(::StgCreateDocfile(wide, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg))) return false;
  for (const wchar_t* s : streams) {
    IStream* st = nullptr;
    if (FAILED(stg->CreateStream(s, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st))) {
      stg->Release();
      return false;
    }
    ULONG n = 0;
    st->Write("data", 4, &n);
    st->Release();
  }
  stg->Release();
  return true;
}

TEST(OfficeDocument, StreamsOfCompoundFiles) {
  const std::string dir = lmxtest::MakeTempDir("office");
  struct Case {
    const char* name;
    std::vector<const wchar_t*> streams;
    bool office;
  } cases[] = {
      {"word.doc", {L"WordDocument"}, true},       {"book.xls", {L"Workbook"}, true},
      {"upper.xls", {L"WORKBOOK"}, true},          {"old.xls", {L"Book"}, true},
      {"other.doc", {L"Contents", L"Data"}, false}, {"empty.doc", {}, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + c.name;
    ASSERT_TRUE(MakeDocfile(path, c.streams)) << c.name;
    EXPECT_EQ(c.office, IsOfficeDocument(path.c_str()) != FALSE) << c.name;
    ::DeleteFileA(path.c_str());
  }
  const std::string plain = dir + "plain.doc";
  ASSERT_TRUE(WriteText(plain, "WordDocument, but not a compound file"));
  EXPECT_FALSE(IsOfficeDocument(plain.c_str()));
  EXPECT_FALSE(IsOfficeDocument((dir + "missing.doc").c_str()));
  // Without the skip flag a plain file never reaches the viewer.
  EXPECT_EQ(-1, PreviewOfficeDocumentIn(CString(dir.c_str()), plain.c_str(), "plain.doc", FALSE));
  ::DeleteFileA(plain.c_str());
  ::RemoveDirectoryA(dir.c_str());
}

bool CopyExe(const char* from, const std::string& to) {
  return ::CopyFileW(NameToWide(NameOfAnsiPath(lmxtest::NativePath(from).c_str())).c_str(), NameToWide(to).c_str(),
                     FALSE) != FALSE;
}

// The visible top-level window titled title of a process running the
// program file exe, or null. Other runs on this machine share the desktop
// and start viewers with the same titles: only this run's own counts.
struct ViewerSearch {
  const std::string* title;
  const std::string* exe;
  HWND found;
};
BOOL CALLBACK MatchViewerWindow(HWND w, LPARAM p) {
  ViewerSearch* s = reinterpret_cast<ViewerSearch*>(p);
  WCHAR text[512] = {};
  const int got = ::IsWindowVisible(w) ? ::GetWindowTextW(w, text, 512) : 0;
  if (got <= 0 || *s->title != NameFromWide(text, static_cast<size_t>(got))) return TRUE;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return TRUE;
  WCHAR image[MAX_PATH * 2] = {};
  DWORD n = MAX_PATH * 2;
  const bool ours =
      ::QueryFullProcessImageNameW(process, 0, image, &n) && ::lstrcmpiW(image, NameToWide(*s->exe).c_str()) == 0;
  ::CloseHandle(process);
  if (!ours) return TRUE;
  s->found = w;
  return FALSE;
}
HWND FindViewerWindow(const std::string& title, const std::string& exe) {
  ViewerSearch s = {&title, &exe, nullptr};
  ::EnumWindows(MatchViewerWindow, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Closes the window titled title of the viewer program exe as soon as it
// shows (a loaded machine can take many seconds to start it), and again every
// few seconds while it stays, for as long as the preview waits: a viewer that
// shows after the closer gave up would be waited for without end.
class ViewerCloser {
 public:
  ViewerCloser(const std::string& title, const std::string& exe)
      : m_title(title), m_exe(exe), m_stop(false), m_closed(false) {
    m_thread = std::thread([this] {
      DWORD lastClose = 0;
      while (!m_stop) {
        HWND w = FindViewerWindow(m_title, m_exe);
        if (w && (!m_closed || ::GetTickCount() - lastClose > 3000)) {
          ::PostMessageW(w, WM_CLOSE, 0, 0);
          lastClose = ::GetTickCount();
          m_closed = true;
        }
        ::Sleep(5);
      }
    });
  }
  ~ViewerCloser() {
    m_stop = true;
    m_thread.join();
  }
  bool Closed() const { return m_closed; }

 private:
  std::string m_title, m_exe;
  std::atomic<bool> m_stop, m_closed;
  std::thread m_thread;
};

const char* const kViewerNames[] = {
    "with blank.doc",
    "quote\"in.xls",
    "bar|in|name.doc",
    "back\\slash.doc",
    "trailing\\",
    "%s%d%n.doc",
    "a & b.xls",
    "caf\xC3\xA9 na\xC3\xAFve \xC3\x86.doc",
    // отчёт.doc, 写真 αβ.xls, ملف 😀.doc: names the code page lacks
    "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.doc",
    "\xE5\x86\x99\xE7\x9C\x9F \xCE\xB1\xCE\xB2.xls",
    "\xD9\x85\xD9\x84\xD9\x81 \xF0\x9F\x98\x80.doc",
};

// The system's own parser reads the command line as the viewer's runtime does.
TEST(OfficeViewer, CommandLineToArgvWGivesTheArgumentBack) {
  const std::string viewer = std::string("C:\\Program Files\\Lumaret dir ") + kUserFolder + "\\Docuspan.exe";
  const std::string path = std::string("C:\\Users\\") + kUserFolder + "\\Temp\\x.tmp\\~@!1A2B.tmp";
  for (const char* name : kViewerNames) {
    const std::string line = OfficeViewerCommandLine(viewer, path, name);
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(NameToWide(line).c_str(), &argc);
    ASSERT_NE(nullptr, argv);
    ASSERT_EQ(2, argc) << line;
    EXPECT_EQ(path + "|" + name, NameFromWide(argv[1], std::wcslen(argv[1]))) << line;
    EXPECT_EQ(viewer, NameFromWide(argv[0], std::wcslen(argv[0])));
    ::LocalFree(argv);
  }
}

// The viewer beside the program in a folder with a blank and a name in
// scripts the code page lacks, a decoy at the name Windows would try first,
// the document in such a temporary folder: the right program runs, and it
// receives exactly the path and the name.
TEST(OfficeViewer, StartsTheRightViewerWithItsArgumentIntact) {
  const std::string base = lmxtest::MakeTempDir("viewer") + kUserFolder;
  ASSERT_TRUE(CreateDirectoryByName(base.c_str()));
  const std::string dir = base + "\\dir";
  const std::string folder = dir + " with blank\\";
  ASSERT_TRUE(CreateDirectoryByName(folder.c_str()));
  ASSERT_TRUE(CopyExe(LMX_TEST_DOCUSPAN_EXE, folder + "Docuspan.exe"));
  ASSERT_TRUE(CopyExe(LMX_TEST_DOCUSPAN_EXE, dir + ".exe"));  // would log into base
  const std::string doc = base + "\\~@!1A2B.tmp";
  ASSERT_TRUE(WriteText(doc, "not checked"));
  std::string expected;
  for (const char* name : kViewerNames) {
    ViewerCloser closer(std::string(name) + " - Docuspan", folder + "Docuspan.exe");
    // Rounds of at least 10 ms each: the viewer may take up to a minute to show.
    const long code = PreviewOfficeDocumentIn(CString(folder.c_str()), doc.c_str(), name, TRUE, 6000);
    EXPECT_TRUE(closer.Closed()) << name;
    EXPECT_EQ(0, code) << name;
    expected += doc + "|" + name + "\r\n";
  }
  EXPECT_EQ(expected, ReadText(folder + "Docuspan.log"));
  EXPECT_FALSE(Exists(base + "\\Docuspan.log"));  // the decoy never ran
  for (const std::string& p : {folder + "Docuspan.exe", folder + "Docuspan.log", dir + ".exe", doc})
    DeleteFileByName(p.c_str());
  RemoveDirectoryByName(folder.c_str());
  RemoveDirectoryByName(base.c_str());
}

TEST(OfficeViewer, ViewerWithoutAWindowIsEndedWith100) {
  const std::string dir = lmxtest::MakeTempDir("silent");
  ASSERT_TRUE(CopyExe(LMX_TEST_SILENT_VIEWER_EXE, dir + "Docuspan.exe"));
  const std::string doc = dir + "a.tmp";
  ASSERT_TRUE(WriteText(doc, "x"));
  EXPECT_EQ(100, PreviewOfficeDocumentIn(CString(dir.c_str()), doc.c_str(), "silent.doc", TRUE, 50));
  // No viewer at all: nothing runs.
  EXPECT_EQ(-1, PreviewOfficeDocumentIn(CString((dir + "none\\").c_str()), doc.c_str(), "x.doc", TRUE));
  // The ended viewer's program file can stay in use for a moment.
  const std::string viewer = dir + "Docuspan.exe";
  for (DWORD start = ::GetTickCount(); !::DeleteFileA(viewer.c_str()) && ::GetTickCount() - start < 30000;)
    ::Sleep(50);
  ::DeleteFileA(doc.c_str());
  ::RemoveDirectoryA(dir.c_str());
}

void HoldKey(BYTE vk, bool down) {
  BYTE keys[256];
  ::GetKeyboardState(keys);
  keys[vk] = down ? 0x80 : 0;
  ::SetKeyboardState(keys);
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ::SendInput(1, &in, sizeof in);
  Pump();
}

TEST(RtfPreview, ShowsTheFileAndCannotSelectOrCopy) {
  const std::string dir = lmxtest::MakeTempDir("rtf");
  const std::string path = dir + "letter.rtf";
  ASSERT_TRUE(WriteText(path, "{\\rtf1\\ansi Hello {\\b bold} world.\\par}\r\n"));
  EXPECT_TRUE(CRtfPreviewerDlg::IsRtfFile(path.c_str()));
  CRtfPreviewerDlg dlg;
  dlg.m_strFilePath = path.c_str();
  dlg.m_strTitle = "letter.rtf";
  ASSERT_TRUE(dlg.Create(IDD_RTF_PREVIEW, nullptr));
  Pump();
  CString title, text;
  dlg.GetWindowText(title);
  EXPECT_STREQ("letter.rtf", title);
  dlg.m_richEdit.GetWindowText(text);
  EXPECT_EQ(0, text.Find("Hello bold world."));
  long start = -1, end = -1;
  // Mouse selection: a click and a double click change nothing.
  dlg.m_richEdit.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 5));
  dlg.m_richEdit.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
  dlg.m_richEdit.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 5));
  dlg.m_richEdit.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(200, 5));
  dlg.m_richEdit.GetSel(start, end);
  EXPECT_EQ(start, end);
  // Ctrl+A and Ctrl+C while Ctrl is held are swallowed.
  ::OpenClipboard(nullptr);
  ::EmptyClipboard();
  ::CloseClipboard();
  HoldKey(VK_CONTROL, true);
  dlg.m_richEdit.SendMessage(WM_KEYDOWN, 'A', 0);
  dlg.m_richEdit.SendMessage(WM_KEYDOWN, 'C', 0);
  HoldKey(VK_CONTROL, false);
  dlg.m_richEdit.GetSel(start, end);
  EXPECT_EQ(start, end);
  EXPECT_FALSE(::IsClipboardFormatAvailable(CF_TEXT));
  dlg.DestroyWindow();
  ::DeleteFileA(path.c_str());
  ::RemoveDirectoryA(dir.c_str());
}

TEST(EditPlus, Shortcuts) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr,
                              nullptr));
  CEditPlus edit;
  ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, CRect(0, 0, 280, 24), &parent, 1019));
  edit.SetWindowText("C:\\Recovered");
  auto key = [&](char c) {
    MSG msg = {edit.GetSafeHwnd(), WM_KEYDOWN, static_cast<WPARAM>(c), 0, 0, {0, 0}};
    return edit.PreTranslateMessage(&msg);
  };
  HoldKey(VK_CONTROL, true);
  EXPECT_TRUE(key('A'));
  int s = -1, e = -1;
  edit.GetSel(s, e);
  EXPECT_EQ(0, s);
  EXPECT_EQ(12, e);
  EXPECT_TRUE(key('C'));
  EXPECT_TRUE(key('X'));
  CString text;
  edit.GetWindowText(text);
  EXPECT_STREQ("", text);
  EXPECT_TRUE(key('V'));
  EXPECT_TRUE(key('V'));
  edit.GetWindowText(text);
  EXPECT_STREQ("C:\\RecoveredC:\\Recovered", text);
  EXPECT_TRUE(key('Z'));
  edit.GetWindowText(text);
  EXPECT_STRNE("C:\\RecoveredC:\\Recovered", text);  // the last paste undone
  HoldKey(VK_CONTROL, false);
  EXPECT_FALSE(key('A'));  // without Ctrl: the default
  edit.DestroyWindow();
  parent.DestroyWindow();
}

// The list of a property dialog, row by row.
std::vector<std::pair<std::string, std::string>> ListRows(CListCtrl& list) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < list.GetItemCount(); ++i)
    rows.push_back({static_cast<LPCSTR>(list.GetItemText(i, 0)), static_cast<LPCSTR>(list.GetItemText(i, 1))});
  return rows;
}

std::string Row(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r.first == name) return r.second;
  return "<none>";
}

CFileNode* FindByName(CFileNode* root, const char* name) {
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    if (n->m_properties && std::strcmp(n->m_properties->GetName(), name) == 0) return n;
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> ShowProperties(CFileNode* node) {
  CPropertiesDlg dlg;
  dlg.m_pNode = node;
  EXPECT_TRUE(dlg.Create(IDD_PROPERTIES, nullptr));
  auto rows = ListRows(dlg.m_list);
  // Every text whole in its column (the list scrolls sideways for a long one).
  HWND list = dlg.m_list.GetSafeHwnd();
  for (int column = 0; column < 2; ++column) {
    const int width = static_cast<int>(::SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0));
    for (const auto& r : rows) {
      const std::string& text = column ? r.second : r.first;
      const int need = static_cast<int>(::SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, LPARAM(text.c_str())));
      EXPECT_GE(width, need + 8) << "cut: " << text;
    }
  }
  dlg.DestroyWindow();
  return rows;
}

TEST(PropertiesDialog, NtfsFragmentedAndResidentFiles) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice device(lmxtest::FixturePath("ntfs.img").c_str());
  ASSERT_TRUE(device.Open());
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(FS_NTFS, &cancelled, &device, 0);
  ASSERT_NE(nullptr, tree);
  CFileNode* frag = FindByName(tree, "fragmented.bin");
  ASSERT_NE(nullptr, frag);
  auto rows = ShowProperties(frag);
  EXPECT_EQ("No", Row(rows, "Resident"));
  const std::string layout = Row(rows, "Lay out");
  EXPECT_NE(std::string::npos, layout.find(" - ")) << layout;  // more than one run
  EXPECT_EQ('.', layout.back());
  EXPECT_NE("<none>", Row(rows, "Record sector"));
  CFileNode* tiny = FindByName(tree, "tiny.txt");
  ASSERT_NE(nullptr, tiny);
  rows = ShowProperties(tiny);
  EXPECT_EQ("Yes", Row(rows, "Resident"));
  EXPECT_EQ("21", Row(rows, "Size"));
  EXPECT_EQ("<none>", Row(rows, "Lay out"));
  rows = ShowProperties(tree);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ("Sector Per Cluster", rows[0].first);
  EXPECT_EQ("Start Sector", rows[1].first);
  EXPECT_TRUE(ShowProperties(nullptr).empty());
  FreeFileTree(tree);
}

// A name in a script the ANSI code page lacks: the Name row holds it in
// UTF-16, whole in its column.
TEST(PropertiesDialog, NameInEveryScript) {
  if (!lmxtest::FixtureExists("names-ntfs.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture names-ntfs.img");
  CImageFileDevice device(lmxtest::FixturePath("names-ntfs.img").c_str());
  ASSERT_TRUE(device.Open());
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(FS_NTFS, &cancelled, &device, 0);
  ASSERT_NE(nullptr, tree);
  const char* name = "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";  // отчёт.txt
  CFileNode* file = FindByName(tree, name);
  ASSERT_NE(nullptr, file);
  CPropertiesDlg dlg;
  dlg.m_pNode = file;
  ASSERT_TRUE(dlg.Create(IDD_PROPERTIES, nullptr));
  HWND list = dlg.m_list.GetSafeHwnd();
  ASSERT_EQ(CString("Name"), dlg.m_list.GetItemText(0, 0));
  WCHAR cell[300] = {};
  LVITEMW lv = {};
  lv.iSubItem = 1;
  lv.pszText = cell;
  lv.cchTextMax = 300;
  ::SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&lv));
  EXPECT_TRUE(WideText(cell) == NameToWide(name));
  const int width = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
  EXPECT_GE(width, static_cast<int>(::SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, LPARAM(cell))) + 8);
  const std::string shots = lmxtest::ScreenshotDir();
  if (!shots.empty()) {
    dlg.ShowWindow(SW_SHOW);
    ::RedrawWindow(dlg.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    lmxtest::WriteWindowPicture(dlg.GetSafeHwnd(), shots + "properties-named-file.bmp");
  }
  dlg.DestroyWindow();
  FreeFileTree(tree);
}

TEST(PropertiesDialog, FatRootAndFiles) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  CImageFileDevice device(lmxtest::FixturePath("fat16.img").c_str());
  ASSERT_TRUE(device.Open());
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(FS_FAT16, &cancelled, &device, 1);
  ASSERT_NE(nullptr, tree);
  auto rows = ShowProperties(tree);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ("Sector Per Cluster", rows[0].first);
  EXPECT_EQ(std::to_string(tree->m_sectorsPerCluster), rows[0].second);
  EXPECT_EQ("Start Sector", rows[1].first);
  EXPECT_EQ("Name", rows[2].first);
  // A file's layout counts clusters from 2.
  CFileNode* file = nullptr;
  for (CFileNode* c = tree->m_firstChild; c && !file; c = c->m_nextSibling)
    if (c->m_properties && !(c->m_properties->GetAttributes() & 0x10) && c->m_properties->GetSize() > 0) file = c;
  ASSERT_NE(nullptr, file);
  rows = ShowProperties(file);
  const std::string layout = Row(rows, "Lay out");
  ASSERT_NE("<none>", layout);
  EXPECT_EQ(std::to_string(static_cast<CFATFileProperties*>(file->m_properties)->m_firstCluster),
            layout.substr(0, layout.find(':')));
  FreeFileTree(tree);
}

// A carved JPEG put together from two pieces: the dialog says so, and from
// which sectors, each text whole in its column.
TEST(PropertiesDialog, AReassembledCarvedFile) {
  RawTreeBuilder builder(nullptr);
  builder.m_pRoot = CreateRawRoot();
  const RawFilePieces pieces = {{128, 16}, {160, 112}};
  AddRawFile(&builder, 128, 65246, 33, &pieces);
  FinishRawTree(&builder);
  ASSERT_NE(nullptr, builder.m_pRoot->m_firstChild);
  CFileNode* file = builder.m_pRoot->m_firstChild->m_firstChild;
  ASSERT_NE(nullptr, file);
  auto rows = ShowProperties(file);
  EXPECT_EQ("Yes, from 2 pieces: sectors 128-143, 160-271", Row(rows, "Reassembled"));
  EXPECT_EQ("128: 16 - 160: 112.", Row(rows, "Lay out"));
  FreeFileTree(builder.m_pRoot);
}

TEST(PropertiesDialog, FoundPartitionsUseTheStringTable) {
  // The string blocks the dialogs share with their neighbours' strings.
  CString text;
  EXPECT_TRUE(text.LoadString(IDS_IMAGE_NOT_SUPPORTED));
  EXPECT_STREQ("Warning! This picture format is not supported.", text);
  EXPECT_TRUE(text.LoadString(IDS_NOT_OFFICE_DOCUMENT));
  EXPECT_TRUE(text.LoadString(IDS_LOADING_FILE));
  EXPECT_TRUE(text.LoadString(262));
  EXPECT_STREQ("Partition Sectors Count", text);
  CFATSearchedPartitionInfo fat;
  fat.m_nFileSystemType = 2;
  CScanPartitionPropertiesDlg dlg;
  dlg.m_pSearchedInfo = &fat;
  ASSERT_TRUE(dlg.Create(IDD_SCAN_PARTITION_PROPERTIES, nullptr));
  auto rows = ListRows(dlg.m_list);
  dlg.DestroyWindow();
  ASSERT_EQ(16u, rows.size());
  EXPECT_EQ("Rank", rows[0].first);
  EXPECT_EQ("100%", rows[0].second);
  EXPECT_EQ("FAT32", Row(rows, "File System"));
  const uint64_t lost[2] = {2048, 409600};
  CScanPartitionPropertiesDlg quick;
  quick.m_pLostPartition = lost;
  ASSERT_TRUE(quick.Create(IDD_SCAN_PARTITION_PROPERTIES, nullptr));
  rows = ListRows(quick.m_list);
  quick.DestroyWindow();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("Total Sector", rows[0].first);
  EXPECT_EQ("409600", rows[0].second);
  EXPECT_EQ("2048", Row(rows, "Start Sector"));
}

}  // namespace
