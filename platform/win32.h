// The one way format and engine code reaches the Win32 API: the real headers on
// Windows, a small shim with the same names and documented behaviour on the host.
#pragma once
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include "platform/host/win32_shim.h"
#endif
