// The recovery-state files of a run in a temporary program folder, driven by
// test controllers for the device and partition pages that write and read
// their pages' real sections, and by page 9's own controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/file_select_controller.h"
#include "app/controller/recovery_state_files.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/tree_block_pool.h"
#include "platform/name_text.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "storage/allocation.h"
#include "storage/volume_device.h"

// Page 9's window actions, as the program runs them with the question of
// Back answered Yes; the rest of the controller is the program's.
int g_selectShows = 0;
// Counts just the shows that have a tree to present, so zero after a restore means page 9 was
// passed over or received nothing.
void CFileSelectController::Show() {
  if (m_pRoot) ++g_selectShows;
}
void CFileSelectController::Home() { Reset(); }
// Reset comes before the previous page's Show, so the tree is already gone when that page writes
// its own status to the state file.
void CFileSelectController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}
void CFileSelectController::Next() {}
uint64_t g_toldLoadedInPart = 0;
// A test presets the number to ~0 where it must tell "not called" from a call that reports zero
// files.
void CFileSelectController::TellLoadedInPart(uint64_t files) { g_toldLoadedInPart = files; }

namespace {

// A small search controller whose whole state is one number tied to its kind, 2 giving 22. A state
// that reaches a controller of another kind, or was altered in the file, is therefore noticed on
// loading.
class TestScanController {
 public:
  explicit TestScanController(uint32_t kind) : m_kind(kind) {}
  uint32_t GetControllerKind() const { return m_kind; }
  void SaveState(IRSData* w) const { rsio::PutU32(w, m_kind * 11); }
  void LoadState(IRSData* r) {
    if (rsio::GetU32(r) != m_kind * 11) rsio::FailDamaged();
  }
  uint32_t m_kind;
};
// Kinds above 3 give null, since a damaged file may name a kind that nobody can make.
TestScanController* NewTestScanController(uint32_t kind) { return kind <= 3 ? new TestScanController(kind) : nullptr; }

// Builds Root with three folders nested in one another and a file in each: item0 under Root, item1
// and item2 in item0, item3 and item4 in item2, item5 in item4. That makes 7 nodes. The caller
// owns the tree until it hands it on.
CFileSystemNode* MakeTree() {
  MY_FILE_PROPERTIES rec;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.name, "Root");
  rec.nameLength = 4;
  rec.attributes = FILE_ATTR_DIRECTORY;
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = CPlainFileProperties::Create(&rec);
  CFileNode* parent = root;
  for (int i = 0; i < 6; ++i) {
    CRAWFileProperties* p = NewRawFileProperties();
    p->SetName(("item" + std::to_string(i)).c_str());
    if (i % 2 == 0) {
      // Folders get an extent of no bytes at an impossible sector, while files get 4096 bytes at
      // sector 101, 103 or 105.
      p->SetDataExtent(~0ull, 0);
      p->m_attributes = FILE_ATTR_DIRECTORY;
    } else {
      p->SetDataExtent(100 + i, 4096);
    }
    CFileNode* n = NewFileNode();
    n->m_properties = p;
    parent->AddChild(n);
    // The new folder becomes the parent only after it was added, so it hangs under the folder
    // before it.
    if (i % 2 == 0) parent = n;
  }
  return root;
}

// Every node below the root, depth first: its path, kind, size and attributes.
std::vector<std::string> Listing(CFileNode* root) {
  std::vector<std::string> out;
  // The root is listed too, with an empty path. Taking from the end of the stack visits the last
  // sibling first; that does not matter, as listings are compared only with listings made the same
  // way.
  std::vector<std::pair<CFileNode*, std::string>> stack{{root, ""}};
  while (!stack.empty()) {
    auto [n, path] = stack.back();
    stack.pop_back();
    out.push_back(path + (n->IsFileSystemNode() ? " fs " : " ") + std::to_string(n->m_properties->GetSize()) + " " +
                  std::to_string(n->m_properties->GetAttributes()));
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling)
      stack.push_back({c, path + "/" + c->m_properties->GetName()});
  }
  return out;
}

int CountNodes(CFileNode* root) {
  int n = 0;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* x = stack.back();
    stack.pop_back();
    ++n;
    for (CFileNode* c = x->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  }
  return n;
}

// Opens a plain image where the program would open a compressed one. The caller owns the device;
// one that did not open is deleted here and null returned.
IStorageDevice* OpenImageForTest(const char* path) {
  CImageFileDevice* d = new CImageFileDevice(path);
  if (!d->IsOpen()) {
    delete d;
    return nullptr;
  }
  return d;
}

// One page's controller: status, mode and its page's sections.
class TestPage : public IWizardPageController {
 public:
  TestPage(WizardPageStatusId status, RECOVERY_MODE mode) : m_status(status), m_mode(mode) {}
  // Frees what the page loaded. Called from a destructor, Reset is this class's own version.
  ~TestPage() override { Reset(); }

  void Show() override {
    ++m_shows;
    // Only the first show of a device page, status 0 or 2, moves the temporary file over the last
    // one. The move must come before the status write below, which leaves a file of version 0, and
    // such a file is not moved.
    if ((m_status == 0 || m_status == 2) && m_firstShow) {
      m_firstShow = false;
      ReplaceLastRecoveryStates(this);
    }
    // The status write sets the version in the temporary file: the tests find 0 after the device
    // page and 1 after status 1.
    if (m_status <= 4) SetCurrentControllerStatus(this);
  }
  void Home() override {}
  void Back() override {}
  void Next() override {}
  void SetPrevious(IWizardPageController* p) override { m_previous = p; }
  IWizardPageController* GetPrevious() override { return m_previous; }
  WizardPageStatusId GetStatusId() override { return m_status; }
  RECOVERY_MODE GetRecoveryMode() override { return m_mode; }

  BOOL SaveState(IRSData* w, IDIRBuildCallback*) override {
    ++m_saves;
    // Runs before any section of this page is written; a test may look at the half-written file
    // here or throw to break off the save.
    if (m_beforeSave) m_beforeSave(w);
    if (m_skipSections) return 1;
    switch (m_status) {
      case 0: {
        char text[kResultInfoSize];
        FormatVolumeResultInfo(&m_volume, text);
        // This text is what GetResultInfo later offers to the user, for a volume image "Results
        // for \r\nImage File "source.img"".
        SetResultInfo(w, text);
        SaveVolumeReference(&m_volume, w);
        break;
      }
      case 2: {
        char text[kResultInfoSize];
        FormatDiskResultInfo(&m_disk, text);
        SetResultInfo(w, text);
        SaveDiskReference(&m_disk, w);
        break;
      }
      case 1:
      case 4: {
        // Two controllers with a gap between their kinds, 0 and 2, so loading must go by the
        // stored kind and not by position. They are freed here once saved.
        std::vector<TestScanController*> controllers{new TestScanController(0), new TestScanController(2)};
        SaveSearchControllers(w, controllers);
        for (auto* c : controllers) delete c;
        CRawFileInfoContainer hits;
        CRawFileInfo* h = NewRawFileInfo();
        h->llStartSector = 77;
        hits.AddHit(h);
        // The section is opened and closed here around SaveRawFileInfos, while the other savers of
        // this page are called without one.
        w->BeginSection(kRawFileInfoSection);
        SaveRawFileInfos(&hits, w);
        w->EndSection();
        SearchedPartitionList found{new CSearchedPartitionInfo()};
        SaveSearchedPartitions(w, found);
        // The list holds plain pointers, so its one record has to be deleted by hand.
        delete found[0];
        break;
      }
      case 3: {
        LostPartitionList list;
        LOST_PARTITION_INFO r;
        std::memset(&r, 0, sizeof r);
        r.llStartSector = 63;
        r.llSectorCount = 100;
        list.push_back(&r);
        // The single record serves both as the list's entry and as the chosen one. It lives on the
        // stack, which is enough because the list is used only during this call.
        SavePartitionList(w, list, &r);
        break;
      }
    }
    return 1;
  }

  // Returning 0 makes the whole restore fail. The device and lost-partition pages do so when no
  // choice could be found again; statuses 1 and 4 have no choice to find.
  BOOL LoadState(IRSData* r, IDIRBuildCallback*) override {
    ++m_loads;
    switch (m_status) {
      case 0:
        m_chosenVolume = LoadVolumeReference(&m_volumeImages, &m_volumes, r);
        return m_chosenVolume != nullptr;
      case 2:
        m_chosenDisk = LoadDiskReference(r, &m_diskRows, &m_diskImages);
        return m_chosenDisk != nullptr;
      case 1:
      case 4:
        LoadSearchControllers(&m_scan, r, NewTestScanController);
        m_hits.reset(LoadRawFileInfos(r));
        LoadSearchedPartitions(&m_found, r);
        return 1;
      case 3: {
        LOST_PARTITION_INFO* chosen = nullptr;
        // The lost partitions need the device of the disk chosen on the page before, so that page
        // must be linked and loaded first. Without a chosen disk, null is passed.
        TestPage* disk = static_cast<TestPage*>(m_previous);
        LoadPartitionList(&m_lost, &chosen, disk && disk->m_chosenDisk ? disk->m_chosenDisk->pDevice : nullptr, r);
        return chosen != nullptr;
      }
    }
    return 0;
  }

  // Frees everything LoadState may have filled and leaves the page ready to load again. It may run
  // on a page that loaded nothing; the counter shows the tests which pages a failed restore
  // cleaned up.
  void Reset() override {
    ++m_resets;
    for (auto* c : m_scan) delete c;
    m_scan.clear();
    m_hits.reset();
    for (auto* p : m_found) delete p;
    m_found.clear();
    FreeLostPartitionList(&m_lost);
    // Only an image row, with its device, is owned through this pointer; for other kinds the
    // pointer is simply dropped.
    if (m_chosenVolume && m_chosenVolume->nKind == VOLUME_ROW_RAW_IMAGE) {
      delete m_chosenVolume->pDevice;
      delete m_chosenVolume;
    }
    m_chosenVolume = nullptr;
    for (auto* d : m_diskImages) {
      delete d->pDevice;
      delete d;
    }
    m_diskImages.clear();
    // Cleared because it may point to one of the rows just deleted.
    m_chosenDisk = nullptr;
  }

  // Status numbers are not page numbers: 0 is page 2, 1 is page 7 and 2 is page 3. Page 9 has
  // status 5 and no TestPage.
  WizardPageStatusId m_status;
  RECOVERY_MODE m_mode;
  IWizardPageController* m_previous = nullptr;
  bool m_firstShow = true;
  bool m_skipSections = false;
  std::function<void(IRSData*)> m_beforeSave;
  int m_shows = 0, m_saves = 0, m_loads = 0, m_resets = 0;
  // What the page saves.
  PARTITION_DEVICE_INFO m_volume{};
  DISK_DEVICE_INFO m_disk{};
  // What it loaded.
  CCollectedPartitionDeviceInfoList m_volumes;
  VolumeImageRows m_volumeImages;
  PARTITION_DEVICE_INFO* m_chosenVolume = nullptr;
  DiskRowList m_diskRows;
  DiskImageRows m_diskImages;
  DISK_DEVICE_INFO* m_chosenDisk = nullptr;
  std::vector<TestScanController*> m_scan;
  std::unique_ptr<CRawFileInfoContainer> m_hits;
  SearchedPartitionList m_found;
  LostPartitionList m_lost;
};

// The device and partition pages; page 9 is the program's controller.
TestPage* g_pages[5];
// One function for each status, because a registered function receives no argument to tell it
// which page is wanted. It reads g_pages when called, so it finds the fresh page after NewRun has
// replaced the old one.
template <int S>
IWizardPageController* PageOf() {
  return g_pages[S];
}

// Gives each test a program folder, an image to recover from and a set of pages. The pages, page
// 9's single instance and the module's paths and flags live outside the fixture, so TearDown has
// to put them back.
class StateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program in a folder named in scripts the code page lacks (Программа 程序).
    const std::string base = lmxtest::MakeTempDir("state-files");
    m_folder =
        base + "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0 \xE7\xA8\x8B\xE5\xBA\x8F";
    ASSERT_TRUE(CreateDirectoryByName(m_folder.c_str()));
    // The base folder ends with its separator; its last character is taken over so that file names
    // can be appended directly to m_folder.
    m_folder += base.back();
    SetProgramFolderForTests(m_folder.c_str());
    ResetRecoveryStateFilesForTests();
    SetCompressedImageOpener(OpenImageForTest);
    m_image = m_folder + "source.img";
    std::vector<uint8_t> bytes(512 * 256);
    // i * 13 repeats every 256 bytes, and i / 512 shifts it by one for each sector, so
    // neighbouring sectors differ: the first begins with 0, the second with 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + i / 512);
    ASSERT_TRUE(lmxtest::WriteFileBytesByName(m_image, bytes.data(), bytes.size()));
    NewRun();
  }
  void TearDown() override {
    // Page 9 outlives the test, so it drops its tree and its link to a page before the pages are
    // deleted.
    Select()->Reset();
    Select()->SetPrevious(nullptr);
    for (auto*& p : g_pages) {
      delete p;
      p = nullptr;
    }
    SetCompressedImageOpener(nullptr);
    SetProgramFolderForTests(nullptr);
    ResetRecoveryStateFilesForTests();
  }

  // The process starts again: fresh controllers, flags and paths.
  void NewRun() {
    // Page 9 cannot be made anew like the others, so it is emptied and unlinked to look like the
    // one of a fresh process.
    Select()->Reset();
    Select()->SetPrevious(nullptr);
    g_selectShows = 0;
    for (auto*& p : g_pages) delete p;
    const RECOVERY_MODE modes[5] = {RECOVERY_MODE_COMPLETE, RECOVERY_MODE_COMPLETE, RECOVERY_MODE_PARTITION,
                                    RECOVERY_MODE_PARTITION, RECOVERY_MODE_PARTITION};
    // Statuses 0 and 1 belong to complete recovery, 2 to 4 to partition recovery, so each page
    // uses the pair of files of its own mode.
    for (int s = 0; s < 5; ++s) g_pages[s] = new TestPage(s, modes[s]);
    SetStatusController(0, PageOf<0>);
    SetStatusController(1, PageOf<1>);
    SetStatusController(2, PageOf<2>);
    SetStatusController(3, PageOf<3>);
    SetStatusController(4, PageOf<4>);
    SetStatusController(5, [] { return static_cast<IWizardPageController*>(CFileSelectController::GetInstance()); });
    ResetRecoveryStateFilesForTests();
    // The pages start with a source already chosen, the same image file as a volume on page 2 and
    // as a disk on page 3, for SaveState to refer to and LoadState to open again.
    TestPage* p2 = g_pages[0];
    p2->m_volume.nKind = VOLUME_ROW_RAW_IMAGE;
    CopyRowText(VolumeImageTitle(&p2->m_volume), kRowTextSize, "source.img");
    CopyRowText(VolumeImagePath(&p2->m_volume), kRowTextSize, m_image.c_str());
    TestPage* p3 = g_pages[2];
    p3->m_disk.nKind = DISK_ROW_IMAGE;
    CopyRowText(p3->m_disk.image.szTitle, kRowTextSize, "Disk image");
    CopyRowText(p3->m_disk.image.szImagePath, kRowTextSize, m_image.c_str());
    m_mode.SetPrevious(nullptr);
  }

  TestPage* Page(int status) { return g_pages[status]; }
  CFileSelectController* Select() { return CFileSelectController::GetInstance(); }
  // Use only with the two modes that have files: for deleted-file recovery the path is null, which
  // a std::string cannot be made from.
  std::string Temp(RECOVERY_MODE m) { return GetRecoveryStatePath(m, false); }
  std::string Last(RECOVERY_MODE m) { return GetRecoveryStatePath(m, true); }
  std::vector<uint8_t> Bytes(const std::string& path) { return lmxtest::ReadFileBytesByName(path); }
  bool Exists(const std::string& path) { return GetFileAttributesByName(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  // Reads the 32-bit version, low byte first, that follows the 16 bytes of magic. A missing or
  // shorter file gives -1. After a walk, 2 means saved with page 9, 1 saved up to a
  // found-partition page, and 0 not restorable.
  int Version(const std::string& path) {
    std::vector<uint8_t> b = Bytes(path);
    return b.size() < 20 ? -1 : int(b[16] | (b[17] << 8) | (b[18] << 16) | (b[19] << 24));
  }

  // Walks a mode's pages forward as the wizard does: each page is linked to the
  // one before and shown; the found-partition pages save the run as they take
  // over their results, page 9 when it is handed its tree (5: MakeTree's).
  void Walk(const std::vector<int>& statuses) {
    IWizardPageController* previous = &m_mode;
    for (int s : statuses) {
      if (s == 5) {
        Select()->SetPrevious(previous);
        // Handing over the tree is itself what saves the run, hence version 2 is expected before
        // page 9 is even shown. Its link to the page before must be set first, as the mode and the
        // chain come from there.
        Select()->SetRootNode(MakeTree());
        EXPECT_EQ(2, Version(Temp(Page(statuses[0])->m_mode)));
        Select()->Show();
        previous = Select();
        continue;
      }
      TestPage* p = Page(s);
      p->SetPrevious(previous);
      // These pages save before they are shown, so the status written by Show lands in a file that
      // already holds their results.
      if (s == 1 || s == 3 || s == 4) {
        EXPECT_TRUE(SaveRecoveryStates(p, nullptr));
      }
      p->Show();
      previous = p;
    }
  }

  // The page ahead of the device pages. Its own link stays null, which ends the walk back along
  // the chain.
  class ModePage : public IWizardPageController {
   public:
    void Show() override {}
    void Home() override {}
    void Back() override {}
    void Next() override {}
    void SetPrevious(IWizardPageController* p) override { m_previous = p; }
    IWizardPageController* GetPrevious() override { return m_previous; }
    IWizardPageController* m_previous = nullptr;
  } m_mode;
  std::string m_folder, m_image;
};

}  // namespace

TEST_F(StateFiles, PathsComeFromTheProgramFolder) {
  EXPECT_EQ(m_folder + "cstemp.rdf", Temp(RECOVERY_MODE_COMPLETE));
  EXPECT_EQ(m_folder + "cslast.rdf", Last(RECOVERY_MODE_COMPLETE));
  EXPECT_EQ(m_folder + "lpstemp.rdf", Temp(RECOVERY_MODE_PARTITION));
  EXPECT_EQ(m_folder + "lpslast.rdf", Last(RECOVERY_MODE_PARTITION));
  // No state is kept for this mode, and that is reported as null rather than as an empty path.
  EXPECT_EQ(nullptr, GetRecoveryStatePath(RECOVERY_MODE_DELETED, false));
  // Without a test folder the module's own folder is used; cutting just after the last backslash
  // keeps the separator.
  SetProgramFolderForTests(nullptr);
  char module[kStatePathSize];
  ASSERT_GT(GetModuleFileNameA(nullptr, module, sizeof module), 0u);
  std::string folder(module);
  folder = folder.substr(0, folder.rfind('\\') + 1);
  EXPECT_EQ(folder + "lpslast.rdf", Last(RECOVERY_MODE_PARTITION));
}

// Each case starts without any of the four state files and with a new run, so the order of the
// cases does not matter and one may be added anywhere.
TEST_F(StateFiles, EdgeCasesOfARun) {
  const RECOVERY_MODE C = RECOVERY_MODE_COMPLETE;
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"mode 0 never touches a file",
       [&] {
         TestPage deleted(0, RECOVERY_MODE_DELETED);
         char text[kResultInfoSize];
         EXPECT_FALSE(SetCurrentControllerStatus(&deleted));
         EXPECT_FALSE(ReplaceLastRecoveryStates(&deleted));
         EXPECT_FALSE(SaveRecoveryStates(&deleted, nullptr));
         EXPECT_EQ(nullptr, LoadRecoveryStates(&deleted, nullptr));
         EXPECT_FALSE(GetResultInfo(&deleted, text));
         EXPECT_FALSE(DeleteLastRecoveryStates(&deleted));
         // Both counters are zero: a refused mode is turned away before any page is asked to save
         // or load.
         EXPECT_EQ(0, deleted.m_saves + deleted.m_loads);
         for (RECOVERY_MODE m : {RECOVERY_MODE_COMPLETE, RECOVERY_MODE_PARTITION}) {
           EXPECT_FALSE(Exists(Temp(m)));
           EXPECT_FALSE(Exists(Last(m)));
         }
       }},
      {"entering page 2 twice moves the file once",
       [&] {
         Walk({0, 1});
         const std::vector<uint8_t> first = Bytes(Temp(C));
         EXPECT_EQ(1, Version(Temp(C)));
         NewRun();
         Page(0)->Show();
         EXPECT_EQ(first, Bytes(Last(C)));
         // 124 bytes are the bare header: the status write began a new file after the old one had
         // been moved away.
         EXPECT_EQ(124u, Bytes(Temp(C)).size());
         EXPECT_EQ(0, Version(Temp(C)));
         Walk({0, 1});  // the same run: page 2 shown again, then page 7 saves anew
         EXPECT_EQ(1, Version(Temp(C)));
         EXPECT_EQ(first, Bytes(Last(C)));
       }},
      {"a run that stops on page 2 keeps the old last file offered",
       [&] {
         Walk({0, 1});
         NewRun();
         Page(0)->Show();
         const std::vector<uint8_t> last = Bytes(Last(C));
         NewRun();
         Page(0)->Show();
         // The second run found a temporary file of version 0, which has nothing to restore. Had
         // it been moved, the useful older file would be lost.
         EXPECT_EQ(last, Bytes(Last(C)));
         char text[kResultInfoSize];
         EXPECT_TRUE(GetResultInfo(Page(0), text));
         EXPECT_STREQ("Results for \r\nImage File \"source.img\"", text);
       }},
      {"saved at page 9 and back to page 7 restores pages 2 and 7",
       [&] {
         Walk({0, 1, 5});
         EXPECT_EQ(2, Version(Temp(C)));
         Select()->Back();  // Reset, then page 7's Show writes its status
         EXPECT_EQ(nullptr, Select()->GetRootNode());
         // The tree is still in the file, but going back lowered the version from 2 to 1, and the
         // restore below goes by that.
         EXPECT_EQ(1, Version(Temp(C)));
         NewRun();
         Page(0)->Show();
         EXPECT_TRUE(RestorePreviousRecovery(Page(0)));
         EXPECT_EQ(1, Page(0)->m_loads);
         EXPECT_EQ(1, Page(1)->m_loads);
         EXPECT_EQ(nullptr, Select()->GetRootNode()) << "page 9 is passed over";
         EXPECT_EQ(0, g_selectShows);
         EXPECT_EQ(Page(0), Page(1)->GetPrevious());
         EXPECT_EQ(1, Page(1)->m_shows);  // shown by the restore
         ASSERT_NE(nullptr, Page(0)->m_chosenVolume);
         EXPECT_EQ(2u, Page(1)->m_scan.size());
         // A restore also copies the last file to the temporary one, so the restored run can go on
         // and be offered again next time.
         EXPECT_EQ(Bytes(Last(C)), Bytes(Temp(C)));
         EXPECT_EQ(1, Version(Temp(C)));  // the restored page wrote its status
       }},
      {"a scan that finds no partition goes to page 9 and is restored there",
       [&] {
         CFileSystemNode* shape = MakeTree();
         const std::vector<std::string> wanted = Listing(shape);
         FreeFileTree(shape);
         Walk({0, 5});
         EXPECT_EQ(2, Version(Temp(C)));
         NewRun();
         Page(0)->Show();  // moves the valid file over the last one
         char text[kResultInfoSize];
         ASSERT_TRUE(GetResultInfo(Page(0), text));
         EXPECT_STREQ("Results for \r\nImage File \"source.img\"", text);
         EXPECT_TRUE(RestorePreviousRecovery(Page(0)));
         EXPECT_EQ(1, g_selectShows);
         // No partition page took part in this run, so page 9 is linked straight to the device
         // page.
         EXPECT_EQ(Page(0), Select()->GetPrevious());
         ASSERT_NE(nullptr, Page(0)->m_chosenVolume);
         CFileSystemNode* root = Select()->GetRootNode();
         ASSERT_NE(nullptr, root);
         EXPECT_EQ(wanted, Listing(root));
         EXPECT_NE(nullptr, dynamic_cast<CPlainFileProperties*>(root->m_properties)) << "a fresh Root";
         EXPECT_STREQ("Root", root->m_properties->GetName());
         EXPECT_EQ(Bytes(Last(C)), Bytes(Temp(C)));
         EXPECT_EQ(2, Version(Temp(C)));
       }},
      {"a whole run of partition recovery restores",
       [&] {
         const RECOVERY_MODE P = RECOVERY_MODE_PARTITION;
         CFileSystemNode* shape = MakeTree();
         const std::vector<std::string> wanted = Listing(shape);
         FreeFileTree(shape);
         Walk({2, 3, 4, 5});
         EXPECT_EQ(2, Version(Temp(P)));
         NewRun();
         Page(2)->Show();
         // Returns the last page reached and, unlike RestorePreviousRecovery, is called here
         // without expecting a page to be shown.
         IWizardPageController* last = LoadRecoveryStates(Page(2), nullptr);
         EXPECT_EQ(Select(), last);
         ASSERT_NE(nullptr, Page(2)->m_chosenDisk);
         EXPECT_EQ(1u, Page(3)->m_lost.size());
         ASSERT_NE(nullptr, Select()->GetRootNode());
         EXPECT_EQ(7, CountNodes(Select()->GetRootNode()));
         EXPECT_EQ(wanted, Listing(Select()->GetRootNode()));
         EXPECT_EQ(Page(4), Select()->GetPrevious());
         EXPECT_EQ(RECOVERY_MODE_PARTITION, Select()->GetRecoveryMode());
         EXPECT_EQ(nullptr, Page(2)->GetPrevious());  // loaded in place
       }},
      {"versions 0 and 5 are not offered",
       [&] {
         // 0 is a save not completed and 5 lies beyond the known versions. 1 is the control: the
         // same bare file is offered once its version is good.
         for (int version : {0, 5, 1}) {
           IRSData* w = GetRSDataWriter();
           ASSERT_TRUE(w->Open(Last(C).c_str(), true));
           w->SetVersion(version);
           w->Close();
           char text[kResultInfoSize];
           EXPECT_EQ(version == 1, GetResultInfo(Page(0), text)) << version;
         }
       }},
      {"a missing section fails, resets the later pages and changes no file",
       [&] {
         Walk({0, 1});
         // Linked behind page 7, page 9 is part of the saved chain while no tree section follows,
         // so the load meets a page without its data.
         Select()->SetPrevious(Page(1));
         EXPECT_TRUE(SaveRecoveryStates(Select(), nullptr));  // page 9 without a tree writes nothing
         NewRun();
         Page(0)->Show();
         const std::vector<uint8_t> last = Bytes(Last(C)), temp = Bytes(Temp(C));
         EXPECT_FALSE(RestorePreviousRecovery(Page(0)));
         EXPECT_EQ(nullptr, Select()->GetRootNode());
         EXPECT_EQ(0, g_selectShows);
         // Page 7 had loaded before the failure and is cleared once; the device page, from which
         // the user asked for the restore, is left as it was.
         EXPECT_EQ(1, Page(1)->m_resets);
         EXPECT_EQ(0, Page(0)->m_resets);
         // The one show is the test's own call above: a failed restore does not show the page
         // again.
         EXPECT_EQ(1, Page(0)->m_shows);
         EXPECT_EQ(last, Bytes(Last(C)));
         EXPECT_EQ(temp, Bytes(Temp(C)));
       }},
      {"a tree section without a tree fails instead of showing nothing",
       [&] {
         IRSData* w = GetRSDataWriter();
         ASSERT_TRUE(w->Open(Last(C).c_str(), true));
         w->SetVersion(2);
         // The file is written by hand, since the program itself writes no tree section for an
         // empty page 9. The chain comes first, then the sections in page order.
         SaveControllerChain({Page(0), Select()}, w);
         Page(0)->SaveState(w, nullptr);
         w->BeginSection(kFileTreeSection);
         rsio::PutU32(w, 0);
         w->EndSection();
         w->Close();
         char text[kResultInfoSize];
         ASSERT_TRUE(GetResultInfo(Page(0), text));
         EXPECT_FALSE(RestorePreviousRecovery(Page(0)));
         EXPECT_EQ(1, Page(0)->m_loads);
         EXPECT_EQ(nullptr, Select()->GetRootNode());
         // The temporary file appears only after a load has succeeded, so a failure must not leave
         // one behind.
         EXPECT_FALSE(Exists(Temp(C)));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* name : {"cstemp.rdf", "cslast.rdf", "lpstemp.rdf", "lpslast.rdf"})
      DeleteFileByName((m_folder + name).c_str());
    NewRun();
    k.run();
  }
}

namespace {

// The sections of a state file: offset and total size of each, header first.
std::vector<std::pair<size_t, size_t>> Sections(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> out{{0, 124}};
  for (size_t at = 124; at + 36 <= b.size();) {
    // The top byte is widened before the shift, as a value of 128 or more moved up 24 bits would
    // not fit a signed int.
    const size_t len = b[at + 32] | (b[at + 33] << 8) | (b[at + 34] << 16) | (size_t(b[at + 35]) << 24);
    out.push_back({at, 36 + len});
    at += 36 + len;
  }
  return out;
}

}  // namespace

// Damages a good file in three ways, by cutting, by false chains and by changed bytes. A load that
// fails must return null, clear the pages it had filled and leave both files byte for byte as they
// were.
TEST_F(StateFiles, DamagedLastFilesFailCleanly) {
  struct Saved {
    RECOVERY_MODE mode;
    std::vector<int> walk;
    int device;
  } runs[] = {{RECOVERY_MODE_COMPLETE, {0, 1, 5}, 0}, {RECOVERY_MODE_PARTITION, {2, 3, 4, 5}, 2}};
  for (const Saved& run : runs) {
    SCOPED_TRACE(run.mode);
    NewRun();
    Walk(run.walk);
    const std::string last = Last(run.mode), temp = Temp(run.mode);
    // Moved directly, since no page is shown here; in a run the device page's first show does
    // this.
    ASSERT_TRUE(MoveFileByName(temp.c_str(), last.c_str(), MOVEFILE_REPLACE_EXISTING));
    const std::vector<uint8_t> good = Bytes(last);
    // Three bytes that no save would write: if they are still there afterwards, the load did not
    // touch the temporary file.
    const std::vector<uint8_t> tempBytes = {1, 2, 3};
    auto expectFails = [&](const std::vector<uint8_t>& bad, const std::string& what) {
      // Fresh pages start with counters at zero, so the counts checked below belong to this one
      // load.
      NewRun();
      ASSERT_TRUE(lmxtest::WriteFileBytesByName(last, bad.data(), bad.size()));
      ASSERT_TRUE(lmxtest::WriteFileBytesByName(temp, tempBytes.data(), tempBytes.size()));
      EXPECT_EQ(nullptr, LoadRecoveryStates(Page(run.device), nullptr)) << what;
      // Every page that loaded something is reset, the device page is not.
      EXPECT_EQ(nullptr, Select()->GetRootNode()) << what;
      for (int s : run.walk) {
        if (s == run.device || s == 5) continue;
        // A page may be reset at most once, and exactly once if it had loaded; pages the load did
        // not reach may stay untouched.
        EXPECT_LE(Page(s)->m_resets, 1) << what << " status " << s;
        if (Page(s)->m_loads) {
          EXPECT_EQ(1, Page(s)->m_resets) << what << " status " << s;
        }
      }
      EXPECT_EQ(0, Page(run.device)->m_resets) << what;
      EXPECT_EQ(bad, Bytes(last)) << what;
      EXPECT_EQ(tempBytes, Bytes(temp)) << what;
    };
    // Cut at every section boundary and inside every section.
    for (const auto& s : Sections(good)) {
      // The header stays whole in all of these cuts; cutting at the first section leaves the
      // header alone, 124 bytes.
      if (s.first > 0) expectFails(std::vector<uint8_t>(good.begin(), good.begin() + long(s.first)), "cut at a boundary");
      // Cuts after the first byte, in the middle and one byte short of the end. For a section of
      // 40 bytes at 124 the file keeps 125, 144 or 163 bytes.
      for (size_t in : {size_t(1), s.second / 2, s.second - 1})
        if (s.first + in < good.size() && s.first > 0)
          expectFails(std::vector<uint8_t>(good.begin(), good.begin() + long(s.first + in)), "cut inside");
    }
    // Chains that must not be taken: statuses repeated, out of order or of the other mode.
    const std::vector<std::vector<int>> chains =
        run.mode == RECOVERY_MODE_COMPLETE
            ? std::vector<std::vector<int>>{{0, 1, 0}, {1}, {0, 2}, {2, 2}, {}, {0, 5, 1}, {0, 1, 5, 5, 5}}
            : std::vector<std::vector<int>>{{2, 3, 2}, {3}, {2, 0}, {2, 2}, {0, 1}, {2, 4, 3}};
    // The lists include an empty chain, chains that do not begin with the mode's device page,
    // repeated pages and pages in the wrong order.
    for (const std::vector<int>& chain : chains) {
      NewRun();
      IRSData* w = GetRSDataWriter();
      ASSERT_TRUE(w->Open(last.c_str(), true));
      w->SetVersion(2);
      w->BeginSection(kControllerChainSection);
      rsio::PutU32(w, uint32_t(chain.size()));
      for (int s : chain) rsio::PutU32(w, uint32_t(s));
      w->EndSection();
      // All sections of a full run follow the false chain, so the load is refused for the chain
      // and not for lack of data.
      for (int s : run.walk) {
        if (s != 5) {
          Page(s)->SaveState(w, nullptr);
          continue;
        }
        CFileSystemNode* tree = MakeTree();
        SaveFileTree(w, tree, nullptr);
        FreeFileTree(tree);
      }
      w->Close();
      const std::vector<uint8_t> bad = Bytes(last);
      expectFails(bad, "chain");
      // The chain is checked as a whole before the first page loads; even the device page, which
      // stands rightly at the head of some of them, must not have started.
      for (int s = 0; s < 5; ++s) EXPECT_EQ(0, Page(s)->m_loads) << "no page loads from a refused chain";
      EXPECT_EQ(nullptr, Select()->GetRootNode());
    }
    // Byte flips from a fixed table of seeds: whatever loads, nothing crashes,
    // and a failed load leaves both files alone.
    for (uint32_t seed : {1u, 7u, 42u, 1234u, 99991u, 0xC0FFEEu}) {
      // The standard fixes this generator's sequence, so a seed gives the same numbers everywhere
      // and a failure can be repeated.
      std::mt19937 rng(seed);
      std::vector<uint8_t> bad = good;
      // The header is spared, as the flips start at byte 124. The value lies between 1 and 255, so
      // each flip does change its byte.
      for (int i = 0; i < 4; ++i) bad[124 + rng() % (bad.size() - 124)] ^= uint8_t(1 + rng() % 255);
      NewRun();
      ASSERT_TRUE(lmxtest::WriteFileBytesByName(last, bad.data(), bad.size()));
      ASSERT_TRUE(lmxtest::WriteFileBytesByName(temp, tempBytes.data(), tempBytes.size()));
      // A flip may hit bytes that do not matter, so success is allowed and only the failed load
      // has a result to check.
      if (!LoadRecoveryStates(Page(run.device), nullptr)) {
        EXPECT_EQ(bad, Bytes(last));
        EXPECT_EQ(tempBytes, Bytes(temp));
      }
    }
  }
}

// A last file whose magic is not the store's, or whose version is none to
// restore, is no state this program wrote: it is not loaded at all (no page
// loads, none is reset) and both files stay as they are. The same file with
// its magic back loads.
TEST_F(StateFiles, ALastFileWithoutTheMagicOrAVersionIsNotLoaded) {
  const RECOVERY_MODE C = RECOVERY_MODE_COMPLETE;
  Walk({0, 1, 5});
  ASSERT_TRUE(MoveFileByName(Temp(C).c_str(), Last(C).c_str(), MOVEFILE_REPLACE_EXISTING));
  const std::vector<uint8_t> good = Bytes(Last(C));
  const std::vector<uint8_t> temp = {1, 2, 3};
  // Each case overwrites length bytes from at with one value: the magic takes bytes 0 to 15 and
  // the version bytes 16 to 19, so four bytes of 0xFF read as -1.
  struct Case {
    const char* what;
    size_t at, length;
    uint8_t value;
  } cases[] = {{"magic zeroed", 0, 16, 0}, {"one magic byte changed", 7, 1, 0x44}, {"version 0", 16, 4, 0},
               {"version -1", 16, 4, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    std::fill(bad.begin() + long(c.at), bad.begin() + long(c.at + c.length), c.value);
    NewRun();
    ASSERT_TRUE(lmxtest::WriteFileBytesByName(Last(C), bad.data(), bad.size()));
    ASSERT_TRUE(lmxtest::WriteFileBytesByName(Temp(C), temp.data(), temp.size()));
    EXPECT_EQ(nullptr, LoadRecoveryStates(Page(0), nullptr));
    for (int s = 0; s < 5; ++s) {
      // Stricter than for a damaged section: the file is refused before even the device page
      // loads, so nothing needs a reset.
      EXPECT_EQ(0, Page(s)->m_loads) << s;
      EXPECT_EQ(0, Page(s)->m_resets) << s;
    }
    EXPECT_EQ(nullptr, Select()->GetRootNode());
    EXPECT_EQ(bad, Bytes(Last(C)));
    EXPECT_EQ(temp, Bytes(Temp(C)));
  }
  // The control: the unchanged bytes, written the same way, load fully, so the refusals above come
  // from the changed bytes alone.
  NewRun();
  ASSERT_TRUE(lmxtest::WriteFileBytesByName(Last(C), good.data(), good.size()));
  EXPECT_EQ(Select(), LoadRecoveryStates(Page(0), nullptr));
  EXPECT_NE(nullptr, Select()->GetRootNode());
}

TEST_F(StateFiles, AFullSaveThatFailsLeavesTheOldLastFileOffered) {
  const RECOVERY_MODE C = RECOVERY_MODE_COMPLETE;
  // The first run leaves a complete file, which the next run's first show moves to the last file;
  // that is the one to be protected.
  Walk({0, 1, 5});
  NewRun();
  Page(0)->Show();
  const std::vector<uint8_t> last = Bytes(Last(C));
  ASSERT_EQ(2, Version(Last(C)));
  // This run: page 7 saves, then the save of page 9 breaks off halfway.
  Walk({0, 1});
  std::vector<uint8_t> snapshot;
  Page(1)->m_beforeSave = [&](IRSData*) {
    // The copy must be taken before the throw, while the file is still being written.
    snapshot = Bytes(Temp(C));  // as a killed process would leave it
    throw CRSException(RS_ERR_WRITE_FAILED);
  };
  Select()->SetPrevious(Page(1));
  // Starts the save of the whole chain, which calls page 7's SaveState and so the hook; the
  // exception must not come out of this call.
  Select()->SetRootNode(MakeTree());
  ASSERT_GE(snapshot.size(), 20u);
  // The version is still 0 while sections are being written, so a process that ends at this point
  // leaves a file that is not offered.
  EXPECT_EQ(0, snapshot[16] | snapshot[17] | snapshot[18] | snapshot[19]);
  EXPECT_EQ(0, Version(Temp(C)));
  Page(1)->Show();  // a later status write keeps the broken file invalid
  EXPECT_EQ(0, Version(Temp(C)));
  // The next run does not move it, and still offers the old last file.
  NewRun();
  Page(0)->Show();
  EXPECT_EQ(last, Bytes(Last(C)));
  char text[kResultInfoSize];
  EXPECT_TRUE(GetResultInfo(Page(0), text));
  // Shows that the text offered just before came from the last file: once that is deleted, nothing
  // is offered.
  EXPECT_TRUE(DeleteLastRecoveryStates(Page(0)));
  EXPECT_FALSE(GetResultInfo(Page(0), text));
}

namespace {

// Records the calls of a progress dialog in order. It is both the dialog and the callback that
// Open returns, so opening, progress and closing end up in one list.
class StubDialog : public IStateProgressDialog, public IDIRBuildCallback {
 public:
  std::vector<std::string> calls;
  int steps = 0;
  std::thread::id beganOn;
  IDIRBuildCallback* Open(const char* title) override {
    calls.push_back(std::string("open ") + title);
    return this;
  }
  void Close() override { calls.push_back("close"); }
  int Begin(const char* text, int total) override {
    calls.push_back(std::string("begin ") + text + " " + std::to_string(total));
    // Kept to tell whether the work ran on a worker or on the caller's thread.
    beganOn = std::this_thread::get_id();
    return 0;
  }
  int Step(int n) override {
    steps += n;
    return 0;
  }
  int SetPos(int) override { return 0; }
  int End() override {
    calls.push_back("end");
    return 0;
  }
  // Zero at each question, so an operation is not cancelled halfway.
  int CheckCancel() override { return 0; }
};

}  // namespace

// The tree's memory running out while a restore loads it: never a crash; page
// 9 gets the part loaded, and the user is told how many files it holds.
TEST_F(StateFiles, ATreeRestoredWhileMemoryRunsOutComesBackInPart) {
  CFileSystemNode* shape = MakeTree();
  const std::vector<std::string> whole = Listing(shape);
  FreeFileTree(shape);
  Walk({0, 5});
  NewRun();
  Page(0)->Show();
  int inPart = 0;
  bool wholeAgain = false;
  // Raises the limit by 32 bytes each round until the tree loads whole, so memory runs out at many
  // different points of the load.
  for (size_t limit = 0; limit <= 8192 && !wholeAgain; limit += 32) {
    SCOPED_TRACE(limit);
    // Clears what the round before restored, as the same pages load again.
    Select()->Reset();
    Page(0)->Reset();
    g_toldLoadedInPart = ~0ull;
    // A limit of 0 means no limit, as the call after the restore shows, so the first round uses 1
    // instead.
    SetTreeBlockLimit(limit ? limit : 1);
    const bool restored = RestorePreviousRecovery(Page(0));
    SetTreeBlockLimit(0);
    CFileSystemNode* root = Select()->GetRootNode();
    // With very little memory the restore may fail altogether; then no tree at all may be left on
    // page 9.
    if (!restored) {
      EXPECT_EQ(nullptr, root);
      continue;
    }
    ASSERT_NE(nullptr, root);
    const std::vector<std::string> listed = Listing(root);
    if (!root->m_outOfMemory) {
      EXPECT_EQ(~0ull, g_toldLoadedInPart);
      EXPECT_EQ(whole, listed);
      wholeAgain = true;
      continue;
    }
    // The user is told the count kept in the root itself, so message and tree cannot disagree.
    EXPECT_EQ(root->m_listedFiles, g_toldLoadedInPart);
    EXPECT_LT(listed.size(), whole.size());
    // What was loaded must be right as far as it goes: each line has its path, size and
    // attributes, so a node under the wrong parent or half filled is not found in the whole
    // listing.
    for (const std::string& line : listed) {
      if (line.find(" fs ") != std::string::npos) continue;  // the root: a fresh one, or the stored one
      EXPECT_NE(whole.end(), std::find(whole.begin(), whole.end(), line)) << line;
    }
    // Counts rounds that kept at least one file; the check after the loop makes sure the sweep
    // really met such a case and not just failures and full loads.
    if (root->m_listedFiles > 0) ++inPart;
  }
  EXPECT_TRUE(wholeAgain);
  EXPECT_GT(inPart, 0);
}

TEST_F(StateFiles, SaveOnAWorkerAndRestoreUnderTheDialog) {
  StubDialog dialog;
  SetStateProgressDialog(&dialog);
  Page(0)->SetPrevious(&m_mode);
  Page(0)->Show();
  Page(1)->SetPrevious(Page(0));
  // Page 9 takes its tree and saves the run under the dialog, on a worker.
  Select()->SetPrevious(Page(1));
  Select()->SetRootNode(MakeTree());
  // The total is announced as 100 before any step, and End comes before Close.
  EXPECT_EQ((std::vector<std::string>{"open Save recovery states", "begin Saving recovery states... 100", "end",
                                      "close"}),
            dialog.calls);
  // The steps add up to 40 of the 100 announced; the restore further down must report the same
  // sum.
  EXPECT_EQ(5 + 5 + 3 * 10, dialog.steps);
  // The save runs on another thread, but the call has returned by now, so the recorded values can
  // be read here.
  EXPECT_NE(std::this_thread::get_id(), dialog.beganOn);
  EXPECT_EQ(2, Version(Temp(RECOVERY_MODE_COMPLETE)));
  // Deleted-file recovery saves nothing and opens no dialog.
  dialog.calls.clear();
  TestPage volume(0, RECOVERY_MODE_DELETED);
  Select()->SetPrevious(&volume);
  Select()->SetRootNode(MakeTree());
  EXPECT_TRUE(dialog.calls.empty());
  Select()->SetPrevious(Page(1));
  // Moved by hand, because after NewRun the restore is called without showing the device page
  // first, and it reads the last file.
  ASSERT_TRUE(MoveFileByName(Temp(RECOVERY_MODE_COMPLETE).c_str(), Last(RECOVERY_MODE_COMPLETE).c_str(),
                             MOVEFILE_REPLACE_EXISTING));
  NewRun();
  dialog.calls.clear();
  dialog.steps = 0;
  EXPECT_TRUE(RestorePreviousRecovery(Page(0)));
  EXPECT_EQ((std::vector<std::string>{"open Restore previous recovery", "begin Loading recovery states... 100", "end",
                                      "close"}),
            dialog.calls);
  EXPECT_EQ(5 + 5 + 3 * 10, dialog.steps);
  // Unlike the save, a restore works on the calling thread.
  EXPECT_EQ(std::this_thread::get_id(), dialog.beganOn);
  EXPECT_EQ(1, g_selectShows);
  // The dialog is a local object and TearDown does not unset it, so the pointer must be cleared
  // before the test ends.
  SetStateProgressDialog(nullptr);
}

namespace {
class TellingDialog : public StubDialog {
 public:
  std::vector<std::string> told;
  // Keeps messages apart from calls, so a test can require exactly one message, or none.
  void Tell(const char* text) override { told.push_back(text); }
};
}  // namespace

// A save that runs out of memory at any point: the user is told, the file it
// was writing is never offered, and the last file of the run before stays.
TEST_F(StateFiles, ASaveThatRunsOutOfMemoryKeepsTheOldLastFileAndSaysSo) {
  const RECOVERY_MODE C = RECOVERY_MODE_COMPLETE;
  // This first run's complete file becomes the last file when the next run shows its device page;
  // no save below may change it.
  Walk({0, 1, 5});
  NewRun();
  Page(0)->Show();
  const std::vector<uint8_t> last = Bytes(Last(C));
  TellingDialog dialog;
  SetStateProgressDialog(&dialog);
  Walk({0, 1});
  Select()->SetPrevious(Page(1));
  int stopped = 0;
  bool whole = false;
  // The limit grows by a quarter each round, 64, 81, 102 and so on, which goes from a few bytes to
  // 64 MB in about sixty rounds and stops at the first save that completes.
  for (size_t limit = 64; !whole && limit < (64u << 20); limit = limit * 5 / 4 + 1) {
    SCOPED_TRACE(limit);
    dialog.told.clear();
    // The limit covers just this one call and is lifted with 0 straight after, so the checks that
    // follow are not affected.
    SetOperationMemoryLimit(lmx::MemoryUse::kStateSave, limit);
    Select()->SetRootNode(MakeTree());
    SetOperationMemoryLimit(lmx::MemoryUse::kStateSave, 0);
    if (StateSaveRanOutOfMemory()) {
      ++stopped;
      EXPECT_EQ(std::vector<std::string>{kStateSaveOutOfMemoryText}, dialog.told);
      // Any version but 2 will do here: what matters is that a broken save does not pass for a
      // complete run.
      EXPECT_NE(2, Version(Temp(C)));
    } else {
      whole = true;
      EXPECT_TRUE(dialog.told.empty());
      EXPECT_EQ(2, Version(Temp(C)));
    }
    // Checked after each round, the successful one included, since a save writes the temporary
    // file and leaves moving it to the next run.
    EXPECT_EQ(last, Bytes(Last(C)));
  }
  EXPECT_TRUE(whole);
  // Requires several failed rounds, so the save was stopped at different amounts of memory and did
  // not succeed almost at once.
  EXPECT_GT(stopped, 3);
  SetStateProgressDialog(nullptr);
}
