// CFileDialog over GetOpenFileName / GetSaveFileName. DoModal goes through a
// replaceable hook when one is set (AfxSetFileDialogHook), so tests record
// and answer file dialogs without showing them.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "afxdlg.h"

class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
public:
  // lpszFilter: pairs "text|pattern|" ending in "||", as the framework takes them.
  explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                       CWnd* pParentWnd = nullptr, DWORD dwSize = 0);
  INT_PTR DoModal() override;

  OPENFILENAMEA m_ofn;
  BOOL m_bOpenFileDialog;

  CString GetPathName() const;
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  CString GetFolderPath() const;
  // Several names (OFN_ALLOWMULTISELECT): walk them from the start position.
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;
  BOOL GetReadOnlyPref() const { return (m_ofn.Flags & OFN_READONLY) != 0; }
  // The chosen paths as names (UTF-8), whatever script they are in; the
  // narrow forms above have '?' where the code page lacks a character.
  std::vector<CString> GetPathNamesAsNames() const;
  CString GetPathNameAsName() const;
  // The name the dialog starts with, as a name (UTF-8) rather than in the code page.
  void SetFileNameAsName(const char* name) { m_initialName = name ? name : ""; }
  // What the hook answers: the chosen path (or, with several names, the
  // folder followed by the names, each ended by a zero).
  void SetResult(const char* pchNames, size_t nLength);
  void SetResult(LPCSTR lpszPath) { SetResult(lpszPath, strlen(lpszPath)); }
  // The same answer given as names (UTF-8), as the wide dialog gives it.
  void SetResultAsNames(const char* pchNames, size_t nLength);

  CString m_strFilter;  // the filter with '\0' separators

private:
  char m_szFileName[4096];
  std::string m_names;  // the result as UTF-8, each path ended by a zero
  std::string m_initialName;
  char m_szFileTitle[MAX_PATH];
  CString m_strDefExt;
};

// Answers IDOK (after CFileDialog::SetResult) or IDCANCEL. Answers the old hook.
typedef std::function<INT_PTR(CFileDialog& dlg)> AFX_FILEDIALOG_HOOK;
AFX_FILEDIALOG_HOOK AFXAPI AfxSetFileDialogHook(AFX_FILEDIALOG_HOOK hook);
