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
//
// Each road has a file of its own; this is what they share: the helpers that
// read and drive the program's windows from outside, and the fixture that
// starts it and walks its pages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace roadtest {

std::string Text(HWND h);
void SetText(HWND h, const std::string& s);
bool WaitFor(const std::function<bool()>& done, DWORD ms);
// Under the walk script (LMX_ROAD_SHOTS names a folder): asks for a picture
// of the window with this title and waits until the script has taken it.
void Shot(const char* name, const char* title);
bool Walking();
std::string ReadText(const std::string& path);

// The visible top-level windows of a process.
std::vector<HWND> TopWindows(DWORD pid);
HWND FindChild(HWND parent, const std::function<bool(HWND)>& match);
std::string ClassOf(HWND h);
void Click(HWND button);
void Key(HWND h, WPARAM key);

// Every file below a folder: path relative to it ('/' separated) -> sha256.
void ListFiles(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out);

// Whether a saved path (below the volume's output folder) stands for the
// manifest's path. Allowed: case; FAT's lost first letter of a deleted short
// name; a name the code page cannot spell (matched by size and hash in its
// folder); an ext file whose entry is gone saved under its inode name; a
// name too long for a Windows path saved in the destination root, cut to its
// start and its extension.
bool SavedPathMatches(const std::string& saved, const std::string& wanted);

class RoadAcceptance : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool Start();
  HWND Sheet() { return ::GetDlgItem(::GetDlgItem(frame_, 0xE900), 1314); }
  HWND Page(int n) { return ::GetDlgItem(Sheet(), 1300 + n); }
  HWND SheetButton(int id) { return ::GetDlgItem(Sheet(), id); }
  // The sheet makes every page visible at size 0 and hides the page it leaves.
  bool Shown(int n);
  bool WaitForPage(int n, DWORD ms = 60000) { return WaitFor([&] { return Shown(n); }, ms); }
  std::string Log() { return ReadText(prog_ + "LMXLog.log"); }

  // A message box of the program (a dialog with the static text 0xFFFF).
  HWND MessageBoxWindow();
  // Waits for a message box and answers it; answers its text ("" when none came).
  std::string Answer(int button, DWORD ms = 30000, UINT* style = nullptr, const char* shot = nullptr);
  // The checkbox prompt after a build (text 1224), closed with OK.
  std::string ClosePrompt(DWORD ms, const char* shot = nullptr);

  // Waits for the process to end after the frame's close and "Exit now?".
  void Close();
  // Page 0's complete-recovery mode; ends on page 2.
  void ToCompleteDevicePage();
  // Selects row n of a device page's list (the first row, then down).
  void ChooseDeviceRow(int n, int page = 2);
  HWND FileTree() { return FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysTreeView32"; }); }
  int TreeItems();
  // A visible top-level window of the program whose title begins with title
  // (null when none came within ms).
  HWND WaitForTopWindow(const std::string& title, DWORD ms = 30000);
  // Opens an image file on page 2 through its command and the file dialog.
  void OpenImageOnPage2(const std::string& path);
  // Ticks the tree's top folder (Space) and saves the ticked files through
  // pages 6 and 5 to C:\lmx-road-out\<name>; answers the saved files
  // (path below the output folder -> sha256).
  // Partition recovery's offer of the found table, once the files are saved, is answered Yes.
  std::map<std::string, std::string> SaveTicked(const std::string& name, const char* pageShot = nullptr);
  // Next from page 9 until page 6 shows (a box the page puts up meanwhile is
  // answered OK); false when it never does.
  bool NextToSavePage();
  std::string StateFile(const char* name) { return prog_ + name; }
  static int Version(const std::string& path);
  // On page 9 once its tree is kept in the temporary state file: the tree's
  // item count into *items, the top folder ticked, the program closed.
  void TickAndCloseOnceKept(const std::string& temp, int* items);
  // How many intact live files of a fixture's manifest are among the saved
  // ones, by path and sha256.
  static int LiveFilesMatched(const char* image, const std::map<std::string, std::string>& saved);
  // The rows of the last "Searched partition list" logged after from, in
  // the chooser's order: the file-system column and the rank.
  struct FoundRow {
    std::string fs;
    double rank;
  };
  std::vector<FoundRow> LoggedFoundRows(size_t from);
  // On page 7: the rows the chooser ticks (the first of the best rank and
  // those ranked High) are unticked and row n ticked (none where n is -1),
  // with Space on the selected row.
  void TickOnlyFoundRow(const std::vector<FoundRow>& rows, int n);
  // A page's "Disk Image" button (its id), then item n (1 the first) of its menu.
  void ChooseImageMenuItem(int page, int button, int n);

  // ---- the deleted-files road
  void RunVolume(int index);
  // Page 1's row (0 the first), Next, the prompt; ends on page 9.
  void OpenVolume(int row, const char* pageShot, const char* promptShot);
  void CloseWhileThumbnailsLoad();

  // ---- the complete-recovery road
  // Page 9 of the carving image: a folder per type, the programs and archives
  // of the later types among them, listed; pictures the preview decodes as
  // thumbnails, the others as the shell's icons. Each folder is selected by
  // the tree's type-ahead on its name.
  void ShowCarvedFolders();
  // How many files planted whole in a carving image (its ".carving" manifest:
  // name, id, start, size, sha256, check) are among the saved ones; each
  // missing one fails.
  static int PlantedFilesSaved(const char* image, const std::map<std::string, std::string>& saved);

  // ---- the whole-disk scans of wiped disks
  // Starts the program, opens IMAGE on page 2 and scans it; on page 7 ticks
  // only the first row of file system FS and builds it: page 9 shows its tree,
  // and only that row was built.
  void BuildFirstFoundRowOf(const std::string& image, const char* fs, const char* shot7, const char* shot9);
  // How many deleted files The Sleuth Kit recovers from a volume
  // ("<image>.tsk-deleted": path, size and sha256 between tabs) are among the
  // saved ones by path and sha256; each missing one fails.
  static int TskDeletedFilesSaved(const char* image, const std::map<std::string, std::string>& saved);

  // ---- the program's own disk images and the partition-recovery road
  // Page 3's image button, "Open Disk Image" in its menu, and the open
  // wizard through its path step.
  void OpenDiskImageOnPage3(const std::string& index);
  // The same up to the path step's Next.
  void EnterImagePathOnPage3(const std::string& index, HWND* wizard, HWND* path);
  // The program's own image of the cylinder disk (its 255 heads) at index.
  static void WriteCylinderImage(const std::string& index, int method);
  // Partition recovery of that image opened on page 3: its lost partition on
  // page 4, its tree on page 9, kept, ticked, and the program closed.
  void LostPartitionOfImageToFilePage(const std::string& index, const std::string& temp, int* items, bool shots);
  // A new start's "Previous Recovery..." on page 3, to page 9.
  void ResumeOnPage3(const std::string& temp, const std::string& last);

  // ---- out of memory
  // Ends the program without asking (a try whose ceiling did not cut).
  void Kill();
  // Complete recovery of E: (the NTFS volume) to page 9, kept in the state
  // file, its tree's item count into *items, and the program closed.
  void KeepCompleteRunOfNtfs(int* items);
  // A new start with LMX_MEMORY_LIMIT=limits in the program's environment:
  // page 2's "Previous Recovery..." row and Next (the restore runs).
  void ResumeCompleteRunUnder(const std::string& limits);
  // Every saved file is a file of the fixture's manifest with its content
  // (one whose clusters were reused at least not empty); answers how many.
  static int SavedAsPutIn(const char* image, const std::map<std::string, std::string>& saved);

  // ---- failing disks
  // A top-level dialog of the program with a control of this id below it.
  HWND DialogWith(int id);

  std::string work_, prog_;
  // SaveTicked answered partition recovery's offer of the found table with Yes.
  bool tableOffered_ = false;
  PROCESS_INFORMATION pi_ = {};
  HWND frame_ = nullptr;
};

}  // namespace roadtest
