// LMX0.exe for the crash-handler tests: the program as shipped, which in
// addition fails on "-lmxtestcrash:..." once its frame is up.
#include "app/crash_handler.h"
#include "app/qrn_app.h"
#include "app/tests/test_crash.h"

namespace {
struct CrashHandlerInstaller {
  CrashHandlerInstaller() { InstallCrashHandler(); }
} g_crashHandlerInstaller;

class CCrashTestApp : public CQRNApp {
 protected:
  void OnFrameReady() override { RunTestCrashFromCommandLine(); }
};
}  // namespace

CCrashTestApp theApp;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
