/*
 * Turns a processor fault inside a call into an ordinary FALSE return. RunFaultGuarded links a
 * frame on its own stack at the thread's t_guard; the handler notes the fault code in that frame
 * and jumps back to it. Both ways out put the outer frame back, so guarded calls can nest.
 */
#include "uicontrol/public/fault_guard.h"

#include <csetjmp>

namespace {
struct GuardFrame {
  jmp_buf jump;
  DWORD code;
  GuardFrame* outer;
};
thread_local GuardFrame* t_guard = nullptr;

bool IsProcessorFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return true;
  }
  return false;
}

// Threads with no guarded call running, and codes such as a breakpoint, pass on to the next
// handler.
LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  GuardFrame* frame = t_guard;
  if (!frame || !info || !info->ExceptionRecord || !IsProcessorFault(info->ExceptionRecord->ExceptionCode))
    return EXCEPTION_CONTINUE_SEARCH;
  frame->code = info->ExceptionRecord->ExceptionCode;
  longjmp(frame->jump, 1);
}

// The static's initialiser runs once, so later calls add no second handler.
void InstallHandlerOnce() {
  static PVOID handler = AddVectoredExceptionHandler(1, GuardHandler);
  (void)handler;
}
}  // namespace

BOOL RunFaultGuarded(GuardedCall call, void* pContext, DWORD* pdwCode) {
  InstallHandlerOnce();
  GuardFrame frame;
  frame.code = 0;
  frame.outer = t_guard;
  t_guard = &frame;
  if (setjmp(frame.jump) == 0) {
    call(pContext);
    t_guard = frame.outer;
    if (pdwCode) *pdwCode = 0;
    return TRUE;
  }
  t_guard = frame.outer;
  if (pdwCode) *pdwCode = frame.code;
  return FALSE;
}
