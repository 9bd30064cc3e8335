/*
 * Finds another process's window by process id and exact caption, and wraps a named mutex so that
 * test processes can take turns.
 */
#include "platform/testsupport/win_process.h"

namespace lmxtest {

namespace {
struct Search {
  DWORD pid;
  const std::string* caption;
  HWND found;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char caption[256] = {};
  GetWindowTextA(hwnd, caption, sizeof caption);
  if (pid == s->pid && *s->caption == caption) {
    s->found = hwnd;
    // FALSE stops EnumWindows, so the first match in its order is kept.
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND FindTopWindowOfProcess(DWORD pid, const std::string& caption) {
  Search s = {pid, &caption, nullptr};
  EnumWindows(Match, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

NamedLock::NamedLock(const char* name, DWORD timeoutMs) : m_mutex(CreateMutexA(nullptr, FALSE, name)), m_held(false) {
  if (!m_mutex) return;
  DWORD w = WaitForSingleObject(m_mutex, timeoutMs);
  // An abandoned mutex, left by a holder that ended without releasing it, is still granted, so it
  // counts as held and has to be released.
  m_held = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
}

NamedLock::~NamedLock() {
  if (m_held) ReleaseMutex(m_mutex);
  if (m_mutex) CloseHandle(m_mutex);
}

}  // namespace lmxtest
