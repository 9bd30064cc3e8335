// The controller of page 2, the device choice of complete recovery: every
// volume, the program's disk images the user added and the previous run's
// result; Next scans the chosen device and hands the found partitions to
// page 7, or the tree of carved files to page 9.
#pragma once
#include <cstdint>
#include <vector>

#include "app/controller/device_rows_view.h"
#include "app/controller/device_select_controller.h"
#include "recovery/device_rows.h"
#include "recovery/state_sections.h"
#include "scan/intelligent_search_controller.h"
#include "storage/device_collection.h"
#include "uicontrol/wizard/wizard_sheet.h"

class CCompleteRecoveryPartitionDeviceSelectController : public IDeviceListSelectController {
 public:
  static CCompleteRecoveryPartitionDeviceSelectController* GetInstance();
  ~CCompleteRecoveryPartitionDeviceSelectController() override;

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  WizardPageStatusId GetStatusId() override { return 0; }
  RECOVERY_MODE GetRecoveryMode() override { return RECOVERY_MODE_COMPLETE; }
  SELECTED_DEVICE GetSelectedDevice() override;
  void Reset() override;

  void RefreshDeviceList() override;
  void CreateDiskImage() override;
  void OpenDiskImage() override;
  void DeleteImage() override;
  void ShowAdvancedSettings() override;
  BOOL HasSelection() override;
  BOOL IsImageSelected() override;
  // Any disk image through the file dialog (Ctrl+O, "Open disk image..."):
  // a row of the list for the rest of the run, scanned at once.
  void OpenImageFile();
  void OpenImagePath(const CString& path);
  INT_PTR RemoveSelectedItem() override;

  BOOL IsDriveOnSource(const char* pszPath);
  void RunCompleteRecovery(PARTITION_DEVICE_INFO* pRecord);

  // An image record of the program's own image (kind 1) over the index file,
  // appended and shown as a row; null (with its message) when the path is
  // open already or the image does not check.
  PARTITION_DEVICE_INFO* NewImageRecord(uint64_t sectors, const char* title, const char* path);
  void AddImageRow(PARTITION_DEVICE_INFO* pRecord);
  void FreeImageRecords();

  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }
  void SetListView(IDeviceRowsView* pView) { m_pView = pView; }
  CCollectedPartitionDeviceInfoList* GetVolumeRecords() { return &m_records; }
  VolumeImageRows* GetImageRecords() { return &m_images; }
  PARTITION_DEVICE_INFO* GetChosenRecord() const { return m_pChosen; }
  PARTITION_DEVICE_INFO* GetRawImageRecord() const { return m_pRawImage; }

 private:
  CCompleteRecoveryPartitionDeviceSelectController();
  void FreeVolumeRecords();
  void FreeRawImageRecord();
  void AddPreviousRecoveryRow();
  void InitVolumeDeviceSelectCtrl();
  CWnd* MessageOwner();
  // When the record is a member of an md array or LVM volume group, what it
  // takes part in is said; a volume that reads is offered and, when taken, a
  // new row that is scanned instead. The record itself otherwise; null when
  // the user scans neither (to open the other members first).
  PARTITION_DEVICE_INFO* OfferStackedVolume(PARTITION_DEVICE_INFO* pRecord);

  CWizardPage* m_pPage;
  IDeviceRowsView* m_pView;
  CCollectedPartitionDeviceInfoList m_records;
  DiskDeviceList m_disks;
  IWizardPageController* m_pPrevious;
  VolumeImageRows m_images;
  PARTITION_DEVICE_INFO* m_pSelected;
  uint32_t m_nNextImageId;
  PARTITION_DEVICE_INFO* m_pChosen;
  // The raw image file's record (kind 2): one at a time, owned here.
  PARTITION_DEVICE_INFO* m_pRawImage;
  bool m_bReplaced;
};

// A zeroed record of kind 2 over a raw image file: title = the file name,
// the file's sector count and path, cut to their fields. The caller owns it
// and its device.
PARTITION_DEVICE_INFO* NewRawImageRecord(const char* path, IStorageDevice* device);
// The row's info column: the parent disk, then the GPT copy and entry name that listed the volume.
CString VolumeRowInfo(const char* parentDisk, IStorageDevice* device);
// "%c : %s  (%s)" of a volume record ('*' without a letter, "UNKNOWN" above 5).
CString VolumeRowName(const PARTITION_DEVICE_INFO& r);
// The file system a row names: "BitLocker" while its volume is locked.
const char* RowFileSystemName(const PARTITION_DEVICE_INFO& r);
// A row of a locked BitLocker volume read through device (which it owns),
// labelled with title and the volume's method and protectors.
PARTITION_DEVICE_INFO* NewLockedVolumeRecord(IStorageDevice* device, const char* title, const char* path);
