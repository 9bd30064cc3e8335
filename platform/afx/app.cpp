// CWinThread, CWinApp, message boxes and start-up.
#include <objbase.h>
#include <ole2.h>

#include "afximpl.h"

namespace {
// Starts the application, runs its message loop and serves its settings, resources and message
// boxes. AfxWinMain needs a CWinApp that already exists: it hands the start-up values to
// SetModuleInfo, calls InitApplication and InitInstance, then Run, which pumps messages until
// WM_QUIT and returns the result of ExitInstance. The constructors record the object in g_pApp and
// in the thread state, where AfxGetApp, AfxGetThread and AfxGetMainWnd look it up. Registry
// settings share one path, built from names that SetModuleInfo and SetRegistryKey fill in. Both
// AfxMessageBox forms end in AfxShowMessageBox, where a hook can replace the system box.
CWinApp* g_pApp = nullptr;
DWORD g_appThreadId = 0;
// A function-local static is built on first use, so a hook can be set even while other globals are
// still being constructed.
AFX_MESSAGEBOX_HOOK& MessageBoxHook() {
  static AFX_MESSAGEBOX_HOOK hook;
  return hook;
}
}  // namespace

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinThread::CWinThread() {
  // The object belongs to the thread that constructs it, and replaces any earlier one in that
  // thread's state.
  m_nThreadID = ::GetCurrentThreadId();
  AfxGetThreadState()->pThread = this;
}
CWinThread::~CWinThread() {
  // Clears the slot only while it still points here; a newer object, or the previous application
  // put back by ~CWinApp, stays in place.
  if (AfxHasThreadState() && AfxGetThreadState()->pThread == this) AfxGetThreadState()->pThread = nullptr;
}

namespace {
BOOL InternalPreTranslateMessage(MSG* pMsg);
}  // namespace

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) { return InternalPreTranslateMessage(pMsg); }

BOOL AFXAPI AfxPreTranslateMessage(MSG* pMsg) {
  CWinThread* pThread = AfxGetThread();
  // Going through the thread object lets an override of PreTranslateMessage see the message; a
  // thread without one gets the same default walk.
  return pThread ? pThread->PreTranslateMessage(pMsg) : InternalPreTranslateMessage(pMsg);
}

BOOL CWinThread::PumpMessage() { return AfxPumpMessage(); }

BOOL CWinThread::IsIdleMessage(MSG* pMsg) { return AfxIsIdleMessage(pMsg); }

BOOL CWinThread::OnIdle(LONG lCount) {
  if (lCount <= 0) {
    // Let the main window refresh its state, then drop temporary objects.
    AfxDeleteTempMaps();
  }
  // Run counts from 0, so the first pass frees the temporary objects and returns FALSE, which ends
  // idling. An override that wants more passes must return TRUE itself.
  return lCount < 0;
}

int CWinThread::Run() {
  BOOL bIdle = TRUE;
  LONG lIdleCount = 0;
  MSG peek;
  for (;;) {
    // Idle work runs only while the queue is empty. PM_NOREMOVE leaves a waiting message for
    // PumpMessage to take.
    while (bIdle && !::PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(lIdleCount++)) bIdle = FALSE;
    }
    // Pumps at least once even when nothing is waiting, so the loop rests inside PumpMessage once
    // idle work is done.
    do {
      if (!PumpMessage()) return ExitInstance();
      // Judges the message just pumped. One that counts as idle-worthy restarts the count at 0, so
      // the temporary maps are freed again when the queue next runs empty.
      if (IsIdleMessage(&AfxGetThreadState()->msgCur)) {
        bIdle = TRUE;
        lIdleCount = 0;
      }
    } while (::PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE));
  }
}

int CWinThread::ExitInstance() {
  AfxDeleteTempMaps();
  // After the loop ends, the current message is WM_QUIT, whose wParam carries the code given to
  // PostQuitMessage.
  return (int)AfxGetThreadState()->msgCur.wParam;
}

namespace {
// From the message's window up to the main window, each window's
// PreTranslateMessage; then the main window's for modeless windows outside it.
BOOL InternalPreTranslateMessage(MSG* pMsg) {
  CWinThread* pThread = AfxGetThread();
  CWnd* pMainWnd = pThread ? pThread->GetMainWnd() : nullptr;
  if (CWnd::WalkPreTranslateTree(pMainWnd->GetSafeHwnd(), pMsg)) return TRUE;
  // A modeless window that is not under the main window still gets the main
  // window's accelerators.
  if (pMainWnd != nullptr && pMsg->hwnd != nullptr) {
    // Climbs from a control to its first non-child ancestor, because ownership is a relation
    // between top-level windows.
    HWND hTop = pMsg->hwnd;
    while ((::GetWindowLongA(hTop, GWL_STYLE) & WS_CHILD) && ::GetParent(hTop)) hTop = ::GetParent(hTop);
    if (hTop != pMainWnd->m_hWnd && !::IsChild(pMainWnd->m_hWnd, pMsg->hwnd)) {
      // Follows the owner chain until it meets the main window or runs out. A dialog owned by the
      // main window stops at it and gets no extra call; an unowned window ends at null, and the
      // main window then translates its message.
      HWND owner = hTop;
      while (owner && owner != pMainWnd->m_hWnd) owner = ::GetWindow(owner, GW_OWNER);
      if (owner != pMainWnd->m_hWnd) return pMainWnd->PreTranslateMessage(pMsg);
    }
  }
  return FALSE;
}
}  // namespace

// ---------------------------------------------------------------------------
// CWinApp

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
  ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pPrevApp(g_pApp) {
  // The previous application is kept in m_pPrevApp, so nested objects act as a stack: with A built
  // first and then B, destroying B makes A current again.
  g_pApp = this;
  g_appThreadId = ::GetCurrentThreadId();
  if (lpszAppName) {
    m_strAppName = lpszAppName;
    m_pszAppName = m_strAppName;
  }
  m_hInstance = ::GetModuleHandleA(nullptr);
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = m_pPrevApp;
  // Runs before ~CWinThread, which then finds another pointer in the slot and leaves it alone.
  if (AfxHasThreadState() && AfxGetThreadState()->pThread == this) AfxGetThreadState()->pThread = m_pPrevApp;
}

void CWinApp::SetModuleInfo(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow) {
  m_hInstance = hInstance;
  m_lpCmdLine = lpCmdLine;
  m_nCmdShow = nCmdShow;
  char path[MAX_PATH] = "";
  ::GetModuleFileNameA(hInstance, path, MAX_PATH);
  CString exe(path);
  // The directory goes first, so that a dot in a folder name is not taken for the extension:
  // C:\bin\tool.exe has its last backslash at 6, leaving tool.exe, whose dot at 4 leaves tool.
  int slash = exe.ReverseFind('\\');
  if (slash >= 0) exe = exe.Mid(slash + 1);
  int dot = exe.ReverseFind('.');
  if (dot >= 0) exe = exe.Left(dot);
  m_strExeName = exe;
  m_pszExeName = m_strExeName;
  // A name given to the constructor wins, then the title from the string table, then the
  // executable's name. m_pszAppName points into m_strAppName, so whoever changes the string must
  // set the pointer again.
  if (m_pszAppName == nullptr) {
    CString title;
    m_strAppName = title.LoadString(AFX_IDS_APP_TITLE) ? title : exe;
    m_pszAppName = m_strAppName;
  }
  if (m_pszProfileName == nullptr) m_pszProfileName = m_pszAppName;
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::Run() {
  // Without a main window nothing would end the loop, so WM_QUIT is posted up front and Run
  // returns through ExitInstance.
  if (m_pMainWnd == nullptr) ::PostQuitMessage(0);
  return CWinThread::Run();
}
int CWinApp::ExitInstance() { return CWinThread::ExitInstance(); }
BOOL CWinApp::OnIdle(LONG lCount) { return CWinThread::OnIdle(lCount); }
void CWinApp::WinHelp(DWORD_PTR, UINT) {}
void CWinApp::OnAppExit() {
  // Asks the main window to close instead of quitting outright, so its WM_CLOSE handler can still
  // refuse.
  if (m_pMainWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

int CWinApp::DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT) {
  HWND hOwner = nullptr;
  CWnd* pMain = GetMainWnd();
  if (pMain && pMain->m_hWnd) {
    // Takes the most recently active popup, so a box raised while a dialog is open belongs to that
    // dialog. A disabled owner is dropped in favour of the thread's active window, and failing
    // that the box has no owner.
    hOwner = ::GetLastActivePopup(pMain->m_hWnd);
    if (hOwner && !::IsWindowEnabled(hOwner)) hOwner = nullptr;
  }
  if (!hOwner) {
    HWND hActive = ::GetActiveWindow();
    if (hActive && ::IsWindowEnabled(hActive)) hOwner = hActive;
  }
  // Adds an icon only if the caller chose none: MB_YESNO (0x04) becomes 0x24 with the question
  // mark. Abort/retry/ignore and retry/cancel stay without one.
  if ((nType & MB_ICONMASK) == 0) {
    switch (nType & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL: nType |= MB_ICONEXCLAMATION; break;
      case MB_YESNO:
      case MB_YESNOCANCEL: nType |= MB_ICONQUESTION; break;
      case MB_ABORTRETRYIGNORE:
      case MB_RETRYCANCEL: break;
    }
  }
  return AfxShowMessageBox(hOwner, lpszPrompt, m_pszAppName, nType);
}

// Counts nested requests: nCode is added to the count, and 0 shows the wait cursor again while one
// is pending. For +1, +1, -1, -1 the count goes 1, 2, 1, 0; the old cursor is saved at the first
// step and restored at the last.
void CWinApp::DoWaitCursor(int nCode) {
  m_nWaitCursorCount += nCode;
  if (m_nWaitCursorCount > 0) {
    HCURSOR old = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
    if (nCode > 0 && m_nWaitCursorCount == 1) m_hcurWaitCursorRestore = old;
  } else {
    m_nWaitCursorCount = 0;
    ::SetCursor(m_hcurWaitCursorRestore ? m_hcurWaitCursorRestore : ::LoadCursor(nullptr, IDC_ARROW));
  }
}

void CWinApp::SetRegistryKey(LPCSTR lpszRegistryKey) {
  m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : "";
  m_pszRegistryKey = m_strRegistryKey;
  if (m_pszProfileName == nullptr) m_pszProfileName = m_pszAppName;
}
void CWinApp::SetRegistryKey(UINT nIDRegistryKey) {
  CString s;
  s.LoadString(nIDRegistryKey);
  SetRegistryKey(s);
}

namespace {
// Opens Software\key\profile\section under the current user; the caller must close the handle.
// Null means no registry key is set, no section was given or the call failed. Reading passes
// create as false, so a lookup leaves no empty keys behind.
HKEY OpenSectionKey(const CWinApp* app, LPCSTR lpszSection, bool create) {
  if (!app->m_pszRegistryKey || !lpszSection) return nullptr;
  CString path;
  path.Format("Software\\%s\\%s\\%s", app->m_pszRegistryKey, app->m_pszProfileName ? app->m_pszProfileName : "",
              lpszSection);
  HKEY h = nullptr;
  LONG r = create ? ::RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h, nullptr)
                  : ::RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &h);
  return r == ERROR_SUCCESS ? h : nullptr;
}
}  // namespace

UINT CWinApp::GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) {
  if (!m_pszRegistryKey) {
    // With no registry key set, the value comes from an INI file named after the profile.
    CString ini = CString(m_pszProfileName ? m_pszProfileName : "") + ".INI";
    return ::GetPrivateProfileIntA(lpszSection, lpszEntry, nDefault, ini);
  }
  HKEY h = OpenSectionKey(this, lpszSection, false);
  if (!h) return nDefault;
  DWORD v = 0, type = 0, size = sizeof(v);
  LONG r = ::RegQueryValueExA(h, lpszEntry, nullptr, &type, (BYTE*)&v, &size);
  ::RegCloseKey(h);
  // A value stored under another type counts as missing and gives the default.
  return (r == ERROR_SUCCESS && type == REG_DWORD) ? v : (UINT)nDefault;
}
BOOL CWinApp::WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue) {
  HKEY h = OpenSectionKey(this, lpszSection, true);
  if (!h) return FALSE;
  DWORD v = (DWORD)nValue;
  LONG r = ::RegSetValueExA(h, lpszEntry, 0, REG_DWORD, (const BYTE*)&v, sizeof(v));
  ::RegCloseKey(h);
  return r == ERROR_SUCCESS;
}
CString CWinApp::GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault) {
  HKEY h = OpenSectionKey(this, lpszSection, false);
  if (!h) return CString(lpszDefault);
  DWORD type = 0, size = 0;
  CString s;
  // The first query fetches just the type and size, the second the text. The size includes the
  // terminating null, so ReleaseBuffer measures the string again: "abc" is stored as 4 bytes and
  // ends with length 3.
  if (::RegQueryValueExA(h, lpszEntry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    ::RegQueryValueExA(h, lpszEntry, nullptr, &type, (BYTE*)s.GetBufferSetLength((int)size), &size);
    s.ReleaseBuffer();
  } else {
    s = lpszDefault;
  }
  ::RegCloseKey(h);
  return s;
}
BOOL CWinApp::WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue) {
  HKEY h = OpenSectionKey(this, lpszSection, true);
  if (!h) return FALSE;
  // A null value deletes the entry, and deleting one that does not exist returns FALSE. Otherwise
  // the length includes the terminating null, which REG_SZ data needs.
  LONG r = lpszValue ? ::RegSetValueExA(h, lpszEntry, 0, REG_SZ, (const BYTE*)lpszValue, (DWORD)strlen(lpszValue) + 1)
                     : ::RegDeleteValueA(h, lpszEntry);
  ::RegCloseKey(h);
  return r == ERROR_SUCCESS;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const { return LoadIcon(MAKEINTRESOURCEA(nIDResource)); }
HICON CWinApp::LoadIcon(LPCSTR lpszResourceName) const {
  // The search names the group type because LoadIcon finds an icon by its group, not by a single
  // image.
  return ::LoadIconA(AfxFindResourceHandle(lpszResourceName, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */), lpszResourceName);
}
HCURSOR CWinApp::LoadCursor(UINT nIDResource) const {
  LPCSTR name = MAKEINTRESOURCEA(nIDResource);
  return ::LoadCursorA(AfxFindResourceHandle(name, MAKEINTRESOURCEA(12) /* RT_GROUP_CURSOR */), name);
}

// ---------------------------------------------------------------------------
// Globals

CWinApp* AFXAPI AfxGetApp() { return g_pApp; }

CWinThread* AFXAPI AfxGetThread() {
  CWinThread* p = AfxGetThreadState()->pThread;
  if (p) return p;
  // Covers the application's own thread after a later CWinThread on it was destroyed and emptied
  // the slot. Other threads without an object get null.
  if (g_pApp && ::GetCurrentThreadId() == g_appThreadId) return g_pApp;
  return nullptr;
}

CWnd* AFXAPI AfxGetMainWnd() {
  CWinThread* p = AfxGetThread();
  return p ? p->GetMainWnd() : nullptr;
}

LPCSTR AFXAPI AfxGetAppName() {
  return g_pApp && g_pApp->m_pszAppName ? g_pApp->m_pszAppName : "";
}

void AFXAPI AfxPostQuitMessage(int nExitCode) { ::PostQuitMessage(nExitCode); }

BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  if (g_pApp) g_pApp->SetModuleInfo(hInstance, lpCmdLine, nCmdShow);
  return TRUE;
}

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  CWinApp* pApp = AfxGetApp();
  if (!pApp || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow)) return -1;
  if (!pApp->InitApplication()) return pApp->ExitInstance();
  if (!pApp->InitInstance()) {
    // A failed InitInstance may already have created the main window, so it is destroyed before
    // leaving; the message loop is never entered.
    if (pApp->m_pMainWnd) pApp->m_pMainWnd->DestroyWindow();
    return pApp->ExitInstance();
  }
  return pApp->Run();
}

BOOL AFXAPI AfxInitRichEdit() {
  // Loaded once and kept for the life of the process, since the library registers the rich edit
  // window classes. A failure is remembered too, so later calls do not retry.
  static HMODULE h = ::LoadLibraryA("riched20.dll");
  return h != nullptr;
}
BOOL AFXAPI AfxInitRichEdit2() { return AfxInitRichEdit(); }

BOOL AFXAPI AfxOleInit() {
  HRESULT hr = ::OleInitialize(nullptr);
  // S_FALSE, meaning OLE was already initialized on this thread, also counts as success; each
  // success needs its own AfxOleTerm.
  return SUCCEEDED(hr);
}
void AFXAPI AfxOleTerm() { ::OleUninitialize(); }

// Hands back the previous hook so the caller can restore it later; setting an empty one brings the
// system box back.
AFX_MESSAGEBOX_HOOK AFXAPI AfxSetMessageBoxHook(AFX_MESSAGEBOX_HOOK hook) {
  AFX_MESSAGEBOX_HOOK old = std::move(MessageBoxHook());
  MessageBoxHook() = std::move(hook);
  return old;
}

int AFXAPI AfxShowMessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  if (MessageBoxHook()) return MessageBoxHook()(hOwner, lpszText, lpszCaption, nType);
  return ::MessageBoxA(hOwner, lpszText, lpszCaption, nType);
}

int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  if (CWinApp* app = AfxGetApp()) return app->DoMessageBox(lpszText, nType, nIDHelp);
  return AfxShowMessageBox(::GetActiveWindow(), lpszText, "", nType);
}

int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString s;
  s.LoadString(nIDPrompt);
  // With no help id (-1), the prompt's own string id serves as the help id.
  return AfxMessageBox(s, nType, nIDHelp == (UINT)-1 ? nIDPrompt : nIDHelp);
}
