/*
 * Turns search results into file trees for the file-select page. Page 4's controller holds the
 * quick search's records and either builds one chosen partition or runs the full scan over the
 * disk behind it. The scan's partitions, search controllers and carved-file container then pass to
 * page 8's controller, which shares its base class with page 7's. The controllers own these
 * records while view rows merely point at them, so Reset empties the view before it frees
 * anything. Device and recovery mode are asked back through m_pPrevious, which must be set before
 * results are handed over, since they are shown and saved at once.
 */
#include "app/controller/found_partition_controllers.h"

#include <cstring>
#include <vector>

#include "app/controller/disk_image_choice.h"
#include "app/controller/recovery_state_files.h"
#include "app/controller/save_controllers.h"
#include "app/advance_setting_dlg.h"
#include "app/diag_text.h"
#include "app/has_checkbox_prompt_dlg.h"
#include "app/main_frame.h"
#include "app/resource_text.h"
#include "app/wizard/build_directory_dlg.h"
#include "app/wizard/deleted_files_view.h"
#include "app/wizard/search_runs.h"
#include "platform/name_text.h"
#include "recovery/rescue_plan.h"
#include "res/resource.h"
#include "filesystem/file_node.h"
#include "scan/found_tree_builds.h"
#include "scan/outside_partitions.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/scan_settings.h"
#include "storage/unreadable_sectors.h"
#include "uicontrol/lostpartitioncontrol/found_partition_rows.h"
#include "uicontrol/public/public_api.h"

namespace {
void Inform(CWnd* owner, const CString& text) {
  if (owner)
    owner->MessageBox(text, "Lumaret", MB_OK | MB_ICONINFORMATION);
  else
    AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

// Gives root away: the file-select side owns it afterwards. The previous controller is set first
// because SetRootNode asks it for the recovery mode and may save the state of the run.
void ShowFileSelect(IWizardPageController* previous, CFileSystemNode* root) {
  CFileSelectController* select = CFileSelectController::GetInstance();
  select->SetPrevious(previous);
  select->SetRootNode(root);
  select->Show();
}

// Null when there is no controller or its selection is not a disk (kind 0), so callers can take
// any other selection as "no disk".
DISK_DEVICE_INFO* DiskOf(IWizardPageController* c) {
  if (!c) return nullptr;
  SELECTED_DEVICE d = c->GetSelectedDevice();
  return d.iKind == 0 ? static_cast<DISK_DEVICE_INFO*>(d.pRecord) : nullptr;
}

void FreeFoundList(SearchedPartitionList* list) {
  for (CSearchedPartitionInfo* p : *list) delete p;
  list->clear();
}
}  // namespace

// ---- the rows without a chooser window

void CFoundPartitionChoice::FillFoundPartitions(int tickLimit, const SearchedPartitionList& list) {
  ClearPartitions();
  for (const FOUND_PARTITION_INFO& row : MakeFoundPartitionRows(tickLimit, list)) {
    m_rows.push_back(row.lpUserData);
    // The count is taken before this row's tick is stored, so it covers the earlier rows alone.
    // With a limit of 1, once a row is ticked each later row is asked with a count of 1.
    m_checked.push_back(FoundRowStartsTicked(row, GetCheckedPartitionCount(), tickLimit));
  }
}

void CFoundPartitionChoice::AddRawFilesRow(uint64_t, uint64_t) {
  // The row's index is the size before it is added: after three partitions it is 3. Its record is
  // null and it starts unticked, which keeps m_rows and m_checked equally long. It has to follow
  // FillFoundPartitions, which clears the rows.
  m_iRawFilesRow = int(m_rows.size());
  m_rows.push_back(nullptr);
  m_checked.push_back(FALSE);
}

// The test for i >= 0 matters when there is no such row: m_iRawFilesRow is then -1, and an index
// of -1 would otherwise match it.
BOOL CFoundPartitionChoice::IsRawFilesRow(int i) { return i >= 0 && i == m_iRawFilesRow; }

void CFoundPartitionChoice::ClearPartitions() {
  m_rows.clear();
  m_checked.clear();
  m_iRawFilesRow = -1;
}

BOOL CFoundPartitionChoice::IsPartitionChecked(int i) {
  return i >= 0 && i < int(m_checked.size()) ? m_checked[size_t(i)] : FALSE;
}

int CFoundPartitionChoice::GetCheckedPartitionCount() {
  int n = 0;
  for (BOOL b : m_checked) n += b ? 1 : 0;
  return n;
}

// Null for an index out of range and also for the raw-files row, so a caller has to test the
// result or ask IsRawFilesRow first.
CSearchedPartitionInfo* CFoundPartitionChoice::GetPartitionRecord(int i) {
  return i >= 0 && i < int(m_rows.size()) ? static_cast<CSearchedPartitionInfo*>(m_rows[size_t(i)]) : nullptr;
}

// ---- page 4

CLostRecoveryPartitionDeviceSelectController* CLostRecoveryPartitionDeviceSelectController::GetInstance() {
  static CLostRecoveryPartitionDeviceSelectController instance;
  return &instance;
}

BOOL& CLostRecoveryPartitionDeviceSelectController::PromptFlag() {
  static BOOL flag = TRUE;
  return flag;
}

CLostRecoveryPartitionDeviceSelectController::CLostRecoveryPartitionDeviceSelectController()
    : m_pPrevious(nullptr), m_pPage(nullptr), m_pView(nullptr), m_bFullScan(FALSE), m_pChosen(nullptr) {}

CLostRecoveryPartitionDeviceSelectController::~CLostRecoveryPartitionDeviceSelectController() {
  // This object is a static and is destroyed at program exit, so the view is forgotten first to
  // keep Reset from calling into a window that may be gone.
  m_pView = nullptr;
  Reset();
}

RECOVERY_MODE CLostRecoveryPartitionDeviceSelectController::GetRecoveryMode() {
  return m_pPrevious ? m_pPrevious->GetRecoveryMode() : RECOVERY_MODE_NONE;
}

SELECTED_DEVICE CLostRecoveryPartitionDeviceSelectController::GetSelectedDevice() {
  // A chosen lost partition takes the place of the disk it was found on. Kind 2 tells the receiver
  // to read pRecord as a LOST_PARTITION_INFO.
  if (m_pChosen) {
    SELECTED_DEVICE d = {2, m_pChosen};
    return d;
  }
  if (m_pPrevious) return m_pPrevious->GetSelectedDevice();
  SELECTED_DEVICE none = {0, nullptr};
  return none;
}

// Asks the previous controller and not GetSelectedDevice, which would answer with the chosen
// partition and hide the disk.
DISK_DEVICE_INFO* CLostRecoveryPartitionDeviceSelectController::ChosenDisk() { return DiskOf(m_pPrevious); }

void CLostRecoveryPartitionDeviceSelectController::Show() {
  // With no partition to list, the page is skipped and the full scan starts at once. Anything that
  // calls Show with an empty list therefore starts a scan.
  if (m_lost.empty()) {
    RunFullScan();
    return;
  }
  SetCurrentControllerStatus(this);
  CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_LOST_PARTITION);
}

void CLostRecoveryPartitionDeviceSelectController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
  // The flag and the tick on the page are cleared together, so that the next visit does not show
  // one state and act on the other.
  SetFullScan(FALSE);
  if (m_pView) m_pView->UntickFullScan();
}

void CLostRecoveryPartitionDeviceSelectController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
  SetFullScan(FALSE);
  if (m_pView) m_pView->UntickFullScan();
}

void CLostRecoveryPartitionDeviceSelectController::Next() {
  if (m_bFullScan)
    RunFullScan();
  else
    BuildChosenPartition();
}

void CLostRecoveryPartitionDeviceSelectController::ShowAdvancedSettings() { RunAdvanceSettings(TRUE, TRUE); }

void CLostRecoveryPartitionDeviceSelectController::Reset() {
  // m_pChosen points at one of the records freed below, so it must not outlive them.
  m_pChosen = nullptr;
  // The rows point at the records about to go.
  if (m_pView) m_pView->RemoveAllRows();
  FreeLostPartitionList(&m_lost);
}

void CLostRecoveryPartitionDeviceSelectController::SetLostPartitions(LostPartitionList* list) {
  // splice moves the list's nodes, so each record keeps one owner and the caller's list ends up
  // empty. Records already in m_lost stay in front of the new ones.
  m_lost.splice(m_lost.end(), *list);
  LogLostPartitions(m_lost);
  FillLostPartitionRows();
  SaveRecoveryStates(this, nullptr);
}

void CLostRecoveryPartitionDeviceSelectController::FillLostPartitionRows() {
  if (!m_pView) return;
  m_pView->RemoveAllRows();
  for (LOST_PARTITION_INFO* r : m_lost) {
    // One byte longer than the stored label, with its own terminator, so a label that fills the
    // whole field still ends properly.
    char label[kLostPartitionLabelSize + 1];
    std::memcpy(label, r->szLabel, kLostPartitionLabelSize);
    label[kLostPartitionLabelSize] = 0;
    DEVICE_ROW row;
    row.iType = 3;
    // A member found names its array or group in full; it holds no file system of its own.
    if (r->nSource == kLostFromMdSuperblock || r->nSource == kLostFromLvmLabel) {
      // In two lines, the array or group first, so that the column holds it.
      std::string name = label;
      const size_t comma = name.find(", ");
      // The two characters of ", " become one line break: "array A, member 2" shows "array A"
      // above "member 2". A name without a comma stays on one line.
      if (comma != std::string::npos) name.replace(comma, 2, "\n");
      row.strName = name.c_str();
    } else {
      // What an assembled volume lacks goes below its name.
      std::string name = label;
      const size_t state = r->nSource == kLostFromAssembly ? name.find(" (") : std::string::npos;
      // For "data (degraded)" the blank is at 4, so the rest is a line break and "(degraded)" and
      // the name is cut to "data". The file system type then goes straight after the name, with
      // the state on the line below.
      const std::string rest = state == std::string::npos ? std::string() : "\n" + name.substr(state + 1);
      if (state != std::string::npos) name.erase(state);
      row.strName.Format("%s-%s%s", name.c_str(), (LPCSTR)FormatFileSystemType(r->fsType), rest.c_str());
    }
    row.u64Sectors = r->llSectorCount;
    row.strInfo = LostPartitionSourceText(r->nSource, r->fsType);  // where the search learnt of it
    // The row carries the record's address, which BuildChosenPartition reads back by index. The
    // rows must therefore be removed before the records are freed.
    row.pUser = r;
    m_pView->AddRow(row);
  }
}

void CLostRecoveryPartitionDeviceSelectController::BuildChosenPartition() {
  // Without a view the index is -1, which ends in the same request to select a partition as an
  // empty selection.
  const int index = m_pView ? m_pView->GetSelectedIndex() : -1;
  LOST_PARTITION_INFO* record = index >= 0 ? static_cast<LOST_PARTITION_INFO*>(m_pView->GetUserData(index)) : nullptr;
  if (!record) {
    Inform(m_pPage, LoadResourceText(IDS_SELECT_PARTITION));
    return;
  }
  if (!record->pDevice) {
    // A member of an array or a volume group is read through what it assembles into.
    Inform(m_pPage,
           "This is a member of a RAID array or an LVM volume group. Choose the row of the volume "
           "assembled from it (open the other members' disks or images first).");
    return;
  }
  // Set before the build, so that GetSelectedDevice names this partition when the file-select page
  // looks for its source, and SaveState can store which record was chosen.
  m_pChosen = record;
  LogInfo("Building directory tree on partition %d", index);
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(record->fsType, &cancelled, record->pDevice, 1);
  if (cancelled) {
    // A cancelled build may still hand back the part it had made. That part is freed, and the run
    // goes on as one that gave no tree.
    FreeFileTree(tree);
    tree = nullptr;
  }
  if (!tree) {
    LogRecoveryStep(4);
    AfxMessageBox("No files found!", MB_OK | MB_ICONINFORMATION);
    return;
  }
  CFileSystemNode* root = CreateRootNode();
  root->AddChild(tree);
  root->UpdateSelectionSummary();
  // PromptFlag returns a reference to a static, so a tick in the box silences the hint until the
  // program ends.
  if (PromptFlag()) {
    CHasCheckboxPromptDlg prompt("If the files you need are not found, go back and tick \"Full Scan\".", m_pPage);
    prompt.DoModal();
    if (prompt.m_bCheckBoxTicked) PromptFlag() = FALSE;
  }
  if (root->m_firstChild) {
    ShowFileSelect(this, root);
    return;
  }
  FreeFileTree(root);
  AfxMessageBox("No files found!", MB_OK | MB_ICONINFORMATION);
}

void CLostRecoveryPartitionDeviceSelectController::RunFullScan() {
  // A partition chosen earlier is dropped, so that GetSelectedDevice gives the disk again. Page 8
  // may ask for its source through this controller, and SourceDevice returns null for kind 2.
  m_pChosen = nullptr;
  SearchControllerList controllers;
  BuildSearchControllers(&controllers);
  CRawFileInfoContainer* container = new CRawFileInfoContainer;
  // The controllers put their results in the container, so it has to live at least as long as they
  // do.
  SetControllersResultTarget(controllers, container);
  DISK_DEVICE_INFO* disk = ChosenDisk();
  if (disk) LogSearchedDisk(disk, FALSE);
  IStorageDevice* device = disk ? disk->pDevice : nullptr;
  SearchedPartitionList found;
  RunIntelligentSearch(device, controllers, &found);
  // With no quick-search results page 4 has nothing to show, and going back to it would start the
  // scan again through Show. The next page is then linked to the controller before this one.
  IWizardPageController* previous = m_lost.empty() ? m_pPrevious : this;
  if (!found.empty()) {
    CLostRecoveryScanPartitionDeviceSelectController* page8 = CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
    page8->SetPrevious(previous);
    // Page 8 takes over the found records, the controllers and the container, which is why this
    // branch returns without freeing them. The previous controller is set first, because this call
    // already reads the source and saves the state.
    page8->SetPartitionLists(&found, &controllers, container);
    page8->Show();
    return;
  }
  LogRecoveryStep(11);
  CFileSystemNode* root = CreateRootNode();
  // No partition was found, so the tree is made from the carved files alone. The container is
  // freed after this build, and after the controllers that point at it.
  RunRawTreeBuild(root, container, device);
  root->UpdateSelectionSummary();
  DeleteSearchControllers(&controllers);
  delete container;
  if (root->m_firstChild) {
    ShowFileSelect(previous, root);
    return;
  }
  LogRecoveryStep(13);
  Inform(m_pPage, "Lumaret can not find any files on this device.");
  FreeFileTree(root);
}

BOOL CLostRecoveryPartitionDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  return SavePartitionList(writer, m_lost, m_pChosen);
}

BOOL CLostRecoveryPartitionDeviceSelectController::LoadState(IRSData* reader, IDIRBuildCallback*) {
  DISK_DEVICE_INFO* disk = ChosenDisk();
  // The records are read against the disk's device, so the previous controller must already be set
  // and restored. Without a disk the device passed is null.
  LoadPartitionList(&m_lost, &m_pChosen, disk ? disk->pDevice : nullptr, reader);
  TellAssembledReopen(m_pPage);
  LogLostPartitions(m_lost);
  FillLostPartitionRows();
  return 1;
}

// ---- pages 7 and 8

CScanPartitionDeviceSelectController::CScanPartitionDeviceSelectController(WIZARD_PAGE ePage, int iTickLimit)
    : m_ePage(ePage), m_iTickLimit(iTickLimit), m_pPage(nullptr), m_pView(nullptr), m_pContainer(nullptr),
      m_pPrevious(nullptr) {}

CScanPartitionDeviceSelectController::~CScanPartitionDeviceSelectController() {
  m_pView = nullptr;
  Reset();
}

// The tick limit of 1 lets one found partition start ticked on page 7; page 8 passes 4. It governs
// the starting ticks, while kMaxTickedFoundPartitions bounds what may be built.
CCompleteRecoveryScanPartitionDeviceSelectController::CCompleteRecoveryScanPartitionDeviceSelectController()
    : CScanPartitionDeviceSelectController(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, 1) {}

CCompleteRecoveryScanPartitionDeviceSelectController* CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance() {
  static CCompleteRecoveryScanPartitionDeviceSelectController instance;
  return &instance;
}

CLostRecoveryScanPartitionDeviceSelectController::CLostRecoveryScanPartitionDeviceSelectController()
    : CScanPartitionDeviceSelectController(WIZARD_PAGE_LOST_SCAN_PARTITION, 4) {}

CLostRecoveryScanPartitionDeviceSelectController* CLostRecoveryScanPartitionDeviceSelectController::GetInstance() {
  static CLostRecoveryScanPartitionDeviceSelectController instance;
  return &instance;
}

RECOVERY_MODE CScanPartitionDeviceSelectController::GetRecoveryMode() {
  return m_pPrevious ? m_pPrevious->GetRecoveryMode() : RECOVERY_MODE_NONE;
}

SELECTED_DEVICE CScanPartitionDeviceSelectController::GetSelectedDevice() {
  if (m_pPrevious) return m_pPrevious->GetSelectedDevice();
  SELECTED_DEVICE none = {0, nullptr};
  return none;
}

// The device the scan read: a disk's for kind 0, a partition's for kind 1. Null for any other kind
// or when nothing is selected, so callers have to allow for null.
IStorageDevice* CScanPartitionDeviceSelectController::SourceDevice() {
  SELECTED_DEVICE d = GetSelectedDevice();
  if (!d.pRecord) return nullptr;
  if (d.iKind == 0) return static_cast<DISK_DEVICE_INFO*>(d.pRecord)->pDevice;
  if (d.iKind == 1) return static_cast<PARTITION_DEVICE_INFO*>(d.pRecord)->pDevice;
  return nullptr;
}

void CScanPartitionDeviceSelectController::Show() {
  SetCurrentControllerStatus(this);
  CWizardSheet::GetInstance()->SetActivePage(m_ePage);
}

void CScanPartitionDeviceSelectController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

void CScanPartitionDeviceSelectController::Back() {
  const UINT text = m_ePage == WIZARD_PAGE_COMPLETE_SCAN_PARTITION ? IDS_RETURN_TO_DEVICES : IDS_LOST_RETURN_TO_DEVICES;
  const int answer = m_pPage ? m_pPage->MessageBox(LoadResourceText(text), "Lumaret", MB_YESNO | MB_ICONQUESTION)
                             : AfxMessageBox(LoadResourceText(text), MB_YESNO | MB_ICONQUESTION);
  // The question is asked because Reset throws the scan's results away; any answer but Yes leaves
  // the page and its records as they were.
  if (answer != IDYES) return;
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}

void CScanPartitionDeviceSelectController::ShowAdvancedSettings() { RunAdvanceSettings(FALSE, FALSE); }

void CScanPartitionDeviceSelectController::Reset() {
  // The chooser's rows and the layout's blocks point at these records.
  if (m_pView) m_pView->ClearPartitions();
  FreeFoundList(&m_found);
  // The controllers go before the container, which is their result target.
  DeleteSearchControllers(&m_controllers);
  delete m_pContainer;
  m_pContainer = nullptr;
}

void CScanPartitionDeviceSelectController::ShowSource() {
  if (!m_pView) return;
  SELECTED_DEVICE d = GetSelectedDevice();
  if (m_ePage == WIZARD_PAGE_COMPLETE_SCAN_PARTITION) {
    // Page 7 draws the layout of a partition and page 8 that of a disk. A selection of another
    // kind leaves the layout unset, but the rows are filled all the same.
    if (d.iKind == 1) m_pView->SetLayoutDevice(static_cast<PARTITION_DEVICE_INFO*>(d.pRecord));
  } else if (d.iKind == 0) {
    m_pView->SetLayoutDisk(static_cast<DISK_DEVICE_INFO*>(d.pRecord));
  }
  m_pView->FillFoundPartitions(m_iTickLimit, m_found);
  // The carved files that no found partition's tree holds.
  const uint64_t outside = CountHitsOutsidePartitions(m_pContainer, m_found);
  // The extra row appears when at least one carved file lies outside the found partitions and the
  // settings ask for raw files. It is added after FillFoundPartitions, since filling starts from
  // an empty list.
  if (outside > 0 && GetScanSettings()->RawSettings.bRecoverRawFiles) {
    IStorageDevice* source = SourceDevice();
    CFoundPartitionsCover cover(m_found);
    m_pView->AddRawFilesRow(outside, cover.UncoveredSectors(source ? source->GetTotalSectors() : 0));
    LogInfo("Raw Files outside partitions: %lu carved file(s)", static_cast<unsigned long>(outside));
  }
}

void CScanPartitionDeviceSelectController::SetPartitionLists(SearchedPartitionList* found,
                                                             SearchControllerList* controllers,
                                                             CRawFileInfoContainer* container) {
  HCURSOR old = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
  // The pointers are copied and the caller's lists cleared, so each object has one owner again.
  // Found partitions and controllers are added to those already held, while the container is
  // replaced.
  m_controllers.insert(m_controllers.end(), controllers->begin(), controllers->end());
  controllers->clear();
  m_found.insert(m_found.end(), found->begin(), found->end());
  found->clear();
  delete m_pContainer;
  m_pContainer = container;
  LogSearchedPartitions(m_found);
  ShowSource();
  // Comes last, because SaveState writes from the members set above.
  SaveRecoveryStates(this, nullptr);
  ::SetCursor(old);
}

void CScanPartitionDeviceSelectController::Next() { BuildCheckedPartitions(); }

void CScanPartitionDeviceSelectController::BuildCheckedPartitions() {
  const bool page7 = m_ePage == WIZARD_PAGE_COMPLETE_SCAN_PARTITION;
  if (m_found.empty()) {
    if (page7) Inform(m_pPage, LoadResourceText(IDS_SELECT_DEVICE));
    return;
  }
  int checked = 0;
  bool rawFiles = false;
  const int rowCount = m_pView ? m_pView->GetPartitionCount() : 0;
  for (int i = 0; i < rowCount; ++i) {
    if (!m_pView->IsPartitionChecked(i)) continue;
    // The raw-files row is kept out of the count: ticked alone it is enough to go on, and it does
    // not use up one of the allowed partitions.
    if (m_pView->IsRawFilesRow(i))
      rawFiles = true;
    else
      ++checked;
  }
  if (checked == 0 && !rawFiles) {
    Inform(m_pPage, LoadResourceText(page7 ? IDS_CHOOSE_PARTITION : IDS_LOST_CHOOSE_PARTITION));
    return;
  }
  if (checked > kMaxTickedFoundPartitions) {
    Inform(m_pPage, LoadResourceText(page7 ? IDS_TOO_MANY_PARTITIONS : IDS_LOST_TOO_MANY_PARTITIONS));
    return;
  }
  CFileSystemNode* root = CreateRootNode();
  IStorageDevice* source = SourceDevice();
  CWnd* main = GetMainWindow();
  bool cancelled = false;
  int built = 0;
  CBuildDirectoryDlg* shared = nullptr;
  CDIRBuildCallback* sharedCallback = nullptr;
  std::vector<std::pair<CSearchedPartitionInfo*, CFileSystemNode*>> trees;  // the found trees built
  // Page 7 shows one progress dialog for all its trees, page 8 a new one for each. When page 7 has
  // just the raw-files row ticked, no dialog is made here and neither loop below builds a tree.
  if (page7 && checked > 0) {
    shared = new CBuildDirectoryDlg;
    sharedCallback = new CDIRBuildCallback(shared);
    if (main) main->EnableWindow(FALSE);
    shared->Create(IDD_BUILD_DIRECTORY, nullptr);
    shared->ShowWindow(SW_SHOWNORMAL);
    shared->UpdateWindow();
  }
  // m_pView is not null here: without a view no row would have counted as ticked and the method
  // would have returned.
  const int rows = m_pView->GetPartitionCount();
  // Trees whose listing ran out of memory: the user is told once the builds are over.
  std::vector<uint64_t> shortLists;
  if (shared) {
    // The trees of the whole-disk scan are built side by side, those of
    // different kinds at once; the dialog follows the tree taken next.
    std::vector<CSearchedPartitionInfo*> chosen;
    for (int i = 0; i < rows; ++i) {
      CSearchedPartitionInfo* record =
          m_pView->IsPartitionChecked(i) && !m_pView->IsRawFilesRow(i) ? m_pView->GetPartitionRecord(i) : nullptr;
      if (!record) continue;
      LogInfo("Building directory tree on partition %d", i);
      chosen.push_back(record);
    }
    CUnreadableSectorsLog unreadable("building the directory trees");
    // A false result means the user cancelled. Each finished tree comes with k, its place in
    // chosen, which ties it to its record whatever the order in which the builds end.
    cancelled = !BuildFileSystemsSideBySide(m_controllers, chosen, source, 0, sharedCallback,
                                            [&](size_t k, CFileSystemNode* tree) {
                                              if (!tree) return;
                                              if (tree->m_outOfMemory) shortLists.push_back(tree->m_listedFiles);
                                              root->AddChild(tree);
                                              ++built;
                                              if (k < chosen.size()) trees.push_back({chosen[k], tree});
                                            });
  }
  // Runs the builds of page 8 one after another; the test of shared keeps page 7 from building its
  // trees a second time.
  for (int i = 0; i < rows && !cancelled && !shared; ++i) {
    CSearchedPartitionInfo* record =
        m_pView->IsPartitionChecked(i) && !m_pView->IsRawFilesRow(i) ? m_pView->GetPartitionRecord(i) : nullptr;
    if (!record) continue;
    LogInfo("Building directory tree on partition %d", i);
    CBuildDirectoryDlg* dlg = shared;
    CDIRBuildCallback* callback = sharedCallback;
    if (!page7) {
      dlg = new CBuildDirectoryDlg;
      callback = new CDIRBuildCallback(dlg);
      if (main) main->EnableWindow(FALSE);
      dlg->Create(IDD_BUILD_DIRECTORY, nullptr);
      dlg->ShowWindow(SW_SHOWNORMAL);
      dlg->UpdateWindow();
    }
    CFileSystemNode* tree = nullptr;
    {
      // The inner block ends the log object's life with this one build, before the dialog is
      // closed.
      CUnreadableSectorsLog unreadable("building the directory tree");
      tree = BuildFileSystemWithControllers(m_controllers, record, source, built, callback);
    }
    if (tree) {
      if (tree->m_outOfMemory) shortLists.push_back(tree->m_listedFiles);
      root->AddChild(tree);
      ++built;
      trees.push_back({record, tree});
    }
    // Asked after the tree was added to root, so a cancel during the last build also counts and
    // its tree is freed together with root.
    if (callback->CheckCancel() == -1) cancelled = true;
    if (!page7) {
      dlg->EndDialog(0);
      if (main) main->EnableWindow(TRUE);
      dlg->DestroyWindow();
      delete callback;
      delete dlg;
    }
  }
  if (shared) {
    shared->EndDialog(0);
    // The main window is enabled before the dialog is destroyed: a disabled window cannot be
    // activated, and Windows could bring another program to the front instead.
    if (main) main->EnableWindow(TRUE);
    shared->DestroyWindow();
    delete sharedCallback;
    delete shared;
  }
  if (cancelled) {
    // Frees the trees already added to root as well, so the pointers kept in trees must not be
    // used after this.
    FreeFileTree(root);
    return;
  }
  // The part listed stays usable: the user is told how far each listing got.
  for (uint64_t files : shortLists) AfxMessageBox(OutOfMemoryText(files).c_str(), MB_OK | MB_ICONWARNING);
  if (rawFiles) {
    // Built from all found partitions, ticked or not, as the count shown on the raw-files row was.
    // Leaving a partition unticked does not widen the area this row stands for.
    CFoundPartitionsCover cover(m_found);
    RunRawTreeBuild(root, m_pContainer, source, &cover);
  }
  root->UpdateSelectionSummary();
  if (root->m_firstChild) {
    // The report reads the nodes in trees, so it is made while this method still owns root;
    // ShowFileSelect gives root away.
    const CString unread = UnreadSectorsReport(source, trees);
    if (!unread.IsEmpty()) Inform(m_pPage, unread);
    ShowFileSelect(this, root);
    return;
  }
  FreeFileTree(root);
  AfxMessageBox("No files found!", MB_OK | MB_ICONINFORMATION);
}

CString UnreadSectorsReport(IStorageDevice* source,
                            const std::vector<std::pair<CSearchedPartitionInfo*, CFileSystemNode*>>& trees) {
  CSectorRangeList unread;
  // No list of unread sectors, or an empty one, gives an empty text, which the caller takes as
  // nothing to tell.
  if (!UnreadSectorsOf(source, &unread) || unread.SectorCount() == 0) return CString();
  struct Problem {
    CString name;
    const char* reason;
  };
  std::vector<Problem> problems;
  const size_t kMostNamed = 20;
  const char kVolumeOnUnreadSectors[] = "its file system's own data lies on sectors that were not read";
  const char kFileOnUnreadSectors[] = "its data lies on sectors that were not read";
  size_t more = 0;
  for (const auto& t : trees) {
    CSearchedPartitionInfo* p = t.first;
    // The volume itself is named when its metadata touches an unread sector, before its files are
    // looked at. A tree without a record skips this test but still has its files checked.
    if (p && VolumeMetadataTouchesSectors(source, static_cast<FS_TYPE>(p->m_nFileSystemType),
                                          p->m_u64PartitionStartSector, p->m_dwPartitionSectors, unread))
      problems.push_back({t.second->m_properties ? t.second->m_properties->GetName() : "", kVolumeOnUnreadSectors});
    for (CFileNode* f : FindFilesTouchingSectors(t.second, unread)) {
      // The limit holds back files and not volumes. With 18 entries named and 5 files touched, two
      // more are named and more ends at 3.
      if (problems.size() >= kMostNamed) {
        ++more;
        continue;
      }
      problems.push_back({f->m_properties->GetName(), kFileOnUnreadSectors});
    }
  }
  CString text;
  text.Format("%llu sectors of the disk were not read.", static_cast<unsigned long long>(unread.SectorCount()));
  LogInfo("%s", (LPCSTR)text);
  // Unread sectors that touch no built volume or file still give the first sentence, without a
  // list.
  if (problems.empty()) return text;
  for (const Problem& p : problems) LogInfo("only in part: %s (%s)", (LPCSTR)p.name, p.reason);
  text += " These can be recovered only in part:";
  // The box is ANSI: the names in its code page.
  for (const Problem& p : problems)
    text += "\r\n" + CString(NameToAnsi(p.name).c_str()) + ": only in part, " + p.reason;
  // Counts files alone, as volumes are never held back, so the wording "more files" fits.
  if (more) {
    CString rest;
    rest.Format("\r\n... and %llu more files.", static_cast<unsigned long long>(more));
    text += rest;
  }
  return text;
}

BOOL CScanPartitionDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  SaveSearchControllers(writer, m_controllers);
  // The section is written even without a container, then left empty. The order of controllers,
  // raw files and partitions is the one in which LoadState reads them back.
  if (writer->BeginSection(kRawFileInfoSection)) {
    if (m_pContainer) SaveRawFileInfos(m_pContainer, writer);
    writer->EndSection();
  }
  SaveSearchedPartitions(writer, m_found);
  return 1;
}

BOOL CScanPartitionDeviceSelectController::LoadState(IRSData* reader, IDIRBuildCallback*) {
  LoadSearchControllers(&m_controllers, reader, NewStoredSearchController);
  delete m_pContainer;
  m_pContainer = LoadRawFileInfos(reader);
  IStorageDevice* source = SourceDevice();
  // The loaded controllers are tied again to this run's container and source device. The container
  // is loaded first for that reason, and m_pPrevious must already lead to the restored selection.
  for (IFileSystemSearchController* c : m_controllers) {
    c->SetResultTarget(m_pContainer);
    c->SetDevice(source);
  }
  LoadSearchedPartitions(&m_found, reader);
  LogSearchedPartitions(m_found);
  // Fills the rows from the loaded records, so it follows both the partitions and the container
  // whose outside files it counts.
  ShowSource();
  return 1;
}
