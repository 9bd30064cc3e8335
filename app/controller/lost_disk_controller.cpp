/*
 * Runs the wizard page where the user picks the disk or image to search for lost partitions.
 * RefreshDeviceList rebuilds the rows: the previous result, the physical disks, then the images,
 * whose records outlive the rebuild. A row carries a pointer to its record, or null for the
 * previous result, and Next uses it to search that record's device or to restore the saved result.
 * m_pSelected follows the highlighted row, while m_pChosen is the record taken by Next or by a
 * restored state. The records own their devices, so the code that frees them must also clear these
 * pointers.
 */
#include "app/controller/lost_disk_controller.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <new>

#include "app/controller/found_partition_controllers.h"
#include "app/controller/recovery_state_files.h"
#include "app/advance_setting_dlg.h"
#include "app/bitlocker_key_dlg.h"
#include "storage/volumes/bitlocker_disk_view.h"
#include "app/diag_text.h"
#include "app/imagewizard/image_disk_master_dlg.h"
#include "app/controller/disk_image_choice.h"
#include "storage/volumes/stacked_volume_collection.h"
#include "app/imagewizard/open_disk_image_dlg.h"
#include "app/main_frame.h"
#include "app/resource_text.h"
#include "app/shell_dialogs.h"
#include "app/wizard/search_dialogs.h"
#include "recovery/assembled_volumes.h"
#include "recovery/disk_image.h"
#include "res/resource.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_recognition.h"

namespace {

// Stops at the first null or at the field's size, so a field filled to its last character is not
// read past its end.
std::string Field(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::string(text, n);
}
}  // namespace

void FormatDiskDescription(const DISK_IDENTITY& identity, char* out, size_t size) {
  CopyRowText(out, size, DiskIdentityText(identity).c_str());
}

// Matches volumes by extent rather than by letter, so a volume that spans disks 0 and 1 is listed
// under both.
CString DiskVolumeLines(int diskNumber, CCollectedPartitionDeviceInfoList* volumes) {
  std::string text;
  for (PARTITION_DEVICE_INFO& v : *volumes) {
    bool onDisk = false;
    // The extents end at the first null pDisk, or at kMaxVolumeExtents when the array is full.
    for (unsigned i = 0; i < kMaxVolumeExtents && v.Extents[i].pDisk; ++i)
      if (v.Extents[i].pDisk->GetDiskNumber() == diskNumber) onDisk = true;
    if (!onDisk) continue;
    const std::string label = Field(v.szLabel, sizeof v.szLabel);
    char line[100];
    // Letter D, label Data and file system name NTFS give "D : Data  (NTFS)"; a volume without a
    // letter shows * instead.
    std::snprintf(line, sizeof line, "%c : %s  (%s)", v.cDriveLetter ? v.cDriveLetter : '*', label.c_str(),
                  GetFileSystemTypeName(int(v.fsType)));
    text += line;
    text += "\n";
  }
  // Drops the newline after the last volume. The check matters for a disk without volumes, where
  // size() - 1 would wrap around.
  if (!text.empty()) text.erase(text.size() - 1);
  return CString(text.c_str());
}

CLostRecoveryDiskDeviceSelectController* CLostRecoveryDiskDeviceSelectController::GetInstance() {
  static CLostRecoveryDiskDeviceSelectController instance;
  return &instance;
}

CLostRecoveryDiskDeviceSelectController::CLostRecoveryDiskDeviceSelectController()
    : m_pPage(nullptr),
      m_pPrevious(nullptr),
      m_pSelected(nullptr),
      m_pView(nullptr),
      m_nNextImageId(0),
      m_nImageHeads(255),
      m_pChosen(nullptr),
      m_bReplaced(false) {}

// Reset leaves the image records in place, so they need their own call here.
CLostRecoveryDiskDeviceSelectController::~CLostRecoveryDiskDeviceSelectController() {
  m_pView = nullptr;
  Reset();
  FreeImageRecords();
}

void CLostRecoveryDiskDeviceSelectController::Show() {
  // Once per run, and before the status write below: no save is complete yet at that point, so
  // that write would set version 0 in the file left by the previous run and its result could no
  // longer be offered. It also has to come before RefreshDeviceList, which reads the moved file
  // for the previous-result row.
  if (!m_bReplaced) {
    m_bReplaced = true;
    ReplaceLastRecoveryStates(this);
  }
  SetCurrentControllerStatus(this);
  RefreshDeviceList();
  CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_LOST_DISK);
}

// The images opened stay in the list for the rest of the run.
void CLostRecoveryDiskDeviceSelectController::Home() {
  Reset();
  if (m_pPrevious) m_pPrevious->Home();
}

void CLostRecoveryDiskDeviceSelectController::Back() {
  Reset();
  if (m_pPrevious) m_pPrevious->Show();
}

// Gives the record accepted by Next or LoadState, not the highlighted row; the pointer is null
// until one of them succeeds.
SELECTED_DEVICE CLostRecoveryDiskDeviceSelectController::GetSelectedDevice() {
  SELECTED_DEVICE d = {0, m_pChosen};
  return d;
}

void CLostRecoveryDiskDeviceSelectController::ShowAdvancedSettings() { RunAdvanceSettings(TRUE, TRUE); }

// Frees the disk rows with their devices and the collected volumes. A chosen image stays chosen
// because its record survives, while a chosen disk is forgotten before its row goes. View rows
// still point at the freed records afterwards, so a caller that stays on the page must rebuild the
// list.
void CLostRecoveryDiskDeviceSelectController::Reset() {
  if (m_pChosen && std::find(m_images.begin(), m_images.end(), m_pChosen) == m_images.end()) m_pChosen = nullptr;
  m_pSelected = nullptr;
  for (DISK_DEVICE_INFO& r : m_diskRows) delete r.pDevice;
  m_diskRows.clear();
  FreeCollectedDeviceInfos(&m_volumes);
}

// Clears the chosen and selected pointers where they refer to a record about to be deleted, so
// neither is left dangling.
void CLostRecoveryDiskDeviceSelectController::FreeImageRecords() {
  for (DISK_DEVICE_INFO* r : m_images) {
    if (m_pChosen == r) m_pChosen = nullptr;
    if (m_pSelected == r) m_pSelected = nullptr;
    delete r->pDevice;
    delete r;
  }
  m_images.clear();
}

// Rebuilds the whole list with the main window disabled, as collecting disks and volumes can take
// a while. The volumes must be collected before the disk rows are built, because each row's text
// lists the volumes on its disk.
void CLostRecoveryDiskDeviceSelectController::RefreshDeviceList() {
  CWnd* main = GetMainWindow();
  if (main) main->EnableWindow(FALSE);
  CWaitingDlg waiting;
  const BOOL shown = waiting.Create(IDD_WAITING, main);
  Reset();
  // These rows hold pointers to the disk records that Reset has just freed.
  if (m_pView) m_pView->RemoveAllRows();
  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  if (!disks.empty())
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&disks, &m_volumes);
  // The box goes on both paths; the previous result and the images need no disk.
  if (main) main->EnableWindow(TRUE);
  // The main window is enabled first: when a popup closes while its owner is disabled, Windows may
  // activate another program's window.
  if (shown) waiting.DestroyWindow();
  AddPreviousRecoveryRow();
  if (!disks.empty()) InitDiskDeviceSelectCtrl(&disks);
  for (DISK_DEVICE_INFO* r : m_images) AddImageRow(r);
  disks.clear();  // the devices belong to the disk rows now
}

// Adds a row only when the last state file is valid and its description can be read. The null
// pUser is what marks the row: Next takes a selected row without a record as a request to restore.
void CLostRecoveryDiskDeviceSelectController::AddPreviousRecoveryRow() {
  char info[kResultInfoSize];
  if (!m_pView || !GetResultInfo(this, info)) return;
  DEVICE_ROW row;
  row.iType = 5;
  row.strName = LoadResourceText(IDS_LOST_PREVIOUS_RECOVERY);
  row.u64Sectors = 0;
  row.strInfo = info;
  row.pUser = nullptr;
  m_pView->AddRow(row);
}

// Turns each collected disk into a record that owns it, then into a view row. The caller must not
// delete the devices afterwards.
void CLostRecoveryDiskDeviceSelectController::InitDiskDeviceSelectCtrl(DiskDeviceList* disks) {
  for (CDiskDevice* disk : *disks) {
    DISK_IDENTITY identity;
    std::memset(&identity, 0, sizeof identity);
    disk->GetDiskIdentity(&identity);
    DISK_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.nKind = DISK_ROW_PHYSICAL;
    r.pDevice = disk;
    r.nTracksPerCylinder = disk->GetTracksPerCylinder();
    r.bUsb = identity.BusType == kBusTypeUsb ? 1 : 0;
    r.disk.pDisk = disk;
    FormatDiskDescription(identity, r.disk.szDescription, sizeof r.disk.szDescription);
    m_diskRows.push_back(r);
    // The view keeps this address while further disks are appended, so the list type must not move
    // its elements when it grows.
    DISK_DEVICE_INFO* stored = &m_diskRows.back();
    // Without a view the record is still stored: it owns the device, and LoadState looks saved
    // disks up in these records.
    if (!m_pView) continue;
    DEVICE_ROW row;
    row.iType = r.bUsb ? 6 : 1;
    row.strName = Field(stored->disk.szDescription, sizeof stored->disk.szDescription).c_str();
    row.u64Sectors = disk->GetTotalSectors();
    row.strInfo = DiskVolumeLines(disk->GetDiskNumber(), &m_volumes);
    row.pUser = stored;
    m_pView->AddRow(row);
  }
}

void CLostRecoveryDiskDeviceSelectController::AddImageRow(DISK_DEVICE_INFO* pRecord) {
  if (!m_pView || !pRecord) return;
  DEVICE_ROW row;
  row.iType = 4;
  row.strName = LoadResourceText(IDS_IMAGE_FILE_PREFIX) + Field(pRecord->image.szTitle, kRowTextSize).c_str();
  row.u64Sectors = GetDiskImageSectors(pRecord);
  // An assembled volume says how it was found, so that candidates differ.
  if (const AssembledVolumeRecipe* recipe = AssembledVolumeRecipeOf(pRecord->pDevice))
    row.strInfo = recipe->description.c_str();
  row.pUser = pRecord;
  m_pView->AddRow(row);
}

// Refuses a path that a row already holds, then opens the image and passes the device on to
// AdoptImageRecord. Set m_nImageHeads before the call, since it becomes the record's tracks per
// cylinder. The caller adds the view row.
DISK_DEVICE_INFO* CLostRecoveryDiskDeviceSelectController::NewImageRecord(uint64_t sectors, const char* title,
                                                                         const char* path) {
  if (!path) return nullptr;
  for (DISK_DEVICE_INFO* r : m_images)
    if (std::strncmp(r->image.szImagePath, path, kRowTextSize) == 0) {
      AfxMessageBox(LoadResourceText(IDS_DISK_IMAGE_OPEN), MB_OK);
      return nullptr;
    }
  std::string problem;
  IStorageDevice* device = OpenCompressedImageDevice(path, &problem);
  if (!device) {
    // The fixed text, then which file is wrong and how.
    AfxMessageBox(LoadResourceText(IDS_DISK_IMAGE_INVALID) + (problem.empty() ? CString() : CString("\r\n\r\n") + problem.c_str()),
                  MB_OK);
    return nullptr;
  }
  return AdoptImageRecord(device, sectors, title, path);
}

// Takes ownership of the device in every case and deletes it when no record can be allocated, so
// callers must not free it after a null result. The record joins m_images but gets no view row
// here.
DISK_DEVICE_INFO* CLostRecoveryDiskDeviceSelectController::AdoptImageRecord(IStorageDevice* device, uint64_t sectors,
                                                                            const char* title, const char* path) {
  DISK_DEVICE_INFO* r = new (std::nothrow) DISK_DEVICE_INFO;
  if (!r) {
    delete device;
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->nKind = DISK_ROW_IMAGE;
  r->pDevice = device;
  r->nTracksPerCylinder = m_nImageHeads;
  r->nImageId = m_nNextImageId++;
  CopyRowText(r->image.szTitle, sizeof r->image.szTitle, title);
  // 0: the image's own size.
  if (sectors == 0) sectors = device->GetTotalSectors();
  // The 64-bit count is kept in two halves: 0x100000800 sectors become low 0x800 and high 1.
  r->image.nSectorsLow = uint32_t(sectors);
  r->image.nSectorsHigh = uint32_t(sectors >> 32);
  CopyRowText(r->image.szImagePath, sizeof r->image.szImagePath, path);
  m_images.push_back(r);
  return r;
}

// Works on a physical disk only. HasSelection refreshes m_pSelected first, so the record used is
// the row highlighted now. When the dialog asks for it, the finished image is added to the list
// with the source disk's track count.
void CLostRecoveryDiskDeviceSelectController::CreateDiskImage() {
  if (!HasSelection() || m_pSelected->nKind != DISK_ROW_PHYSICAL || !m_pSelected->pDevice) return;
  const std::string title = Field(m_pSelected->disk.szDescription, sizeof m_pSelected->disk.szDescription);
  CImageDiskMasterDlg dlg(BitLockerCiphertextOf(m_pSelected->pDevice), title.c_str(),
                          int(m_pSelected->nTracksPerCylinder), m_pPage);
  dlg.DoModal();
  if (!dlg.bOpenInDeviceList) return;
  m_nImageHeads = m_pSelected->nTracksPerCylinder;
  // The extra byte guarantees a terminator even when the path fills the summary's field.
  char path[sizeof dlg.m_summary.szImagePath + 1];
  std::memcpy(path, dlg.m_summary.szImagePath, sizeof dlg.m_summary.szImagePath);
  path[sizeof dlg.m_summary.szImagePath] = 0;
  const uint64_t sectors = ImageRegionSectors(dlg.m_summary);
  if (DISK_DEVICE_INFO* r = NewImageRecord(sectors, title.c_str(), path)) AddImageRow(r);
}

void CLostRecoveryDiskDeviceSelectController::OpenImageFile() {
  // Several images are the members of arrays or volume groups: each one
  // assembled is a disk to search, the first selected.
  std::vector<StackedVolume> volumes;
  bool told = false;
  // On false there are no volumes to add; the callback lets the chooser open a path as an ordinary
  // image row.
  if (!ChooseImageMembers(
          m_pPage, [this](const CString& path) { OpenImagePath(path); }, &volumes, &told))
    return;
  DISK_DEVICE_INFO* first = nullptr;
  m_nImageHeads = 255;
  for (const StackedVolume& v : volumes) {
    if (!v.device) continue;
    const std::string title = StackedVolumeTitle(v);
    // An assembled volume has no single image file, so its title also fills the path field. Sector
    // count 0 makes AdoptImageRecord ask the device for its size.
    DISK_DEVICE_INFO* r = AdoptImageRecord(new CSharedStorageDevice(v.device), 0, title.c_str(), title.c_str());
    if (!r) continue;
    AddImageRow(r);
    if (!first) first = r;
  }
  if (first)
    SelectImageRow(first);
  else
    TellNoImageVolume(told);
}

// Opening a path that is already listed just selects its row, so the duplicate message in
// NewImageRecord does not appear on this route.
void CLostRecoveryDiskDeviceSelectController::OpenImagePath(const CString& path) {
  for (DISK_DEVICE_INFO* r : m_images)
    if (std::strncmp(r->image.szImagePath, path, kRowTextSize) == 0) {
      SelectImageRow(r);
      return;
    }
  uint32_t heads = 255;
  if (IsOwnImagePath(path)) {
    CImageFileDeviceWithDecompress probe(path);
    // A missing part is reported here and ends the attempt. Any other failed check goes on with
    // 255 heads to NewImageRecord, which reports an image that cannot be opened.
    if (!probe.CheckParts()) {
      if (probe.IsPartMissing()) {
        AfxMessageBox(CString(probe.GetProblem().c_str()), MB_OK);
        return;
      }
    } else {
      heads = probe.GetSourceHeads();
    }
  }
  m_nImageHeads = heads;
  if (DISK_DEVICE_INFO* r = NewImageRecord(0, DiskImageTitle(path).c_str(), path)) {
    AddImageRow(r);
    SelectImageRow(r);
  }
}

void CLostRecoveryDiskDeviceSelectController::SelectImageRow(DISK_DEVICE_INFO* r) {
  if (m_pView) m_pView->SelectRow(r);
}

void CLostRecoveryDiskDeviceSelectController::OpenDiskImage() {
  COpenDiskImageMasterDlg dlg(m_pPage);
  dlg.DoModal();
  if (!dlg.IsDone()) return;
  const CString path = dlg.GetImagePath();
  if (!IsOwnImagePath(path)) {
    OpenImagePath(path);
    return;
  }
  CImageFileDeviceWithDecompress probe(path);
  // The heads recorded in the image must be in m_nImageHeads before NewImageRecord copies them
  // into the record.
  m_nImageHeads = probe.GetSourceHeads();
  char title[kImagePathSize];
  std::memset(title, 0, sizeof title);
  probe.GetSourceName(title);
  title[sizeof title - 1] = 0;
  if (DISK_DEVICE_INFO* r = NewImageRecord(probe.GetTotalSectors(), title, path)) AddImageRow(r);
}

// More than a query: it reloads m_pSelected from the view, and CreateDiskImage and IsImageSelected
// rely on that.
BOOL CLostRecoveryDiskDeviceSelectController::HasSelection() {
  m_pSelected = SelectedRowRecord<DISK_DEVICE_INFO>(m_pView);
  return m_pSelected != nullptr;
}

BOOL CLostRecoveryDiskDeviceSelectController::IsImageSelected() {
  if (!HasSelection()) return FALSE;
  return std::find(m_images.begin(), m_images.end(), m_pSelected) != m_images.end();
}

void CLostRecoveryDiskDeviceSelectController::DeleteImage() {
  DeleteSelectedImageRow(m_pView, &m_images, &m_pChosen, &m_pSelected);
}

INT_PTR CLostRecoveryDiskDeviceSelectController::RemoveSelectedItem() {
  return RemoveSelectedRow(m_pView, this);
}

// With no row selected it only asks for one. A row with a record is unlocked, searched together
// with its possible array members, and its results go to page 4; a row without a record restores
// the previous run.
void CLostRecoveryDiskDeviceSelectController::Next() {
  m_pChosen = nullptr;
  const int i = m_pView ? m_pView->GetSelectedIndex() : -1;
  if (i < 0) {
    if (m_pPage)
      m_pPage->MessageBox(LoadResourceText(IDS_SELECT_DISK), "Lumaret", MB_OK | MB_ICONINFORMATION);
    else
      AfxMessageBox(LoadResourceText(IDS_SELECT_DISK), MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (DISK_DEVICE_INFO* record = static_cast<DISK_DEVICE_INFO*>(m_pView->GetUserData(i))) {
    // The disk's BitLocker volumes are searched decrypted; a chosen volume that stays locked is not searched.
    if (!UnlockBitLockerDevice(&record->pDevice, m_pPage)) return;
    // Set only after the unlock has succeeded, so an abandoned unlock leaves nothing chosen.
    m_pChosen = record;
    LogSearchedDisk(record, TRUE);
    CLostPartitionSearcher* searcher = NewLostPartitionSearcher();
    LostPartitionList found;
    {
      // Only the searched disk's: the other disks probed for members count their own.
      CUnreadableSectorsLog unreadable("searching for lost partitions", record->pDevice);
      // The other disks and images of the page may hold the other members of
      // an array or volume group found on this one.
      std::vector<StackedMember> others;
      // Offers each other device as a possible member. The deleter does nothing because the row
      // records keep ownership; an ordinary shared_ptr would delete their devices when the list
      // goes.
      auto add = [&](DISK_DEVICE_INFO* r, const std::string& name) {
        if (r == record || !r->pDevice) return;
        AddImageCandidates(std::shared_ptr<IStorageDevice>(r->pDevice, [](IStorageDevice*) {}), name, &others);
      };
      for (DISK_DEVICE_INFO& r : m_diskRows)
        if (r.nKind == DISK_ROW_PHYSICAL && r.disk.pDisk)
          add(&r, "Disk " + std::to_string(r.disk.pDisk->GetDiskNumber()));
      for (DISK_DEVICE_INFO* r : m_images) add(r, Field(r->image.szTitle, sizeof r->image.szTitle));
      // The image files among them, the searched one first, for a state file
      // to assemble the same volumes again.
      std::vector<std::string> paths;
      // Skips physical disks and assembled volumes, whose path field holds a title and not a file,
      // and adds each path once. The searched image is met again in the loop below and dropped
      // there as a duplicate.
      auto file = [&](DISK_DEVICE_INFO* r) {
        if (r->nKind != DISK_ROW_IMAGE || AssembledVolumeRecipeOf(r->pDevice)) return;
        const std::string path = Field(r->image.szImagePath, sizeof r->image.szImagePath);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
      };
      file(record);
      for (DISK_DEVICE_INFO* r : m_images) file(r);
      // Image paths are passed on only when the searched record is itself an image.
      RunLostPartitionSearch(searcher, record, &found, &others, record->nKind == DISK_ROW_IMAGE ? &paths : nullptr);
    }
    delete searcher;
    CLostRecoveryPartitionDeviceSelectController* page4 = CLostRecoveryPartitionDeviceSelectController::GetInstance();
    // The link and the partitions must be in place before Show, so that page 4 opens with its
    // results and can go back here.
    page4->SetPrevious(this);
    page4->SetLostPartitions(&found);
    page4->Show();
    return;
  }
  if (!RestorePreviousRecovery(this)) AfxMessageBox(LoadResourceText(IDS_LOST_RESTORE_FAILED), MB_OK | MB_ICONINFORMATION);
}

// The description written first is the text that a later run shows in its previous-result row.
BOOL CLostRecoveryDiskDeviceSelectController::SaveState(IRSData* writer, IDIRBuildCallback*) {
  if (!m_pChosen) return 0;
  char text[kResultInfoSize];
  FormatDiskResultInfo(m_pChosen, text);
  SetResultInfo(writer, text);
  SaveDiskReference(m_pChosen, writer);
  return 1;
}

// Matches the saved reference with the page's disk and image records, so the list must have been
// filled before. Returning FALSE makes LoadRecoveryStates give up the whole restore.
BOOL CLostRecoveryDiskDeviceSelectController::LoadState(IRSData* reader, IDIRBuildCallback*) {
  m_pChosen = LoadDiskReference(reader, &m_diskRows, &m_images);
  TellAssembledReopen(m_pPage);
  // A resumed run asks for the key again: it is kept nowhere.
  if (m_pChosen && !UnlockBitLockerDevice(&m_pChosen->pDevice, m_pPage)) m_pChosen = nullptr;
  return m_pChosen != nullptr;
}

// Tells whether a path such as "D:\out" lies on the physical disk being searched, by looking for
// that disk among the extents of the drive's volume. Paths without a drive letter, and searches of
// images, give FALSE.
BOOL CLostRecoveryDiskDeviceSelectController::IsDriveOnSource(const char* pszPath) {
  if (!pszPath || !m_pChosen || m_pChosen->nKind != DISK_ROW_PHYSICAL || !m_pChosen->disk.pDisk) return FALSE;
  if (!((pszPath[0] >= 'A' && pszPath[0] <= 'Z') || (pszPath[0] >= 'a' && pszPath[0] <= 'z')) || pszPath[1] != ':')
    return FALSE;
  // Clearing bit 0x20 turns a letter into upper case: 'd' (0x64) becomes 'D' (0x44).
  const char letter = char(pszPath[0] & ~0x20);
  PARTITION_DEVICE_INFO* v = FindDeviceInfoByDriveLetter(letter, &m_volumes);
  if (!v) return FALSE;
  const int number = m_pChosen->disk.pDisk->GetDiskNumber();
  for (unsigned i = 0; i < kMaxVolumeExtents && v->Extents[i].pDisk; ++i)
    if (v->Extents[i].pDisk->GetDiskNumber() == number) return TRUE;
  return FALSE;
}
