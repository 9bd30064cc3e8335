/*
 * Forms the display texts for sizes, times and file-system kinds, and cuts the root off a path.
 * The sector counts are turned into bytes and go through ByteSizeText, so one set of unit limits
 * serves them all.
 */
#include "uicontrol/public/format_text.h"

#include <cstdio>
#include <cstring>

#include "storage/file_system_kinds.h"

std::string ByteSizeText(int64_t s64Bytes) {
  char buf[64];
  const double v = static_cast<double>(s64Bytes);
  // The limits are exclusive: exactly 1 GiB still prints as "1024.00 MB".
  if (s64Bytes > 0x40000000LL)
    snprintf(buf, sizeof buf, "%.2f GB", v * (1.0 / 1073741824.0));
  else if (s64Bytes > 0x100000LL)
    snprintf(buf, sizeof buf, "%.2f MB", v * (1.0 / 1048576.0));
  else
    snprintf(buf, sizeof buf, "%.2f KB", v * (1.0 / 1024.0));
  return buf;
}

std::string SectorSizeText(uint32_t dwSectors) {
  // Widened before multiplying: 8388608 sectors are 2^32 bytes, which would wrap to 0 in 32 bits.
  const uint64_t bytes = static_cast<uint64_t>(dwSectors) * 512u;
  return ByteSizeText(static_cast<int64_t>(bytes));
}

std::string FileTimeText(const FILETIME& ft) {
  SYSTEMTIME st;
  // Cleared first so that a failed conversion does not print stray stack contents.
  memset(&st, 0, sizeof st);
  FileTimeToSystemTime(&ft, &st);
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return buf;
}

std::string FileSystemTypeText(int iFsType) {
  const FileSystemKindRow* row = FindFileSystemKind(iFsType);
  return row ? row->name : std::string();
}

BOOL GetRootPath(const char* pszPath, char* pszRoot, size_t cchRoot) {
  if (!pszPath || !pszRoot) return FALSE;
  const size_t len = strlen(pszPath);
  if (len < 2 || len > 260) return FALSE;
  // Room for 260 characters, an added backslash and the terminator.
  char copy[263];
  memcpy(copy, pszPath, len + 1);
  size_t n = len;
  // With the closing backslash ensured, "d:" yields "d:\" and "\\server\share" yields
  // "\\server\share\".
  if (copy[n - 1] != '\\') {
    copy[n++] = '\\';
    copy[n] = '\0';
  }
  size_t rootLen = 0;
  const char c0 = copy[0];
  const char upper = (c0 >= 'a' && c0 <= 'z') ? static_cast<char>(c0 - 'a' + 'A') : c0;
  if (upper >= 'A' && upper <= 'Z' && copy[1] == ':') {
    rootLen = 3;
  } else if (copy[0] == '\\' && copy[1] == '\\') {
    // Server and share, each with its trailing backslash.
    size_t i = 2;
    int seen = 0;
    while (i < n && seen < 2) {
      if (copy[i] == '\\') ++seen;
      ++i;
    }
    rootLen = i;
  }
  // Tested with the terminator counted and before the first write: "d:\" needs cchRoot of at least
  // 4.
  if (rootLen + 1 > cchRoot) return FALSE;
  memcpy(pszRoot, copy, rootLen);
  pszRoot[rootLen] = '\0';
  return TRUE;
}

std::string SectorSizeText64(uint64_t sectors) {
  // Counts past 2^54 sectors cannot be disk sizes; keep the product in range.
  const uint64_t capped = sectors > (UINT64_C(1) << 54) ? (UINT64_C(1) << 54) : sectors;
  return ByteSizeText(static_cast<int64_t>(capped * 512u));
}
