// CFile over the Win32 file handle, CFileException (thrown by pointer), and
// CFileFind over FindFirstFile / FindNextFile.
#pragma once
#include "afxobj.h"

// Pairs a portable cause with the raw system error, so a handler can branch on m_cause and still
// report the exact Win32 failure.
class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
public:
  enum {
    // The values run from none = 0 to endOfFile = 14 without gaps, so inserting a name in the
    // middle renumbers the ones after it.
    none, genericException, fileNotFound, badPath, tooManyOpenFiles, accessDenied, invalidFile, removeCurrentDir,
    directoryFull, badSeek, hardIO, sharingViolation, lockViolation, diskFull, endOfFile
  };
  // With no arguments this is a "no error yet" object (cause none, system error -1), fit to be
  // passed to CFile::Open as pError.
  explicit CFileException(int cause = none, LONG lOsError = -1, LPCSTR lpszArchiveName = nullptr)
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}
  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
  static int OsErrorToException(LONG lOsError);
  [[noreturn]] static void ThrowOsError(LONG lOsError, LPCSTR lpszFileName = nullptr);
  [[noreturn]] static void ThrowErrno(int nErrno, LPCSTR lpszFileName = nullptr);
  BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

[[noreturn]] void AFXAPI AfxThrowFileException(int cause, LONG lOsError = -1, LPCSTR lpszFileName = nullptr);

class CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
public:
  // Access sits in the low two bits and sharing in the field 0x70. Sharing values are not
  // independent bits: shareDenyRead (0x30) contains both shareExclusive (0x10) and shareDenyWrite
  // (0x20), so mask with 0x70 and compare. modeRead and shareCompat are zero and cannot be tested
  // with &. Example: modeCreate | modeWrite | shareDenyWrite is 0x1021.
  enum OpenFlags {
    modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002, shareCompat = 0x0000, shareExclusive = 0x0010,
    shareDenyWrite = 0x0020, shareDenyRead = 0x0030, shareDenyNone = 0x0040, modeNoInherit = 0x0080,
    modeCreate = 0x1000, modeNoTruncate = 0x2000, typeText = 0x4000, typeBinary = 0x8000, osNoBuffer = 0x10000,
    osWriteThrough = 0x20000, osRandomAccess = 0x40000, osSequentialScan = 0x80000
  };
  // The values equal Win32's FILE_BEGIN, FILE_CURRENT and FILE_END.
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
  static const HANDLE hFileNull;

  CFile();
  explicit CFile(HANDLE hFile);
  // Throws CFileException* when the file cannot be opened.
  CFile(LPCSTR lpszFileName, UINT nOpenFlags);
  ~CFile() override;

  HANDLE m_hFile;
  operator HANDLE() const { return m_hFile; }

  // FALSE (and the cause in pError) when the file cannot be opened.
  virtual BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
  virtual void Close();  // throws on failure
  virtual void Abort();  // never throws
  virtual UINT Read(void* lpBuf, UINT nCount);
  virtual void Write(const void* lpBuf, UINT nCount);
  virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  // Moves the file position as well as answering it; use GetLength when only the size is wanted.
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG dwNewLen);
  virtual void Flush();
  CString GetFileName() const;
  CString GetFilePath() const { return m_strFileName; }
  CString GetFileTitle() const;
  static void Rename(LPCSTR lpszOldName, LPCSTR lpszNewName);
  static void Remove(LPCSTR lpszFileName);

protected:
  CString m_strFileName;
  BOOL m_bCloseOnDelete;
};

class CFileFind : public CObject {
  DECLARE_DYNAMIC(CFileFind)
public:
  CFileFind();
  ~CFileFind() override;
  // "*.*" when pstrName is null. After FindFile, call FindNextFile before
  // reading the first entry; FindNextFile answers FALSE on the last one.
  virtual BOOL FindFile(LPCSTR pstrName = nullptr, DWORD dwUnused = 0);
  // Because FALSE already marks the last entry, that entry must still be handled after the call.
  // With two matches the calls answer TRUE, then FALSE, and both leave an entry to read.
  virtual BOOL FindNextFile();
  void Close();
  ULONGLONG GetLength() const;
  CString GetFileName() const;
  CString GetFilePath() const;
  CString GetFileTitle() const;
  CString GetRoot() const { return m_strRoot; }
  BOOL GetLastWriteTime(FILETIME* pTimeStamp) const;
  BOOL GetCreationTime(FILETIME* pTimeStamp) const;
  BOOL GetLastAccessTime(FILETIME* pTimeStamp) const;
  BOOL MatchesMask(DWORD dwMask) const;
  BOOL IsDots() const;
  BOOL IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
  BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
  BOOL IsCompressed() const { return MatchesMask(FILE_ATTRIBUTE_COMPRESSED); }
  BOOL IsSystem() const { return MatchesMask(FILE_ATTRIBUTE_SYSTEM); }
  BOOL IsHidden() const { return MatchesMask(FILE_ATTRIBUTE_HIDDEN); }
  BOOL IsTemporary() const { return MatchesMask(FILE_ATTRIBUTE_TEMPORARY); }
  // Windows reports this attribute only when no other is set, so a read-only file is not "normal".
  BOOL IsNormal() const { return MatchesMask(FILE_ATTRIBUTE_NORMAL); }
  BOOL IsArchived() const { return MatchesMask(FILE_ATTRIBUTE_ARCHIVE); }

private:
  // FindFirstFile signals failure with INVALID_HANDLE_VALUE, not null, so that value stands for
  // "no search open".
  HANDLE m_hFind = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA m_found;
  WIN32_FIND_DATAA m_next;
  BOOL m_bHaveNext = FALSE;
  BOOL m_bHaveFound = FALSE;
  CString m_strRoot;
};
