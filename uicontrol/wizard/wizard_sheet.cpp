/*
 * Runs the wizard as a single sheet window that owns its pages, frame buttons and bitmaps and
 * shows one page at a time. Other code registers page factories and controller binders in the
 * static tables; the constructor reads them once, through CreatePages, so registration has to come
 * before the first GetInstance. Navigation clicks go to the sheet controller, which looks up the
 * current page's controller and forwards the call. SetActivePage does the switch itself: it hides
 * the old page, places and repaints the new one and adjusts the navigation buttons. Pages are
 * painted in their background erase, which calls DrawPage.
 */
#include "uicontrol/wizard/wizard_sheet.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/kelmtrace/kelmtrace.h"
#include "uicontrol/public/fault_guard.h"
#include "uicontrol/wizard/recovery_mode_page.h"
#include "uicontrol/xp_menu.h"

const char kHelpLinkText[] = "Lumaret Help";
const char kMissingFilesLinkText[] = "Why deleted files may be missing, and what to try";

void ShowMissingFilesHelp() { ShowHelp(60); }

namespace {
// Shows up as 0x1001 in the message box of the constructor.
const int kCreatePagesFailed = 4097;
// Help context ids by page.
const int kHelpContextIds[WIZARD_PAGE_COUNT] = {15, 16, 50, 51, 51, 27, 25, 50, 51, 23};
// The order in which controllers and pages are bound.
const WIZARD_PAGE kBindOrder[WIZARD_PAGE_COUNT] = {
    WIZARD_PAGE_COMPLETE_DEVICE, WIZARD_PAGE_COMPLETE_SCAN_PARTITION, WIZARD_PAGE_DELETE_VOLUME,
    WIZARD_PAGE_FILE_SELECT,     WIZARD_PAGE_LOST_DISK,               WIZARD_PAGE_LOST_PARTITION,
    WIZARD_PAGE_LOST_SCAN_PARTITION, WIZARD_PAGE_MODE,                WIZARD_PAGE_SAVE_FILE,
    WIZARD_PAGE_SAVE_RESULT};

// A null binder leaves its page without a controller; a null factory makes CreatePages use an
// empty page.
CWizardSheet::ControllerBinder g_binders[WIZARD_PAGE_COUNT] = {};
CWizardSheet::PageFactory g_factories[WIZARD_PAGE_COUNT] = {};
AboutBoxRunner g_aboutRunner = nullptr;

std::unique_ptr<CWizardSheet>& SheetHolder() {
  // Being a local static, the holder exists from the first request on and deletes the sheet when
  // the program exits.
  static std::unique_ptr<CWizardSheet> sheet;
  return sheet;
}

void LogExceptPosition(int line) {
  LogError("****************Except Position: FileName = %s; Line = %d; ThreadID = %d", "wizard_sheet.cpp", line,
           static_cast<int>(GetCurrentThreadId()));
}
}  // namespace

void SetAboutBoxRunner(AboutBoxRunner runner) { g_aboutRunner = runner; }

// ---- controller routing -------------------------------------------------

IWizardPageController* CWizardSheetController::CurrentController() {
  // Looked up anew on each call, so it follows SetActivePage. Null when there is no sheet, page or
  // controller, and then Home, Back and Next do nothing.
  if (!m_pWizardSheet) return nullptr;
  CWizardPage* page = m_pWizardSheet->GetPage(m_pWizardSheet->GetCurrentPage());
  return page ? page->GetPageController() : nullptr;
}

void CWizardSheetController::Home() {
  if (IWizardPageController* c = CurrentController()) c->Home();
}
void CWizardSheetController::Back() {
  if (IWizardPageController* c = CurrentController()) c->Back();
}
void CWizardSheetController::Next() {
  if (IWizardPageController* c = CurrentController()) c->Next();
}
// Asks the page, not its controller, so help also works on a page that has none.
void CWizardSheetController::Help() {
  if (!m_pWizardSheet) return;
  CWizardPage* page = m_pWizardSheet->GetPage(m_pWizardSheet->GetCurrentPage());
  if (page) ShowHelp(page->GetHelpContextId());
}

// ---- page base ------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWizardPage, CWnd)
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
END_MESSAGE_MAP()

BOOL CWizardPage::PreCreateWindow(CREATESTRUCT& cs) {
  // WS_CLIPCHILDREN keeps the page's own painting off its buttons. The class registered below has
  // no background brush, so the background comes from OnEraseBkgnd.
  cs.style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW));
  return CWnd::PreCreateWindow(cs);
}

BOOL CWizardPage::OnEraseBkgnd(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  // Colour and content are put together in memory, so the plain background is not seen before the
  // content. Returning TRUE tells Windows that the erase is done.
  CacheDC cache(pDC, rc.Width(), rc.Height());
  cache.m_dcMem.FillSolidRect(&rc, kWizardColour);
  DrawPage(&cache.m_dcMem);
  return TRUE;
}

void CWizardPage::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // Runs after the base class, and gives a derived page the chance to place its children at the
  // new size.
  OnClientSize(cx, cy);
}

// ---- sheet ----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWizardSheet, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_DRAWITEM()
  ON_WM_MEASUREITEM()
  ON_BN_CLICKED(kHelpMenuButtonId, OnHelpMenu)
  ON_COMMAND(kHelpCommandId, OnHelp)
  ON_COMMAND(kAboutCommandId, OnAbout)
  ON_BN_CLICKED(kHomeButtonId, OnHome)
  ON_BN_CLICKED(kNextButtonId, OnNext)
  ON_BN_CLICKED(kBackButtonId, OnBack)
  ON_BN_CLICKED(kMakerLinkId, OnMakerLink)
  ON_BN_CLICKED(kProductLinkId, OnProductLink)
END_MESSAGE_MAP()

void CWizardSheet::SetControllerBinder(WIZARD_PAGE ePage, ControllerBinder binder) {
  // Values out of range are ignored. A binder set after the sheet exists has no effect, since
  // CreatePages has already run.
  if (ePage >= 0 && ePage < WIZARD_PAGE_COUNT) g_binders[ePage] = binder;
}

void CWizardSheet::SetPageFactory(WIZARD_PAGE ePage, PageFactory factory) {
  // Page 0 is this library's own.
  if (ePage > WIZARD_PAGE_MODE && ePage < WIZARD_PAGE_COUNT) g_factories[ePage] = factory;
}

CWizardSheet* CWizardSheet::GetInstance() {
  std::unique_ptr<CWizardSheet>& h = SheetHolder();
  if (!h) h.reset(new CWizardSheet());
  return h.get();
}

CWizardSheet::CWizardSheet()
    : m_pLogo(nullptr),
      m_pBottom(nullptr),
      m_pHelpMenuButton(nullptr),
      m_pHomeButton(nullptr),
      m_pNextButton(nullptr),
      m_pBackButton(nullptr),
      m_makerLink(456, 456, 456, 456),
      m_productLink(457, 457, 457, 457),
      m_pSheetController(nullptr),
      m_eCurrentPage(WIZARD_PAGE_MODE),
      m_iInitResult(0) {
  for (CWizardPage*& p : m_pPages) p = nullptr;
  // A failure is reported but the sheet remains, and GetInstance still hands it out. That is why
  // later methods test their pointers before use.
  m_iInitResult = CreatePages();
  if (m_iInitResult != 0) {
    char text[128];
    snprintf(text, sizeof text, "Init CWizardSheet is false error=0x%x,GetLastError=%d", m_iInitResult,
             static_cast<int>(GetLastError()));
    AfxMessageBox(text);
  }
}

CWizardSheet::~CWizardSheet() {
  // Destroying the sheet window also destroys the page and button windows, while the objects
  // behind them still exist. The deletes come after that.
  if (GetSafeHwnd()) DestroyWindow();
  for (CWizardPage*& p : m_pPages) {
    delete p;
    p = nullptr;
  }
  delete m_pLogo;
  delete m_pBottom;
  delete m_pHelpMenuButton;
  delete m_pHomeButton;
  delete m_pNextButton;
  delete m_pBackButton;
}

int CWizardSheet::CreatePages() {
  m_pPages[WIZARD_PAGE_MODE] = new (std::nothrow) CRecoveryModeSelectPage();
  // A page without a factory becomes an empty page that still answers with the help id of its
  // index.
  for (int i = 1; i < WIZARD_PAGE_COUNT; ++i)
    m_pPages[i] = g_factories[i] ? g_factories[i]() : new (std::nothrow) CEmptyWizardPage(kHelpContextIds[i]);
  m_pLogo = new (std::nothrow) CMaskedBitmap;
  m_pBottom = new (std::nothrow) CMaskedBitmap;
  m_pHelpMenuButton = new (std::nothrow) CButtonPlus(136, 137, 360, 138);
  m_pHomeButton = new (std::nothrow) CButtonPlus(149, 150, 151, 152);
  m_pNextButton = new (std::nothrow) CButtonPlus(153, 154, 214, 156);
  m_pBackButton = new (std::nothrow) CButtonPlus(157, 158, 159, 160);
  // Checked before any binding, so the loops below can use the page pointers directly. What was
  // allocated stays in the members for the destructor.
  for (CWizardPage* p : m_pPages)
    if (!p) return kCreatePagesFailed;
  if (!m_pLogo || !m_pBottom || !m_pHelpMenuButton || !m_pHomeButton || !m_pNextButton || !m_pBackButton)
    return kCreatePagesFailed;
  m_pLogo->LoadBitmap(437);
  m_pBottom->LoadBitmap(148);

  IWizardPageController* controllers[WIZARD_PAGE_COUNT] = {};
  // Two passes: the binders all run before the first page receives its controller. The second pass
  // also hands null to pages without a binder.
  for (WIZARD_PAGE e : kBindOrder)
    if (g_binders[e]) controllers[e] = g_binders[e](m_pPages[e]);
  for (WIZARD_PAGE e : kBindOrder) m_pPages[e]->SetPageController(controllers[e]);
  return 0;
}

CWizardPage* CWizardSheet::GetPage(WIZARD_PAGE ePage) const {
  return (ePage >= 0 && ePage < WIZARD_PAGE_COUNT) ? m_pPages[ePage] : nullptr;
}

BOOL CWizardSheet::PreCreateWindow(CREATESTRUCT& cs) {
  cs.style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  cs.dwExStyle = 0;
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW));
  return CWnd::PreCreateWindow(cs);
}

int CWizardSheet::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWnd::OnCreate(lpCreateStruct) == -1) return -1;
  const CRect empty(0, 0, 0, 0);
  struct PageCreation {
    CWizardSheet* sheet;
    CWizardPage** pages;
  } creation = {this, m_pPages};
  // A fault while the pages are created is logged; the buttons and page 0
  // are set up all the same.
  GuardedCall createPages = [](void* p) {
    // The lambda captures nothing, so the sheet and the page array travel through the void
    // pointer. A fault partway leaves the later pages without a window, which the handle checks
    // elsewhere allow for.
    PageCreation* c = static_cast<PageCreation*>(p);
    for (int i = 0; i < WIZARD_PAGE_COUNT; ++i)
      if (c->pages[i])
        c->pages[i]->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), c->sheet, kFirstPageId + i);
  };
  if (!RunFaultGuarded(createPages, &creation)) LogExceptPosition(__LINE__);
  const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW;
  if (m_pHelpMenuButton) m_pHelpMenuButton->Create("", buttonStyle, empty, this, kHelpMenuButtonId);
  if (m_pHomeButton) m_pHomeButton->Create("", buttonStyle, empty, this, kHomeButtonId);
  if (m_pNextButton) m_pNextButton->Create("", buttonStyle, empty, this, kNextButtonId);
  if (m_pBackButton) m_pBackButton->Create("", buttonStyle, empty, this, kBackButtonId);
  m_makerLink.Create("", buttonStyle, empty, this, kMakerLinkId);
  m_productLink.Create("", buttonStyle, empty, this, kProductLinkId);
  // Page 0 is already the current page here, so this call just hides Home, Back and Next. It has
  // to follow their creation, because buttons without a window are skipped.
  SetActivePage(WIZARD_PAGE_MODE);
  return 0;
}

// The area depends on m_eCurrentPage, not on pPage, so the current page must be set before the
// call. In a sheet 700 high, page 0 gets y 120 down to the bottom, while other pages run from 72
// to 647 and leave 53 for the navigation row.
void CWizardSheet::PlacePage(CWizardPage* pPage, int cx, int cy, BOOL bRepaint) {
  if (!pPage || !pPage->GetSafeHwnd()) return;
  if (m_eCurrentPage == WIZARD_PAGE_MODE)
    pPage->MoveWindow(0, 120, cx, cy - 120, bRepaint);
  else
    pPage->MoveWindow(0, 72, cx, cy - 125, bRepaint);
}

void CWizardSheet::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  CWizardPage* current = GetPage(m_eCurrentPage);
  PlacePage(current, cx, cy, TRUE);
  if (current && current->GetSafeHwnd()) current->Invalidate();
  // Left edge of the centred header, 703 wide. At cx 1003 it is 150, which puts the links at 150
  // and 312 and the help button at 833.
  const int left = (cx - 703) / 2;
  if (m_makerLink.GetSafeHwnd()) m_makerLink.SetPosition(left, 15);
  if (m_productLink.GetSafeHwnd()) m_productLink.SetPosition(left + 162, 15);
  if (m_pHelpMenuButton && m_pHelpMenuButton->GetSafeHwnd()) m_pHelpMenuButton->SetPosition(left + 683, 5);
  CRect rc;
  GetClientRect(&rc);
  // The three buttons sit 122 apart around the middle: in a width of 1000, Home is at 318, Back at
  // 440 and Next at 562.
  const int d = rc.Width() / 2;
  const int y = rc.Height() - 38;
  if (m_pHomeButton && m_pHomeButton->GetSafeHwnd()) m_pHomeButton->SetPosition(d - 182, y);
  if (m_pBackButton && m_pBackButton->GetSafeHwnd()) m_pBackButton->SetPosition(d - 60, y);
  if (m_pNextButton && m_pNextButton->GetSafeHwnd()) m_pNextButton->SetPosition(d + 62, y);
}

BOOL CWizardSheet::OnEraseBkgnd(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  const int w = rc.Width(), h = rc.Height();
  CacheDC cache(pDC, w, h);
  cache.m_dcMem.FillSolidRect(&rc, kWizardColour);
  // Starts at the same left edge and y as the links in OnSize, so the two formulas must change
  // together. White is the transparent colour.
  if (m_pLogo && m_pLogo->GetSafeHandle()) m_pLogo->DrawTransparent(&cache.m_dcMem, (w - 703) / 2, 15, RGB(255, 255, 255));
  if (m_pBottom && m_pBottom->GetSafeHandle())
    m_pBottom->DrawTransparent(&cache.m_dcMem, w / 2 - 338, h - 43, RGB(255, 255, 255));
  return TRUE;
}

void CWizardSheet::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct) {
  CWnd::OnDrawItem(nIDCtl, lpDrawItemStruct);
}

void CWizardSheet::OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
  CWnd::OnMeasureItem(nIDCtl, lpMeasureItemStruct);
}

void CWizardSheet::SetActivePage(WIZARD_PAGE ePage) {
  if (ePage < 0 || ePage >= WIZARD_PAGE_COUNT) return;
  const WIZARD_PAGE old = m_eCurrentPage;
  // Set before PlacePage, which picks the page area from it.
  m_eCurrentPage = ePage;
  CRect rc;
  GetClientRect(&rc);
  if (ePage != old) {
    CWizardPage* oldPage = m_pPages[old];
    CWizardPage* newPage = m_pPages[ePage];
    if (oldPage && oldPage->GetSafeHwnd()) oldPage->ShowWindow(SW_HIDE);
    PlacePage(newPage, rc.Width(), rc.Height(), FALSE);
    if (newPage && newPage->GetSafeHwnd()) {
      newPage->ShowWindow(SW_SHOW);
      // A page that was never shown is already visible at size 0: moving it
      // without a repaint leaves it unpainted, buttons and panel included.
      newPage->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    // Shrinking the old page to nothing means PlacePage changes its size when it returns, which
    // sends WM_SIZE and so lays out its children again.
    if (oldPage && oldPage->GetSafeHwnd()) oldPage->MoveWindow(0, 0, 0, 0, TRUE);
  }
  if (ePage == WIZARD_PAGE_MODE) {
    ShowNavigationButtons(0);
  } else if (ePage == WIZARD_PAGE_SAVE_RESULT) {
    // The result page takes the save's report from its controller (with the
    // save pages); Next ends there.
    if (m_pNextButton && m_pNextButton->GetSafeHwnd()) m_pNextButton->EnableWindow(FALSE);
    // Called once the page is shown and placed. Home and Back are not touched in this branch and
    // stay as the previous page left them.
    if (CWizardPage* page = m_pPages[ePage]) page->OnPageEntered();
  } else {
    ShowNavigationButtons(1);
    // Next has to be enabled again here, since the result page disables it.
    CButtonPlus* buttons[] = {m_pHomeButton, m_pBackButton, m_pNextButton};
    for (CButtonPlus* b : buttons)
      if (b && b->GetSafeHwnd()) b->EnableWindow(TRUE);
  }
}

// Just the value 1 shows the buttons; another nonzero value hides them like 0 does.
void CWizardSheet::ShowNavigationButtons(BOOL bState) {
  CButtonPlus* buttons[] = {m_pHomeButton, m_pNextButton, m_pBackButton};
  for (CButtonPlus* b : buttons)
    if (b && b->GetSafeHwnd()) b->ShowWindow(bState == 1 ? SW_SHOW : SW_HIDE);
}

void CWizardSheet::OnHelpMenu() {
  // An owner-drawn menu item keeps the pointer it is given, not a copy of the text, so the buffers
  // are static and outlast the call. Longer texts are cut to 63 characters.
  static char helpText[64], aboutText[64];
  CString s;
  s.LoadString(212);
  lstrcpynA(helpText, s, sizeof helpText);
  s.LoadString(213);
  lstrcpynA(aboutText, s, sizeof aboutText);
  CXPMenu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(MF_OWNERDRAW, kHelpCommandId, reinterpret_cast<LPCSTR>(helpText));
  menu.AppendMenu(MF_OWNERDRAW, kAboutCommandId, reinterpret_cast<LPCSTR>(aboutText));
  CRect rc;
  // Screen coordinates, as TrackPopupMenu expects: the menu opens under the button's lower left
  // corner. The choice arrives as a command and reaches OnHelp or OnAbout.
  m_pHelpMenuButton->GetWindowRect(&rc);
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_TOPALIGN, rc.left, rc.bottom, this);
}

void CWizardSheet::OnHelp() {
  if (m_pSheetController) m_pSheetController->Help();
}

void CWizardSheet::OnAbout() {
  if (g_aboutRunner) g_aboutRunner();
}

// The comparison relies on the order of WIZARD_PAGE: pages up to WIZARD_PAGE_LOST_DISK go home at
// once, later ones ask first. An answer other than Yes keeps the current page.
void CWizardSheet::OnHome() {
  // The device pages hold nothing that Home would lose: no question there.
  if (m_eCurrentPage > WIZARD_PAGE_LOST_DISK) {
    CString text;
    text.LoadString(214);
    if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  if (m_pSheetController) m_pSheetController->Home();
}

// The sheet does not change pages by itself here; that is left to the current page's controller,
// and without a sheet controller the click is ignored.
void CWizardSheet::OnNext() {
  if (m_pSheetController) m_pSheetController->Next();
}

void CWizardSheet::OnBack() {
  if (m_pSheetController) m_pSheetController->Back();
}

void CWizardSheet::OnMakerLink() { ShowHelp(15); }

void CWizardSheet::OnProductLink() { ShowHelp(15); }
