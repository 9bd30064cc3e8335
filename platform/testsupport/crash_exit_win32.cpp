// Linked into every win32 test executable: a processor fault that nothing
// handles ends the process with a failing exit code, whatever state the
// process is in (under wine a crash late in a run can otherwise end with 0).
#include <cstdint>
#include <cstdio>

#include "platform/win32.h"

namespace {

LONG WINAPI FailOnUnhandled(EXCEPTION_POINTERS* info) {
  DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  void* at = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr;
  // Module and offset, so the fault can be found with addr2line.
  char module[MAX_PATH] = "?";
  HMODULE base = nullptr;
  if (at && GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(at), &base))
    GetModuleFileNameA(base, module, sizeof module);
  std::fprintf(stderr, "test process: unhandled exception 0x%08lx at %s+0x%llx\n", static_cast<unsigned long>(code),
               module,
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(base)));
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct Install {
  Install() { SetUnhandledExceptionFilter(FailOnUnhandled); }
} g_install;

}  // namespace
