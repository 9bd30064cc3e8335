// The rows of the device pages: disk descriptions, image records refused
// twice or damaged, rows of a disk without texts, and the NTFS volume of the
// MBR disk scanned, saved and restored (see scan_road.h).
#include "app/tests/scan_road.h"
#include "recovery/assembled_volumes.h"
#include "storage/testing/md_member_builder.h"

namespace scanroad {
namespace {

// The row text is joined from the vendor, product and bus names. Three cases are covered: texts
// too long for the field, a vendor in brackets, and texts that are a lone bracket.
TEST(DiskRowTexts, DescriptionsAreCutToTheirField) {
  DISK_IDENTITY id;
  std::memset(&id, 'v', sizeof id);
  // Each text now reads as 259 letters, so the three together, 777 letters and their separators,
  // have to be cut on the way into the row.
  id.Vendor[259] = id.Product[259] = id.BusTypeName[259] = 0;
  DISK_DEVICE_INFO row;
  // Zeroing first lets strlen measure the cut: a write past the field would give a length above
  // kDiskDescriptionSize - 1.
  std::memset(&row, 0, sizeof row);
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  EXPECT_EQ(kDiskDescriptionSize - 1, std::strlen(row.disk.szDescription));
  std::memset(&id, 0, sizeof id);
  std::strcpy(id.Vendor, "(Standard disk drives)");
  std::strcpy(id.Product, "Model");
  std::strcpy(id.BusTypeName, "USB");
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  // The vendor is dropped because it begins with '('. The remaining texts are joined by two
  // spaces, and no separator is left in front where the vendor would have stood.
  EXPECT_STREQ("Model  USB", row.disk.szDescription);
  std::strcpy(id.Vendor, "Maker");
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  EXPECT_STREQ("Maker  Model  USB", row.disk.szDescription);
  // A descriptor without texts: each reads as '(' and is left out.
  std::strcpy(id.Vendor, "(");
  std::strcpy(id.Product, "(");
  std::strcpy(id.BusTypeName, "SCSI Disk Device");
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  EXPECT_STREQ("SCSI Disk Device", row.disk.szDescription);
}

TEST_F(CompleteRoadTest, ImageRecordsOfBothDevicePagesRefuseTwinsAndBadImages) {
  // The opener decides by name alone: a path with "good" in it opens as a small memory device, and
  // any other path fails with null. No file on disk is needed. It stays set until it is replaced,
  // so the test removes it below.
  SetCompressedImageOpener([](const char* path) -> IStorageDevice* {
    return std::string(path).find("good") != std::string::npos ? new MemoryDevice(64) : nullptr;
  });
  ToPage2();
  // Boxes raised on the way to the page are dropped here, so the indexes used below count only the
  // refusals.
  g_boxes.clear();
  PARTITION_DEVICE_INFO* v = Page2()->NewImageRecord(64, "title", "Z:\\good.kqi");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(uint32_t(VOLUME_ROW_IMAGE), uint32_t(v->nKind));
  EXPECT_EQ(64u, GetVolumeImageSectors(v));
  // The first record still holds this path, so the same request now yields null and a box. The
  // next call fails for another reason, an image that cannot be opened, and the order of the two
  // boxes tells the reasons apart.
  EXPECT_EQ(nullptr, Page2()->NewImageRecord(64, "title", "Z:\\good.kqi"));
  EXPECT_EQ(nullptr, Page2()->NewImageRecord(64, "title", "Z:\\bad.kqi"));
  ASSERT_EQ(2u, g_boxes.size());
  EXPECT_EQ("This image file is open!", g_boxes[0].text);
  EXPECT_EQ("This is an invalid image file, please check it!\r\n\r\nZ:\\bad.kqi: cannot be opened", g_boxes[1].text);
  // The records are released before page 3 asks for the same path, so its first request starts
  // with nothing left open by page 2.
  Page2()->FreeImageRecords();

  CLostRecoveryDiskDeviceSelectController* page3 = CLostRecoveryDiskDeviceSelectController::GetInstance();
  g_boxes.clear();
  std::string longTitle(400, 't');
  // The record keeps the count passed in, not the size of the opened device. 1 << 33 is
  // 8589934592, which a 32-bit field would turn into 0, so this also checks that the count stays
  // 64 bits wide.
  DISK_DEVICE_INFO* d = page3->NewImageRecord(uint64_t(1) << 33, longTitle.c_str(), "Z:\\good.kqi");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(uint64_t(1) << 33, GetDiskImageSectors(d));
  EXPECT_EQ(kRowTextSize - 1, std::strlen(d->image.szTitle)) << "cut to its field";
  // The sector count and title differ from the first request, yet it is refused: an image counts
  // as open already by its path.
  EXPECT_EQ(nullptr, page3->NewImageRecord(1, "t", "Z:\\good.kqi"));
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("This image file is open!", g_boxes[0].text);
  page3->FreeImageRecords();
  // The next block reads a real file. With the lambda still set, its path without "good" would
  // give null, and the box would say that the image cannot be opened instead of naming the damage.
  SetCompressedImageOpener(nullptr);
  // The program's own image with a block count its parts cannot hold: both
  // pages refuse it and name the index and the damage.
  {
    MemoryDevice source(3000);
    const std::string index = lmxtest::MakeTempDir("bad-kqi") + "disk.kqi";
    CCompressController writer;
    writer.SetSource(&source, "Source", 0, 3000, 255);
    writer.SetIndexPath(index.c_str());
    ASSERT_EQ(1, writer.WriteImage(nullptr));
    std::vector<uint8_t> b = lmxtest::ReadFileBytes(index);
    // Eight bytes of 0xFF make two 32-bit counts of 4294967295 each. They agree with each other,
    // so the damage shows only against the 12 block entries that the index really holds.
    std::memset(b.data() + 272, 0xFF, 8);  // the total and part 0's count
    ASSERT_TRUE(lmxtest::WriteFileBytes(index, b.data(), b.size()));
    g_boxes.clear();
    EXPECT_EQ(nullptr, Page2()->NewImageRecord(3000, "title", index.c_str()));
    EXPECT_EQ(nullptr, page3->NewImageRecord(3000, "title", index.c_str()));
    ASSERT_EQ(2u, g_boxes.size());
    // Both pages must give the same reason, down to the index path and the two numbers, so one
    // expected text serves both.
    const std::string why = "\r\n\r\n" + index + ": 12 block entries, the header counts 4294967295 blocks";
    EXPECT_EQ("This is an invalid image file, please check it!" + why, g_boxes[0].text);
    EXPECT_EQ("This is an invalid image file, please check it!" + why, g_boxes[1].text);
  }
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

// The rows of pages 2 and 3 for a disk whose descriptor has no texts (as
// wine's disks answer) and an image of a volume: no row of punctuation,
// and every text whole in its column.
TEST_F(CompleteRoadTest, DeviceRowsOfADiskWithoutTextsAndOfAnImageReadWhole) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  ScriptDisk(*io_, lmxtest::FixturePath("mbr.img"));
  // This is a reference into the scripted disk, so the edits below change what the program reads.
  // They have to come before page 2 lists the disks.
  std::vector<uint8_t>& descriptor = io_->Device("\\\\.\\PHYSICALDRIVE0").descriptor;
  // In the Windows storage device descriptor these are the offsets of the vendor, product,
  // revision and serial texts, where 0 means that the text is absent. The field at 28 is the bus
  // type, and 1 is SCSI, which is why the row is expected to read "SCSI Disk Device".
  for (int field : {12, 16, 20, 24}) Put32(&descriptor[field], 0);
  Put32(&descriptor[28], 1);
  SetCompressedImageOpener([](const char*) -> IStorageDevice* { return new MemoryDevice(1 << 21); });
  const char* title = "E : NTFSBASIC  (NTFS)";
  // The same check serves both pages. It looks at the stored row texts for leftovers of empty
  // names, and then at the drawn page for texts that do not fit.
  auto check = [](CDeviceRowsPage* page, const char* which) {
    CDeviceSelectView* rows = page->GetDeviceList().GetView();
    // More than one row is required, because the loops below would pass without checking anything
    // on an empty list.
    ASSERT_GT(rows->GetRowCount(), 1) << which;
    for (int i = 0; i < rows->GetRowCount(); ++i)
      for (const CDeviceSelectView::itemInfo& it : rows->GetRow(i).items) {
        const std::string text = static_cast<LPCSTR>(it.strText);
        EXPECT_NE('(', text.empty() ? 0 : text[0]) << which << " " << text;
        // A bracket followed by two spaces is what an empty name leaves when it is joined to the
        // next text, so it is searched for anywhere in the text, not just at its start.
        EXPECT_EQ(std::string::npos, text.find("(  ")) << which << " " << text;
      }
    std::string cut;
    // Cut texts are gathered into one string before the comparison, so a failure prints all of
    // them at once.
    for (const CString& t : rows->GetCutTexts()) cut += std::string(static_cast<LPCSTR>(t)) + "\n";
    EXPECT_EQ("", cut) << which;
    std::string faults;
    for (const std::string& f : lmxtest::TextLayoutFaults(page->GetSafeHwnd())) faults += f + "\n";
    EXPECT_EQ("", faults) << which;
  };

  ToPage2();
  PARTITION_DEVICE_INFO* v = Page2()->NewImageRecord(1 << 21, title, "Z:\\wine-disk.kqi");
  ASSERT_NE(nullptr, v);
  // NewImageRecord makes only the record; the list shows it after this call. The row has to be
  // there before the check runs.
  Page2()->AddImageRow(v);
  check(Page2View(), "page 2");
  Shot(frame_->GetSafeHwnd(), "page2-rows.bmp");
  Page2()->FreeImageRecords();

  g_answers = {IDYES};
  Click(kHomeButtonId);
  HWND mode = Sheet()->GetPage(WIZARD_PAGE_MODE)->GetSafeHwnd();
  ::SendMessageA(::GetDlgItem(mode, kModePartitionButtonId), BM_CLICK, 0, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_LOST_DISK, Sheet()->GetCurrentPage());
  CLostRecoveryDiskDeviceSelectController* page3 = CLostRecoveryDiskDeviceSelectController::GetInstance();
  DISK_DEVICE_INFO* d = page3->NewImageRecord(1 << 21, title, "Z:\\wine-disk.kqi");
  ASSERT_NE(nullptr, d);
  page3->AddImageRow(d);
  CDeviceRowsPage* page3View = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_DISK));
  CDeviceSelectView* rows3 = page3View->GetDeviceList().GetView();
  // The position of the disk's row is not assumed: the first column of each row is searched for
  // the bus text.
  bool disk = false;
  for (int i = 0; i < rows3->GetRowCount(); ++i)
    disk = disk || std::string(rows3->GetRow(i).items[0].strText) == "SCSI Disk Device";
  EXPECT_TRUE(disk) << "the disk row names its bus only";
  check(page3View, "page 3");
  Shot(frame_->GetSafeHwnd(), "page3-rows.bmp");
  page3->FreeImageRecords();
  SetCompressedImageOpener(nullptr);
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

// Follows one volume through the whole program: chosen on page 2, scanned, saved, restored from
// the kept scan after a return home, and then reached again with Back. The tree and the saved
// files must match both times.
TEST_F(CompleteRoadTest, NtfsVolumeRowOfTheMbrDiskScannedAndRestored) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("mbr.img");
  ScriptDisk(*io_, image);
  ToPage2();
  CDeviceRowsPage* list = Page2View();
  CDeviceSelectView* rows = list->GetDeviceList().GetView();
  int ntfs = -1;
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    PARTITION_DEVICE_INFO* r = static_cast<PARTITION_DEVICE_INFO*>(list->GetUserData(i));
    // Rows without a partition record give null here, as the row of a previous scan does further
    // down, so the pointer is tested before its type is read.
    if (r && r->fsType == FS_NTFS) ntfs = i;
  }
  ASSERT_GE(ntfs, 0);
  EXPECT_EQ(0u, std::string(rows->GetRow(ntfs).items[0].strText).find("* : ")) << "a volume without a letter";
  // The click goes through the view's own mouse handling, 5 pixels below the top of the row, so
  // the selection is made the way a user makes it.
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(ntfs).top + 5));
  ASSERT_EQ(ntfs, list->GetSelectedIndex());
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  CScanPartitionDeviceSelectPage* view = Page7View();
  ASSERT_EQ(1, view->GetPartitionCount()) << "one NTFS row at 0 for the volume";
  // The start sector is relative to the chosen volume, not to the disk around it, hence 0 although
  // the volume lies in an MBR partition.
  EXPECT_EQ(0u, view->GetPartitionRecord(0)->m_u64PartitionStartSector);
  EXPECT_EQ(3, view->GetPartitionRecord(0)->m_nFileSystemType);
  EXPECT_TRUE(view->IsPartitionChecked(0));
  EXPECT_NE(std::string::npos, std::string(view->GetContainer()->GetLayoutFrame()->GetCaption()).find("on the partition"));
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage());
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->m_firstChild);
  // The volume inside mbr.img is compared with the manifest of ntfs.img. The lower bound keeps a
  // nearly empty tree from passing as a match.
  EXPECT_GT(MatchManifest(static_cast<CFileSystemNode*>(root->m_firstChild), "ntfs.img"), 10);
  // The count is taken now because the tree is built anew on the restored run, and that one has to
  // have just as many nodes.
  const int nodes = CountTreeNodes(root);
  EXPECT_GT(SaveAllAndHash(root, "ntfs.img", "vol"), 10);

  // The next run restores the volume's scan from its member disk's identity,
  // on page 9 with the same tree; Back leads to page 7 with its row.
  EXPECT_EQ(2, KeepRunAsPrevious(RECOVERY_MODE_COMPLETE));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ToPage2();
  // The kept scan is listed first and carries no partition record of its own; the record is found
  // again only when the row is opened.
  EXPECT_EQ(nullptr, list->GetUserData(0));
  EXPECT_NE(std::string::npos, std::string(rows->GetRow(0).items[2].strText).find("Partition \"*:"));
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(0).top + 5));
  g_boxes.clear();
  Click(kNextButtonId);
  // Next leads straight to the file page, without the scan page that the first run passed through.
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(nodes, CountTreeNodes(root));
  // The chosen row had no record, so a non-null record here shows that the volume was found again
  // among the present disks.
  ASSERT_NE(nullptr, Page2()->GetChosenRecord());
  EXPECT_EQ(FS_NTFS, Page2()->GetChosenRecord()->fsType);
  EXPECT_GT(SaveAllAndHash(root, "ntfs.img", "restored"), 10);
  Click(kBackButtonId);  // page 5
  Click(kBackButtonId);  // page 6
  g_answers = {IDYES};
  Click(kBackButtonId);  // page 9: the question
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  ASSERT_EQ(1, view->GetPartitionCount());
  EXPECT_TRUE(view->IsPartitionChecked(0));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  *io_ = ScriptedDeviceIo();
}

// The whole-disk scan of one member of a three-way mirror: alone, the array
// it reads degraded from is offered, and Cancel scans nothing; with a second
// member open the offer is taken, and the array's own row is scanned and says
// how the array was found.
TEST_F(CompleteRoadTest, TheScanOfAnArrayMemberOffersTheArray) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> volume = lmxtest::ReadFileBytes(lmxtest::FixturePath("fat16.img"));
  const std::string dir = lmxtest::MakeTempDir("mirror-scan");
  // Members 0 and 1 of three are written and member 2 is never made, so the array is degraded even
  // with both images open.
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> m = mdtest::Raid1Member(volume, uint32_t(i), 3, "mirror");
    ASSERT_TRUE(lmxtest::WriteFileBytes(dir + "m" + std::to_string(i) + ".img", m.data(), m.size()));
  }
  ToPage2();
  auto open = [&](int i) {
    const std::string path = dir + "m" + std::to_string(i) + ".img";
    // The hook answers the file dialog with the path and OK. It refers to the local path, so it
    // has to be removed before this lambda returns.
    AfxSetFileDialogHook([&](CFileDialog& dlg) -> INT_PTR {
      dlg.SetResult(path.c_str());
      return IDOK;
    });
    Page2()->OpenImageFile();
    AfxSetFileDialogHook(nullptr);
    Pump();
  };
  g_boxes.clear();
  g_answers = {IDCANCEL};
  open(0);
  ASSERT_EQ(1u, g_boxes.size());
  const std::string alone = g_boxes[0].text;
  EXPECT_NE(std::string::npos, alone.find("md member: array md/mirror, role 0 of 3, level RAID1\r\n")) << alone;
  EXPECT_NE(std::string::npos, alone.find("assembled: md/mirror (degraded: member 1, 2 missing): it reads degraded"))
      << alone;
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage()) << "Cancel scans nothing";
  // Cancel refuses the scan but keeps the image open. The second member depends on that: it finds
  // the first one among the open records.
  EXPECT_EQ(1u, Page2()->GetImageRecords()->size());

  g_boxes.clear();
  g_answers = {IDYES};
  open(1);
  ASSERT_GE(g_boxes.size(), 1u);
  EXPECT_NE(
      std::string::npos,
      g_boxes[0].text.find("Scan the assembled volume md/mirror (degraded: member 2 missing) instead of this disk?"))
      << g_boxes[0].text;
  std::string boxes;
  for (const auto& b : g_boxes) boxes += b.text + "\n";
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << boxes;
  PARTITION_DEVICE_INFO* array = Page2()->GetChosenRecord();
  ASSERT_NE(nullptr, array);
  // Three records are open now: the two member images and the assembled array, which has a record
  // of its own.
  EXPECT_EQ(3u, Page2()->GetImageRecords()->size());
  EXPECT_EQ("md/mirror (degraded: member 2 missing)", std::string(VolumeImageTitle(array)));
  const AssembledVolumeRecipe* recipe = AssembledVolumeRecipeOf(array->pDevice);
  ASSERT_NE(nullptr, recipe) << "a state file can assemble it again";
  // The member opened last stands first, ahead of the one that was already open, so the order of
  // this list is not the order of the roles.
  EXPECT_EQ((std::vector<std::string>{dir + "m1.img", dir + "m0.img"}), recipe->paths);
  EXPECT_NE(std::string::npos, recipe->description.find("RAID1")) << recipe->description;
  std::vector<uint8_t> got(volume.size());
  // The whole array is read in 512-byte sectors and compared by hash, so the volume must come back
  // at sector 0 without the md data around it.
  ASSERT_TRUE(array->pDevice->ReadSectors(got.data(), 0, volume.size() / 512));
  EXPECT_EQ(lmxtest::Sha256Hex(volume), lmxtest::Sha256Hex(got));
  // Page 2's row of the array says how it was found.
  CDeviceSelectView* rows = Page2View()->GetDeviceList().GetView();
  bool told = false;
  for (int i = 0; i < rows->GetRowCount(); ++i)
    if (rows->GetRow(i).items.size() > 2 &&
        std::string(rows->GetRow(i).items[0].strText).find("md/mirror") != std::string::npos)
      for (const CDeviceSelectView::itemInfo& it : rows->GetRow(i).items)
        told = told || std::string(it.strText) == recipe->description;
  EXPECT_TRUE(told) << "the array's row names how it was found";
  Page2()->FreeImageRecords();
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

}  // namespace
}  // namespace scanroad
