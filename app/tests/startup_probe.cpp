// Start-up without the window: crash handler, activity log, file-type table.
#include "app/crash_handler.h"
#include "app/findsearch/register_file_info.h"
#include "app/startup.h"
#include "app/tests/test_crash.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "uicontrol/public/trace.h"

namespace {
// This global is constructed before WinMain runs, so the handler is already installed when the log
// opens and the command line is looked at.
struct InstallAtStart {
  InstallAtStart() { InstallCrashHandler(); }
} g_install;
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  StartActivityLog();
  LMX_TRACE_FUNCTION();
  // Comes after the log is open, so a crash asked for here is logged.
  RunTestCrashFromCommandLine();
  SystemRegisterFileInfo* table = SystemRegisterFileInfo::GetInstance();
  table->EnumRegisterFileTypes();
  LogInfo("probe: %d registered file types", static_cast<int>(table->Types().size()));
  CloseLog();
  return 0;
}
