/*
 * Leads from the mode page to the device page of the chosen mode, linking this controller as that
 * page's previous one before showing it, so that Back can return here.
 */
#include "app/controller/recovery_mode_controller.h"

#include "app/diag_text.h"

CRecoveryModeSelectController* CRecoveryModeSelectController::GetInstance() {
  static CRecoveryModeSelectController instance;
  return &instance;
}

void CRecoveryModeSelectController::Show() { CWizardSheet::GetInstance()->SetActivePage(WIZARD_PAGE_MODE); }

void CRecoveryModeSelectController::Next() {
  static const WIZARD_PAGE kDevicePages[] = {WIZARD_PAGE_DELETE_VOLUME, WIZARD_PAGE_COMPLETE_DEVICE,
                                             WIZARD_PAGE_LOST_DISK};
  // The mode is the index into kDevicePages, so the range check must come first.
  if (m_eMode < RECOVERY_MODE_DELETED || m_eMode > RECOVERY_MODE_PARTITION) return;
  LogRecoveryStep(static_cast<int>(m_eMode));
  CWizardPage* page = CWizardSheet::GetInstance()->GetPage(kDevicePages[m_eMode]);
  IWizardPageController* next = page ? page->GetPageController() : nullptr;
  if (!next) return;
  next->SetPrevious(this);
  next->Show();
}
