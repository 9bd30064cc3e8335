// The application object and set-up of the browser control tests.
#include <gtest/gtest.h>

#include "uicontrol/public/gdiplus_use.h"

// Creates the application object and registers an environment that readies COM, the common
// controls and GDI+ before the first test runs. A message box raised by tested code becomes a test
// failure instead of stopping the run.
CWinApp theTestApp(nullptr);

namespace {

class BrowserEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
    InitCommonControlsEx(&icc);
    ::CoInitialize(nullptr);
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&m_token, &input, nullptr);
    // Returning IDCANCEL answers the box at once, so no test waits for a click.
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT) {
      ADD_FAILURE() << "unexpected message box: " << text;
      return IDCANCEL;
    });
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }

 private:
  ULONG_PTR m_token = 0;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

}  // namespace
