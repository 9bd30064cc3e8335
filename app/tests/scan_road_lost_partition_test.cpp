// The partition-recovery road of the cylinder disk: page 3's disk, the lost
// partition on page 4, the full scan's page 8, the tree saved, and the run
// restored on the next start (see scan_road.h).
#include "app/tests/scan_road.h"

namespace scanroad {
namespace {

// The stages run in one body because each needs what the last one left: the chosen disk, page 4's
// list, the node count and the stored run. An ASSERT therefore ends the whole road, while an
// EXPECT lets the later stages still run.
TEST_F(CompleteRoadTest, PartitionRecoveryOfTheCylinderDisk) {
  if (!lmxtest::FixtureExists("cyl.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("cyl.img");
  // Taken before the scripted disk is set up on this file, so the comparison at the end spans both
  // scans and both saves.
  const std::string before = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  ScriptDisk(*io_, image);
  // An earlier test may have left the wizard on another page. The answer is queued before the
  // click because the question comes up while the click is being handled.
  if (Sheet()->GetCurrentPage() != WIZARD_PAGE_MODE) {
    g_answers = {IDYES};
    Click(kHomeButtonId);
  }
  HWND mode = Sheet()->GetPage(WIZARD_PAGE_MODE)->GetSafeHwnd();
  ::SendMessageA(::GetDlgItem(mode, kModePartitionButtonId), BM_CLICK, 0, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_LOST_DISK, Sheet()->GetCurrentPage());
  CDeviceRowsPage* page3 = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_DISK));
  CDeviceSelectView* rows = page3->GetDeviceList().GetView();
  // Disk rows carry a record as their user data, while the "Previous Recovery..." row carries
  // null. With several disks the last would win; with none the index stays -1 and the ASSERT stops
  // the test before GetRow uses it.
  int disk = -1;
  for (int i = 0; i < rows->GetRowCount(); ++i)
    if (page3->GetUserData(i)) disk = i;
  ASSERT_GE(disk, 0);
  EXPECT_EQ("Cylinder Disk  ATA Bus", std::string(rows->GetRow(disk).items[0].strText));
  Shot(frame_->GetSafeHwnd(), "page3.bmp");
  // Next with nothing chosen, then the disk.
  rows->ClearSelection();
  // Emptied so that the count of one below can only come from this click.
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Select a disk to recover, please.", g_boxes[0].text);
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(disk).top + 5));
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage());
  EXPECT_NE(std::string::npos, ReadLog().find("Quick searching disk device - Cylinder Disk  ATA Bus"));
  EXPECT_NE(std::string::npos, ReadLog().find("Lost partition list:"));

  // Exactly the partition the table no longer lists.
  CLostRecoveryPartitionDeviceSelectController* page4c = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  ASSERT_EQ(1u, page4c->GetLostPartitions().size());
  EXPECT_EQ(208845u, page4c->GetLostPartitions().front()->llStartSector);
  CDeviceRowsPage* page4 = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_PARTITION));
  ASSERT_EQ(1, page4->GetDeviceList().GetView()->GetRowCount());
  Shot(frame_->GetSafeHwnd(), "page4.bmp");
  // Properties of the lost partition, from the row's right-click menu.
  {
    // Read through the row's own top, so the click still lands on the row if a heading or margin
    // moves it down.
    CDeviceSelectView* view4 = page4->GetDeviceList().GetView();
    std::vector<UINT> items;
    const auto shown = PropertiesFromMenu(view4, CPoint(20, view4->GetRow(0).top + 5), true, &items);
    EXPECT_EQ((std::vector<UINT>{ID_PAGE4_RECOVER, ID_PROPERTIES}), items);
    const LOST_PARTITION_INFO* lost = page4c->GetLostPartitions().front();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Total Sector", shown[0].first);
    EXPECT_EQ(std::to_string(lost->llSectorCount), shown[0].second);
    EXPECT_EQ("Start Sector", shown[1].first);
    EXPECT_EQ("208845", shown[1].second);
    EXPECT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage()) << "Properties is not Recover";
  }

  // Full scan (ticked as the user does): page 8, and Back returns to page 4.
  page4->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON,
                                                MAKELPARAM(20, page4->GetDeviceList().GetView()->GetRow(0).top + 5));
  // The selection has to exist first: ticking the box below must take it from 0 to -1, which would
  // prove nothing if no row had been chosen.
  ASSERT_EQ(0, page4->GetSelectedIndex());
  page4->m_fullScanBox.SendMessage(BM_CLICK);
  EXPECT_TRUE(page4c->GetFullScan());
  EXPECT_EQ(BST_CHECKED, page4->m_fullScanBox.GetCheck());
  EXPECT_EQ(-1, page4->GetSelectedIndex()) << "ticking Full Scan clears the selection";
  // No row is selected now, yet Next moves on, since Full Scan stands in for a choice of
  // partition.
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_LOST_SCAN_PARTITION, Sheet()->GetCurrentPage());
  CScanPartitionDeviceSelectPage* page8 =
      dynamic_cast<CScanPartitionDeviceSelectPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_SCAN_PARTITION));
  EXPECT_EQ(4, page8->GetPartitionCount()) << "the table's four volumes";
  Shot(frame_->GetSafeHwnd(), "page8.bmp");
  {
    CExtendListCtrl& rows8 = page8->GetContainer()->GetPartitionListCtrl()->GetList();
    guitest::MemoryDC m(900, 600, RGB(1, 2, 3));
    // Painted into memory first, because the click point is worked out from the checkbox rectangle
    // of the laid-out row.
    rows8.PaintTo(CDC::FromHandle(m.dc));
    const RECT& box = rows8.GetRow(2)->cells[0].items[0].rcCheckbox;
    // The point lies 40 pixels right of the checkbox at its middle height: a box from 10 to 24
    // gives y = 17. The menu's items are not wanted here, hence the null.
    const auto shown = PropertiesFromMenu(&rows8, CPoint(box.right + 40, (box.top + box.bottom) / 2), false, nullptr);
    CSearchedPartitionInfo* third = page8->GetPartitionRecord(2);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(std::to_string(third->m_dwPartitionSectors), RowValue(shown, "partition sectors count"));
  }
  g_answers = {IDYES};
  Click(kBackButtonId);
  ASSERT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage()) << "page 4 held lost partitions";
  EXPECT_EQ(0, page8->GetPartitionCount()) << "Reset empties the rows";

  // This time the lost partition's tree: choosing the row unticks Full Scan.
  page4->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON,
                                                MAKELPARAM(20, page4->GetDeviceList().GetView()->GetRow(0).top + 5));
  EXPECT_FALSE(page4c->GetFullScan());
  EXPECT_EQ(BST_UNCHECKED, page4->m_fullScanBox.GetCheck());
  // PromptFlag gives access to the flag itself, so this assignment changes it for the controller,
  // and it stays FALSE after the test unless something sets it again.
  CLostRecoveryPartitionDeviceSelectController::PromptFlag() = FALSE;
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->m_firstChild);
  // Only one partition was chosen, so the root's first child is its tree. It is matched against
  // the manifest of fat16.img, the volume the lost partition holds.
  EXPECT_GT(MatchManifest(static_cast<CFileSystemNode*>(root->m_firstChild), "fat16.img"), 3);

  // Everything ticked and saved: the live files come back with their hashes.
  const int nodes = CountTreeNodes(root);
  // Partition recovery then offers the found table for sfdisk beside the
  // files (taken here, every other box answered by the script; the road
  // acceptance reads the file the program writes).
  bool offered = false;
  // Setting a hook returns the one before it, so this call fetches the script's hook and leaves
  // none installed until the next statement.
  AFX_MESSAGEBOX_HOOK script = AfxSetMessageBoxHook(nullptr);
  // The hook holds a reference to the local flag, so it must be replaced before this function
  // returns. The save is checked with EXPECT for that reason: a failed ASSERT there would leave
  // before the script's hook is put back.
  AfxSetMessageBoxHook([&offered, script](HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A find result of 0 means the text begins with these words; the same words later in a text,
    // or a null text, go to the script.
    if (text && std::string(text).find("Save the table of the partitions found") == 0) {
      offered = true;
      return IDYES;
    }
    return script(owner, text, caption, type);
  });
  EXPECT_GT(SaveAllAndHash(root, "fat16.img", "cyl"), 3);
  AfxSetMessageBoxHook(script);
  std::string boxes;
  for (const auto& b : g_boxes) boxes += b.text + "\n";
  EXPECT_TRUE(offered) << boxes;

  // The next run restores the disk's run on page 9 with the same tree; Back
  // leads to page 4 with the lost partition.
  EXPECT_EQ(2, KeepRunAsPrevious(RECOVERY_MODE_PARTITION));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  // Checked empty here so that the partition seen on page 4 later must come from the stored run,
  // not from memory.
  EXPECT_TRUE(page4c->GetLostPartitions().empty());
  ::SendMessageA(::GetDlgItem(mode, kModePartitionButtonId), BM_CLICK, 0, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_LOST_DISK, Sheet()->GetCurrentPage());
  EXPECT_EQ(nullptr, page3->GetUserData(0));
  EXPECT_EQ("Previous Recovery...", std::string(rows->GetRow(0).items[0].strText));
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(0).top + 5));
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  // The same count as before the restart shows that no node was lost or doubled by storing and
  // loading.
  EXPECT_EQ(nodes, CountTreeNodes(root));
  EXPECT_EQ(RECOVERY_MODE_PARTITION, CFileSelectController::GetInstance()->GetRecoveryMode());
  // Saving again shows that the restored nodes still lead to the file data, not just to names.
  EXPECT_GT(SaveAllAndHash(root, "fat16.img", "cylrestored"), 3);
  Click(kBackButtonId);  // page 5
  Click(kBackButtonId);  // page 6
  // Only this third Back asks a question, so its answer is queued just before it.
  g_answers = {IDYES};
  Click(kBackButtonId);  // page 9: the question
  ASSERT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage());
  ASSERT_EQ(1u, page4c->GetLostPartitions().size());
  EXPECT_EQ(208845u, page4c->GetLostPartitions().front()->llStartSector);
  g_answers = {IDYES};
  Click(kHomeButtonId);
  EXPECT_TRUE(page4c->GetLostPartitions().empty());
  EXPECT_EQ(before, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image)));
  *io_ = ScriptedDeviceIo();
}

// Page 4's rows of an md member and of the array it assembles into: the
// member's text in two lines that its column holds, the array's own row.
TEST_F(CompleteRoadTest, ArrayMemberRowsOfPageFourFitTheirColumn) {
  if (Sheet()->GetCurrentPage() != WIZARD_PAGE_MODE) {
    g_answers = {IDYES};
    Click(kHomeButtonId);
  }
  HWND mode = Sheet()->GetPage(WIZARD_PAGE_MODE)->GetSafeHwnd();
  ::SendMessageA(::GetDlgItem(mode, kModePartitionButtonId), BM_CLICK, 0, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_LOST_DISK, Sheet()->GetCurrentPage());
  auto row = [](const char* label, uint32_t source, IStorageDevice* device) {
    LOST_PARTITION_INFO* r = new LOST_PARTITION_INFO;
    // Zeroing first also ends the label: strncpy copies at most one byte less than the field, so a
    // label that is too long is cut but stays terminated. It requires the record to remain plain
    // data.
    std::memset(r, 0, sizeof *r);
    std::strncpy(r->szLabel, label, sizeof r->szLabel - 1);
    r->llSectorCount = 18432;
    r->nSource = source;
    // A record with a device counts as a readable volume and gets a file system, which is what
    // adds "-EXT4" to the third row's title.
    r->fsType = device ? FS_EXT4 : FS_UNKNOWN;
    r->pDevice = device;
    return r;
  };
  LostPartitionList list = {
      row("md member: array md/r5-1.2, role 0 of 4, level RAID5", kLostFromMdSuperblock, nullptr),
      row("LVM physical volume of VG lmxvg", kLostFromLvmLabel, nullptr),
      row("md/r5-1.2 (degraded: member 2 missing)", kLostFromAssembly, new MemoryDevice(49152))};
  CLostRecoveryPartitionDeviceSelectController* page4c = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  // Page 4 is opened directly rather than by Next on page 3, so the link back and the list are set
  // by hand before Show.
  page4c->SetPrevious(CLostRecoveryDiskDeviceSelectController::GetInstance());
  page4c->SetLostPartitions(&list);
  page4c->Show();
  Pump();
  ASSERT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage());
  CDeviceRowsPage* page4 = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_PARTITION));
  CDeviceSelectView* rows = page4->GetDeviceList().GetView();
  ASSERT_EQ(3, rows->GetRowCount());
  // The first comma and space become the line break, while the later comma stays: "md/r5-1.2, role
  // 0" splits before "role".
  EXPECT_EQ("md member: array md/r5-1.2\nrole 0 of 4, level RAID5", std::string(rows->GetRow(0).items[0].strText));
  EXPECT_EQ("LVM physical volume of VG lmxvg", std::string(rows->GetRow(1).items[0].strText));
  // The file system goes after the array's name, not at the end of the label, and the break takes
  // the place of the space before the bracket.
  EXPECT_EQ("md/r5-1.2-EXT4\n(degraded: member 2 missing)", std::string(rows->GetRow(2).items[0].strText));
  std::string cut;
  for (const CString& t : rows->GetCutTexts()) cut += std::string(static_cast<LPCSTR>(t)) + "\n";
  // The cut texts are joined into one string so that a failure prints which ones did not fit.
  EXPECT_EQ("", cut);
  Shot(frame_->GetSafeHwnd(), "page4-array-member.bmp");
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

}  // namespace
}  // namespace scanroad
