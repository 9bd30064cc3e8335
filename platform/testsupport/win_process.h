// Helpers for win32 tests that drive other processes (win32 build only).
#pragma once
#include <string>

#include "platform/win32.h"

namespace lmxtest {

// The first top-level window of process pid with this caption, or null.
HWND FindTopWindowOfProcess(DWORD pid, const std::string& caption);

// Holds a named mutex for the life of the object. Tests of programs that use
// fixed kernel-object names take one shared lock, because every run on this
// machine shares the wine server and so those names.
class NamedLock {
 public:
  NamedLock(const char* name, DWORD timeoutMs);
  ~NamedLock();
  bool Held() const { return m_held; }

 private:
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  HANDLE m_mutex;
  bool m_held;
};

// The lock that the launcher's and the main program's process tests share.
const char* const kProgramTestLock = "lmx-launcher-test-serial";

}  // namespace lmxtest
