// Layout checks for dialogs as a user reads them: every static text and check
// box or radio button of a window that is not hidden (WS_VISIBLE, so a page
// not on show is checked too) shows its whole text inside its own rectangle,
// measured with DrawText in the control's own font, and lies inside the
// window's client area. Windows builds only.
#pragma once
#include <string>
#include <vector>

#include "platform/win32.h"

namespace lmxtest {

// One line per fault, naming the control's id and text.
std::vector<std::string> TextLayoutFaults(HWND window);

}  // namespace lmxtest
