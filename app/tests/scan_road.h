// The complete-recovery road in the test process under wine: the search
// dialogs driven by a scripted worker, then page 2, the whole-disk scan with
// scripted collectors that report the fixture disk's volumes and build their
// trees with the file-system readers, page 7's chooser and the state file.
//
// Each road has a file of its own; this is what they share: the program's
// frame and sheet with the scripted collectors in place of the engine's, the
// helpers that drive and read their windows, and the steps that save a tree
// and keep a run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <mutex>
#include <vector>

#include "app/controller/complete_device_controller.h"
#include "app/controller/found_partition_controllers.h"
#include "app/controller/lost_disk_controller.h"
#include "app/controller/recovery_state_files.h"
#include "app/controller/save_controllers.h"
#include "app/main_frame.h"
#include "app/qrn_app.h"
#include "app/tests/scripted_boxes.h"
#include "app/wizard/build_directory_dlg.h"
#include "app/wizard/device_rows_page.h"
#include "app/wizard/progress_text.h"
#include "app/wizard/save_pages.h"
#include "app/wizard/search_dialogs.h"
#include "app/wizard/search_runs.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "filesystem/rsdata_io.h"
#include "platform/afx/afxdlgs.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/testsupport/screenshot.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/text_fit.h"
#include "recovery/disk_image.h"
#include "res/resource.h"
#include "res/search_resource.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/carving_manifest.h"
#include "scan/tests/found_tree_test_util.h"
#include "storage/partition_device.h"
#include "storage/partition_table.h"
#include "storage/scan_settings.h"
#include "scan/raw_analyser.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"
#include "uicontrol/tests/gui_support.h"
#include "uicontrol/wizard/recovery_mode_page.h"
#include "uicontrol/wizard/scan_partition_page.h"

namespace scanroad {

using boxtest::Box;
using boxtest::g_answers;
using boxtest::g_boxes;
extern std::string g_fileNames;  // what the file dialog answers (names separated by zeros)
extern std::string g_dir;
extern DWORD g_now;

std::string ReadLog();
void Pump();
// A picture for review when LMX_SCREENSHOT_DIR names a folder.
void Shot(HWND h, const char* name);
std::string Text(HWND dlg, int id);
std::string Title(HWND h);

// Runs body on a worker while this thread pumps, as the engine's threads do.
template <class F>
void OnWorker(F body) {
  std::atomic<bool> done(false);
  std::thread t([&] {
    body();
    done = true;
  });
  while (!done) {
    Pump();
    ::Sleep(1);
  }
  t.join();
  Pump();
}

// ---- the scripted collectors

// Reports a record for each volume of the scanned device's partition table of
// its own family, ranked NTFS first, and builds the trees with the readers.
class ScriptedCollector : public IFileSystemSearchController {
 public:
  explicit ScriptedCollector(int kind) : m_kind(kind), m_device(nullptr) {}
  void SetDevice(IStorageDevice* device) override { m_device = device; }
  void SetBlockSectors(uint32_t) override {}
  void BeginSearch() override {}
  // The table is read while the scan's device is there (it goes with the scan).
  BOOL AnalyzeBlock(uint64_t first, uint64_t, SearchStats* stats) override {
    if (m_kind == SEARCH_CONTROLLER_NTFS) ++stats->NTFSBootRecords;
    if (first == 0 && m_device) {
      BasicPartitionList table;
      EnumerateDiskPartitions(m_device, &table);
      m_table.clear();
      for (BASIC_PARTITION_RECORD* e : table) m_table.push_back({e->llStartSector, e->llSectorCount, int(e->fsType)});
      FreeBasicPartitionList(&table, true);
    }
    return TRUE;
  }
  void CollectPartitions(SearchedPartitionList& list) override {
    for (const Entry& e : m_table) {
      CSearchedPartitionInfo* p = nullptr;
      const int fs = e.fs;
      if (m_kind == SEARCH_CONTROLLER_FAT && fs >= 0 && fs <= 2) p = new CFATSearchedPartitionInfo;
      if (m_kind == SEARCH_CONTROLLER_NTFS && fs == 3) p = new CSearchedNTFSPartitionInfo;
      if (m_kind == SEARCH_CONTROLLER_EXT2 && (fs == 4 || fs == 5)) p = new CExt2SearchedPartitionInfo;
      if (!p) continue;
      p->m_nFileSystemType = fs;
      p->m_u64PartitionStartSector = p->m_u64DataAreaStartSector = e.start;
      p->m_dwPartitionSectors = uint32_t(e.count);
      p->m_dRank = fs == 3 ? 0.9 : 0.5 - 0.01 * double(list.size());
      // The scan ranks by these: the NTFS volume alone is ranked High.
      p->m_u64FilesMatch = fs == 3 ? 100 : 10;
      list.push_back(p);
    }
    if (m_kind == SEARCH_CONTROLLER_EXT2 && extraUnknown) {
      CSearchedPartitionInfo* other = new CSearchedPartitionInfo;  // type 7: a row that builds nothing
      other->m_dRank = 0.1;
      list.push_back(other);
    }
  }
  void SetResultTarget(CRawFileInfoContainer*) override {}
  void SaveState(IRSData* rs) override {
    rsio::PutU32(rs, uint32_t(m_table.size()));
    for (const Entry& e : m_table) {
      rsio::PutU64(rs, e.start);
      rsio::PutU64(rs, e.count);
      rsio::PutU32(rs, uint32_t(e.fs));
    }
  }
  void LoadState(IRSData* rs) override {
    const uint32_t n = rsio::GetU32(rs);
    if (n > 64) rsio::FailDamaged();
    m_table.clear();
    for (uint32_t i = 0; i < n; ++i) {
      Entry e;
      e.start = rsio::GetU64(rs);
      e.count = rsio::GetU64(rs);
      e.fs = int(rsio::GetU32(rs));
      m_table.push_back(e);
    }
  }
  int GetControllerKind() override { return m_kind; }
  BOOL AcceptsFileSystemType(int fs) override {
    if (m_kind == SEARCH_CONTROLLER_FAT) return fs >= 0 && fs <= 2;
    if (m_kind == SEARCH_CONTROLLER_NTFS) return fs == 3;
    return fs == 4 || fs == 5;
  }
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* p, IStorageDevice* disk, int index,
                                   IDIRBuildCallback* callback) override {
    bool cancelNow = false;
    {
      // Builds of different kinds run at once.
      std::lock_guard<std::mutex> hold(buildsLock);
      builds.push_back(index);
      cancelNow = cancelAtBuild >= 0 && int(builds.size()) == cancelAtBuild + 1;
    }
    if (cancelNow) {
      // The user presses Cancel on the build dialog and answers Yes.
      g_answers = {IDYES};
      ::SendMessageA(guitest::FindOwnWindow("Building directory"), WM_COMMAND, IDCANCEL, 0);
    }
    CBasicPartitionDevice window(disk, p->m_u64PartitionStartSector, p->m_dwPartitionSectors);
    if (m_kind == SEARCH_CONTROLLER_NTFS) {
      NtfsTreeBuildParams params;
      return BuildNtfsFileTree(params, &window, callback);
    }
    if (m_kind == SEARCH_CONTROLLER_FAT) {
      FatPartitionRecord record = MakeFatQuickBuildRecord(FS_TYPE(p->m_nFileSystemType));
      FatQuickBuildParams params;
      return BuildFatFileTreeQuick(callback, record, &window, &params, TRUE);
    }
    Ext2TreeBuilder builder;
    return BuildExt2FileTree(&window, callback, &builder);
  }
  static bool extraUnknown;
  static std::vector<int> builds;  // in the order they began
  static std::mutex buildsLock;
  static int cancelAtBuild;

 private:
  struct Entry {
    uint64_t start, count;
    int fs;
  };
  int m_kind;
  IStorageDevice* m_device;
  std::vector<Entry> m_table;
};

IFileSystemSearchController* ScriptedOfKind(uint32_t kind);
void ScriptedControllers(SearchControllerList* list);

// The manifest's names of the volume that the tree should show.
int MatchManifest(CFileSystemNode* tree, const std::string& volume);

// ---- the road

// Reads the found-partition properties dialog the page runs, then closes it.
extern std::vector<std::pair<std::string, std::string>> g_partitionRows;
extern int g_partitionDialogs;
void CALLBACK AnswerPartitionProperties(HWND, UINT, UINT_PTR timer, DWORD);

// Right-clicks at a point of a window, chooses "Properties" from the menu
// that opens and reads the partition properties dialog it runs.
std::vector<std::pair<std::string, std::string>> PropertiesFromMenu(CWnd* target, CPoint at, bool withButtonDown,
                                                                    std::vector<UINT>* menuItems);

// The value of the row named name, compared without regard to case.
std::string RowValue(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& name);

class CompleteRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    io_ = new ScriptedDeviceIo;  // no disks: the machine's own are never reached
    SetDeviceIoForTests(io_);
    frame_ = CreateMainFrame();
    ASSERT_NE(nullptr, frame_);
    Pump();
    SetSearchControllersFactory(ScriptedControllers);
    SetSearchControllerOfKindFactory(ScriptedOfKind);
  }
  static void TearDownTestSuite() {
    CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance()->Reset();
    CCompleteRecoveryPartitionDeviceSelectController::GetInstance()->Reset();
    CFileSelectController::GetInstance()->Reset();
    if (frame_ && ::IsWindow(frame_->GetSafeHwnd())) {
      g_answers = {IDYES};
      frame_->SendMessage(WM_CLOSE);
    }
    Pump();
    SetSearchControllersFactory(nullptr);
    SetDeviceIoForTests(nullptr);
  }
  void SetUp() override {
    g_boxes.clear();
    ScriptedCollector::extraUnknown = false;
    ScriptedCollector::cancelAtBuild = -1;
  }
  CWizardSheet* Sheet() { return CWizardSheet::GetInstance(); }
  CCompleteRecoveryPartitionDeviceSelectController* Page2() {
    return CCompleteRecoveryPartitionDeviceSelectController::GetInstance();
  }
  CCompleteRecoveryScanPartitionDeviceSelectController* Page7() {
    return CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
  }
  CScanPartitionDeviceSelectPage* Page7View() {
    return dynamic_cast<CScanPartitionDeviceSelectPage*>(Sheet()->GetPage(WIZARD_PAGE_COMPLETE_SCAN_PARTITION));
  }
  CDeviceRowsPage* Page2View() { return dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_COMPLETE_DEVICE)); }
  void Click(UINT id) {
    HWND sheet = Sheet()->GetSafeHwnd();
    ::SendMessageA(::GetDlgItem(sheet, id), BM_CLICK, 0, 0);
    Pump();
  }
  void ToPage2() {
    if (Sheet()->GetCurrentPage() != WIZARD_PAGE_MODE) {
      g_answers = {IDYES};
      Click(kHomeButtonId);
    }
    ASSERT_EQ(WIZARD_PAGE_MODE, Sheet()->GetCurrentPage());
    HWND mode = Sheet()->GetPage(WIZARD_PAGE_MODE)->GetSafeHwnd();
    ::SendMessageA(::GetDlgItem(mode, kModeCompleteButtonId), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage());
    Shot(frame_->GetSafeHwnd(), "page2.bmp");
  }
  // Page 2's image command on the image, scanned by the collectors the
  // factory makes (the scripted ones again afterwards).
  void ScanImageOnPage2(const std::string& image, SearchControllersFactory collectors) {
    SetSearchControllersFactory(collectors);
    ToPage2();
    g_fileNames = image;
    g_boxes.clear();
    Page2View()->SendMessage(WM_COMMAND, ID_OPEN_IMAGE_FILE, 0);
    Pump();
    SetSearchControllersFactory(ScriptedControllers);
  }
  // Clicks the partition check box of a chooser row as the user does.
  void ClickPartition(int row) {
    CMultipleChoosePartitionListCtrl* chooser = Page7View()->GetContainer()->GetPartitionListCtrl();
    CExtendListCtrl& list = chooser->GetList();
    guitest::MemoryDC m(900, 600, RGB(1, 2, 3));
    list.PaintTo(CDC::FromHandle(m.dc));
    const RECT& r = list.GetRow(row)->cells[0].items[0].rcCheckbox;
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  int LayoutBlocks() {
    int n = 0;
    for (PartitionBlockRow* row : Page7View()->GetContainer()->GetLayoutFrame()->GetView()->GetRows())
      n += int(row->blocks.size());
    return n;
  }

  static CMainFrame* frame_;
  static ScriptedDeviceIo* io_;
};

// ---- partition recovery

void Put32(uint8_t* p, uint32_t v);

// The image as \\.\PHYSICALDRIVE0 with a geometry, a length and an identity.
void ScriptDisk(ScriptedDeviceIo& io, const std::string& image);

int CountTreeNodes(CFileNode* root);

// The mode's temporary file as the next run finds it: its header version,
// then it becomes the last file; Home, and page 2 offers it as its first row.
int KeepRunAsPrevious(RECOVERY_MODE mode);

// Ticks the whole tree, saves it through pages 6 and 5 into a fresh folder
// and answers how many of the volume's live files came back with their
// manifest's hash (names the tree shows in ANSI and empty files left out).
int SaveAllAndHash(CFileSystemNode* root, const std::string& volume, const std::string& tag);

}  // namespace scanroad
