// Linked into every Windows test executable: the process gets a temporary
// folder of its own (TMP and TEMP point into it), so test executables that
// CTest runs side by side never see each other's temporary files, and tests
// that compare the temporary folder before and after see only their own.
#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace {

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
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
  }
} g_privateTemp;

}  // namespace
