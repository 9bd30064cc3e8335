/*
 * Turns a failure nobody handled into log lines, a launcher signal and a minidump.
 * InstallCrashHandler hooks both the system's unhandled-exception filter and the C++ terminate
 * handler; the latter raises a structured exception, so both routes meet in
 * TopLevelExceptionFilter. The filter logs and signals on the failing thread, then starts
 * WriteMiniDumpThread and waits a bounded time for it. The two threads share one static request,
 * which must be filled before the dump thread starts.
 */
#include "app/crash_handler.h"

#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/diag_log.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/launcher_objects.h"
#include "platform/name_text.h"

const char kMemoryProblemText[] =
    "Tavrin Lumaret has encountered a memory problem and needs to close.\nWe are sorry for the inconvenience.\nYou "
    "can enlarge your virtual memory and try again.";

namespace {
const char kCaption[] = "Lumaret";

// Touched only by the dump thread, one dump at a time.
int g_iDumpCount = 0;

// How long the filter waits for the dump thread.
DWORD g_dwDumpWaitMs = 10000;

// Carries the failing thread's id because the dump thread's own id would tie the exception to the
// wrong stack.
struct DumpRequest {
  EXCEPTION_POINTERS* pPointers;
  DWORD dwThreadId;
};

// The address from GetProcAddress is cast to this type unchecked, so it must agree with the
// declaration in dbghelp.h.
typedef BOOL(WINAPI* MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// The result points into path: "app/crash_handler.cpp" gives "crash_handler.cpp", and a path
// ending in a separator gives an empty string.
const char* BaseName(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// The caller passes its own __LINE__, since the macro used in here would name this function's
// line.
void LogExceptPosition(int line) {
  LogError("****************Except Position: FileName = %s; Line = %d; ThreadID = %d", BaseName(__FILE__), line,
           static_cast<int>(GetCurrentThreadId()));
}

[[noreturn]] void RaiseOnTerminate() {
  RaiseException(kUncaughtCppExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  abort();
}
}  // namespace

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pExceptionInfo) {
  const DWORD code = pExceptionInfo && pExceptionInfo->ExceptionRecord ? pExceptionInfo->ExceptionRecord->ExceptionCode : 0;
  const void* address =
      pExceptionInfo && pExceptionInfo->ExceptionRecord ? pExceptionInfo->ExceptionRecord->ExceptionAddress : nullptr;
  // The box blocks until the user closes it, so the log, the signal and the dump all come after
  // the answer.
  if (code == kMemoryExceptionCode) MessageBoxA(nullptr, kMemoryProblemText, kCaption, MB_OK | MB_ICONWARNING);
  LogInfo("Caught an excetpion! Exception Code:%08x Address:%08x", static_cast<unsigned>(code),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  LogMemoryStatus();

  // Left open: the process ends right after.
  HANDLE crashEvent = CreateEventA(nullptr, FALSE, FALSE, LMX_CRASH_EVENT_NAME);
  // CreateEventA returns the existing event if one of this name is already there, so the signal
  // reaches whoever waits on it.
  if (crashEvent) SetEvent(crashEvent);

  static DumpRequest request;
  request.pPointers = pExceptionInfo;
  request.dwThreadId = GetCurrentThreadId();
  // A new thread brings a fresh stack, which the dump needs when the failing thread has used up
  // its own.
  HANDLE thread = CreateThread(nullptr, 0, WriteMiniDumpThread, &request, 0, nullptr);
  if (!thread) {
    LogExceptPosition(__LINE__);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (WaitForSingleObject(thread, g_dwDumpWaitMs) == WAIT_TIMEOUT) {
    LogExceptPosition(__LINE__);
    TerminateThread(thread, 0);
  }
  CloseHandle(thread);
  // Reached even if the dump failed or timed out: the process then ends without the system's own
  // error handling, which EXCEPTION_CONTINUE_SEARCH above leaves in play.
  return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI WriteMiniDumpThread(LPVOID pParameter) {
  const DumpRequest* request = static_cast<const DumpRequest*>(pParameter);
  std::string folder = ModuleDirectory();
  HMODULE dbghelp = nullptr;
  if (!folder.empty()) {
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%sDbgHelp.dll", folder.c_str());
    dbghelp = LoadLibraryW(NameToWide(path).c_str());
  }
  if (!dbghelp) dbghelp = LoadLibraryA("DbgHelp.dll");
  MiniDumpWriteDumpFn write =
      dbghelp ? reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")))
              : nullptr;
  if (!write) {
    LogInfo("Failed to process the exception!");
    return 0;
  }
  char name[MAX_PATH * 2];
  snprintf(name, sizeof name, "%s\\Lmxdump%d.dmp", folder.c_str(), g_iDumpCount);
  // Counted before the file is opened, so a failed attempt uses up its number too. The count
  // starts at 0 in each process, and CREATE_ALWAYS lets a new run's Lmxdump0.dmp replace the last
  // one.
  ++g_iDumpCount;
  HANDLE file = CreateFileByName(name, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    LogInfo("Failed to process the exception!");
    return 0;
  }
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = request->dwThreadId;
  info.ExceptionPointers = request->pPointers;
  // FALSE because the exception pointers are addresses in this very process.
  info.ClientPointers = FALSE;
  BOOL ok = write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
  if (!ok) LogInfo("Failed to process the exception!");
  return ok;
}

void InstallCrashHandler() {
  SetUnhandledExceptionFilter(TopLevelExceptionFilter);
  std::set_terminate(RaiseOnTerminate);
}

void SetDumpWaitMs(DWORD ms) { g_dwDumpWaitMs = ms; }
