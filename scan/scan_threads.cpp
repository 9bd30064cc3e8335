/*
 * Provides three ways to share out the scan's work among threads. One set of lanes runs a single
 * step together and meets at its end; another lets each lane walk a growing run of steps at its
 * own pace; the job pool runs independent jobs and tracks them by ticket. All three sleep on
 * condition variables, and a change that could end a sleep is paired with the sleeper's lock, so
 * that no wake-up falls between its check and its wait. The destructors let work already handed
 * out finish before they join.
 */
#include "scan/scan_threads.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<unsigned> g_testThreads{0};
}

unsigned ScanThreadCount() {
  const unsigned forced = g_testThreads.load();
  if (forced) return forced;
  const unsigned n = std::thread::hardware_concurrency();
  // The library may answer 0 when it cannot tell the processor count.
  return n ? n : 1;
}

void SetScanThreadCountForTests(unsigned count) { g_testThreads.store(count); }

namespace {
const int64_t kSideBySideSavingMicros = 100;
std::atomic<int64_t> g_saving{kSideBySideSavingMicros};
}  // namespace

namespace {
std::atomic<bool> g_meetEveryBlock{false};
}

bool LanesMeetEveryBlock() { return g_meetEveryBlock.load(); }
void SetLanesMeetEveryBlockForTests(bool meet) { g_meetEveryBlock.store(meet); }

int64_t SideBySideSavingMicros() { return g_saving.load(); }
void SetSideBySideSavingMicrosForTests(int64_t micros) {
  g_saving.store(micros < 0 ? kSideBySideSavingMicros : micros);
}

namespace {

// Waits awake, yielding the processor, until ready() or about 50 microseconds
// have passed; ready()'s last answer.
template <class Ready>
bool SpinFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (unsigned i = 0;; ++i) {
    if (ready()) return true;
    // The clock is read only on every 64th turn. The condition is asked once more after the
    // deadline, so a change that came just then still counts.
    if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return ready();
    std::this_thread::yield();
  }
}

}  // namespace

CWorkLanes::CWorkLanes(unsigned lanes) : m_count(lanes ? lanes : 1) {
  for (unsigned i = 1; i < m_count; ++i) m_threads.emplace_back([this, i] { Run(i); });
}

CWorkLanes::~CWorkLanes() {
  {
    // A lane tests m_stop under this lock before it sleeps; without the lock the notify could come
    // between its test and its wait and be lost.
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop.store(true);
  }
  m_go.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void CWorkLanes::Run(unsigned lane) {
  lmx::MemoryUseScope use(m_use);
  uint64_t seen = 0;
  for (;;) {
    auto started = [&] { return m_stop.load(std::memory_order_acquire) || m_round.load(std::memory_order_acquire) != seen; };
    if (!SpinFor(started)) {
      std::unique_lock<std::mutex> hold(m_lock);
      m_go.wait(hold, started);
    }
    if (m_stop.load()) return;
    // A lane cannot skip a round: the caller starts the next one only after m_busy has reached 0,
    // which needs this lane's decrement.
    seen = m_round.load(std::memory_order_acquire);
    (*m_step)(lane);
    if (m_busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock: the caller checks m_busy under it before it sleeps.
      std::lock_guard<std::mutex> hold(m_lock);
      m_done.notify_one();
    }
  }
}

void CWorkLanes::RunOnEach(const std::function<void(unsigned)>& step) {
  if (m_count > 1) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_step = &step;
      // The step and the count are written before the round is raised with release order, so a
      // lane that sees the new round sees both. With 4 lanes the count is 3, as the caller runs
      // lane 0 itself. Keeping only the address of step is enough because the caller stays here
      // until the lanes are done.
      m_busy.store(m_count - 1, std::memory_order_relaxed);
      m_round.fetch_add(1, std::memory_order_release);
    }
    m_go.notify_all();
  }
  step(0);
  if (m_count > 1) {
    auto done = [&] { return m_busy.load(std::memory_order_acquire) == 0; };
    if (!SpinFor(done)) {
      std::unique_lock<std::mutex> hold(m_lock);
      m_done.wait(hold, done);
    }
  }
}

CStepLanes::CStepLanes(unsigned lanes, std::function<void(unsigned, uint64_t)> work, uint64_t batch)
    : m_work(std::move(work)),
      m_batch(batch ? batch : 1),
      m_done(new std::atomic<uint64_t>[lanes ? lanes : 1]),
      m_wakeAt(new std::atomic<uint64_t>[lanes ? lanes : 1]),
      m_sleep(new Sleep[lanes ? lanes : 1]) {
  if (!lanes) lanes = 1;
  // Filled before any thread starts: a zero stored later could wipe the mark of a lane already
  // asleep, and Release would then not wake it.
  for (unsigned i = 0; i < lanes; ++i) {
    m_done[i].store(0);
    m_wakeAt[i].store(0);
  }
  for (unsigned i = 0; i < lanes; ++i) m_threads.emplace_back([this, i] { Run(i); });
}

CStepLanes::~CStepLanes() {
  Finish();
  for (std::thread& t : m_threads) t.join();
}

// A sleeper posts what it waits for, then checks its condition under the
// lock (all in the one order of sequentially consistent operations): a
// change made before the poster looks is seen by the sleeper's check, or
// the poster sees what it waits for and wakes it through the lock.
void CStepLanes::Notify(std::condition_variable& cv) {
  { std::lock_guard<std::mutex> hold(m_lock); }
  cv.notify_all();
}

void CStepLanes::Wake(unsigned lane) {
  { std::lock_guard<std::mutex> hold(m_sleep[lane].lock); }
  m_sleep[lane].released.notify_one();
}

void CStepLanes::Release(uint64_t count) {
  if (count <= m_count.load()) return;
  m_count.store(count);
  for (size_t i = 0; i < m_threads.size(); ++i) {
    // With a batch of 4, a lane that ran out at step 10 posts 14: Release(12) lets it sleep on,
    // Release(14) wakes it.
    const uint64_t at = m_wakeAt[i].load();
    if (at && count >= at) Wake(unsigned(i));
  }
}

void CStepLanes::Finish() {
  m_finished.store(true);
  for (size_t i = 0; i < m_threads.size(); ++i) Wake(unsigned(i));
}

uint64_t CStepLanes::Done() const {
  // The slowest lane decides: lanes at 7, 5 and 9 give 5.
  uint64_t least = ~0ULL;
  for (size_t i = 0; i < m_threads.size(); ++i) {
    const uint64_t d = m_done[i].load();
    if (d < least) least = d;
  }
  return m_threads.empty() ? m_count.load() : least;
}

void CStepLanes::WaitDone(uint64_t count) {
  // Steps never released would never be done, so the wait is cut to those that were.
  if (count > m_count.load()) count = m_count.load();
  if (count == 0 || Done() >= count) return;
  std::unique_lock<std::mutex> hold(m_lock);
  // There is one such mark, so one caller may wait at a time. It is set before Done() is looked
  // at, while a lane stores its progress before reading the mark.
  m_callerWants.store(count);
  m_progressed.wait(hold, [&] { return Done() >= count; });
  m_callerWants.store(0);
}

void CStepLanes::Run(unsigned lane) {
  lmx::MemoryUseScope use(m_use);
  for (uint64_t step = 0;; ++step) {
    if (step >= m_count.load() && !m_finished.load()) {
      // Out of steps: sleep until a batch of them is there.
      std::unique_lock<std::mutex> hold(m_sleep[lane].lock);
      m_wakeAt[lane].store(step + m_batch);
      m_sleep[lane].released.wait(hold, [&] { return m_count.load() >= step + m_batch || m_finished.load(); });
      m_wakeAt[lane].store(0);
    }
    // The count is read afresh, so steps released before Finish still run. A lane asleep at step
    // 10 with 12 released does 10 and 11, then ends.
    if (step >= m_count.load()) return;  // finished, and no step left
    m_work(lane, step);
    m_done[lane].store(step + 1);
    const uint64_t wants = m_callerWants.load();
    if (wants && step + 1 >= wants) Notify(m_progressed);
  }
}

CJobPool::CJobPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i)
    m_threads.emplace_back([this] { Run(); });
}

CJobPool::~CJobPool() {
  // Must come before m_stop is set; this thread helps to empty the queue meanwhile.
  WaitAll();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
}

uint64_t CJobPool::Submit(std::function<void()> job) {
  if (m_threads.empty()) {
    try {
      job();
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // The job has already run, so its ticket counts as done at once: the first gives m_submitted 1
    // and m_doneBelow 2.
    m_doneBelow = ++m_submitted + 1;
    return m_submitted;
  }
  uint64_t ticket;
  {
    // Number, queue entry and flag change under one lock, which keeps the queue in ticket order
    // and each flag at index ticket - m_doneBelow.
    std::lock_guard<std::mutex> hold(m_lock);
    ticket = ++m_submitted;
    m_queue.emplace_back(ticket, std::move(job));
    m_doneWindow.push_back(false);
  }
  m_work.notify_one();
  return ticket;
}

void CJobPool::Finish(uint64_t ticket) {
  // Under the lock.
  m_doneWindow[size_t(ticket - m_doneBelow)] = true;
  bool moved = false;
  // Jobs may end out of order. If 2 ends before 1, m_doneBelow stays 1; when 1 ends, both flags go
  // and it becomes 3.
  while (!m_doneWindow.empty() && m_doneWindow.front()) {
    m_doneWindow.pop_front();
    ++m_doneBelow;
    moved = true;
  }
  if (moved) m_finished.notify_all();
}

void CJobPool::RunOne(std::pair<uint64_t, std::function<void()>>& job) {
  try {
    job.second();
  } catch (...) {
    // A job answers for its own failures; one that throws is only done.
  }
  std::lock_guard<std::mutex> hold(m_lock);
  Finish(job.first);
}

void CJobPool::Run() {
  lmx::MemoryUseScope use(m_use);
  for (;;) {
    std::pair<uint64_t, std::function<void()>> job;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_work.wait(hold, [&] { return m_stop || !m_queue.empty(); });
      // An empty queue here means m_stop was set; while jobs remain, a stop does not end the
      // thread.
      if (m_queue.empty()) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    RunOne(job);
  }
}

void CJobPool::WaitFor(uint64_t ticket) {
  std::unique_lock<std::mutex> hold(m_lock);
  while (m_doneBelow <= ticket) {
    // A job still queued is run here rather than waited for.
    if (!m_queue.empty() && m_queue.front().first <= ticket) {
      std::pair<uint64_t, std::function<void()>> job = std::move(m_queue.front());
      m_queue.pop_front();
      // RunOne takes m_lock itself to record the end, so holding it here would deadlock.
      hold.unlock();
      RunOne(job);
      hold.lock();
      continue;
    }
    // What is still missing up to ticket is now running on other threads.
    m_finished.wait(hold);
  }
}
