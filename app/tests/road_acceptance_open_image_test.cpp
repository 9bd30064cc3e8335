// Disk images of every kind through each mode's "Open disk image..." button
// in the real program (see road_acceptance.h): a raw volume image, a raw GPT
// disk whose table is wiped, a VHDX of a partitioned disk and the program's
// own image moved to another folder, a compressed qcow2, an EWF image and a
// split raw image, each to its files saved with their content; partition recovery of the wiped GPT disk through page
// 3's button.
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/compressor.h"
#include "recovery/disk_image.h"
#include "recovery/tests/silent_compress_callback.h"
#include "storage/volume_device.h"

namespace roadtest {
namespace {

const int kOpenImageButton = 32777;  // the button's id is the command of Ctrl+O

class ImageRoad : public RoadAcceptance {
 protected:
  // The page's "Open disk image..." button, then the file dialog with path.
  void OpenImageWithButton(int page, const std::string& path) {
    HWND button = ::GetDlgItem(Page(page), kOpenImageButton);
    ASSERT_NE(nullptr, button) << "page " << page << " has no Open disk image button";
    EXPECT_EQ("Open disk image...", Text(button));
    EXPECT_TRUE(::IsWindowVisible(button));
    Click(button);
    HWND dlg = nullptr, edit = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (HWND h : TopWindows(pi_.dwProcessId))
            if (ClassOf(h) == "#32770" &&
                (edit = FindChild(h, [](HWND c) { return ClassOf(c) == "Edit" && ::IsWindowVisible(c); })) != nullptr)
              dlg = h;
          return dlg != nullptr;
        },
        30000));
    ::Sleep(500);
    SetText(edit, path);
    ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(dlg) || !::IsWindowVisible(dlg); }, 30000));
    ::Sleep(500);
    // Where the file dialog was is drawn again before a picture is taken.
    ::RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::Sleep(500);
  }
  // The deleted files of the volume the image's first row holds, saved.
  std::map<std::string, std::string> SaveDeletedOfImage(const std::string& path, const std::string& name) {
    std::map<std::string, std::string> saved;
    SaveDeleted(path, name, &saved);
    return saved;
  }
  void SaveDeleted(const std::string& path, const std::string& name, std::map<std::string, std::string>* saved) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForPage(0));
    Click(::GetDlgItem(Page(0), 1000));
    ASSERT_TRUE(WaitForPage(1));
    ::Sleep(300);
    OpenImageWithButton(1, path);
    if (HasFatalFailure()) return;
    Shot(("40-volume-page-" + name).c_str(), "Tavrin Lumaret");
    Click(SheetButton(1004));  // the image's first volume is selected
    ClosePrompt(120000);
    ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
    *saved = SaveTicked("image-" + name);
  }
  // Each intact deleted file of the manifest at its path with its content.
  void DeletedFilesOfImage(const std::string& path, const char* volume, const std::string& name) {
    const std::map<std::string, std::string> saved = SaveDeletedOfImage(path, name);
    if (HasFatalFailure()) return;
    int wanted = 0;
    std::set<std::string> deleted, live;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(volume)) {
      if (e.kind != "file") continue;
      (e.state == "deleted" ? deleted : live).insert(e.sha256);
      if (e.state != "deleted" || !e.intact) continue;
      ++wanted;
      bool found = false;
      for (const auto& f : saved)
        if (f.second == e.sha256 && SavedPathMatches(f.first, e.path)) found = true;
      EXPECT_TRUE(found) << "not saved with its content at its path: " << e.path;
    }
    EXPECT_GT(wanted, 0);
    for (const auto& f : saved)
      if (live.count(f.second) && !deleted.count(f.second)) ADD_FAILURE() << "a live file was saved: " << f.first;
  }
};

TEST_F(ImageRoad, DeletedFilesModeTakesAVolumeImageAsAVolume) {
  DeletedFilesOfImage(work_ + "images\\exfat.img", "exfat.img", "exfat");
}

TEST_F(ImageRoad, DeletedFilesModeTakesTheVolumesOfAWipedGptDisk) {
  DeletedFilesOfImage(work_ + "images\\gpt-lost.img", "fat32.img", "gpt-lost");
}

TEST_F(ImageRoad, DeletedFilesModeTakesTheVolumesOfAVhdx) {
  DeletedFilesOfImage(work_ + "images\\mbr.vhdx", "fat16.img", "vhdx");
}

// The compressed qcow2 image of the disk with a FAT32 and an ext2 partition
// (qemu-img convert -c): the FAT32 volume's deleted files as tsk_recover
// saves them from the raw disk, by path and content.
TEST_F(ImageRoad, DeletedFilesModeTakesTheVolumesOfACompressedQcow2) {
  const std::map<std::string, std::string> saved =
      SaveDeletedOfImage(work_ + "images\\qdisk-compressed.qcow2", "qcow2");
  if (HasFatalFailure()) return;
  std::ifstream tsk(lmxtest::FixturePath("qcow2/qdisk.raw.tsk"));
  std::string line;
  int wanted = 0;
  while (std::getline(tsk, line)) {
    std::vector<std::string> f;
    for (size_t at = 0, tab; at <= line.size(); at = tab + 1) {
      tab = line.find('\t', at);
      if (tab == std::string::npos) tab = line.size();
      f.push_back(line.substr(at, tab - at));
    }
    if (f.size() != 4 || f[0] != "1" || f[1] != "deleted") continue;
    ++wanted;
    bool found = false;
    for (const auto& s : saved)
      if (s.second == f[3] && SavedPathMatches(s.first, f[2])) found = true;
    EXPECT_TRUE(found) << "not saved as tsk_recover saves it: " << f[2];
  }
  EXPECT_EQ(wanted, 9);
  EXPECT_EQ(saved.size(), 9u);
}

// An EWF image (ewfacquire -c fast) and a raw image split in five pieces of
// the disk with a FAT16 and an ext4 partition: the FAT16 volume's 9 deleted
// files as tsk_recover -e saves them from the raw disk, by path and content.
class ForensicImageRoad : public ImageRoad, public testing::WithParamInterface<const char*> {};

TEST_P(ForensicImageRoad, DeletedFilesModeSavesWhatTskRecoverSavesOfTheRawDisk) {
  const std::string image = GetParam();
  const std::map<std::string, std::string> saved =
      SaveDeletedOfImage(work_ + "images\\ewf\\" + image, image.substr(image.rfind('.') + 1));
  if (HasFatalFailure()) return;
  std::ifstream tsk(lmxtest::FixturePath("ewf/disk.raw.tsk-p1"));
  std::string line;
  size_t wanted = 0;
  while (std::getline(tsk, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string path = line.substr(0, tab), sha = line.substr(tab + 1);
    // tsk_recover names a deleted FAT file with its first letter as '_'.
    const size_t slash = path.rfind('/');
    if (path[slash == std::string::npos ? 0 : slash + 1] != '_') continue;
    ++wanted;
    bool found = false;
    for (const auto& f : saved)
      if (f.second == sha && SavedPathMatches(f.first, path)) found = true;
    EXPECT_TRUE(found) << "not saved as tsk_recover saves it: " << path;
  }
  EXPECT_EQ(wanted, 9u);
  EXPECT_EQ(saved.size(), wanted);
}

// Partition recovery of the same images with page 3's button: the search
// offers the disk's volumes (page 4, or the whole-disk scan's page 8), and
// the first volume's files come back as they were put on the disk.
TEST_P(ForensicImageRoad, PartitionRecoverySavesTheFilesPutOnTheDisk) {
  const std::string image = GetParam();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  OpenImageWithButton(3, work_ + "images\\ewf\\" + image);
  if (HasFatalFailure()) return;
  const size_t logAtSearch = Log().size();
  Click(SheetButton(1004));  // the image's row is selected
  ASSERT_TRUE(WaitFor([&] { return Shown(4) || Shown(8); }, 120000)) << Answer(IDOK, 1000);
  if (Shown(4)) {
    ChooseDeviceRow(0, 4);
    if (HasFatalFailure()) return;
  } else {
    ::Sleep(500);
    ASSERT_EQ(2u, LoggedFoundRows(logAtSearch).size());
  }
  Click(SheetButton(1004));
  ClosePrompt(120000);
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  const std::map<std::string, std::string> saved = SaveTicked("lost-" + image.substr(image.rfind('.') + 1));
  // The disk's manifest: path, size and content of every file put on it.
  std::set<std::string> hashes;
  std::ifstream manifest(lmxtest::FixturePath("ewf/disk.raw.manifest"));
  for (std::string line; std::getline(manifest, line);)
    if (line.rfind('\t') != std::string::npos) hashes.insert(line.substr(line.rfind('\t') + 1));
  size_t matched = 0;
  for (const auto& f : saved) {
    if (f.first.find("found-partitions.sfdisk") != std::string::npos) continue;
    if (hashes.count(f.second))
      ++matched;
    else
      ADD_FAILURE() << "a file not put on the disk: " << f.first;
  }
  EXPECT_GE(matched, 17u) << "the 17 live files of the first volume at least";
}

INSTANTIATE_TEST_SUITE_P(Images, ForensicImageRoad, testing::Values("disk-fast.E01", "disk.raw.001"));

// The program's own image of the exFAT volume, its folder renamed after it
// was written: its part list names the old folder; the parts beside the
// index are read.
TEST_F(ImageRoad, DeletedFilesModeOpensAMovedOwnImage) {
  const std::string first = work_ + "images\\own-before\\";
  const std::string moved = work_ + "images\\own-moved\\";
  ASSERT_TRUE(::CreateDirectoryA(first.c_str(), nullptr));
  {
    CImageFileDevice source(lmxtest::FixturePath("exfat.img").c_str());
    ASSERT_TRUE(source.IsOpen());
    CCompressController writer;
    writer.SetSource(&source, "Card", 0, source.GetTotalSectors(), 255);
    writer.SetMethod(COMPRESS_METHOD_ZLIB);
    writer.SetCompressor(CreateCompressor(COMPRESS_METHOD_ZLIB));
    writer.SetIndexPath((first + "card.kqi").c_str());
    SilentCompressCallback callback;
    ASSERT_EQ(1, writer.WriteImage(&callback));
  }
  ASSERT_TRUE(::MoveFileA(first.substr(0, first.size() - 1).c_str(), moved.substr(0, moved.size() - 1).c_str()));
  DeletedFilesOfImage(moved + "card.kqi", "exfat.img", "own-moved");
}

// Partition recovery of the GPT disk whose first 34 sectors are zeroed,
// opened as a raw image with page 3's button: the quick search finds the
// volumes at their 1 MiB starts (page 4), or else the whole-disk scan runs and
// page 8 ticks both volumes it suggests; the files come back with their content.
TEST_F(ImageRoad, PartitionRecoveryOfAWipedGptDiskImage) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  OpenImageWithButton(3, work_ + "images\\gpt-lost.img");
  if (HasFatalFailure()) return;
  Shot("41-lost-disk-page-raw-image", "Tavrin Lumaret");
  const size_t logAtSearch = Log().size();
  Click(SheetButton(1004));  // the image's row is selected
  ASSERT_TRUE(WaitFor([&] { return Shown(4) || Shown(8); }, 120000)) << Answer(IDOK, 1000);
  EXPECT_NE(std::string::npos, Log().find("Quick searching image file - gpt-lost.img", logAtSearch))
      << Log().substr(logAtSearch);
  if (Shown(4)) {
    // The quick search found the volumes: the first, then Next.
    ChooseDeviceRow(0, 4);
    if (HasFatalFailure()) return;
    Click(SheetButton(1004));
  } else {
    ::Sleep(500);
    Shot("42-lost-scan-page-high-ticked", "Tavrin Lumaret");
    const std::vector<FoundRow> rows = LoggedFoundRows(logAtSearch);
    ASSERT_EQ(2u, rows.size());
    Click(SheetButton(1004));  // the ticked rows are built
  }
  ClosePrompt(120000);
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  if (Shown(9) && LoggedFoundRows(logAtSearch).size() == 2) {
    // Both suggested rows were ticked, so both trees were built.
    EXPECT_NE(std::string::npos, Log().find("Building directory tree on partition 1", logAtSearch));
  }
  const std::map<std::string, std::string> saved = SaveTicked("lost-gpt");
  EXPECT_GT(LiveFilesMatched("exfat.img", saved) + LiveFilesMatched("fat32.img", saved), 0);
  std::set<std::string> hashes;
  for (const char* volume : {"fat32.img", "exfat.img"})
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(volume)) hashes.insert(e.sha256);
  for (const auto& f : saved) {
    // The found table offered once files are saved sits beside them.
    if (f.first.find("found-partitions.sfdisk") != std::string::npos) continue;
    if (!hashes.count(f.second)) ADD_FAILURE() << "a file of neither volume: " << f.first;
  }
}

// Partition recovery of one member of a RAID 5 array with the three others
// opened on page 3 too: the quick search on it shows the member ("md member:
// array md/r5-1.2, role 0 of 4, level RAID5") and the assembled array, whose
// ext4 files come back; the deleted one as The Sleuth Kit gets it from the
// plain volume.
TEST_F(ImageRoad, LostPartitionSearchOnARaidMemberOffersTheAssembledArray) {
  const char* raid = std::getenv("LMX_ROAD_RAID");
  if (!raid || !*raid) {
    if (std::getenv("CI")) FAIL() << "no RAID members (tests/fixtures/raid-fixtures)";
    GTEST_SKIP() << "no RAID members: a tool make-raid needs is missing";
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  // Member 0 last, so that its row is the one selected.
  for (const char* m : {"1", "2", "3", "0"}) {
    OpenImageWithButton(3, std::string(raid) + "\\r5-1.2-" + m + ".img");
    if (HasFatalFailure()) return;
  }
  Shot("50-raid-members-on-page-3", "Tavrin Lumaret");
  const size_t logAtSearch = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(4, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot("51-raid-member-and-array-on-page-4", "Tavrin Lumaret");
  const std::string log = Log().substr(logAtSearch);
  EXPECT_NE(std::string::npos, log.find("md member: array md/r5-1.2, role 0 of 4, level RAID5")) << log;
  EXPECT_NE(std::string::npos, log.find("stacked volume md/r5-1.2: RAID5 left-symmetric")) << log;
  // The member's row, then the array's.
  ChooseDeviceRow(1, 4);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  ClosePrompt(120000);
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot("52-raid-array-files-on-page-9", "Tavrin Lumaret");
  const std::map<std::string, std::string> saved = SaveTicked("raid-member");
  std::ifstream deleted(std::string(raid) + "\\plain.img.deleted");
  std::string name, hash;
  ASSERT_TRUE(std::getline(deleted, name, '\t') && std::getline(deleted, hash));
  bool found = false;
  for (const auto& f : saved) found = found || (f.first.find(name) != std::string::npos && f.second == hash);
  EXPECT_TRUE(found) << name << " not saved whole from the assembled array (" << saved.size() << " files saved)";
  EXPECT_GT(saved.size(), 1u);
}

// The whole-disk scan of one member of a RAID 5 array, the members opened on
// page 2 one by one: with fewer than three open the array is said to be
// unreadable and what to open, and the member is left unscanned; with three it
// reads degraded; with all four the assembled array is scanned instead of the
// member, and its ext4 files come back as tsk_recover saves them from the
// plain volume.
TEST_F(ImageRoad, WholeDiskScanOfARaidMemberOffersTheAssembledArray) {
  const char* raid = std::getenv("LMX_ROAD_RAID");
  if (!raid || !*raid) {
    if (std::getenv("CI")) FAIL() << "no RAID members (tests/fixtures/raid-fixtures)";
    GTEST_SKIP() << "no RAID members: a tool make-raid needs is missing";
  }
  const std::string dir(raid);
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  const std::string unreadable =
      "it cannot be read; open the missing members' images (or choose their disks) beside this one";
  struct Step {
    const char* member;
    int answer;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {"1",
       IDNO,
       {"md member: array md/r5-1.2, role 1 of 4, level RAID5",
        "not readable: md/r5-1.2 (not read: too many members missing (0, 2, 3)): " + unreadable,
        "Scan this disk alone?"}},
      {"2", IDNO, {"not readable: md/r5-1.2 (not read: too many members missing (0, 3)): " + unreadable}},
      {"3",
       IDCANCEL,
       {"assembled: md/r5-1.2 (degraded: member 0 missing): it reads degraded; to read it whole, open the missing "
        "members' images (or choose their disks) beside this one",
        "Scan the assembled volume md/r5-1.2 (degraded: member 0 missing) instead of this disk? (No scans this disk "
        "alone.)"}},
      {"0",
       IDYES,
       {"md member: array md/r5-1.2, role 0 of 4, level RAID5", "assembled: md/r5-1.2\r\n",
        "Scan the assembled volume md/r5-1.2 instead of this disk?"}},
  };
  for (const Step& step : steps) {
    OpenImageOnPage2(dir + "\\r5-1.2-" + step.member + ".img");
    if (HasFatalFailure()) return;
    const std::string shot = std::string("53-raid-member-") + step.member + "-offer";
    const std::string text = Answer(step.answer, 60000, nullptr, shot.c_str());
    for (const std::string& line : step.lines)
      EXPECT_NE(std::string::npos, text.find(line)) << "member " << step.member << ": no " << line << " in " << text;
    if (step.answer != IDYES) {
      ASSERT_TRUE(WaitForPage(2, 30000));
      ::Sleep(300);
    }
  }
  ASSERT_TRUE(WaitForPage(7, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot("54-raid-array-found-on-page-7", "Tavrin Lumaret");
  EXPECT_NE(std::string::npos, Log().find("scanning the assembled volume md/r5-1.2")) << Log();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot("55-raid-array-files-on-page-9", "Tavrin Lumaret");
  const std::map<std::string, std::string> saved = SaveTicked("raid-scan");
  std::ifstream tsk(dir + "\\plain.img.tsk");
  std::string line;
  int wanted = 0;
  while (std::getline(tsk, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string path = line.substr(0, tab), sha = line.substr(tab + 1);
    ++wanted;
    bool found = false;
    for (const auto& f : saved) found = found || (f.second == sha && SavedPathMatches(f.first, path));
    EXPECT_TRUE(found) << "not saved as tsk_recover saves it from the plain volume: " << path;
  }
  EXPECT_GT(wanted, 1);
}

// Partition recovery of one member of a RAID 5 without metadata, the three
// others opened on page 3 too: its ext4 says it is larger than the member,
// the search over the four is offered and finds the array, a row of page 4.
TEST_F(ImageRoad, LostPartitionSearchOnAMemberWithoutMetadataOffersTheArraySearch) {
  const char* raid = std::getenv("LMX_ROAD_RAID");
  if (!raid || !*raid) {
    if (std::getenv("CI")) FAIL() << "no RAID members (tests/fixtures/raid-fixtures)";
    GTEST_SKIP() << "no RAID members: a tool make-raid needs is missing";
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1002));
  ASSERT_TRUE(WaitForPage(3));
  ::Sleep(300);
  for (const char* m : {"1", "2", "3", "0"}) {
    OpenImageWithButton(3, std::string(raid) + "\\bare-r5-ext4-" + m + ".img");
    if (HasFatalFailure()) return;
  }
  const size_t logAtSearch = Log().size();
  Click(SheetButton(1004));
  const std::string text = Answer(IDYES, 120000, nullptr, "56-bare-member-array-search-offer");
  EXPECT_NE(std::string::npos, text.find("it may be the first member of an array without metadata")) << text;
  EXPECT_NE(std::string::npos, text.find("the 3 other disk(s) of its size")) << text;
  ASSERT_TRUE(WaitForPage(4, 120000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot("57-bare-member-array-on-page-4", "Tavrin Lumaret");
  const std::string log = Log().substr(logAtSearch);
  EXPECT_NE(std::string::npos, log.find("stacked volume md/found: RAID5 left-symmetric, chunk 64 KiB")) << log;
}

}  // namespace
}  // namespace roadtest
