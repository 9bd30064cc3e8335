/*
 * Captures a window into a 24-bit bitmap in memory and writes it out as a BMP file. The window is
 * repainted and its surface copied first; only when that copy fails does the recursive printing
 * walk the window and its visible children. Both ways draw into the same memory DC, whose DIB
 * section supplies the pixel bytes for the file.
 */
#include "platform/testsupport/screenshot.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace lmxtest {

namespace {
// Each window prints itself, then its children from the bottom of the
// z-order up, each at its place relative to the captured window.
void PrintTree(HWND w, HDC mem, const RECT& origin, bool self) {
  RECT wr;
  ::GetWindowRect(w, &wr);
  // The clip is given relative to the captured window, so it has to be set before the viewport
  // origin moves: a child at (10, 20) would otherwise be clipped from (20, 40). Restoring
  // afterwards lets each child start from the unshifted state.
  const int saved = ::SaveDC(mem);
  ::IntersectClipRect(mem, wr.left - origin.left, wr.top - origin.top, wr.right - origin.left,
                      wr.bottom - origin.top);
  ::SetViewportOrgEx(mem, wr.left - origin.left, wr.top - origin.top, nullptr);
  if (self) ::SendMessageA(w, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND | PRF_NONCLIENT);
  ::RestoreDC(mem, saved);
  HWND top = ::GetTopWindow(w);
  if (!top) return;
  for (HWND c = ::GetWindow(top, GW_HWNDLAST); c; c = ::GetWindow(c, GW_HWNDPREV))
    if (::IsWindowVisible(c)) PrintTree(c, mem, origin, true);
}
}  // namespace

bool WriteWindowPicture(HWND window, const std::string& nativePath) {
  RECT rc;
  if (!::GetWindowRect(window, &rc)) return false;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!dib) {
    ::DeleteDC(mem);
    return false;
  }
  HGDIOBJ old = ::SelectObject(mem, dib);
  RECT all = {0, 0, w, h};
  HBRUSH white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  ::FillRect(mem, &all, white);
  // What the window shows on its surface, painted first; where nothing was
  // painted there (the null display driver keeps no surface for some
  // windows), the windows print themselves.
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  HDC source = ::GetWindowDC(window);
  const bool copied = source && ::BitBlt(mem, 0, 0, w, h, source, 0, 0, SRCCOPY);
  if (source) ::ReleaseDC(window, source);
  if (!copied) PrintTree(window, mem, rc, true);
  ::GdiFlush();
  // Rows are padded to four bytes: a width of 5 gives 15 bytes, rounded up to 16. The positive
  // biHeight already stores rows bottom-up as BMP expects, so they can be copied in one piece.
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, size = stride * uint32_t(h);
  std::vector<uint8_t> file(54 + size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, uint32_t(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  file[26] = 1;
  file[28] = 24;
  put32(34, size);
  // The pixels belong to the bitmap, so they are copied before it is deleted, and after GdiFlush
  // has finished pending drawing.
  std::memcpy(&file[54], bits, size);
  ::SelectObject(mem, old);
  ::DeleteObject(dib);
  ::DeleteDC(mem);
  return WriteFileBytes(nativePath, file.data(), file.size());
}

std::string ScreenshotDir() {
  const char* dir = std::getenv("LMX_SCREENSHOT_DIR");
  // An empty value counts as unset, which also keeps back() below from meeting an empty string.
  if (!dir || !*dir) return std::string();
  std::string d = NativePath(dir);
  if (d.back() != '\\') d += '\\';
  return d;
}

}  // namespace lmxtest
