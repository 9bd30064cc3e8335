// Linked into every Windows test executable: the process gets a temporary
// folder of its own (TMP and TEMP point into it), so test executables that
// CTest runs side by side never see each other's temporary files, and tests
// that compare the temporary folder before and after see only their own.
// A normal exit removes the folder with what the tests left in it.
#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace {

// Wide: tests leave names in every script behind.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link is removed, never followed.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(path.c_str());
        else
          DeleteFileW(path.c_str());
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

struct PrivateTemp {
  PrivateTemp() {
    char base[MAX_PATH] = {};
    const DWORD n = GetTempPathA(MAX_PATH, base);
    if (n == 0 || n >= MAX_PATH) return;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "lmxtest-proc-%lu-%d", static_cast<unsigned long>(GetCurrentProcessId()),
                    attempt);
      const std::string dir = std::string(base) + name;
      if (CreateDirectoryA(dir.c_str(), nullptr)) {
        SetEnvironmentVariableA("TMP", dir.c_str());
        SetEnvironmentVariableA("TEMP", dir.c_str());
        m_dir = dir;
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
  }
  ~PrivateTemp() {
    if (!m_dir.empty()) RemoveTree(std::wstring(m_dir.begin(), m_dir.end()));  // an ASCII name
  }
  std::string m_dir;
} g_privateTemp;

}  // namespace
