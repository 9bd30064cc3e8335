#include "platform/name_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {


// One character of a name at s (n bytes left): its code point (a surrogate
// for the generalised form, 0 for C0 80) and its length, or 0 for a byte
// that starts no sequence.
size_t DecodeOne(const uint8_t* s, size_t n, uint32_t* cp) {
  const uint8_t b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  if (b == 0xC0 && n >= 2 && s[1] == 0x80) {
    *cp = 0;
    return 2;
  }
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF && cont(1)) {
    *cp = ((b & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
    const uint32_t c = ((b & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    if (c < 0x800) return 0;  // overlong
    *cp = c;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const uint32_t c = ((b & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    *cp = c;
    return 4;
  }
  return 0;
}

const char kHex[] = "0123456789ABCDEF";

bool IsDriveAbsolute(const WideText& p) {
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

bool StartsWith(const WideText& p, const char* ascii) {
  size_t i = 0;
  for (; ascii[i]; ++i)
    if (i >= p.size() || p[i] != static_cast<WCHAR>(ascii[i])) return false;
  return true;
}

}  // namespace

void AppendUtf16AsName(std::string& out, const uint16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    }
    if (c == 0) {
      out += static_cast<char>(0xC0);
      out += static_cast<char>(0x80);
    } else {
      AppendUtf8(out, c);  // an unpaired surrogate takes its 3-byte form
    }
  }
}

std::string NameFromUtf16(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  AppendUtf16AsName(out, units, count);
  return out;
}

std::string NameFromWide(const WCHAR* text, size_t count) {
  std::vector<uint16_t> units(text, text + count);
  return NameFromUtf16(units.data(), units.size());
}

WideText NameToWide(const char* name, size_t length) {
  WideText out;
  out.reserve(length);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name ? name : "");
  for (size_t i = 0; i < length;) {
    uint32_t c = 0;
    const size_t n = DecodeOne(s + i, length - i, &c);
    if (n == 0) {
      out += static_cast<WCHAR>('\\');
      out += static_cast<WCHAR>('x');
      out += static_cast<WCHAR>(kHex[s[i] >> 4]);
      out += static_cast<WCHAR>(kHex[s[i] & 15]);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += n;
  }
  return out;
}

WideText NameToWide(const char* name) { return NameToWide(name, name ? std::strlen(name) : 0); }

bool IsWellFormedName(const char* name, size_t length) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name ? name : "");
  for (size_t i = 0; i < length;) {
    uint32_t c = 0;
    const size_t n = DecodeOne(s + i, length - i, &c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string NameForDisplay(const char* name) {
  std::string out;
  AppendNameForDisplay(&out, name);
  return out;
}

void AppendNameForDisplay(std::string* out, const char* name) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name ? name : "");
  const size_t length = std::strlen(reinterpret_cast<const char*>(s));
  char esc[8];
  for (size_t i = 0; i < length;) {
    // ASCII runs as they are, without decoding each byte.
    size_t plain = i;
    while (plain < length && s[plain] < 0x80) ++plain;
    if (plain > i) {
      out->append(reinterpret_cast<const char*>(s + i), plain - i);
      i = plain;
      continue;
    }
    uint32_t c = 0;
    const size_t n = DecodeOne(s + i, length - i, &c);
    if (n == 0) {
      std::snprintf(esc, sizeof esc, "\\x%02X", s[i]);
      *out += esc;
      ++i;
      continue;
    }
    if (c == 0 || (c >= 0xD800 && c < 0xE000)) {
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
      *out += esc;
    } else {
      out->append(reinterpret_cast<const char*>(s + i), n);
    }
    i += n;
  }
}

std::string NameToAnsi(const char* name, char missing) {
  const WideText w = NameToWide(name);
  if (w.empty()) return std::string();
  const char fill[2] = {missing, 0};
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, fill, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &out[0], n, fill, nullptr);
  // A NUL inside the name would end it early in a narrow window.
  for (char& c : out)
    if (c == 0) c = missing;
  return out;
}

std::string AnsiToName(const char* text) {
  const int length = text ? static_cast<int>(std::strlen(text)) : 0;
  if (length == 0) return std::string();
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (n <= 0) return std::string(text);
  WideText w(static_cast<size_t>(n), 0);
  MultiByteToWideChar(CP_ACP, 0, text, length, &w[0], n);
  return NameFromWide(w);
}

WCHAR FoldNameUnit(WCHAR unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? static_cast<WCHAR>(unit - 32) : unit;
  if (unit >= 0xD800 && unit < 0xE000) return unit;
  WCHAR one[1] = {unit};
  CharUpperBuffW(one, 1);
  return one[0];
}

int CompareNamesFolded(const char* a, const char* b) {
  // While both are ASCII each byte is one UTF-16 unit: compared in place, no
  // copy (a sort of a million names makes twenty million of these). Past the
  // first byte that is not, the names are compared whole below.
  if (a && b) {
    for (const unsigned char *x = reinterpret_cast<const unsigned char*>(a),
                             *y = reinterpret_cast<const unsigned char*>(b);
         ; ++x, ++y) {
      unsigned cx = *x, cy = *y;
      if (cx >= 0x80 || cy >= 0x80) break;
      if (cx == 0 || cy == 0) return cx == cy ? 0 : cx == 0 ? -1 : 1;
      if (cx >= 'a' && cx <= 'z') cx -= 32;
      if (cy >= 'a' && cy <= 'z') cy -= 32;
      if (cx != cy) return cx < cy ? -1 : 1;
    }
  }
  const WideText wa = NameToWide(a), wb = NameToWide(b);
  const size_t n = wa.size() < wb.size() ? wa.size() : wb.size();
  for (size_t i = 0; i < n; ++i) {
    const WCHAR x = FoldNameUnit(wa[i]), y = FoldNameUnit(wb[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return wa.size() == wb.size() ? 0 : (wa.size() < wb.size() ? -1 : 1);
}

size_t DecodeNameChar(const char* s, size_t n, uint32_t* c) {
  const size_t length = DecodeOne(reinterpret_cast<const uint8_t*>(s), n, c);
  if (length) return length;
  *c = kInvalidNameByte + static_cast<uint8_t>(s[0]);
  return 1;
}

uint32_t FoldNameChar(uint32_t c) { return c < 0x10000 ? FoldNameUnit(static_cast<WCHAR>(c)) : c; }

// ---- Files by their names ----

WideText WidePath(const char* path) {
  WideText w = NameToWide(path);
  const size_t kShortest = MAX_PATH - 12;  // CreateDirectory's own limit
  if (w.size() < kShortest || StartsWith(w, "\\\\?\\") || StartsWith(w, "\\\\.\\")) return w;
  const bool unc = w.size() > 2 && (w[0] == '\\' || w[0] == '/') && (w[1] == '\\' || w[1] == '/');
  if (!unc && !IsDriveAbsolute(w)) return w;
#ifdef _WIN32
  // The long form is taken literally: '/', "." and ".." are resolved first.
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    WideText full(n, 0);
    const DWORD got = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    if (got > 0 && got < n) {
      full.resize(got);
      w = full;
    }
  }
#endif
  for (WCHAR& c : w)
    if (c == '/') c = '\\';
  WideText out;
  if (unc) {
    for (const char* p = "\\\\?\\UNC"; *p; ++p) out += static_cast<WCHAR>(*p);
    out.append(w, 1, WideText::npos);
  } else {
    for (const char* p = "\\\\?\\"; *p; ++p) out += static_cast<WCHAR>(*p);
    out += w;
  }
  return out;
}

std::string NameOfAnsiPath(const char* path) {
#ifdef _WIN32
  // A path the wide dialogs gave is a name already: text in the code page
  // whose non-ASCII bytes all form UTF-8 sequences is too rare to take for one.
  const size_t n = path ? std::strlen(path) : 0;
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(path[i]) < 0x80;
  if (!ascii && IsWellFormedName(path, n)) return std::string(path, n);
  return AnsiToName(path);
#else
  return path ? path : "";
#endif
}

HANDLE CreateFileByName(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
  return CreateFileW(WidePath(path).c_str(), access, share, nullptr, creation, flags, nullptr);
}

BOOL CreateDirectoryByName(const char* path) { return CreateDirectoryW(WidePath(path).c_str(), nullptr); }

BOOL RemoveDirectoryByName(const char* path) { return RemoveDirectoryW(WidePath(path).c_str()); }

DWORD GetFileAttributesByName(const char* path) { return GetFileAttributesW(WidePath(path).c_str()); }

BOOL SetFileAttributesByName(const char* path, DWORD attributes) {
  return SetFileAttributesW(WidePath(path).c_str(), attributes);
}

BOOL DeleteFileByName(const char* path) { return DeleteFileW(WidePath(path).c_str()); }

BOOL MoveFileByName(const char* from, const char* to, DWORD flags) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), flags);
}

BOOL CopyFileByName(const char* from, const char* to, BOOL failIfExists) {
  return CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), failIfExists);
}

BOOL GetDiskFreeSpaceByName(const char* folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                            ULARGE_INTEGER* totalFree) {
  return GetDiskFreeSpaceExW(WidePath(folder).c_str(), available, total, totalFree);
}

FILE* OpenFileByName(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
#ifndef _WIN32
  return std::fopen(path, mode);
#else
  WideText wideMode;
  for (const char* m = mode; *m; ++m) wideMode += static_cast<WCHAR>(static_cast<unsigned char>(*m));
  return _wfopen(WidePath(path).c_str(), wideMode.c_str());
#endif
}

std::string TempFolderAsName() {
#ifndef _WIN32
  char bytes[4096] = {};
  const DWORD got = GetTempPathA(sizeof bytes, bytes);
  return got > 0 && got < sizeof bytes ? std::string(bytes, got) : std::string();
#else
  WCHAR folder[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string name = NameFromWide(folder, n);
  if (name.back() != '\\' && name.back() != '/') name += '\\';
  return name;
#endif
}

std::vector<FOUND_NAME> FindFilesByName(const char* pattern) {
  std::vector<FOUND_NAME> found;
  if (!pattern || !*pattern) return found;
#ifndef _WIN32
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
#else
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(WidePath(pattern).c_str(), &data);
#endif
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
#ifndef _WIN32
    std::string name(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
#else
    size_t n = 0;
    while (n < MAX_PATH && data.cFileName[n]) ++n;
    std::string name = NameFromWide(data.cFileName, n);
#endif
    if (name != "." && name != "..") found.push_back(FOUND_NAME{name, data.dwFileAttributes});
#ifndef _WIN32
  } while (FindNextFileA(find, &data));
#else
  } while (FindNextFileW(find, &data));
#endif
  FindClose(find);
  return found;
}

#ifdef _WIN32
namespace {
// A window subclassed with a narrow procedure (the window framework's) gets
// UTF-16 text turned into the code page on its way through: the class's own
// procedure takes it whole. Another thread's window is sent the message.
LRESULT WideTextMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  WNDPROC own = reinterpret_cast<WNDPROC>(GetClassLongPtrW(window, GCLP_WNDPROC));
  if (!own || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
    return SendMessageW(window, message, w, l);
  return CallWindowProcW(own, window, message, w, l);
}
}  // namespace

std::string WindowTextAsName(HWND window) {
  if (!window) return std::string();
  const int n = static_cast<int>(WideTextMessage(window, WM_GETTEXTLENGTH, 0, 0));
  if (n <= 0) return std::string();
  WideText text(static_cast<size_t>(n) + 1, 0);
  const int got = static_cast<int>(WideTextMessage(window, WM_GETTEXT, WPARAM(n + 1), LPARAM(&text[0])));
  return NameFromWide(text.data(), static_cast<size_t>(got > 0 && got <= n ? got : 0));
}

BOOL SetWindowTextAsName(HWND window, const char* name) {
  if (!window) return FALSE;
  const WideText text = NameToWide(name);
  const BOOL set = WideTextMessage(window, WM_SETTEXT, 0, LPARAM(text.c_str())) != 0;
  // A framework window repaints what it draws itself.
  InvalidateRect(window, nullptr, TRUE);
  return set;
}

#endif

std::string ModulePathAsName(HMODULE module) {
#ifndef _WIN32
  char bytes[4096] = {};
  const DWORD got = GetModuleFileNameA(module, bytes, sizeof bytes);
  return got > 0 && got < sizeof bytes ? std::string(bytes, got) : std::string();
#else
  std::vector<WCHAR> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) return NameFromWide(path.data(), n);
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
#endif
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(WideText& out, uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<WCHAR>(0xD800 + (c >> 10));
    out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<WCHAR>(c);
  }
}
