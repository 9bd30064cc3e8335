/*
 * Reports text that does not fit its control, one string per fault. TextLayoutFaults walks the
 * window's direct children, measures static texts and check or radio labels in their own font, and
 * compares the result with the client rectangle; it then searches the levels below for header
 * controls. TextWidthFaultsAtDpi instead predicts widths at another resolution by scaling the
 * dialog's font and converting each control's width through dialog units.
 */
#include "platform/testsupport/text_fit.h"

#include <commctrl.h>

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
  // With DT_WORDBREAK the width is a limit and bottom grows with the lines, right passing the
  // limit only when one word is wider than it; with DT_SINGLELINE right becomes the whole text
  // width. Callers therefore check both edges.
  RECT r = {0, 0, width, 0};
  HDC dc = ::GetDC(control);
  // A null answer means the control uses the system font, which the DC has by default.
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

struct Extent {
  SIZE measured;  // what DrawText's measuring says
  SIZE inked;     // how far the drawn pixels reach
};

// Text drawn in black on white into a one-bit bitmap with the given font: a
// disabled button's label is drawn that way, into a bitmap only as large as
// the label's measured extent, and some faces (bold ones above all) ink
// further in one bit than their measured extent says.
Extent MonochromeExtent(HFONT font, const std::string& text, UINT format, int width) {
  Extent e = {{0, 0}, {0, 0}};
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = ::SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(SYSTEM_FONT));
  RECT need = {0, 0, width, 0};
  ::DrawTextA(dc, text.c_str(), -1, &need, format | DT_CALCRECT | DT_NOPREFIX);
  e.measured.cx = need.right;
  e.measured.cy = need.bottom;
  // The extra 64 by 16 pixels leave room for ink past the measured extent; without them it would
  // fall off the bitmap and not be counted.
  const int w = need.right + 64, h = need.bottom + 16;
  HBITMAP bitmap = ::CreateBitmap(w, h, 1, 1, nullptr);
  HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  ::PatBlt(dc, 0, 0, w, h, WHITENESS);
  ::SetTextColor(dc, RGB(0, 0, 0));
  ::SetBkMode(dc, TRANSPARENT);
  RECT room = {0, 0, need.right, need.bottom};
  ::DrawTextA(dc, text.c_str(), -1, &room, format | DT_NOCLIP | DT_NOPREFIX);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (::GetPixel(dc, x, y) == RGB(0, 0, 0)) {
        // One is added to turn a pixel index into an extent: black at column 41 gives 42, which
        // can be compared with a measured width of 42.
        if (x + 1 > e.inked.cx) e.inked.cx = x + 1;
        if (y + 1 > e.inked.cy) e.inked.cy = y + 1;
      }
  ::SelectObject(dc, oldBitmap);
  ::SelectObject(dc, oldFont);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return e;
}

// The font a header control draws an item with: the one its owner's custom
// drawing selects, else its own.
HFONT HeaderItemFont(HWND header, int item) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ own = reinterpret_cast<HGDIOBJ>(::SendMessageA(header, WM_GETFONT, 0, 0));
  // Selected first, so that an owner that picks no font leaves the header's own one to be found
  // below.
  HGDIOBJ before = ::SelectObject(dc, own ? own : ::GetStockObject(SYSTEM_FONT));
  // Plays the header's part in custom drawing: the owner gets the notifications with a memory DC
  // and may select a font into it. The message carries a pointer, so the owner has to be in this
  // process.
  NMCUSTOMDRAW cd = {};
  cd.hdr.hwndFrom = header;
  cd.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(header));
  cd.hdr.code = NM_CUSTOMDRAW;
  cd.hdc = dc;
  cd.dwDrawStage = CDDS_PREPAINT;
  HWND owner = ::GetParent(header);
  const LRESULT answer = ::SendMessageA(owner, WM_NOTIFY, cd.hdr.idFrom, reinterpret_cast<LPARAM>(&cd));
  if (answer & CDRF_NOTIFYITEMDRAW) {
    cd.dwDrawStage = CDDS_ITEMPREPAINT;
    cd.dwItemSpec = static_cast<DWORD_PTR>(item);
    ::SendMessageA(owner, WM_NOTIFY, cd.hdr.idFrom, reinterpret_cast<LPARAM>(&cd));
  }
  // The font still belongs to whoever supplied it, so callers must not delete it.
  HFONT font = static_cast<HFONT>(::GetCurrentObject(dc, OBJ_FONT));
  ::SelectObject(dc, before);
  ::DeleteDC(dc);
  return font;
}

// Whether the button class itself paints the control (not a subclass that
// draws its own label).
bool SystemDrawn(HWND button) {
  WNDCLASSA wc = {};
  // When the class cannot be looked up, the control counts as system drawn, so the disabled check
  // still runs.
  if (!::GetClassInfoA(nullptr, "Button", &wc)) return true;
  return reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(button, GWLP_WNDPROC)) == wc.lpfnWndProc;
}

void Fault(std::vector<std::string>* out, HWND control, const std::string& text, const char* what) {
  char line[1200];
  std::snprintf(line, sizeof line, "control %d \"%s\": %s", ::GetDlgCtrlID(control), text.c_str(), what);
  out->push_back(line);
}
}  // namespace

namespace {

// Every item title of a header whole between the header's margins (three
// edge widths each side), measured in the font it is drawn with.
void HeaderFaults(HWND header, std::vector<std::string>* faults) {
  const int count = static_cast<int>(::SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
  // With an edge of 2 pixels the margin is 6 a side, so a title 90 pixels wide needs a column of
  // 102.
  const int margin = 3 * ::GetSystemMetrics(SM_CXEDGE);
  for (int i = 0; i < count; ++i) {
    char text[260] = {0};
    HDITEMA item = {};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    if (!::SendMessageA(header, HDM_GETITEMA, i, reinterpret_cast<LPARAM>(&item))) continue;
    if (!(item.fmt & HDF_STRING) || !text[0]) continue;
    HFONT font = HeaderItemFont(header, i);
    HDC dc = ::GetDC(header);
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT need = {0, 0, 0, 0};
    ::DrawTextA(dc, text, -1, &need, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(header, dc);
    if (need.right + 2 * margin > item.cxy) {
      char line[400];
      std::snprintf(line, sizeof line, "header %d column %d \"%s\": %d pixels wide, its title needs %d",
                    ::GetDlgCtrlID(header), i, text, item.cxy, static_cast<int>(need.right + 2 * margin));
      faults->push_back(line);
    }
  }
}

void HeadersBelow(HWND window, std::vector<std::string>* faults) {
  // Header controls usually sit inside a list view, so the search goes down through the children.
  // A child without WS_VISIBLE is skipped with everything below it.
  for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (!(::GetWindowLongPtrA(c, GWL_STYLE) & WS_VISIBLE)) continue;
    if (_stricmp(ClassOf(c).c_str(), WC_HEADERA) == 0) HeaderFaults(c, faults);
    HeadersBelow(c, faults);
  }
}

}  // namespace

std::vector<std::string> TextLayoutFaults(HWND window) {
  std::vector<std::string> faults;
  // Brought to screen coordinates below, because GetWindowRect gives the controls' rectangles in
  // those.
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
      // Other kinds, such as icons, bitmaps and frames, are left out of both the measuring and the
      // position check.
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
      // What is left for the label after the box and its gap: a client width of 200 with a
      // 15-pixel box and a gap of 4 leaves 181.
      const int width = client.right - box - TextGap(c);
      const UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
      // A label with no room left is measured at width 1 but compared with the real width, so it
      // is still reported.
      const RECT need = Measure(c, text, width > 0 ? width : 1, format);
      if (need.right > width) Fault(&faults, c, text, "text wider than the control");
      if (need.bottom > client.bottom) Fault(&faults, c, text, "lines below the control's bottom");
      if ((style & WS_DISABLED) && SystemDrawn(c)) {
        HFONT font = reinterpret_cast<HFONT>(::SendMessageA(c, WM_GETFONT, 0, 0));
        const Extent e = MonochromeExtent(font, text, format, width > 0 ? width : 1);
        if (e.inked.cx > e.measured.cx || e.inked.cy > e.measured.cy)
          Fault(&faults, c, text, "drawn disabled, its text is cut at its measured extent");
      }
      measured = true;
    }
    // Only controls whose text was measured get the position check; push buttons and edit fields,
    // for example, do not.
    if (!measured) continue;
    RECT r;
    ::GetWindowRect(c, &r);
    if (r.left < area.left || r.top < area.top || r.right > area.right || r.bottom > area.bottom)
      Fault(&faults, c, text, "outside the window's client area");
  }
  HeadersBelow(window, &faults);
  return faults;
}

std::vector<std::string> TextWidthFaultsAtDpi(HWND dialog, const std::vector<int>& ids, const std::string& text,
                                              int dpi) {
  std::vector<std::string> faults;
  HFONT shown = reinterpret_cast<HFONT>(::SendMessageA(dialog, WM_GETFONT, 0, 0));
  LOGFONTA lf;
  if (!shown || !::GetObjectA(shown, sizeof lf, &lf)) {
    faults.push_back("the dialog has no font");
    return faults;
  }
  HDC screen = ::GetDC(dialog);
  const int here = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(dialog, screen);
  // The dialog's units now, as Windows gives them from its font.
  RECT unit = {0, 0, 4, 8};
  ::MapDialogRect(dialog, &unit);
  // Negative heights scale the same way: -11 at 96 dpi becomes -14 at 120, as MulDiv rounds to the
  // nearest. A width of 0 lets GDI choose the one that suits the new height.
  lf.lfHeight = ::MulDiv(lf.lfHeight, dpi, here);
  lf.lfWidth = 0;
  HFONT font = ::CreateFontIndirectA(&lf);
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, font);
  // The horizontal base unit of that font: the mean width of the 52 letters.
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE all = {0, 0}, need = {0, 0};
  ::GetTextExtentPoint32A(dc, letters, 52, &all);
  // Rounds the mean to the nearest pixel: 338 pixels for the 52 letters give 13 after the first
  // division, then 14 / 2 = 7, where the exact mean is 6.5.
  const int baseX = (all.cx / 26 + 1) / 2;
  ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &need);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(font);
  for (int id : ids) {
    HWND c = ::GetDlgItem(dialog, id);
    RECT r;
    if (!c || !::GetWindowRect(c, &r)) {
      // A missing control is a fault of its own, so a wrong id cannot pass unnoticed.
      faults.push_back("no control " + std::to_string(id));
      continue;
    }
    // Four horizontal dialog units make one base unit, so unit.right holds the present base unit
    // in pixels. A control 150 pixels wide with a base unit of 6 is 100 units, and at a new base
    // unit of 7 it becomes 175 pixels; text needing 180 is reported.
    const int units = ::MulDiv(r.right - r.left, 4, unit.right > 0 ? unit.right : 1);
    const int width = ::MulDiv(units, baseX, 4);
    if (need.cx > width) {
      char line[200];
      std::snprintf(line, sizeof line, "control %d: \"%s\" is %d pixels at %d dpi, the control %d", id, text.c_str(),
                    static_cast<int>(need.cx), dpi, width);
      faults.push_back(line);
    }
  }
  return faults;
}

}  // namespace lmxtest
