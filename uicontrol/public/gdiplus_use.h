// GDI+ for the controls: the window layer's headers first (the lean Windows
// headers lack the COM types GDI+ needs).
#pragma once
#include "platform/afx/afxwin.h"

#include <objidl.h>
#include <gdiplus.h>
