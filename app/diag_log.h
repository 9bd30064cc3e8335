// Start-up diagnostics of the activity log (win32 build).
#pragma once
#include <string>

// The program folder: the module path cut after its last backslash (kept);
// empty when the path has none.
std::string ModuleDirectory();

void LogMemoryStatus();
void LogOsVersion();
void LogModuleDirectory();
// Banner, date, memory, operating system, system folder, program folder.
void LogStartupDiagnostics();
