// The controller of the mode page: keeps the chosen recovery mode and leads
// to the device page of that mode.
#pragma once
#include "uicontrol/wizard/recovery_mode_page.h"

// Head of the page chain: Back does nothing and Home shows this page, so a Home call passed from
// controller to controller ends here.
class CRecoveryModeSelectController : public IRecoveryModeSelectController {
 public:
  static CRecoveryModeSelectController* GetInstance();

  void Show() override;
  void Home() override { Show(); }
  void Back() override {}
  void Next() override;
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  BOOL LoadState(IRSData*, IDIRBuildCallback*) override { return FALSE; }
  BOOL SaveState(IRSData*, IDIRBuildCallback*) override { return FALSE; }
  // Keeps this page out of the saved chain, which starts at the device page.
  WizardPageStatusId GetStatusId() override { return kPageNotSaved; }
  // The page itself belongs to no mode and so has no state files; the user's choice comes from
  // GetSelectedMode.
  RECOVERY_MODE GetRecoveryMode() override { return RECOVERY_MODE_NONE; }
  void Reset() override {}

  void SetRecoveryMode(RECOVERY_MODE eMode) override { m_eMode = eMode; }
  RECOVERY_MODE GetSelectedMode() override { return m_eMode; }

  void SetPage(CRecoveryModeSelectPage* pPage) { m_pPage = pPage; }

 private:
  CRecoveryModeSelectController() : m_pPage(nullptr), m_eMode(RECOVERY_MODE_DELETED), m_pPrevious(nullptr) {}
  CRecoveryModeSelectPage* m_pPage;
  RECOVERY_MODE m_eMode;
  IWizardPageController* m_pPrevious;
};
