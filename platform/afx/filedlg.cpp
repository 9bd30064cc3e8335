// CFileDialog.
#include "afximpl.h"

#include <algorithm>

// Shows the system open or save dialog, or hands over to an installed hook, and keeps the answer
// in two forms. m_szFileName holds it in the ANSI code page for GetPathName and the getters built
// on it, while m_names holds it as UTF-8 for the AsNames methods, so characters outside the code
// page survive there. Several chosen files are stored as the folder, then each name, separated by
// zeros. SetResult fills the buffer, the offsets in m_ofn and m_names together, and the getters
// rely on those offsets to tell one file from several.
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

namespace {
// A function-local static is constructed on first use, so a hook can be installed even while other
// globals are being initialized.
AFX_FILEDIALOG_HOOK& FileDialogHook() {
  static AFX_FILEDIALOG_HOOK hook;
  return hook;
}
}  // namespace

// Returns the previous hook so that the caller can put it back.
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
  // m_ofn points into this object's own buffers, so a plain memberwise copy would still refer to
  // the original's.
  m_ofn.lpstrFile = m_szFileName;
  m_ofn.nMaxFile = sizeof(m_szFileName);
  m_ofn.lpstrFileTitle = m_szFileTitle;
  m_ofn.nMaxFileTitle = sizeof(m_szFileTitle);
  // A null extension tells the dialog to append none, so it is kept distinct from an empty one.
  m_ofn.lpstrDefExt = lpszDefExt ? (LPCSTR)m_strDefExt : nullptr;
  // With OFN_EXPLORER, multiple names come back separated by zeros, which the parsing below
  // depends on.
  m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
  m_ofn.hInstance = AfxGetResourceHandle();
  if (lpszFilter) {
    // "a|b|c|d||" becomes "a\0b\0c\0d\0\0".
    m_strFilter = lpszFilter;
    LPSTR p = m_strFilter.GetBuffer(0);
    // Each character is tested before it is replaced, so the loop passes the new zeros and stops
    // at the string's own end.
    for (int i = 0; p[i]; ++i)
      if (p[i] == '|') p[i] = 0;
    m_ofn.lpstrFilter = m_strFilter;
  }
}

namespace {
// Text (n units, zeros inside kept) from one form to the other.
std::wstring Widen(UINT codePage, const char* text, size_t n) {
  if (!text || n == 0) return std::wstring();
  // The first call measures and the second converts. The explicit length carries inner zeros
  // through, and a failed conversion gives an empty string.
  const int w = ::MultiByteToWideChar(codePage, 0, text, (int)n, nullptr, 0);
  std::wstring out(w > 0 ? (size_t)w : 0, L'\0');
  if (w > 0) ::MultiByteToWideChar(codePage, 0, text, (int)n, &out[0], w);
  return out;
}
std::string Narrow(UINT codePage, const wchar_t* text, size_t n) {
  if (!text || n == 0) return std::string();
  // Characters that the code page lacks become its default character.
  const int b = ::WideCharToMultiByte(codePage, 0, text, (int)n, nullptr, 0, nullptr, nullptr);
  std::string out(b > 0 ? (size_t)b : 0, '\0');
  if (b > 0) ::WideCharToMultiByte(codePage, 0, text, (int)n, &out[0], b, nullptr, nullptr);
  return out;
}
// The length of a zero-separated list ended by two zeros (without the last).
template <class C>
size_t ListLength(const C* list, size_t room) {
  // For "a\0b\0\0" the loop stops at n = 3 and the result is 4, which keeps the zero after b but
  // not the last one. DoModal adds 1 for the filter to include that last zero.
  size_t n = 0;
  while (n + 1 < room && (list[n] || list[n + 1])) ++n;
  return n + 1 < room ? n + 1 : n;
}
}  // namespace

INT_PTR CFileDialog::DoModal() {
  m_ofn.hwndOwner = PreModal();
  // The hook replaces the system dialog entirely, and its return value becomes the result of
  // DoModal.
  if (FileDialogHook()) return FileDialogHook()(*this);
  // The wide dialog, so that a path in any script comes back whole.
  const std::wstring filter =
      m_ofn.lpstrFilter ? Widen(CP_ACP, m_ofn.lpstrFilter, ListLength(m_ofn.lpstrFilter, 1 << 16) + 1) : L"";
  const std::wstring title = m_ofn.lpstrTitle ? Widen(CP_ACP, m_ofn.lpstrTitle, strlen(m_ofn.lpstrTitle) + 1) : L"";
  const std::wstring folder =
      m_ofn.lpstrInitialDir ? Widen(CP_ACP, m_ofn.lpstrInitialDir, strlen(m_ofn.lpstrInitialDir) + 1) : L"";
  const std::wstring ext = m_ofn.lpstrDefExt ? Widen(CP_ACP, m_ofn.lpstrDefExt, strlen(m_ofn.lpstrDefExt) + 1) : L"";
  std::vector<wchar_t> file(sizeof m_szFileName, L'\0');
  const std::wstring start = m_initialName.empty() ? Widen(CP_ACP, m_szFileName, strlen(m_szFileName))
                                                  : Widen(CP_UTF8, m_initialName.data(), m_initialName.size());
  // A starting name that is too long is dropped rather than cut. The buffer is already all zeros,
  // so the copied text is terminated.
  if (start.size() < file.size() - 2) std::copy(start.begin(), start.end(), file.begin());
  OPENFILENAMEW w = {};
  w.lStructSize = sizeof w;
  w.hwndOwner = m_ofn.hwndOwner;
  w.hInstance = m_ofn.hInstance;
  w.lpstrFilter = m_ofn.lpstrFilter ? filter.c_str() : nullptr;
  w.nFilterIndex = m_ofn.nFilterIndex;
  w.lpstrFile = file.data();
  w.nMaxFile = (DWORD)file.size();
  w.lpstrTitle = m_ofn.lpstrTitle ? title.c_str() : nullptr;
  w.lpstrInitialDir = m_ofn.lpstrInitialDir ? folder.c_str() : nullptr;
  w.lpstrDefExt = m_ofn.lpstrDefExt ? ext.c_str() : nullptr;
  w.Flags = m_ofn.Flags;
  BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameW(&w) : ::GetSaveFileNameW(&w);
  // A failed dialog looks the same as a cancelled one, and the earlier names and flags stay
  // unchanged.
  if (!ok) return IDCANCEL;
  m_ofn.nFilterIndex = w.nFilterIndex;
  // The flags must be copied before SetResult, which reads OFN_ALLOWMULTISELECT from them.
  m_ofn.Flags = w.Flags;
  const size_t n = ListLength(file.data(), file.size());
  const std::string ansi = Narrow(CP_ACP, file.data(), n);
  SetResult(ansi.data(), ansi.size());
  // SetResult has just derived m_names from the code page text. This replaces it with names taken
  // straight from the wide answer, so the order matters.
  m_names = Narrow(CP_UTF8, file.data(), n);
  m_names.push_back('\0');
  return IDOK;
}

std::vector<CString> CFileDialog::GetPathNamesAsNames() const {
  std::vector<CString> parts;
  // An empty part marks the end of the list.
  for (size_t at = 0; at < m_names.size() && m_names[at];) {
    const size_t end = m_names.find('\0', at);
    parts.push_back(CString(m_names.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // A single part is already a full path. Otherwise "C:\d", "a", "b" becomes "C:\d\a" and
  // "C:\d\b".
  if (parts.size() < 2 || !(m_ofn.Flags & OFN_ALLOWMULTISELECT)) {
    if (parts.size() > 1) parts.resize(1);
    return parts;
  }
  // The folder, then each name in it.
  std::vector<CString> paths;
  CString folder = parts[0];
  if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '\\') folder += '\\';
  for (size_t i = 1; i < parts.size(); ++i) paths.push_back(folder + parts[i]);
  return paths;
}

CString CFileDialog::GetPathNameAsName() const {
  const std::vector<CString> paths = GetPathNamesAsNames();
  return paths.empty() ? CString() : paths[0];
}

void CFileDialog::SetResult(const char* pchNames, size_t nLength) {
  // Keeps room for the two zeros that end a list.
  size_t n = nLength < sizeof(m_szFileName) - 2 ? nLength : sizeof(m_szFileName) - 2;
  memcpy(m_szFileName, pchNames, n);
  m_szFileName[n] = 0;
  m_szFileName[n + 1] = 0;
  const char* dir = m_szFileName;
  // Multiple selection needs both the flag and text after the first zero. "C:\d\0a\0b" is
  // multiple, while "C:\d\a.txt" is single even with the flag set.
  bool multi = (m_ofn.Flags & OFN_ALLOWMULTISELECT) && strlen(dir) + 1 < n;
  // Offsets as the system fills them for a single name.
  const char* slash = strrchr(dir, '\\');
  // For "C:\d\a.txt" the name offset is 5 and the extension offset 7. For "C:\d\0a\0b" the name
  // offset is also 5, just past the folder's zero.
  m_ofn.nFileOffset = multi ? (WORD)(strlen(dir) + 1) : (WORD)(slash ? slash - dir + 1 : 0);
  const char* dot = multi ? nullptr : strrchr(dir + m_ofn.nFileOffset, '.');
  m_ofn.nFileExtension = dot ? (WORD)(dot - dir + 1) : 0;
  lstrcpynA(m_szFileTitle, dir + (multi ? 0 : m_ofn.nFileOffset), (int)sizeof(m_szFileTitle));
  // The names of an answer given in the code page.
  const std::wstring wide = Widen(CP_ACP, m_szFileName, n + 1);
  m_names = Narrow(CP_UTF8, wide.data(), wide.size());
  m_names.push_back('\0');
}

void CFileDialog::SetResultAsNames(const char* pchNames, size_t nLength) {
  const std::wstring wide = Widen(CP_UTF8, pchNames, nLength);
  const std::string ansi = Narrow(CP_ACP, wide.data(), wide.size());
  SetResult(ansi.data(), ansi.size());
  // Keeps the caller's UTF-8 bytes, replacing what SetResult converted back from the code page.
  m_names.assign(pchNames, nLength);
  m_names.push_back('\0');
}

CString CFileDialog::GetPathName() const {
  // A zero just before the name offset marks a list; a single path has a backslash there.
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
  // Returned without the dot: "a.tar.gz" gives "gz".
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
  // The trailing backslash is dropped, so "C:\a.txt" gives "C:".
  return slash >= 0 ? path.Left(slash) : CString();
}

// A position is a pointer into m_szFileName, so a new result makes an old position meaningless.
POSITION CFileDialog::GetStartPosition() const { return m_szFileName[0] ? (POSITION)m_szFileName : nullptr; }

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  const char* p = (const char*)pos;
  const char* end = m_szFileName + sizeof(m_szFileName);
  bool multi = (m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 && m_szFileName[m_ofn.nFileOffset - 1] == 0;
  if (!multi) {
    pos = nullptr;
    return CString(p);
  }
  // The start position points at the folder, so the first call jumps to the first name. Later
  // positions already point at names.
  if (p == m_szFileName) p += m_ofn.nFileOffset;  // skip the folder
  CString dir(m_szFileName);
  size_t len = strnlen(p, (size_t)(end - p));
  CString path = dir;
  if (!path.IsEmpty() && path[path.GetLength() - 1] != '\\') path += '\\';
  path += CString(p, (int)len);
  const char* next = p + len + 1;
  // An empty string after the current name ends the list, and the null position stops the caller's
  // loop.
  pos = (next < end && *next) ? (POSITION)next : nullptr;
  return path;
}
