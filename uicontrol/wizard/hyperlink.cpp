/*
 * Runs a static control as a link: it sizes itself to its text, follows the mouse to show
 * hovering, and acts on a click. PreSubclassWindow prepares the fonts, cursor and tooltip that the
 * later handlers rely on. Hovering starts in OnMouseMove and ends there or in OnTimer, while
 * CtlColor turns the shared state flags into colour and font. A click goes to the caller's
 * handler, to the folder code or to GotoURL, which falls back on the registered browser command
 * when the first attempt fails.
 */
#include "uicontrol/wizard/hyperlink.h"

#include <shlobj.h>

#include <cstdio>

#include "platform/name_text.h"

namespace {
const UINT_PTR kHoverTimer = 100;

// A folder link is a name: the destination may be named in any script.
HINSTANCE ShellOpen(const char* pszURL) {
  return ShellExecuteW(nullptr, L"open", NameToWide(NameOfAnsiPath(pszURL)).c_str(), nullptr, nullptr, SW_SHOW);
}
// One hook serves all links in the process, not just the one being clicked.
CHyperLink::OpenUrlHook g_openUrl = ShellOpen;

struct ErrorString {
  int code;
  UINT id;
};
// Pairs the result codes of a failed open with string resource IDs; ErrorText searches it.
const ErrorString kErrors[] = {{0, 225},  {2, 227},  {3, 226},  {5, 229},  {8, 236},  {11, 228}, {26, 237},
                               {27, 230}, {28, 233}, {29, 232}, {30, 231}, {31, 235}, {32, 234}};
}  // namespace

BEGIN_MESSAGE_MAP(CHyperLink, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_SETCURSOR()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_CONTROL_REFLECT(STN_CLICKED, OnClicked)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CHyperLink::CHyperLink(BOOL bSelectDirs)
    : m_iSelectCount(0),
      m_crLinkColour(RGB(0, 0, 238)),
      m_crVisitedColour(RGB(85, 26, 139)),
      m_crHoverColour(RGB(255, 0, 0)),
      m_bOverControl(FALSE),
      m_bVisited(FALSE),
      m_nUnderline(-1),
      m_bAdjustToFit(TRUE),
      m_hLinkCursor(nullptr),
      m_nTimerID(kHoverTimer),
      m_bSelectDirs(bSelectDirs) {}

CHyperLink::~CHyperLink() {
  m_UnderlineFont.DeleteObject();
  m_StdFont.DeleteObject();
}

CHyperLink::OpenUrlHook CHyperLink::SetOpenUrlHook(OpenUrlHook hook) {
  OpenUrlHook old = g_openUrl;
  // Null puts the default opener back, and the returned hook lets a caller restore what was there
  // before.
  g_openUrl = hook ? hook : ShellOpen;
  return old;
}

BOOL CHyperLink::PreTranslateMessage(MSG* pMsg) {
  // The tooltip is a window of its own and learns of mouse movement over the link through these
  // relayed messages.
  if (m_ToolTip.GetSafeHwnd()) m_ToolTip.RelayEvent(pMsg);
  return CStatic::PreTranslateMessage(pMsg);
}

BOOL CHyperLink::DestroyWindow() {
  KillTimer(m_nTimerID);
  return CStatic::DestroyWindow();
}

void CHyperLink::PreSubclassWindow() {
  // Without SS_NOTIFY a static control sends no STN_CLICKED, and OnClicked would not run.
  ModifyStyle(0, SS_NOTIFY);
  CString text;
  GetWindowText(text);
  // Address and caption stand in for each other: an address set earlier is kept, and an empty
  // caption shows the address.
  if (m_strURL.IsEmpty()) m_strURL = text;
  if (text.IsEmpty()) SetWindowText(m_strURL);

  CFont* font = GetFont();
  if (!font) font = CFont::FromHandle(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  if (!font || !font->GetSafeHandle()) font = CFont::FromHandle(static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)));
  LOGFONTA lf = {};
  font->GetLogFont(&lf);
  m_StdFont.CreateFontIndirect(&lf);
  // Both fonts come from the same LOGFONT and differ only in the underline, so hovering doesn't
  // change the typeface or size.
  lf.lfUnderline = TRUE;
  m_UnderlineFont.CreateFontIndirect(&lf);

  // Has to follow the font creation, because the text is measured with m_UnderlineFont.
  PositionWindow();
  SetDefaultCursor();
  m_nUnderline = 2;  // forces the font to be applied below
  SetUnderline(-1);
  CRect rc;
  GetClientRect(&rc);
  m_ToolTip.Create(this);
  // Tool ID 1 is the one SetURL uses to update the tip text.
  m_ToolTip.AddTool(this, m_strURL, rc, 1);
  CStatic::PreSubclassWindow();
}

// Changes the address and the tip but not the visible caption, which is what PositionWindow
// measures.
void CHyperLink::SetURL(const CString& strURL) {
  m_strURL = strURL;
  if (GetSafeHwnd()) {
    PositionWindow();
    if (m_ToolTip.GetSafeHwnd()) m_ToolTip.UpdateTipText(strURL, this, 1);
  }
}

void CHyperLink::SetUnderline(int nUnderline) {
  if (nUnderline == m_nUnderline) return;
  if (GetSafeHwnd()) SetFont(nUnderline == 1 ? &m_UnderlineFont : &m_StdFont, TRUE);
  m_nUnderline = nUnderline;
}

// Shrinks or grows the window to its text plus borders, keeping the edge or centre that the
// alignment style calls for. With a 104x24 window, a 100x20 client area and text of 60x16, the new
// size is 64x20.
void CHyperLink::PositionWindow() {
  if (!m_bAdjustToFit || !GetSafeHwnd()) return;
  CRect wndRect, clientRect;
  GetWindowRect(&wndRect);
  GetClientRect(&clientRect);
  ClientToScreen(&clientRect);
  CWnd* parent = GetParent();
  if (parent) {
    parent->ScreenToClient(&wndRect);
    parent->ScreenToClient(&clientRect);
  }
  // Measured as drawn: the text in UTF-16 (a folder's name in any script).
  const WideText text = NameToWide(WindowTextAsName(m_hWnd));
  CDC* dc = GetDC();
  CFont* old = dc->SelectObject(&m_UnderlineFont);
  SIZE size = {0, 0};
  ::GetTextExtentPoint32W(dc->GetSafeHdc(), text.c_str(), static_cast<int>(text.size()), &size);
  CSize extent(size.cx, size.cy);
  dc->SelectObject(old);
  ReleaseDC(dc);
  // The difference between window and client size is the border, which the text extent lacks.
  extent.cx += wndRect.Width() - clientRect.Width();
  extent.cy += wndRect.Height() - clientRect.Height();

  const DWORD style = GetStyle();
  if (style & SS_CENTERIMAGE) {
    // Half the spare height goes above the text: (24 - 20) / 2 moves the top down by 2.
    const int dy = (wndRect.Height() - extent.cy) / 2;
    wndRect.top += dy;
  }
  wndRect.bottom = wndRect.top + extent.cy;
  if ((style & SS_TYPEMASK) == SS_CENTER) {
    // In the same example (104 - 64) / 2 moves the left edge by 20, so the centre stays put.
    const int dx = (wndRect.Width() - extent.cx) / 2;
    wndRect.left += dx;
    wndRect.right = wndRect.left + extent.cx;
  } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
    wndRect.left = wndRect.right - extent.cx;
  } else {
    wndRect.right = wndRect.left + extent.cx;
  }
  SetWindowPos(nullptr, wndRect.left, wndRect.top, wndRect.Width(), wndRect.Height(), SWP_NOZORDER);
}

void CHyperLink::SetDefaultCursor() {
  if (m_hLinkCursor) return;
  char windir[MAX_PATH] = {};
  GetWindowsDirectoryA(windir, sizeof windir);
  CString path;
  path.Format("%s\\winhlp32.exe", windir);
  HMODULE module = LoadLibraryA(path);
  if (module) {
    HCURSOR hand = ::LoadCursorA(module, MAKEINTRESOURCEA(106));
    // The loaded cursor belongs to the module, so a copy is taken before FreeLibrary.
    if (hand) m_hLinkCursor = CopyCursor(hand);
    FreeLibrary(module);
  }
  // Systems without that program still have the system's hand cursor.
  if (!m_hLinkCursor) m_hLinkCursor = ::LoadCursor(nullptr, IDC_HAND);
}

BOOL CHyperLink::OnSetCursor(CWnd*, UINT, UINT) {
  if (!m_hLinkCursor) return FALSE;
  ::SetCursor(m_hLinkCursor);
  // TRUE ends the handling of WM_SETCURSOR; otherwise default processing could set another cursor
  // over this one.
  return TRUE;
}

BOOL CHyperLink::OnEraseBkgnd(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  // The text is drawn transparently with a null brush, so the old text must be wiped here before a
  // new colour or font is drawn.
  pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_3DFACE));
  return TRUE;
}

// Answers the colour request that the parent reflects back. Hovering takes precedence over
// visited, and visited over the plain link colour.
HBRUSH CHyperLink::CtlColor(CDC* pDC, UINT) {
  if (m_bOverControl)
    pDC->SetTextColor(m_crHoverColour);
  else if (m_bVisited)
    pDC->SetTextColor(m_crVisitedColour);
  else
    pDC->SetTextColor(m_crLinkColour);
  pDC->SelectObject((m_nUnderline == 1 || m_bOverControl) ? &m_UnderlineFont : &m_StdFont);
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

void CHyperLink::OnMouseMove(UINT nFlags, CPoint point) {
  CRect rc;
  GetClientRect(&rc);
  if (!rc.PtInRect(point)) {
    if (m_bOverControl) {
      // The timer is left running here; its next tick finds the pointer outside and stops it.
      m_bOverControl = FALSE;
      SetFont(&m_StdFont, TRUE);
      ReleaseCapture();
    }
  } else if (!m_bOverControl) {
    // With the capture held, moves outside the link still arrive here, which is how the branch
    // above can notice the pointer leaving.
    SetCapture();
    m_bOverControl = TRUE;
    if (m_nUnderline == -1) SetFont(&m_UnderlineFont, TRUE);
    Invalidate();
    // Checks every 100 ms as a second way to notice the pointer leaving, for when no further mouse
    // move reaches this window.
    SetTimer(m_nTimerID, 100, nullptr);
  }
  CStatic::OnMouseMove(nFlags, point);
}

void CHyperLink::OnTimer(UINT_PTR nIDEvent) {
  const MSG* msg = GetCurrentMessage();
  CPoint p(msg ? msg->pt : POINT{0, 0});
  // The message carries its position in screen coordinates, while the client rectangle starts at
  // 0, 0.
  ScreenToClient(&p);
  CRect rc;
  GetClientRect(&rc);
  if (!rc.PtInRect(p)) {
    m_bOverControl = FALSE;
    KillTimer(m_nTimerID);
    SetFont(m_nUnderline == 1 ? &m_UnderlineFont : &m_StdFont, TRUE);
    RedrawWindow();
    ReleaseCapture();
  }
  CStatic::OnTimer(nIDEvent);
}

void CHyperLink::OnClicked() {
  // With the flag cleared, the next move inside the link counts as a fresh entry and takes the
  // capture again.
  m_bOverControl = FALSE;
  if (m_onClick) {
    m_onClick();
    // A handler reports no result, so the link counts as visited once it returns. Folder mode
    // below leaves the flag alone.
    m_bVisited = TRUE;
    Invalidate();
    return;
  }
  if (m_bSelectDirs) {
    // The folders are names (every script): through the wide API.
    WCHAR current[MAX_PATH] = {};
    // The current directory belongs to the whole process, so it is saved here and put back after
    // the attempt. Changing into the folder doubles as the test that it exists.
    GetCurrentDirectoryW(MAX_PATH, current);
    if (!SetCurrentDirectoryW(NameToWide(static_cast<LPCSTR>(m_strURL)).c_str()))
      AfxMessageBox("Path Invalid!");
    else
      SelectFilesInFolder();
    SetCurrentDirectoryW(current);
    return;
  }
  HINSTANCE result = GotoURL(m_strURL, SW_SHOW);
  // By the ShellExecute convention values above 32 mean success; lower ones are error codes.
  if (reinterpret_cast<INT_PTR>(result) > 32) {
    m_bVisited = TRUE;
    Invalidate();
  } else {
    MessageBeep(MB_ICONEXCLAMATION);
    ReportError(static_cast<int>(reinterpret_cast<INT_PTR>(result)));
  }
}

// Reads the default value of a key into retdata, which must have room for 780 characters because
// no size is passed. On failure retdata is left untouched.
LONG CHyperLink::GetRegKey(HKEY key, const char* subkey, char* retdata) {
  HKEY hkey;
  LONG r = RegOpenKeyExA(key, subkey, 0, KEY_QUERY_VALUE, &hkey);
  if (r != ERROR_SUCCESS) return r;
  LONG size = 780;
  char data[780] = {};
  r = RegQueryValueA(hkey, nullptr, data, &size);
  if (r == ERROR_SUCCESS) {
    // Registry strings may be stored without a terminator, and strcpy needs one.
    data[sizeof data - 1] = '\0';
    strcpy(retdata, data);
  }
  RegCloseKey(hkey);
  return r;
}

CString CHyperLink::BrowserCommandLine(const CString& strOpenCommand, const CString& strURL) {
  // The address becomes one quoted argument: it can never add switches or
  // commands to the browser's line.
  if (strURL.IsEmpty() || strURL.Find('"') >= 0) return CString();
  CString command(strOpenCommand);
  // The quoted form is tried first so that its opening quote is cut off too. The command "b.exe"
  // -u "%1" -x with the address page.htm becomes "b.exe" -u "page.htm"; what follows the
  // placeholder is dropped, and without a placeholder the address is appended to the whole
  // command.
  int pos = command.Find("\"%1\"");
  if (pos < 0) pos = command.Find("%1");
  if (pos >= 0) command = command.Left(pos);
  command.TrimRight();
  if (command.IsEmpty()) return CString();
  return command + " \"" + strURL + "\"";
}

// Tries the hook, then the command registered for .htm files. If a step before the launch fails,
// the hook's own result is returned, so the reported error describes the first attempt.
HINSTANCE CHyperLink::GotoURL(const char* pszURL, int nShowCmd) {
  HINSTANCE result = g_openUrl(pszURL);
  if (reinterpret_cast<INT_PTR>(result) > 32) return result;
  char key[780 + 64] = {};
  if (GetRegKey(HKEY_CLASSES_ROOT, ".htm", key) != ERROR_SUCCESS) return result;
  // The default value of .htm names a file class, and its open command lies below that class. The
  // buffer's extra 64 characters make room for this suffix.
  strcat(key, "\\shell\\open\\command");
  char command[780] = {};
  if (GetRegKey(HKEY_CLASSES_ROOT, key, command) != ERROR_SUCCESS) return result;
  CString line = BrowserCommandLine(command, pszURL);
  if (line.IsEmpty()) return result;
  // WinExec also signals success with a value above 32, so callers can test both routes alike.
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(WinExec(line, nShowCmd)));
}

CString CHyperLink::ErrorText(int nError) {
  for (const ErrorString& e : kErrors) {
    if (e.code != nError) continue;
    CString s;
    s.LoadString(e.id);
    return s;
  }
  CString s;
  s.Format("Unknown Error (%d) occurred.", nError);
  return s;
}

void CHyperLink::ReportError(int nError) {
  CString head;
  head.LoadString(238);
  AfxMessageBox(head + ErrorText(nError), MB_ICONEXCLAMATION);
}

namespace {
typedef HRESULT(WINAPI* GetIDispatchForFolderFn)(LPCITEMIDLIST, IWebBrowserApp**);

// Opens (or reuses) a folder window on pidlFolder; answers its folder view.
IShellFolderViewDual* ShowFolderWindow(LPCITEMIDLIST pidlFolder) {
  HMODULE shdocvw = LoadLibraryA("SHDOCVW.DLL");
  if (!shdocvw) return nullptr;
  GetIDispatchForFolderFn get = reinterpret_cast<GetIDispatchForFolderFn>(
      reinterpret_cast<void*>(GetProcAddress(shdocvw, "SHGetIDispatchForFolder")));
  // Stays null if a step fails. Otherwise it holds a reference of its own, which the caller must
  // release.
  IShellFolderViewDual* view = nullptr;
  IWebBrowserApp* app = nullptr;
  if (get && SUCCEEDED(get(pidlFolder, &app)) && app) {
    SHANDLE_PTR hwnd = 0;
    if (SUCCEEDED(app->get_HWND(&hwnd))) {
      ::SetForegroundWindow(reinterpret_cast<HWND>(hwnd));
      ::ShowWindow(reinterpret_cast<HWND>(hwnd), SW_SHOWNORMAL);
    }
    IDispatch* doc = nullptr;
    if (SUCCEEDED(app->get_Document(&doc)) && doc) {
      static const IID kViewDual = {0xE7A1AF80, 0x4D96, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
      doc->QueryInterface(kViewDual, reinterpret_cast<void**>(&view));
      doc->Release();
    }
    app->Release();
  }
  FreeLibrary(shdocvw);
  return view;
}

void OpenFolderAndSelectItem(LPITEMIDLIST pidl) {
  // ILRemoveLastID cuts the list in place, and the full pidl is still needed below for the item's
  // name, so the parent is made from a copy.
  LPITEMIDLIST parent = ILClone(pidl);
  if (!parent) return;
  ILRemoveLastID(parent);
  IShellFolderViewDual* view = ShowFolderWindow(parent);
  if (view) {
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_BSTR;
    wchar_t name[MAX_PATH] = {};
    SHGetPathFromIDListW(pidl, name);
    item.bstrVal = SysAllocString(name);
    view->SelectItem(&item, 1 | 16);
    // Frees the string allocated for the variant.
    VariantClear(&item);
    view->Release();
  }
  ILFree(parent);
}
}  // namespace

// Uses a shell link object purely to turn each path into an item ID list; the link is never saved.
// COM must be initialised on this thread, or the creation fails and nothing is selected.
void CHyperLink::SelectFilesInFolder() {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      !link)
    return;
  // The lower of the two counts applies, and m_iSelectCount starts at 0, so filling the vector
  // alone selects nothing. With a count of 40 and 50 items, the loop stops after 32.
  const int count = m_iSelectCount < static_cast<int>(m_vecSelectItems.size()) ? m_iSelectCount
                                                                                 : static_cast<int>(m_vecSelectItems.size());
  for (int i = 0; i < count && i < 32; ++i) {
    // A path the link refuses is skipped, and the remaining items still get their turn.
    if (FAILED(link->SetPath(NameToWide(static_cast<LPCSTR>(m_vecSelectItems[i])).c_str()))) continue;
    LPITEMIDLIST pidl = nullptr;
    if (SUCCEEDED(link->GetIDList(&pidl)) && pidl) {
      OpenFolderAndSelectItem(pidl);
      CoTaskMemFree(pidl);
    }
  }
  link->Release();
}
