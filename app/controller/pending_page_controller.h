// The controller of a page whose work is not part of the program yet: it
// shows its (empty) page and goes Back and Home along the chain; Next stays.
#pragma once
#include "uicontrol/wizard/wizard_sheet.h"

class CPendingPageController : public IWizardPageController {
 public:
  // One singleton per page.
  static CPendingPageController* GetInstance(WIZARD_PAGE ePage);

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override {}
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  RECOVERY_MODE GetRecoveryMode() override;
  SELECTED_DEVICE GetSelectedDevice() override;

  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }
  WIZARD_PAGE GetWizardPage() const { return m_ePage; }

  explicit CPendingPageController(WIZARD_PAGE ePage) : m_ePage(ePage), m_pPage(nullptr), m_pPrevious(nullptr) {}

 private:
  WIZARD_PAGE m_ePage;
  CWizardPage* m_pPage;
  IWizardPageController* m_pPrevious;
};

// Tells the sheet the controller of every page (before its first use).
void RegisterWizardControllers();
