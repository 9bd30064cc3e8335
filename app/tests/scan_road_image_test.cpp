// The complete-recovery road of an image file opened on page 2: the scan,
// page 7's chooser and its properties, the trees on page 9, the run restored
// as the previous recovery, and image rows removed (see scan_road.h).
#include <algorithm>

#include "app/tests/scan_road.h"
#include "recovery/rescue_plan.h"
#include "scan/file_system_collectors.h"
#include "scan/tests/unread_map_fixture.h"
#include "storage/volume_device.h"

namespace scanroad {
namespace {

TEST_F(CompleteRoadTest, RawImageOfTheMbrDiskToPage7TreesAndBack) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("mbr.img");
  const std::string before = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  ToPage2();
  // No disk: the waiting box is gone and nothing is left disabled.
  EXPECT_TRUE(::IsWindowEnabled(frame_->GetSafeHwnd()));
  // Other test processes share the desktop: only this process's windows count.
  struct Finder {
    static BOOL CALLBACK Each(HWND h, LPARAM found) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(h, &pid);
      if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(h) && Title(h) == "Lumaret")
        *reinterpret_cast<bool*>(found) = true;
      return TRUE;
    }
  };
  bool waitingBox = false;
  ::EnumWindows(Finder::Each, reinterpret_cast<LPARAM>(&waitingBox));
  EXPECT_FALSE(waitingBox) << "the waiting box";

  // One image chosen is scanned as a disk (several are the members of arrays).
  g_fileNames = image;
  ScriptedCollector::extraUnknown = true;
  Page2View()->SendMessage(WM_COMMAND, ID_OPEN_IMAGE_FILE, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  PARTITION_DEVICE_INFO* raw = Page2()->GetRawImageRecord();
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(uint32_t(VOLUME_ROW_RAW_IMAGE), uint32_t(raw->nKind));
  EXPECT_STREQ("mbr.img", VolumeImageTitle(raw));
  EXPECT_EQ(image, std::string(VolumeImagePath(raw)));
  EXPECT_NE(std::string::npos, ReadLog().find("Intelligent searching image file device - mbr.img at "));
  EXPECT_NE(std::string::npos, ReadLog().find("Searched partition list:"));

  // One row per volume of the table, and the type-7 one; the best is ticked.
  const std::vector<lmxtest::PartitionEntry> parts = lmxtest::ReadPartitions("mbr.img");
  std::set<uint64_t> starts;
  for (const auto& p : parts)
    if (!p.volume.empty()) starts.insert(p.start);
  CScanPartitionDeviceSelectPage* view = Page7View();
  ASSERT_NE(nullptr, view);
  ASSERT_EQ(int(starts.size()) + 1, view->GetPartitionCount());
  EXPECT_EQ(1, view->GetCheckedPartitionCount());
  EXPECT_TRUE(view->IsPartitionChecked(0));
  for (int i = 1; i < view->GetPartitionCount(); ++i)
    EXPECT_GE(view->GetPartitionRecord(0)->m_dRank, view->GetPartitionRecord(i)->m_dRank) << "the best is ticked";
  EXPECT_EQ(1, LayoutBlocks());
  for (int i = 0; i < view->GetPartitionCount() - 1; ++i)
    EXPECT_EQ(1u, starts.count(view->GetPartitionRecord(i)->m_u64PartitionStartSector)) << i;

  // Properties: nothing without a selected row; the selected row's record.
  g_partitionDialogs = 0;
  g_partitionRows.clear();
  view->SendMessage(WM_COMMAND, ID_PROPERTIES, 0);
  EXPECT_EQ(0, g_partitionDialogs);
  {
    CExtendListCtrl& rows = view->GetContainer()->GetPartitionListCtrl()->GetList();
    guitest::MemoryDC m(900, 600, RGB(1, 2, 3));
    rows.PaintTo(CDC::FromHandle(m.dc));
    const RECT& box = rows.GetRow(0)->cells[0].items[0].rcCheckbox;  // beside it: selects, no tick
    rows.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(box.right + 40, (box.top + box.bottom) / 2));
    ASSERT_EQ(0, rows.GetSelectedRow());
  }
  EXPECT_EQ(1, view->GetCheckedPartitionCount());
  ::SetTimer(nullptr, 0, 20, AnswerPartitionProperties);
  view->SendMessage(WM_COMMAND, ID_PROPERTIES, 0);
  EXPECT_EQ(1, g_partitionDialogs);
  EXPECT_FALSE(g_partitionRows.empty());
  CString start;
  start.Format("%I64d", static_cast<__int64>(view->GetPartitionRecord(0)->m_u64PartitionStartSector));
  for (const auto& row : g_partitionRows)
    if (row.first == "Partition Start Sector") {
      EXPECT_EQ(std::string(start), row.second);
    }
  // The same from the right-click menu of another row (it selects the row).
  {
    CExtendListCtrl& rows = view->GetContainer()->GetPartitionListCtrl()->GetList();
    const RECT& box = rows.GetRow(1)->cells[0].items[0].rcCheckbox;
    std::vector<UINT> items;
    const auto shown = PropertiesFromMenu(&rows, CPoint(box.right + 40, (box.top + box.bottom) / 2), false, &items);
    EXPECT_EQ(std::vector<UINT>{ID_PROPERTIES}, items);
    EXPECT_EQ(1, rows.GetSelectedRow());
    EXPECT_EQ(std::to_string(view->GetPartitionRecord(1)->m_dwPartitionSectors),
              RowValue(shown, "partition sectors count"));
  }
  EXPECT_EQ(1, view->GetCheckedPartitionCount()) << "a right click beside the box ticks nothing";

  // No ticks; five; then the four volumes.
  ClickPartition(0);
  EXPECT_EQ(0, LayoutBlocks());
  Click(kNextButtonId);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Please choose a partition to recover.", g_boxes[0].text);
  for (int i = 0; i < 5; ++i) ClickPartition(i);
  EXPECT_EQ(5, view->GetCheckedPartitionCount());
  EXPECT_EQ(5, LayoutBlocks());
  Shot(frame_->GetSafeHwnd(), "page7.bmp");
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Please select no more than 4 partitions.", g_boxes[0].text);
  ClickPartition(4);
  // Cancelling the second of the builds hands over nothing and keeps page 7
  // (the builds of other kinds run beside it: some may have begun too).
  ClickPartition(3);
  ScriptedCollector::builds.clear();
  ScriptedCollector::cancelAtBuild = 1;
  Click(kNextButtonId);
  ScriptedCollector::cancelAtBuild = -1;
  EXPECT_LE(2u, ScriptedCollector::builds.size());
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  EXPECT_EQ(nullptr, CFileSelectController::GetInstance()->GetRootNode());
  EXPECT_TRUE(GetMainWindow()->IsWindowEnabled());
  ClickPartition(3);
  g_boxes.clear();
  ScriptedCollector::builds.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  std::vector<int> began = ScriptedCollector::builds;
  std::sort(began.begin(), began.end());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), began);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  // The trees come in the reverse order of the rows.
  std::vector<CFileSystemNode*> trees;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) trees.push_back(static_cast<CFileSystemNode*>(c));
  ASSERT_EQ(4u, trees.size());
  std::map<uint64_t, std::string> volumeAt;
  for (const auto& p : parts) volumeAt[p.start] = p.volume;
  int matched = 0;
  for (int row = 0; row < 4; ++row) {
    const std::string volume = volumeAt[view->GetPartitionRecord(row)->m_u64PartitionStartSector];
    matched += MatchManifest(trees[size_t(3 - row)], volume);
  }
  EXPECT_GT(matched, 10);

  // Back to page 7 (the question answered Yes).
  g_answers = {IDYES};
  CFileSelectController::GetInstance()->Back();
  Pump();
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  EXPECT_EQ(lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image)), before) << "the source is only read";
  int imageOpens = 0;
  for (const ScriptedDeviceIo::OpenCall& c : io_->opens) {
    if (c.path != image) continue;
    ++imageOpens;
    EXPECT_EQ(0u, c.access & GENERIC_WRITE) << c.path;
  }
  EXPECT_GT(imageOpens, 0);
  ScriptedCollector::extraUnknown = false;
}

// The engine's own collectors on disks with several found volumes: page 7
// ticks every row the scan suggests and ranks High (its tick limit of 1
// notwithstanding), and the layout strip draws each of them.
TEST_F(CompleteRoadTest, EveryHighRankedFoundVolumeIsTickedAndDrawn) {
  struct Case {
    const char* image;
    int high;  // the High rows the scan finds (NTFS seen by both boot sectors is High)
  } cases[] = {{"gpt-lost.img", 2}, {"mbr.img", 3}, {"cyl.img", 4}, {"exfat-cyl.img", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    if (!lmxtest::FixtureExists(c.image)) GTEST_SKIP() << "fixture images not made";
    ScanImageOnPage2(lmxtest::FixturePath(c.image), AddFileSystemCollectors);
    ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage())
        << (g_boxes.empty() ? "" : g_boxes.back().text);
    CScanPartitionDeviceSelectPage* view = Page7View();
    int high = 0;
    for (int i = 0; i < view->GetPartitionCount(); ++i) {
      const CSearchedPartitionInfo* p = view->GetPartitionRecord(i);
      if (!p || p->m_dRank <= 0.99) continue;
      ++high;
      EXPECT_TRUE(view->IsPartitionChecked(i)) << "row " << i << " ranked " << p->m_dRank;
    }
    EXPECT_EQ(c.high, high);
    EXPECT_GE(view->GetCheckedPartitionCount(), high);
    EXPECT_EQ(view->GetCheckedPartitionCount(), LayoutBlocks());
    Shot(frame_->GetSafeHwnd(), (std::string("page7-high-") + c.image + ".bmp").c_str());
  }
}

// An image opened with the ddrescue mapfile beside it, scanned whole: the
// scan counts the sectors the map leaves unfinished, and once the found
// volume's tree is built the box names it and exactly the files on them,
// each "only in part", before the file page.
TEST_F(CompleteRoadTest, AScanThroughAMapNamesWhatLiesOnSectorsNotRead) {
  if (!lmxtest::FixtureExists("ntfs.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image ntfs.img is missing");
  const std::string dir = lmxtest::MakeTempDir("scan-through-map");
  const std::string image = dir + "failing.img";
  const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath("ntfs.img"));
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, bytes.data(), bytes.size()));
  unreadmap::Holes holes;
  uint64_t total = 0;
  {
    CImageFileDevice plain(image.c_str());
    ASSERT_TRUE(plain.Open());
    total = plain.GetTotalSectors();
    const RescueUsedAreas used = FindRescueUsedAreas(&plain);
    ASSERT_FALSE(used.metadata.empty());
    holes = unreadmap::ChooseHoles("ntfs.img", &plain, used.metadata.back().first + used.metadata.back().count - 1);
  }
  ASSERT_EQ(2u, holes.files.size());
  const std::string map = unreadmap::DdrescueMapText(total, holes);
  ASSERT_TRUE(lmxtest::WriteFileBytes(image + ".map", map.data(), map.size()));

  // The scan dialog's figures as the scan ends.
  static std::string unreadableShown;
  unreadableShown.clear();
  SetIntelligentSearchRunner([](CIntelligentSearchController* driver, IIntelligentSearchCallback* cb) -> BOOL {
    const BOOL ok = driver->Search(cb);
    CIntelligentSearchingDialog* dlg = static_cast<CIntelligentSearchingDialog*>(cb);
    dlg->RefreshTexts();
    unreadableShown = Text(dlg->GetSafeHwnd(), IDC_IS_UNREADABLE);
    Shot(dlg->GetSafeHwnd(), "intelligent-searching-through-a-map.bmp");
    return ok;
  });
  ScanImageOnPage2(image, AddFileSystemCollectors);
  SetIntelligentSearchRunner(nullptr);
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage())
      << (g_boxes.empty() ? "" : g_boxes.back().text);
  EXPECT_EQ("3", unreadableShown);
  EXPECT_NE(std::string::npos, ReadLog().find("UnreadableSectors = 3 (read as zeros)"));
  CScanPartitionDeviceSelectPage* view = Page7View();
  ASSERT_GE(view->GetCheckedPartitionCount(), 1);
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  ASSERT_EQ(1u, g_boxes.size());
  std::vector<std::string> lines;
  std::string text = g_boxes[0].text;
  for (size_t at = 0;;) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  ASSERT_EQ(4u, lines.size()) << text;
  EXPECT_EQ("3 sectors of the disk were not read. These can be recovered only in part:", lines[0]);
  EXPECT_NE(std::string::npos,
            lines[1].find(": only in part, its file system's own data lies on sectors that were not read"))
      << lines[1];
  std::vector<std::string> files = {lines[2], lines[3]}, expected;
  for (const std::string& f : holes.files)
    expected.push_back(f + ": only in part, its data lies on sectors that were not read");
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, files);
  Shot(frame_->GetSafeHwnd(), "page9-after-a-scan-through-a-map.bmp");
  g_answers = {IDYES};
  CFileSelectController::GetInstance()->Back();
  Pump();
}

TEST_F(CompleteRoadTest, RawImageScanIsRestoredAsPreviousRecovery) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("mbr.img");
  ToPage2();
  g_fileNames = image;
  Page2View()->SendMessage(WM_COMMAND, ID_OPEN_IMAGE_FILE, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  CScanPartitionDeviceSelectPage* view = Page7View();
  const int rows = view->GetPartitionCount();
  ASSERT_GT(rows, 0);
  std::vector<uint64_t> startsBefore;
  for (int i = 0; i < rows; ++i) startsBefore.push_back(view->GetPartitionRecord(i)->m_u64PartitionStartSector);

  // As the next run would find them.
  const char* temp = GetRecoveryStatePath(RECOVERY_MODE_COMPLETE, false);
  const char* last = GetRecoveryStatePath(RECOVERY_MODE_COMPLETE, true);
  ASSERT_TRUE(temp && last);
  ASSERT_TRUE(::CopyFileA(temp, last, FALSE));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  PARTITION_DEVICE_INFO* kept = Page2()->GetRawImageRecord();
  ASSERT_NE(nullptr, kept) << "the image stays for the rest of the run";
  ToPage2();
  CDeviceRowsPage* list = Page2View();
  bool listed = false;
  for (int i = 0; i < list->GetDeviceList().GetView()->GetRowCount(); ++i)
    listed = listed || list->GetUserData(i) == kept;
  EXPECT_TRUE(listed) << "the image's row after Home";
  ASSERT_GT(list->GetDeviceList().GetView()->GetRowCount(), 0);
  EXPECT_EQ(nullptr, list->GetUserData(0));
  const auto& first = list->GetDeviceList().GetView()->GetRow(0);
  ASSERT_GE(first.items.size(), 3u);
  EXPECT_EQ("Previous Recovery...", std::string(first.items[0].strText));
  EXPECT_NE(std::string::npos, std::string(first.items[2].strText).find("Image File \"mbr.img\""));
  list->GetDeviceList().GetView()->SendMessage(WM_KEYDOWN, VK_HOME, 0);
  list->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
  ASSERT_EQ(0, list->GetSelectedIndex());
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  ASSERT_EQ(rows, view->GetPartitionCount());
  for (int i = 0; i < rows; ++i) EXPECT_EQ(startsBefore[size_t(i)], view->GetPartitionRecord(i)->m_u64PartitionStartSector);
  EXPECT_EQ(1, view->GetCheckedPartitionCount());
  ASSERT_NE(nullptr, Page2()->GetChosenRecord());
  EXPECT_EQ(kept, Page2()->GetChosenRecord()) << "the stored row is the image's row again";
  EXPECT_EQ(uint32_t(VOLUME_ROW_RAW_IMAGE), uint32_t(Page2()->GetChosenRecord()->nKind));
  EXPECT_NE(nullptr, Page2()->GetChosenRecord()->pDevice);

  // The page's Remove on that row deletes the file.
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ToPage2();
  list->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
  list->SendMessage(WM_COMMAND, ID_IMAGE_REMOVE, 0);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(last));
}

TEST_F(CompleteRoadTest, DeleteImageByTheRowsOwnRecord) {
  ToPage2();
  // Two image rows with the same id (a restored row keeps its stored one).
  VolumeImageRows* images = Page2()->GetImageRecords();
  const size_t before = images->size();  // the images earlier roads opened stay
  for (const char* title : {"first", "second"}) {
    PARTITION_DEVICE_INFO* r = new PARTITION_DEVICE_INFO;
    std::memset(r, 0, sizeof *r);
    r->nKind = VOLUME_ROW_IMAGE;
    SetVolumeImageId(r, 0);
    CopyRowText(VolumeImageTitle(r), kRowTextSize, title);
    images->push_back(r);
    Page2()->AddImageRow(r);
  }
  PARTITION_DEVICE_INFO* second = (*images)[before + 1];
  CDeviceRowsPage* list = Page2View();
  const int rows = list->GetDeviceList().GetView()->GetRowCount();
  int at = -1;
  for (int i = 0; i < rows; ++i)
    if (list->GetUserData(i) == second) at = i;
  ASSERT_GE(at, 0);
  const int rowHeight = list->GetDeviceList().GetView()->GetRow(at).height;
  (void)rowHeight;
  list->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON,
                                               MAKELPARAM(20, list->GetDeviceList().GetView()->GetRow(at).top + 5));
  ASSERT_EQ(at, list->GetSelectedIndex());
  EXPECT_TRUE(Page2()->IsImageSelected());
  list->SendMessage(WM_COMMAND, ID_IMAGE_REMOVE, 0);  // the page's Remove
  ASSERT_EQ(before + 1, images->size());
  EXPECT_STREQ("first", VolumeImageTitle((*images)[before]));
  Page2()->FreeImageRecords();
}

}  // namespace
}  // namespace scanroad
