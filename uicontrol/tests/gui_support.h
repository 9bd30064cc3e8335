// What the window tests of the browser controls share: an application
// object's set-up, a page window that records what its controls send, and
// memory DCs to read pixels from.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/afx/afxwin.h"

namespace guitest {

// A top-level window standing for a page: it records the private messages
// and commands its children send.
class RecordingPage : public CWnd {
 public:
  struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  BOOL CreatePage(int w = 800, int h = 600) {
    return CreateEx(0, AfxRegisterWndClass(0), "page", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, w, h,
                    nullptr, nullptr);
  }
  int Count(UINT msg) const {
    int n = 0;
    for (const Message& m : messages)
      if (m.msg == msg) ++n;
    return n;
  }
  std::vector<UINT> Sequence() const {
    std::vector<UINT> out;
    for (const Message& m : messages) out.push_back(m.msg);
    return out;
  }
  std::vector<Message> messages;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if ((message >= 2000 && message < 10000 && message != 0x2000) || message == WM_COMMAND)
      messages.push_back({message, wParam, lParam});
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// A 24-bit memory DC of w x h filled with one colour.
class MemoryDC {
 public:
  MemoryDC(int w, int h, COLORREF fill) {
    HDC screen = ::GetDC(nullptr);
    dc = ::CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    old = ::SelectObject(dc, bmp);
    RECT rc = {0, 0, w, h};
    HBRUSH b = ::CreateSolidBrush(fill);
    ::FillRect(dc, &rc, b);
    ::DeleteObject(b);
  }
  ~MemoryDC() {
    ::SelectObject(dc, old);
    ::DeleteObject(bmp);
    ::DeleteDC(dc);
  }
  COLORREF At(int x, int y) const { return ::GetPixel(dc, x, y); }
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ old;
};

// A window's client area as painted by WM_PRINTCLIENT / WM_PAINT into a memory DC.
inline void PaintInto(CWnd* wnd, MemoryDC& m) {
  ::SendMessageA(wnd->GetSafeHwnd(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(m.dc), 0);
  ::SendMessageA(wnd->GetSafeHwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m.dc), PRF_CLIENT);
}

inline LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }

// Dispatches what is waiting in this thread's queue.
inline void Pump() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

struct OwnWindowSearch {
  const char* title;
  HWND found;
};

inline BOOL CALLBACK MatchOwnWindow(HWND w, LPARAM p) {
  OwnWindowSearch* s = reinterpret_cast<OwnWindowSearch*>(p);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  char text[256] = {0};
  if (pid != ::GetCurrentProcessId() || !::GetWindowTextA(w, text, sizeof text) || std::string(text) != s->title)
    return TRUE;
  s->found = w;
  return FALSE;
}

// This process's top-level window titled title, or null. Test processes
// under Wine share one desktop, so ::FindWindow can answer another test's
// window of the same title.
inline HWND FindOwnWindow(const char* title) {
  OwnWindowSearch search = {title, nullptr};
  ::EnumWindows(MatchOwnWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Chooses an item of the next popup menu this process shows, as a user does
// with the keys: arm it, then make the click that opens the menu. A thread
// timer (menus dispatch timers while they track) finds the menu window,
// records its command ids, moves the highlight down to the item and presses
// Enter; a menu without the item is closed with Escape.
struct MenuChoice {
  UINT id = 0;
  bool shown = false;
  std::vector<UINT> items;
};
inline MenuChoice& PendingMenuChoice() {
  static MenuChoice choice;
  return choice;
}

inline BOOL CALLBACK MatchOwnMenu(HWND w, LPARAM p) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  char cls[16] = {0};
  ::GetClassNameA(w, cls, sizeof cls);
  if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(w) || std::string(cls) != "#32768") return TRUE;
  *reinterpret_cast<HWND*>(p) = w;
  return FALSE;
}

inline void CALLBACK StepMenuChoice(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND window = nullptr;
  ::EnumWindows(MatchOwnMenu, reinterpret_cast<LPARAM>(&window));
  HMENU menu = window ? reinterpret_cast<HMENU>(::SendMessageA(window, MN_GETHMENU, 0, 0)) : nullptr;
  if (!menu) return;
  MenuChoice& c = PendingMenuChoice();
  c.shown = true;
  c.items.clear();
  int want = -1, lit = -1;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    c.items.push_back(::GetMenuItemID(menu, i));
    if (c.items.back() == c.id) want = i;
    if (::GetMenuState(menu, i, MF_BYPOSITION) & MF_HILITE) lit = i;
  }
  const WPARAM key = want < 0 ? VK_ESCAPE : lit == want ? VK_RETURN : VK_DOWN;
  if (key != VK_DOWN) ::KillTimer(nullptr, timer);
  ::PostMessageA(window, WM_KEYDOWN, key, 1);
  ::PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

inline void ArmMenuChoice(UINT id) {
  PendingMenuChoice() = MenuChoice();
  PendingMenuChoice().id = id;
  ::SetTimer(nullptr, 0, 20, StepMenuChoice);
}

}  // namespace guitest
