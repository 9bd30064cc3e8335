/*
 * Lists the volumes a user can undelete from, both those of the attached disks and those inside
 * opened image files, and carries the chosen one through to the file page. Show rescans the disks
 * into m_records and fills the view; Next unlocks the volume if needed, builds its tree, derives
 * the view of deleted files and hands that to CFileSelectController. Disk records live only until
 * the next rescan or Reset, while image records and their devices stay until the destructor. Rows
 * and m_pChosen are bare pointers into these records, so whatever frees records must also clear
 * them.
 */
#include "app/controller/delete_volume_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/advance_setting_dlg.h"
#include "app/bitlocker_key_dlg.h"
#include "app/controller/complete_device_controller.h"
#include "app/controller/disk_image_choice.h"
#include "app/resource_text.h"
#include "app/controller/save_controllers.h"
#include "app/diag_text.h"
#include "app/findsearch/file_filter.h"
#include "app/has_checkbox_prompt_dlg.h"
#include "app/main_frame.h"
#include "app/shell_dialogs.h"
#include "app/wizard/build_directory_dlg.h"
#include "app/wizard/deleted_files_view.h"
#include "app/wizard/same_drive.h"
#include "recovery/disk_image.h"
#include "recovery/state_sections.h"
#include "res/resource.h"
#include "storage/partition_table.h"
#include "storage/volume_device.h"
#include "storage/volumes/stacked_volume_collection.h"
#include "storage/volume_recognition.h"

namespace {

// Shown before the file page whenever a tree was built, until the user ticks the box;
// kNothingFound takes its place when the build gave no tree.
const char kNotFoundHint[] =
    "If the files you want are not found, the data may have been lost in some other way than deletion. "
    "Please try Tavrin Qarnwise.";
const char kNothingFound[] =
    "No files were found. Please try Tavrin Qarnwise; the help topic below tells why deleted files may be missing.";

}  // namespace

// The rows point into *records, so they hold only as long as that list is neither freed nor
// refilled.
std::vector<VOLUME_ROW> MakeVolumeRows(CCollectedPartitionDeviceInfoList* records) {
  std::vector<VOLUME_ROW> rows;
  for (PARTITION_DEVICE_INFO& r : *records) {
    const char letter = r.cDriveLetter;
    // A locked BitLocker volume is listed (its key is asked once it is chosen);
    // Windows itself cannot read it, so it is not asked whether it can.
    const bool locked = IsLockedBitLocker(r.pDevice);
    // A locked volume has no readable file system yet, so an unknown type alone must not drop it
    // here.
    if (r.fsType == FS_UNKNOWN && !locked) continue;
    if (letter) {
      CVolumeDevice test(letter);
      // A lettered volume must open in any case; the access test is left out for a locked one,
      // which would fail it.
      if (!test.IsOpen() || (!locked && !test.IsAccessible())) continue;
    } else {
      // Windows gives no letter to HFS+, APFS or ext volumes: they are read
      // through their partition, which must read.
      uint8_t first[kSectorSize];
      // The order matters: a missing device, then an empty one, is ruled out before sector 0 is
      // read as the proof that the partition answers.
      if (!r.pDevice || !r.pDevice->GetTotalSectors() || !r.pDevice->ReadSectors(first, 0, 1)) continue;
    }
    VOLUME_ROW row;
    // Floppy is tested first, so a record flagged both floppy and USB gets 0, not 6.
    row.iType = r.bFloppy ? 0 : r.bUsb ? 6 : 2;
    row.strName = VolumeRowName(r);  // '*' in place of a letter, as the whole-disk mode shows it
    // The whole count: volumes of 2 TiB and more do not fit 32 bits.
    row.u64Sectors = r.pDevice ? r.pDevice->GetTotalSectors() : 0;
    row.strInfo = VolumeRowInfo(r.szParentDisk, r.pDevice);
    row.pRecord = &r;
    rows.push_back(row);
  }
  return rows;
}

CDeleteRecoveryPartitionDeviceSelectController* CDeleteRecoveryPartitionDeviceSelectController::GetInstance() {
  static CDeleteRecoveryPartitionDeviceSelectController instance;
  return &instance;
}

// Handed out by reference so that Next can clear it; being static, the answer holds for the rest
// of the run and is not stored beyond it.
BOOL& CDeleteRecoveryPartitionDeviceSelectController::PromptFlag() {
  static BOOL flag = TRUE;
  return flag;
}

CDeleteRecoveryPartitionDeviceSelectController::CDeleteRecoveryPartitionDeviceSelectController()
    : m_pPage(nullptr), m_pView(nullptr), m_pVolumeTree(nullptr), m_pPrevious(nullptr), m_pChosen(nullptr) {}

CDeleteRecoveryPartitionDeviceSelectController::~CDeleteRecoveryPartitionDeviceSelectController() {
  Reset();
  // Image volumes are not touched by Reset, so they are released here, before the devices their
  // windows read through.
  for (PARTITION_DEVICE_INFO* r : m_imageVolumes) {
    // A device listed in m_imageDevices is left to the loop below, which would otherwise delete it
    // a second time. A lone BitLocker image or an assembled array is not listed there, so its
    // record is what deletes it.
    if (std::find(m_imageDevices.begin(), m_imageDevices.end(), r->pDevice) == m_imageDevices.end())
      delete r->pDevice;
    delete r;
  }
  for (IStorageDevice* d : m_imageDevices) delete d;
}

void CDeleteRecoveryPartitionDeviceSelectController::Show() {
  RefreshDeviceList();
  FreeVolumeTree();
  CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_DELETE_VOLUME);
}

void CDeleteRecoveryPartitionDeviceSelectController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

// Reset runs before the previous page is shown, so the disk records, the tree and the disks are
// gone by then; opened images stay for a later return.
void CDeleteRecoveryPartitionDeviceSelectController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}

SELECTED_DEVICE CDeleteRecoveryPartitionDeviceSelectController::GetSelectedDevice() {
  SELECTED_DEVICE d = {1, m_pChosen};
  return d;
}

void CDeleteRecoveryPartitionDeviceSelectController::FreeVolumeRecords() {
  // The chosen record survives only if it belongs to an image. One from m_records is about to be
  // freed, and GetSelectedDevice and IsDriveOnSource would otherwise be left with a dangling
  // pointer.
  if (std::find(m_imageVolumes.begin(), m_imageVolumes.end(), m_pChosen) == m_imageVolumes.end()) m_pChosen = nullptr;
  FreeCollectedDeviceInfos(&m_records);
}

void CDeleteRecoveryPartitionDeviceSelectController::FreeVolumeTree() {
  FreeFileTree(m_pVolumeTree);
  m_pVolumeTree = nullptr;
}

// Records are freed before the disks they were collected from; keep this order.
void CDeleteRecoveryPartitionDeviceSelectController::Reset() {
  FreeVolumeRecords();
  FreeVolumeTree();
  FreeDiskDevices(&m_disks);
}

void CDeleteRecoveryPartitionDeviceSelectController::RefreshDeviceList() {
  CWnd* main = GetMainWindow();
  // The scan can take a while, so the main window is disabled to keep the user from starting a
  // second action on records being replaced.
  if (main) main->EnableWindow(FALSE);
  CWaitingDlg waiting;
  const BOOL shown = waiting.Create(IDD_WAITING, main);
  FreeVolumeRecords();
  FreeDiskDevices(&m_disks);
  // The old rows still carry pointers to the records just freed, so they must go before anything
  // asks the view for its selection.
  if (m_pView) m_pView->RemoveAllRows();
  CollectDiskDevices(&m_disks);
  if (!m_disks.empty()) {
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&m_disks, &m_records);
  }
  // Enabled before the waiting window is destroyed: Windows would otherwise find the owner
  // disabled and could activate another program's window.
  if (main) main->EnableWindow(TRUE);
  if (shown) waiting.DestroyWindow();
  if (!m_disks.empty()) {
    OutputDebugStringA("collect device end");
    InitVolumeDeviceSelectCtrl();
    OutputDebugStringA("InitVolumeDeviceSelectCtrl end");
  }
  // Outside the test above, so opened images are listed even when no disk was found.
  AddImageVolumeRows();
}

void CDeleteRecoveryPartitionDeviceSelectController::AddImageVolumeRows() {
  if (!m_pView) return;
  for (PARTITION_DEVICE_INFO* r : m_imageVolumes) {
    VOLUME_ROW row;
    row.iType = 4;  // the disk image's picture
    // One byte more than the field, so that a label filling szLabel without a terminator still
    // ends properly in Format.
    char label[sizeof r->szLabel + 1];
    std::memcpy(label, r->szLabel, sizeof r->szLabel);
    label[sizeof r->szLabel] = 0;
    row.strName.Format("%s  (%s)", label, RowFileSystemName(*r));
    row.u64Sectors = r->pDevice ? r->pDevice->GetTotalSectors() : 0;
    row.strInfo = r->szParentDisk;
    row.pRecord = r;
    m_pView->AddRow(row);
  }
}

// True means the matter is settled, not that rows were added: when AssembleImageMembers has
// already told the user why, the caller must not add its own message.
bool CDeleteRecoveryPartitionDeviceSelectController::OpenImageMembers(const std::vector<CString>& paths) {
  bool told = false;
  std::vector<StackedVolume> volumes = AssembleImageMembers(paths, &told);
  if (told) return true;
  std::vector<PARTITION_DEVICE_INFO*> found = MakeStackedVolumeRecords(volumes, VOLUME_ROW_VOLUME);
  if (found.empty()) return false;
  ShowImageVolumes(found);
  return true;
}

// The volumes an image gave join the list, the first of them selected.
void CDeleteRecoveryPartitionDeviceSelectController::ShowImageVolumes(
    const std::vector<PARTITION_DEVICE_INFO*>& found) {
  // Needs a non-empty list, since its first record is selected below; the callers check that.
  m_imageVolumes.insert(m_imageVolumes.end(), found.begin(), found.end());
  if (!m_pView) return;
  m_pView->RemoveAllRows();
  // Rebuilt from the records already held, without a new disk scan; the disks' rows come first,
  // then those of all images.
  InitVolumeDeviceSelectCtrl();
  AddImageVolumeRows();
  m_pView->SelectRecord(found.front());
}

void CDeleteRecoveryPartitionDeviceSelectController::OpenImageFile() {
  std::vector<CString> paths;
  if (!ChooseDiskImageFiles(m_pPage, &paths)) return;
  // Several images are the members of arrays or volume groups.
  if (paths.size() > 1) {
    if (!OpenImageMembers(paths)) AfxMessageBox(LoadResourceText(IDS_IMAGE_NO_VOLUME), MB_OK | MB_ICONINFORMATION);
    return;
  }
  OpenImagePath(paths.front());
}

void CDeleteRecoveryPartitionDeviceSelectController::OpenImagePath(const CString& path) {
  // An image opened before is not opened twice: its first row is selected instead. Paths are
  // compared as text, so another spelling of the same file counts as a new image.
  for (size_t i = 0; i < m_imagePaths.size(); ++i)
    if (m_imagePaths[i] == static_cast<LPCSTR>(path)) {
      for (PARTITION_DEVICE_INFO* r : m_imageVolumes)
        if (r->pDevice && std::strcmp(r->szParentDisk, path) == 0 && m_pView) {
          m_pView->SelectRecord(r);
          break;
        }
      return;
    }
  std::string problem, note;
  IStorageDevice* image = OpenDiskImageFile(path, &problem, &note);
  if (!image) {
    // The probe tells a missing part of the program's own multi-part image from a bad file: the
    // first shows its problem text alone, the second puts the general "invalid" text in front.
    CImageFileDeviceWithDecompress probe(IsOwnImagePath(path) ? static_cast<LPCSTR>(path) : nullptr);
    if (IsOwnImagePath(path) && probe.IsPartMissing())
      AfxMessageBox(CString(problem.c_str()), MB_OK);
    else
      AfxMessageBox(
          LoadResourceText(IDS_IMAGE_INVALID) + (problem.empty() ? CString() : CString("\r\n\r\n") + problem.c_str()),
          MB_OK);
    return;
  }
  if (!note.empty()) AfxMessageBox(CString(note.c_str()), MB_OK | MB_ICONINFORMATION);
  // A volume at sector 0 is the image's one volume; else the partitions of
  // its table (the backup GPT when nothing else is left of it).
  const std::string title = DiskImageTitle(path);
  // Tested before the partition table, since a volume image has no table to list. The record takes
  // the image itself as its device, which is why it is not added to m_imageDevices.
  if (IsBitLockerVolume(image, 0)) {
    // The image of one BitLocker volume: one row over the image, locked until chosen.
    PARTITION_DEVICE_INFO* r = NewLockedVolumeRecord(image, title.c_str(), path);
    m_imagePaths.push_back(static_cast<LPCSTR>(path));
    ShowImageVolumes(std::vector<PARTITION_DEVICE_INFO*>(1, r));
    return;
  }
  BasicPartitionList table;
  EnumerateDiskPartitions(image, &table);
  if (table.empty()) EnumerateGptPartitions(image, &table);
  std::vector<PARTITION_DEVICE_INFO*> found;
  int number = 0;
  for (BASIC_PARTITION_RECORD* e : table) {
    // Counts each table entry, skipped ones too, so the label keeps the table's position: if
    // entries 1 and 2 are passed over, the third is still "Partition 3".
    ++number;
    if (!e->pDevice) continue;
    const RecognizedVolume v = RecognizeVolume(e->pDevice, 0);
    if (IsBitLockerVolume(e->pDevice, 0)) {
      char label[64];
      std::snprintf(label, sizeof label, "%s: Partition %d", title.c_str(), number);
      found.push_back(NewLockedVolumeRecord(e->pDevice, label, path));
      // The record owns the window now; cleared here so that freeing the table does not take it
      // away.
      e->pDevice = nullptr;
      continue;
    }
    if (v.type == FS_UNKNOWN || v.type == FS_RAW) continue;
    PARTITION_DEVICE_INFO* r = new PARTITION_DEVICE_INFO;
    // Zeroed as a whole, so the letter and the floppy and USB flags read as absent.
    std::memset(r, 0, sizeof *r);
    r->nKind = VOLUME_ROW_VOLUME;
    r->pDevice = e->pDevice;
    e->pDevice = nullptr;
    r->fsType = v.type;
    // A volume that starts at 0 and spans the image is the image, so it gets the title without a
    // partition number.
    if (e->llStartSector == 0 && e->llSectorCount >= image->GetTotalSectors())
      std::snprintf(r->szLabel, sizeof r->szLabel, "%s", title.c_str());
    else
      std::snprintf(r->szLabel, sizeof r->szLabel, "%s: Partition %d", title.c_str(), number);
    std::snprintf(r->szParentDisk, sizeof r->szParentDisk, "%s", static_cast<LPCSTR>(path));
    found.push_back(r);
  }
  // Frees the windows no record took, and does so before the image they read may be deleted below.
  FreeBasicPartitionList(&table, true);
  if (found.empty()) {
    delete image;
    // One member that reads alone (a mirror, a physical volume).
    if (!OpenImageMembers(std::vector<CString>(1, path)))
      AfxMessageBox(LoadResourceText(IDS_IMAGE_NO_VOLUME), MB_OK | MB_ICONINFORMATION);
    return;
  }
  m_imageDevices.push_back(image);
  // Remembered only once it has given rows, so an image that failed can be tried again.
  m_imagePaths.push_back(static_cast<LPCSTR>(path));
  ShowImageVolumes(found);
}

void CDeleteRecoveryPartitionDeviceSelectController::InitVolumeDeviceSelectCtrl() {
  if (!m_pView) return;
  for (const VOLUME_ROW& row : MakeVolumeRows(&m_records)) m_pView->AddRow(row);
}

// TRUE only means not cancelled: the tree may still be null, which Next treats as nothing found. A
// tree from a cancelled build is freed, never kept.
BOOL CDeleteRecoveryPartitionDeviceSelectController::BuildVolumeTree(PARTITION_DEVICE_INFO* pRecord) {
  FreeVolumeTree();
  int cancelled = 0;
  CFileSystemNode* tree = RunDirectoryBuild(pRecord->fsType, &cancelled, pRecord->pDevice, 0);
  if (cancelled) {
    FreeFileTree(tree);
    return FALSE;
  }
  m_pVolumeTree = tree;
  return TRUE;
}

void CDeleteRecoveryPartitionDeviceSelectController::Next() {
  PARTITION_DEVICE_INFO* chosen = m_pView ? m_pView->GetSelectedRecord() : nullptr;
  if (!chosen) {
    CString text;
    text.LoadString(IDS_SELECT_PARTITION);
    AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (IsLockedBitLocker(chosen->pDevice)) {
    // Its key first; cancelled, the volume stays locked and listed.
    if (!UnlockBitLockerDevice(&chosen->pDevice, m_pPage) || IsLockedBitLocker(chosen->pDevice)) return;
    // The type could not be known while locked, so it is read again through the unlocked device;
    // an empty label leaves the row's earlier text in place.
    const RecognizedVolume v = RecognizeVolume(chosen->pDevice, 0);
    chosen->fsType = v.type;
    if (v.label[0]) {
      std::memcpy(chosen->szLabel, v.label, sizeof chosen->szLabel);
      chosen->szLabel[sizeof chosen->szLabel - 1] = 0;
    }
    if (v.type == FS_UNKNOWN) {
      AfxMessageBox(LoadResourceText(IDS_IMAGE_NO_VOLUME), MB_OK | MB_ICONINFORMATION);
      return;
    }
  }
  // Set only after the unlocking succeeded, and kept if the build is then cancelled.
  m_pChosen = chosen;
  CFileSystemNode* root = CreateRootNode();
  LogSearchedDevice(chosen, TRUE);
  if (!BuildVolumeTree(chosen)) {
    // The three step numbers tell the outcomes apart: 3 for a cancelled build, 5 for a tree, 4 for
    // none.
    LogRecoveryStep(3);
    FreeFileTree(root);
    return;
  }
  if (m_pVolumeTree) {
    LogRecoveryStep(5);
    CFileStateFilter filter;
    // The view is made from m_pVolumeTree, which stays held here after the file page opens and is
    // freed by the next Show, Reset or build.
    CFileSystemNode* view = BuildDeletedFilesTree(m_pVolumeTree, &filter);
    FILE_SYSTEM_ROOT_INFO info;
    root->GetRootInfo(&info);
    info.viewKind = ROOT_VIEW_SHARED;
    root->SetRootInfo(&info);
    uint64_t start = 0;
    int spc = 1;
    view->GetFileSystemInfo(&start, &spc);
    // The file system's start, cluster size and type are copied up, so that the root answers for
    // them like the view below it.
    root->SetFileSystemInfo(start, spc);
    root->SetFileSystemType(view->GetFileSystemType());
    root->AddChild(view);
    root->UpdateSelectionSummary();
  } else {
    LogRecoveryStep(4);
  }
  if (root->m_firstChild) {
    // Once per Next, while the user has not asked to stop it.
    if (PromptFlag()) {
      CHasCheckboxPromptDlg prompt(kNotFoundHint, m_pPage);
      prompt.DoModal();
      if (prompt.m_bCheckBoxTicked) PromptFlag() = FALSE;
    }
    CFileSelectController* select = CFileSelectController::GetInstance();
    select->SetPrevious(this);
    // From here the root belongs to the file page's side and is not freed here; the cancelled and
    // empty ways out free it themselves.
    select->SetRootNode(root);
    select->Show();
    return;
  }
  FreeFileTree(root);
  CHasCheckboxPromptDlg prompt(kNothingFound, m_pPage);
  prompt.m_bHideCheckBox = TRUE;
  prompt.DoModal();
}

BOOL CDeleteRecoveryPartitionDeviceSelectController::IsDriveOnSource(const char* pszPath) {
  return IsPathOnSourceVolume(pszPath, m_pChosen, &m_records);
}

void CDeleteRecoveryPartitionDeviceSelectController::ShowAdvancedSettings() { RunAdvanceSettings(TRUE, TRUE); }
