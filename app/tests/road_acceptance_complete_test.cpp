// The complete-recovery road through the real program (see
// road_acceptance.h): a volume's run kept and resumed, a carving-only image,
// other tools' disk images and the carved files outside a wiped disk's
// partitions.
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"

#include <commctrl.h>

namespace roadtest {

void RoadAcceptance::ShowCarvedFolders() {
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

int RoadAcceptance::PlantedFilesSaved(const char* image, const std::map<std::string, std::string>& saved) {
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

namespace {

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
  EXPECT_EQ("Return to the home page? The files found so far will be closed.", Answer(IDYES));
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
    EXPECT_EQ("Return to the home page? The files found so far will be closed.", Answer(IDYES));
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

// qcow2 images of the disk with a FAT32 and an ext2 partition (qemu-img,
// qemu-io), opened with Ctrl+O on page 2: the compressed image saves what the
// raw disk saves, a grandchild read through its chain what its raw form
// saves; a child alone in a folder is refused by its backing file's name.
// So too an EWF image (ewfacquire -c best) and a split raw image of the disk
// with a FAT16 and an ext4 partition: what that raw disk saves.
TEST_F(RoadAcceptance, Qcow2ImagesOpenAsTheirRawDisksDo) {
  std::map<std::string, std::map<std::string, std::string>> savedBy;
  ASSERT_TRUE(Start());
  for (const char* name : {"qdisk.raw", "qdisk-compressed.qcow2", "qdisk-grandchild.raw", "qdisk-grandchild.qcow2",
                           "ewf\\disk.raw", "ewf\\disk-best.E01", "ewf\\disk.raw.001"}) {
    ToCompleteDevicePage();
    if (HasFatalFailure()) return;
    OpenImageOnPage2(work_ + "images\\" + name);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPage(7, 180000)) << name << ": " << Answer(IDOK, 1000);
    ::Sleep(500);
    Click(SheetButton(1004));
    ASSERT_TRUE(WaitForPage(9, 120000)) << name;
    ::Sleep(500);
    // Folders found without a name are numbered on through the program's
    // run ("DIR0", "DIR1", ...): the number is left out.
    std::string shot = name;
    if (shot.find('\\') != std::string::npos) shot.replace(shot.find('\\'), 1, "-");
    for (const auto& kv : SaveTicked(std::string("qcow2-") + shot)) {
      std::string path = kv.first;
      for (size_t at = path.find("DIR"); at != std::string::npos; at = path.find("DIR", at + 3)) {
        size_t end = at + 3;
        while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
        if ((at == 0 || path[at - 1] == '/') && end > at + 3 && (end == path.size() || path[end] == '/'))
          path.replace(at + 3, end - at - 3, "#");
      }
      savedBy[name][path] = kv.second;
    }
    Click(SheetButton(1003));
    EXPECT_EQ("Return to the home page? The files found so far will be closed.", Answer(IDYES));
  }
  // What differs, named, when two saves differ.
  auto differences = [](const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& kv : a) {
      auto o = b.find(kv.first);
      if (o == b.end())
        out += " only from the image: " + kv.first + ";";
      else if (o->second != kv.second)
        out += " other content: " + kv.first + ";";
    }
    for (const auto& kv : b)
      if (!a.count(kv.first)) out += " only from the raw form: " + kv.first + ";";
    return out;
  };
  EXPECT_GE(savedBy["qdisk.raw"].size(), 17u);
  EXPECT_TRUE(savedBy["qdisk-compressed.qcow2"] == savedBy["qdisk.raw"])
      << savedBy["qdisk-compressed.qcow2"].size() << " files saved, " << savedBy["qdisk.raw"].size()
      << " from the raw disk";
  EXPECT_GE(savedBy["qdisk-grandchild.raw"].size(), 17u);
  EXPECT_TRUE(savedBy["qdisk-grandchild.qcow2"] == savedBy["qdisk-grandchild.raw"])
      << savedBy["qdisk-grandchild.qcow2"].size() << " files saved, " << savedBy["qdisk-grandchild.raw"].size()
      << " from its raw form" << differences(savedBy["qdisk-grandchild.qcow2"], savedBy["qdisk-grandchild.raw"]);
  EXPECT_GE(savedBy["ewf\\disk.raw"].size(), 17u);
  for (const char* image : {"ewf\\disk-best.E01", "ewf\\disk.raw.001"})
    EXPECT_TRUE(savedBy[image] == savedBy["ewf\\disk.raw"])
        << image << ": " << savedBy[image].size() << " files saved, " << savedBy["ewf\\disk.raw"].size()
        << " from the raw disk" << differences(savedBy[image], savedBy["ewf\\disk.raw"]);

  // A child alone: its backing file is asked for by its stored name, and
  // when that is cancelled nothing is opened.
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  OpenImageOnPage2(work_ + "images\\orphan\\qdisk-child.qcow2");
  if (HasFatalFailure()) return;
  HWND backing = WaitForTopWindow("Where is the backing file \"qdisk.qcow2\" of this image?");
  ASSERT_NE(nullptr, backing);
  ::PostMessageA(backing, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ("", Answer(IDOK, 3000));
  EXPECT_TRUE(Shown(2));
  Close();
}

// Through the window alone: a qcow2 image with internal snapshots opened by
// Ctrl+O on page 2 offers its current state and each snapshot; the snapshot
// "before" chosen saves what the raw disk it was taken of saves. A child
// whose backing file is not beside it asks for that file by its stored name
// and, given it, is scanned.
TEST_F(RoadAcceptance, Qcow2SnapshotAndBackingFileChosenInTheWindow) {
  ASSERT_TRUE(Start());
  std::map<std::string, std::string> raw, before;
  for (const char* name : {"qdisk.raw", "qdisk-snap.qcow2"}) {
    ToCompleteDevicePage();
    if (HasFatalFailure()) return;
    OpenImageOnPage2(work_ + "images\\" + name);
    if (HasFatalFailure()) return;
    const bool snap = std::string(name) == "qdisk-snap.qcow2";
    if (snap) {
      HWND chooser = WaitForTopWindow("Choose a Snapshot");
      ASSERT_NE(nullptr, chooser);
      HWND list = ::GetDlgItem(chooser, 1521);
      ASSERT_NE(nullptr, list);
      EXPECT_EQ(3, int(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)));
      ::SetForegroundWindow(chooser);
      Key(list, VK_DOWN);  // from the current state to "before"
      ::Sleep(300);
      EXPECT_EQ(1, int(::SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)));
      Shot("qcow2-snapshot-chooser", "Choose a Snapshot");
      ::PostMessageA(chooser, WM_COMMAND, IDOK, 0);
    }
    ASSERT_TRUE(WaitForPage(7, 180000)) << name << ": " << Answer(IDOK, 1000);
    ::Sleep(500);
    Click(SheetButton(1004));
    ASSERT_TRUE(WaitForPage(9, 120000)) << name;
    ::Sleep(500);
    (snap ? before : raw) = SaveTicked(std::string("snapshot-") + name);
    Click(SheetButton(1003));
    EXPECT_EQ("Return to the home page? The files found so far will be closed.", Answer(IDYES));
  }
  EXPECT_GE(raw.size(), 17u);
  EXPECT_TRUE(before == raw) << before.size() << " files saved from the snapshot, " << raw.size()
                             << " from the raw disk";

  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  OpenImageOnPage2(work_ + "images\\orphan\\qdisk-child.qcow2");
  if (HasFatalFailure()) return;
  HWND backing = WaitForTopWindow("Where is the backing file \"qdisk.qcow2\" of this image?");
  ASSERT_NE(nullptr, backing);
  HWND edit = FindChild(backing, [](HWND c) { return ClassOf(c) == "Edit" && ::IsWindowVisible(c); });
  ASSERT_NE(nullptr, edit);
  ::Sleep(500);
  SetText(edit, work_ + "images\\qdisk.qcow2");
  ::PostMessageA(backing, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitForPage(7, 180000)) << Answer(IDOK, 1000);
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

  // The chooser's rows: the best ranked partition and those ranked High are
  // ticked; Space on the selected row ticks or unticks it.
  HWND chooser =
      FindChild(Page(7), [](HWND h) { return ::GetDlgCtrlID(h) == 1001 && ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, chooser);
  TickOnlyFoundRow(LoggedFoundRows(logAt), -1);
  if (HasFatalFailure()) return;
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

}  // namespace
}  // namespace roadtest
