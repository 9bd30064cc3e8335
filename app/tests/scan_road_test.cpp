// The complete-recovery road in the test process under wine: the search
// dialogs driven by a scripted worker, then page 2, the whole-disk scan with
// scripted collectors that report the fixture disk's volumes and build their
// trees with the file-system readers, page 7's chooser and the state file.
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

// Drives the wizard's pages and dialogs by window messages and checks the pages, boxes, log lines,
// trees and saved files that result. Message boxes are answered from g_answers and recorded in
// g_boxes, file dialogs answer g_fileNames, and ScriptedCollector reads a partition table where a
// real scan would search. Answers must be set before the click that raises the question, because
// the click returns after the box has closed. The CompleteRoadTest cases share one main frame and
// one scripted device layer, so they first bring the wizard to the page they need and most of them
// go Home at the end. Hooks are global too and are put back by the code that set them.
CWinApp theTestApp(nullptr);

namespace {

using boxtest::Box;
using boxtest::g_answers;
using boxtest::g_boxes;
// An empty string makes the file dialog answer Cancel.
std::string g_fileNames;    // what the file dialog answers (names separated by zeros)
// Ends with a separator, as file names are appended to it directly. It is filled in by the
// environment before the first test runs.
std::string g_dir;
// The tick count in milliseconds that the dialogs see in the tests that install it. It moves when
// a test adds to it, so refresh intervals do not depend on the machine.
DWORD g_now = 1000;

class ScanRoadEnvironment : public ::testing::Environment {
 public:
  // Runs once, before the first test. The boxes and file dialogs are hooked here for the whole
  // process, since an unanswered modal dialog would stop the run.
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
    InitCommonControlsEx(&icc);
    boxtest::AnswerMessageBoxesByScript();
    AfxSetFileDialogHook([](CFileDialog& dlg) -> INT_PTR {
      if (g_fileNames.empty()) return IDCANCEL;
      // The length is passed along because the string may hold zeros between names; a plain C
      // string would end at the first one.
      dlg.SetResult(g_fileNames.data(), g_fileNames.size());
      return IDOK;
    });
    g_dir = lmxtest::MakeTempDir("scanroad");
    InitLog((g_dir + "LMXLog.log").c_str(), LOGLEVEL_INFO, LOGTYPE_FILE);
    // State files and the log both go to the temporary folder, so a run leaves the program's real
    // folder alone.
    SetProgramFolderForTests(g_dir.c_str());
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ScanRoadEnvironment);

// The log is opened once for the whole process and keeps growing. Tests therefore look for a line
// in it and do not compare the whole text.
std::string ReadLog() {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(g_dir + "LMXLog.log");
  return std::string(v.begin(), v.end());
}

void Pump() {
  MSG msg;
  // The bound ends the loop even if a window keeps producing messages, for example paint messages
  // for an area it does not validate.
  for (int i = 0; i < 10000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    // A message that was translated here, such as a dialog key, is already handled and must not be
    // dispatched a second time.
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

// A picture for review when LMX_SCREENSHOT_DIR names a folder.
void Shot(HWND h, const char* name) {
  const std::string dir = lmxtest::ScreenshotDir();
  if (!dir.empty()) lmxtest::WriteWindowPicture(h, dir + name);
}

std::string Text(HWND dlg, int id) {
  // Zeroed, so a control that does not exist reads as an empty text. Longer texts are cut at 511
  // characters.
  char text[512] = {0};
  ::GetDlgItemTextA(dlg, id, text, sizeof text);
  return text;
}

std::string Title(HWND h) {
  char text[256] = {0};
  ::GetWindowTextA(h, text, sizeof text);
  return text;
}

// Runs body on a worker while this thread pumps, as the engine's threads do.
template <class F>
void OnWorker(F body) {
  // Written by the worker and read by this thread, hence atomic.
  std::atomic<bool> done(false);
  std::thread t([&] {
    body();
    done = true;
  });
  // Waiting in join alone would deadlock: a message that the worker sends to a window of this
  // thread does not return until this thread handles messages.
  while (!done) {
    Pump();
    ::Sleep(1);
  }
  t.join();
  // Takes the messages that the worker posted just before it ended.
  Pump();
}

// ---- the scripted collectors

// Reports a record for each volume of the scanned device's partition table of
// its own family, ranked NTFS first, and builds the trees with the readers.
class ScriptedCollector : public IFileSystemSearchController {
 public:
  explicit ScriptedCollector(int kind) : m_kind(kind), m_device(nullptr) {}
  // The device is borrowed for the scan and not deleted here.
  void SetDevice(IStorageDevice* device) override { m_device = device; }
  void SetBlockSectors(uint32_t) override {}
  void BeginSearch() override {}
  // The table is read while the scan's device is there (it goes with the scan).
  BOOL AnalyzeBlock(uint64_t first, uint64_t, SearchStats* stats) override {
    // Raised for each block, so that the statistics change while the scan runs.
    if (m_kind == SEARCH_CONTROLLER_NTFS) ++stats->NTFSBootRecords;
    // The table is read once per scan, with the block that starts at sector 0. A scan that began
    // elsewhere would leave the entries as they were.
    if (first == 0 && m_device) {
      BasicPartitionList table;
      EnumerateDiskPartitions(m_device, &table);
      m_table.clear();
      // The values are copied because the records are freed on the next line.
      for (BASIC_PARTITION_RECORD* e : table) m_table.push_back({e->llStartSector, e->llSectorCount, int(e->fsType)});
      FreeBasicPartitionList(&table, true);
    }
    return TRUE;
  }
  // Turns the stored entries of this collector's own family into new records. The other entries
  // are passed over, so three collectors together report a volume once.
  void CollectPartitions(SearchedPartitionList& list) override {
    for (const Entry& e : m_table) {
      CSearchedPartitionInfo* p = nullptr;
      const int fs = e.fs;
      if (m_kind == SEARCH_CONTROLLER_FAT && fs >= 0 && fs <= 2) p = new CFATSearchedPartitionInfo;
      if (m_kind == SEARCH_CONTROLLER_NTFS && fs == 3) p = new CSearchedNTFSPartitionInfo;
      if (m_kind == SEARCH_CONTROLLER_EXT2 && (fs == 4 || fs == 5)) p = new CExt2SearchedPartitionInfo;
      // No record was made, so the entry belongs to another family or has a type that none of them
      // takes.
      if (!p) continue;
      p->m_nFileSystemType = fs;
      p->m_u64PartitionStartSector = p->m_u64DataAreaStartSector = e.start;
      p->m_dwPartitionSectors = uint32_t(e.count);
      // NTFS gets 0.9; the others get less the later they come. A record added when the list
      // already holds two gets 0.5 - 0.02 = 0.48, so the ranks, and with them the row order, are
      // the same in each run.
      p->m_dRank = fs == 3 ? 0.9 : 0.5 - 0.01 * double(list.size());
      p->m_u64FilesMatch = 10;
      list.push_back(p);
    }
    // Tied to one kind so that a scan adds a single extra record, not three. Its rank of 0.1 puts
    // it behind the volumes.
    if (m_kind == SEARCH_CONTROLLER_EXT2 && extraUnknown) {
      CSearchedPartitionInfo* other = new CSearchedPartitionInfo;  // type 7: a row that builds nothing
      other->m_dRank = 0.1;
      list.push_back(other);
    }
  }
  void SetResultTarget(CRawFileInfoContainer*) override {}
  // Writes the count, then start, sector count and type of each entry. LoadState has to read the
  // same fields in the same order and widths.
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
    // Checked before the loop, so a damaged count ends the restore instead of driving the reads.
    if (n > 64) rsio::FailDamaged();
    // A restored collector holds what the file says and nothing from an earlier scan.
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
  // Must agree with the type tests in CollectPartitions; otherwise a record could be reported by
  // one collector and find no builder, or the wrong one.
  BOOL AcceptsFileSystemType(int fs) override {
    if (m_kind == SEARCH_CONTROLLER_FAT) return fs >= 0 && fs <= 2;
    if (m_kind == SEARCH_CONTROLLER_NTFS) return fs == 3;
    return fs == 4 || fs == 5;
  }
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* p, IStorageDevice* disk, int index,
                                   IDIRBuildCallback* callback) override {
    // Noted before the cancel check, so a build that is cancelled counts as started.
    builds.push_back(index);
    // The entry was just added, so the size is one more than the index of this build: with
    // cancelAtBuild = 1 the condition holds at the second build, when the size is 2. The message
    // is sent and not posted, so the cancel is in place before the reader below starts.
    if (cancelAtBuild >= 0 && int(builds.size()) == cancelAtBuild + 1) {
      // The user presses Cancel on the build dialog and answers Yes.
      g_answers = {IDYES};
      ::SendMessageA(guitest::FindOwnWindow("Building directory"), WM_COMMAND, IDCANCEL, 0);
    }
    // The readers count sectors from the start of the volume, so they get a window on the disk
    // that begins at the partition.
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
  // These are static because the program creates the collectors itself through the factory; a test
  // has no instance to set or ask.
  static bool extraUnknown;
  // Row indexes in the order their builds began. SetUp does not clear it, so a test that compares
  // it clears it first.
  static std::vector<int> builds;
  // Index of the build to cancel, counted from 0 since builds was cleared; -1 cancels none.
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
bool ScriptedCollector::extraUnknown = false;
std::vector<int> ScriptedCollector::builds;
int ScriptedCollector::cancelAtBuild = -1;

// Used when a saved scan is restored: the kind number read back is turned into an empty collector
// that then loads its state. Other numbers give null.
IFileSystemSearchController* ScriptedOfKind(uint32_t kind) {
  return kind == 0 || kind == 1 || kind == 3 ? new ScriptedCollector(int(kind)) : nullptr;
}

// Makes new collectors for each scan. The order here is the order in which their records are
// added, which the ranks of the volumes depend on.
void ScriptedControllers(SearchControllerList* list) {
  list->push_back(new ScriptedCollector(SEARCH_CONTROLLER_FAT));
  list->push_back(new ScriptedCollector(SEARCH_CONTROLLER_NTFS));
  list->push_back(new ScriptedCollector(SEARCH_CONTROLLER_EXT2));
}

// Every path of a tree below its top folder -> "size deleted".
void TreePaths(CFileNode* node, const std::string& prefix, std::map<std::string, std::string>* out) {
  for (CFileNode* c = node->m_firstChild; c; c = c->m_nextSibling) {
    // A node without properties is left out together with everything below it.
    if (!c->m_properties) continue;
    const std::string name = c->m_properties->GetName();
    // Bit 0x10 is the directory attribute. Folders are listed with size 0, so a file "a.txt" of 12
    // bytes in "docs" gives "docs" -> "0 live" and "docs/a.txt" -> "12 live".
    const bool dir = (c->m_properties->GetAttributes() & 0x10) != 0;
    const bool deleted = (c->m_properties->GetState() & FILE_STATE_DELETED) != 0;
    (*out)[prefix + name] = (dir ? std::string("0") : std::to_string(c->m_properties->GetSize())) +
                            (deleted ? " deleted" : " live");
    TreePaths(c, prefix + name + "/", out);
  }
}

// The manifest's names of the volume that the tree should show.
int MatchManifest(CFileSystemNode* tree, const std::string& volume) {
  std::map<std::string, std::string> paths;
  TreePaths(tree, "", &paths);
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(volume);
  std::map<int64_t, int> names;  // hard links: one name per record is enough
  // Counts the names per record number. A file with several names may appear in the tree under one
  // of them, so such files cannot be looked up by path.
  for (const lmxtest::ManifestEntry& e : manifest)
    if (e.meta >= 0) ++names[e.meta];
  // Returned so that callers can demand a minimum; without that, a manifest whose entries were all
  // passed over would look like a success.
  int matched = 0;
  for (const lmxtest::ManifestEntry& e : manifest) {
    if (e.kind != "file" || e.state != "live" || (e.meta >= 0 && names[e.meta] > 1)) continue;
    // Names are ANSI in the tree; the manifest's are UTF-8.
    bool ascii = true;
    for (unsigned char ch : e.path) ascii = ascii && ch < 0x80;
    // The stand-in FAT build of this test leaves out empty files.
    if (!ascii || e.size == 0) continue;
    auto it = paths.find(e.path);
    EXPECT_NE(paths.end(), it) << volume << ": " << e.path;
    // After a missing path the loop goes on, so one run reports all of them, and the iterator is
    // not used.
    if (it == paths.end()) continue;
    EXPECT_EQ(std::to_string(e.size) + " live", it->second) << volume << ": " << e.path;
    ++matched;
  }
  return matched;
}

// ---- the dialogs

// The clocks' timers as the dialogs ask for them, never started: the tests
// send the ticks themselves, so a slow machine cannot add one.
std::vector<UINT> g_timerPeriods;
BOOL RecordTimer(CWnd*, UINT_PTR, UINT ms) {
  // Answering TRUE makes the dialog believe its timer runs; the period is kept for the test to
  // check.
  g_timerPeriods.push_back(ms);
  return TRUE;
}

// Fills the dialog from a worker, ticks its clock by hand, folds and unfolds it, and answers the
// Cancel question first with No and then with Yes. The order matters: after Yes the Cancel button
// is disabled and the title changes.
TEST(SearchDialogsUnderWine, IntelligentCountersClockFoldAndCancel) {
  SetProgressTickSourceForTests([] { return g_now; });
  g_timerPeriods.clear();
  SetSearchTimerStarterForTests(RecordTimer);
  CIntelligentSearchingDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_INTELLIGENT_SEARCHING, nullptr));
  EXPECT_EQ(std::vector<UINT>{1000}, g_timerPeriods);
  dlg.ShowWindow(SW_SHOWNORMAL);
  HWND h = dlg.GetSafeHwnd();
  EXPECT_EQ("Intelligent Searching", Title(h));
  EXPECT_TRUE(dlg.HasClock());
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(h, IDC_IS_EXPAND)));
  OnWorker([&] {
    dlg.SetRange(0, 100000);
    SearchStats s;
    InitSearchStats(&s);
    // Treats the eight counters as an array. This relies on them standing next to each other in
    // SearchStats, as 64-bit fields beginning with PartitionTables.
    int64_t* totals = &s.PartitionTables;
    for (int i = 0; i < 8; ++i) totals[i] = 11 * (i + 1);
    totals[7] = (int64_t(1) << 32) + 5;  // shown by its low 32 bits
    // Each refresh waits 300 ms after the one before.
    for (int i = 0; i < 2; ++i) {
      g_now += 1000;
      dlg.SetStatistics(&s);
      g_now += 1000;
      dlg.SetProgress(50000);
    }
  });
  // In the order of the counters in SearchStats, so ids[i] shows totals[i].
  const int ids[8] = {IDC_IS_PARTITION_TABLES,  IDC_IS_FAT_BOOT_RECORDS,  IDC_IS_FAT_FOLDERS, IDC_IS_FAT_FOLDER_PARTS,
                      IDC_IS_NTFS_BOOT_RECORDS, IDC_IS_NTFS_FILE_RECORDS, IDC_IS_FILES_IDENTIFIED, IDC_IS_TOTAL_FILES};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(std::to_string(11 * (i + 1)), Text(h, ids[i])) << i;
  EXPECT_EQ("5", Text(h, IDC_IS_TOTAL_FILES));
  EXPECT_EQ(1000, int(dlg.m_progress.SendMessage(PBM_GETRANGE, FALSE, 0)));  // 100000 blocks by 100
  // 50000 blocks at the scale of 100 is position 500.
  EXPECT_EQ(500, int(dlg.m_progress.SendMessage(PBM_GETPOS, 0, 0)));
  EXPECT_NE("Calculating...", Text(h, IDC_IS_REMAINING));
  // 61 hand-sent ticks are one minute and one second. The starter hook started no real timer that
  // could add to them.
  for (int i = 0; i < 61; ++i) dlg.SendMessage(WM_TIMER, 1, 0);
  dlg.RefreshTexts();
  EXPECT_EQ("0:1:1", Text(h, IDC_IS_ELAPSED));
  Shot(h, "intelligent-searching.bmp");
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(h));

  // Remembered to show that unfolding brings back exactly the same rectangle. The second round
  // would reveal a size that drifts with repeated folding.
  CRect before;
  dlg.GetWindowRect(&before);
  for (int round = 0; round < 2; ++round) {
    ::SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_IS_FOLD, BN_CLICKED), LPARAM(::GetDlgItem(h, IDC_IS_FOLD)));
    CRect folded;
    dlg.GetWindowRect(&folded);
    EXPECT_LT(folded.Height(), before.Height());
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(h, IDC_IS_PARTITION_TABLES)));
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(h, IDC_IS_EXPAND)));
    ::SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_IS_EXPAND, BN_CLICKED), LPARAM(::GetDlgItem(h, IDC_IS_EXPAND)));
    CRect back;
    dlg.GetWindowRect(&back);
    EXPECT_EQ(before, back) << round;
  }

  // No must leave the scan running and the dialog usable for the second question.
  g_answers = {IDNO};
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(dlg.IsCancelled());
  g_answers = {IDYES};
  // Drops the box of the first question, so that the count below is that of the Yes round alone.
  g_boxes.clear();
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Do you want to stop searching?", g_boxes[0].text);
  EXPECT_TRUE(dlg.IsCancelled());
  EXPECT_EQ("Cancelling...", Title(h));
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(h, IDCANCEL)));
  dlg.DestroyWindow();
  // Both hooks are global and would otherwise reach the dialogs of later tests.
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

TEST(SearchDialogsUnderWine, LostPartitionDialogTimesAndHits) {
  SetProgressTickSourceForTests([] { return g_now; });
  g_timerPeriods.clear();
  SetSearchTimerStarterForTests(RecordTimer);
  CLostPartitionSearchingDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_LOST_PARTITION_SEARCHING, nullptr));
  // This dialog counts time in ticks of 300 ms, not in seconds.
  EXPECT_EQ(std::vector<UINT>{300}, g_timerPeriods);
  HWND h = dlg.GetSafeHwnd();
  EXPECT_EQ("Quick Partition Searching", Title(h));
  int deleted = 0;
  // A device that counts its deletions, to show who frees the window of a hit.
  struct Window : IStorageDevice {
    int* d;
    ~Window() override { ++*d; }
    BOOL ReadSectors(uint8_t*, uint64_t, uint64_t) override { return FALSE; }
    uint64_t GetTotalSectors() override { return 1; }
    BOOL Open() override { return TRUE; }
    BOOL Close() override { return TRUE; }
  };
  OnWorker([&] {
    dlg.SetRange(0, 100);
    dlg.SetStep(1);
    // Ten steps of a range of 100, so 90 remain when the time left is worked out.
    for (int i = 0; i < 10; ++i) dlg.StepIt();
    // The record is a local of the worker and gone when the dialog is asked for it, so the dialog
    // has to keep a copy. The window behind pDevice is on the heap and is handed over.
    LOST_PARTITION_INFO hit;
    std::memset(&hit, 0, sizeof hit);
    hit.llStartSector = 16065;
    Window* w = new Window;
    w->d = &deleted;
    hit.pDevice = w;
    dlg.AddFoundPartition(&hit);
  });
  for (int i = 0; i < 10; ++i) dlg.SendMessage(WM_TIMER, 1, 0);  // 3 s
  EXPECT_EQ("00:00:03", Text(h, IDC_LS_ELAPSED));
  // 3 s is still inside the first five seconds, when no estimate is shown.
  EXPECT_EQ("Calculating...", Text(h, IDC_LS_REMAINING));
  for (int i = 0; i < 10; ++i) dlg.SendMessage(WM_TIMER, 1, 0);  // 6 s, 10 of 100 done
  // Ten steps took 6 s, so 90 more take 54 s; the text shows one second more.
  EXPECT_EQ("00:00:55", Text(h, IDC_LS_REMAINING));
  dlg.ShowWindow(SW_SHOWNORMAL);
  Shot(h, "quick-partition-searching.bmp");
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(h));
  std::list<LOST_PARTITION_INFO*> found;
  // Moves the hits out of the dialog. From here on the test owns the records and their windows and
  // deletes both.
  dlg.TakeFound(&found);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(16065u, found.front()->llStartSector);
  delete found.front()->pDevice;
  delete found.front();
  // Exactly one, so the dialog had not deleted the window before handing it over.
  EXPECT_EQ(1, deleted);
  g_answers = {IDYES};
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(dlg.IsCancelled());
  EXPECT_EQ("Cancelling...", Title(h));
  dlg.DestroyWindow();
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

// Both search dialogs open centred on the window that owns them, wherever it is.
TEST(SearchDialogsUnderWine, OpenCentredOnTheirOwner) {
  g_timerPeriods.clear();
  SetSearchTimerStarterForTests(RecordTimer);
  CWnd owner;
  // A place away from the corner of the screen: the owner's centre is at (660, 435). A dialog
  // centred on the screen would match it just by chance.
  ASSERT_TRUE(owner.CreateEx(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, CRect(310, 170, 1010, 700), nullptr, 0));
  CRect o;
  owner.GetWindowRect(&o);
  CIntelligentSearchingDialog scan;
  CLostPartitionSearchingDialog quick;
  ASSERT_TRUE(scan.Create(IDD_INTELLIGENT_SEARCHING, &owner));
  ASSERT_TRUE(quick.Create(IDD_LOST_PARTITION_SEARCHING, &owner));
  for (CWnd* dlg : {static_cast<CWnd*>(&scan), static_cast<CWnd*>(&quick)}) {
    CRect r;
    dlg->GetWindowRect(&r);
    // One pixel of tolerance, because halving an odd width or height rounds.
    EXPECT_NEAR((o.left + o.right) / 2, (r.left + r.right) / 2, 1) << Title(dlg->GetSafeHwnd());
    EXPECT_NEAR((o.top + o.bottom) / 2, (r.top + r.bottom) / 2, 1) << Title(dlg->GetSafeHwnd());
  }
  // The dialogs go before the window that owns them.
  quick.DestroyWindow();
  scan.DestroyWindow();
  owner.DestroyWindow();
  SetSearchTimerStarterForTests(nullptr);
}

// ---- the road

// Reads the found-partition properties dialog the page runs, then closes it.
std::vector<std::pair<std::string, std::string>> g_partitionRows;
// How often the properties dialog was read; tests reset it and expect exactly one, or none.
int g_partitionDialogs = 0;

BOOL CALLBACK FindPropertyList(HWND h, LPARAM p) {
  if (::GetDlgCtrlID(h) != IDC_PROPERTY_LIST) return TRUE;
  *reinterpret_cast<HWND*>(p) = h;
  // FALSE ends the enumeration once the list is found; TRUE above asks for the next child.
  return FALSE;
}

// Runs from a timer because the properties dialog is modal: the message that opens it returns
// after it has closed, while its own message loop still dispatches timers. The dialog is closed by
// a posted Cancel once its rows are copied.
void CALLBACK AnswerPartitionProperties(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dlg = guitest::FindOwnWindowWithControl(IDC_PROPERTY_LIST);
  HWND list = nullptr;
  if (dlg) ::EnumChildWindows(dlg, FindPropertyList, reinterpret_cast<LPARAM>(&list));
  // The dialog or its list is not there yet. The timer is left alive and tries again after its
  // period.
  if (!list) return;
  ::KillTimer(nullptr, timer);
  ++g_partitionDialogs;
  const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  // Column 0 is the name of a property and column 1 its value. The text is fetched through a
  // buffer of this process, cut at 255 characters.
  for (int i = 0; i < n; ++i) {
    std::string cells[2];
    for (int sub = 0; sub < 2; ++sub) {
      char buf[256] = {0};
      LVITEMA lv = {};
      lv.iSubItem = sub;
      lv.pszText = buf;
      lv.cchTextMax = sizeof buf;
      ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
      cells[sub] = buf;
    }
    g_partitionRows.emplace_back(cells[0], cells[1]);
  }
  ::PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

// Right-clicks at a point of a window, chooses "Properties" from the menu
// that opens and reads the partition properties dialog it runs.
std::vector<std::pair<std::string, std::string>> PropertiesFromMenu(CWnd* target, CPoint at, bool withButtonDown,
                                                                    std::vector<UINT>* menuItems) {
  g_partitionDialogs = 0;
  g_partitionRows.clear();
  // Both the menu choice and the timer are set up before the click, because the click does not
  // return while the menu or the dialog is open.
  guitest::ArmMenuChoice(ID_PROPERTIES);
  ::SetTimer(nullptr, 0, 20, AnswerPartitionProperties);
  if (withButtonDown) target->SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
  target->SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  Pump();
  EXPECT_TRUE(guitest::PendingMenuChoice().shown) << "no menu";
  // The commands the menu offered, for callers that check more than the choice; null is allowed.
  if (menuItems) *menuItems = guitest::PendingMenuChoice().items;
  EXPECT_EQ(1, g_partitionDialogs);
  return g_partitionRows;
}

// The value of the row named name, compared without regard to case.
std::string RowValue(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r.first.size() == name.size() && ::lstrcmpiA(r.first.c_str(), name.c_str()) == 0) return r.second;
  // A text that no property has, so a missing row shows up in the failure message and does not
  // look like an empty value.
  return "(none)";
}

// Holds the main frame for the whole group. Creating it is done once, so a test finds the wizard
// in the state the one before left it in.
class CompleteRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    io_ = new ScriptedDeviceIo;  // no disks: the machine's own are never reached
    // Installed before the frame is created, so the pages already see the scripted layer when they
    // first ask for disks.
    SetDeviceIoForTests(io_);
    frame_ = CreateMainFrame();
    ASSERT_NE(nullptr, frame_);
    Pump();
    // One factory serves new scans, the other the restore of a saved scan by kind number. Both
    // have to lead to the scripted collectors, or a restored run could not build the same trees.
    SetSearchControllersFactory(ScriptedControllers);
    SetSearchControllerOfKindFactory(ScriptedOfKind);
  }
  static void TearDownTestSuite() {
    // The controllers let go of their records and trees while the window still exists.
    CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance()->Reset();
    CCompleteRecoveryPartitionDeviceSelectController::GetInstance()->Reset();
    CFileSelectController::GetInstance()->Reset();
    if (frame_ && ::IsWindow(frame_->GetSafeHwnd())) {
      // Closing the frame raises a question; without this answer the window would stay.
      g_answers = {IDYES};
      frame_->SendMessage(WM_CLOSE);
    }
    Pump();
    SetSearchControllersFactory(nullptr);
    // Removed after the frame is closed, since the pages may use the devices until then.
    SetDeviceIoForTests(nullptr);
  }
  // Puts back what a failed test may have left set. The list of builds and the wizard's page are
  // not touched here.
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
  // The cast gives null if the page is of another class, so tests check the result before long use
  // or rely on the page order set up by the frame.
  CDeviceRowsPage* Page2View() { return dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_COMPLETE_DEVICE)); }
  // The click is sent, so boxes it raises are answered before this returns; Pump then handles what
  // was posted meanwhile.
  void Click(UINT id) {
    HWND sheet = Sheet()->GetSafeHwnd();
    ::SendMessageA(::GetDlgItem(sheet, id), BM_CLICK, 0, 0);
    Pump();
  }
  void ToPage2() {
    // Makes the helper work from wherever the last test stopped. Leaving a later page asks a
    // question, hence the answer set first.
    if (Sheet()->GetCurrentPage() != WIZARD_PAGE_MODE) {
      g_answers = {IDYES};
      Click(kHomeButtonId);
    }
    ASSERT_EQ(WIZARD_PAGE_MODE, Sheet()->GetCurrentPage());
    HWND mode = Sheet()->GetPage(WIZARD_PAGE_MODE)->GetSafeHwnd();
    ::SendMessageA(::GetDlgItem(mode, kModeCompleteButtonId), BM_CLICK, 0, 0);
    Pump();
    // A failing ASSERT in a helper ends the helper and not the test that called it, so tests check
    // the page again after their next step.
    ASSERT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage());
    Shot(frame_->GetSafeHwnd(), "page2.bmp");
  }
  // Page 2's image command on the image, scanned by the collectors the
  // factory makes (the scripted ones again afterwards).
  void ScanImageOnPage2(const std::string& image, SearchControllersFactory collectors) {
    // Set before the page is used and put back right after the scan, so a test that wants real
    // collectors does not change the tests after it.
    SetSearchControllersFactory(collectors);
    ToPage2();
    g_fileNames = image;
    // Cleared after the way to page 2, so the boxes seen later come from the scan.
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
    // Paints into a memory bitmap before the rectangle is read, because the click point is taken
    // from the checkbox rectangle that the row keeps.
    list.PaintTo(CDC::FromHandle(m.dc));
    const RECT& r = list.GetRow(row)->cells[0].items[0].rcCheckbox;
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  // The number of blocks in the layout picture above the list, summed over its rows. It should
  // follow the ticked partitions.
  int LayoutBlocks() {
    int n = 0;
    for (PartitionBlockRow* row : Page7View()->GetContainer()->GetLayoutFrame()->GetView()->GetRows())
      n += int(row->blocks.size());
    return n;
  }

  static CMainFrame* frame_;
  static ScriptedDeviceIo* io_;
};
CMainFrame* CompleteRoadTest::frame_ = nullptr;
ScriptedDeviceIo* CompleteRoadTest::io_ = nullptr;

// Follows one image from page 2 through the scan to page 7, its choices and limits, a cancelled
// build, the finished trees, and back. Rows 0 to 3 are the volumes and row 4 is the extra record
// of type 7.
TEST_F(CompleteRoadTest, RawImageOfTheMbrDiskToPage7TreesAndBack) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("mbr.img");
  // Taken before the run and compared at the end, to show that the source did not change.
  const std::string before = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  ToPage2();
  // No disk: the waiting box is gone and nothing is left disabled.
  EXPECT_TRUE(::IsWindowEnabled(frame_->GetSafeHwnd()));
  // Other test processes share the desktop: only this process's windows count.
  struct Finder {
    static BOOL CALLBACK Each(HWND h, LPARAM found) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(h, &pid);
      // Looks for a visible window with the program's title, which the waiting box bears.
      if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(h) && Title(h) == "Lumaret")
        *reinterpret_cast<bool*>(found) = true;
      return TRUE;
    }
  };
  bool waitingBox = false;
  ::EnumWindows(Finder::Each, reinterpret_cast<LPARAM>(&waitingBox));
  EXPECT_FALSE(waitingBox) << "the waiting box";

  // Several names chosen: the first file is opened, not the folder.
  const size_t cut = image.find_last_of('\\');
  ASSERT_NE(std::string::npos, cut);
  // The form a multiple choice has: folder, zero, first name, zero, second name, zero. The folder
  // and "mbr.img" have to be joined again to open the first file.
  g_fileNames = image.substr(0, cut) + '\0' + image.substr(cut + 1) + '\0' + "gpt.img" + '\0';
  ScriptedCollector::extraUnknown = true;
  Page2View()->SendMessage(WM_COMMAND, ID_OPEN_IMAGE_FILE, 0);
  Pump();
  // The text of the first box is printed on failure, as it usually tells why the page did not
  // change.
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
  // A table entry without a volume name holds no file system to be found and is not expected as a
  // row.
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
  // The last row is left out: it is the extra record, whose start is not in the table.
  for (int i = 0; i < view->GetPartitionCount() - 1; ++i)
    EXPECT_EQ(1u, starts.count(view->GetPartitionRecord(i)->m_u64PartitionStartSector)) << i;

  // Properties: nothing without a selected row; the selected row's record.
  g_partitionDialogs = 0;
  g_partitionRows.clear();
  // No row is selected yet, though row 0 is ticked; the two are separate.
  view->SendMessage(WM_COMMAND, ID_PROPERTIES, 0);
  EXPECT_EQ(0, g_partitionDialogs);
  {
    CExtendListCtrl& rows = view->GetContainer()->GetPartitionListCtrl()->GetList();
    guitest::MemoryDC m(900, 600, RGB(1, 2, 3));
    rows.PaintTo(CDC::FromHandle(m.dc));
    const RECT& box = rows.GetRow(0)->cells[0].items[0].rcCheckbox;  // beside it: selects, no tick
    // 40 pixels to the right of the box is still inside the row but outside the tick area.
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
  // The row is looked up by its name, so its place among the other properties does not matter.
  for (const auto& row : g_partitionRows)
    if (row.first == "Partition Start Sector") EXPECT_EQ(std::string(start), row.second);
  // The same from the right-click menu of another row (it selects the row).
  {
    CExtendListCtrl& rows = view->GetContainer()->GetPartitionListCtrl()->GetList();
    const RECT& box = rows.GetRow(1)->cells[0].items[0].rcCheckbox;
    std::vector<UINT> items;
    const auto shown = PropertiesFromMenu(&rows, CPoint(box.right + 40, (box.top + box.bottom) / 2), false, &items);
    EXPECT_EQ(std::vector<UINT>{ID_PROPERTIES}, items);
    // The right click moves the selection from row 0 to row 1, and the dialog then shows the
    // record of row 1.
    EXPECT_EQ(1, rows.GetSelectedRow());
    EXPECT_EQ(std::to_string(view->GetPartitionRecord(1)->m_dwPartitionSectors),
              RowValue(shown, "partition sectors count"));
  }
  EXPECT_EQ(1, view->GetCheckedPartitionCount()) << "a right click beside the box ticks nothing";

  // No ticks; five; then the four volumes.
  ClickPartition(0);
  // Row 0 was the one ticked row, so the picture is empty now.
  EXPECT_EQ(0, LayoutBlocks());
  Click(kNextButtonId);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Please choose a partition to recover.", g_boxes[0].text);
  // Ticks the four volumes and the extra record, one more than the limit allows.
  for (int i = 0; i < 5; ++i) ClickPartition(i);
  EXPECT_EQ(5, view->GetCheckedPartitionCount());
  EXPECT_EQ(5, LayoutBlocks());
  Shot(frame_->GetSafeHwnd(), "page7.bmp");
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Please select partitions, the number of partitions should be no more than 4 !", g_boxes[0].text);
  // Takes the tick from row 4. Row 3 goes next, which leaves rows 0 to 2 for the cancelled run.
  ClickPartition(4);
  // Cancelling the second of the builds hands over nothing and keeps page 7.
  ClickPartition(3);
  ScriptedCollector::builds.clear();
  // The second of three builds is cancelled.
  ScriptedCollector::cancelAtBuild = 1;
  Click(kNextButtonId);
  ScriptedCollector::cancelAtBuild = -1;
  // The build of row 2 was not started after the cancel.
  EXPECT_EQ((std::vector<int>{0, 1}), ScriptedCollector::builds);
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  // Even the first tree, which was complete, is not passed on.
  EXPECT_EQ(nullptr, CFileSelectController::GetInstance()->GetRootNode());
  // The build dialog disables the main window while it is up; after a cancel it has to be usable
  // again.
  EXPECT_TRUE(GetMainWindow()->IsWindowEnabled());
  ClickPartition(3);
  g_boxes.clear();
  ScriptedCollector::builds.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), ScriptedCollector::builds);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  // The trees come in the reverse order of the rows.
  std::vector<CFileSystemNode*> trees;
  // The children of the root are collected in their order, so that they can be matched with the
  // rows by index.
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) trees.push_back(static_cast<CFileSystemNode*>(c));
  ASSERT_EQ(4u, trees.size());
  std::map<uint64_t, std::string> volumeAt;
  for (const auto& p : parts) volumeAt[p.start] = p.volume;
  int matched = 0;
  for (int row = 0; row < 4; ++row) {
    // The row's start sector tells which volume of the fixture it is, whatever order the ranks
    // gave the rows.
    const std::string volume = volumeAt[view->GetPartitionRecord(row)->m_u64PartitionStartSector];
    // Row 0 belongs to trees[3] and row 3 to trees[0].
    matched += MatchManifest(trees[size_t(3 - row)], volume);
  }
  // A lower bound that shows files were really compared; the count is summed over the four
  // volumes.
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
    // A second check next to the hash: the image was not even opened for writing.
    EXPECT_EQ(0u, c.access & GENERIC_WRITE) << c.path;
  }
  EXPECT_GT(imageOpens, 0);
  ScriptedCollector::extraUnknown = false;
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
  // Copied now, because going Home empties the page.
  std::vector<uint64_t> startsBefore;
  for (int i = 0; i < rows; ++i) startsBefore.push_back(view->GetPartitionRecord(i)->m_u64PartitionStartSector);

  // As the next run would find them.
  const char* temp = GetRecoveryStatePath(RECOVERY_MODE_COMPLETE, false);
  const char* last = GetRecoveryStatePath(RECOVERY_MODE_COMPLETE, true);
  ASSERT_TRUE(temp && last);
  // Puts the file of the current run in the place where the next start looks for the previous one.
  // FALSE lets it replace a file that is already there.
  ASSERT_TRUE(::CopyFileA(temp, last, FALSE));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  // The restore below therefore cannot fall back on the old record and has to make a new one from
  // the file.
  EXPECT_EQ(nullptr, Page2()->GetRawImageRecord()) << "Home frees the raw image's record";
  ToPage2();
  CDeviceRowsPage* list = Page2View();
  ASSERT_GT(list->GetDeviceList().GetView()->GetRowCount(), 0);
  // A row without user data is the previous recovery; rows of devices carry their record.
  EXPECT_EQ(nullptr, list->GetUserData(0));
  const auto& first = list->GetDeviceList().GetView()->GetRow(0);
  ASSERT_GE(first.items.size(), 3u);
  EXPECT_EQ("Previous Recovery...", std::string(first.items[0].strText));
  EXPECT_NE(std::string::npos, std::string(first.items[2].strText).find("Image File \"mbr.img\""));
  // Scrolls to the top first, so that the fixed click point 10 pixels down lies on row 0.
  list->GetDeviceList().GetView()->SendMessage(WM_KEYDOWN, VK_HOME, 0);
  list->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
  ASSERT_EQ(0, list->GetSelectedIndex());
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  ASSERT_EQ(rows, view->GetPartitionCount());
  // Same partitions in the same order as before the restore.
  for (int i = 0; i < rows; ++i) EXPECT_EQ(startsBefore[size_t(i)], view->GetPartitionRecord(i)->m_u64PartitionStartSector);
  EXPECT_EQ(1, view->GetCheckedPartitionCount());
  ASSERT_NE(nullptr, Page2()->GetChosenRecord());
  EXPECT_EQ(uint32_t(VOLUME_ROW_RAW_IMAGE), uint32_t(Page2()->GetChosenRecord()->nKind));
  // The image was opened again for the restored record; without a device no tree could be built
  // from it.
  EXPECT_NE(nullptr, Page2()->GetChosenRecord()->pDevice);

  // The page's Remove on that row deletes the file.
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ToPage2();
  list->GetDeviceList().GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
  list->SendMessage(WM_COMMAND, ID_IMAGE_REMOVE, 0);
  // The file of the previous run is gone, so the next start has nothing to offer.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(last));
}

TEST_F(CompleteRoadTest, DeleteImageByTheRowsOwnRecord) {
  ToPage2();
  // Two image rows with the same id (a restored row keeps its stored one).
  VolumeImageRows* images = Page2()->GetImageRecords();
  for (const char* title : {"first", "second"}) {
    PARTITION_DEVICE_INFO* r = new PARTITION_DEVICE_INFO;
    // Zeroed because fields that the lines below do not set are read by the page.
    std::memset(r, 0, sizeof *r);
    r->nKind = VOLUME_ROW_IMAGE;
    SetVolumeImageId(r, 0);
    CopyRowText(VolumeImageTitle(r), kRowTextSize, title);
    // The record goes into the controller's list, which owns it, and onto the page, whose row
    // points to the same record.
    images->push_back(r);
    Page2()->AddImageRow(r);
  }
  PARTITION_DEVICE_INFO* second = (*images)[1];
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
  ASSERT_EQ(1u, images->size());
  // The selected second record was removed, although the first has the same id. A search by id
  // would have hit the first.
  EXPECT_STREQ("first", VolumeImageTitle((*images)[0]));
  Page2()->FreeImageRecords();
}

// ---- partition recovery

// Every file below a folder: path relative to it -> sha256.
void ListFiles(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
  // The folder must end with a backslash, because the pattern and the names are appended to it.
  // The relative paths use forward slashes, as the manifest does.
  WIN32_FIND_DATAA fd;
  HANDLE f = ::FindFirstFileA((folder + "*").c_str(), &fd);
  // A folder that cannot be listed adds nothing; the caller then misses its files.
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = fd.cFileName;
    // Following these two entries would recurse without end.
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ListFiles(folder + name + "\\", rel + name + "/", out);
    else
      (*out)[rel + name] = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(folder + name));
  } while (::FindNextFileA(f, &fd));
  ::FindClose(f);
}

// Takes a path with a final backslash, like ListFiles. The contents go first and the search handle
// is closed before the folder itself is removed, since Windows removes a directory just when it is
// empty and not in use.
void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE f = ::FindFirstFileA((folder + "*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolder(folder + name + "\\");
      else
        ::DeleteFileA((folder + name).c_str());
    } while (::FindNextFileA(f, &fd));
    ::FindClose(f);
  }
  ::RemoveDirectoryA(folder.substr(0, folder.size() - 1).c_str());
}

// Writes the number with its lowest byte first: 551 = 0x227 becomes 27 02 00 00.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The image as \\.\PHYSICALDRIVE0 with a geometry, a length and an identity.
void ScriptDisk(ScriptedDeviceIo& io, const std::string& image) {
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  d.imagePath = image;
  // The real size of the file, so the disk ends where the image ends.
  const uint64_t bytes = lmxtest::ReadFileBytes(image).size();
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  // Whole cylinders of 255 * 63 = 16065 sectors, rounded down. The rest of the image is covered by
  // the exact length set below.
  d.geometry.Cylinders.QuadPart = int64_t(bytes / 512 / (255 * 63));
  d.geometry.TracksPerCylinder = 255;
  d.geometry.SectorsPerTrack = 63;
  d.geometry.BytesPerSector = 512;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = bytes;
  d.hasDescriptor = true;
  // Filled with zeros, which also end the texts copied in below.
  d.descriptor.assign(551, 0);
  Put32(&d.descriptor[0], 40);
  Put32(&d.descriptor[4], 551);
  Put32(&d.descriptor[28], 3);
  // The fields at 12 and 16 hold the offsets of the vendor and product texts within this same
  // block. An offset and the place its text is copied to have to match.
  Put32(&d.descriptor[12], 100);
  std::memcpy(&d.descriptor[100], "(Standard disk drives)", 22);  // a vendor in brackets counts as none
  Put32(&d.descriptor[16], 200);
  // With the vendor left out, page 3 shows this as "Cylinder Disk  ATA Bus".
  std::memcpy(&d.descriptor[200], "Cylinder Disk", 13);
}


// What the state dialogs showed while they were up.
struct StateDialogSeen {
  std::string title;
  // The state dialogs are expected to hide their Cancel button, as saving and restoring are not to
  // be broken off halfway.
  bool cancelVisible;
  bool mainEnabled;
};
// One entry per dialog in the order they opened. Tests that install the observer clear it first.
std::vector<StateDialogSeen> g_stateDialogs;
// Called while the dialog is up, which is the one time its title, its button and the disabled main
// window can be seen.
void SeeStateDialog(CBuildDirectoryDlg* dlg) {
  HWND h = dlg->GetSafeHwnd();
  g_stateDialogs.push_back({Title(h), ::IsWindowVisible(::GetDlgItem(h, IDCANCEL)) != FALSE,
                            GetMainWindow()->IsWindowEnabled() != FALSE});
  // Cancel asked for all the same (Esc): ignored, no question.
  const size_t boxes = g_boxes.size();
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(boxes, g_boxes.size());
  EXPECT_FALSE(dlg->IsCancelled());
}

// A cheap measure for "the same tree": taken before a run is saved and compared after it is
// restored.
int CountTreeNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return int(nodes.size());
}

// The mode's temporary file as the next run finds it: its header version,
// then it becomes the last file; Home, and page 2 offers it as its first row.
int KeepRunAsPrevious(RECOVERY_MODE mode) {
  // Does the file part alone; going Home and back to the page is left to the caller. The temporary
  // file has to exist, so this comes after the run has saved its state.
  const char* temp = GetRecoveryStatePath(mode, false);
  const char* last = GetRecoveryStatePath(mode, true);
  const std::vector<uint8_t> b = lmxtest::ReadFileBytes(temp);
  EXPECT_TRUE(::CopyFileA(temp, last, FALSE));
  // The version is the 32-bit number at offset 16, lowest byte first: 02 00 00 00 is 2. A file too
  // short to hold it answers -1, which no caller expects.
  return b.size() < 20 ? -1 : int(b[16] | (b[17] << 8) | (b[18] << 16) | (b[19] << 24));
}

// Ticks the whole tree, saves it through pages 6 and 5 into a fresh folder
// and answers how many of the volume's live files came back with their
// manifest's hash (names the tree shows in ANSI and empty files left out).
int SaveAllAndHash(CFileSystemNode* root, const std::string& volume, const std::string& tag) {
  // Expects the wizard on the file page with root as its tree, and leaves it on the result page.
  // Callers have to step back from there themselves.
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  root->ToggleCheck(root->m_firstChild, FALSE);
  CFileSelectController::GetInstance()->Next();
  EXPECT_EQ(WIZARD_PAGE_SAVE_FILE, sheet->GetCurrentPage());
  CSaveFilePage* page6 = static_cast<CSaveFilePage*>(sheet->GetPage(WIZARD_PAGE_SAVE_FILE));
  // The process id and the tag keep parallel runs, and two saves within one test, out of each
  // other's folders.
  const std::string out =
      lmxtest::NativePath("/tmp/lmx-scanroad-" + tag + std::to_string(::GetCurrentProcessId()));
  // Registered at once, since the early return below skips the removal at the end.
  lmxtest::RemoveAtExit(out);
  page6->m_edit.SetWindowText(out.c_str());
  g_boxes.clear();
  CSaveFileController::GetInstance()->Next();
  EXPECT_EQ(WIZARD_PAGE_SAVE_RESULT, sheet->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  CSaveResultPage* page5 = static_cast<CSaveResultPage*>(sheet->GetPage(WIZARD_PAGE_SAVE_RESULT));
  if (page5->m_folders.size() != 1) {
    // ASSERT cannot be used in a function that returns a value, so the failure is added by hand
    // and the function returns.
    ADD_FAILURE() << "one output folder";
    return 0;
  }
  std::map<std::string, std::string> saved;
  ListFiles(std::string(page5->m_folders[0]) + "\\", "", &saved);
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(volume);
  std::map<int64_t, int> names;
  // As in MatchManifest, files with more than one name are counted here and passed over below.
  for (const lmxtest::ManifestEntry& e : manifest)
    if (e.meta >= 0) ++names[e.meta];
  int hashed = 0;
  for (const lmxtest::ManifestEntry& e : manifest) {
    if (e.kind != "file" || e.state != "live" || e.size == 0 || (e.meta >= 0 && names[e.meta] > 1)) continue;
    bool ascii = true;
    for (unsigned char ch : e.path) ascii = ascii && ch < 0x80;
    if (!ascii) continue;
    bool found = false;
    // The saved path has further folders in front, so the ends are compared: "X/docs/a.txt" counts
    // for the manifest's "docs/a.txt". Each saved file that matches must have the right hash.
    for (const auto& kv : saved)
      if (kv.first.size() >= e.path.size() &&
          kv.first.compare(kv.first.size() - e.path.size(), e.path.size(), e.path) == 0) {
        EXPECT_EQ(e.sha256, kv.second) << e.path;
        found = true;
      }
    EXPECT_TRUE(found) << e.path;
    // Files that are missing do not count, so the caller's lower bound concerns files that really
    // came back.
    hashed += found ? 1 : 0;
  }
  RemoveFolder(out + "\\");
  return hashed;
}

// Pages 2, 3 and 4: their buttons, ids, texts and the Full Scan box.
TEST_F(CompleteRoadTest, DevicePagesHaveTheirButtonsAndTexts) {
  struct Case {
    WIZARD_PAGE page;
    // Control ids; 0 stands for a button the page does not have.
    UINT option, refresh, image;
    const char* title;
    const char* subtitle;
    const char* column;
  } cases[] = {
      {WIZARD_PAGE_COMPLETE_DEVICE, 1009, 1010, 1011, "Complete Recovery",
       "Select a partition and click NEXT to recover files:", " Partition"},
      {WIZARD_PAGE_LOST_DISK, 1012, 1013, 1014, "Partition Recovery",
       "Select a disk you want to recover and click NEXT:", " Disk"},
      {WIZARD_PAGE_LOST_PARTITION, 1015, 0, 0, "Partition Recovery", "Select a partition and click NEXT to recover:",
       " Partition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.page));
    CDeviceRowsPage* page = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(c.page));
    ASSERT_NE(nullptr, page);
    ASSERT_TRUE(page->GetSafeHwnd());
    for (UINT id : {c.option, c.refresh, c.image}) {
      if (!id) continue;
      HWND button = ::GetDlgItem(page->GetSafeHwnd(), int(id));
      ASSERT_TRUE(button) << id;
      EXPECT_TRUE(::IsWindowEnabled(button)) << id;
      // The style bit is read because IsWindowVisible also asks the parents, and these pages are
      // not the current one.
      EXPECT_TRUE(::GetWindowLongPtrA(button, GWL_STYLE) & WS_VISIBLE) << id;
    }
    CRect option;
    ::GetWindowRect(::GetDlgItem(page->GetSafeHwnd(), int(c.option)), &option);
    // A page with a single button has a slightly wider one.
    EXPECT_EQ(c.refresh ? 116 : 120, option.Width());
    CString text;
    ASSERT_TRUE(text.LoadString(page->TitleStringId()));
    EXPECT_EQ(c.title, std::string(text));
    ASSERT_TRUE(text.LoadString(page->SubtitleStringId()));
    EXPECT_EQ(c.subtitle, std::string(text));
    char header[32] = {};
    HDITEMA item = {};
    item.mask = HDI_TEXT;
    item.pszText = header;
    item.cchTextMax = sizeof header;
    // The header control is asked for the text of column 0 through a buffer of this process.
    page->GetDeviceList().GetHeader().SendMessage(HDM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(c.column, std::string(header));
    EXPECT_EQ(c.page == WIZARD_PAGE_LOST_PARTITION, page->m_fullScanBox.GetSafeHwnd() != nullptr);
  }
  // The box alone toggles the controller's full scan.
  CDeviceRowsPage* page4 = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_PARTITION));
  CLostRecoveryPartitionDeviceSelectController* page4c = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  // Two clicks, on and off, so that the shared controller is left without a full scan for the
  // tests that follow.
  page4->m_fullScanBox.SendMessage(BM_CLICK);
  EXPECT_TRUE(page4c->GetFullScan());
  page4->m_fullScanBox.SendMessage(BM_CLICK);
  EXPECT_FALSE(page4c->GetFullScan());
  EXPECT_EQ(BST_UNCHECKED, page4->m_fullScanBox.GetCheck());
}

// What the options dialog showed when a page's "Option" opened it; a click
// on "Check DATE field of file descriptors", then OK.
struct OptionRun {
  // Stays false if the dialog did not appear, which keeps the other fields from being read as real
  // findings.
  bool seen = false;
  bool rawOnlyEnabled = false;
  bool typeTreeEnabled = false;
  bool fatPageShown = false;
};
OptionRun g_optionRun;

// Passed through the enumeration's parameter: the id to look for and the window found, null until
// then.
struct ChildById {
  int id;
  HWND found;
};
BOOL CALLBACK MatchChildId(HWND h, LPARAM p) {
  ChildById* s = reinterpret_cast<ChildById*>(p);
  if (::GetDlgCtrlID(h) != s->id) return TRUE;
  s->found = h;
  return FALSE;
}
// EnumChildWindows also visits children of children. GetDlgItem looks at direct children alone and
// would not find controls on the pages inside the options dialog.
HWND Descendant(HWND parent, int id) {
  ChildById s = {id, nullptr};
  ::EnumChildWindows(parent, MatchChildId, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

void CALLBACK AnswerOption(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dlg = guitest::FindOwnWindow("Option");
  // Not open or not shown yet; the timer stays and tries again.
  if (!dlg || !::IsWindowVisible(dlg)) return;
  ::KillTimer(nullptr, timer);
  g_optionRun.seen = true;
  HWND date = Descendant(dlg, IDC_OPT_FAT_DATE);
  g_optionRun.fatPageShown = date && ::IsWindowVisible(date);
  // 1025 stands on every page: the RAW page's is "Recover RAW files only".
  HWND rawPage = ::GetParent(Descendant(dlg, IDC_OPT_RAW_RECOVER));
  g_optionRun.rawOnlyEnabled = ::IsWindowEnabled(::GetDlgItem(rawPage, IDC_OPT_SHARED_CHECK)) != FALSE;
  g_optionRun.typeTreeEnabled = ::IsWindowEnabled(::GetDlgItem(rawPage, IDC_OPT_RAW_TREE)) != FALSE;
  // Changes one switch, so the test can see OK carry it into the settings. OK itself is posted, as
  // this runs inside the dialog's message loop.
  if (date) ::SendMessageA(date, BM_CLICK, 0, 0);
  ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
}

// "Option" on each page that has one: the dialog opens over the program, a
// changed switch reaches the scan settings; the pages of the partitions a
// scan found keep "Recover RAW files only" and the type tree disabled.
TEST_F(CompleteRoadTest, OptionOnEveryPageChangesTheScanSettings) {
  struct Case {
    WIZARD_PAGE page;
    UINT option;
    // True for the pages that show the result of a scan, where the raw type choices come too late
    // to have an effect.
    bool scanPage;
  } cases[] = {
      {WIZARD_PAGE_DELETE_VOLUME, IDC_PAGE1_OPTION, false},
      {WIZARD_PAGE_COMPLETE_DEVICE, IDC_PAGE2_OPTION, false},
      {WIZARD_PAGE_LOST_DISK, IDC_PAGE3_OPTION, false},
      {WIZARD_PAGE_LOST_PARTITION, IDC_PAGE4_OPTION, false},
      {WIZARD_PAGE_COMPLETE_SCAN_PARTITION, IDC_OPTION_BUTTON, true},
      {WIZARD_PAGE_LOST_SCAN_PARTITION, IDC_OPTION_BUTTON, true},
  };
  SCAN_SETTINGS* settings = GetScanSettings();
  ASSERT_TRUE(settings->RawSettings.bRecoverRawFiles) << "raw recovery starts on";
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.page));
    CWizardPage* page = Sheet()->GetPage(c.page);
    ASSERT_NE(nullptr, page);
    HWND button = ::GetDlgItem(page->GetSafeHwnd(), int(c.option));
    ASSERT_TRUE(button);
    const BOOL before = settings->bCheckDateField;
    // Cleared for each page; otherwise the findings of the page before could pass for this one.
    g_optionRun = OptionRun();
    ::SetTimer(nullptr, 0, 20, AnswerOption);
    ::SendMessageA(button, BM_CLICK, 0, 0);
    Pump();
    ASSERT_TRUE(g_optionRun.seen) << "no options dialog";
    EXPECT_TRUE(g_optionRun.fatPageShown);
    // Both sides are reduced to true or false, since a BOOL may hold another nonzero number.
    EXPECT_EQ(!before, !!settings->bCheckDateField) << "OK stores the changed switch";
    EXPECT_EQ(!c.scanPage, g_optionRun.rawOnlyEnabled) << "Recover RAW files only";
    EXPECT_EQ(!c.scanPage, g_optionRun.typeTreeEnabled) << "the raw type tree";
    EXPECT_TRUE(GetMainWindow()->IsWindowEnabled());
    EXPECT_EQ(nullptr, guitest::FindOwnWindow("Option"));
  }
  EXPECT_TRUE(settings->bCheckDateField) << "six clicks: back where it was";
}

// Runs the partition recovery from the disk page to saved files, first by a full scan and then by
// the lost partition itself, and repeats the second way from the saved state. The steps build on
// each other, so a failure early on makes the later checks meaningless.
TEST_F(CompleteRoadTest, PartitionRecoveryOfTheCylinderDisk) {
  if (!lmxtest::FixtureExists("cyl.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("cyl.img");
  const std::string before = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  // The disk has to be in place before page 3 is opened, as the page lists its disks then.
  ScriptDisk(*io_, image);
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
  int disk = -1;
  for (int i = 0; i < rows->GetRowCount(); ++i)
    if (page3->GetUserData(i)) disk = i;
  ASSERT_GE(disk, 0);
  EXPECT_EQ("Cylinder Disk  ATA Bus", std::string(rows->GetRow(disk).items[0].strText));
  Shot(frame_->GetSafeHwnd(), "page3.bmp");
  // Next with nothing chosen, then the disk.
  rows->ClearSelection();
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Select a disk to recover please.", g_boxes[0].text);
  // A click 5 pixels below the top of the row, using the row's own position.
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(disk).top + 5));
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage());
  EXPECT_NE(std::string::npos, ReadLog().find("Quick searching disk device - Cylinder Disk  ATA Bus"));
  EXPECT_NE(std::string::npos, ReadLog().find("Lost partition list:"));

  // Exactly the partition the table no longer lists.
  CLostRecoveryPartitionDeviceSelectController* page4c = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  ASSERT_EQ(1u, page4c->GetLostPartitions().size());
  // 208845 = 13 * 16065, the start of a cylinder, which is where the quick search can find a
  // partition.
  EXPECT_EQ(208845u, page4c->GetLostPartitions().front()->llStartSector);
  CDeviceRowsPage* page4 = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_PARTITION));
  ASSERT_EQ(1, page4->GetDeviceList().GetView()->GetRowCount());
  Shot(frame_->GetSafeHwnd(), "page4.bmp");
  // Properties of the lost partition, from the row's right-click menu.
  {
    CDeviceSelectView* view4 = page4->GetDeviceList().GetView();
    std::vector<UINT> items;
    const auto shown = PropertiesFromMenu(view4, CPoint(20, view4->GetRow(0).top + 5), true, &items);
    // The menu of this page offers Recover as well, so the test also checks that choosing
    // Properties did not start a recovery.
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
  // Selected on purpose, so that the tick below has a selection to clear.
  ASSERT_EQ(0, page4->GetSelectedIndex());
  page4->m_fullScanBox.SendMessage(BM_CLICK);
  EXPECT_TRUE(page4c->GetFullScan());
  EXPECT_EQ(BST_CHECKED, page4->m_fullScanBox.GetCheck());
  // Full scan and a chosen row exclude each other: the tick clears the row here, and choosing the
  // row clears the tick further down.
  EXPECT_EQ(-1, page4->GetSelectedIndex()) << "ticking Full Scan clears the selection";
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_LOST_SCAN_PARTITION, Sheet()->GetCurrentPage());
  CScanPartitionDeviceSelectPage* page8 =
      dynamic_cast<CScanPartitionDeviceSelectPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_SCAN_PARTITION));
  // The full scan uses the scripted collectors, which report the partition table and not the lost
  // partition.
  EXPECT_EQ(4, page8->GetPartitionCount()) << "the table's four volumes";
  Shot(frame_->GetSafeHwnd(), "page8.bmp");
  {
    CExtendListCtrl& rows8 = page8->GetContainer()->GetPartitionListCtrl()->GetList();
    guitest::MemoryDC m(900, 600, RGB(1, 2, 3));
    // Painted first for the same reason as in ClickPartition: the rectangle of the row is read
    // next.
    rows8.PaintTo(CDC::FromHandle(m.dc));
    const RECT& box = rows8.GetRow(2)->cells[0].items[0].rcCheckbox;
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
  // The click on the row alone changed the controller and the box; nothing else touched them.
  EXPECT_FALSE(page4c->GetFullScan());
  EXPECT_EQ(BST_UNCHECKED, page4->m_fullScanBox.GetCheck());
  CLostRecoveryPartitionDeviceSelectController::PromptFlag() = FALSE;
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->m_firstChild);
  // The lost partition of this disk holds the same files as the FAT16 fixture, so that manifest
  // applies.
  EXPECT_GT(MatchManifest(static_cast<CFileSystemNode*>(root->m_firstChild), "fat16.img"), 3);

  // Everything ticked and saved: the live files come back with their hashes.
  const int nodes = CountTreeNodes(root);
  EXPECT_GT(SaveAllAndHash(root, "fat16.img", "cyl"), 3);

  // The next run restores the disk's run on page 9 with the same tree; Back
  // leads to page 4 with the lost partition.
  EXPECT_EQ(2, KeepRunAsPrevious(RECOVERY_MODE_PARTITION));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  // Emptied by Home, so the lost partition found at the end comes from the state file.
  EXPECT_TRUE(page4c->GetLostPartitions().empty());
  ::SendMessageA(::GetDlgItem(mode, kModePartitionButtonId), BM_CLICK, 0, 0);
  Pump();
  ASSERT_EQ(WIZARD_PAGE_LOST_DISK, Sheet()->GetCurrentPage());
  // Row 0 is the previous recovery now, and the disks follow it.
  EXPECT_EQ(nullptr, page3->GetUserData(0));
  EXPECT_EQ("Previous Recovery...", std::string(rows->GetRow(0).items[0].strText));
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(0).top + 5));
  g_boxes.clear();
  Click(kNextButtonId);
  // The restore goes straight to the file page and leaves out the disk and partition pages.
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(nodes, CountTreeNodes(root));
  // The mode has to be restored too, because it decides which page Back leads to.
  EXPECT_EQ(RECOVERY_MODE_PARTITION, CFileSelectController::GetInstance()->GetRecoveryMode());
  // Another tag and so another output folder; files of the first save cannot be taken for these.
  EXPECT_GT(SaveAllAndHash(root, "fat16.img", "cylrestored"), 3);
  // Saving ended on page 5, so three steps lead back. The first two ask nothing; the third gives
  // up the tree and does.
  Click(kBackButtonId);  // page 5
  Click(kBackButtonId);  // page 6
  g_answers = {IDYES};
  Click(kBackButtonId);  // page 9: the question
  ASSERT_EQ(WIZARD_PAGE_LOST_PARTITION, Sheet()->GetCurrentPage());
  // Page 4 was not shown in this run, yet it has its partition: the list was restored together
  // with the tree.
  ASSERT_EQ(1u, page4c->GetLostPartitions().size());
  EXPECT_EQ(208845u, page4c->GetLostPartitions().front()->llStartSector);
  g_answers = {IDYES};
  Click(kHomeButtonId);
  EXPECT_TRUE(page4c->GetLostPartitions().empty());
  // Checked at the very end, after both saves and the restore.
  EXPECT_EQ(before, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image)));
  *io_ = ScriptedDeviceIo();
}

}  // namespace

#include "app/findsearch/raw_type_tree.h"

namespace {

TEST(RawTypeTreeUnderWine, TicksGroupsClicksAndTheIdsItCannotShow) {
  // A bare page serves as the parent, so the tree is tested without the options dialog around it.
  guitest::RecordingPage page;
  ASSERT_TRUE(page.CreatePage(500, 600));
  page.ShowWindow(SW_SHOW);
  CRawFileTypeTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, CRect(0, 0, 480, 560), &page, 7));
  std::vector<uint32_t> live;
  // Starts with every built-in id ticked; the two additions below test a repeat and an id the tree
  // has no item for.
  for (uint32_t id = 1; id <= kBuiltinRawTypeCount; ++id) live.push_back(id);
  live.push_back(9);     // twice
  live.push_back(1000);  // a user's signature
  tree.BuildGroups(live);
  int groups = 0;
  // Walks the top level alone; the types are children of these items.
  for (HTREEITEM g = tree.GetRootItem(); g; g = tree.GetNextSiblingItem(g)) {
    ++groups;
    EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_TICKED, tree.GetState(g));
    // A tree view keeps the number of the state picture from bit 12 upwards, so the shift gives
    // the picture shown for a ticked group.
    EXPECT_EQ(3u, tree.GetItemState(g, TVIS_STATEIMAGEMASK) >> 12);
  }
  EXPECT_EQ(7, groups);
  HTREEITEM graphics = tree.GetRootItem();
  EXPECT_EQ("Graphics", std::string(tree.GetItemText(graphics)));
  HTREEITEM max = tree.GetChildItem(graphics);
  EXPECT_EQ(35u, CRawFileTypeTreeCtrl::IdOf(tree.GetItemData(max)));
  // A group is no type and answers 0, which no type uses as its id.
  EXPECT_EQ(0u, CRawFileTypeTreeCtrl::IdOf(tree.GetItemData(graphics)));
  // A click on the state picture of a type, then of its partly ticked group.
  tree.Expand(graphics, TVE_EXPAND);
  RECT rc;
  ASSERT_TRUE(tree.GetItemRect(max, &rc, TRUE));
  UINT flags = 0;
  CPoint at(rc.left - 8, (rc.top + rc.bottom) / 2);
  // Moves left from the text until the control itself says the point is on the state picture, so
  // the test does not depend on picture sizes or indents.
  for (int x = rc.left - 1; x > 0; --x) {
    tree.HitTest(CPoint(x, at.y), &flags);
    if (flags & TVHT_ONITEMSTATEICON) {
      at.x = x;
      break;
    }
  }
  ASSERT_TRUE(flags & TVHT_ONITEMSTATEICON);
  tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_UNTICKED, tree.GetState(max));
  // One type of the group is off and the others are on.
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_PARTLY, tree.GetState(graphics));
  // A double click is two clicks.
  tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  tree.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  // The type was off before these two messages: the first turns it on and the double click turns
  // it off again. Were the double click ignored, it would still be ticked.
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_UNTICKED, tree.GetState(max));
  tree.Toggle(graphics);  // partly -> all
  EXPECT_EQ(CRawFileTypeTreeCtrl::STATE_TICKED, tree.GetState(max));
  // Off again, so that the list read next lacks exactly this type.
  tree.Toggle(max);
  const std::vector<uint32_t> read = tree.ReadTypeTree(live);
  EXPECT_EQ(4u, read.front()) << "tree order: Graphics first, without MAX";
  // The live list had two entries more than there are built-in types. The repeated 9 counts once
  // and the unticked type drops out, which leaves the built-in number again.
  EXPECT_EQ(kBuiltinRawTypeCount, read.size()) << "the built-in types + the signature, once each, less MAX";
  // The appended types, and the programs, are items of their groups.
  std::vector<uint32_t> items = {kRawTypeDLL, kRawTypeEXE};
  // Relies on these ids following one another without a gap.
  for (uint32_t id = kRawType7Z; id <= kRawTypeBZ2; ++id) items.push_back(id);
  for (uint32_t id : items) {
    EXPECT_TRUE(IsRawTypeInTree(id)) << id;
    EXPECT_NE(read.end(), std::find(read.begin(), read.end(), id)) << id;
  }
  // The tree has no items for these, so no tick can stand for them; they are carried over from the
  // live list.
  for (uint32_t kept : {44u, 55u, 1000u})
    EXPECT_NE(read.end(), std::find(read.begin(), read.end(), kept)) << kept;
  EXPECT_EQ(read.end(), std::find(read.begin(), read.end(), 35u));
  page.DestroyWindow();
}

}  // namespace

namespace {

// The bar of the scan as the engine moves it, and what the test saw meanwhile.
struct TimerRun {
  // Filled by ScriptedScan while the dialog is up and read by the test after it has closed.
  bool mainDisabled = false, dialogUp = false, cancelEnabled = false;
};
TimerRun g_timerRun;
// Takes the place of the engine. It notes the state of the windows, then reports progress from a
// worker as a real scan would, and returns success without having found anything.
BOOL ScriptedScan(CIntelligentSearchController*, IIntelligentSearchCallback* cb) {
  // The engine knows the dialog by its callback interface; the cast back holds because
  // RunIntelligentSearch passes its own dialog.
  CIntelligentSearchingDialog* dlg = static_cast<CIntelligentSearchingDialog*>(cb);
  g_timerRun.mainDisabled = GetMainWindow() && !GetMainWindow()->IsWindowEnabled();
  g_timerRun.dialogUp = ::IsWindow(dlg->GetSafeHwnd()) != 0;
  g_timerRun.cancelEnabled = ::IsWindowEnabled(::GetDlgItem(dlg->GetSafeHwnd(), IDCANCEL)) != 0;
  OnWorker([&] {
    cb->SetRange(0, 10);
    cb->SetProgress(5);
  });
  return TRUE;
}

TEST_F(CompleteRoadTest, WithoutItsTimerTheScanDialogKeepsItsCancelAndTheMainWindowWaits) {
  // Answers that the timer could not be started, which a real system does rarely and not on
  // request.
  SetSearchTimerStarterForTests([](CWnd*, UINT_PTR, UINT) -> BOOL { return FALSE; });
  SetIntelligentSearchRunner(ScriptedScan);
  SearchControllerList none;
  // No collectors and an empty list: the test is about the dialog and not about results.
  SearchedPartitionList found;
  MemoryDevice empty(100);
  g_boxes.clear();
  RunIntelligentSearch(&empty, none, &found);
  // Taken back before the first ASSERT, so a failure cannot leave the scripted runner in place.
  SetIntelligentSearchRunner(nullptr);
  SetSearchTimerStarterForTests(nullptr);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Warning! Failed to set the timer!", g_boxes[0].text);
  EXPECT_TRUE(g_timerRun.mainDisabled);
  EXPECT_TRUE(g_timerRun.dialogUp);
  EXPECT_TRUE(g_timerRun.cancelEnabled);
  // The counterpart to mainDisabled: disabled during the scan and enabled after it, even though
  // the timer failed.
  EXPECT_TRUE(GetMainWindow()->IsWindowEnabled()) << "the run ends as it began";
  EXPECT_TRUE(found.empty());
}

TEST_F(CompleteRoadTest, AnImageOfZerosFindsNothing) {
  const std::string zeros = g_dir + "zeros.img";
  // 2 MiB, that is 4096 sectors of 512 bytes, without a partition table to read.
  std::vector<uint8_t> bytes(2 * 1024 * 1024, 0);
  ASSERT_TRUE(lmxtest::WriteFileBytes(zeros, bytes.data(), bytes.size()));
  ToPage2();
  g_fileNames = zeros;
  g_boxes.clear();
  Page2View()->SendMessage(WM_COMMAND, ID_OPEN_IMAGE_FILE, 0);
  Pump();
  // With nothing to show the program stays on the page where the image was chosen.
  EXPECT_EQ(WIZARD_PAGE_COMPLETE_DEVICE, Sheet()->GetCurrentPage());
  ASSERT_FALSE(g_boxes.empty());
  // The last box counts, as others may come before it.
  EXPECT_EQ("No files found!", g_boxes.back().text);
  EXPECT_NE(std::string::npos, ReadLog().find("Did not find any RAWfiles"));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ::DeleteFileA(zeros.c_str());
}

// The tree's files by the first sector of their data.
static std::map<uint64_t, CFileNode*> FilesByFirstSector(CFileSystemNode* root) {
  std::map<uint64_t, CFileNode*> byStart;
  const foundtest::TreeIndex index = foundtest::IndexTree(root);
  for (auto& kv : index.byPath) {
    IFileProperties* p = kv.second->m_properties;
    // Folders have no place in the map, and neither do nodes without properties.
    if (!p || (p->GetAttributes() & FILE_ATTR_DIRECTORY)) continue;
    // The list of runs is handed to the caller, who has to delete it; the smart pointer does so on
    // each way out of the loop body.
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    // A file without a first run has no sector to be found by. Of two files with the same first
    // sector, the later one stays.
    if (runs && runs->GetFirstRun()) byStart[runs->GetFirstRun()->start] = kv.second;
  }
  return byStart;
}

// No file system on the image: the carved files become the tree of page 9,
// each planted file at its sector with the content put in.
TEST_F(CompleteRoadTest, AnImageWithoutAFileSystemGivesItsCarvedFiles) {
  if (!lmxtest::FixtureExists("carve-raw.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("carve-raw.img");
  g_stateDialogs.clear();
  // Has to be set before the scan, because the dialog that saves the state opens during it.
  SetBuildDialogObserverForTests(SeeStateDialog);
  // The carver is the one collector here, so what the tree holds was found by content alone.
  ScanImageOnPage2(image, [](SearchControllerList* list) { list->push_back(new CRAWSearchController); });
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, Page2()->GetRawImageRecord());
  IStorageDevice* device = Page2()->GetRawImageRecord()->pDevice;
  std::map<uint64_t, CFileNode*> byStart = FilesByFirstSector(root);
  int exact = 0;
  for (const carvingtest::Planted& p : carvingtest::ReadManifest(image + ".carving")) {
    // Other entries of the carving manifest are not promised back byte for byte, so just these are
    // compared.
    if (p.check != "exact") continue;
    // Matched by sector, since a carved file has no original name.
    auto it = byStart.find(p.start);
    ASSERT_NE(byStart.end(), it) << p.name;
    EXPECT_EQ(p.size, it->second->m_properties->GetSize()) << p.name;
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(device, it->second))) << p.name;
    ++exact;
  }
  // Guards against a manifest without usable entries, which would skip every check above.
  EXPECT_GT(exact, 20);
  ASSERT_EQ(1u, g_stateDialogs.size());
  EXPECT_EQ("Save recovery states", g_stateDialogs[0].title);

  // Straight from page 2 to page 9: the run is kept, and restored on page 9.
  const int nodes = CountTreeNodes(root);
  const std::vector<carvingtest::Planted> planted = carvingtest::ReadManifest(image + ".carving");
  EXPECT_EQ(2, KeepRunAsPrevious(RECOVERY_MODE_COMPLETE));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  EXPECT_EQ(nullptr, CFileSelectController::GetInstance()->GetRootNode());
  ToPage2();
  CDeviceSelectView* rows = Page2View()->GetDeviceList().GetView();
  EXPECT_EQ("Previous Recovery...", std::string(rows->GetRow(0).items[0].strText));
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(0).top + 5));
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  // One dialog for the saving and now a second for the restoring; no other was shown in between.
  ASSERT_EQ(2u, g_stateDialogs.size());
  EXPECT_EQ("Restore previous recovery", g_stateDialogs[1].title);
  root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(nodes, CountTreeNodes(root));
  ASSERT_NE(nullptr, root->m_firstChild);
  EXPECT_STREQ("Raw Files", root->m_firstChild->m_properties->GetName());
  // The restored run opened the image itself, so the device comes from the file page. The pointer
  // used before belonged to the record that Home freed.
  device = CFileSelectController::GetInstance()->GetSourceDevice();
  ASSERT_NE(nullptr, device);
  byStart = FilesByFirstSector(root);
  int again = 0;
  for (const carvingtest::Planted& p : planted) {
    if (p.check != "exact") continue;
    auto it = byStart.find(p.start);
    ASSERT_NE(byStart.end(), it) << p.name;
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(device, it->second))) << p.name;
    ++again;
  }
  // The same number of files as before the restore, with contents read through the new device.
  EXPECT_EQ(exact, again);
  for (const StateDialogSeen& d : g_stateDialogs) {
    EXPECT_FALSE(d.cancelVisible) << d.title;
    EXPECT_FALSE(d.mainEnabled) << d.title;
  }
  EXPECT_TRUE(GetMainWindow()->IsWindowEnabled());
  // The observer is global and its list would otherwise grow in later tests.
  SetBuildDialogObserverForTests(nullptr);
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

// A wiped disk with carved files behind its partitions: page 7's last row is
// "Raw Files outside partitions", unticked; ticked with the best partition,
// page 9 holds that partition's tree and "Raw Files" with the carved files
// behind the partitions, at their sectors with their contents.
TEST_F(CompleteRoadTest, CarvedFilesOutsideThePartitionsJoinTheTicked) {
  if (!lmxtest::FixtureExists("wiped.img") || !lmxtest::FixtureExists("carve-small.img"))
    GTEST_SKIP() << "fixture images not made";
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath("wiped.img"));
  // The first sector after the wiped disk. The carved image is appended there, so its sector n
  // becomes sector behind + n.
  const uint64_t behind = bytes.size() / 512;
  const std::vector<uint8_t> carved = lmxtest::ReadFileBytes(lmxtest::FixturePath("carve-small.img"));
  bytes.insert(bytes.end(), carved.begin(), carved.end());
  const std::string image = g_dir + "wiped-carve.img";
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, bytes.data(), bytes.size()));
  // The file is written, so the memory is given back before the scan.
  bytes.clear();
  // Real collectors this time, with the carver last. The scripted ones read the partition table,
  // which would give no carved files.
  ScanImageOnPage2(image, [](SearchControllerList* list) {
    list->push_back(new CFATSearchController);
    list->push_back(new CNTFSSearchController);
    list->push_back(new CEXT2SearchController);
    list->push_back(new CRAWSearchController);
  });
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CScanPartitionDeviceSelectPage* view = Page7View();
  const int rows = view->GetPartitionCount();
  ASSERT_GE(rows, 4);
  for (int i = 0; i + 1 < rows; ++i) EXPECT_FALSE(view->IsRawFilesRow(i)) << i;
  ASSERT_TRUE(view->IsRawFilesRow(rows - 1));
  // The raw files are no partition, so callers that walk the rows have to expect null here.
  EXPECT_EQ(nullptr, view->GetPartitionRecord(rows - 1));
  EXPECT_FALSE(view->IsPartitionChecked(rows - 1)) << "never ticked by itself";
  EXPECT_TRUE(view->IsPartitionChecked(0));
  // Remembered to show that ticking the raw files row leaves the picture as it is.
  const int blocks = LayoutBlocks();
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(view->GetSafeHwnd()));
  ClickPartition(rows - 1);
  EXPECT_TRUE(view->IsPartitionChecked(rows - 1));
  EXPECT_EQ(blocks, LayoutBlocks()) << "the raw files row has no block";
  Shot(frame_->GetSafeHwnd(), "page7-raw-files-outside.bmp");
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes.back().text);
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  std::vector<std::string> names;
  CFileNode* raw = nullptr;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) {
    names.push_back(c->m_properties->GetName());
    // Found by name, because the order of the two trees is not what is tested here.
    if (names.back() == "Raw Files") raw = c;
  }
  ASSERT_EQ(2u, names.size()) << "the ticked partition and the raw files";
  ASSERT_NE(nullptr, raw);
  IStorageDevice* device = CFileSelectController::GetInstance()->GetSourceDevice();
  ASSERT_NE(nullptr, device);
  std::map<uint64_t, CFileNode*> byStart = FilesByFirstSector(static_cast<CFileSystemNode*>(raw));
  // Files inside the partitions are reached through the partition's own tree; the raw files are
  // limited to the rest of the disk.
  for (const auto& f : byStart) EXPECT_GE(f.first, behind) << "a raw file inside a partition";
  int exact = 0;
  for (const carvingtest::Planted& p : carvingtest::ReadManifest(lmxtest::FixturePath("carve-small.img") + ".carving")) {
    if (p.check != "exact") continue;
    // The manifest counts from the start of the carved image, so its sectors are moved by the
    // length of the wiped disk.
    auto it = byStart.find(behind + p.start);
    ASSERT_NE(byStart.end(), it) << p.name;
    EXPECT_EQ(p.size, it->second->m_properties->GetSize()) << p.name;
    EXPECT_EQ(p.sha256, lmxtest::Sha256Hex(foundtest::ReadContent(device, it->second))) << p.name;
    ++exact;
  }
  EXPECT_GT(exact, 0);
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ::DeleteFileA(image.c_str());
}

TEST(DiskRowTexts, DescriptionsAreCutToTheirField) {
  DISK_IDENTITY id;
  std::memset(&id, 'v', sizeof id);
  // Ends the three texts at their last byte, so together they are far longer than the field they
  // have to fit in.
  id.Vendor[259] = id.Product[259] = id.BusTypeName[259] = 0;
  DISK_DEVICE_INFO row;
  std::memset(&row, 0, sizeof row);
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  // One character less than the field, which leaves room for the terminator.
  EXPECT_EQ(kDiskDescriptionSize - 1, std::strlen(row.disk.szDescription));
  std::memset(&id, 0, sizeof id);
  std::strcpy(id.Vendor, "(Standard disk drives)");
  std::strcpy(id.Product, "Model");
  std::strcpy(id.BusTypeName, "USB");
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  // The vendor in brackets is left out and leaves no spaces in front. The parts that remain are
  // joined by two spaces.
  EXPECT_STREQ("Model  USB", row.disk.szDescription);
  std::strcpy(id.Vendor, "Maker");
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  EXPECT_STREQ("Maker  Model  USB", row.disk.szDescription);
  // A descriptor without texts: each reads as '(' and is left out.
  std::strcpy(id.Vendor, "(");
  std::strcpy(id.Product, "(");
  std::strcpy(id.BusTypeName, "SCSI Disk Device");
  FormatDiskDescription(id, row.disk.szDescription, sizeof row.disk.szDescription);
  // Just the bus name is left, without separators for the two texts dropped.
  EXPECT_STREQ("SCSI Disk Device", row.disk.szDescription);
}

}  // namespace

namespace {

TEST_F(CompleteRoadTest, ImageRecordsOfBothDevicePagesRefuseTwinsAndBadImages) {
  // Decides by the path: one with "good" in it opens as a device of 64 sectors, others fail. So no
  // image file is needed for the first half of the test.
  SetCompressedImageOpener([](const char* path) -> IStorageDevice* {
    return std::string(path).find("good") != std::string::npos ? new MemoryDevice(64) : nullptr;
  });
  ToPage2();
  g_boxes.clear();
  PARTITION_DEVICE_INFO* v = Page2()->NewImageRecord(64, "title", "Z:\\good.kqi");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(uint32_t(VOLUME_ROW_IMAGE), uint32_t(v->nKind));
  // The number of sectors passed in is kept in the record.
  EXPECT_EQ(64u, GetVolumeImageSectors(v));
  // The same path again while the first record is still open.
  EXPECT_EQ(nullptr, Page2()->NewImageRecord(64, "title", "Z:\\good.kqi"));
  EXPECT_EQ(nullptr, Page2()->NewImageRecord(64, "title", "Z:\\bad.kqi"));
  ASSERT_EQ(2u, g_boxes.size());
  EXPECT_EQ("This image file is open!", g_boxes[0].text);
  EXPECT_EQ("This is an invalid image file, please check it!\r\n\r\nZ:\\bad.kqi: cannot be opened", g_boxes[1].text);
  // Closes the record, so the path is free for the disk page below and the twin check there starts
  // from nothing.
  Page2()->FreeImageRecords();

  CLostRecoveryDiskDeviceSelectController* page3 = CLostRecoveryDiskDeviceSelectController::GetInstance();
  g_boxes.clear();
  std::string longTitle(400, 't');
  // 2^33 sectors do not fit in 32 bits, so a narrower field would lose the number. The title is
  // longer than its field on purpose.
  DISK_DEVICE_INFO* d = page3->NewImageRecord(uint64_t(1) << 33, longTitle.c_str(), "Z:\\good.kqi");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(uint64_t(1) << 33, GetDiskImageSectors(d));
  EXPECT_EQ(kRowTextSize - 1, std::strlen(d->image.szTitle)) << "cut to its field";
  // Another title and size but the same path, and it is refused: the path alone decides.
  EXPECT_EQ(nullptr, page3->NewImageRecord(1, "t", "Z:\\good.kqi"));
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("This image file is open!", g_boxes[0].text);
  page3->FreeImageRecords();
  // From here on the program's real opener is used, which the damaged image below needs.
  SetCompressedImageOpener(nullptr);
  // The program's own image with a block count its parts cannot hold: both
  // pages refuse it and name the index and the damage.
  {
    MemoryDevice source(3000);
    const std::string index = lmxtest::MakeTempDir("bad-kqi") + "disk.kqi";
    CCompressController writer;
    // 3000 sectors in blocks of 255 give 12 blocks: 11 full ones hold 2805 sectors and the last
    // holds 195.
    writer.SetSource(&source, "Source", 0, 3000, 255);
    writer.SetIndexPath(index.c_str());
    ASSERT_EQ(1, writer.WriteImage(nullptr));
    std::vector<uint8_t> b = lmxtest::ReadFileBytes(index);
    // Eight bytes of FF are two 32-bit counts of 4294967295 each, so the two agree with each other
    // and still contradict the 12 entries that follow.
    std::memset(b.data() + 272, 0xFF, 8);  // the total and part 0's count
    ASSERT_TRUE(lmxtest::WriteFileBytes(index, b.data(), b.size()));
    g_boxes.clear();
    EXPECT_EQ(nullptr, Page2()->NewImageRecord(3000, "title", index.c_str()));
    EXPECT_EQ(nullptr, page3->NewImageRecord(3000, "title", index.c_str()));
    // One box per page, since each refused the file for itself.
    ASSERT_EQ(2u, g_boxes.size());
    const std::string why = "\r\n\r\n" + index + ": 12 block entries, the header counts 4294967295 blocks";
    EXPECT_EQ("This is an invalid image file, please check it!" + why, g_boxes[0].text);
    EXPECT_EQ("This is an invalid image file, please check it!" + why, g_boxes[1].text);
  }
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

}  // namespace

namespace {

// The rows of pages 2 and 3 for a disk whose descriptor has no texts (as
// wine's disks answer) and an image of a volume: no row of punctuation,
// and every text whole in its column.
TEST_F(CompleteRoadTest, DeviceRowsOfADiskWithoutTextsAndOfAnImageReadWhole) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  ScriptDisk(*io_, lmxtest::FixturePath("mbr.img"));
  std::vector<uint8_t>& descriptor = io_->Device("\\\\.\\PHYSICALDRIVE0").descriptor;
  // Offset 0 points at the start of the descriptor. Its first byte is the 40 that ScriptDisk wrote
  // there, which is the character '(' followed by a zero, so a missing text reads as "(".
  for (int field : {12, 16, 20, 24}) Put32(&descriptor[field], 0);
  Put32(&descriptor[28], 1);
  // Opens whatever path it is given, so the image row needs no file; the size matches the number
  // passed to NewImageRecord.
  SetCompressedImageOpener([](const char*) -> IStorageDevice* { return new MemoryDevice(1 << 21); });
  const char* title = "E : NTFSBASIC  (NTFS)";
  // Shared by the two pages: it looks at the row texts themselves, then at texts cut by their
  // column, then at the layout of the page's controls.
  auto check = [](CDeviceRowsPage* page, const char* which) {
    CDeviceSelectView* rows = page->GetDeviceList().GetView();
    ASSERT_GT(rows->GetRowCount(), 1) << which;
    for (int i = 0; i < rows->GetRowCount(); ++i)
      for (const CDeviceSelectView::itemInfo& it : rows->GetRow(i).items) {
        const std::string text = static_cast<LPCSTR>(it.strText);
        // A leading bracket would be the mark of a text that is missing from the descriptor.
        EXPECT_NE('(', text.empty() ? 0 : text[0]) << which << " " << text;
        EXPECT_EQ(std::string::npos, text.find("(  ")) << which << " " << text;
      }
    // Joined into one string, so that a failure prints the texts that were cut and not just their
    // number.
    std::string cut;
    for (const CString& t : rows->GetCutTexts()) cut += std::string(static_cast<LPCSTR>(t)) + "\n";
    EXPECT_EQ("", cut) << which;
    std::string faults;
    for (const std::string& f : lmxtest::TextLayoutFaults(page->GetSafeHwnd())) faults += f + "\n";
    EXPECT_EQ("", faults) << which;
  };

  ToPage2();
  PARTITION_DEVICE_INFO* v = Page2()->NewImageRecord(1 << 21, title, "Z:\\wine-disk.kqi");
  ASSERT_NE(nullptr, v);
  // Making the record does not show it; the row is added in a second step.
  Page2()->AddImageRow(v);
  check(Page2View(), "page 2");
  Shot(frame_->GetSafeHwnd(), "page2-rows.bmp");
  // The page is done with its image before the other recovery starts, and the same path can be
  // opened again there.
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
  bool disk = false;
  for (int i = 0; i < rows3->GetRowCount(); ++i)
    disk = disk || std::string(rows3->GetRow(i).items[0].strText) == "SCSI Disk Device";
  // Vendor and product are both left out, so the bus name stands alone.
  EXPECT_TRUE(disk) << "the disk row names its bus only";
  check(page3View, "page 3");
  Shot(frame_->GetSafeHwnd(), "page3-rows.bmp");
  // Freed while the page still exists and before the opener is taken away.
  page3->FreeImageRecords();
  SetCompressedImageOpener(nullptr);
  g_answers = {IDYES};
  Click(kHomeButtonId);
}

// Scans a single volume of the disk instead of a whole image, saves its files, and does the same
// again from the saved state.
TEST_F(CompleteRoadTest, NtfsVolumeRowOfTheMbrDiskScannedAndRestored) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  const std::string image = lmxtest::FixturePath("mbr.img");
  ScriptDisk(*io_, image);
  ToPage2();
  CDeviceRowsPage* list = Page2View();
  CDeviceSelectView* rows = list->GetDeviceList().GetView();
  int ntfs = -1;
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    // Null for rows without a record, so it is tested before the type is read.
    PARTITION_DEVICE_INFO* r = static_cast<PARTITION_DEVICE_INFO*>(list->GetUserData(i));
    if (r && r->fsType == FS_NTFS) ntfs = i;
  }
  ASSERT_GE(ntfs, 0);
  // Position 0, so the text has to begin with this and not merely contain it.
  EXPECT_EQ(0u, std::string(rows->GetRow(ntfs).items[0].strText).find("* : ")) << "a volume without a letter";
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(ntfs).top + 5));
  ASSERT_EQ(ntfs, list->GetSelectedIndex());
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  CScanPartitionDeviceSelectPage* view = Page7View();
  ASSERT_EQ(1, view->GetPartitionCount()) << "one NTFS row at 0 for the volume";
  // Sectors are counted from the start of the volume here, not from the start of the disk.
  EXPECT_EQ(0u, view->GetPartitionRecord(0)->m_u64PartitionStartSector);
  EXPECT_EQ(3, view->GetPartitionRecord(0)->m_nFileSystemType);
  EXPECT_TRUE(view->IsPartitionChecked(0));
  EXPECT_NE(std::string::npos, std::string(view->GetContainer()->GetLayoutFrame()->GetCaption()).find("on the partition"));
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage());
  CFileSystemNode* root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->m_firstChild);
  EXPECT_GT(MatchManifest(static_cast<CFileSystemNode*>(root->m_firstChild), "ntfs.img"), 10);
  const int nodes = CountTreeNodes(root);
  EXPECT_GT(SaveAllAndHash(root, "ntfs.img", "vol"), 10);

  // The next run restores the volume's scan from its member disk's identity,
  // on page 9 with the same tree; Back leads to page 7 with its row.
  EXPECT_EQ(2, KeepRunAsPrevious(RECOVERY_MODE_COMPLETE));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  ToPage2();
  EXPECT_EQ(nullptr, list->GetUserData(0));
  // The volume has no letter, so the row names it with the same star as the device list does.
  EXPECT_NE(std::string::npos, std::string(rows->GetRow(0).items[2].strText).find("Partition \"*:"));
  rows->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, rows->GetRow(0).top + 5));
  g_boxes.clear();
  Click(kNextButtonId);
  ASSERT_EQ(WIZARD_PAGE_FILE_SELECT, Sheet()->GetCurrentPage()) << (g_boxes.empty() ? "" : g_boxes[0].text);
  root = CFileSelectController::GetInstance()->GetRootNode();
  ASSERT_NE(nullptr, root);
  // As many nodes as before the restore; the save below compares the contents as well.
  EXPECT_EQ(nodes, CountTreeNodes(root));
  ASSERT_NE(nullptr, Page2()->GetChosenRecord());
  EXPECT_EQ(FS_NTFS, Page2()->GetChosenRecord()->fsType);
  // Reads through the device that the restore opened, so it also shows that the right volume was
  // found on the disk.
  EXPECT_GT(SaveAllAndHash(root, "ntfs.img", "restored"), 10);
  // Page 5 to page 6, then to page 9; the third step back gives up the tree and therefore asks.
  Click(kBackButtonId);  // page 5
  Click(kBackButtonId);  // page 6
  g_answers = {IDYES};
  Click(kBackButtonId);  // page 9: the question
  ASSERT_EQ(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, Sheet()->GetCurrentPage());
  // Page 7 was passed over when the run was restored, but its row and the tick on it came back
  // from the file.
  ASSERT_EQ(1, view->GetPartitionCount());
  EXPECT_TRUE(view->IsPartitionChecked(0));
  g_answers = {IDYES};
  Click(kHomeButtonId);
  *io_ = ScriptedDeviceIo();
}

}  // namespace
