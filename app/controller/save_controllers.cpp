/*
 * Takes a recovery from the ticked files to the saved result. Next on the file list hands the tree
 * and its totals to the CSaveFileController singleton, whose own Next checks the destination, runs
 * the saving dialog, keeps its outcome and shows CSaveResultController. Each controller holds a
 * pointer to the step before it: Back shows that step, while Home and GetRecoveryMode are passed
 * along the chain. The mode chosen in CRecoveryModeSelectController decides which device
 * controller judges the target drive and which device list receives a written image.
 */
#include "app/controller/save_controllers.h"

#include <cstring>

#include "app/controller/complete_device_controller.h"
#include "app/controller/delete_volume_controller.h"
#include "app/controller/found_partition_controllers.h"
#include "app/controller/lost_disk_controller.h"
#include "app/controller/recovery_mode_controller.h"
#include "app/diag_text.h"
#include "app/imagewizard/image_disk_master_dlg.h"
#include "app/main_frame.h"
#include "app/resource_text.h"
#include "app/wizard/destination_check.h"
#include "app/wizard/recovering_dlg.h"
#include "app/wizard/save_pages.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "res/resource.h"
#include "scan/partition_table_dump.h"
#include "storage/device_collection.h"
#include "storage/rescue_map.h"
#include "uicontrol/public/format_text.h"
#include "uicontrol/public/public_api.h"

const char kFailedReadsMapName[] = "Unreadable sectors.map";

const char kOfferFoundTableText[] =
    "Save the table of the partitions found as a text file beside the recovered files? The disk is not written; "
    "the file can be applied to the disk or a copy of it with sfdisk.";

// The text comes from the string resource; the one built into the message record stands in when
// the resource yields an empty string.
void ShowPathError(int iCode) {
  const DESTINATION_MESSAGE m = DestinationMessage(iCode);
  CString text = LoadResourceText(m.stringId);
  if (text.IsEmpty()) text = m.text;
  AfxMessageBox(text, MB_OK | m.icon);
}

// Only a path that starts with a drive letter is judged: "D:\out" goes to the mode's controller,
// while "\\server\share" has no colon in second place and gives FALSE. The default branch also
// serves a run with no mode chosen.
BOOL IsSourceDrive(const char* pszPath) {
  if (!pszPath || std::strlen(pszPath) < 2 || pszPath[1] != ':') return FALSE;
  switch (CRecoveryModeSelectController::GetInstance()->GetSelectedMode()) {
    case RECOVERY_MODE_DELETED:
      return CDeleteRecoveryPartitionDeviceSelectController::GetInstance()->IsDriveOnSource(pszPath);
    case RECOVERY_MODE_PARTITION:
      return CLostRecoveryDiskDeviceSelectController::GetInstance()->IsDriveOnSource(pszPath);
    default:
      return CCompleteRecoveryPartitionDeviceSelectController::GetInstance()->IsDriveOnSource(pszPath);
  }
}

void OpenWrittenImageInDeviceList(const CImageDiskMasterDlg& wizard, const char* title) {
  if (!wizard.bOpenInDeviceList) return;
  // The buffer is one byte longer than szImagePath and ends in a zero of its own, so a path that
  // fills the whole array is still terminated.
  char path[sizeof wizard.m_summary.szImagePath + 1];
  std::memcpy(path, wizard.m_summary.szImagePath, sizeof wizard.m_summary.szImagePath);
  path[sizeof wizard.m_summary.szImagePath] = 0;
  const uint64_t sectors = ImageRegionSectors(wizard.m_summary);
  switch (CRecoveryModeSelectController::GetInstance()->GetSelectedMode()) {
    case RECOVERY_MODE_DELETED:
      CDeleteRecoveryPartitionDeviceSelectController::GetInstance()->OpenImagePath(path);
      break;
    case RECOVERY_MODE_PARTITION: {
      CLostRecoveryDiskDeviceSelectController* disks = CLostRecoveryDiskDeviceSelectController::GetInstance();
      // A row is added only if a record could be made; a null record leaves the list as it was.
      if (DISK_DEVICE_INFO* r = disks->NewImageRecord(sectors, title, path)) disks->AddImageRow(r);
      break;
    }
    default: {
      CCompleteRecoveryPartitionDeviceSelectController* volumes =
          CCompleteRecoveryPartitionDeviceSelectController::GetInstance();
      if (PARTITION_DEVICE_INFO* r = volumes->NewImageRecord(sectors, title, path)) volumes->AddImageRow(r);
      break;
    }
  }
}

// ---- page 9: the window actions; the rest is in file_select_controller.cpp

void CFileSelectController::Show() {
  // Without a loaded tree the page now showing stays.
  if (m_pRoot) CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_FILE_SELECT);
}

void CFileSelectController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

void CFileSelectController::TellLoadedInPart(uint64_t files) {
  AfxMessageBox(OutOfMemoryText(files).c_str(), MB_OK | MB_ICONWARNING);
}

// Nothing is dropped until the user answers Yes. The wait cursor covers both the reset and the
// return to the previous page; SetCursor gives null when no cursor was set before, and the arrow
// is used then.
void CFileSelectController::Back() {
  if (AfxMessageBox(LoadResourceText(IDS_QUIT_SEARCHING), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  HCURSOR old = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
  ::SetCursor(old ? old : ::LoadCursor(nullptr, IDC_ARROW));
}

void CFileSelectController::Next() {
  FILE_SELECTION_SUMMARY summary;
  // Zeroed first, so that with no tree the count stays 0 and the user is asked to select files.
  std::memset(&summary, 0, sizeof summary);
  if (m_pRoot) m_pRoot->GetSelectionSummary(&summary);
  if (int(summary.checkedFiles) <= 0) {
    AfxMessageBox(LoadResourceText(IDS_SELECT_FILES), MB_OK | MB_ICONINFORMATION);
    return;
  }
  CSaveFileController* save = CSaveFileController::GetInstance();
  // The hand-over and the back link come before Show, so the page opens with this selection's size
  // and a reset target, and Back has somewhere to go.
  save->TakeSelection(m_pRoot, summary.checkedBytes, int(summary.checkedFiles));
  save->SetPrevious(this);
  save->Show();
}

// ---- page 6

CSaveFileController* CSaveFileController::GetInstance() {
  static CSaveFileController instance;
  return &instance;
}

// Only the pointer to the tree is kept, so the tree must outlive the save that Next runs from it.
// The totals live in the page and are dropped when no page is bound.
void CSaveFileController::TakeSelection(CFileSystemNode* pRoot, uint64_t u64Bytes, int iFiles) {
  m_pRoot = pRoot;
  if (m_pPage) {
    m_pPage->m_u64Required = u64Bytes;
    m_pPage->m_iTickedFiles = iFiles;
    m_pPage->ResetTarget();
  }
}

void CSaveFileController::Show() { CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_SAVE_FILE); }

void CSaveFileController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

// Reset is empty in this class, so the tree pointer and the results of the last save survive going
// back.
void CSaveFileController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}

RECOVERY_MODE CSaveFileController::GetRecoveryMode() {
  return m_pPrevious ? m_pPrevious->GetRecoveryMode() : RECOVERY_MODE_NONE;
}

// With two folders stored, 0 and 1 give a path; -1 and 2 give an empty string.
CString CSaveFileController::GetRecoveredPath(int n) {
  return n >= 0 && n < int(m_paths.size()) ? m_paths[size_t(n)] : CString();
}

// The checks run in order: path, source drive, trial write, encrypted files, free space. Each can
// return early, and the results of an earlier save are replaced only after the dialog has run.
void CSaveFileController::Next() {
  if (!m_pPage) return;
  const CString target = m_pPage->GetTargetPath();
  const std::string path = (LPCSTR)target;
  int code = CheckDestinationPath(path);
  if (code != DEST_OK) {
    ShowPathError(code);
    return;
  }
  if (IsSourceDrive(target) &&
      AfxMessageBox(LoadResourceText(IDS_SAME_DRIVE_CAUTION), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
    return;
  // Written only now, after the user agreed to the drive.
  code = TestDestinationWrite(path);
  if (code != DEST_OK) {
    ShowPathError(code);
    return;
  }
  FILE_SELECTION_SUMMARY summary;
  std::memset(&summary, 0, sizeof summary);
  // Asked of the tree again because TakeSelection passes no count of encrypted files.
  if (m_pRoot) m_pRoot->GetSelectionSummary(&summary);
  if (summary.checkedEncryptedFiles > 0) {
    char root[MAX_PATH] = {0};
    // When no root can be worked out for the target, the NTFS test is passed over and the save
    // goes on.
    if (GetRootPath(target, root, sizeof root) && !IsNTFSVolume(root)) {
      AfxMessageBox(LoadResourceText(IDS_ENCRYPTED_NEEDS_NTFS), MB_OK | MB_ICONINFORMATION);
      return;
    }
  }
  if (!m_pPage->CheckFreeSpace()) return;

  LogRecoveryStep(7);
  IStorageDevice* device = CFileSelectController::GetInstance()->GetSourceDevice();
  CRecoveringDlg dlg(m_pRoot, device, target, GetMainWindow());
  // The dialog's return value is not used: whatever it had counted when it closed is copied below,
  // before the local object goes away.
  dlg.DoModal();
  m_iRequested = dlg.m_iSelected;
  m_iRecovered = dlg.m_iRecovered.load();
  m_partialFiles = dlg.m_partialFiles;
  m_problems = dlg.m_problems.items;
  LogInfo("%d File are to be recovered, recovered %d", m_iRequested, m_iRecovered);
  if (m_partialFiles) LogInfo("%u of them only in part", static_cast<unsigned>(m_partialFiles));
  LogInfo("Files are saved in %s", (LPCSTR)target);
  // Emptied first, so folders of an earlier save do not mix with this one's.
  m_paths.clear();
  for (const CString& f : dlg.m_outputFolders) m_paths.push_back(f);
  // An empty return clears the map path left by an earlier save.
  m_strFailedReadsMap = SaveFailedReadsBeside(device, path).c_str();
  if (GetRecoveryMode() == RECOVERY_MODE_PARTITION) OfferFoundPartitionTable(path);
  CSaveResultController* result = CSaveResultController::GetInstance();
  result->SetPrevious(this);
  result->Show();
}

std::string SaveFailedReadsBeside(IStorageDevice* device, const std::string& folder) {
  std::string path = folder;
  // "D:\out" gains a separator and "D:\" does not get a second one. An empty folder leaves the
  // bare file name, which is relative to the current directory.
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += kFailedReadsMapName;
  uint64_t bad = 0;
  // A live disk read without imaging it first: what failed is kept as a
  // rescue map, so that an imaging run later leaves those sectors to its last passes.
  if (!SaveFailedReadsMap(device, path, "the disk the files were recovered from", &bad)) return std::string();
  LogInfo("%llu sector(s) of the source could not be read; they are listed in %s",
          static_cast<unsigned long long>(bad), path.c_str());
  return path;
}

// The partitions the quick search found, as a table file for sfdisk beside
// the recovered files, when the user wants it; the disk is never written.
void CSaveFileController::OfferFoundPartitionTable(const std::string& folder) {
  const LostPartitionList& lost = CLostRecoveryPartitionDeviceSelectController::GetInstance()->GetLostPartitions();
  const DISK_DEVICE_INFO* disk = CLostRecoveryDiskDeviceSelectController::GetInstance()->GetChosenRecord();
  // There is nothing to offer without a found partition, a chosen disk and its device.
  if (lost.empty() || !disk || !disk->pDevice) return;
  if (AfxMessageBox(kOfferFoundTableText, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += kFoundTableFileName;
  const int written = WriteFoundTableFile(path, disk->pDevice, lost);
  // A negative result means failure; zero or more is the number of partitions written.
  if (written < 0) {
    LogInfo("The partition table could not be saved in %s", path.c_str());
    return;
  }
  LogInfo("The partition table (%d partition(s)) is saved in %s", written, path.c_str());
}

// ---- page 5

CSaveResultController* CSaveResultController::GetInstance() {
  static CSaveResultController instance;
  return &instance;
}

void CSaveResultController::Show() { CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_SAVE_RESULT); }

void CSaveResultController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

// The save step still holds its tree, so the same selection can be saved again to another folder.
void CSaveResultController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}

// The question travels back through the save step to the file list; a broken link on the way gives
// RECOVERY_MODE_NONE.
RECOVERY_MODE CSaveResultController::GetRecoveryMode() {
  return m_pPrevious ? m_pPrevious->GetRecoveryMode() : RECOVERY_MODE_NONE;
}
