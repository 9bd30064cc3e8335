// The application: CWinThread (message loop with PreTranslateMessage and idle
// time), CWinApp (start-up, title, registry key, wait cursor), message boxes
// through a replaceable hook, and the start-up entry AfxWinMain.
#pragma once
#include <functional>

#include "afxwnd.h"

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
public:
  CWinThread();
  ~CWinThread() override;
  CWnd* m_pMainWnd = nullptr;
  CWnd* m_pActiveWnd = nullptr;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = FALSE;

  virtual BOOL InitInstance() { return FALSE; }
  // The message loop: pumps until WM_QUIT, with idle processing when the
  // queue is empty; answers ExitInstance().
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual BOOL PumpMessage();
  // lCount 0 and up while idle; frees temporary objects; TRUE for more idle calls.
  virtual BOOL OnIdle(LONG lCount);
  virtual BOOL IsIdleMessage(MSG* pMsg);
  virtual int ExitInstance();
  virtual CWnd* GetMainWnd() { return m_pActiveWnd ? m_pActiveWnd : m_pMainWnd; }
};

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
public:
  // lpszAppName null: the title is string AFX_IDS_APP_TITLE (57344), else the exe name.
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;

  HINSTANCE m_hInstance = nullptr;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  LPCSTR m_pszAppName = nullptr;
  LPCSTR m_pszExeName = nullptr;
  LPCSTR m_pszRegistryKey = nullptr;
  LPCSTR m_pszProfileName = nullptr;
  LPCSTR m_pszHelpFilePath = nullptr;

  virtual BOOL InitApplication();
  BOOL InitInstance() override;
  int Run() override;
  int ExitInstance() override;
  BOOL OnIdle(LONG lCount) override;
  virtual int DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt);
  // nCode 1 begins, -1 ends, 0 restores the wait cursor (counted).
  virtual void DoWaitCursor(int nCode);
  virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);

  // Profile settings kept under HKCU\Software\<key>\<app name> once
  // SetRegistryKey was called.
  void SetRegistryKey(LPCSTR lpszRegistryKey);
  void SetRegistryKey(UINT nIDRegistryKey);
  UINT GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault);
  BOOL WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue);
  CString GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault = nullptr);
  BOOL WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue);

  HICON LoadIcon(UINT nIDResource) const;
  HICON LoadIcon(LPCSTR lpszResourceName) const;
  HICON LoadStandardIcon(LPCSTR lpszIconName) const { return ::LoadIconA(nullptr, lpszIconName); }
  HCURSOR LoadCursor(UINT nIDResource) const;
  HCURSOR LoadStandardCursor(LPCSTR lpszCursorName) const { return ::LoadCursorA(nullptr, lpszCursorName); }

  // Set up by AfxWinInit.
  void SetModuleInfo(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow);

protected:
  afx_msg void OnAppExit();
  DECLARE_MESSAGE_MAP()

private:
  CString m_strAppName;
  CString m_strExeName;
  CString m_strRegistryKey;
  int m_nWaitCursorCount = 0;
  HCURSOR m_hcurWaitCursorRestore = nullptr;
  CWinApp* m_pPrevApp;  // an application made while another lives (tests) gives way back
};

CWinApp* AFXAPI AfxGetApp();
// The thread object of this thread: the application on its thread, else null.
CWinThread* AFXAPI AfxGetThread();
CWnd* AFXAPI AfxGetMainWnd();
LPCSTR AFXAPI AfxGetAppName();
BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// Runs the application object: AfxWinInit, InitApplication, InitInstance, Run.
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
void AFXAPI AfxPostQuitMessage(int nExitCode);
BOOL AFXAPI AfxInitRichEdit();
BOOL AFXAPI AfxInitRichEdit2();
BOOL AFXAPI AfxOleInit();
void AFXAPI AfxOleTerm();

// Every message box of the framework (AfxMessageBox, CWnd::MessageBox,
// CWinApp::DoMessageBox) goes through this hook when one is set: it gets the
// owner, text, caption and MB_* type and answers the button id. Tests set it
// so that no real box ever blocks; AfxSetMessageBoxHook answers the old hook.
typedef std::function<int(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType)> AFX_MESSAGEBOX_HOOK;
AFX_MESSAGEBOX_HOOK AFXAPI AfxSetMessageBoxHook(AFX_MESSAGEBOX_HOOK hook);
// The hook, else ::MessageBoxA.
int AFXAPI AfxShowMessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType);
// Caption: the application's title. Owner: the active popup of the main window.
int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);

// Shows the wait cursor for its lifetime.
class CWaitCursor {
public:
  CWaitCursor() { AfxGetApp() ? AfxGetApp()->DoWaitCursor(1) : (void)::SetCursor(::LoadCursor(nullptr, IDC_WAIT)); }
  ~CWaitCursor() { AfxGetApp() ? AfxGetApp()->DoWaitCursor(-1) : (void)::SetCursor(::LoadCursor(nullptr, IDC_ARROW)); }
  void Restore() {
    if (AfxGetApp()) AfxGetApp()->DoWaitCursor(0);
  }
};
