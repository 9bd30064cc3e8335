// The deleted-files road through the real program (see road_acceptance.h):
// page 1's lettered volumes one after the other, their deleted files saved
// through pages 6 and 5 and checked against each volume's manifest; last,
// the program closed while page 9 loads the thumbnails of the pictures volume.
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"

namespace roadtest {
namespace {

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

}  // namespace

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
  ASSERT_TRUE(NextToSavePage());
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
        return std::sscanf(Text(counts).c_str(), "Files to recover: %d, total recovered files: %d", &needed,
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
  EXPECT_EQ("Return to the home page? The files found so far will be closed.", Answer(IDYES));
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

namespace {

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

}  // namespace
}  // namespace roadtest
