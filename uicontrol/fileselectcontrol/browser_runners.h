// What the browser asks of the application: the attribute and state legend
// of the State button, and the wait box shown while a long folder toggle runs.
// The application sets them; without a legend runner the State button is
// disabled, without a wait box the toggle shows none.
#pragma once
#include "platform/afx/afxwin.h"

typedef void (*AttributesStatesRunner)(CWnd* pParent);
void SetAttributesStatesRunner(AttributesStatesRunner runner);
AttributesStatesRunner GetAttributesStatesRunner();

// Opens the modeless wait box over pMainWnd with the text; answers what the
// closer is given back.
typedef void* (*WaitBoxOpener)(CWnd* pMainWnd, const char* text);
typedef void (*WaitBoxCloser)(void* box);
void SetFolderWaitBox(WaitBoxOpener opener, WaitBoxCloser closer);
void* OpenFolderWaitBox(CWnd* pMainWnd, const char* text);
void CloseFolderWaitBox(void* box);

// How long a folder toggle runs before its wait box opens: a quick one
// flashes no box. 0 opens it at once.
const DWORD kFolderWaitBoxDelayMs = 500;
void SetFolderWaitBoxDelay(DWORD ms);
DWORD GetFolderWaitBoxDelay();
