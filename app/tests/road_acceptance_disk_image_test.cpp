// The program's own disk images through the real program (see
// road_acceptance.h): the cylinder disk's image opened on page 3 for
// partition recovery, resumed on the next start; files of a damaged block
// reported as saved in part; a damaged image refused by the open wizard.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/compressor.h"
#include "recovery/disk_image.h"
#include "recovery/tests/silent_compress_callback.h"
#include "storage/volume_device.h"

namespace roadtest {

void RoadAcceptance::WriteCylinderImage(const std::string& index, int method) {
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

namespace {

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
  // Offered and taken: the found table beside the files, for sfdisk.
  EXPECT_TRUE(tableOffered_);
  const std::vector<uint8_t> table =
      lmxtest::ReadFileBytes(work_ + "prefix\\drive_c\\lmx-road-out\\partition\\found-partitions.sfdisk");
  const std::string tableText(table.begin(), table.end());
  EXPECT_EQ(0u, tableText.find("label: dos\nunit: sectors\n")) << tableText;
  EXPECT_NE(std::string::npos, tableText.find("start=208845, size=")) << tableText;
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
  EXPECT_EQ("Some files were recovered.", Text(outcome));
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

}  // namespace
}  // namespace roadtest
