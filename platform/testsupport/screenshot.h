// Window pictures for review: a window and its visible children as they
// print themselves (WM_PRINT), written as a 24-bit BMP. Windows builds only.
#pragma once
#include <string>

#include "platform/win32.h"

namespace lmxtest {

bool WriteWindowPicture(HWND window, const std::string& nativePath);
// The folder named by LMX_SCREENSHOT_DIR (with a trailing separator), or ""
// when pictures are not wanted.
std::string ScreenshotDir();

}  // namespace lmxtest
