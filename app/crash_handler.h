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

// The memory message shown for kMemoryExceptionCode.
extern const char kMemoryProblemText[];

// How long the filter waits for its dump thread (10 s unless set).
void SetDumpWaitMs(DWORD ms);
