#include "platform/worker.h"

#include "platform/win32.h"

#include <exception>

#ifndef _WIN32
#include <malloc.h>
#endif

namespace lmx {

DoneFlag::DoneFlag() {
#ifdef _WIN32
  m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
#endif
}

DoneFlag::~DoneFlag() {
#ifdef _WIN32
  if (m_event) CloseHandle(static_cast<HANDLE>(m_event));
#endif
}

void DoneFlag::Set() {
  m_done.store(1, std::memory_order_release);
#ifdef _WIN32
  if (m_event) SetEvent(static_cast<HANDLE>(m_event));
#endif
}

void DoneFlag::Reset() {
  m_done.store(0, std::memory_order_relaxed);
#ifdef _WIN32
  if (m_event) ResetEvent(static_cast<HANDLE>(m_event));
#endif
}

void PumpPendingMessages() {
#ifdef _WIN32
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
#endif
}

void PumpOneMessage() {
#ifdef _WIN32
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
#endif
}

void PumpUntilDone(const DoneFlag& done, PumpMode mode) {
  while (!done.IsSet()) {
#ifdef _WIN32
    if (mode == PumpMode::NoPause) {
      PumpPendingMessages();
      if (done.IsSet()) break;
      // Nothing pending: sleep until a message comes or the worker is done
      // (the flag is set before its event), not spinning a processor.
      HANDLE event = static_cast<HANDLE>(done.Event());
      if (event) MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      else SwitchToThread();
    } else {
      Sleep(10);
      MSG msg;
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
#else
    (void)mode;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
  }
}

#ifndef _WIN32
namespace {

// A worker that builds a tree makes tens of thousands of small blocks. In a
// thread arena of its own the C library grows the heap a few pages at a time,
// an mprotect call each; the main arena grows by the brk in larger steps. But
// trees of several partitions are built side by side, and with one arena
// their threads wait on its lock for every block: a few arenas cost a few
// hundred mprotect calls and take most of that waiting away.
void UseFewGrowingHeaps() {
  static const bool once = [] {
    mallopt(M_ARENA_MAX, 4);
    return true;
  }();
  (void)once;
}

}  // namespace
#endif

void RunWorkerAndPump(const std::function<void()>& fn, PumpMode mode, MemoryUse use) {
#ifndef _WIN32
  UseFewGrowingHeaps();
#endif
  DoneFlag done;
  std::exception_ptr failure;
  std::thread t([&] {
    {
      MemoryUseScope scope(use);
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    done.Set();
  });
  PumpUntilDone(done, mode);
  t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lmx
