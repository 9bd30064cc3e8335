// LMX0.exe: the application object and the crash handler exist before the
// framework starts the application.
#include "app/crash_handler.h"
#include "app/qrn_app.h"

namespace {
struct CrashHandlerInstaller {
  CrashHandlerInstaller() { InstallCrashHandler(); }
} g_crashHandlerInstaller;
}  // namespace

CQRNApp theApp;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
