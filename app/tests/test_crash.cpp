#include "app/tests/test_crash.h"

#include <shellapi.h>

#include <cwchar>
#include <stdexcept>

#include "app/crash_handler.h"

namespace {
// On a loaded machine the dump alone can take more than the usual 10 s, and a
// thread ended mid-dump leaves an empty file or a process that never ends.
const DWORD kTestCrashDumpWaitMs = 120000;
}  // namespace

void RunTestCrashIfAsked(int argc, const wchar_t* const* argv) {
  static const wchar_t kSwitch[] = L"-lmxtestcrash:";
  const size_t n = wcslen(kSwitch);
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || wcsncmp(argv[i], kSwitch, n) != 0) continue;
    const wchar_t* kind = argv[i] + n;
    SetDumpWaitMs(kTestCrashDumpWaitMs);
    if (wcscmp(kind, L"av") == 0) {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    } else if (wcscmp(kind, L"memory") == 0) {
      RaiseException(kMemoryExceptionCode, 0, 0, nullptr);
    } else if (wcscmp(kind, L"cpp") == 0) {
      throw std::runtime_error("test crash");
    }
  }
}

void RunTestCrashFromCommandLine() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return;
  RunTestCrashIfAsked(argc, argv);
  LocalFree(argv);
}
