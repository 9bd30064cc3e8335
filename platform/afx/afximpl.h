// Per-thread state of the framework (not for users of the layer).
#pragma once
#include <unordered_map>
#include <vector>

#include "afxwin.h"

struct AFX_THREAD_STATE {
  std::unordered_map<HWND, CWnd*> wndPerm, wndTemp;
  std::unordered_map<HDC, CDC*> dcPerm, dcTemp;
  std::unordered_map<HGDIOBJ, CGdiObject*> gdiPerm, gdiTemp;
  std::unordered_map<HMENU, CMenu*> menuPerm, menuTemp;
  std::unordered_map<HIMAGELIST, CImageList*> imlPerm, imlTemp;

  // Window creation hook.
  CWnd* pWndInit = nullptr;
  HHOOK hHookCbt = nullptr;
  int nHookDepth = 0;

  MSG lastSentMsg = {};  // the message WindowProc is handling now
  MSG msgCur = {};       // the message the pump took last
  HMENU hTrackingMenu = nullptr;
  HWND hLockoutNotifyWindow = nullptr;  // UpdateData runs on it: its controls' notifications are ignored
  CWinThread* pThread = nullptr;

  ~AFX_THREAD_STATE();
};

AFX_THREAD_STATE* AfxGetThreadState();
// FALSE once this thread's state was freed (at thread or process end).
bool AfxHasThreadState();
