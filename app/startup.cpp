/*
 * Takes the log level from the command line and the log target from whether the launcher's mutex
 * exists, then opens the log and writes the diagnostics.
 */
#include "app/startup.h"

#include <string>

#include "app/diag_log.h"
#include "app/diag_text.h"
#include "platform/launcher_objects.h"
#include "platform/win32.h"
#include <shellapi.h>

ACTIVITY_LOG_SETUP StartActivityLog() {
  ACTIVITY_LOG_SETUP setup = {LOGLEVEL_INFO, LOGTYPE_FILE};
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv) setup.level = TraceLogLevel(argc, argv);

  // The launcher holds the loader mutex for its life: then it keeps the log.
  HANDLE loader = CreateMutexA(nullptr, FALSE, LMX_LOADER_MUTEX_NAME);
  if (loader) {
    // CreateMutexA succeeds for an existing name too, so only the last error, read before any
    // other call, tells the two apart.
    if (GetLastError() == ERROR_ALREADY_EXISTS) setup.type = LOGTYPE_SHAREDMEMORY;
    CloseHandle(loader);
  }
  std::string dir = ModuleDirectory();
  std::string path = dir.empty() ? std::string() : dir + "LMXLog.log";
  InitLog(path.c_str(), setup.level, setup.type);
  LogStartupDiagnostics();
  if (argv) LocalFree(argv);
  return setup;
}
