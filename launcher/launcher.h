// The launcher's steps that talk to the system (win32 build only).
#pragma once
#include <string>

#include "platform/win32.h"

BOOL IsUserAdministrator();
// TRUE when this launcher may run; otherwise the user has been told.
BOOL CheckSingleInstance();
// "LMXLog.log" beside the launcher, recreated empty; INVALID_HANDLE_VALUE on failure.
HANDLE CreateLauncherLogFile();
// Starts the main program, keeps its log and, after a crash, starts the
// report program. The result of the last start.
BOOL RunAndWatchMainProgram();

// The launcher's own module path, empty when it does not fit the path limit.
std::string LauncherModulePath();
// Starts a program from the launcher's folder by its full path.
BOOL StartProgramBesideLauncher(const char* fileName, const char* args, PROCESS_INFORMATION* pi);
// The message boxes of the launcher's checks.
void ShowLauncherMessage(const char* text);
