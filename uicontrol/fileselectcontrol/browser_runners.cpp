/*
 * Keeps the application's callbacks and the wait box delay in process-wide variables and forwards
 * open and close calls to them.
 */
#include "uicontrol/fileselectcontrol/browser_runners.h"

namespace {
AttributesStatesRunner g_legend = nullptr;
WaitBoxOpener g_open = nullptr;
WaitBoxCloser g_close = nullptr;
DWORD g_waitDelay = kFolderWaitBoxDelayMs;
}  // namespace

void SetAttributesStatesRunner(AttributesStatesRunner runner) { g_legend = runner; }
AttributesStatesRunner GetAttributesStatesRunner() { return g_legend; }

void SetFolderWaitBox(WaitBoxOpener opener, WaitBoxCloser closer) {
  g_open = opener;
  g_close = closer;
}

void* OpenFolderWaitBox(CWnd* pMainWnd, const char* text) { return g_open ? g_open(pMainWnd, text) : nullptr; }

// OpenFolderWaitBox gives nullptr without an opener; that is skipped here, so its result can be
// passed on unchecked.
void CloseFolderWaitBox(void* box) {
  if (g_close && box) g_close(box);
}

void SetFolderWaitBoxDelay(DWORD ms) { g_waitDelay = ms; }
DWORD GetFolderWaitBoxDelay() { return g_waitDelay; }
