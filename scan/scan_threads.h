// The threads of the whole-disk scan: lanes that each run their share of a
// step in the order given and meet at the step's end, and a bounded queue of
// independent jobs. Both are sized from the processor count.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/memory_use.h"

// Threads the scan may keep busy: the processor count (at least 1), or the
// count set for tests (0 puts the processor count back).
unsigned ScanThreadCount();
void SetScanThreadCountForTests(unsigned count);
// Microseconds of work per step that running it on the lanes side by side
// must save before it is worth meeting them (waking a lane costs some tens),
// where the lanes meet at every step (LanesMeetEveryBlock);
// tests set 0 to always run side by side, or a negative count for the
// default back.
int64_t SideBySideSavingMicros();
void SetSideBySideSavingMicrosForTests(int64_t micros);
// Whether the collectors' lanes meet at the end of every block (the running
// saving above decides, block by block, whether to meet them or work in
// turn) instead of each working through the blocks on its own, a bounded
// number behind the reading; tests choose, the scan's default is false.
bool LanesMeetEveryBlock();
void SetLanesMeetEveryBlockForTests(bool meet);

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
  lmx::MemoryUse m_use = lmx::CurrentMemoryUse();  // the maker's, for every lane
  std::vector<std::thread> m_threads;
};

// Lanes that each work through steps 0, 1, 2... in order on a thread of
// their own, as far as the steps handed out allow, none waiting for another:
// what one step costs one lane delays the others only by what the caller
// makes them wait for (it reuses a step's data once every lane is past it).
// A lane that ran out of steps sleeps until batch of them are handed out (or
// the end), so that waking it is not paid for every step.
class CStepLanes {
 public:
  // work(lane, step) runs every step on every lane, lanes numbered from 0.
  CStepLanes(unsigned lanes, std::function<void(unsigned, uint64_t)> work, uint64_t batch = 1);
  ~CStepLanes();  // Finish(), then waits for the lanes to end
  CStepLanes(const CStepLanes&) = delete;
  CStepLanes& operator=(const CStepLanes&) = delete;

  unsigned Count() const { return unsigned(m_threads.size()); }
  // The lanes may work on every step below count (never less than before).
  void Release(uint64_t count);
  // Steps below the answer are done on every lane.
  uint64_t Done() const;
  // Returns once Done() >= count, or, for a count never released, once
  // every step released is done. Before Finish, only for a count at least
  // batch - 1 below the last one released (a lane may sleep on the rest).
  void WaitDone(uint64_t count);
  // No step beyond those released: each lane ends when it is done with them.
  void Finish();

 private:
  void Run(unsigned lane);
  void Notify(std::condition_variable& cv);
  void Wake(unsigned lane);

  std::function<void(unsigned, uint64_t)> m_work;
  uint64_t m_batch;
  std::mutex m_lock;
  std::condition_variable m_progressed;
  std::atomic<uint64_t> m_count{0};
  std::atomic<bool> m_finished{false};
  std::atomic<uint64_t> m_callerWants{0};  // the count WaitDone waits for, 0 when none
  std::unique_ptr<std::atomic<uint64_t>[]> m_done;    // per lane: steps done
  std::unique_ptr<std::atomic<uint64_t>[]> m_wakeAt;  // per lane: count it sleeps for, 0 awake
  lmx::MemoryUse m_use = lmx::CurrentMemoryUse();
  // Each lane sleeps on a lock of its own: lanes woken at once do not then
  // queue for one lock.
  struct Sleep {
    std::mutex lock;
    std::condition_variable released;
  };
  std::unique_ptr<Sleep[]> m_sleep;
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
  lmx::MemoryUse m_use = lmx::CurrentMemoryUse();
  std::vector<std::thread> m_threads;
};
