// Running a long operation on a worker thread while the calling (user-interface)
// thread keeps dispatching window messages until the worker says it is done.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "platform/memory_use.h"

namespace lmx {

// The done flag of a parameter block: the worker publishes its results, then
// sets the flag (release); the waiting thread sees the flag (acquire), then
// reads the results.
// On Windows an event is set with the flag, so that the waiting thread can
// sleep on it and its message queue at once instead of polling.
class DoneFlag {
 public:
  DoneFlag();
  ~DoneFlag();
  void Set();
  bool IsSet() const { return m_done.load(std::memory_order_acquire) != 0; }
  void Reset();
  // The event set with the flag (a HANDLE); null on the host.
  void* Event() const { return m_event; }

 private:
  std::atomic<int> m_done{0};
  void* m_event = nullptr;
};

enum class PumpMode {
  NoPause,           // dispatch every pending message, then sleep until a message or done
  Sleep10OneMessage  // Sleep(10), then at most one message per pass
};

// Dispatches the calling thread's window messages until done is set. On the
// host there are no windows: it only waits.
void PumpUntilDone(const DoneFlag& done, PumpMode mode);

// Dispatches every pending message of the calling thread once.
void PumpPendingMessages();

// Dispatches at most one pending message of the calling thread (the step that
// long walks take every few records). Nothing on the host.
void PumpOneMessage();

// Runs fn on a new thread, its allocations serving use; the caller pumps in
// the given mode until fn has returned. An exception fn lets out is thrown
// again on the calling thread.
void RunWorkerAndPump(const std::function<void()>& fn, PumpMode mode, MemoryUse use = MemoryUse::kListing);

}  // namespace lmx
