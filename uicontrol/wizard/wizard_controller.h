// The controller interface of the wizard's pages and the records it passes,
// without windows, so that the recovery-state files of a run build and are
// tested on every build.
#pragma once
#include "filesystem/dirbuild_callback.h"
#include "filesystem/irsdata.h"
#include "platform/win32.h"

enum RECOVERY_MODE {
  RECOVERY_MODE_DELETED = 0,
  RECOVERY_MODE_COMPLETE = 1,
  RECOVERY_MODE_PARTITION = 2,
  RECOVERY_MODE_NONE = 3,
};

// A page's status in the recovery-state file; 6: the page is not saved.
typedef int WizardPageStatusId;
const WizardPageStatusId kPageNotSaved = 6;

// The source chosen on the flow's device page: kind 0 a disk row, 1 a volume
// or image row, 2 a found partition.
struct SELECTED_DEVICE {
  int iKind;
  void* pRecord;
};

class IWizardPageController {
 public:
  virtual ~IWizardPageController() {}
  virtual void Show() = 0;
  virtual void Home() = 0;
  virtual void Back() = 0;
  virtual void Next() = 0;
  virtual void SetPrevious(IWizardPageController* pPrevious) = 0;
  virtual IWizardPageController* GetPrevious() = 0;
  // The page's sections of the recovery-state file; the progress callback
  // may be null.
  virtual BOOL LoadState(IRSData*, IDIRBuildCallback*) { return FALSE; }
  virtual BOOL SaveState(IRSData*, IDIRBuildCallback*) { return FALSE; }
  virtual WizardPageStatusId GetStatusId() { return kPageNotSaved; }
  virtual RECOVERY_MODE GetRecoveryMode() { return RECOVERY_MODE_NONE; }
  virtual SELECTED_DEVICE GetSelectedDevice() {
    SELECTED_DEVICE none = {0, nullptr};
    return none;
  }
  virtual void Reset() {}
};
