// A listing that runs out of memory in the real program (see road_acceptance.h):
// started with a ceiling on the file trees' memory (LMX_TREE_MEMORY_LIMIT),
// the deleted-files road on the exFAT volume (I:) and on the FAT32 one (F:)
// stops part way, says how many files it listed (in its box and its log), and
// page 9 shows the part listed.
// A search that runs out (LMX_MEMORY_LIMIT=search=BYTES) shows what it found.
// A restore of a kept run that runs out (state-load=BYTES) and a save that
// runs out (save=BYTES) keep what they finished, and it is what was put in.
#include <string>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"
#include <commctrl.h>

namespace roadtest {

void RoadAcceptance::Kill() {
  ::TerminateProcess(pi_.hProcess, 0);
  ::WaitForSingleObject(pi_.hProcess, 30000);
  ::CloseHandle(pi_.hProcess);
  ::CloseHandle(pi_.hThread);
  pi_ = {};
  frame_ = nullptr;
}

void RoadAcceptance::KeepCompleteRunOfNtfs(int* items) {
  const std::string temp = StateFile("cstemp.rdf"), last = StateFile("cslast.rdf");
  ::DeleteFileA(temp.c_str());
  ::DeleteFileA(last.c_str());
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(7, 120000)) << Answer(IDOK, 1000);
  ::Sleep(300);
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  TickAndCloseOnceKept(temp, items);
}

void RoadAcceptance::ResumeCompleteRunUnder(const std::string& limits) {
  ::SetEnvironmentVariableA("LMX_MEMORY_LIMIT", limits.c_str());
  const bool started = Start();
  ::SetEnvironmentVariableA("LMX_MEMORY_LIMIT", nullptr);
  ASSERT_TRUE(started);
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
}

int RoadAcceptance::SavedAsPutIn(const char* image, const std::map<std::string, std::string>& saved) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(image);
  int matched = 0;
  for (const auto& f : saved) {
    bool same = false, reused = false;
    for (const lmxtest::ManifestEntry& e : manifest) {
      if ((e.kind != "file" && e.kind != "stream") || !SavedPathMatches(f.first, e.path)) continue;
      same = same || f.second == e.sha256;
      reused = reused || (!e.intact && e.size > 0 && f.second != empty);
    }
    if (same) ++matched;
    EXPECT_TRUE(same || reused) << f.first << " is not a file put in, with its content";
  }
  return matched;
}

namespace {

TEST_F(RoadAcceptance, AListingThatRunsOutOfMemoryKeepsWhatItListed) {
  const std::string lead = "Not enough memory to list the whole volume: the listing stopped after ";
  const struct {
    const char* name;
    int row;  // rows in letter order: E F G H I
  } volumes[] = {{"exfat", 4}, {"fat32", 1}};
  for (const auto& volume : volumes) {
    SCOPED_TRACE(volume.name);
    const std::string shot = std::string("oom-") + volume.name;
    // The listing's bytes differ between the 32- and 64-bit programs: the
    // ceilings are tried from low to high until one cuts the listing short.
    std::string text;
    for (const char* limit : {"300", "450", "650", "900", "1300", "1900", "2800", "4000", "5600"}) {
      SCOPED_TRACE(std::string("ceiling ") + limit);
      ::SetEnvironmentVariableA("LMX_TREE_MEMORY_LIMIT", limit);
      const bool started = Start();
      ::SetEnvironmentVariableA("LMX_TREE_MEMORY_LIMIT", nullptr);
      ASSERT_TRUE(started);
      ASSERT_TRUE(WaitForPage(0));
      Click(::GetDlgItem(Page(0), 1000));
      ASSERT_TRUE(WaitForPage(1));
      ChooseDeviceRow(volume.row, 1);
      Click(SheetButton(1004));
      HWND box = nullptr;
      WaitFor(
          [&] {
            box = MessageBoxWindow();
            if (box) return true;
            for (HWND h : TopWindows(pi_.dwProcessId))
              if (::GetDlgItem(h, 1224) && ::GetDlgItem(h, 1174)) return true;
            return Shown(9);
          },
          120000);
      text = box ? Text(::GetDlgItem(box, 0xFFFF)) : std::string();
      if (text.compare(0, lead.size(), lead) == 0 && std::stoul(text.substr(lead.size())) > 0) break;
      text.clear();
      Kill();
    }
    ASSERT_FALSE(text.empty()) << "no ceiling cut the listing short";
    const unsigned long files = std::stoul(text.substr(lead.size()));
    EXPECT_NE(std::string::npos, text.find(std::string(" ") + std::to_string(files) + (files == 1 ? " file" : " files") +
                                           ". The files listed can be recovered."))
        << text;
    Answer(IDOK, 10000, nullptr, Walking() ? (shot + "-01-message").c_str() : nullptr);
    ClosePrompt(120000);
    ASSERT_TRUE(WaitForPage(9, 120000));
    EXPECT_GT(TreeItems(), 0);
    EXPECT_NE(std::string::npos, Log().find(text)) << "the log names the count too";
    if (Walking()) {
      ::Sleep(500);
      Shot((shot + "-02-file-page").c_str(), "Tavrin Lumaret");
    }
    EXPECT_GT(files, 0ul);
    Close();
  }
}

int ListItems(HWND h) { return int(::SendMessageA(h, LVM_GETITEMCOUNT, 0, 0)); }

TEST_F(RoadAcceptance, ASearchThatRunsOutOfMemoryShowsWhatItFound) {
  const std::string lead = "Not enough memory to search the whole tree: the search stopped after ";
  std::string text;
  for (const char* limit : {"64", "160", "400", "1000", "2500", "6000"}) {
    SCOPED_TRACE(std::string("ceiling ") + limit);
    ::SetEnvironmentVariableA("LMX_MEMORY_LIMIT", (std::string("search=") + limit).c_str());
    const bool started = Start();
    ::SetEnvironmentVariableA("LMX_MEMORY_LIMIT", nullptr);
    ASSERT_TRUE(started);
    OpenVolume(0, nullptr, nullptr);  // E:, the NTFS volume
    ::PostMessageA(Page(9), WM_COMMAND, MAKEWPARAM(1206, BN_CLICKED), 0);
    HWND search = WaitForTopWindow("Search files");
    ASSERT_NE(nullptr, search);
    ::Sleep(500);
    HWND name = FindChild(search, [](HWND h) { return ::GetDlgCtrlID(h) == 1101 && ClassOf(h) == "Edit"; });
    HWND autoSelect = FindChild(search, [](HWND h) { return ::GetDlgCtrlID(h) == 1102 && ClassOf(h) == "Button"; });
    ASSERT_TRUE(name && autoSelect);
    SetText(name, "*");
    ::SendMessageA(autoSelect, BM_SETCHECK, BST_CHECKED, 0);
    ::PostMessageA(search, WM_COMMAND, IDOK, 0);
    HWND box = nullptr;
    WaitFor([&] { return (box = MessageBoxWindow()) != nullptr || !::IsWindow(search); }, 60000);
    text = box ? Text(::GetDlgItem(box, 0xFFFF)) : std::string();
    if (text.compare(0, lead.size(), lead) == 0 && std::stoul(text.substr(lead.size())) > 0) break;
    text.clear();
    Kill();
  }
  ASSERT_FALSE(text.empty()) << "no ceiling cut the search short";
  const int found = int(std::stoul(text.substr(lead.size())));
  EXPECT_NE(std::string::npos, text.find(found == 1 ? " file found. The files found are shown."
                                                    : " files found. The files found are shown."))
      << text;
  Answer(IDOK, 10000, nullptr, Walking() ? "oom-search-01-message" : nullptr);
  // The page goes on with the files found: the list shows them, ticked.
  HWND results = nullptr;
  EXPECT_TRUE(WaitFor(
      [&] {
        results = FindChild(Page(9), [&](HWND h) {
          return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h) && ListItems(h) == found;
        });
        return results != nullptr;
      },
      60000))
      << "a list of the " << found << " files found";
  EXPECT_EQ(nullptr, MessageBoxWindow());
  if (Walking()) {
    ::Sleep(500);
    Shot("oom-search-02-results", "Tavrin Lumaret");
  }
  EXPECT_TRUE(Shown(9));
  Close();
}

// The kept run of E: restored under a ceiling on the load: the box says how
// many files came back, page 9 shows them, and they save as they were put in.
TEST_F(RoadAcceptance, AStateLoadThatRunsOutOfMemoryKeepsWhatItLoaded) {
  int items = 0;
  KeepCompleteRunOfNtfs(&items);
  if (HasFatalFailure()) return;
  const std::string lead = "Not enough memory to list the whole volume: the listing stopped after ";
  // The tree's bytes differ between the 32- and 64-bit programs: the
  // ceilings are tried from low to high until one cuts the load short.
  std::string text;
  for (const char* limit : {"12000", "20000", "30000", "45000", "64000"}) {
    SCOPED_TRACE(std::string("ceiling ") + limit);
    ResumeCompleteRunUnder(std::string("state-load=") + limit);
    if (HasFatalFailure()) return;
    HWND box = nullptr;
    WaitFor([&] { return (box = MessageBoxWindow()) != nullptr || Shown(9); }, 120000);
    text = box ? Text(::GetDlgItem(box, 0xFFFF)) : std::string();
    if (text.compare(0, lead.size(), lead) == 0 && std::stoul(text.substr(lead.size())) > 0) break;
    text.clear();
    Kill();
  }
  ASSERT_FALSE(text.empty()) << "no ceiling cut the load short";
  const unsigned long files = std::stoul(text.substr(lead.size()));
  EXPECT_NE(std::string::npos, text.find(" files. The files listed can be recovered.")) << text;
  Answer(IDOK, 10000, nullptr, Walking() ? "oom-state-01-message" : nullptr);
  ASSERT_TRUE(WaitForPage(9, 60000)) << Answer(IDOK, 1000);
  EXPECT_EQ(nullptr, MessageBoxWindow());
  EXPECT_NE(std::string::npos, Log().find(text)) << "the log names the count too";
  const int loaded = TreeItems();
  EXPECT_GT(loaded, 1);
  EXPECT_LE(loaded, items);  // folders not reached are there, empty
  if (Walking()) {
    ::Sleep(500);
    Shot("oom-state-02-file-page", "Tavrin Lumaret");
  }
  const std::map<std::string, std::string> saved = SaveTicked("state-oom");
  EXPECT_EQ(files, saved.size());
  EXPECT_GT(SavedAsPutIn("ntfs.img", saved), 0);
  if (Walking()) Shot("oom-state-03-saved", "Tavrin Lumaret");
  Close();
}

// The kept run of E: saved under a ceiling on the save: the save dialog's box
// says how many files it finished; those are in the destination with their
// contents, and no other file is there (none empty, none cut short).
TEST_F(RoadAcceptance, ASaveThatRunsOutOfMemoryKeepsWhatItFinished) {
  int items = 0;
  KeepCompleteRunOfNtfs(&items);
  if (HasFatalFailure()) return;
  const std::string lead = "Not enough memory to save every ticked file: the save stopped after ";
  std::string text, folder;
  for (const char* limit : {"20000", "60000", "150000", "300000", "600000", "1200000", "2500000", "5000000"}) {
    SCOPED_TRACE(std::string("ceiling ") + limit);
    ResumeCompleteRunUnder(std::string("save=") + limit);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
    ::Sleep(500);
    Key(FileTree(), VK_SPACE);
    ASSERT_TRUE(NextToSavePage());
    folder = std::string("save-oom-") + limit;
    SetText(::GetDlgItem(Page(6), 1019), "C:\\lmx-road-out\\" + folder);
    Click(SheetButton(1004));
    HWND box = nullptr;
    WaitFor([&] { return (box = MessageBoxWindow()) != nullptr || Shown(5); }, 180000);
    text = box ? Text(::GetDlgItem(box, 0xFFFF)) : std::string();
    if (text.compare(0, lead.size(), lead) == 0 && std::stoul(text.substr(lead.size())) > 0) break;
    text.clear();
    Kill();
  }
  ASSERT_FALSE(text.empty()) << "no ceiling cut the save short";
  const unsigned long files = std::stoul(text.substr(lead.size()));
  EXPECT_NE(
      std::string::npos,
      text.find(" files. The files saved are in the destination folder; the files listed can still be recovered."))
      << text;
  Answer(IDOK, 10000, nullptr, Walking() ? "oom-save-01-message" : nullptr);
  ASSERT_TRUE(WaitForPage(5, 60000)) << Answer(IDOK, 1000);
  if (Walking()) Shot("oom-save-02-result", "Tavrin Lumaret");
  std::map<std::string, std::string> saved;
  ListFiles(work_ + "prefix\\drive_c\\lmx-road-out\\" + folder + "\\", "", &saved);
  std::map<std::string, std::string> below;
  for (const auto& f : saved) {
    const size_t slash = f.first.find('/');
    below[slash == std::string::npos ? f.first : f.first.substr(slash + 1)] = f.second;
  }
  EXPECT_EQ(files, below.size());
  EXPECT_GT(SavedAsPutIn("ntfs.img", below), 0);
  Close();
}

}  // namespace
}  // namespace roadtest
