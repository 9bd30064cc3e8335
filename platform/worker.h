// Running a long operation on a worker thread while the calling (user-interface)
// thread keeps dispatching window messages until the worker says it is done.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

namespace lmx {

// The done flag of a parameter block: the worker publishes its results, then
// sets the flag (release); the waiting thread sees the flag (acquire), then
// reads the results.
class DoneFlag {
 public:
  void Set() { m_done.store(1, std::memory_order_release); }
  bool IsSet() const { return m_done.load(std::memory_order_acquire) != 0; }
  void Reset() { m_done.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<int> m_done{0};
};

enum class PumpMode {
  NoPause,           // dispatch every pending message, poll again at once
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

// Runs fn on a new thread; the caller pumps in the given mode until fn has
// returned. Exceptions from fn are not caught here.
void RunWorkerAndPump(const std::function<void()>& fn, PumpMode mode);

}  // namespace lmx
