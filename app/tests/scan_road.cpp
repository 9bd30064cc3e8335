// What the scan-road files share (see scan_road.h).
#include "app/tests/scan_road.h"

// Prepares the process for the scan-road tests and gives them the steps they share: pumping
// messages, reading window texts, answering dialogs and comparing trees or saved files with a
// volume's manifest. The environment runs before any suite and fills g_dir, on which the log path
// and ReadLog depend. Callbacks and tests talk through globals: g_fileNames feeds the file dialog
// hook, and PropertiesFromMenu clears g_partitionRows, which a timer callback then fills from the
// open dialog. Comparisons report differences as non-fatal expectations and return counts, so a
// caller should check the count too.
CWinApp theTestApp(nullptr);

namespace scanroad {

std::string g_fileNames;
std::string g_dir;
DWORD g_now = 1000;

namespace {

// Google Test calls SetUp before the first suite's SetUpTestSuite, so the module handle, common
// controls and scripted message boxes are in place when a suite creates the main frame. The
// framework takes ownership of the registered object and deletes it.
class ScanRoadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
    InitCommonControlsEx(&icc);
    boxtest::AnswerMessageBoxesByScript();
    AfxSetFileDialogHook([](CFileDialog& dlg) -> INT_PTR {
      // An empty g_fileNames plays the user pressing Cancel. Otherwise the size goes along with
      // the pointer, because the string may hold several names with zeros between them and a zero
      // would end a plain C string too early.
      if (g_fileNames.empty()) return IDCANCEL;
      dlg.SetResult(g_fileNames.data(), g_fileNames.size());
      return IDOK;
    });
    g_dir = lmxtest::MakeTempDir("scanroad");
    InitLog((g_dir + "LMXLog.log").c_str(), LOGLEVEL_INFO, LOGTYPE_FILE);
    SetProgramFolderForTests(g_dir.c_str());
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ScanRoadEnvironment);

}  // namespace

std::string ReadLog() {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(g_dir + "LMXLog.log");
  return std::string(v.begin(), v.end());
}

void Pump() {
  MSG msg;
  // The loop ends as soon as the queue is empty and never waits. The bound of 10000 messages keeps
  // a window that goes on posting to itself from holding the test here.
  for (int i = 0; i < 10000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

void Shot(HWND h, const char* name) {
  const std::string dir = lmxtest::ScreenshotDir();
  if (!dir.empty()) lmxtest::WriteWindowPicture(h, dir + name);
}

std::string Text(HWND dlg, int id) {
  // The zeroed buffer makes a missing control read as an empty string; a text longer than 511
  // characters is cut.
  char text[512] = {0};
  ::GetDlgItemTextA(dlg, id, text, sizeof text);
  return text;
}

std::string Title(HWND h) {
  char text[256] = {0};
  ::GetWindowTextA(h, text, sizeof text);
  return text;
}

bool ScriptedCollector::extraUnknown = false;
std::vector<int> ScriptedCollector::builds;
std::mutex ScriptedCollector::buildsLock;
int ScriptedCollector::cancelAtBuild = -1;

IFileSystemSearchController* ScriptedOfKind(uint32_t kind) {
  // Kind 2 and anything above 3 give null instead of a collector.
  return kind == 0 || kind == 1 || kind == 3 ? new ScriptedCollector(int(kind)) : nullptr;
}

void ScriptedControllers(SearchControllerList* list) {
  list->push_back(new ScriptedCollector(SEARCH_CONTROLLER_FAT));
  list->push_back(new ScriptedCollector(SEARCH_CONTROLLER_NTFS));
  list->push_back(new ScriptedCollector(SEARCH_CONTROLLER_EXT2));
}

namespace {

// Every path of a tree below its top folder -> "size deleted".
void TreePaths(CFileNode* node, const std::string& prefix, std::map<std::string, std::string>* out) {
  // Keys are built from the top down with slashes: a live file "a" of 5 bytes in folder "d" gives
  // "d" -> "0 live" and "d/a" -> "5 live". A node without properties is skipped together with
  // everything below it, and a repeated path keeps the entry met last.
  for (CFileNode* c = node->m_firstChild; c; c = c->m_nextSibling) {
    if (!c->m_properties) continue;
    const std::string name = c->m_properties->GetName();
    const bool dir = (c->m_properties->GetAttributes() & 0x10) != 0;
    const bool deleted = (c->m_properties->GetState() & FILE_STATE_DELETED) != 0;
    (*out)[prefix + name] = (dir ? std::string("0") : std::to_string(c->m_properties->GetSize())) +
                            (deleted ? " deleted" : " live");
    TreePaths(c, prefix + name + "/", out);
  }
}

}  // namespace

// Counts the manifest's live files whose path is in the tree. A missing path is reported and not
// counted; a wrong size or a deleted state is reported, yet the file still counts as matched.
int MatchManifest(CFileSystemNode* tree, const std::string& volume) {
  std::map<std::string, std::string> paths;
  TreePaths(tree, "", &paths);
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(volume);
  std::map<int64_t, int> names;  // hard links: one name per record is enough
  for (const lmxtest::ManifestEntry& e : manifest)
    if (e.meta >= 0) ++names[e.meta];
  int matched = 0;
  for (const lmxtest::ManifestEntry& e : manifest) {
    // If two entries share meta 40, names[40] is 2 and both are passed over. A negative meta is
    // not tallied, so such an entry is never dropped for this reason.
    if (e.kind != "file" || e.state != "live" || (e.meta >= 0 && names[e.meta] > 1)) continue;
    // Names are ANSI in the tree; the manifest's are UTF-8.
    bool ascii = true;
    // In UTF-8 each character beyond ASCII consists of bytes from 0x80 up, so one such byte is
    // enough to rule the name out of a bytewise comparison.
    for (unsigned char ch : e.path) ascii = ascii && ch < 0x80;
    // The stand-in FAT build of this test leaves out empty files.
    if (!ascii || e.size == 0) continue;
    auto it = paths.find(e.path);
    EXPECT_NE(paths.end(), it) << volume << ": " << e.path;
    if (it == paths.end()) continue;
    EXPECT_EQ(std::to_string(e.size) + " live", it->second) << volume << ": " << e.path;
    ++matched;
  }
  return matched;
}

std::vector<std::pair<std::string, std::string>> g_partitionRows;
int g_partitionDialogs = 0;

namespace {

// Returning FALSE ends the enumeration at the first match. Without a match the caller's handle
// stays null, which is how it learns that the list is not there yet.
BOOL CALLBACK FindPropertyList(HWND h, LPARAM p) {
  if (::GetDlgCtrlID(h) != IDC_PROPERTY_LIST) return TRUE;
  *reinterpret_cast<HWND*>(p) = h;
  return FALSE;
}

}  // namespace

// Fires repeatedly and does nothing until a window with the property list exists; then it stops
// its own timer, so one dialog is read and counted once. Cancel is posted, not sent, so this
// callback returns before the dialog handles it.
void CALLBACK AnswerPartitionProperties(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dlg = guitest::FindOwnWindowWithControl(IDC_PROPERTY_LIST);
  HWND list = nullptr;
  if (dlg) ::EnumChildWindows(dlg, FindPropertyList, reinterpret_cast<LPARAM>(&list));
  if (!list) return;
  ::KillTimer(nullptr, timer);
  ++g_partitionDialogs;
  const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    std::string cells[2];
    for (int sub = 0; sub < 2; ++sub) {
      char buf[256] = {0};
      LVITEMA lv = {};
      lv.iSubItem = sub;
      lv.pszText = buf;
      lv.cchTextMax = sizeof buf;
      ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
      cells[sub] = buf;
    }
    g_partitionRows.emplace_back(cells[0], cells[1]);
  }
  ::PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

// Everything is armed before the click, because SendMessage returns only after the target has
// handled it, and the menu and dialog must be answered meanwhile. The timer has no window, so its
// callback runs from whichever message loop this thread is in. A null menuItems means the caller
// does not want the list.
std::vector<std::pair<std::string, std::string>> PropertiesFromMenu(CWnd* target, CPoint at, bool withButtonDown,
                                                                    std::vector<UINT>* menuItems) {
  g_partitionDialogs = 0;
  g_partitionRows.clear();
  guitest::ArmMenuChoice(ID_PROPERTIES);
  ::SetTimer(nullptr, 0, 20, AnswerPartitionProperties);
  if (withButtonDown) target->SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
  target->SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  Pump();
  EXPECT_TRUE(guitest::PendingMenuChoice().shown) << "no menu";
  if (menuItems) *menuItems = guitest::PendingMenuChoice().items;
  EXPECT_EQ(1, g_partitionDialogs);
  return g_partitionRows;
}

std::string RowValue(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& name) {
  // The first matching row wins. A name that is absent gives "(none)", which stays distinct from a
  // row whose value is empty.
  for (const auto& r : rows)
    if (r.first.size() == name.size() && ::lstrcmpiA(r.first.c_str(), name.c_str()) == 0) return r.second;
  return "(none)";
}

CMainFrame* CompleteRoadTest::frame_ = nullptr;
ScriptedDeviceIo* CompleteRoadTest::io_ = nullptr;

namespace {

// Every file below a folder: path relative to it -> sha256.
void ListFiles(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
  // Through the wide API: saved names are in every script.
  lmxtest::ListFilesWithHashes(folder, rel, out);
}

// The folder must end in a backslash: "C:\out\" is searched as "C:\out\*" and removed as "C:\out".
// Contents go first, since RemoveDirectory takes only an empty folder.
void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE f = ::FindFirstFileA((folder + "*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      // Following these two entries would recurse into the same folder or climb out of it.
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolder(folder + name + "\\");
      else
        ::DeleteFileA((folder + name).c_str());
    } while (::FindNextFileA(f, &fd));
    ::FindClose(f);
  }
  ::RemoveDirectoryA(folder.substr(0, folder.size() - 1).c_str());
}

}  // namespace

void Put32(uint8_t* p, uint32_t v) {
  // Lowest byte first: 551 is 0x227 and is stored as 27 02 00 00.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void ScriptDisk(ScriptedDeviceIo& io, const std::string& image) {
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  d.imagePath = image;
  const uint64_t bytes = lmxtest::ReadFileBytes(image).size();
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  // Whole cylinders only: 131072 sectors / 16065 gives 8 cylinders, or 128520 sectors. The exact
  // size is therefore given separately in lengthBytes.
  d.geometry.Cylinders.QuadPart = int64_t(bytes / 512 / (255 * 63));
  d.geometry.TracksPerCylinder = 255;
  d.geometry.SectorsPerTrack = 63;
  d.geometry.BytesPerSector = 512;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = bytes;
  d.hasDescriptor = true;
  // The value at offset 4 repeats the block's length, and those at 12 and 16 say where the two
  // strings start, 100 and 200. The zero fill ends both strings, as memcpy copies no terminator.
  d.descriptor.assign(551, 0);
  Put32(&d.descriptor[0], 40);
  Put32(&d.descriptor[4], 551);
  Put32(&d.descriptor[28], 3);
  Put32(&d.descriptor[12], 100);
  std::memcpy(&d.descriptor[100], "(Standard disk drives)", 22);  // a vendor in brackets counts as none
  Put32(&d.descriptor[16], 200);
  std::memcpy(&d.descriptor[200], "Cylinder Disk", 13);
}

int CountTreeNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return int(nodes.size());
}

int KeepRunAsPrevious(RECOVERY_MODE mode) {
  const char* temp = GetRecoveryStatePath(mode, false);
  const char* last = GetRecoveryStatePath(mode, true);
  const std::vector<uint8_t> b = lmxtest::ReadFileBytes(temp);
  EXPECT_TRUE(::CopyFileA(temp, last, FALSE));
  // The version is the little-endian number in bytes 16 to 19, so 02 00 00 00 reads as 2. A file
  // shorter than 20 bytes answers -1.
  return b.size() < 20 ? -1 : int(b[16] | (b[17] << 8) | (b[18] << 16) | (b[19] << 24));
}

int SaveAllAndHash(CFileSystemNode* root, const std::string& volume, const std::string& tag) {
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  root->ToggleCheck(root->m_firstChild, FALSE);
  CFileSelectController::GetInstance()->Next();
  EXPECT_EQ(WIZARD_PAGE_SAVE_FILE, sheet->GetCurrentPage());
  CSaveFilePage* page6 = static_cast<CSaveFilePage*>(sheet->GetPage(WIZARD_PAGE_SAVE_FILE));
  const std::string out =
      lmxtest::NativePath("/tmp/lmx-scanroad-" + tag + std::to_string(::GetCurrentProcessId()));
  // Registered before anything is saved, because the early return below leaves without reaching
  // RemoveFolder.
  lmxtest::RemoveAtExit(out);
  page6->m_edit.SetWindowText(out.c_str());
  // Cleared so that a box quoted in the failure message below comes from this save.
  g_boxes.clear();
  CSaveFileController::GetInstance()->Next();
  EXPECT_EQ(WIZARD_PAGE_SAVE_RESULT, sheet->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  CSaveResultPage* page5 = static_cast<CSaveResultPage*>(sheet->GetPage(WIZARD_PAGE_SAVE_RESULT));
  if (page5->m_folders.size() != 1) {
    ADD_FAILURE() << "one output folder";
    return 0;
  }
  std::map<std::string, std::string> saved;
  ListFiles(std::string(page5->m_folders[0]) + "\\", "", &saved);
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(volume);
  std::map<int64_t, int> names;
  for (const lmxtest::ManifestEntry& e : manifest)
    if (e.meta >= 0) ++names[e.meta];
  int hashed = 0;
  for (const lmxtest::ManifestEntry& e : manifest) {
    if (e.kind != "file" || e.state != "live" || e.size == 0 || (e.meta >= 0 && names[e.meta] > 1)) continue;
    bool ascii = true;
    for (unsigned char ch : e.path) ascii = ascii && ch < 0x80;
    if (!ascii) continue;
    bool found = false;
    // Compares path endings, so folders that the save puts in front do not matter: "x/docs/a.txt"
    // matches "docs/a.txt". The hash of each match is checked, but the manifest file is counted
    // once.
    for (const auto& kv : saved)
      if (kv.first.size() >= e.path.size() &&
          kv.first.compare(kv.first.size() - e.path.size(), e.path.size(), e.path) == 0) {
        EXPECT_EQ(e.sha256, kv.second) << e.path;
        found = true;
      }
    EXPECT_TRUE(found) << e.path;
    hashed += found ? 1 : 0;
  }
  RemoveFolder(out + "\\");
  return hashed;
}

}  // namespace scanroad
