// For the crash-handler tests only: "-lmxtestcrash:av", ":memory" or ":cpp"
// on the command line makes the process fail in that way when asked to, so
// the tests can watch the handler; the handler then waits up to 120 s for
// its dump. Nothing happens without that argument. Never part of LMX0.exe.
#pragma once
#include "platform/win32.h"

void RunTestCrashIfAsked(int argc, const wchar_t* const* argv);
void RunTestCrashFromCommandLine();
