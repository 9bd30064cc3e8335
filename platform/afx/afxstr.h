// CString: the framework's 8-bit string. One pointer to the characters, with
// the length and capacity kept in a header in front of them; each string owns
// its buffer (copies are deep), so strings may be handed between threads.
#pragma once
#include "afxdefs.h"

class CString {
public:
  CString();
  CString(const CString& s);
  CString(CString&& s) noexcept;
  CString(LPCSTR psz);
  CString(LPCSTR pch, int nLength);
  CString(char ch, int nRepeat = 1);
  CString(const unsigned char* psz);
  ~CString();

  int GetLength() const { return Header()->nLength; }
  BOOL IsEmpty() const { return GetLength() == 0; }
  void Empty();
  char GetAt(int i) const { return m_pchData[i]; }
  char operator[](int i) const { return m_pchData[i]; }
  void SetAt(int i, char ch);
  operator LPCSTR() const { return m_pchData; }
  LPCSTR GetString() const { return m_pchData; }

  CString& operator=(const CString& s);
  CString& operator=(CString&& s) noexcept;
  CString& operator=(LPCSTR psz);
  CString& operator=(char ch);
  CString& operator=(const unsigned char* psz) { return *this = (LPCSTR)psz; }
  CString& operator+=(const CString& s) { Append(s.m_pchData, s.GetLength()); return *this; }
  CString& operator+=(LPCSTR psz) { Append(psz, psz ? (int)strlen(psz) : 0); return *this; }
  CString& operator+=(char ch) { Append(&ch, 1); return *this; }
  void Append(LPCSTR pch, int nLength);
  void Append(LPCSTR psz) { *this += psz; }
  void AppendChar(char ch) { Append(&ch, 1); }

  int Compare(LPCSTR psz) const { return strcmp(m_pchData, psz ? psz : ""); }
  int CompareNoCase(LPCSTR psz) const;
  int Collate(LPCSTR psz) const;
  int CollateNoCase(LPCSTR psz) const;

  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString SpanIncluding(LPCSTR pszCharSet) const;
  CString SpanExcluding(LPCSTR pszCharSet) const;
  CString Tokenize(LPCSTR pszTokens, int& iStart) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  int Replace(char chOld, char chNew);
  int Replace(LPCSTR pszOld, LPCSTR pszNew);
  int Remove(char ch);
  int Insert(int nIndex, char ch);
  int Insert(int nIndex, LPCSTR psz);
  int Delete(int nIndex, int nCount = 1);
  CString& TrimLeft();
  CString& TrimLeft(char chTarget);
  CString& TrimLeft(LPCSTR pszTargets);
  CString& TrimRight();
  CString& TrimRight(char chTarget);
  CString& TrimRight(LPCSTR pszTargets);
  CString& Trim() { TrimRight(); return TrimLeft(); }
  CString& Trim(char ch) { TrimRight(ch); return TrimLeft(ch); }
  CString& Trim(LPCSTR psz) { TrimRight(psz); return TrimLeft(psz); }

  int Find(char ch, int nStart = 0) const;
  int Find(LPCSTR pszSub, int nStart = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR pszCharSet) const;

  // printf-style formatting ("%I64d" included); the arguments must be plain
  // values: pass a CString as (LPCSTR)s or s.GetString(). Passed as it is,
  // GCC hands over the address of a copy and the text comes out as garbage
  // (-Wconditionally-supported shows such calls).
  void AFX_CDECL Format(LPCSTR pszFormat, ...);
  void AFX_CDECL Format(UINT nFormatID, ...);
  void FormatV(LPCSTR pszFormat, va_list args);
  void AFX_CDECL AppendFormat(LPCSTR pszFormat, ...);
  void AppendFormatV(LPCSTR pszFormat, va_list args);
  // FormatMessage-style formatting ("%1", "%2!d!").
  void AFX_CDECL FormatMessage(LPCSTR pszFormat, ...);

  // Loads a string of the string table: from the resource module set with
  // AfxSetResourceHandle, else from any loaded module that holds it.
  BOOL LoadString(UINT nID);

  LPSTR GetBuffer(int nMinBufLength = 0);
  LPSTR GetBufferSetLength(int nNewLength);
  void ReleaseBuffer(int nNewLength = -1);
  LPSTR LockBuffer() { return GetBuffer(0); }
  void UnlockBuffer() {}
  void FreeExtra();
  void Truncate(int nNewLength);
  void SetString(LPCSTR pch, int nLength);
  void SetString(LPCSTR psz) { *this = psz; }

  BSTR AllocSysString() const;

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, LPCSTR b);
  friend CString operator+(LPCSTR a, const CString& b);
  friend CString operator+(const CString& a, char b);
  friend CString operator+(char a, const CString& b);

private:
  struct Data {
    int nLength;
    int nAlloc;  // capacity in characters, not counting the terminator; 0 for the shared empty buffer
  };
  Data* Header() const { return reinterpret_cast<Data*>(m_pchData) - 1; }
  void Reserve(int nChars, bool keep);
  void Assign(LPCSTR pch, int nLength);
  static char* EmptyBuffer();
  char* m_pchData;
};

inline bool operator==(const CString& a, const CString& b) { return a.GetLength() == b.GetLength() && a.Compare(b) == 0; }
inline bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
inline bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
inline bool operator!=(const CString& a, LPCSTR b) { return !(a == b); }
inline bool operator!=(LPCSTR a, const CString& b) { return !(a == b); }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, LPCSTR b) { return a.Compare(b) < 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, LPCSTR b) { return a.Compare(b) > 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }

// The module whose resources the framework loads first (null: the exe).
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInst);
HINSTANCE AFXAPI AfxGetInstanceHandle();
// Finds the module that holds a resource: the resource module first, then
// the exe, then every loaded module.
HINSTANCE AFXAPI AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType);
// Loads string nID into a buffer; answers its length (0 when missing).
int AFXAPI AfxLoadString(UINT nID, LPSTR lpszBuf, UINT nMaxBuf = 256);
