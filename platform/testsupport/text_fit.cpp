#include "platform/testsupport/text_fit.h"

#include <cstdio>

namespace lmxtest {

namespace {
std::string ClassOf(HWND w) {
  char name[64] = {0};
  ::GetClassNameA(w, name, sizeof name);
  return name;
}

std::string TextOf(HWND w) {
  char text[1024] = {0};
  ::GetWindowTextA(w, text, sizeof text);
  return text;
}

// The text's extent at the given width in the control's font.
RECT Measure(HWND control, const std::string& text, int width, UINT format) {
  RECT r = {0, 0, width, 0};
  HDC dc = ::GetDC(control);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageA(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  ::DrawTextA(dc, text.c_str(), -1, &r, format | DT_CALCRECT | DT_NOPREFIX);
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return r;
}

// The '0' half-width gap between a check box's box and its text.
int TextGap(HWND control) {
  HDC dc = ::GetDC(control);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageA(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  SIZE zero = {0, 0};
  ::GetTextExtentPoint32A(dc, "0", 1, &zero);
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return zero.cx / 2;
}

void Fault(std::vector<std::string>* out, HWND control, const std::string& text, const char* what) {
  char line[1200];
  std::snprintf(line, sizeof line, "control %d \"%s\": %s", ::GetDlgCtrlID(control), text.c_str(), what);
  out->push_back(line);
}
}  // namespace

std::vector<std::string> TextLayoutFaults(HWND window) {
  std::vector<std::string> faults;
  RECT area;
  ::GetClientRect(window, &area);
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&area), 2);
  for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    // The control's own style, so that pages not on show yet are checked too.
    if (!(::GetWindowLongPtrA(c, GWL_STYLE) & WS_VISIBLE)) continue;
    const std::string cls = ClassOf(c), text = TextOf(c);
    const LONG style = static_cast<LONG>(::GetWindowLongPtrA(c, GWL_STYLE));
    RECT client;
    ::GetClientRect(c, &client);
    bool measured = false;
    if (_stricmp(cls.c_str(), "Static") == 0) {
      const LONG kind = style & SS_TYPEMASK;
      if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP && kind != SS_SIMPLE)
        continue;
      if (text.empty() || (style & 0xC000)) continue;  // ellipsis styles shorten on purpose
      const bool wraps = kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT;
      const RECT need = Measure(c, text, client.right, wraps ? DT_WORDBREAK : DT_SINGLELINE);
      if (need.bottom > client.bottom) Fault(&faults, c, text, "lines below the control's bottom");
      if (need.right > client.right) Fault(&faults, c, text, "text wider than the control");
      measured = true;
    } else if (_stricmp(cls.c_str(), "Button") == 0) {
      const LONG kind = style & BS_TYPEMASK;
      if (kind != BS_CHECKBOX && kind != BS_AUTOCHECKBOX && kind != BS_3STATE && kind != BS_AUTO3STATE &&
          kind != BS_RADIOBUTTON && kind != BS_AUTORADIOBUTTON)
        continue;
      if (text.empty()) continue;
      const int box = ::GetSystemMetrics(SM_CXMENUCHECK);
      const int width = client.right - box - TextGap(c);
      const RECT need = Measure(c, text, width > 0 ? width : 1, (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
      if (need.right > width) Fault(&faults, c, text, "text wider than the control");
      if (need.bottom > client.bottom) Fault(&faults, c, text, "lines below the control's bottom");
      measured = true;
    }
    if (!measured) continue;
    RECT r;
    ::GetWindowRect(c, &r);
    if (r.left < area.left || r.top < area.top || r.right > area.right || r.bottom > area.bottom)
      Fault(&faults, c, text, "outside the window's client area");
  }
  return faults;
}

}  // namespace lmxtest
