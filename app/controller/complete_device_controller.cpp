/*
 * Lists volumes, opened images and the previous result as rows, and scans the one picked.
 * RefreshDeviceList collects disks and volumes and rebuilds the rows; each row carries its
 * record's address in pUser, which Next reads back and passes to RunCompleteRecovery. That step
 * may swap in an assembled array volume, unlocks BitLocker, searches for partitions and hands page
 * 7 the results, or falls back to a tree of carved files. Volume records last until the next
 * refresh or Reset, while image records stay in m_images and own their devices. m_pChosen and
 * m_pSelected only borrow from these two lists, so they are cleared before what they point to is
 * freed.
 */
#include "app/controller/complete_device_controller.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <new>

#include "app/controller/disk_image_choice.h"
#include "recovery/assembled_volumes.h"
#include "scan/lost_stacked_rows.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/stacked_volume_collection.h"
#include "app/controller/found_partition_controllers.h"
#include "app/controller/recovery_state_files.h"
#include "app/controller/save_controllers.h"
#include "app/advance_setting_dlg.h"
#include "app/bitlocker_key_dlg.h"
#include "storage/volumes/bitlocker_disk_view.h"
#include "app/diag_text.h"
#include "app/imagewizard/image_disk_master_dlg.h"
#include "app/imagewizard/open_disk_image_dlg.h"
#include "app/main_frame.h"
#include "app/resource_text.h"
#include "app/shell_dialogs.h"
#include "app/wizard/deleted_files_view.h"
#include "app/wizard/same_drive.h"
#include "app/wizard/search_runs.h"
#include "platform/afx/afxdlgs.h"
#include "recovery/disk_image.h"
#include "res/resource.h"
#include "storage/images/virtual_disk.h"
#include "storage/partition_device.h"
#include "storage/volume_device.h"
#include "storage/volume_recognition.h"
#include "storage/volumes/bitlocker_unlock.h"

// Without a source text the info is the bare parent disk. With one it follows after two spaces, so
// "Disk 1" and "abc" give "Disk 1  (abc)".
CString VolumeRowInfo(const char* parentDisk, IStorageDevice* device) {
  const std::string source = TableSourceOf(device);
  if (source.empty()) return CString(parentDisk);
  return CString((std::string(parentDisk) + "  (" + source + ")").c_str());
}

// The lock test comes before fsType because NewLockedVolumeRecord stores FS_UNKNOWN; going by the
// type alone would lose the BitLocker name.
const char* RowFileSystemName(const PARTITION_DEVICE_INFO& r) {
  if (IsLockedBitLocker(r.pDevice)) return "BitLocker";
  return GetFileSystemTypeName(r.fsType);
}

PARTITION_DEVICE_INFO* NewLockedVolumeRecord(IStorageDevice* device, const char* title, const char* path) {
  PARTITION_DEVICE_INFO* r = new PARTITION_DEVICE_INFO;
  // Zeroing leaves the drive letter 0, which VolumeRowName shows as '*', and the floppy and USB
  // flags clear.
  std::memset(r, 0, sizeof *r);
  r->nKind = VOLUME_ROW_VOLUME;
  r->pDevice = device;
  r->fsType = FS_UNKNOWN;
  BitLockerMetadata m;
  // Metadata that does not read still gives a row: the label then ends in plain "BitLocker" after
  // the title. snprintf cuts a label too long for its field and keeps it terminated.
  const std::string what = ReadBitLockerMetadata(device, 0, &m) ? BitLockerRowText(m) : std::string("BitLocker");
  std::snprintf(r->szLabel, sizeof r->szLabel, "%s %s", title, what.c_str());
  std::snprintf(r->szParentDisk, sizeof r->szParentDisk, "%s", path);
  return r;
}

CString VolumeRowName(const PARTITION_DEVICE_INFO& r) {
  // The label field may be filled to its last byte with no terminator, so it is copied into a
  // buffer one byte longer and ended there. A locked volume without a letter, labelled "Data",
  // becomes "* : Data  (BitLocker)".
  char label[sizeof r.szLabel + 1];
  std::memcpy(label, r.szLabel, sizeof r.szLabel);
  label[sizeof r.szLabel] = 0;
  CString name;
  name.Format("%c : %s  (%s)", r.cDriveLetter ? r.cDriveLetter : '*', label, RowFileSystemName(r));
  return name;
}

// Null means the record could not be allocated; the device is then untouched and still the
// caller's to delete.
PARTITION_DEVICE_INFO* NewRawImageRecord(const char* path, IStorageDevice* device) {
  PARTITION_DEVICE_INFO* r = new (std::nothrow) PARTITION_DEVICE_INFO;
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->nKind = VOLUME_ROW_RAW_IMAGE;
  r->pDevice = device;
  // The name moves past each separator of either kind, so it ends after the last one:
  // "C:\img/a.dd" gives "a.dd". A text without separators is used whole.
  const char* name = path ? path : "";
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  CopyRowText(VolumeImageTitle(r), kRowTextSize, (std::string(name) + ImageSnapshotSuffix(path)).c_str());
  CopyRowText(VolumeImagePath(r), kRowTextSize, path);
  SetVolumeImageSectors(r, device ? device->GetTotalSectors() : 0);
  return r;
}

// The instance is built on the first call and destroyed at program exit, which is when its
// destructor frees the image records.
CCompleteRecoveryPartitionDeviceSelectController* CCompleteRecoveryPartitionDeviceSelectController::GetInstance() {
  static CCompleteRecoveryPartitionDeviceSelectController instance;
  return &instance;
}

CCompleteRecoveryPartitionDeviceSelectController::CCompleteRecoveryPartitionDeviceSelectController()
    : m_pPage(nullptr),
      m_pView(nullptr),
      m_pPrevious(nullptr),
      m_pSelected(nullptr),
      m_nNextImageId(0),
      m_pChosen(nullptr),
      m_pRawImage(nullptr),
      m_bReplaced(false) {}

// Reset spares the image records, so they need the separate call here. The raw image pointer is
// only an alias into that list and is not deleted again.
CCompleteRecoveryPartitionDeviceSelectController::~CCompleteRecoveryPartitionDeviceSelectController() {
  Reset();
  FreeImageRecords();
  FreeRawImageRecord();
}

CWnd* CCompleteRecoveryPartitionDeviceSelectController::MessageOwner() { return m_pPage; }

void CCompleteRecoveryPartitionDeviceSelectController::Show() {
  // Done on the first Show only, since the flag is not cleared again. It is set before the call,
  // so a nested Show would not repeat the step.
  if (!m_bReplaced) {
    m_bReplaced = true;
    ReplaceLastRecoveryStates(this);
  }
  SetCurrentControllerStatus(this);
  RefreshDeviceList();
  CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_COMPLETE_DEVICE);
}

// The images opened stay in the list for the rest of the run.
void CCompleteRecoveryPartitionDeviceSelectController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

void CCompleteRecoveryPartitionDeviceSelectController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}

// The record is null until a row is chosen, and again once a chosen volume record has been freed.
SELECTED_DEVICE CCompleteRecoveryPartitionDeviceSelectController::GetSelectedDevice() {
  SELECTED_DEVICE d = {1, m_pChosen};
  return d;
}

// A chosen volume lives in m_records and would dangle after the free, so the choice is dropped
// first. A choice found in m_images is kept, because those records survive. m_pSelected is dropped
// in both cases; HasSelection reads it again from the view.
void CCompleteRecoveryPartitionDeviceSelectController::FreeVolumeRecords() {
  if (m_pChosen && std::find(m_images.begin(), m_images.end(), m_pChosen) == m_images.end()) m_pChosen = nullptr;
  m_pSelected = nullptr;
  FreeCollectedDeviceInfos(&m_records);
}

void CCompleteRecoveryPartitionDeviceSelectController::FreeRawImageRecord() {
  // The record is one of the image rows, which own it.
  m_pRawImage = nullptr;
}

void CCompleteRecoveryPartitionDeviceSelectController::ShowAdvancedSettings() { RunAdvanceSettings(TRUE, TRUE); }

void CCompleteRecoveryPartitionDeviceSelectController::Reset() {
  // The volume records were collected from the disks, so they go before them, in the same order as
  // in RefreshDeviceList.
  FreeVolumeRecords();
  FreeDiskDevices(&m_disks);
  // The image records live until the program ends; a reset of the list
  // (also between two scans) does not end them.
  if (m_pChosen && std::find(m_images.begin(), m_images.end(), m_pChosen) == m_images.end()) m_pChosen = nullptr;
}

// Deletes each device with its record, after dropping the pointers that refer to it. Rows already
// on the view keep the old addresses in pUser, so a caller that leaves the view in use has to
// remove those rows as well.
void CCompleteRecoveryPartitionDeviceSelectController::FreeImageRecords() {
  for (PARTITION_DEVICE_INFO* r : m_images) {
    if (m_pChosen == r) m_pChosen = nullptr;
    if (m_pSelected == r) m_pSelected = nullptr;
    delete r->pDevice;
    delete r;
  }
  m_images.clear();
  m_pRawImage = nullptr;
}

// The row order is fixed here: previous result, volumes, images. Every volume record is replaced,
// so a volume pointer taken before this call must not be used after it.
void CCompleteRecoveryPartitionDeviceSelectController::RefreshDeviceList() {
  CWnd* main = GetMainWindow();
  if (main) main->EnableWindow(FALSE);
  CWaitingDlg waiting;
  const BOOL shown = waiting.Create(IDD_WAITING, main);
  FreeVolumeRecords();
  FreeDiskDevices(&m_disks);
  // The old rows still carry the addresses of the records just freed, so they are removed before
  // the new collection starts.
  if (m_pView) m_pView->RemoveAllRows();
  CollectDiskDevices(&m_disks);
  if (!m_disks.empty())
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&m_disks, &m_records);
  // The box goes on both paths; the previous result and the images need no disk.
  if (main) main->EnableWindow(TRUE);
  // The main window is enabled before its box is destroyed; in the other order Windows would find
  // the owner disabled and could activate another program's window.
  if (shown) waiting.DestroyWindow();
  AddPreviousRecoveryRow();
  if (!m_disks.empty()) InitVolumeDeviceSelectCtrl();
  for (PARTITION_DEVICE_INFO* r : m_images) AddImageRow(r);
}

void CCompleteRecoveryPartitionDeviceSelectController::AddPreviousRecoveryRow() {
  char info[kResultInfoSize];
  // Nothing is added when no earlier result can be read.
  if (!m_pView || !GetResultInfo(this, info)) return;
  DEVICE_ROW row;
  row.iType = 5;
  row.strName = LoadResourceText(IDS_PREVIOUS_RECOVERY);
  row.u64Sectors = 0;
  row.strInfo = info;
  // The null record is what marks this row: Next takes a selected row without one as the request
  // to restore the previous run.
  row.pUser = nullptr;
  m_pView->AddRow(row);
}

void CCompleteRecoveryPartitionDeviceSelectController::InitVolumeDeviceSelectCtrl() {
  if (!m_pView) return;
  const DWORD start = ::GetTickCount();
  // Rows point at the elements of m_records themselves, hence the loop by reference. The list must
  // not be refilled while these rows are shown.
  for (PARTITION_DEVICE_INFO& r : m_records) {
    DEVICE_ROW row;
    // Floppy is tested first, so a record with both flags set gets type 0, not 6.
    row.iType = r.bFloppy ? 0 : r.bUsb ? 6 : 2;
    row.strName = VolumeRowName(r);
    row.u64Sectors = r.pDevice ? r.pDevice->GetTotalSectors() : 0;
    char parent[sizeof r.szParentDisk + 1];
    std::memcpy(parent, r.szParentDisk, sizeof r.szParentDisk);
    parent[sizeof r.szParentDisk] = 0;
    row.strInfo = VolumeRowInfo(parent, r.pDevice);
    row.pUser = &r;
    m_pView->AddRow(row);
  }
  TraceElapsedTime("InitVolumeDeviceSelectCtrl", start);
}

void CCompleteRecoveryPartitionDeviceSelectController::AddImageRow(PARTITION_DEVICE_INFO* pRecord) {
  // With no view the record is merely not shown; it stays in m_images and gets its row at the next
  // refresh.
  if (!m_pView || !pRecord) return;
  DEVICE_ROW row;
  row.iType = 4;
  char title[kRowTextSize + 1];
  std::memcpy(title, VolumeImageTitle(pRecord), kRowTextSize);
  title[kRowTextSize] = 0;
  row.strName = LoadResourceText(IDS_IMAGE_FILE_PREFIX) + title;
  row.u64Sectors = GetVolumeImageSectors(pRecord);
  // Only an assembled volume has a recipe, and its description fills the info column. Other images
  // leave the column empty.
  if (const AssembledVolumeRecipe* recipe = AssembledVolumeRecipeOf(pRecord->pDevice))
    row.strInfo = recipe->description.c_str();
  row.pUser = pRecord;
  m_pView->AddRow(row);
}

// Opens the image and adds its record to m_images, which owns it from then on. No row is added:
// CreateDiskImage and OpenDiskImage call AddImageRow themselves, while OpenImagePath goes straight
// to the scan.
PARTITION_DEVICE_INFO* CCompleteRecoveryPartitionDeviceSelectController::NewImageRecord(uint64_t sectors,
                                                                                         const char* title,
                                                                                         const char* path) {
  if (!path) return nullptr;
  // The comparison stops at the field size because the stored path is cut to it and need not be
  // terminated.
  for (PARTITION_DEVICE_INFO* r : m_images)
    if (std::strncmp(VolumeImagePath(r), path, kRowTextSize) == 0) {
      AfxMessageBox(LoadResourceText(IDS_IMAGE_ALREADY_OPEN), MB_OK);
      return nullptr;
    }
  std::string problem;
  IStorageDevice* device = OpenCompressedImageDevice(path, &problem);
  if (!device) {
    // The fixed text, then which file is wrong and how.
    AfxMessageBox(LoadResourceText(IDS_IMAGE_INVALID) + (problem.empty() ? CString() : CString("\r\n\r\n") + problem.c_str()),
                  MB_OK);
    return nullptr;
  }
  PARTITION_DEVICE_INFO* r = new (std::nothrow) PARTITION_DEVICE_INFO;
  if (!r) {
    // No record has taken the device over yet, so it is deleted here.
    delete device;
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->nKind = VOLUME_ROW_IMAGE;
  r->pDevice = device;
  // The id is taken only after the device and record exist, so a failed open uses up no number.
  SetVolumeImageId(r, m_nNextImageId++);
  CopyRowText(VolumeImageTitle(r), kRowTextSize, title);
  SetVolumeImageSectors(r, sectors);
  CopyRowText(VolumeImagePath(r), kRowTextSize, path);
  m_images.push_back(r);
  return r;
}

void CCompleteRecoveryPartitionDeviceSelectController::CreateDiskImage() {
  // HasSelection must run first: it sets m_pSelected, which the other tests read. Only volume rows
  // can be imaged, not images or the previous result.
  if (!HasSelection() || m_pSelected->nKind != VOLUME_ROW_VOLUME || !m_pSelected->pDevice) return;
  const CString title = VolumeRowName(*m_pSelected);
  CImageDiskMasterDlg dlg(BitLockerCiphertextOf(m_pSelected->pDevice), title, 255, m_pPage);
  dlg.DoModal();
  // The new image joins the list only if the dialog asked for it, with the source volume's row
  // name as its title.
  if (!dlg.bOpenInDeviceList) return;
  const uint64_t sectors = ImageRegionSectors(dlg.m_summary);
  char path[sizeof dlg.m_summary.szImagePath + 1];
  std::memcpy(path, dlg.m_summary.szImagePath, sizeof dlg.m_summary.szImagePath);
  path[sizeof dlg.m_summary.szImagePath] = 0;
  if (PARTITION_DEVICE_INFO* r = NewImageRecord(sectors, title, path)) AddImageRow(r);
}

namespace {

// A missing part is named on its own; any other problem follows the fixed text
// (an image that opens but holds no block has nothing to add).
void TellImageProblem(const CImageFileDeviceWithDecompress& probe) {
  const std::string& problem = probe.GetProblem();
  if (probe.IsPartMissing())
    AfxMessageBox(CString(problem.c_str()), MB_OK);
  else
    AfxMessageBox(LoadResourceText(IDS_IMAGE_DESTROYED) +
                      (problem.empty() ? CString() : CString("\r\n\r\n") + problem.c_str()),
                  MB_OK);
}

}  // namespace

void CCompleteRecoveryPartitionDeviceSelectController::OpenDiskImage() {
  COpenDiskImageMasterDlg dlg(m_pPage);
  dlg.DoModal();
  if (!dlg.IsDone()) return;
  const CString path = dlg.GetImagePath();
  // The program's own images only get a row here and wait for Next. Any other format goes to
  // OpenImagePath, which scans at once.
  if (!IsOwnImagePath(path)) {
    OpenImagePath(path);
    return;
  }
  // The probe only supplies the source name and sector count and reports problems; NewImageRecord
  // opens its own device over the same path.
  CImageFileDeviceWithDecompress probe(path);
  char title[kImagePathSize];
  std::memset(title, 0, sizeof title);
  probe.GetSourceName(title);
  title[sizeof title - 1] = 0;
  const uint64_t sectors = probe.GetTotalSectors();
  if (sectors == 0) {
    TellImageProblem(probe);
    return;
  }
  if (PARTITION_DEVICE_INFO* r = NewImageRecord(sectors, title, path)) AddImageRow(r);
}

// More than a query: each call reads the view again and overwrites m_pSelected, which
// CreateDiskImage and IsImageSelected rely on.
BOOL CCompleteRecoveryPartitionDeviceSelectController::HasSelection() {
  m_pSelected = SelectedRowRecord<PARTITION_DEVICE_INFO>(m_pView);
  return m_pSelected != nullptr;
}

BOOL CCompleteRecoveryPartitionDeviceSelectController::IsImageSelected() {
  if (!HasSelection()) return FALSE;
  // Membership in m_images decides, not nKind, so assembled volumes count as images too.
  return std::find(m_images.begin(), m_images.end(), m_pSelected) != m_images.end();
}

void CCompleteRecoveryPartitionDeviceSelectController::DeleteImage() {
  DeleteSelectedImageRow(m_pView, &m_images, &m_pChosen, &m_pSelected);
}

INT_PTR CCompleteRecoveryPartitionDeviceSelectController::RemoveSelectedItem() {
  return RemoveSelectedRow(m_pView, this);
}

void CCompleteRecoveryPartitionDeviceSelectController::OpenImageFile() {
  // Several images are the members of arrays or volume groups: each one
  // assembled gets a row, and the first is scanned.
  std::vector<StackedVolume> volumes;
  bool told = false;
  // One plain image is opened and scanned through the callback; a false result leaves nothing more
  // to do here.
  if (!ChooseImageMembers(
          m_pPage, [this](const CString& path) { OpenImagePath(path); }, &volumes, &told))
    return;
  PARTITION_DEVICE_INFO* first = nullptr;
  for (const StackedVolume& v : volumes) {
    if (!v.device) continue;
    // The wrapper shares the assembled device, so the record can delete its own wrapper like any
    // other pDevice while the volumes vector releases its share separately.
    PARTITION_DEVICE_INFO* r = NewRawImageRecord(StackedVolumeTitle(v).c_str(), new CSharedStorageDevice(v.device));
    if (!r) continue;
    // NewRawImageRecord keeps only what follows the last slash, so a title such as "vg0/root"
    // would have become "root". The full title is written over it.
    CopyRowText(VolumeImageTitle(r), kRowTextSize, StackedVolumeTitle(v).c_str());
    SetVolumeImageId(r, m_nNextImageId++);
    m_images.push_back(r);
    AddImageRow(r);
    if (!first) first = r;
  }
  if (!first) {
    TellNoImageVolume(told);
    return;
  }
  m_pRawImage = first;
  m_pChosen = first;
  RunCompleteRecovery(first);
}

// Tries three ways in turn: an image already in the list, the program's own format, then any
// format OpenImageFileDevice reads. Each ends in RunCompleteRecovery when the image opens.
void CCompleteRecoveryPartitionDeviceSelectController::OpenImagePath(const CString& path) {
  // An image opened before is scanned again from its row.
  for (PARTITION_DEVICE_INFO* r : m_images)
    if (std::strncmp(VolumeImagePath(r), path, kRowTextSize) == 0) {
      // m_pRawImage follows raw records only; choosing one of the program's own images leaves it
      // as it was.
      if (r->nKind == VOLUME_ROW_RAW_IMAGE) m_pRawImage = r;
      m_pChosen = r;
      RunCompleteRecovery(r);
      return;
    }
  if (IsOwnImagePath(path)) {
    CImageFileDeviceWithDecompress probe(path);
    // The parts are checked before the size, so that a part not found is reported by name instead
    // of as an empty image.
    if (!probe.CheckParts() || probe.GetTotalSectors() == 0) {
      TellImageProblem(probe);
      return;
    }
    PARTITION_DEVICE_INFO* r = NewImageRecord(probe.GetTotalSectors(), DiskImageTitle(path).c_str(), path);
    if (!r) return;
    m_pChosen = r;
    RunCompleteRecovery(r);
    return;
  }
  // A raw image, or another tool's disk image read through its reader.
  std::string problem, note;
  IStorageDevice* device = OpenImageFileDevice(path, RememberedImageChoices(path.GetString()), &problem, &note);
  if (!device) {
    // An open that fails without a problem text ends quietly, with no box.
    if (!problem.empty())
      AfxMessageBox(LoadResourceText(IDS_IMAGE_INVALID) + CString("\r\n\r\n") + problem.c_str(), MB_OK);
    return;
  }
  if (!note.empty()) AfxMessageBox(CString(note.c_str()), MB_OK | MB_ICONINFORMATION);
  PARTITION_DEVICE_INFO* record = NewRawImageRecord(path, device);
  if (!record) {
    delete device;
    return;
  }
  SetVolumeImageId(record, m_nNextImageId++);
  // No row is added here. It appears at the next refresh, or when RunCompleteRecovery rebuilds the
  // rows after a cancelled offer.
  m_images.push_back(record);
  m_pRawImage = record;
  m_pChosen = record;
  RunCompleteRecovery(record);
}

void CCompleteRecoveryPartitionDeviceSelectController::Next() {
  // The old choice is dropped first, so that leaving without a selected row does not keep
  // SaveState and GetSelectedDevice on an earlier device.
  m_pChosen = nullptr;
  const int i = m_pView ? m_pView->GetSelectedIndex() : -1;
  if (i < 0) {
    CWnd* owner = MessageOwner();
    if (owner)
      owner->MessageBox(LoadResourceText(IDS_SELECT_PARTITION_COMMA), "Lumaret", MB_OK | MB_ICONINFORMATION);
    else
      AfxMessageBox(LoadResourceText(IDS_SELECT_PARTITION_COMMA), MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (PARTITION_DEVICE_INFO* record = static_cast<PARTITION_DEVICE_INFO*>(m_pView->GetUserData(i))) {
    m_pChosen = record;
    RunCompleteRecovery(record);
    return;
  }
  LogRecoveryStep(8);
  if (!RestorePreviousRecovery(this)) {
    LogRecoveryStep(9);
    AfxMessageBox(LoadResourceText(IDS_RESTORE_FAILED), MB_OK | MB_ICONINFORMATION);
  }
  LogRecoveryStep(10);
}

PARTITION_DEVICE_INFO* CCompleteRecoveryPartitionDeviceSelectController::OfferStackedVolume(
    PARTITION_DEVICE_INFO* pRecord) {
  // A volume that is already assembled is returned as it is, so scanning one from its own row
  // brings no new offer.
  if (!pRecord->pDevice || AssembledVolumeRecipeOf(pRecord->pDevice)) return pRecord;
  // The other volumes and images of the page may hold the other members.
  std::vector<StackedMember> others;
  // Reads a fixed-size field that may lack a terminator: strnlen stops at the first zero or at the
  // field's end.
  auto name = [](const char* text, size_t size) { return std::string(text, strnlen(text, size)); };
  for (PARTITION_DEVICE_INFO& r : m_records)
    if (&r != pRecord && r.pDevice)
      others.push_back(
          {std::shared_ptr<IStorageDevice>(r.pDevice, [](IStorageDevice*) {}), name(r.szLabel, sizeof r.szLabel)});
  for (PARTITION_DEVICE_INFO* r : m_images)
    if (r != pRecord && r->pDevice)
      AddImageCandidates(std::shared_ptr<IStorageDevice>(r->pDevice, [](IStorageDevice*) {}),
                         name(VolumeImageTitle(r), kRowTextSize), &others);
  // The empty deleter makes this a borrowed pointer, as with the candidates above. The records
  // still own the devices, and holding such a pointer does not keep a device alive.
  const std::shared_ptr<IStorageDevice> self(pRecord->pDevice, [](IStorageDevice*) {});
  LostStackedRows stacked = FindLostStackedRows(self, "the disk scanned", others);
  std::vector<std::string> lines = StackedOfferLines(stacked);
  // No metadata: a start that looks like an array's first member.
  ArraySearchOffer search;
  // The second search runs only when the first had nothing to say, so at most one of the two
  // results leads to a question.
  if (lines.empty()) {
    search = FindArraySearchOffer(self, "the disk scanned", others);
    lines = ArraySearchOfferLines(search);
  }
  std::string text;
  for (const std::string& line : lines) {
    LogInfo("scanned disk: %s\r\n", line.c_str());
    text += line + "\r\n";
  }
  // The answer lives in this one variable: the record itself for a scan of the disk alone, a new
  // record for an assembled volume, null for no scan.
  PARTITION_DEVICE_INFO* chosen = pRecord;
  CWnd* owner = MessageOwner();
  auto ask = [&](UINT style) {
    return owner ? owner->MessageBox(text.c_str(), "Lumaret", style) : AfxMessageBox(text.c_str(), style);
  };
  // A row of its own for an assembled volume, scanned instead of the disk.
  // The image files open, the scanned one first, for a state file to
  // assemble the same volume again.
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<IStorageDevice>> files;
  auto file = [&](PARTITION_DEVICE_INFO* r) {
    // Only raw image files qualify. Volumes of this computer and volumes already assembled are
    // left out. paths and files grow together, so equal indexes describe the same image.
    if (r->nKind != VOLUME_ROW_RAW_IMAGE || !r->pDevice || AssembledVolumeRecipeOf(r->pDevice)) return;
    paths.push_back(name(VolumeImagePath(r), kRowTextSize));
    files.push_back(std::shared_ptr<IStorageDevice>(r->pDevice, [](IStorageDevice*) {}));
  };
  file(pRecord);
  for (PARTITION_DEVICE_INFO* r : m_images)
    if (r != pRecord) file(r);
  auto take = [&](const StackedVolume& found) {
    std::vector<StackedVolume> one{found};
    // The recipe is attached before the record is made, because AddImageRow shows its description.
    AttachAssembledRecipes(&one, paths, files);
    const StackedVolume& v = one.front();
    const std::string title = StackedVolumeTitle(v);
    PARTITION_DEVICE_INFO* r = NewRawImageRecord(title.c_str(), new CSharedStorageDevice(v.device));
    if (!r) return;
    CopyRowText(VolumeImageTitle(r), kRowTextSize, title.c_str());
    SetVolumeImageId(r, m_nNextImageId++);
    m_images.push_back(r);
    AddImageRow(r);
    // The first volume taken is the one scanned. If a search finds three, the second and third
    // only get rows.
    if (chosen != pRecord) return;
    LogInfo("scanning the assembled volume %s\r\n", title.c_str());
    chosen = r;
  };
  // Yes: the volume; No: this disk alone; Cancel: neither, to open more members first.
  if (!stacked.volumes.empty()) {
    text += "\r\nScan the assembled volume " + StackedVolumeTitle(stacked.volumes.front()) +
            " instead of this disk? (No scans this disk alone.)";
    const int answer = ask(MB_YESNOCANCEL | MB_ICONQUESTION);
    // No, or a box that could not be shown, matches neither test and leaves the disk itself
    // chosen.
    if (answer == IDCANCEL) chosen = nullptr;
    if (answer == IDYES) take(stacked.volumes.front());
  } else if (search.members.size() > 1) {
    text += "\r\nSearch for the array over them and scan what it finds? (No scans this disk alone.)";
    const int answer = ask(MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) chosen = nullptr;
    if (answer == IDYES) {
      std::vector<StackedVolume> found;
      AssembleSearchedArray(search.members, kMdSearchAnyLevel, &found);
      for (const StackedVolume& v : found)
        if (v.device) take(v);
      // Still the original record: nothing found had a device, or no record could be made for it.
      if (chosen == pRecord) {
        LogInfo("scanned disk: no array was found over it and the disks of its size\r\n");
        text = "No array was found over these disks; this disk is scanned alone.";
        ask(MB_OK | MB_ICONINFORMATION);
      }
    }
  } else if (!stacked.rows.empty()) {
    text += "\r\nScan this disk alone?";
    // Metadata was found but no volume could be offered, so the choice is this disk or nothing;
    // any answer but Yes means nothing.
    if (ask(MB_YESNO | MB_ICONQUESTION) != IDYES) chosen = nullptr;
  }
  // Every answer falls through to this point, so the search rows are released once whatever was
  // chosen.
  FreeLostStackedRows(&stacked);
  return chosen;
}

void CCompleteRecoveryPartitionDeviceSelectController::RunCompleteRecovery(PARTITION_DEVICE_INFO* pRecord) {
  if (!pRecord) return;
  PARTITION_DEVICE_INFO* offered = OfferStackedVolume(pRecord);
  if (!offered) {
    // Nothing scanned: the rows again, the image opened among them.
    if (m_pView) {
      // The rows are rebuilt from the records in hand. RefreshDeviceList would free the volume
      // records, and pRecord with them, before it could be selected again.
      m_pView->RemoveAllRows();
      AddPreviousRecoveryRow();
      if (!m_disks.empty()) InitVolumeDeviceSelectCtrl();
      for (PARTITION_DEVICE_INFO* r : m_images) AddImageRow(r);
      m_pView->SelectRow(pRecord);
    }
    return;
  }
  if (offered != pRecord) {
    // The choice moves to the assembled volume as well, so that SaveState refers to what was
    // really scanned and not to one of its members.
    pRecord = offered;
    m_pRawImage = offered;
    m_pChosen = offered;
  }
  // Its BitLocker volumes decrypted first; a chosen volume that stays locked is not scanned.
  if (!UnlockBitLockerDevice(&pRecord->pDevice, m_pPage)) return;
  LogSearchedDevice(pRecord, FALSE);
  SearchControllerList controllers;
  BuildSearchControllers(&controllers);
  CRawFileInfoContainer* container = new CRawFileInfoContainer;
  // Carved files are collected in the container during the search, so it is attached before the
  // search starts.
  SetControllersResultTarget(controllers, container);
  SearchedPartitionList found;
  RunIntelligentSearch(pRecord->pDevice, controllers, &found);
  // On this path the partitions, controllers and container all go to page 7 and nothing is deleted
  // here. The path below frees the controllers and container itself.
  if (!found.empty()) {
    CCompleteRecoveryScanPartitionDeviceSelectController* page7 =
        CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
    page7->SetPrevious(this);
    page7->SetPartitionLists(&found, &controllers, container);
    page7->Show();
    return;
  }
  LogRecoveryStep(11);
  CFileSystemNode* root = CreateRootNode();
  RunRawTreeBuild(root, container, pRecord->pDevice);
  root->UpdateSelectionSummary();
  // The controllers still hold the container as their result target, so they are deleted before
  // it. The tree has been built from it by now.
  DeleteSearchControllers(&controllers);
  delete container;
  // A root without children means nothing was carved. Otherwise page 9 receives the tree, and only
  // the empty root is freed here.
  if (root->m_firstChild) {
    CFileSelectController* select = CFileSelectController::GetInstance();
    select->SetPrevious(this);
    select->SetRootNode(root);
    select->Show();
    return;
  }
  LogRecoveryStep(13);
  FreeFileTree(root);
  AfxMessageBox("No files found!", MB_OK | MB_ICONINFORMATION);
}

BOOL CCompleteRecoveryPartitionDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  // Nothing is written without a choice, and the zero result tells the caller so.
  if (!m_pChosen) return 0;
  char text[kResultInfoSize];
  FormatVolumeResultInfo(m_pChosen, text);
  SetResultInfo(writer, text);
  SaveVolumeReference(m_pChosen, writer);
  return 1;
}

BOOL CCompleteRecoveryPartitionDeviceSelectController::LoadState(IRSData* reader, IDIRBuildCallback*) {
  PARTITION_DEVICE_INFO* found = LoadVolumeReference(&m_images, &m_records, reader);
  TellAssembledReopen(m_pPage);
  if (found && found->nKind == VOLUME_ROW_RAW_IMAGE) {
    // A record over the file, owned here like one opened by the user.
    if (std::find(m_images.begin(), m_images.end(), found) == m_images.end()) m_images.push_back(found);
    m_pRawImage = found;
  }
  // A resumed run asks for the key again: it is kept nowhere.
  if (found && !UnlockBitLockerDevice(&found->pDevice, m_pPage)) found = nullptr;
  m_pChosen = found;
  return found != nullptr;
}

BOOL CCompleteRecoveryPartitionDeviceSelectController::IsDriveOnSource(const char* pszPath) {
  // Only a chosen volume row is compared with the path; with an image chosen, or nothing, the
  // answer is FALSE for every drive.
  if (!m_pChosen || m_pChosen->nKind != VOLUME_ROW_VOLUME) return FALSE;
  return IsPathOnSourceVolume(pszPath, m_pChosen, &m_records);
}
