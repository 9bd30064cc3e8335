// The one form the file tree keeps names in, and the ways out of it.
//
// A name is kept as 8-bit text: UTF-8 for every character, so an ASCII name
// costs what it always did. What UTF-8 cannot carry is kept so that it still
// round-trips: an unpaired UTF-16 surrogate as its 3-byte generalised form
// (ED A0..BF xx), U+0000 as C0 80 (names stay NUL-terminated), and the bytes
// of an ext name that are no UTF-8 as they are. Shown or saved, each such
// byte becomes the text \xNN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"

typedef std::basic_string<WCHAR> WideText;

// One code point appended as UTF-8 (a surrogate takes its 3-byte form).
void AppendUtf8(std::string& out, uint32_t c);
// One code point appended as UTF-16 (a pair past the Basic Multilingual Plane).
void AppendUtf16(WideText& out, uint32_t c);
// UTF-16 units as a name (never fails: every unit sequence has a form).
std::string NameFromUtf16(const uint16_t* units, size_t count);
void AppendUtf16AsName(std::string& out, const uint16_t* units, size_t count);
// The name as UTF-16; an invalid byte becomes the four units \xNN.
WideText NameToWide(const char* name, size_t length);
inline WideText NameToWide(const std::string& name) { return NameToWide(name.data(), name.size()); }
WideText NameToWide(const char* name);
// Wide text (unpaired surrogates kept) as a name.
std::string NameFromWide(const WCHAR* text, size_t count);
inline std::string NameFromWide(const WideText& text) { return NameFromWide(text.data(), text.size()); }
// Whether the bytes are a name whose every byte decodes (no \xNN needed).
bool IsWellFormedName(const char* name, size_t length);
// Valid UTF-8 for printing: invalid bytes as \xNN, an unpaired surrogate as
// \uDXXX, U+0000 as \u0000.
std::string NameForDisplay(const char* name);
// The same appended to out.
void AppendNameForDisplay(std::string* out, const char* name);
// The name in the ANSI code page, for the narrow windows: what the code page
// lacks becomes missing ('?' to show, '_' to match patterns against).
std::string NameToAnsi(const char* name, char missing = '?');
// Text in the ANSI code page (a state file written before names were kept
// so, a text the user typed into a narrow window) as a name.
std::string AnsiToName(const char* text);
// Unicode simple case folding of one UTF-16 unit, as NTFS's upcase table and
// Windows fold names (the Basic Multilingual Plane; other units fold to themselves).
WCHAR FoldNameUnit(WCHAR unit);
// Case-insensitive comparison of two names, unit by unit after folding (<0, 0, >0).
int CompareNamesFolded(const char* a, const char* b);
// One character of a name at s (n > 0 bytes left), its length as the result:
// the code point, or for a byte that is no UTF-8 kInvalidNameByte + the byte
// (length 1), which no character equals.
const uint32_t kInvalidNameByte = 0x110000;
size_t DecodeNameChar(const char* s, size_t n, uint32_t* c);
// A code point folded as FoldNameUnit folds (past the Basic Multilingual
// Plane, and an invalid byte, as it is).
uint32_t FoldNameChar(uint32_t c);

// ---- Files by their names ----
// Paths are names in the form above (the folders the user chose included)
// and reach the wide file API; a path of MAX_PATH - 12 characters or more on
// a drive or a share takes the \\?\ form, so folders nested past 260
// characters are made where they belong.
WideText WidePath(const char* path);
// A path the narrow windows and the command line give (the ANSI code page on
// Windows, the system's bytes on the host) as a name; on Windows a path that
// is a name already (the wide dialogs give them: non-ASCII, all UTF-8) stays.
std::string NameOfAnsiPath(const char* path);
HANDLE CreateFileByName(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags);
BOOL CreateDirectoryByName(const char* path);
BOOL RemoveDirectoryByName(const char* path);
DWORD GetFileAttributesByName(const char* path);
BOOL SetFileAttributesByName(const char* path, DWORD attributes);
BOOL DeleteFileByName(const char* path);
BOOL MoveFileByName(const char* from, const char* to, DWORD flags);
BOOL CopyFileByName(const char* from, const char* to, BOOL failIfExists);
BOOL GetDiskFreeSpaceByName(const char* folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                            ULARGE_INTEGER* totalFree);
// fopen by a name ("rb", "wb").
FILE* OpenFileByName(const char* path, const char* mode);
// The temporary-files folder as a name, ending in its separator ("" when
// there is none): the user's folder may be named in any script.
std::string TempFolderAsName();
// The entries that a pattern ("folder\\*.fhs") matches, as names, with
// their attributes; "." and ".." left out.
struct FOUND_NAME {
  std::string name;
  DWORD attributes;
};
std::vector<FOUND_NAME> FindFilesByName(const char* pattern);

#ifdef _WIN32
// A window's text as a name, and a name as a window's text: UTF-16 both
// ways, so an edit box holds a path in any script.
std::string WindowTextAsName(HWND window);
BOOL SetWindowTextAsName(HWND window, const char* name);
#endif
// The full path of a module (null: the program) as a name, "" when it fails;
// the program may sit in a folder named in any script.
std::string ModulePathAsName(HMODULE module);
