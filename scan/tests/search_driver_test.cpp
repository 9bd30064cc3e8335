#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <functional>
#include <initializer_list>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scan/intelligent_search_controller.h"
#include "scan/scan_threads.h"
#include "scan/tests/scan_test_util.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

struct Block {
  uint64_t first, count;
};

class FakeCollector : public IFileSystemSearchController {
 public:
  explicit FakeCollector(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
  void SetDevice(IStorageDevice* d) override {
    device = d;
    m_log->push_back(m_name + " SetDevice");
  }
  void SetBlockSectors(uint32_t n) override {
    blockSectors = n;
    m_log->push_back(m_name + " SetBlockSectors");
  }
  void BeginSearch() override { m_log->push_back(m_name + " BeginSearch"); }
  void EndSearch() override { m_log->push_back(m_name + " EndSearch"); }
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override {
    blocks.push_back(Block{first, count});
    threads.push_back(std::this_thread::get_id());
    if (meeting) meeting(first);
    // The block must be readable through the device it was given.
    if (readBlock) {
      std::vector<uint8_t> buf(static_cast<size_t>(count) * 512);
      readsOk = readsOk && device->ReadSectors(buf.data(), first, count);
    }
    stats->FATBootRecords++;
    stats->BlockCounters[0] += 5;
    stats->BlockCounters[2] += 1;
    if (throwAt == static_cast<int64_t>(first)) throw std::runtime_error("bad block");
    return TRUE;
  }
  void CollectPartitions(SearchedPartitionList&) override {}
  void SetResultTarget(CRawFileInfoContainer* c) override { target = c; }
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return 9; }

  IStorageDevice* device = nullptr;
  uint32_t blockSectors = 0;
  std::vector<Block> blocks;
  std::vector<std::thread::id> threads;  // the thread of each block
  std::function<void(uint64_t)> meeting;  // called with each block's first sector
  int64_t throwAt = -1;
  bool readBlock = true;
  bool readsOk = true;
  CRawFileInfoContainer* target = nullptr;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

class RecordingCallback : public IIntelligentSearchCallback {
 public:
  void SetProgress(uint64_t p) override { progress.push_back(p); }
  void SetRange(uint64_t s, uint64_t e) override {
    rangeStart = s;
    rangeEnd = e;
    ++ranges;
  }
  int IsCancelled() override { return cancelAfter >= 0 && static_cast<int>(progress.size()) >= cancelAfter; }
  int PumpMessages() override {
    ++pumps;
    return 0;
  }
  void GetStatistics(SearchStats*) override {}
  void SetStatistics(const SearchStats* s) override { last = *s; }
  void SetKindCounts(const SearchKindCounts& k) override { kinds = k; }
  std::vector<uint64_t> progress;
  uint64_t rangeStart = 99, rangeEnd = 99;
  int ranges = 0, pumps = 0, cancelAfter = -1;
  alignas(8) SearchStats last{};
  SearchKindCounts kinds;
};

TEST(SearchStatsTest, IsA128ByteRecordOfSixteenCounters) {
  static_assert(sizeof(SearchStats) == 128, "size");
  SearchStats s{};
  s.BlockCounters[7] = 1;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&s.BlockCounters[7]) - reinterpret_cast<uint8_t*>(&s), 120);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&s.TotalFilesFound) - reinterpret_cast<uint8_t*>(&s), 56);
}

// The scan's thread count for one test, the lanes meeting at every block
// (every block side by side however little it costs) or each lane at its
// own pace; the processor count and the defaults afterwards.
class ScopedScanThreads {
 public:
  explicit ScopedScanThreads(unsigned n, bool meet = true) {
    SetScanThreadCountForTests(n);
    SetSideBySideSavingMicrosForTests(0);
    SetLanesMeetEveryBlockForTests(meet);
  }
  ~ScopedScanThreads() {
    SetScanThreadCountForTests(0);
    SetSideBySideSavingMicrosForTests(-1);
    SetLanesMeetEveryBlockForTests(false);
  }
};
// A device whose blocks each hold a byte of data: the scan hands every block
// to the collectors on its own (a window of zeros would go in a run).
void PutDataInEveryBlock(MemoryDevice* dev) {
  for (uint64_t s = 0; s < dev->GetTotalSectors(); s += 1000) dev->Sector(s)[100] = 1;
}

// One thread (every collector on the driver's), fewer lanes than collectors,
// and more threads than collectors.
const unsigned kThreadCounts[] = {1, 2, 8};
// The lanes meeting at every block, and each at its own pace.
const bool kMeetings[] = {true, false};

TEST(SearchDriverTest, BlocksOfAThousandSectorsAndTheCallOrder) {
 for (bool meet : kMeetings)
 for (unsigned threads : kThreadCounts) {
  SCOPED_TRACE(threads);
  SCOPED_TRACE(meet ? "meeting" : "own pace");
  ScopedScanThreads scoped(threads, meet);
  struct Case {
    uint64_t sectors;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {0, {}},
      {1000, {{0, 1000}}},
      {2500, {{0, 1000}, {1000, 1000}, {2000, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    MemoryDevice dev(c.sectors);
    PutDataInEveryBlock(&dev);
    std::vector<std::string> log;
    FakeCollector a(&log, "a"), b(&log, "b");
    RecordingCallback cb;
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    driver.AddController(&a);
    driver.AddController(&b);
    ASSERT_TRUE(driver.Search(&cb));
    EXPECT_TRUE(driver.IsDone());
    ASSERT_EQ(a.blocks.size(), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(a.blocks[i].first, c.blocks[i].first);
      EXPECT_EQ(a.blocks[i].count, c.blocks[i].count);
    }
    EXPECT_EQ(b.blocks.size(), c.blocks.size());
    EXPECT_TRUE(a.readsOk);
    EXPECT_EQ(a.blockSectors, 1000u);
    EXPECT_NE(a.device, &dev);  // the driver's read-window cache
    const std::vector<std::string> head = {"a SetDevice", "b SetDevice", "a SetBlockSectors",
                                           "b SetBlockSectors", "a BeginSearch", "b BeginSearch"};
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), head);
    EXPECT_EQ(log[log.size() - 2], "a EndSearch");
    EXPECT_EQ(log.back(), "b EndSearch");
    EXPECT_EQ(cb.ranges, 1);
    EXPECT_EQ(cb.rangeStart, 0u);
    EXPECT_EQ(cb.rangeEnd, c.blocks.size());
    std::vector<uint64_t> positions;
    for (size_t i = 0; i < c.blocks.size(); ++i) positions.push_back(i);
    EXPECT_EQ(cb.progress, positions);
    EXPECT_EQ(cb.pumps, static_cast<int>(c.blocks.size()));
    EXPECT_EQ(driver.Stats().FATBootRecords, static_cast<int64_t>(2 * c.blocks.size()));
    if (!c.blocks.empty()) {
      // Block counters 0, 1, 3, 6 and 7 are zeroed before every block; 2 is not.
      EXPECT_EQ(cb.last.BlockCounters[0], 10);
      EXPECT_EQ(cb.last.BlockCounters[2], static_cast<int64_t>(2 * c.blocks.size()));
    }
  }
 }
}

TEST(SearchDriverTest, CancelBeforeTheFirstBlockStillEndsEveryCollector) {
 for (bool meet : kMeetings)
 for (unsigned threads : kThreadCounts) {
  SCOPED_TRACE(threads);
  SCOPED_TRACE(meet ? "meeting" : "own pace");
  ScopedScanThreads scoped(threads, meet);
  MemoryDevice dev(2500);
  PutDataInEveryBlock(&dev);
  std::vector<std::string> log;
  FakeCollector a(&log, "a"), b(&log, "b");
  RecordingCallback cb;
  cb.cancelAfter = 0;
  CIntelligentSearchController driver;
  driver.SetDevice(&dev);
  driver.AddController(&a);
  driver.AddController(&b);
  ASSERT_TRUE(driver.Search(&cb));
  EXPECT_TRUE(a.blocks.empty());
  EXPECT_EQ(log[log.size() - 2], "a EndSearch");
  EXPECT_EQ(log.back(), "b EndSearch");
 }
}

// Scans dev with the collectors, in this order; the driver's statistics.
SearchStats Scan(IStorageDevice* dev, std::initializer_list<IFileSystemSearchController*> collectors,
                 IIntelligentSearchCallback* cb) {
  CIntelligentSearchController driver;
  driver.SetDevice(dev);
  for (IFileSystemSearchController* c : collectors) driver.AddController(c);
  EXPECT_TRUE(driver.Search(cb));
  EXPECT_TRUE(driver.IsDone());
  return driver.Stats();
}

TEST(SearchDriverTest, CancelAfterSomeBlocksStopsEveryCollectorAtTheSameBlock) {
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    ScopedScanThreads scoped(threads);
    MemoryDevice dev(9000);
    PutDataInEveryBlock(&dev);
    std::vector<std::string> log;
    FakeCollector a(&log, "a"), b(&log, "b"), c(&log, "c");
    RecordingCallback cb;
    cb.cancelAfter = 4;
    Scan(&dev, {&a, &b, &c}, &cb);
    for (FakeCollector* x : {&a, &b, &c}) EXPECT_EQ(x->blocks.size(), 4u);
    EXPECT_EQ(cb.last.FATBootRecords, 12);
    EXPECT_EQ(log.back(), "c EndSearch");
  }
}

// At their own pace the lanes may be some blocks past the one the progress
// has told when the cancel comes: every collector still stops at the same
// block, at most the lag past it, and the progress and statistics tell
// every block the collectors saw.
TEST(SearchDriverTest, CancelAtTheLanesPaceStopsEveryCollectorAtTheSameBlock) {
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    ScopedScanThreads scoped(threads, false);
    const uint64_t blocks = 4 + 3 * CIntelligentSearchController::kLaneLagBlocks;
    MemoryDevice dev(blocks * 1000);
    PutDataInEveryBlock(&dev);
    std::vector<std::string> log;
    FakeCollector a(&log, "a"), b(&log, "b"), c(&log, "c");
    RecordingCallback cb;
    cb.cancelAfter = 4;
    Scan(&dev, {&a, &b, &c}, &cb);
    const size_t seen = a.blocks.size();
    EXPECT_GE(seen, 4u);
    EXPECT_LE(seen, 4u + CIntelligentSearchController::kLaneLagBlocks);
    if (threads == 1) {
      EXPECT_EQ(seen, 4u);
    }
    for (FakeCollector* x : {&a, &b, &c}) {
      ASSERT_EQ(x->blocks.size(), seen);
      for (size_t k = 0; k < seen; ++k) EXPECT_EQ(x->blocks[k].first, 1000 * k);
    }
    EXPECT_EQ(cb.progress.size(), seen);
    EXPECT_EQ(cb.last.FATBootRecords, int64_t(3 * seen));
    EXPECT_EQ(log.back(), "c EndSearch");
  }
}

// At their own pace no lane waits for the others at a block: one collector
// held in its first block until another has gone on through several, and the
// one ahead never more than the lag past the one behind. Each reads its own
// block's bytes through the device it was given.
TEST(SearchDriverTest, LanesAtTheirOwnPaceGoOnWithoutTheOthersUpToTheLag) {
  for (unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    ScopedScanThreads scoped(threads, false);
    const uint64_t lag = CIntelligentSearchController::kLaneLagBlocks;
    const uint64_t blocks = 3 * lag;
    MemoryDevice dev(blocks * 1000);
    PutDataInEveryBlock(&dev);
    for (uint64_t s = 0; s < blocks * 1000; ++s) std::memset(dev.Sector(s), int(s % 251), 512);
    std::vector<std::string> log;
    FakeCollector slow(&log, "slow"), fast(&log, "fast");
    std::atomic<uint64_t> slowDone{0}, fastDone{0};
    std::atomic<int64_t> mostAhead{0};
    std::atomic<bool> bytesRight{true}, wentOn{false};
    auto check = [&](FakeCollector* x, uint64_t first) {
      std::vector<uint8_t> buf(1000 * 512);
      if (!x->device->ReadSectors(buf.data(), first, 1000)) bytesRight = false;
      for (uint64_t i = 0; i < 1000; i += 97)
        if (buf[size_t(i) * 512 + 11] != uint8_t((first + i) % 251)) bytesRight = false;
    };
    slow.readBlock = fast.readBlock = false;
    slow.meeting = [&](uint64_t first) {
      check(&slow, first);
      if (first == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fastDone.load() < lag / 2 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wentOn = fastDone.load() >= lag / 2;
      }
      slowDone = first / 1000 + 1;
    };
    fast.meeting = [&](uint64_t first) {
      check(&fast, first);
      const int64_t ahead = int64_t(first / 1000 + 1) - int64_t(slowDone.load());
      if (ahead > mostAhead.load()) mostAhead = ahead;
      fastDone = first / 1000 + 1;
    };
    RecordingCallback cb;
    Scan(&dev, {&slow, &fast}, &cb);
    EXPECT_TRUE(wentOn);
    EXPECT_TRUE(bytesRight);
    EXPECT_LE(mostAhead.load(), int64_t(lag));
    EXPECT_EQ(slow.blocks.size(), blocks);
    EXPECT_EQ(fast.blocks.size(), blocks);
    std::vector<uint64_t> positions;
    for (uint64_t i = 0; i < blocks; ++i) positions.push_back(i);
    EXPECT_EQ(cb.progress, positions);
    EXPECT_EQ(cb.last.FATBootRecords, int64_t(2 * blocks));
  }
}

// Collectors work on a block side by side: one that throws loses that block
// for itself alone; the others, before or behind it, still see it, and the
// statistics it counted before throwing stay.
TEST(SearchDriverTest, ACollectorThatThrowsCostsTheBlockOnlyItself) {
  for (bool meet : kMeetings)
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    SCOPED_TRACE(meet ? "meeting" : "own pace");
    ScopedScanThreads scoped(threads, meet);
    MemoryDevice dev(3000);
    PutDataInEveryBlock(&dev);
    std::vector<std::string> log;
    FakeCollector a(&log, "a"), b(&log, "b"), c(&log, "c");
    b.throwAt = 1000;
    RecordingCallback cb;
    const SearchStats stats = Scan(&dev, {&a, &b, &c}, &cb);
    for (FakeCollector* x : {&a, &b, &c}) {
      ASSERT_EQ(x->blocks.size(), 3u);
      for (uint64_t k = 0; k < 3; ++k) EXPECT_EQ(x->blocks[k].first, 1000 * k);
    }
    EXPECT_EQ(stats.FATBootRecords, 9);
    EXPECT_EQ(cb.progress.size(), 3u);
  }
}

// Every collector works on its blocks in disk order on one thread of its own
// (as many as the threads allow), and the collectors of one block meet: no
// collector waits for another to finish the block.
TEST(SearchDriverTest, CollectorsWorkOnABlockSideBySideEachOnItsOwnThread) {
 for (bool meeting : kMeetings) {
  SCOPED_TRACE(meeting ? "meeting" : "own pace");
  ScopedScanThreads scoped(8, meeting);
  MemoryDevice dev(5000);
  PutDataInEveryBlock(&dev);
  std::vector<std::string> log;
  FakeCollector a(&log, "a"), b(&log, "b"), c(&log, "c");
  std::mutex lock;
  std::condition_variable arrived;
  std::map<uint64_t, int> present;
  bool allMet = true;
  auto meet = [&](uint64_t first) {
    std::unique_lock<std::mutex> hold(lock);
    ++present[first];
    arrived.notify_all();
    // Each waits until all three are inside the same block.
    if (!arrived.wait_for(hold, std::chrono::seconds(20), [&] { return present[first] == 3; })) allMet = false;
  };
  a.meeting = b.meeting = c.meeting = meet;
  const SearchStats stats = Scan(&dev, {&a, &b, &c}, nullptr);
  EXPECT_TRUE(allMet);
  std::set<std::thread::id> ids;
  for (FakeCollector* x : {&a, &b, &c}) {
    ASSERT_EQ(x->blocks.size(), 5u);
    for (uint64_t k = 0; k < 5; ++k) EXPECT_EQ(x->blocks[k].first, 1000 * k);
    EXPECT_EQ(std::set<std::thread::id>(x->threads.begin(), x->threads.end()).size(), 1u);
    ids.insert(x->threads[0]);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(stats.FATBootRecords, 15);
 }
}

// Blocks that cost the collectors little are not worth meeting the lanes:
// they go to the collectors one after the other on the driver's thread, and
// once the collectors work longer on each, side by side.
TEST(SearchDriverTest, CheapBlocksGoToTheCollectorsInTurnCostlyOnesSideBySide) {
  SetScanThreadCountForTests(4);
  SetLanesMeetEveryBlockForTests(true);
  SetSideBySideSavingMicrosForTests(3000);  // well above what reading a block costs here
  MemoryDevice dev(60000);
  PutDataInEveryBlock(&dev);
  std::vector<std::string> log;
  FakeCollector a(&log, "a"), b(&log, "b"), c(&log, "c");
  const uint64_t costlyFrom = 30000;
  auto work = [&](uint64_t first) {
    if (first >= costlyFrom) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  a.meeting = b.meeting = c.meeting = work;
  for (FakeCollector* x : {&a, &b, &c}) x->readBlock = false;  // nothing but the work above
  const SearchStats stats = Scan(&dev, {&a, &b, &c}, nullptr);
  SetScanThreadCountForTests(0);
  SetLanesMeetEveryBlockForTests(false);
  SetSideBySideSavingMicrosForTests(-1);
  for (FakeCollector* x : {&a, &b, &c}) {
    ASSERT_EQ(x->blocks.size(), 60u);
    for (uint64_t k = 0; k < 60; ++k) EXPECT_EQ(x->blocks[k].first, 1000 * k);
  }
  // The cheap half on one thread for all three; the end of the costly half
  // on three threads.
  std::set<std::thread::id> cheap, costly;
  for (FakeCollector* x : {&a, &b, &c}) {
    cheap.insert(x->threads.begin(), x->threads.begin() + 30);
    costly.insert(x->threads.begin() + 50, x->threads.end());
  }
  EXPECT_EQ(cheap.size(), 1u);
  EXPECT_EQ(costly.size(), 3u);
  EXPECT_EQ(stats.FATBootRecords, 180);
}

// Jobs are done by ticket: waiting for one waits for every job given before
// it, runs those still queued on the waiting thread, and a job that throws
// is done all the same. With no thread, a job runs at once.
TEST(ScanThreadsTest, JobsAreDoneInTicketOrderAndAWaiterHelps) {
  for (unsigned threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    CJobPool pool(threads);
    std::mutex lock;
    std::condition_variable release;
    bool go = threads == 0;
    std::atomic<int> done{0};
    std::atomic<bool> started{false};
    std::set<std::thread::id> ran;
    const uint64_t first = pool.Submit([&] {
      started = true;
      std::unique_lock<std::mutex> hold(lock);
      release.wait_for(hold, std::chrono::seconds(20), [&] { return go; });
      ++done;
    });
    EXPECT_EQ(first, 1u);
    uint64_t last = 0;
    for (int k = 0; k < 20; ++k)
      last = pool.Submit([&, k] {
        {
          std::lock_guard<std::mutex> hold(lock);
          ran.insert(std::this_thread::get_id());
        }
        ++done;
        if (k == 3) throw std::runtime_error("job");
      });
    EXPECT_EQ(last, 21u);
    if (threads == 1) {
      // The one thread is held by the first job: the waiter runs the rest.
      for (int i = 0; i < 2000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::thread::id waiterId;
      std::thread waiter([&] {
        waiterId = std::this_thread::get_id();
        pool.WaitFor(last);
      });
      for (int i = 0; i < 2000 && done.load() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(done.load(), 20);
      {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
        release.notify_all();
      }
      waiter.join();
      EXPECT_EQ(ran, std::set<std::thread::id>({waiterId}));
    } else {
      std::lock_guard<std::mutex> hold(lock);
      go = true;
      release.notify_all();
    }
    pool.WaitFor(last);
    EXPECT_EQ(done.load(), 21);
  }
}

// Step lanes: every lane does every step released, in order, on a thread of
// its own; WaitDone returns once all lanes are past the count, also while a
// lane that ran out of steps sleeps for a batch; Finish ends the lanes once
// they are done with what was released, however it was handed out.
TEST(ScanThreadsTest, StepLanesDoEveryStepInOrderEachOnItsThread) {
  struct Case {
    unsigned lanes;
    uint64_t batch, steps, handOut;  // steps released handOut at a time
  };
  const Case cases[] = {{1, 1, 40, 1}, {3, 1, 40, 1}, {3, 4, 41, 1}, {3, 4, 41, 7}, {8, 16, 100, 3}, {2, 4, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lanes * 1000 + c.batch);
    std::mutex lock;
    std::vector<std::vector<uint64_t>> seen(c.lanes);
    std::vector<std::set<std::thread::id>> ids(c.lanes);
    bool early = false;  // a step started before it was released
    std::atomic<uint64_t> released{0};
    CStepLanes lanes(c.lanes, [&](unsigned lane, uint64_t step) {
      std::lock_guard<std::mutex> hold(lock);
      if (step >= released.load()) early = true;
      seen[lane].push_back(step);
      ids[lane].insert(std::this_thread::get_id());
    }, c.batch);
    EXPECT_EQ(lanes.Count(), c.lanes);
    for (uint64_t r = 0; r < c.steps;) {
      r = r + c.handOut < c.steps ? r + c.handOut : c.steps;
      released = r;
      lanes.Release(r);
      if (r >= c.batch) {
        lanes.WaitDone(r - c.batch + 1);
        EXPECT_GE(lanes.Done(), r - c.batch + 1);
      }
    }
    lanes.Finish();
    lanes.WaitDone(c.steps + 5);  // more than was released: every step released
    EXPECT_EQ(lanes.Done(), c.steps);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_FALSE(early);
    std::vector<uint64_t> all;
    for (uint64_t k = 0; k < c.steps; ++k) all.push_back(k);
    std::set<std::thread::id> threads;
    for (unsigned l = 0; l < c.lanes; ++l) {
      EXPECT_EQ(seen[l], all);
      if (c.steps) {
        EXPECT_EQ(ids[l].size(), 1u);
        threads.insert(*ids[l].begin());
      }
    }
    if (c.steps) {
      EXPECT_EQ(threads.size(), size_t(c.lanes));
    }
  }
}

// A counter one collector sets (rather than adds to) ends as that collector
// set it, whatever the others add elsewhere.
TEST(SearchDriverTest, StatisticsOfTheCollectorsAddUpAsIfEachWorkedAlone) {
  class Setter : public FakeCollector {
   public:
    using FakeCollector::FakeCollector;
    BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override {
      stats->BlockCounters[5] = int64_t(first / 1000) + 100;
      stats->NTFSFileRecords += 2;
      (void)count;
      return TRUE;
    }
  };
  for (bool meet : kMeetings)
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    SCOPED_TRACE(meet ? "meeting" : "own pace");
    ScopedScanThreads scoped(threads, meet);
    MemoryDevice dev(4000);
    PutDataInEveryBlock(&dev);
    std::vector<std::string> log;
    FakeCollector a(&log, "a"), c(&log, "c");
    Setter s(&log, "s");
    RecordingCallback cb;
    Scan(&dev, {&a, &s, &c}, &cb);
    EXPECT_EQ(cb.last.BlockCounters[5], 103);
    EXPECT_EQ(cb.last.NTFSFileRecords, 8);
    EXPECT_EQ(cb.last.FATBootRecords, 8);
    EXPECT_EQ(cb.last.BlockCounters[0], 10);
    EXPECT_EQ(cb.last.BlockCounters[2], 8);
  }
}

// The ext and exFAT collectors' counts reach the dialog beside the record:
// a 32 MiB ext4 volume of 1 KiB blocks has four groups, the superblock and
// its table in groups 0, 1 and 3; an exFAT volume has its main and backup
// boot regions and an entry set for each name The Sleuth Kit lists in it.
TEST(SearchDriverTest, ExtAndExfatCountsReachTheCallback) {
  SCAN_NEEDS_FIXTURES("names-ext4.img", "names-exfat.img");
  for (unsigned threads : {1u, 2u}) {
    ScopedScanThreads scoped(threads, false);
    RecordingCallback ext;
    {
      CImageFileDevice device(lmxtest::FixturePath("names-ext4.img").c_str());
      std::unique_ptr<IFileSystemSearchController> c(NewSearchControllerOfKind(SEARCH_CONTROLLER_EXT2));
      CIntelligentSearchController driver;
      driver.SetDevice(&device);
      driver.AddController(c.get());
      driver.Search(&ext);
      SearchedPartitionList found;
      c->CollectPartitions(found);
      for (CSearchedPartitionInfo* p : found) delete p;
    }
    EXPECT_EQ(3, ext.kinds.EXTSuperblocks);
    EXPECT_EQ(3, ext.kinds.EXTGroupTables);
    EXPECT_EQ(0, ext.kinds.EXFATBootRegions);

    RecordingCallback exfat;
    {
      CImageFileDevice device(lmxtest::FixturePath("names-exfat.img").c_str());
      std::unique_ptr<IFileSystemSearchController> c(NewSearchControllerOfKind(SEARCH_CONTROLLER_EXFAT));
      CIntelligentSearchController driver;
      driver.SetDevice(&device);
      driver.AddController(c.get());
      driver.Search(&exfat);
    }
    int listed = 0;
    const std::vector<uint8_t> fls = lmxtest::ReadFileBytes(lmxtest::FixturePath("names-exfat.img.fls"));
    std::string text(fls.begin(), fls.end());
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t tab = line.rfind('\t');
      if (tab != std::string::npos && line.compare(tab + 1, 1, "$") != 0 &&
          line.find("(Volume Label Entry)") == std::string::npos)
        ++listed;
      at = end + 1;
    }
    EXPECT_EQ(2, exfat.kinds.EXFATBootRegions);
    // The collector reads a sector at a time: a set that crosses into the
    // next sector (the two of 19 entries for 255-character names, and a
    // few of the six-entry folders) is no set of either.
    EXPECT_LE(exfat.kinds.EXFATEntrySets, listed);
    EXPECT_GE(exfat.kinds.EXFATEntrySets, listed - 6);
    EXPECT_EQ(0, exfat.kinds.EXTSuperblocks);
    std::printf("ext4: %lld superblocks, %lld group tables; exFAT: %lld boot regions, %lld entry sets (%d listed)\n",
                static_cast<long long>(ext.kinds.EXTSuperblocks), static_cast<long long>(ext.kinds.EXTGroupTables),
                static_cast<long long>(exfat.kinds.EXFATBootRegions),
                static_cast<long long>(exfat.kinds.EXFATEntrySets), listed);
  }
}

TEST(SearchDriverTest, ResultTargetAndTreeBuildGoToTheRightCollectors) {
  std::vector<std::string> log;
  FakeCollector a(&log, "a");
  CRawFileInfoContainer hits;
  SearchControllerList list = {&a, nullptr};
  SetControllersResultTarget(list, &hits);
  EXPECT_EQ(a.target, &hits);

  scantest::Collectors cs;
  SearchControllerList all = cs.List();
  EXPECT_TRUE(cs.fat.AcceptsFileSystemType(FS_FAT16));
  EXPECT_TRUE(cs.ntfs.AcceptsFileSystemType(FS_NTFS));
  EXPECT_TRUE(cs.ext2.AcceptsFileSystemType(FS_EXT3));
  EXPECT_FALSE(cs.ext2.AcceptsFileSystemType(FS_NTFS));
  CSearchedPartitionInfo p;
  p.m_nFileSystemType = FS_NTFS;
  // The trees are not built yet: the accepting collector answers null.
  EXPECT_EQ(BuildFileSystemWithControllers(all, &p, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(cs.fat.GetControllerKind(), 1);
  EXPECT_EQ(cs.ntfs.GetControllerKind(), 0);
  EXPECT_EQ(cs.ext2.GetControllerKind(), 3);
}

DWORD g_now = 0;
std::vector<std::string> g_out;
DWORD FakeTick() { return g_now; }
void FakeOutput(const char* s) { g_out.push_back(s); }

TEST(SectorElapsedTraceTest, WritesOnlyAboveThirtyMilliseconds) {
  SectorElapsedTrace::SetHooksForTests(FakeTick, FakeOutput);
  g_out.clear();
  for (DWORD ms : {30u, 31u}) {
    g_now = 0xFFFFFFF0u;  // the count wraps: unsigned arithmetic
    SectorElapsedTrace t("step", 1234);
    g_now += ms;
  }
  SectorElapsedTrace::SetHooksForTests(nullptr, nullptr);
  ASSERT_EQ(g_out.size(), 1u);
  EXPECT_EQ(g_out[0], "step curSector 1234 dwElapsedTime 31 \n");
}

}  // namespace

// The wiped disk on a device that cannot read some sectors: the scan counts
// them, finds the same partitions as on the whole disk, and every collector
// reads the block's good sectors from the one window load.
TEST(SearchDriverTest, UnreadableSectorsAreCountedAndTheSameVolumesFound) {
  SCAN_NEEDS_FIXTURES("wiped.img");
  const std::string path = lmxtest::FixturePath("wiped.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  CImageFileDevice device(path.c_str());
  ASSERT_TRUE(device.IsOpen());
  auto found = [&]() {
    scantest::Collectors c;
    scantest::ScanResult r = scantest::RunScan(&device, c.List());
    std::vector<std::string> rows;
    for (CSearchedPartitionInfo* p : r.found)
      rows.push_back(std::to_string(p->m_u64PartitionStartSector) + " " + std::to_string(p->m_nFileSystemType) + " " +
                     std::to_string(p->m_dRank) + " " + std::to_string(p->m_u64Weight));
    return std::make_pair(rows, r.stats.BlockCounters[kUnreadableSectorsCounter]);
  };
  const auto whole = found();
  EXPECT_EQ(0, whole.second);
  ASSERT_FALSE(whole.first.empty());
  // Sectors of file data far from any boot sector or table.
  scripted.badSectors = {20000, 20001, 20002, 26000};
  const uint64_t readsBefore = scripted.reads;
  const auto failing = found();
  EXPECT_EQ(4, failing.second);
  EXPECT_EQ(whole.first, failing.first);
  // The bad sectors cost a few dozen more reads, not a retry per collector.
  EXPECT_LT(scripted.reads - readsBefore, (device.GetTotalSectors() + 999) / 1000 + 80);
}
