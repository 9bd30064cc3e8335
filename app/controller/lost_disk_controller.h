// The controller of page 3, the disk choice of partition recovery: the
// physical disks with the volumes found on each, the program's images the
// user added and the previous run's result; Next runs the quick search for
// lost partitions and hands what it found to page 4.
#pragma once
#include <cstdint>
#include <vector>

#include "app/controller/device_rows_view.h"
#include "app/controller/device_select_controller.h"
#include "recovery/device_rows.h"
#include "recovery/state_sections.h"
#include "storage/device_collection.h"
#include "uicontrol/wizard/wizard_sheet.h"

// The row texts of one disk: "%s  %s  %s" (vendor, product, bus) or, with no
// vendor (or one that begins with '('), "%s  %s"; cut to the field.
void FormatDiskDescription(const DISK_IDENTITY& identity, char* out, size_t size);
// One "%c : %s  (%s)" line per volume with an extent on the disk number,
// each cut to 99 characters, joined by "\n".
CString DiskVolumeLines(int diskNumber, CCollectedPartitionDeviceInfoList* volumes);

class CLostRecoveryDiskDeviceSelectController : public IDeviceListSelectController {
 public:
  static CLostRecoveryDiskDeviceSelectController* GetInstance();
  ~CLostRecoveryDiskDeviceSelectController() override;

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  void SetPrevious(IWizardPageController* p) override { m_pPrevious = p; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  WizardPageStatusId GetStatusId() override { return 2; }
  RECOVERY_MODE GetRecoveryMode() override { return RECOVERY_MODE_PARTITION; }
  SELECTED_DEVICE GetSelectedDevice() override;
  void Reset() override;

  void RefreshDeviceList() override;
  void CreateDiskImage() override;
  void OpenDiskImage() override;
  // A disk image record (kind 1) over the index file, appended; null (with
  // its message) when the path is open already or the image does not check.
  DISK_DEVICE_INFO* NewImageRecord(uint64_t sectors, const char* title, const char* path);
  // A row over a device already open (an assembled array); it takes the device.
  DISK_DEVICE_INFO* AdoptImageRecord(IStorageDevice* device, uint64_t sectors, const char* title, const char* path);
  void DeleteImage() override;
  void ShowAdvancedSettings() override;
  BOOL HasSelection() override;
  BOOL IsImageSelected() override;
  INT_PTR RemoveSelectedItem() override;

  BOOL IsDriveOnSource(const char* pszPath);
  void AddImageRow(DISK_DEVICE_INFO* pRecord);
  // Any disk image through the file dialog, as a disk row, selected.
  void OpenImageFile();
  void OpenImagePath(const CString& path);
  void SelectImageRow(DISK_DEVICE_INFO* pRecord);
  void FreeImageRecords();

  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }
  void SetListView(IDeviceRowsView* pView) { m_pView = pView; }
  DiskRowList* GetDiskRows() { return &m_diskRows; }
  DiskImageRows* GetImageRecords() { return &m_images; }
  DISK_DEVICE_INFO* GetChosenRecord() const { return m_pChosen; }

 private:
  CLostRecoveryDiskDeviceSelectController();
  void AddPreviousRecoveryRow();
  void InitDiskDeviceSelectCtrl(DiskDeviceList* disks);

  CWizardPage* m_pPage;
  IWizardPageController* m_pPrevious;
  DISK_DEVICE_INFO* m_pSelected;
  CCollectedPartitionDeviceInfoList m_volumes;
  IDeviceRowsView* m_pView;
  DiskRowList m_diskRows;
  DiskImageRows m_images;
  uint32_t m_nNextImageId;
  uint32_t m_nImageHeads;
  DISK_DEVICE_INFO* m_pChosen;
  bool m_bReplaced;
};
