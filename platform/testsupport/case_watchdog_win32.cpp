// Linked into every Windows test executable: a test case that does not end in
// time (a wait that is never answered, a modal loop nobody closes) ends the
// process with a message naming the case and this process's windows, instead
// of hanging silently until CTest kills it. The bound is LMX_CASE_TIMEOUT
// seconds per case (default 420, above the tests' own bounds), and never
// later than shortly before the executable's own CTest time-out
// (LMX_RUN_TIMEOUT seconds) runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"

namespace {

DWORD SecondsFromEnv(const char* name, DWORD fallback) {
  char buf[32] = {};
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return fallback;
  const long v = std::strtol(buf, nullptr, 10);
  return v > 0 ? static_cast<DWORD>(v) : fallback;
}

BOOL CALLBACK PrintOwnWindow(HWND w, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
  char cls[64] = {}, text[256] = {};
  GetClassNameA(w, cls, sizeof cls);
  // Not GetWindowText: that sends a message to the window's thread, which is
  // the one that hangs.
  wchar_t wide[128] = {};
  InternalGetWindowText(w, wide, 128);
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  std::fprintf(stderr, "  window %p class \"%s\" title \"%s\"%s\n", static_cast<void*>(w), cls, text,
               IsWindowEnabled(w) ? "" : " (disabled)");
  return TRUE;
}

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  Watchdog()
      : m_caseLimitMs(SecondsFromEnv("LMX_CASE_TIMEOUT", 420) * 1000),
        m_runLimitMs(SecondsFromEnv("LMX_RUN_TIMEOUT", 0) * 1000),
        m_runStart(GetTickCount()) {
    m_name[0] = '\0';
    HANDLE t = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    if (t) CloseHandle(t);
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::snprintf(m_name, sizeof m_name, "%s.%s", info.test_suite_name(), info.name());
    m_caseStart = GetTickCount();
    m_running = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override { m_running = false; }

 private:
  static DWORD WINAPI Watch(LPVOID p) {
    Watchdog* self = static_cast<Watchdog*>(p);
    for (;;) {
      Sleep(500);
      const DWORD now = GetTickCount();
      // Ends 20 s before CTest would kill the executable, so the message is seen.
      const bool runOut = self->m_runLimitMs > 20000 && now - self->m_runStart > self->m_runLimitMs - 20000;
      const bool caseOut = self->m_running && now - self->m_caseStart > self->m_caseLimitMs;
      if (!runOut && !caseOut) continue;
      std::fflush(stdout);
      std::fprintf(stderr,
                   "\ntest watchdog: %s %s did not end within %lu s (%s); this process's windows:\n",
                   self->m_running ? "test case" : "after", self->m_name[0] ? self->m_name : "(none started)",
                   static_cast<unsigned long>((caseOut ? now - self->m_caseStart : now - self->m_runStart) / 1000),
                   caseOut ? "LMX_CASE_TIMEOUT" : "the executable's time-out is close");
      EnumWindows(PrintOwnWindow, 0);
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 5);
    }
  }

  const DWORD m_caseLimitMs, m_runLimitMs, m_runStart;
  std::atomic<DWORD> m_caseStart{0};
  std::atomic<bool> m_running{false};
  char m_name[512];
};

struct Install {
  Install() { ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog); }
} g_install;

}  // namespace
