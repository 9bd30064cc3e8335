// Page 0 of the wizard: three picture buttons choose the recovery mode; while
// the mouse rests on one, the page describes that mode.
#pragma once
#include "uicontrol/wizard/wizard_sheet.h"

// Extends the page controller with the chosen mode. The page holds its controller by the base type
// and finds this interface by dynamic_cast, so a controller bound to page 0 must implement it for
// the buttons to work.
class IRecoveryModeSelectController : public IWizardPageController {
 public:
  virtual void SetRecoveryMode(RECOVERY_MODE eMode) = 0;
  virtual RECOVERY_MODE GetSelectedMode() = 0;
};

// The ids tie three places together: the windows made in OnCreate, the message map and
// GetModeButton.
const UINT kModeDeletedButtonId = 1000;
const UINT kModeCompleteButtonId = 1001;
const UINT kModePartitionButtonId = 1002;

class CRecoveryModeSelectPage : public CWizardPage, public IButtonPromptChange {
 public:
  CRecoveryModeSelectPage();
  ~CRecoveryModeSelectPage() override;

  IWizardPageController* GetPageController() override { return m_pController; }
  int GetHelpContextId() override { return 15; }
  void OnClientSize(int iClientWidth, int iClientHeight) override;
  void DrawPage(CDC* pDC) override;
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }

  void ShowPrompt(UINT nCtrlID, const CString& strPromptText) override;
  void RestorePrompt(UINT nCtrlID) override;

  // Points into a buffer that the next title change frees, so callers must not keep it.
  const char* GetCurrentTitle() const { return m_pszCurrentTitle ? m_pszCurrentTitle : ""; }
  // The description drawn under the current title ("" when none matches).
  CString GetCurrentDescription() const;
  CButtonPlus* GetModeButton(UINT nId) const;
  // 0 after a complete construction, otherwise 270 to 277 for the step that failed first.
  int GetInitResult() const { return m_iInitResult; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnModeDeleted();
  afx_msg void OnModeComplete();
  afx_msg void OnModePartition();
  DECLARE_MESSAGE_MAP()

 private:
  void ChooseMode(RECOVERY_MODE eMode);
  int PictureLeft(int iClientWidth, CBitmap* pBitmap) const;
  void SetCurrentTitle(const char* pszTitle);

  CBitmap* m_pModePicture;
  CBitmap* m_pCommentPicture;
  CButtonPlus* m_pDeletedButton;
  CButtonPlus* m_pCompleteButton;
  CButtonPlus* m_pPartitionButton;
  // These six buffers come from the process heap and go back through HeapFree, not delete.
  char* m_pszDefaultTitle;
  char* m_pszCurrentTitle;
  char* m_pszDefaultDescription;
  char* m_pszDeletedDescription;
  char* m_pszCompleteDescription;
  char* m_pszPartitionDescription;
  // Not owned: the destructor leaves it alone.
  IWizardPageController* m_pController;
  int m_iInitResult;
};
