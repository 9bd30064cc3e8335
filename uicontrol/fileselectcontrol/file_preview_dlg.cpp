/*
 * Shows one file as text, hex or picture: LoadViews opens m_strFilePath in all three views and
 * ShowCurrentTab reveals one. The hidden m_scrollModel holds the line range, page and position the
 * code reckons with, while m_scrollWnd is the bar on screen and receives copies of those numbers.
 * A scroll message goes from CVscrollwnd to OnVScroll, which moves both bars and has RefreshView
 * draw the page. m_strFilePath and m_strDisplayName must be filled in before the dialog starts,
 * because OnInitDialog reads both.
 */
#include "uicontrol/fileselectcontrol/file_preview_dlg.h"

#include "platform/name_text.h"

namespace {
// Tab indexes, also used as insert positions, so they must match the order in which OnInitDialog
// adds the tabs.
enum { kTabText = 0, kTabHex = 1, kTabImage = 2 };
// Whose lines the scroll position counts at the moment; kEditNone holds only until LoadViews has
// run.
enum { kEditText = 0, kEditHex = 1, kEditNone = 2 };
const DWORD kRefreshMillis = 100;
}  // namespace

BOOL CVscrollwnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_VSCROLL && lParam == 0 && GetParent()) {
    // The message carries 16 bits of the thumb; the bar itself has all 32.
    SCROLLINFO si = {sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    m_nTrackPos = ::GetScrollInfo(m_hWnd, SB_VERT, &si) ? si.nTrackPos : static_cast<int>(HIWORD(wParam));
    GetParent()->PostMessage(WM_VSCROLL, wParam, lParam);
  }
  return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

IMPLEMENT_DYNAMIC(CFilePreviewDlg, CDialog)

BEGIN_MESSAGE_MAP(CFilePreviewDlg, CDialog)
  ON_WM_SIZE()
  ON_WM_VSCROLL()
  ON_NOTIFY(TCN_SELCHANGE, IDC_PREVIEW_TABS, OnTabChanged)
  ON_EN_SETFOCUS(IDC_PREVIEW_HEX, OnHexSetFocus)
  ON_WM_MOUSEWHEEL()
  ON_BN_CLICKED(IDC_PREVIEW_BEST_FIT, OnBestFit)
  ON_BN_CLICKED(IDC_PREVIEW_ACTUAL_SIZE, OnActualSize)
END_MESSAGE_MAP()

CFilePreviewDlg::CFilePreviewDlg(CWnd* pParent)
    : CDialog(IDD_FILE_PREVIEW, pParent),
      m_nTextLines(0),
      m_nHexLines(0),
      m_nPageLines(1),
      m_dwLastRefresh(0),
      m_nLastEdit(kEditNone) {}

CFilePreviewDlg::~CFilePreviewDlg() {}

// CDialog::OnInitDialog gets here through UpdateData, and only then do the members have windows.
// OnSize tests m_tabs to learn whether that has happened.
void CFilePreviewDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PREVIEW_TEXT, m_textEdit);
  DDX_Control(pDX, IDC_PREVIEW_HEX, m_hexEdit);
  DDX_Control(pDX, IDC_PREVIEW_TABS, m_tabs);
  DDX_Control(pDX, IDC_PREVIEW_SCROLL_MODEL, m_scrollModel);
  DDX_Control(pDX, IDC_PREVIEW_BEST_FIT, m_btnBestFit);
  DDX_Control(pDX, IDC_PREVIEW_ACTUAL_SIZE, m_btnActualSize);
  DDX_Control(pDX, IDC_PREVIEW_BUTTON_STRIP, m_buttonStrip);
}

BOOL CFilePreviewDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_tabs.InsertItem(kTabText, "Text");
  m_tabs.InsertItem(kTabHex, "Hex");
  m_tabs.InsertItem(kTabImage, "Image");

  m_btnBestFit.OwerLoadBitmap(431, 432, 430, 429);
  m_btnActualSize.OwerLoadBitmap(435, 436, 434, 433);
  m_btnBestFit.EnableWindow(FALSE);  // the picture starts in best fit
  if (m_toolTip.Create(this, TTS_NOPREFIX)) {
    m_toolTip.AddTool(&m_btnBestFit, "Best Fit");
    m_toolTip.AddTool(&m_btnActualSize, "Actual Size");
  }

  // A placeholder size; OnSize gives both windows their real place.
  CRect start(0, 0, 30, 100);
  m_imageWnd.CreateScrollWnd(start, this);
  m_scrollWnd.CreateEx(0, AfxRegisterWndClass(0), "", 0x50200000, start, this, 0);
  m_scrollWnd.ShowScrollBar(SB_VERT, TRUE);
  m_scrollWnd.ShowWindow(SW_SHOW);
  // New children go below the tab control, which would paint over them.
  m_imageWnd.SetWindowPos(&wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  m_scrollWnd.SetWindowPos(&wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  const CString title = m_strDisplayName + " - File Preview";
  SetWindowTextAsName(GetSafeHwnd(), title);
  HICON icon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(128));
  if (icon) {
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
  }

  LoadViews();
  // The size message of creation came before the controls existed: lay
  // them out now that the views know their lines.
  CRect client;
  GetClientRect(&client);
  SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
  m_textEdit.CalcLinesPerPage();
  m_hexEdit.CalcLinesPerPage();
  // Forced, because the size message has just stamped m_dwLastRefresh, and an unforced call within
  // 100 ms would be dropped before the recounted page was drawn.
  RefreshView(TRUE);
  SetWindowPos(&wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  UpdateWindow();
  return TRUE;
}

// The three views load independently, so a file that fails in one can still show in another; a
// failed edit counts zero lines. The picture tab is chosen whenever the image window has an image.
void CFilePreviewDlg::LoadViews() {
  if (m_textEdit.Open(m_strFilePath)) {
    m_nTextLines = m_textEdit.GetLineCount();
    m_textEdit.m_pScrollPartner = &m_scrollWnd;
  } else {
    m_nTextLines = 0;
  }
  if (m_hexEdit.Open(m_strFilePath)) {
    m_nHexLines = m_hexEdit.GetLineCount();
    m_hexEdit.m_pScrollPartner = &m_scrollWnd;
  } else {
    m_nHexLines = 0;
  }
  m_imageWnd.LoadImage(m_strFilePath);
  m_tabs.SetCurSel(m_imageWnd.HasImage() ? kTabImage : kTabText);
  // The shared position starts out in text lines even when the picture tab comes up first. This
  // and m_nLastEdit must be set before ShowCurrentTab, which uses them to decide on a conversion.
  SetScrollRange(m_nTextLines, 0);
  m_nLastEdit = kEditText;
  ShowCurrentTab();
  m_dwLastRefresh = 0;
}

// Keeps both bars on the same range and position. Only the visible one repaints, and it is skipped
// while it has no window.
void CFilePreviewDlg::SetScrollRange(int maxLine, int pos) {
  m_scrollModel.SetScrollRange(0, maxLine, FALSE);
  m_scrollModel.SetScrollPos(pos, FALSE);
  if (m_scrollWnd.GetSafeHwnd()) {
    m_scrollWnd.SetScrollRange(SB_VERT, 0, maxLine, FALSE);
    m_scrollWnd.SetScrollPos(SB_VERT, pos, TRUE);
  }
}

// Keeps the same bytes in view across a change of edit: the old view turns its line into a byte
// offset, the new one turns that offset into its own line. The position must be read before
// SetScrollRange overwrites it.
void CFilePreviewDlg::Convert(CFilePreViewEdit* from, CFilePreViewEdit* to, int toLines, int lastEdit) {
  const int line = m_scrollModel.GetScrollPos();
  const UINT offset = from->LineToOffset(static_cast<UINT>(line < 0 ? 0 : line));
  const int pos = static_cast<int>(to->OffsetToLine(offset));
  SetScrollRange(toLines, pos);
  m_nLastEdit = lastEdit;
}

// Hides everything, then shows what the selected tab needs; m_scrollModel stays hidden on every
// tab.
void CFilePreviewDlg::ShowCurrentTab() {
  m_textEdit.ShowWindow(SW_HIDE);
  m_scrollModel.ShowWindow(SW_HIDE);
  m_hexEdit.ShowWindow(SW_HIDE);
  m_imageWnd.ShowWindow(SW_HIDE);
  m_buttonStrip.ShowWindow(SW_HIDE);
  m_btnBestFit.ShowWindow(SW_HIDE);
  m_btnActualSize.ShowWindow(SW_HIDE);
  m_scrollWnd.ShowWindow(SW_HIDE);
  switch (m_tabs.GetCurSel()) {
    case kTabText:
      m_textEdit.ShowWindow(SW_SHOW);
      m_scrollWnd.ShowWindow(SW_SHOW);
      m_textEdit.SetFocus();
      // Converts only if the hex view owned the position last. The picture tab leaves m_nLastEdit
      // alone, so text, picture, text keeps its line, and hex, picture, text converts once.
      if (m_nLastEdit == kEditHex) Convert(&m_hexEdit, &m_textEdit, m_nTextLines, kEditText);
      break;
    case kTabHex:
      m_hexEdit.ShowWindow(SW_SHOW);
      m_scrollWnd.ShowWindow(SW_SHOW);
      m_hexEdit.SetFocus();
      if (m_nLastEdit == kEditText) Convert(&m_textEdit, &m_hexEdit, m_nHexLines, kEditHex);
      break;
    case kTabImage:
      m_imageWnd.ShowWindow(SW_SHOW);
      m_buttonStrip.ShowWindow(SW_SHOW);
      m_btnBestFit.ShowWindow(SW_SHOW);
      m_btnActualSize.ShowWindow(SW_SHOW);
      m_imageWnd.SetFocus();
      break;
    default:
      break;
  }
  RefreshView(FALSE);
}

void CFilePreviewDlg::OnTabChanged(NMHDR*, LRESULT* pResult) {
  ShowCurrentTab();
  if (pResult) *pResult = 0;
}

void CFilePreviewDlg::RefreshView(BOOL bForce) {
  const DWORD now = ::GetTickCount();
  // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms, so
  // the call is still dropped.
  if (!bForce && now - m_dwLastRefresh < kRefreshMillis) return;
  m_dwLastRefresh = now;
  const int tab = m_tabs.GetCurSel();
  if (tab == kTabText || tab == kTabHex) {
    CFilePreViewEdit* edit = tab == kTabText ? static_cast<CFilePreViewEdit*>(&m_textEdit) : &m_hexEdit;
    edit->ShowPage(m_scrollModel.GetScrollPos());
    if (tab == kTabText) {
      edit->SetSel(0, 0, TRUE);
      edit->SendMessage(EM_SCROLLCARET);
    }
    m_nPageLines = edit->GetLinesPerPage();
    SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    // The page size goes into the model first and is read back, so the visible bar gets the
    // position as the model has limited it to the new page.
    m_scrollModel.GetScrollInfo(&si);
    si.fMask = SIF_PAGE;
    si.nPage = static_cast<UINT>(m_nPageLines);
    m_scrollModel.SetScrollInfo(&si, FALSE);
    m_scrollModel.GetScrollInfo(&si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    m_scrollWnd.SetScrollInfo(SB_VERT, &si, TRUE);
    // With 1000 lines and a page of 40 the bars are enabled; with 30 lines everything fits and
    // they are disabled. OnVScroll makes the same test before it moves.
    if (static_cast<int>(si.nPage) < si.nMax - si.nMin) {
      m_scrollModel.EnableWindow(TRUE);
      m_scrollWnd.EnableScrollBar(SB_VERT, ESB_ENABLE_BOTH);
    } else {
      m_scrollModel.EnableWindow(FALSE);
      m_scrollWnd.EnableScrollBar(SB_VERT, ESB_DISABLE_BOTH);
    }
    // Windows hides a bar whose page covers its range; this brings it back, so that a short file
    // shows a disabled bar.
    m_scrollWnd.ShowScrollBar(SB_VERT, TRUE);
    // The bar is all frame: its window has no client area of its own.
    ::RedrawWindow(m_scrollWnd.GetSafeHwnd(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  } else if (tab == kTabImage) {
    m_imageWnd.Invalidate(TRUE);
  }
}

// Serves dragging, arrows and the edits' wheel turns alike. nPos is not used for the new position,
// since it has only 16 bits; the bar's stored m_nTrackPos is.
void CFilePreviewDlg::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  m_scrollModel.GetScrollInfo(&si);
  const int page = static_cast<int>(si.nPage);
  if (page < si.nMax - si.nMin) {
    const int pos = ScrolledPosition(nSBCode, si, page, m_scrollWnd.m_nTrackPos);
    m_scrollModel.SetScrollPos(pos, TRUE);
    m_scrollWnd.SetScrollPos(SB_VERT, pos, TRUE);
    // The ends show at once, anything between at most every 100 ms.
    if (pos + page >= si.nMax || pos == si.nMin) RefreshView(TRUE);
    // After a forced refresh the time stamp is fresh, so this call normally returns at once.
    RefreshView(FALSE);
  }
  CDialog::OnVScroll(nSBCode, nPos, pScrollBar);
}

void CFilePreviewDlg::OnHexSetFocus() {
  // A start of -1 removes any selection, such as the whole text a dialog selects when focus moves
  // to an edit.
  m_hexEdit.SetSel(-1, 0, TRUE);
  m_hexEdit.SendMessage(EM_SCROLLCARET);
}

BOOL CFilePreviewDlg::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }

// The disabled button marks the mode in force, so both handlers set both buttons.
void CFilePreviewDlg::OnBestFit() {
  m_btnBestFit.EnableWindow(FALSE);
  m_btnActualSize.EnableWindow(TRUE);
  m_imageWnd.m_bBestFit = 1;
  if (m_imageWnd.GetSafeHwnd()) {
    m_imageWnd.ShowScrollBar(SB_BOTH, FALSE);
    m_imageWnd.Invalidate(TRUE);
    m_imageWnd.SetFocus();
  }
}

void CFilePreviewDlg::OnActualSize() {
  m_btnBestFit.EnableWindow(TRUE);
  m_btnActualSize.EnableWindow(FALSE);
  m_imageWnd.SetFitMode(0);
  if (m_imageWnd.GetSafeHwnd()) m_imageWnd.SetFocus();
}

BOOL CFilePreviewDlg::PreTranslateMessage(MSG* pMsg) {
  // Relayed before the dialog handles the message, since the tool tip needs the mouse messages
  // meant for the buttons.
  if (m_toolTip.GetSafeHwnd()) m_toolTip.RelayEvent(pMsg);
  return CDialog::PreTranslateMessage(pMsg);
}

void CFilePreviewDlg::OnSize(UINT nType, int cx, int cy) {
  if (!m_tabs.GetSafeHwnd()) {
    CDialog::OnSize(nType, cx, cy);
    return;
  }
  if (nType != SIZE_MINIMIZED) {
    CRect win;
    GetWindowRect(&win);
    // Enforces a minimum of 200 by 200. SetWindowPos sends a new size message that does the
    // layout, hence the return: a 150 by 120 window goes to 200 by 200 in one step. Minimized
    // windows are exempt.
    if (win.Width() < 200) {
      SetWindowPos(nullptr, 0, 0, 200, win.Height() < 200 ? 200 : win.Height(), SWP_NOMOVE | SWP_NOZORDER);
      return;
    }
    if (win.Height() < 200) {
      SetWindowPos(nullptr, 0, 0, win.Width(), 200, SWP_NOMOVE | SWP_NOZORDER);
      return;
    }
  }
  CDialog::OnSize(nType, cx, cy);

  CRect tabRect;
  // The height of the first tab sets where the content begins, with 20 as the least header.
  m_tabs.GetItemRect(0, &tabRect);
  int header = tabRect.Height() + 2;
  if (header < 20) header = 20;
  int bar = ::GetSystemMetrics(SM_CXVSCROLL);
  if (bar < 17) bar = 17;

  CRect client;
  GetClientRect(&client);
  m_tabs.MoveWindow(&client);
  CRect content = client;
  content.top += header + 2;
  content.left += 2;
  content.right -= 2;
  content.bottom -= 2;

  const CSize button = m_btnBestFit.GetBitmapSize();
  const int stripHeight = button.cy + 2;
  CRect strip(content.left, content.bottom - stripHeight, content.right, content.bottom);
  m_buttonStrip.MoveWindow(&strip);
  CRect image(content.left, content.top, content.right, strip.top + 1);
  if (m_imageWnd.GetSafeHwnd()) m_imageWnd.MoveWindow(&image);

  // Centres the pair: 600 pixels of content and 40-pixel buttons give x = (600 - 80) / 2 = 260,
  // and the second button starts at 300.
  const int x = (content.Width() - 2 * button.cx) / 2;
  const int y = content.bottom - button.cy;
  m_btnBestFit.SetWindowPos(&m_buttonStrip, x, y, 0, 0, SWP_NOSIZE);
  m_btnActualSize.SetWindowPos(&m_buttonStrip, x + button.cx, y, 0, 0, SWP_NOSIZE);

  CRect views(content.left, content.top, content.right - bar, content.bottom);
  // Resizing an edit makes it recount its lines per page, so the edits must be moved before
  // RefreshView reads that count.
  m_textEdit.MoveWindow(&views);
  m_hexEdit.MoveWindow(&views);
  CRect column(content.right - bar, content.top, content.right, content.bottom - bar);
  m_scrollModel.MoveWindow(&column);
  if (m_scrollWnd.GetSafeHwnd()) m_scrollWnd.MoveWindow(&column);
  RefreshView(FALSE);
}
