// What the device-choice pages (1 to 4) ask of their controllers beyond the
// wizard's own steps.
#pragma once
#include "uicontrol/wizard/wizard_sheet.h"

class IDeviceSelectController : public IWizardPageController {
 public:
  // The options dialog of the page's Option button.
  virtual void ShowAdvancedSettings() = 0;
};

// A choice among the listed devices, the program's disk images beside them
// and the previous run's row (pages 1 to 3; page 1 has no images and no
// previous row).
class IDeviceListSelectController : public IDeviceSelectController {
 public:
  virtual void RefreshDeviceList() = 0;
  virtual void CreateDiskImage() = 0;
  virtual void OpenDiskImage() = 0;
  virtual void DeleteImage() = 0;
  virtual BOOL HasSelection() = 0;
  virtual BOOL IsImageSelected() = 0;
  // Removes the selected previous-run row.
  virtual INT_PTR RemoveSelectedItem() = 0;
};
