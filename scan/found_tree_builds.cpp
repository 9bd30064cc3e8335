/*
 * Builds the trees of found partitions on worker threads while the calling thread takes them in
 * list order. Each partition gets a slot, and each collector in use gets a lane, normally with a
 * thread; the lane fills its slots under a shared lock, and Take waits for a slot, replays its
 * recorded reports and hands over the root. A partition's index depends on how many earlier builds
 * gave a tree, so lanes build with a guess, and Take renames or rebuilds a root whose guess was
 * wrong. Slots that no lane will fill are built on the calling thread.
 */
#include "scan/found_tree_builds.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"

namespace {

// A build's reports as it made them, steps in a row summed, kept until the
// calling thread passes them on.
struct Report {
  enum Kind { kBegin, kStep, kSetPos, kEnd } kind;
  std::string text;
  // The total for kBegin, the summed steps for kStep, the last position for kSetPos and 0 for
  // kEnd.
  int value;
};

// Stands in for the caller's progress on a lane's thread. Its answers come from the shared cancel
// flag alone, so a build learns of a cancel at its next report or CheckCancel.
class Recorder : public IDIRBuildCallback {
 public:
  Recorder(std::mutex* lock, const std::atomic<bool>* cancelled) : m_lock(lock), m_cancelled(cancelled) {}
  int Begin(const char* text, int total) override { return Add(Report::kBegin, text ? text : "", total); }
  int Step(int n) override { return Add(Report::kStep, std::string(), n); }
  int SetPos(int pos) override { return Add(Report::kSetPos, std::string(), pos); }
  int End() override { return Add(Report::kEnd, std::string(), 0); }
  int CheckCancel() override { return *m_cancelled ? -1 : 0; }
  // The reports not yet taken (under the lock).
  std::vector<Report> Take() { return std::move(m_reports); }

 private:
  int Add(Report::Kind kind, std::string text, int value) {
    {
      std::lock_guard<std::mutex> hold(*m_lock);
      Report* last = m_reports.empty() ? nullptr : &m_reports.back();
      // Step(1), Step(1), Step(3) leave one kStep of 5, and SetPos(10), SetPos(20) leave only 20.
      // A report of another kind in between keeps both, so the order survives.
      if (last && kind == Report::kStep && last->kind == Report::kStep)
        last->value += value;
      else if (last && kind == Report::kSetPos && last->kind == Report::kSetPos)
        last->value = value;
      else
        m_reports.push_back({kind, std::move(text), value});
    }
    return CheckCancel();
  }
  std::mutex* m_lock;
  const std::atomic<bool>* m_cancelled;
  std::vector<Report> m_reports;
};

// One partition's build. A lane builds with the index the partition gets when
// every tree before it is built; the caller renumbers the root when one was not.
struct Slot {
  IFileSystemSearchController* controller = nullptr;
  size_t lane = 0;
  // Counts each earlier partition that has a controller as a tree. With firstIndex 0, if partition
  // 0 has a controller but yields no tree, partition 1 carries guess 1 and is taken with index 0.
  int guess = 0;
  CFileSystemNode* root = nullptr;
  std::exception_ptr error;
  bool ready = false;
  std::unique_ptr<Recorder> recorder;  // with progress only
};

// The builds of one collector, in the list's order, on one thread.
struct Lane {
  IFileSystemSearchController* controller = nullptr;
  std::vector<size_t> slots;
  std::thread thread;
  bool stop = false;      // start no further build
  bool finished = false;  // the thread builds nothing more (or never ran)
};

class SideBySide {
 public:
  SideBySide(const SearchControllerList& list, const std::vector<CSearchedPartitionInfo*>& partitions,
             IStorageDevice* disk, int firstIndex, IDIRBuildCallback* progress = nullptr)
      : m_partitions(partitions), m_disk(disk), m_progress(progress), m_slots(partitions.size()) {
    int guess = firstIndex;
    for (size_t i = 0; i < partitions.size(); ++i) {
      Slot& s = m_slots[i];
      s.controller = FindBuildController(list, partitions[i]);
      if (!s.controller) continue;
      if (progress) s.recorder.reset(new Recorder(&m_lock, &m_cancelled));
      s.guess = guess++;
      size_t lane = 0;
      while (lane < m_lanes.size() && m_lanes[lane].controller != s.controller) ++lane;
      if (lane == m_lanes.size()) {
        m_lanes.emplace_back();
        m_lanes.back().controller = s.controller;
      }
      s.lane = lane;
      m_lanes[lane].slots.push_back(i);
    }
    // Threads start only once m_lanes is complete: each holds a reference to its lane, which a
    // later emplace_back could move.
    for (Lane& lane : m_lanes) {
      try {
        lane.thread = std::thread([this, &lane] { RunLane(lane); });
      } catch (const std::system_error&) {
        lane.finished = true;  // its trees are built by the caller
      }
    }
  }

  // The lanes are joined first, since they write the slots' roots; then the roots nobody took are
  // freed.
  ~SideBySide() {
    for (Lane& lane : m_lanes) StopLane(lane);
    for (Slot& s : m_slots) FreeFileTree(s.root);
  }

  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // The tree of partition i built with index built.
  CFileSystemNode* Take(size_t i, int built) {
    Slot& s = m_slots[i];
    if (!s.controller) return nullptr;
    Lane& lane = m_lanes[s.lane];
    for (;;) {
      std::unique_lock<std::mutex> hold(m_lock);
      // Without progress to pass on, the wait is one wait.
      if (!m_progress) {
        m_changed.wait(hold, [&] { return s.ready || lane.finished; });
        break;
      }
      // Wakes every 50 ms so that a long build's reports and a cancel get through before its tree
      // is ready.
      if (m_changed.wait_for(hold, std::chrono::milliseconds(50), [&] { return s.ready || lane.finished; })) break;
      // PassOn locks the same mutex, so it must be released before the call.
      hold.unlock();
      PassOn(s);
      if (m_cancelled) return nullptr;
    }
    PassOn(s);
    if (m_cancelled) return nullptr;
    // The lane ended without this slot, because its thread never started or was stopped for an
    // earlier rebuild; the caller's progress then hears the build directly.
    if (!s.ready) return Build(s, i, built, m_progress);
    if (s.error) {
      std::exception_ptr error = s.error;
      s.error = nullptr;
      std::rethrow_exception(error);
    }
    CFileSystemNode* root = s.root;
    s.root = nullptr;
    if (!root || s.guess == built || RenumberFoundRoot(root, s.guess, built)) return root;
    // A root this cannot renumber is built again with its own index, once its
    // collector builds nothing else.
    FreeFileTree(root);
    // Joins the collector's thread, so those of its slots not yet built are built later by the
    // calling thread.
    StopLane(lane);
    return Build(s, i, built, m_progress);
  }

  bool Cancelled() const { return m_cancelled; }

 private:
  CFileSystemNode* Build(Slot& s, size_t i, int index, IDIRBuildCallback* callback) {
    CFileSystemNode* root = nullptr;
    try {
      root = s.controller->BuildFileSystem(m_partitions[i], m_disk, index, callback);
    } catch (const std::bad_alloc&) {
      // Out before the build had a root to keep what it listed on.
      LogInfo("Not enough memory to list found volume %d.", index);
    }
    if (callback && callback == m_progress && callback->CheckCancel() == -1) m_cancelled = true;
    return root;
  }

  // The slot's reports so far, on the calling thread; a -1 cancels every build.
  void PassOn(Slot& s) {
    if (!m_progress || !s.recorder) return;
    std::vector<Report> reports;
    {
      // Only the taking is locked: the lane can go on recording while the progress calls run.
      std::lock_guard<std::mutex> hold(m_lock);
      reports = s.recorder->Take();
    }
    int answer = 0;
    for (const Report& r : reports) {
      int a = 0;
      switch (r.kind) {
        case Report::kBegin: a = m_progress->Begin(r.text.c_str(), r.value); break;
        case Report::kStep: a = m_progress->Step(r.value); break;
        case Report::kSetPos: a = m_progress->SetPos(r.value); break;
        case Report::kEnd: a = m_progress->End(); break;
      }
      if (a == -1) answer = -1;
    }
    if (m_progress->CheckCancel() == -1) answer = -1;
    if (answer == -1) m_cancelled = true;
  }

  void RunLane(Lane& lane) {
    // The EXT2 builders keep collected memory reachable from this stack.
    Ext2GcThreadScope gc;
    lmx::MemoryUseScope use(lmx::MemoryUse::kFoundTrees);
    for (size_t i : lane.slots) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        // Checked between builds only; the build under way ends by itself or through its
        // recorder's -1.
        if (lane.stop || m_cancelled) break;
      }
      Slot& s = m_slots[i];
      CFileSystemNode* root = nullptr;
      std::exception_ptr error;
      try {
        root = Build(s, i, s.guess, s.recorder.get());
      } catch (...) {
        // An exception leaving the thread function would end the process, so it is kept for Take
        // to rethrow.
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(m_lock);
      s.root = root;
      s.error = error;
      s.ready = true;
      m_changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // Reached after a break as well, so that Take does not wait for a slot that will never be
    // ready.
    lane.finished = true;
    m_changed.notify_all();
  }

  void StopLane(Lane& lane) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      lane.stop = true;
    }
    // Joined without the lock, which the lane needs to finish. A second call finds nothing to
    // join.
    if (lane.thread.joinable()) lane.thread.join();
  }

  const std::vector<CSearchedPartitionInfo*>& m_partitions;
  IStorageDevice* m_disk;
  IDIRBuildCallback* m_progress;
  std::atomic<bool> m_cancelled{false};
  std::vector<Slot> m_slots;
  std::vector<Lane> m_lanes;
  // Guards the slots' results, the lanes' stop and finished, and the recorders' reports.
  std::mutex m_lock;
  std::condition_variable m_changed;
};

}  // namespace

void BuildFileSystemsSideBySide(const SearchControllerList& list,
                                const std::vector<CSearchedPartitionInfo*>& partitions, IStorageDevice* disk,
                                int firstIndex, const std::function<void(size_t, CFileSystemNode*)>& take) {
  SideBySide builds(list, partitions, disk, firstIndex);
  int built = firstIndex;
  for (size_t i = 0; i < partitions.size(); ++i) {
    CFileSystemNode* root = builds.Take(i, built);
    if (root) ++built;
    take(i, root);
  }
}

bool BuildFileSystemsSideBySide(const SearchControllerList& list,
                                const std::vector<CSearchedPartitionInfo*>& partitions, IStorageDevice* disk,
                                int firstIndex, IDIRBuildCallback* progress,
                                const std::function<void(size_t, CFileSystemNode*)>& take) {
  SideBySide builds(list, partitions, disk, firstIndex, progress);
  int built = firstIndex;
  for (size_t i = 0; i < partitions.size(); ++i) {
    CFileSystemNode* root = builds.Take(i, built);
    if (builds.Cancelled()) {
      // A root comes with a cancel only when Take built it on this thread; take will not get it,
      // so it is freed here.
      FreeFileTree(root);
      return false;
    }
    if (root) ++built;
    take(i, root);
  }
  return true;
}

bool RenumberFoundRoot(CFileSystemNode* root, int builtIndex, int partitionIndex) {
  if (!root || !root->m_properties) return false;
  // Names count from 1, and the space stops index 0 from matching "12 rest", whose number merely
  // begins with 1.
  const std::string prefix = std::to_string(builtIndex + 1) + " ";
  const std::string name = root->m_properties->GetName();
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string renamed = std::to_string(partitionIndex + 1) + " " + name.substr(prefix.size());
  IFileProperties* p = root->m_properties;
  switch (p->GetPropertiesType()) {
    case FILE_PROPERTIES_NTFS:
      static_cast<CNTFSFileProperties*>(p)->SetName(renamed.c_str());
      return true;
    case FILE_PROPERTIES_FAT:
      static_cast<CFATFileProperties*>(p)->SetName(renamed.c_str());
      return true;
    case FILE_PROPERTIES_EXT2: static_cast<CExt2FileProperties*>(p)->SetName(renamed.c_str()); return true;
    default:
      return false;
  }
}
