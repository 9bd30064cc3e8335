// Linked into every win32 test executable: a processor fault that nothing
// handles ends the process with a failing exit code, whatever state the
// process is in (under wine a crash late in a run can otherwise end with 0).
#include <cstdio>

#include "platform/win32.h"

namespace {

LONG WINAPI FailOnUnhandled(EXCEPTION_POINTERS* info) {
  DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  std::fprintf(stderr, "test process: unhandled exception 0x%08lx\n", static_cast<unsigned long>(code));
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct Install {
  Install() { SetUnhandledExceptionFilter(FailOnUnhandled); }
} g_install;

}  // namespace
