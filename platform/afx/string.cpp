// CString and string-table loading.
#include "afxstr.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <new>
#include <vector>

namespace {
struct EmptyBlock {
  int nLength = 0;
  int nAlloc = 0;
  char ch = 0;
};
EmptyBlock g_empty;
// Null stands for "use the running executable's module"; AfxGetResourceHandle makes that
// substitution.
HINSTANCE g_resourceHandle = nullptr;
}  // namespace

char* CString::EmptyBuffer() { return &g_empty.ch; }

CString::CString() : m_pchData(EmptyBuffer()) {}
// Copies by stored length, not by strlen, so zero bytes inside the text survive. The member must
// point at the shared block first, because Assign reads the current header.
CString::CString(const CString& s) : m_pchData(EmptyBuffer()) { Assign(s.m_pchData, s.GetLength()); }
// Takes over the block and leaves the source as a valid empty string, so its destructor will not
// free the same memory.
CString::CString(CString&& s) noexcept : m_pchData(s.m_pchData) { s.m_pchData = EmptyBuffer(); }
// A non-null pointer whose value fits in 16 bits is treated as a string-table ID, not as an
// address; (LPCSTR)100 loads string 100. Null gives an empty string, as does an ID that can't be
// loaded.
CString::CString(LPCSTR psz) : m_pchData(EmptyBuffer()) {
  if (psz != nullptr && IS_INTRESOURCE(psz))
    LoadString(LOWORD(reinterpret_cast<UINT_PTR>(psz)));
  else
    Assign(psz, psz ? (int)strlen(psz) : 0);
}
CString::CString(LPCSTR pch, int nLength) : m_pchData(EmptyBuffer()) { Assign(pch, pch ? nLength : 0); }
CString::CString(char ch, int nRepeat) : m_pchData(EmptyBuffer()) {
  if (nRepeat > 0) {
    Reserve(nRepeat, false);
    memset(m_pchData, ch, nRepeat);
    m_pchData[nRepeat] = 0;
    Header()->nLength = nRepeat;
  }
}
CString::CString(const unsigned char* psz) : CString(reinterpret_cast<LPCSTR>(psz)) {}
CString::~CString() {
  if (m_pchData != EmptyBuffer()) free(Header());
}

// Makes room for nChars characters plus a terminator. The smallest heap block holds 16 characters;
// with keep set, growth at least doubles, so going from 16 to 17 characters allocates 32 and
// repeated appends stay cheap. Without keep, the text is dropped when a new block is needed. The
// new block is filled before the old one is freed, so a bad_alloc leaves the string as it was.
void CString::Reserve(int nChars, bool keep) {
  if (nChars <= Header()->nAlloc) return;
  int nAlloc = nChars < 16 ? 16 : nChars;
  if (keep && nAlloc < Header()->nAlloc * 2) nAlloc = Header()->nAlloc * 2;
  Data* p = static_cast<Data*>(malloc(sizeof(Data) + nAlloc + 1));
  if (!p) throw std::bad_alloc();
  p->nAlloc = nAlloc;
  char* chars = reinterpret_cast<char*>(p + 1);
  if (keep) {
    p->nLength = GetLength();
    // The extra byte carries the terminator along; for an empty string it is the zero in the
    // shared block.
    memcpy(chars, m_pchData, GetLength() + 1);
  } else {
    p->nLength = 0;
    chars[0] = 0;
  }
  if (m_pchData != EmptyBuffer()) free(Header());
  m_pchData = chars;
}

void CString::Assign(LPCSTR pch, int nLength) {
  // Must come before the pointer is looked at: callers pass null together with length 0.
  if (nLength <= 0) {
    Empty();
    return;
  }
  // The source may lie inside our own buffer.
  if (pch >= m_pchData && pch <= m_pchData + GetLength()) {
    // Reserve could free the block that pch points into, and memcpy must not overlap. The text
    // therefore goes into a block of its own, which this string then adopts.
    CString copy(pch, nLength);
    *this = std::move(copy);
    return;
  }
  if (nLength > Header()->nAlloc) Reserve(nLength, false);
  memcpy(m_pchData, pch, nLength);
  m_pchData[nLength] = 0;
  Header()->nLength = nLength;
}

// Returns the block to the heap instead of just setting the length to 0, so the capacity is lost
// too.
void CString::Empty() {
  if (m_pchData != EmptyBuffer()) {
    free(Header());
    m_pchData = EmptyBuffer();
  }
}

void CString::SetAt(int i, char ch) {
  if (i >= 0 && i < GetLength()) m_pchData[i] = ch;
}

CString& CString::operator=(const CString& s) {
  if (this != &s) Assign(s.m_pchData, s.GetLength());
  return *this;
}
CString& CString::operator=(CString&& s) noexcept {
  // Without this test, self-assignment would free the block and then keep pointing at it.
  if (this != &s) {
    if (m_pchData != EmptyBuffer()) free(Header());
    m_pchData = s.m_pchData;
    s.m_pchData = EmptyBuffer();
  }
  return *this;
}
CString& CString::operator=(LPCSTR psz) {
  if (psz != nullptr && IS_INTRESOURCE(psz)) {
    LoadString(LOWORD(reinterpret_cast<UINT_PTR>(psz)));
    return *this;
  }
  Assign(psz, psz ? (int)strlen(psz) : 0);
  return *this;
}
CString& CString::operator=(char ch) {
  Assign(&ch, 1);
  return *this;
}

// Adds nLength bytes at the end; the source may be part of this same string. In that case a copy
// is made first, because Reserve may free the block being read. The nested call ends there, since
// the copy lives in another block.
void CString::Append(LPCSTR pch, int nLength) {
  if (nLength <= 0 || pch == nullptr) return;
  int nOld = GetLength();
  if (pch >= m_pchData && pch <= m_pchData + nOld) {
    CString copy(pch, nLength);
    Append(copy.m_pchData, nLength);
    return;
  }
  Reserve(nOld + nLength, true);
  memcpy(m_pchData + nOld, pch, nLength);
  m_pchData[nOld + nLength] = 0;
  Header()->nLength = nOld + nLength;
}

int CString::CompareNoCase(LPCSTR psz) const { return _stricmp(m_pchData, psz ? psz : ""); }
int CString::Collate(LPCSTR psz) const {
  // CompareStringA answers 1, 2 or 3 for less, equal and greater; subtracting 2 gives the usual
  // -1, 0 and 1.
  return CompareStringA(GetThreadLocale(), 0, m_pchData, -1, psz ? psz : "", -1) - 2;
}
int CString::CollateNoCase(LPCSTR psz) const {
  return CompareStringA(GetThreadLocale(), NORM_IGNORECASE, m_pchData, -1, psz ? psz : "", -1) - 2;
}

// The count goes negative when nFirst lies past the end; the two-argument form turns that into an
// empty result.
CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength() - (nFirst < 0 ? 0 : nFirst)); }
// Out-of-range arguments are clipped, not rejected. For "abcdef", Mid(4, 10) cuts the count to 6 -
// 4 = 2 and returns "ef". nFirst has to be clipped before the count, which is measured from it.
CString CString::Mid(int nFirst, int nCount) const {
  if (nFirst < 0) nFirst = 0;
  if (nCount < 0) nCount = 0;
  if (nFirst > GetLength()) nFirst = GetLength();
  if (nCount > GetLength() - nFirst) nCount = GetLength() - nFirst;
  return CString(m_pchData + nFirst, nCount);
}
CString CString::Left(int nCount) const { return Mid(0, nCount); }
CString CString::Right(int nCount) const {
  if (nCount < 0) nCount = 0;
  if (nCount > GetLength()) nCount = GetLength();
  return CString(m_pchData + GetLength() - nCount, nCount);
}
CString CString::SpanIncluding(LPCSTR set) const { return Left((int)strspn(m_pchData, set)); }
CString CString::SpanExcluding(LPCSTR set) const { return Left((int)strcspn(m_pchData, set)); }

// Returns one token per call and moves iStart past the delimiter that ended it. With "a,b" and
// ",", the first call returns "a" and sets iStart to 2; the second returns "b" and sets 4, beyond
// the length of 3; the third sets -1 and returns an empty string. Callers should stop on -1. Runs
// of delimiters are skipped, so empty fields are not reported.
CString CString::Tokenize(LPCSTR pszTokens, int& iStart) const {
  if (iStart < 0 || iStart >= GetLength()) {
    iStart = -1;
    return CString();
  }
  LPCSTR p = m_pchData + iStart;
  // With no delimiters the rest is one token; setting iStart to the length makes the next call
  // report the end.
  if (pszTokens == nullptr || *pszTokens == 0) {
    iStart = GetLength();
    return CString(p);
  }
  p += strspn(p, pszTokens);
  if (*p == 0) {
    iStart = -1;
    return CString();
  }
  int n = (int)strcspn(p, pszTokens);
  CString tok(p, n);
  iStart = (int)(p - m_pchData) + n + 1;
  return tok;
}

CString& CString::MakeUpper() {
  if (GetLength()) CharUpperBuffA(m_pchData, GetLength());
  return *this;
}
CString& CString::MakeLower() {
  if (GetLength()) CharLowerBuffA(m_pchData, GetLength());
  return *this;
}
CString& CString::MakeReverse() {
  // Swaps bytes from both ends inwards. An empty string starts with j at -1, so the shared block
  // is not written.
  for (int i = 0, j = GetLength() - 1; i < j; ++i, --j) {
    char t = m_pchData[i];
    m_pchData[i] = m_pchData[j];
    m_pchData[j] = t;
  }
  return *this;
}

int CString::Replace(char chOld, char chNew) {
  int n = 0;
  if (chOld == chNew) return 0;
  for (int i = 0; i < GetLength(); ++i)
    if (m_pchData[i] == chOld) {
      m_pchData[i] = chNew;
      ++n;
    }
  return n;
}

// Replaces matches from left to right without rescanning inserted text: "aaa" with "aa" changed to
// "b" gives "ba" and returns 1. The result is built separately, so both arguments may point into
// this string. A null pszNew deletes the matches.
int CString::Replace(LPCSTR pszOld, LPCSTR pszNew) {
  int nOld = pszOld ? (int)strlen(pszOld) : 0;
  if (nOld == 0) return 0;
  int nNew = pszNew ? (int)strlen(pszNew) : 0;
  CString out;
  int count = 0;
  LPCSTR p = m_pchData;
  LPCSTR end = m_pchData + GetLength();
  while (p < end) {
    LPCSTR hit = strstr(p, pszOld);
    if (!hit) break;
    out.Append(p, (int)(hit - p));
    out.Append(pszNew, nNew);
    p = hit + nOld;
    ++count;
  }
  if (count == 0) return 0;
  out.Append(p, (int)(end - p));
  *this = std::move(out);
  return count;
}

// Squeezes the kept characters forward in place; j can't overtake i. Removing '-' from "a-b-c"
// leaves j at 3 and returns 2. The terminator is written just when something went, which keeps the
// shared empty block untouched.
int CString::Remove(char ch) {
  int j = 0, n = GetLength();
  for (int i = 0; i < n; ++i)
    if (m_pchData[i] != ch) m_pchData[j++] = m_pchData[i];
  if (j != n) {
    m_pchData[j] = 0;
    Header()->nLength = j;
  }
  return n - j;
}

int CString::Insert(int nIndex, char ch) {
  char s[2] = {ch, 0};
  return Insert(nIndex, s);
}
// An index below 0 means the front and one past the end means the end. Building a new string lets
// psz point into this one. Returns the new length.
int CString::Insert(int nIndex, LPCSTR psz) {
  if (nIndex < 0) nIndex = 0;
  if (nIndex > GetLength()) nIndex = GetLength();
  CString out(m_pchData, nIndex);
  out += psz;
  out.Append(m_pchData + nIndex, GetLength() - nIndex);
  *this = std::move(out);
  return GetLength();
}
int CString::Delete(int nIndex, int nCount) {
  if (nIndex < 0) nIndex = 0;
  int n = GetLength();
  if (nCount > 0 && nIndex < n) {
    if (nCount > n - nIndex) nCount = n - nIndex;
    // The ranges overlap, hence memmove, and the final +1 brings the terminator. Delete(1, 2) on
    // "abcdef" moves 4 bytes, "def" and its zero, giving "adef".
    memmove(m_pchData + nIndex, m_pchData + nIndex + nCount, n - nIndex - nCount + 1);
    Header()->nLength = n - nCount;
  }
  return GetLength();
}

CString& CString::TrimLeft() {
  // Counts first so that the text is shifted once. The cast matters because isspace is undefined
  // for negative char values.
  int i = 0;
  while (i < GetLength() && isspace((unsigned char)m_pchData[i])) ++i;
  Delete(0, i);
  return *this;
}
CString& CString::TrimLeft(char ch) {
  int i = 0;
  while (i < GetLength() && m_pchData[i] == ch) ++i;
  Delete(0, i);
  return *this;
}
CString& CString::TrimLeft(LPCSTR set) {
  if (!set) return *this;
  // The length bound is needed: strchr also finds the set's own terminator, so the scan would
  // otherwise run past the end of the text.
  int i = 0;
  while (i < GetLength() && strchr(set, m_pchData[i])) ++i;
  Delete(0, i);
  return *this;
}
CString& CString::TrimRight() {
  // If nothing but white space is found, n reaches 0 and Truncate releases the block.
  int n = GetLength();
  while (n > 0 && isspace((unsigned char)m_pchData[n - 1])) --n;
  Truncate(n);
  return *this;
}
CString& CString::TrimRight(char ch) {
  int n = GetLength();
  while (n > 0 && m_pchData[n - 1] == ch) --n;
  Truncate(n);
  return *this;
}
CString& CString::TrimRight(LPCSTR set) {
  if (!set) return *this;
  int n = GetLength();
  while (n > 0 && strchr(set, m_pchData[n - 1])) --n;
  Truncate(n);
  return *this;
}

int CString::Find(char ch, int nStart) const {
  if (nStart < 0 || nStart >= GetLength()) return -1;
  const void* p = memchr(m_pchData + nStart, ch, GetLength() - nStart);
  return p ? (int)(static_cast<const char*>(p) - m_pchData) : -1;
}
int CString::Find(LPCSTR pszSub, int nStart) const {
  // Unlike the character search, a start equal to the length is accepted, so an empty pszSub is
  // found there.
  if (!pszSub || nStart < 0 || nStart > GetLength()) return -1;
  LPCSTR p = strstr(m_pchData + nStart, pszSub);
  return p ? (int)(p - m_pchData) : -1;
}
int CString::ReverseFind(char ch) const {
  for (int i = GetLength() - 1; i >= 0; --i)
    if (m_pchData[i] == ch) return i;
  return -1;
}
int CString::FindOneOf(LPCSTR set) const {
  if (!set) return -1;
  // strcspn gives the full length when no character matches, which is mapped to -1.
  int i = (int)strcspn(m_pchData, set);
  return i < GetLength() ? i : -1;
}

void CString::FormatV(LPCSTR pszFormat, va_list args) {
  // Formats into a separate string because the arguments may point into this one, as in
  // s.Format("%s!", (LPCSTR)s).
  CString out;
  out.AppendFormatV(pszFormat, args);
  *this = std::move(out);
}

void CString::AppendFormatV(LPCSTR pszFormat, va_list args) {
  if (!pszFormat) return;
  va_list copy;
  // A va_list is used up by one pass, so measuring and writing each get a copy.
  va_copy(copy, args);
  int n = _vscprintf(pszFormat, copy);
  va_end(copy);
  // A negative count is a formatting error and 0 means no output; either way the string stays
  // unchanged.
  if (n <= 0) return;
  int nOld = GetLength();
  Reserve(nOld + n, true);
  va_copy(copy, args);
  _vsnprintf(m_pchData + nOld, n + 1, pszFormat, copy);
  va_end(copy);
  m_pchData[nOld + n] = 0;
  Header()->nLength = nOld + n;
}

void CString::Format(LPCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  FormatV(pszFormat, args);
  va_end(args);
}
void CString::Format(UINT nFormatID, ...) {
  CString fmt;
  fmt.LoadString(nFormatID);
  va_list args;
  va_start(args, nFormatID);
  FormatV(fmt, args);
  va_end(args);
}
void CString::AppendFormat(LPCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  AppendFormatV(pszFormat, args);
  va_end(args);
}
void CString::FormatMessage(LPCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  LPSTR buf = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // buf, hence the odd cast. That memory must go back through LocalFree. On failure buf stays null
  // and the string is emptied.
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, pszFormat, 0, 0,
                             reinterpret_cast<LPSTR>(&buf), 0, &args);
  va_end(args);
  if (buf) {
    Assign(buf, (int)n);
    LocalFree(buf);
  } else {
    Empty();
  }
}

// Gives write access to at least nMinBufLength characters plus a terminator, keeping text and
// length. A caller that changes the length must then call ReleaseBuffer, and the pointer is valid
// until the block is next replaced.
LPSTR CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength < GetLength()) nMinBufLength = GetLength();
  if (nMinBufLength == 0) nMinBufLength = 1;  // a writable buffer, never the shared one
  Reserve(nMinBufLength, true);
  return m_pchData;
}
LPSTR CString::GetBufferSetLength(int nNewLength) {
  if (nNewLength < 0) nNewLength = 0;
  // Called even for length 0, so the writes below go to a heap block. Characters beyond the old
  // text are uninitialised until the caller fills them.
  GetBuffer(nNewLength);
  m_pchData[nNewLength] = 0;
  Header()->nLength = nNewLength;
  return m_pchData;
}
void CString::ReleaseBuffer(int nNewLength) {
  if (m_pchData == EmptyBuffer()) return;
  // A negative argument asks for the length to be found; the search is bounded by the capacity in
  // case the caller left no terminator.
  if (nNewLength < 0) nNewLength = (int)strnlen(m_pchData, Header()->nAlloc);
  if (nNewLength > Header()->nAlloc) nNewLength = Header()->nAlloc;
  m_pchData[nNewLength] = 0;
  Header()->nLength = nNewLength;
}
void CString::FreeExtra() {
  if (GetLength() == 0) {
    Empty();
  } else if (Header()->nAlloc > GetLength()) {
    // The copy allocates for the current length, with the 16-character minimum: 20 characters in a
    // block for 100 move to one for 20.
    CString copy(m_pchData, GetLength());
    *this = std::move(copy);
  }
}
void CString::Truncate(int nNewLength) {
  if (nNewLength < 0) nNewLength = 0;
  if (nNewLength >= GetLength()) return;
  if (nNewLength == 0) {
    Empty();
    return;
  }
  m_pchData[nNewLength] = 0;
  Header()->nLength = nNewLength;
}
void CString::SetString(LPCSTR pch, int nLength) { Assign(pch, pch ? nLength : 0); }

// Converts from the ANSI code page in two passes, counting first. An empty string yields an empty
// BSTR, and null means allocation failed. The caller owns the result and frees it with
// SysFreeString.
BSTR CString::AllocSysString() const {
  int n = MultiByteToWideChar(CP_ACP, 0, m_pchData, GetLength(), nullptr, 0);
  BSTR b = SysAllocStringLen(nullptr, n);
  if (b && n) MultiByteToWideChar(CP_ACP, 0, m_pchData, GetLength(), b, n);
  return b;
}

CString operator+(const CString& a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}
CString operator+(const CString& a, LPCSTR b) {
  CString s(a);
  s += b;
  return s;
}
// The left side goes through the LPCSTR constructor, so null counts as empty and a small value as
// a string ID.
CString operator+(LPCSTR a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}
CString operator+(const CString& a, char b) {
  CString s(a);
  s += b;
  return s;
}
CString operator+(char a, const CString& b) {
  CString s(a);
  s += b;
  return s;
}

HINSTANCE AFXAPI AfxGetResourceHandle() { return g_resourceHandle ? g_resourceHandle : GetModuleHandleA(nullptr); }
void AFXAPI AfxSetResourceHandle(HINSTANCE hInst) { g_resourceHandle = hInst; }
HINSTANCE AFXAPI AfxGetInstanceHandle() { return GetModuleHandleA(nullptr); }

// Looks in the current resource module, then in the executable. If neither has the resource, the
// first module is returned, so callers get a handle in either case and find out when they load.
HINSTANCE AFXAPI AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType) {
  HINSTANCE first = AfxGetResourceHandle();
  if (FindResourceA(first, lpszName, lpszType)) return first;
  HINSTANCE exe = GetModuleHandleA(nullptr);
  if (exe != first && FindResourceA(exe, lpszName, lpszType)) return exe;
  return first;
}

int AFXAPI AfxLoadString(UINT nID, LPSTR lpszBuf, UINT nMaxBuf) {
  if (!lpszBuf || nMaxBuf == 0) return 0;
  lpszBuf[0] = 0;
  // String resources are stored in blocks of 16, numbered from 1. ID 57344 is in block 57344 / 16
  // + 1 = 3585, and that block is what is searched for.
  HINSTANCE h = AfxFindResourceHandle(MAKEINTRESOURCEA((nID >> 4) + 1), MAKEINTRESOURCEA(6) /* RT_STRING */);
  return ::LoadStringA(h, nID, lpszBuf, (int)nMaxBuf);
}

BOOL CString::LoadString(UINT nID) {
  HINSTANCE h = AfxFindResourceHandle(MAKEINTRESOURCEA((nID >> 4) + 1), MAKEINTRESOURCEA(6));
  // The string table keeps UTF-16 texts with their lengths: read the length first.
  const WCHAR* p = nullptr;
  // A buffer size of 0 makes LoadStringW store a pointer to the resource text itself in p. That
  // text need not end in a zero, so n has to go with it.
  int n = LoadStringW(h, nID, reinterpret_cast<LPWSTR>(&p), 0);
  if (n <= 0 || !p) {
    Empty();
    return FALSE;
  }
  int nBytes = WideCharToMultiByte(CP_ACP, 0, p, n, nullptr, 0, nullptr, nullptr);
  CString s;
  // The buffer is sized and terminated before the conversion fills exactly nBytes. Working in s
  // keeps this string's old text until the new one is complete.
  WideCharToMultiByte(CP_ACP, 0, p, n, s.GetBufferSetLength(nBytes), nBytes, nullptr, nullptr);
  *this = std::move(s);
  return TRUE;
}
