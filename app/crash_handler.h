// The process-wide crash handler: tells the launcher through its crash event,
// writes "Lmxdump%d.dmp" beside the program and lets the process end.
#pragma once
#include "platform/win32.h"

// The allocation failure raised by the global allocation routine.
const DWORD kMemoryExceptionCode = 0xE0000001;
// Raised by the terminate handler so that an uncaught C++ exception, which
// never unwinds to the unhandled-exception filter by itself, reaches it.
const DWORD kUncaughtCppExceptionCode = 0xE06D7363;

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pExceptionInfo);
DWORD WINAPI WriteMiniDumpThread(LPVOID pParameter);

// Installs the filter and the terminate handler (the program does it from a
// static initialiser, before the application starts).
void InstallCrashHandler();

// The memory message shown for kMemoryExceptionCode and by CQRNApp::Run.
extern const char kMemoryProblemText[];

// Test-only: "-lmxtestcrash:av", ":memory" or ":cpp" makes the program fail in
// that way once it has started (after its frame is up), so tests can watch
// the crash handler; the handler then waits up to 120 s for its dump. Does
// nothing without that argument.
void RunTestCrashIfAsked(int argc, const wchar_t* const* argv);
void RunTestCrashFromCommandLine();
