// CFile, CFileException and CFileFind.
#include <errno.h>

#include "afximpl.h"

// Wraps Win32 file handles and directory searches, and reports most failures as CFileException
// objects thrown by pointer. CFile::Open instead returns FALSE and fills in the caller's exception
// object, which the opening constructor turns into a throw. CFile keeps the handle, the name used
// in error reports, and m_bCloseOnDelete, which decides whether the destructor closes the handle.
// CFileFind reads one entry ahead: FindFile loads the first match into m_next, and FindNextFile
// moves it to m_found, where the getters look. FindNextFile must therefore be called once before
// the first entry can be read.
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CFileFind, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

// Several system codes share one cause, so the mapping can't be reversed. That is why the
// exceptions carry the original code beside the cause.
int CFileException::OsErrorToException(LONG lOsError) {
  switch (lOsError) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE: return badSeek;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND: return hardIO;
    default: return genericException;
  }
}

// The exception is allocated on the heap, so handlers must catch a pointer.
void CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
  throw new CFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}
// The errno value goes into the slot that otherwise holds a Win32 code, so m_lOsError must not be
// read as a Win32 error for these exceptions. For example, ENOENT gives fileNotFound, and an
// unlisted value gives genericException.
void CFileException::ThrowErrno(int nErrno, LPCSTR lpszFileName) {
  int cause = genericException;
  switch (nErrno) {
    case ENOENT: cause = fileNotFound; break;
    case EACCES: cause = accessDenied; break;
    case ENOSPC: cause = diskFull; break;
  }
  throw new CFileException(cause, nErrno, lpszFileName);
}
void AFXAPI AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
  throw new CFileException(cause, lOsError, lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || !nMaxError) return FALSE;
  // The table is indexed by cause, so its order must follow the cause enum. A new cause needs its
  // text at the matching place.
  static const char* const texts[] = {
      "No error occurred.", "An unspecified error occurred", "%s was not found.", "%s contains an incorrect path.",
      "%s could not be opened because there are too many open files.", "Access to %s was denied.",
      "An incorrect file handle was associated with %s.", "%s could not be removed because it is the current directory.",
      "%s could not be created because the directory is full.", "Seek failed on %s",
      "A hardware I/O error was reported while accessing %s.", "A sharing violation occurred while accessing %s.",
      "A locking violation occurred while accessing %s.", "Disk full while accessing %s.",
      "An attempt was made to access %s past its end."};
  // A cause outside the table falls back to the generic text instead of reading past the array.
  int cause = (m_cause >= 0 && m_cause < (int)_countof(texts)) ? m_cause : genericException;
  CString name = m_strFileName.IsEmpty() ? CString("an unnamed file") : m_strFileName;
  CString s;
  // The first two texts have no %s and simply ignore the name argument.
  s.Format(texts[cause], (LPCSTR)name);
  // Cuts the message to nMaxError - 1 characters and always ends it with a zero.
  lstrcpynA(lpszError, s, (int)nMaxError);
  return TRUE;
}

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE), m_bCloseOnDelete(FALSE) {}
// A handle passed in stays the caller's as far as the destructor goes, because m_bCloseOnDelete is
// FALSE. An explicit Close or Abort still closes it.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE) {}
CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_hFile(INVALID_HANDLE_VALUE), m_bCloseOnDelete(FALSE) {
  CFileException e;
  // The details are copied to a heap object because e dies with this scope. The destructor does
  // not run after a throw here, but a failed Open leaves no handle to close.
  if (!Open(lpszFileName, nOpenFlags, &e)) throw new CFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}
CFile::~CFile() {
  if (m_hFile != INVALID_HANDLE_VALUE && m_bCloseOnDelete) Abort();
}

// The name is stored before the file is opened, so it is set even when the open fails.
BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  m_bCloseOnDelete = FALSE;
  m_hFile = INVALID_HANDLE_VALUE;
  m_strFileName = lpszFileName;
  DWORD access = 0;
  // The low two bits hold the access mode.
  switch (nOpenFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  DWORD share = 0;
  // These bits say what others are denied, while CreateFileA wants what they are allowed, so the
  // sense is inverted: shareDenyWrite becomes FILE_SHARE_READ. shareCompat is treated as
  // exclusive.
  switch (nOpenFlags & 0x70) {
    case shareCompat:
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  DWORD create = OPEN_EXISTING;
  // modeNoTruncate matters only together with modeCreate: the pair opens an existing file with its
  // contents kept, while modeCreate alone empties it.
  if (nOpenFlags & modeCreate) create = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (nOpenFlags & osNoBuffer) flags |= FILE_FLAG_NO_BUFFERING;
  if (nOpenFlags & osWriteThrough) flags |= FILE_FLAG_WRITE_THROUGH;
  if (nOpenFlags & osRandomAccess) flags |= FILE_FLAG_RANDOM_ACCESS;
  if (nOpenFlags & osSequentialScan) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  // The handle is inheritable by child processes unless modeNoInherit is given.
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, (nOpenFlags & modeNoInherit) == 0};
  HANDLE h = ::CreateFileA(lpszFileName, access, share, &sa, create, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (pError) {
      // The error code must be fetched first, before another system call can replace it.
      pError->m_lOsError = (LONG)::GetLastError();
      pError->m_cause = CFileException::OsErrorToException(pError->m_lOsError);
      pError->m_strFileName = lpszFileName;
    }
    return FALSE;
  }
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  return TRUE;
}

void CFile::Close() {
  BOOL bError = FALSE;
  if (m_hFile != INVALID_HANDLE_VALUE) bError = !::CloseHandle(m_hFile);
  // The state is reset before the throw, so after a failed close the destructor does not try the
  // same handle again.
  m_hFile = INVALID_HANDLE_VALUE;
  m_bCloseOnDelete = FALSE;
  if (bError) CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
}

// Closes like Close but ignores failure, which lets the destructor use it without throwing.
void CFile::Abort() {
  if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_bCloseOnDelete = FALSE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (nCount == 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(m_hFile, lpBuf, nCount, &got, nullptr)) CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
  // At the end of the file fewer bytes than asked, or 0, come back without an exception, so
  // callers must check the count.
  return got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  DWORD put = 0;
  if (!::WriteFile(m_hFile, lpBuf, nCount, &put, nullptr)) CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
  // A short write counts as a full disk. The system call itself succeeded, so there is no error
  // code to pass on and -1 is used.
  if (put != nCount) AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
}

// nFrom goes to the system unchanged, so the class's seek constants must equal FILE_BEGIN,
// FILE_CURRENT and FILE_END.
ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
  LARGE_INTEGER li, out;
  li.QuadPart = lOff;
  if (!::SetFilePointerEx(m_hFile, li, &out, nFrom)) CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
  return (ULONGLONG)out.QuadPart;
}

// A move by zero from the current position reports the position without changing it.
ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero, out;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(m_hFile, zero, &out, FILE_CURRENT))
    CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
  return (ULONGLONG)out.QuadPart;
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(m_hFile, &size)) CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
  return (ULONGLONG)size.QuadPart;
}

void CFile::SetLength(ULONGLONG dwNewLen) {
  ULONGLONG pos = GetPosition();
  Seek((LONGLONG)dwNewLen, begin);
  if (!::SetEndOfFile(m_hFile)) CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
  // SetEndOfFile cuts or extends at the file pointer, so the pointer had to be moved. From
  // position 100, a new length of 200 puts it back at 100, while a new length of 50 leaves it at
  // 50, the new end.
  if (pos < dwNewLen) Seek((LONGLONG)pos, begin);
}

void CFile::Flush() {
  // Without an open handle this does nothing.
  if (m_hFile != INVALID_HANDLE_VALUE && !::FlushFileBuffers(m_hFile))
    CFileException::ThrowOsError((LONG)::GetLastError(), m_strFileName);
}

CString CFile::GetFileName() const {
  int slash = m_strFileName.ReverseFind('\\');
  int fslash = m_strFileName.ReverseFind('/');
  if (fslash > slash) slash = fslash;
  // The later of the two separators counts. With none, slash is -1 and Mid(0) returns the whole
  // name.
  return m_strFileName.Mid(slash + 1);
}

CString CFile::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A name such as ".profile" gives an
  // empty title, unlike CFileFind::GetFileTitle.
  return dot >= 0 ? name.Left(dot) : name;
}

void CFile::Rename(LPCSTR lpszOldName, LPCSTR lpszNewName) {
  // A failure is reported under the old name, even when the new one caused it.
  if (!::MoveFileA(lpszOldName, lpszNewName)) CFileException::ThrowOsError((LONG)::GetLastError(), lpszOldName);
}
void CFile::Remove(LPCSTR lpszFileName) {
  if (!::DeleteFileA(lpszFileName)) CFileException::ThrowOsError((LONG)::GetLastError(), lpszFileName);
}

// ---------------------------------------------------------------------------
// CFileFind

CFileFind::CFileFind() {
  memset(&m_found, 0, sizeof(m_found));
  memset(&m_next, 0, sizeof(m_next));
}
CFileFind::~CFileFind() { Close(); }

void CFileFind::Close() {
  if (m_hFind != INVALID_HANDLE_VALUE) ::FindClose(m_hFind);
  m_hFind = INVALID_HANDLE_VALUE;
  m_bHaveNext = m_bHaveFound = FALSE;
}

BOOL CFileFind::FindFile(LPCSTR pstrName, DWORD) {
  // Ends an earlier search first, so one object can be used for several searches.
  Close();
  CString pattern = pstrName ? pstrName : "*.*";
  m_hFind = ::FindFirstFileA(pattern, &m_next);
  if (m_hFind == INVALID_HANDLE_VALUE) return FALSE;
  m_bHaveNext = TRUE;
  // The root: the pattern's folder, or the full path of the current folder.
  int slash = pattern.ReverseFind('\\');
  int fslash = pattern.ReverseFind('/');
  if (fslash > slash) slash = fslash;
  // "C:\x\*.txt" gives the root "C:\x". FindFirstFileA returns bare names, so GetFilePath needs
  // this root to build full paths.
  if (slash >= 0) {
    m_strRoot = pattern.Left(slash);
  } else {
    char cwd[MAX_PATH] = "";
    ::GetCurrentDirectoryA(MAX_PATH, cwd);
    m_strRoot = cwd;
  }
  return TRUE;
}

// The result says whether another entry follows, not whether this one is valid. With matches a and
// b, the first call exposes a and returns TRUE, and the second exposes b and returns FALSE, so a
// loop must handle the entry before it tests the result. A third call returns FALSE and leaves b
// in place.
BOOL CFileFind::FindNextFile() {
  if (!m_bHaveNext) return FALSE;
  m_found = m_next;
  m_bHaveFound = TRUE;
  m_bHaveNext = ::FindNextFileA(m_hFind, &m_next);
  return m_bHaveNext;
}

ULONGLONG CFileFind::GetLength() const {
  // The high half is widened before the shift, or its bits would be lost. High 1 and low 5 give
  // 4294967301.
  return ((ULONGLONG)m_found.nFileSizeHigh << 32) | m_found.nFileSizeLow;
}
CString CFileFind::GetFileName() const { return m_bHaveFound ? CString(m_found.cFileName) : CString(); }
CString CFileFind::GetFilePath() const {
  CString root = m_strRoot;
  if (!root.IsEmpty() && root[root.GetLength() - 1] != '\\' && root[root.GetLength() - 1] != '/') root += '\\';
  return root + GetFileName();
}
CString CFileFind::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  // A dot in first place is not taken as an extension, so ".profile" stays whole.
  return dot > 0 ? name.Left(dot) : name;
}
// When no entry has been read yet, this returns FALSE and leaves *p untouched, as do the other two
// time getters.
BOOL CFileFind::GetLastWriteTime(FILETIME* p) const {
  if (!m_bHaveFound) return FALSE;
  *p = m_found.ftLastWriteTime;
  return TRUE;
}
BOOL CFileFind::GetCreationTime(FILETIME* p) const {
  if (!m_bHaveFound) return FALSE;
  *p = m_found.ftCreationTime;
  return TRUE;
}
BOOL CFileFind::GetLastAccessTime(FILETIME* p) const {
  if (!m_bHaveFound) return FALSE;
  *p = m_found.ftLastAccessTime;
  return TRUE;
}
// One matching attribute bit is enough; the mask need not match in full.
BOOL CFileFind::MatchesMask(DWORD dwMask) const { return m_bHaveFound && (m_found.dwFileAttributes & dwMask) != 0; }
BOOL CFileFind::IsDots() const {
  if (!IsDirectory()) return FALSE;
  const char* n = m_found.cFileName;
  // The comparison covers the full name, so a folder such as ".git" is not taken for a dots entry.
  return (n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0);
}
