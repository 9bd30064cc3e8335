// The recovery wizard: one sheet window with ten page windows, a header with
// the logo and a Help menu button, and the Home, Back and Next buttons. Each
// page is paired with a controller singleton that does the page's work.
#pragma once
#include "filesystem/irsdata.h"
#include "platform/afx/afxwin.h"
#include "uicontrol/public/public_api.h"
#include "uicontrol/wizard/button_plus.h"
#include "uicontrol/wizard/wizard_controller.h"

enum WIZARD_PAGE {
  WIZARD_PAGE_MODE = 0,
  WIZARD_PAGE_DELETE_VOLUME = 1,
  WIZARD_PAGE_COMPLETE_DEVICE = 2,
  WIZARD_PAGE_LOST_DISK = 3,
  WIZARD_PAGE_LOST_PARTITION = 4,
  WIZARD_PAGE_SAVE_RESULT = 5,
  WIZARD_PAGE_SAVE_FILE = 6,
  WIZARD_PAGE_COMPLETE_SCAN_PARTITION = 7,
  WIZARD_PAGE_LOST_SCAN_PARTITION = 8,
  WIZARD_PAGE_FILE_SELECT = 9,
  WIZARD_PAGE_COUNT = 10,
};

const UINT kWizardSheetId = 1314;
const UINT kFirstPageId = 1300;
const UINT kHelpMenuButtonId = 1001;
const UINT kHomeButtonId = 1003;
const UINT kNextButtonId = 1004;
const UINT kBackButtonId = 1005;
const UINT kHelpCommandId = 1006;
const UINT kAboutCommandId = 1007;
const UINT kMakerLinkId = 1229;
const UINT kProductLinkId = 1230;
const COLORREF kWizardColour = RGB(107, 150, 231);

class IWizardSheetController {
 public:
  virtual ~IWizardSheetController() {}
  virtual void Home() = 0;
  virtual void Back() = 0;
  virtual void Next() = 0;
  virtual void Help() = 0;
};

class CWizardSheet;

class CWizardSheetController : public IWizardSheetController {
 public:
  CWizardSheetController() : m_pWizardSheet(nullptr) {}
  void SetWizardSheet(CWizardSheet* pSheet) { m_pWizardSheet = pSheet; }
  void Home() override;
  void Back() override;
  void Next() override;
  void Help() override;

 private:
  IWizardPageController* CurrentController();
  CWizardSheet* m_pWizardSheet;
};

class CWizardPage : public CWnd {
 public:
  virtual IWizardPageController* GetPageController() = 0;
  virtual int GetHelpContextId() = 0;
  virtual void OnClientSize(int iClientWidth, int iClientHeight) {
    (void)iClientWidth;
    (void)iClientHeight;
  }
  virtual void DrawPage(CDC* pDC) { (void)pDC; }
  // The sheet tells each page its controller when it binds them.
  virtual void SetPageController(IWizardPageController* pController) = 0;
  // The sheet has just made this page current (the result page takes the
  // save's report here).
  virtual void OnPageEntered() {}

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  DECLARE_MESSAGE_MAP()
};

// A page whose content comes with its controller: it paints the wizard's
// colour and nothing else.
class CEmptyWizardPage : public CWizardPage {
 public:
  explicit CEmptyWizardPage(int iHelpContextId) : m_iHelpContextId(iHelpContextId), m_pController(nullptr) {}
  IWizardPageController* GetPageController() override { return m_pController; }
  int GetHelpContextId() override { return m_iHelpContextId; }
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }

 private:
  int m_iHelpContextId;
  IWizardPageController* m_pController;
};

class CWizardSheet : public CWnd {
 public:
  static CWizardSheet* GetInstance();

  // The application names the controller of each page before the sheet is
  // first taken: the function fetches (creating) the singleton and tells it
  // its page.
  typedef IWizardPageController* (*ControllerBinder)(CWizardPage* pPage);
  static void SetControllerBinder(WIZARD_PAGE ePage, ControllerBinder binder);
  // Pages whose work lives above this library are made by the application:
  // a page without a factory is an empty page.
  typedef CWizardPage* (*PageFactory)();
  static void SetPageFactory(WIZARD_PAGE ePage, PageFactory factory);

  int CreatePages();
  void SetActivePage(WIZARD_PAGE ePage);
  void SetWizardSheetController(IWizardSheetController* pWizardCtrl) { m_pSheetController = pWizardCtrl; }
  void ShowNavigationButtons(BOOL bState);

  WIZARD_PAGE GetCurrentPage() const { return m_eCurrentPage; }
  CWizardPage* GetPage(WIZARD_PAGE ePage) const;
  int GetInitResult() const { return m_iInitResult; }

  ~CWizardSheet() override;
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;

 protected:
  CWizardSheet();
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
  afx_msg void OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct);
  afx_msg void OnHelpMenu();
  afx_msg void OnHelp();
  afx_msg void OnAbout();
  afx_msg void OnHome();
  afx_msg void OnNext();
  afx_msg void OnBack();
  afx_msg void OnMakerLink();
  afx_msg void OnProductLink();
  DECLARE_MESSAGE_MAP()

 private:
  void PlacePage(CWizardPage* pPage, int cx, int cy, BOOL bRepaint);

  CWizardPage* m_pPages[WIZARD_PAGE_COUNT];
  CMaskedBitmap* m_pLogo;
  CMaskedBitmap* m_pBottom;
  CButtonPlus* m_pHelpMenuButton;
  CButtonPlus* m_pHomeButton;
  CButtonPlus* m_pNextButton;
  CButtonPlus* m_pBackButton;
  CButtonPlus m_makerLink;
  CButtonPlus m_productLink;
  IWizardSheetController* m_pSheetController;
  WIZARD_PAGE m_eCurrentPage;
  int m_iInitResult;
};

// The texts of the links that open the help: its contents (the header's
// links, the about box) and the topic on why deleted files may be missing
// and what to try (the hints after a search and a save).
extern const char kHelpLinkText[];
extern const char kMissingFilesLinkText[];
// Opens the help topic on why deleted files may be missing.
void ShowMissingFilesHelp();

// The About entry of the Help menu runs this (the application sets it).
typedef void (*AboutBoxRunner)();
void SetAboutBoxRunner(AboutBoxRunner runner);
