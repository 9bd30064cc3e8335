// CFileDialog.
#include "afximpl.h"

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

namespace {
AFX_FILEDIALOG_HOOK& FileDialogHook() {
  static AFX_FILEDIALOG_HOOK hook;
  return hook;
}
}  // namespace

AFX_FILEDIALOG_HOOK AFXAPI AfxSetFileDialogHook(AFX_FILEDIALOG_HOOK hook) {
  AFX_FILEDIALOG_HOOK old = std::move(FileDialogHook());
  FileDialogHook() = std::move(hook);
  return old;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd, DWORD)
    : m_bOpenFileDialog(bOpenFileDialog) {
  m_pParentWnd = pParentWnd;
  memset(&m_ofn, 0, sizeof(m_ofn));
  m_szFileName[0] = 0;
  m_szFileTitle[0] = 0;
  if (lpszFileName) lstrcpynA(m_szFileName, lpszFileName, (int)sizeof(m_szFileName));
  m_strDefExt = lpszDefExt;
  m_ofn.lStructSize = sizeof(m_ofn);
  m_ofn.lpstrFile = m_szFileName;
  m_ofn.nMaxFile = sizeof(m_szFileName);
  m_ofn.lpstrFileTitle = m_szFileTitle;
  m_ofn.nMaxFileTitle = sizeof(m_szFileTitle);
  m_ofn.lpstrDefExt = lpszDefExt ? (LPCSTR)m_strDefExt : nullptr;
  m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
  m_ofn.hInstance = AfxGetResourceHandle();
  if (lpszFilter) {
    // "a|b|c|d||" becomes "a\0b\0c\0d\0\0".
    m_strFilter = lpszFilter;
    LPSTR p = m_strFilter.GetBuffer(0);
    for (int i = 0; p[i]; ++i)
      if (p[i] == '|') p[i] = 0;
    m_ofn.lpstrFilter = m_strFilter;
  }
}

INT_PTR CFileDialog::DoModal() {
  m_ofn.hwndOwner = PreModal();
  if (FileDialogHook()) return FileDialogHook()(*this);
  BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
  return ok ? IDOK : IDCANCEL;
}

void CFileDialog::SetResult(const char* pchNames, size_t nLength) {
  size_t n = nLength < sizeof(m_szFileName) - 2 ? nLength : sizeof(m_szFileName) - 2;
  memcpy(m_szFileName, pchNames, n);
  m_szFileName[n] = 0;
  m_szFileName[n + 1] = 0;
  const char* dir = m_szFileName;
  bool multi = (m_ofn.Flags & OFN_ALLOWMULTISELECT) && strlen(dir) + 1 < n;
  // Offsets as the system fills them for a single name.
  const char* slash = strrchr(dir, '\\');
  m_ofn.nFileOffset = multi ? (WORD)(strlen(dir) + 1) : (WORD)(slash ? slash - dir + 1 : 0);
  const char* dot = multi ? nullptr : strrchr(dir + m_ofn.nFileOffset, '.');
  m_ofn.nFileExtension = dot ? (WORD)(dot - dir + 1) : 0;
  lstrcpynA(m_szFileTitle, dir + (multi ? 0 : m_ofn.nFileOffset), (int)sizeof(m_szFileTitle));
}

CString CFileDialog::GetPathName() const {
  if ((m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 && m_szFileName[m_ofn.nFileOffset - 1] == 0) {
    // Several names: the first full path.
    POSITION pos = GetStartPosition();
    return pos ? GetNextPathName(pos) : CString();
  }
  return CString(m_szFileName);
}

CString CFileDialog::GetFileName() const {
  CString path = GetPathName();
  int slash = path.ReverseFind('\\');
  return path.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot >= 0 ? name.Mid(dot + 1) : CString();
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot >= 0 ? name.Left(dot) : name;
}

CString CFileDialog::GetFolderPath() const {
  CString path = GetPathName();
  int slash = path.ReverseFind('\\');
  return slash >= 0 ? path.Left(slash) : CString();
}

POSITION CFileDialog::GetStartPosition() const { return m_szFileName[0] ? (POSITION)m_szFileName : nullptr; }

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  const char* p = (const char*)pos;
  const char* end = m_szFileName + sizeof(m_szFileName);
  bool multi = (m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 && m_szFileName[m_ofn.nFileOffset - 1] == 0;
  if (!multi) {
    pos = nullptr;
    return CString(p);
  }
  if (p == m_szFileName) p += m_ofn.nFileOffset;  // skip the folder
  CString dir(m_szFileName);
  size_t len = strnlen(p, (size_t)(end - p));
  CString path = dir;
  if (!path.IsEmpty() && path[path.GetLength() - 1] != '\\') path += '\\';
  path += CString(p, (int)len);
  const char* next = p + len + 1;
  pos = (next < end && *next) ? (POSITION)next : nullptr;
  return path;
}
