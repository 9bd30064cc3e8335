// Runs a call with processor faults caught: a fault inside it (access
// violation, illegal or privileged instruction, division by zero, misaligned
// data, page error) ends the call early and the guard answers FALSE. The
// compiler has no __try; a vectored exception handler jumps back instead.
// Meant for calls whose failure may be logged and skipped (window creation);
// what the faulting call held is not released.
#pragma once
#include "platform/win32.h"

typedef void (*GuardedCall)(void* pContext);
// TRUE when the call returned normally; *pdwCode gets the fault's code.
BOOL RunFaultGuarded(GuardedCall call, void* pContext, DWORD* pdwCode = nullptr);
