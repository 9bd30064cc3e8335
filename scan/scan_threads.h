// The threads of the whole-disk scan: lanes that each run their share of a
// step in the order given and meet at the step's end, and a bounded queue of
// independent jobs. Both are sized from the processor count.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads the scan may keep busy: the processor count (at least 1), or the
// count set for tests (0 puts the processor count back).
unsigned ScanThreadCount();
void SetScanThreadCountForTests(unsigned count);
// Microseconds of work per step that running it on the lanes side by side
// must save before it is worth meeting them (waking a lane costs some tens);
// tests set 0 to always run side by side, or a negative count for the
// default back.
int64_t SideBySideSavingMicros();
void SetSideBySideSavingMicrosForTests(int64_t micros);

// A fixed number of lanes: lane 0 is the calling thread, every other lane a
// thread of its own, so that what a lane's work keeps per thread stays with it.
// Steps follow each other closely (a scan block is a fraction of a
// millisecond of work): a lane waits a little while awake before it sleeps.
class CWorkLanes {
 public:
  explicit CWorkLanes(unsigned lanes);
  ~CWorkLanes();
  CWorkLanes(const CWorkLanes&) = delete;
  CWorkLanes& operator=(const CWorkLanes&) = delete;

  unsigned Count() const { return m_count; }
  // Runs step(lane) on every lane at once; returns when every lane is done.
  void RunOnEach(const std::function<void(unsigned)>& step);

 private:
  void Run(unsigned lane);

  unsigned m_count;
  std::mutex m_lock;
  std::condition_variable m_go, m_done;
  const std::function<void(unsigned)>* m_step = nullptr;
  std::atomic<uint64_t> m_round{0};
  std::atomic<unsigned> m_busy{0};
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// Independent jobs run on a few threads; a job's ticket tells when it is done.
// With no thread at all (count 0) a job runs at once on the caller.
class CJobPool {
 public:
  explicit CJobPool(unsigned threads);
  ~CJobPool();  // runs every job given, then ends the threads
  CJobPool(const CJobPool&) = delete;
  CJobPool& operator=(const CJobPool&) = delete;

  unsigned Threads() const { return unsigned(m_threads.size()); }
  // Queues job; returns its ticket (numbered from 1 in the order given).
  uint64_t Submit(std::function<void()> job);
  // Returns when the job of ticket, and every job given before it, is done;
  // runs those of them still queued on the calling thread meanwhile.
  void WaitFor(uint64_t ticket);
  void WaitAll() { WaitFor(m_submitted); }

 private:
  void Run();
  void RunOne(std::pair<uint64_t, std::function<void()>>& job);
  void Finish(uint64_t ticket);  // under the lock

  std::mutex m_lock;
  std::condition_variable m_work, m_finished;
  std::deque<std::pair<uint64_t, std::function<void()>>> m_queue;
  std::deque<bool> m_doneWindow;  // done flags of tickets from m_doneBelow on
  uint64_t m_submitted = 0;
  uint64_t m_doneBelow = 1;  // every ticket below this is done
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};
