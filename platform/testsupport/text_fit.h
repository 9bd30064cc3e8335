// Layout checks for dialogs as a user reads them: every static text and check
// box or radio button of a window that is not hidden (WS_VISIBLE, so a page
// not on show is checked too) shows its whole text inside its own rectangle,
// measured with DrawText in the control's own font, and lies inside the
// window's client area. A disabled box's label is also drawn the way the
// system draws it, in one bit into a bitmap of its measured size, so a face
// that inks beyond its measure shows as cut. Every header control below the
// window shows each column title whole, in the font its custom drawing
// selects. Windows builds only.
#pragma once
#include <string>
#include <vector>

#include "platform/win32.h"

namespace lmxtest {

// One line per fault, naming the control's id and text.
std::vector<std::string> TextLayoutFaults(HWND window);

// Whether each control of the dialog, laid out at dpi (its dialog units
// taken at the dialog font's size there), is wide enough for text on one
// line; one line per control that is not. A dialog's layout is in units of
// its font, and fonts do not scale exactly with the dots per inch, so 96 and
// 120 can differ in what fits.
std::vector<std::string> TextWidthFaultsAtDpi(HWND dialog, const std::vector<int>& ids, const std::string& text,
                                              int dpi);

}  // namespace lmxtest
