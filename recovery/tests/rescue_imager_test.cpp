#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "recovery/rescue_imager.h"
#include "storage/read_queue.h"
#include "storage/testing/counting_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

const uint64_t kSectors = 4096;

uint8_t PatternByte(uint64_t sector, size_t i) { return uint8_t(sector * 7 + i % 13 + 1); }

// A slow read moves on the clock of the thread that made it: reads under way
// at once each take their own time, as on a disk that serves them side by side.
thread_local uint64_t t_slowMs = 0;

class MemoryTarget : public IRescueTarget {
 public:
  explicit MemoryTarget(uint64_t sectors) : bytes(sectors * 512) {}
  bool Write(uint64_t sector, const uint8_t* data, uint64_t count) override {
    if ((sector + count) * 512 > bytes.size()) return false;
    std::memcpy(bytes.data() + sector * 512, data, count * 512);
    return true;
  }
  bool Flush() override { return true; }
  std::vector<uint8_t> bytes;
};

// Tells the passes as they begin, moves the clock and can stop the run.
class Watch : public IRescueCallback {
 public:
  explicit Watch(std::atomic<uint64_t>* clock) : m_clock(clock) {}
  bool StopRequested() override { return stopAfter != 0 && ticks >= stopAfter; }
  void OnProgress(const RescueFigures& f) override {
    ++ticks;
    *m_clock += tickMs;
    if (f.pass != lastPass && map) {
      lastPass = f.pass;
      atPassStart.push_back(*map);
    }
    if (!mapPath.empty()) {
      const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(mapPath);
      const std::string text(bytes.begin(), bytes.end());
      if (text != lastText) {
        lastText = text;
        lastChange = *m_clock;
      }
      longestStale = std::max(longestStale, *m_clock - lastChange);
    }
  }
  std::atomic<uint64_t>* m_clock;
  uint64_t tickMs = 0, ticks = 0, stopAfter = 0;
  int lastPass = 0;
  const CRescueMap* map = nullptr;
  std::vector<CRescueMap> atPassStart;  // the map as each pass began
  std::string mapPath, lastText;
  uint64_t lastChange = 0, longestStale = 0;
};

class RescueImagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = lmxtest::MakeTempDir("rescue-imager");
    std::vector<uint8_t> data(kSectors * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i / 512, i % 512);
    image = dir + "source.img";
    ASSERT_TRUE(lmxtest::WriteFileBytes(image, data.data(), data.size()));
    source = data;
    io.ImageFile(image).onSlowRead = [](uint64_t ms) { t_slowMs += ms; };
  }
  ScriptedDevice& Device() { return io.ImageFile(image); }
  void AddBad(uint64_t first, uint64_t count) {
    for (uint64_t s = first; s < first + count; ++s) Device().badSectors.insert(s);
  }
  // Runs to the end; the map from the file it kept.
  CRescueImager::Result Run(CRescueMap* map, MemoryTarget* target, Watch* watch, const RescueOptions& o,
                            unsigned* mostInFlight = nullptr, uint64_t* elsewhere = nullptr) {
    CImageFileDevice device(image.c_str());
    CountingDevice counted(&device);
    CRescueImager imager(&counted, target, map, dir + "out.map", o);
    imager.SetClock([this] { return clock.load() + t_slowMs; });
    const CRescueImager::Result r = imager.Run(watch);
    if (mostInFlight) *mostInFlight = counted.mostInFlight;
    if (elsewhere) *elsewhere = counted.onceElsewhere;
    return r;
  }
  std::set<uint64_t> SectorsWith(const CRescueMap& m, char status) {
    std::set<uint64_t> out;
    for (const RescueBlock& b : m.Blocks())
      if (b.status == status)
        for (uint64_t s = b.pos / 512; s < (b.pos + b.size) / 512; ++s) out.insert(s);
    return out;
  }
  // The target holds the source's bytes in every finished sector.
  void ExpectCopied(const CRescueMap& m, const MemoryTarget& t) {
    for (uint64_t s : SectorsWith(m, kRescueFinished))
      ASSERT_EQ(std::memcmp(t.bytes.data() + s * 512, source.data() + s * 512, 512), 0) << "sector " << s;
  }

  std::string dir, image;
  std::vector<uint8_t> source;
  ScriptedDeviceIo io;
  ScopedDeviceIo scoped{&io};
  std::atomic<uint64_t> clock{0};
};

TEST_F(RescueImagerTest, BadStretchesEndAsExactlyTheirSectors) {
  AddBad(100, 100);
  AddBad(1000, 1);
  AddBad(3000, 500);
  CRescueMap map;
  map.Reset(kSectors * 512);
  MemoryTarget target(kSectors);
  Watch watch(&clock);
  watch.map = &map;
  ASSERT_EQ(Run(&map, &target, &watch, RescueOptions()), CRescueImager::kDone);
  std::set<uint64_t> bad = Device().badSectors;
  EXPECT_EQ(SectorsWith(map, kRescueBad), bad);
  EXPECT_EQ(map.Summary().rescued, (kSectors - bad.size()) * 512);
  EXPECT_EQ(map.Summary().badAreas, 3u);
  EXPECT_EQ(map.place.status, kRescueFinished);
  ExpectCopied(map, target);
  // Pass 1 skipped past the stretches: pass 2 began with stretches not tried
  // behind each failure, and nothing had yet been read sector by sector.
  ASSERT_GE(watch.atPassStart.size(), 3u);
  const CRescueMap& afterPass1 = watch.atPassStart[1];
  EXPECT_GT(afterPass1.Summary().nonTried, 0u);
  EXPECT_EQ(afterPass1.Summary().bad, 0u);
  EXPECT_GE(afterPass1.Summary().nonTrimmedAreas, 3u);
  // The file holds the same map.
  CRescueMap saved;
  std::string why;
  ASSERT_TRUE(saved.Load(dir + "out.map", &why)) << why;
  EXPECT_EQ(saved.ToText(), map.ToText());
  // Far fewer reads than sector by sector: only the failed requests were trimmed.
  EXPECT_LT(Device().reads, kSectors / 3);
}

TEST_F(RescueImagerTest, SlowStretchIsSkippedInPassOneAndReadLater) {
  for (uint64_t s = 2048; s < 2560; ++s) Device().slowSectors.insert(s);
  Device().slowReadMs = 5000;
  CRescueMap map;
  map.Reset(kSectors * 512);
  MemoryTarget target(kSectors);
  Watch watch(&clock);
  watch.map = &map;
  ASSERT_EQ(Run(&map, &target, &watch, RescueOptions()), CRescueImager::kDone);
  EXPECT_EQ(map.Summary().rescued, kSectors * 512);
  ExpectCopied(map, target);
  ASSERT_GE(watch.atPassStart.size(), 2u);
  // After pass 1 (and pass 2's first request), a part of the slow stretch is
  // still to be read, and nothing else.
  const CRescueMap& afterPass1 = watch.atPassStart[1];
  EXPECT_GE(afterPass1.Summary().nonTried, 256u * 512);
  EXPECT_EQ(afterPass1.Summary().nonTried, afterPass1.Unfinished(0, kSectors).SectorCount() * 512);
  for (uint64_t s : SectorsWith(afterPass1, kRescueNonTried)) ASSERT_TRUE(s >= 2048 && s < 2560 + 1024) << s;
}

TEST_F(RescueImagerTest, WeakSectorsAnswerAtTheThirdReadWithOneRetryPass) {
  Device().failingReads = {{500, 2}, {501, 2}, {2000, 2}};
  for (int retries : {0, 1}) {
    Device().failingReads = {{500, 2}, {501, 2}, {2000, 2}};
    CRescueMap map;
    map.Reset(kSectors * 512);
    MemoryTarget target(kSectors);
    RescueOptions o;
    o.retryPasses = retries;
    ASSERT_EQ(Run(&map, &target, nullptr, o), CRescueImager::kDone);
    // A large read and the trimming read fail; the retry pass's read is the third.
    if (retries == 0)
      EXPECT_EQ(SectorsWith(map, kRescueBad), (std::set<uint64_t>{500, 501, 2000}));
    else
      EXPECT_EQ(map.Summary().rescued, kSectors * 512);
    ExpectCopied(map, target);
  }
}

TEST_F(RescueImagerTest, StoppedAtRandomPointsAndResumedEndsAsOneRun) {
  AddBad(100, 300);
  AddBad(1500, 7);
  AddBad(3333, 1);
  for (uint64_t s = 2600; s < 2700; ++s) Device().slowSectors.insert(s);
  Device().slowReadMs = 3000;
  RescueOptions o;
  o.retryPasses = 1;
  CRescueMap whole;
  whole.Reset(kSectors * 512);
  MemoryTarget wholeTarget(kSectors);
  ASSERT_EQ(Run(&whole, &wholeTarget, nullptr, o), CRescueImager::kDone);

  std::mt19937 random(49);
  MemoryTarget target(kSectors);
  CRescueMap map;
  map.Reset(kSectors * 512);
  lmxtest::WriteFileBytes(dir + "out.map", "", 0);
  int stops = 0;
  for (int run = 0; run < 40; ++run) {
    // Each run starts from the map on disk, as a new process would.
    CRescueMap loaded;
    std::string why;
    if (run > 0)
      ASSERT_TRUE(loaded.Load(dir + "out.map", &why)) << why;
    else
      loaded.Reset(kSectors * 512);
    Watch watch(&clock);
    watch.stopAfter = stops < 10 ? 1 + random() % 300 : 0;
    const CRescueImager::Result r = Run(&loaded, &target, &watch, o);
    map = loaded;
    if (r == CRescueImager::kDone) break;
    ASSERT_EQ(r, CRescueImager::kCancelled);
    ++stops;
  }
  EXPECT_EQ(stops, 10);
  EXPECT_EQ(map.ToText(), whole.ToText());
  EXPECT_EQ(target.bytes, wholeTarget.bytes);
}

TEST_F(RescueImagerTest, MapOnDiskIsNeverOlderThanTheFlushInterval) {
  AddBad(1000, 200);
  CRescueMap map;
  map.Reset(kSectors * 512);
  MemoryTarget target(kSectors);
  Watch watch(&clock);
  watch.tickMs = 7000;
  watch.mapPath = dir + "out.map";
  RescueOptions o;
  ASSERT_EQ(Run(&map, &target, &watch, o), CRescueImager::kDone);
  EXPECT_GT(watch.ticks, 100u);
  EXPECT_LE(watch.longestStale, o.flushMs + watch.tickMs);
}

TEST_F(RescueImagerTest, SummaryAsDdrescuelogPrintsIt) {
  CRescueMap m;
  std::string why;
  ASSERT_TRUE(
      m.Parse("0 ? 1\n0 0x400 +\n0x400 0x200 -\n0x600 0x200 *\n0x800 0x200 /\n0xA00 0x600 ?\n"
              "0x1000 0x200 +\n",
              &why));
  EXPECT_EQ(CRescueImager::SummaryText(m),
            "\n"
            "   current pos:        0 B,  current status: copying\n"
            "mapfile extent:     4608 B,  in      6 area(s)\n"
            "\n"
            "     non-tried:     1536 B,  in      1 area(s)  ( 33.33%)\n"
            "       rescued:     1536 B,  in      2 area(s)  ( 33.33%)\n"
            "   non-trimmed:      512 B,  in      1 area(s)  ( 11.11%)\n"
            "   non-scraped:      512 B,  in      1 area(s)  ( 11.11%)\n"
            "    bad-sector:      512 B,  in      1 area(s)  ( 11.11%)\n");
}

}  // namespace

namespace {

TEST(RescueMapCells, EachCellTheWorstOfWhatItCovers) {
  CRescueMap m;
  m.Reset(100 * 512);
  m.Set(0, 40 * 512, kRescueFinished);
  m.Set(15 * 512, 512, kRescueBad);         // cell 1
  m.Set(25 * 512, 512, kRescueNonTrimmed);  // cell 2
  m.Set(60 * 512, 20 * 512, kRescueFinished);
  RescueFigures at;
  at.pass = 1;
  at.phase = kRescueNonTried;
  at.pos = 50 * 512;  // the first pass is here: 40-49 skipped, 50-59 and 80-99 ahead
  EXPECT_EQ(std::string(RescueMapCells(m, 100 * 512, 10, at).data(), 10), "+--+s?++??");
  at.pass = 2;
  EXPECT_EQ(std::string(RescueMapCells(m, 100 * 512, 10, at).data(), 10), "+--+ss++ss");
  // Only sectors 40-49 and 90-94 imaged: the rest is never tried, not skipped.
  const std::vector<RescueSpan> only = {{40, 10}, {90, 5}};
  EXPECT_EQ(std::string(RescueMapCells(m, 100 * 512, 10, at, &only).data(), 10), "+--+s?++?s");
  // More cells than sectors, and none.
  EXPECT_EQ(RescueMapCells(m, 100 * 512, 1000, at)[150], kCellBad);
  EXPECT_TRUE(RescueMapCells(m, 100 * 512, 0, at).empty());
}

}  // namespace

namespace {
// Fails every write from the given one on.
class FailingTarget : public MemoryTarget {
 public:
  FailingTarget(uint64_t sectors, int okWrites) : MemoryTarget(sectors), left(okWrites) {}
  bool Write(uint64_t sector, const uint8_t* data, uint64_t count) override {
    if (left-- <= 0) return false;
    return MemoryTarget::Write(sector, data, count);
  }
  int left;
};
}  // namespace

// The writes go out on a thread of their own, requests that follow each
// other as one write; a write that fails ends the run, and the map on disk
// never calls finished what the target does not hold.
TEST_F(RescueImagerTest, AFailedWriteEndsTheRunAndTheMapClaimsNothingUnwritten) {
  for (uint32_t buffers : {0u, 1u, 32u}) {
    SCOPED_TRACE(buffers);
    RescueOptions o;
    o.writeBuffers = buffers;
    o.flushMs = 0;  // the map saved after every request
    CRescueMap map;
    map.Reset(kSectors * 512);
    FailingTarget target(kSectors, 5);
    Watch watch(&clock);
    EXPECT_EQ(Run(&map, &target, &watch, o), CRescueImager::kFailed);
    CRescueMap saved;
    std::string why;
    ASSERT_TRUE(saved.Load(dir + "out.map", &why)) << why;
    EXPECT_GT(saved.Summary().rescued, 0u);
    ExpectCopied(saved, target);
  }
  // Without failures every buffer count ends with the same copy.
  for (uint32_t buffers : {0u, 2u, 32u}) {
    RescueOptions o;
    o.writeBuffers = buffers;
    CRescueMap map;
    map.Reset(kSectors * 512);
    MemoryTarget target(kSectors);
    Watch watch(&clock);
    ASSERT_EQ(Run(&map, &target, &watch, o), CRescueImager::kDone);
    EXPECT_TRUE(target.bytes == source);
  }
}

namespace {

// A new copy leaves zeros unwritten (holes) and one that was there already
// gets them written; either reads back as what was written.
TEST(RescueFileTarget, ZerosAreHolesOnlyInANewCopy) {
  const std::string dir = lmxtest::MakeTempDir("rescue-target");
  const uint64_t sectors = 2048;
  std::vector<uint8_t> data(600 * 512, 0);
  for (size_t i = 200 * 512; i < 330 * 512; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  data[599 * 512 + 3] = 9;
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh);
    const std::string path = dir + (fresh ? "new.img" : "old.img");
    if (!fresh) {
      // Left over: garbage where the run writes zeros.
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      const std::vector<uint8_t> junk(sectors * 512, 0xEE);
      ASSERT_EQ(junk.size(), std::fwrite(junk.data(), 1, junk.size(), f));
      std::fclose(f);
    }
    {
      CRescueFileTarget target(path);
      ASSERT_TRUE(target.IsOpen());
      ASSERT_TRUE(target.SetLength(sectors));
      ASSERT_TRUE(target.Write(100, data.data(), 600));
      ASSERT_TRUE(target.Flush());
    }
    const std::vector<uint8_t> back = lmxtest::ReadFileBytes(path);
    ASSERT_EQ(sectors * 512, back.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 100 * 512));
    EXPECT_EQ(fresh ? 0 : 0xEE, back[50 * 512]);  // never written
  }
}

}  // namespace

namespace {

// 20 ms a read, far below the limit but far slower than the disk's usual
// reads: pass 1 skips the stretch (pass 2 reads it); told to keep to the
// limit alone, pass 1 reads it through.
TEST_F(RescueImagerTest, AStretchFarSlowerThanUsualIsSkippedInPassOne) {
  for (uint64_t s = 3000; s < 3400; ++s) Device().slowSectors.insert(s);
  Device().slowReadMs = 20;
  for (const uint32_t factor : {10u, 0u}) {
    SCOPED_TRACE(factor);
    CRescueMap map;
    map.Reset(kSectors * 512);
    MemoryTarget target(kSectors);
    Watch watch(&clock);
    watch.map = &map;
    RescueOptions o;
    o.slowerThanUsual = factor;
    ASSERT_EQ(Run(&map, &target, &watch, o), CRescueImager::kDone);
    EXPECT_EQ(map.Summary().rescued, kSectors * 512);
    ExpectCopied(map, target);
    // Left after pass 1 (pass 2 begins only when there is something left).
    const std::set<uint64_t> left =
        watch.atPassStart.size() >= 2 ? SectorsWith(watch.atPassStart[1], kRescueNonTried) : std::set<uint64_t>();
    if (factor) {
      EXPECT_GE(left.size(), 128u);
      for (uint64_t s : left) ASSERT_TRUE(s >= 3000 && s < 3400 + 1024) << s;
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

}  // namespace

namespace {

// Requests read ahead, several under way at once, give the copy, the map
// and the bad sectors of reading one at a time: bad areas, a slow stretch,
// weak sectors and a retry pass. (A read ahead past a failure is made and
// dropped: the weak sectors lie where no such read reaches.)
TEST_F(RescueImagerTest, EqualAtDepthOneAndFourAndNoMoreUnderWay) {
  AddBad(100, 100);
  AddBad(1000, 1);
  AddBad(3000, 300);
  for (uint64_t s = 2600; s < 2700; ++s) Device().slowSectors.insert(s);
  Device().slowReadMs = 3000;
  struct Result {
    std::string map, bad;
    std::vector<uint8_t> bytes;
    unsigned most = 0;
    uint64_t elsewhere = 0;  // reads made by the read-ahead's threads
  } at[2];
  for (int k = 0; k < 2; ++k) {
    const unsigned depth = k == 0 ? 1 : 4;
    SCOPED_TRACE(depth);
    Device().failingReads = {{1700, 1}, {2100, 2}, {3900, 1}};
    RescueOptions o;
    o.retryPasses = 1;
    o.readQueueDepth = depth;
    CRescueMap map;
    map.Reset(kSectors * 512);
    MemoryTarget target(kSectors);
    ASSERT_EQ(Run(&map, &target, nullptr, o, &at[k].most, &at[k].elsewhere), CRescueImager::kDone);
    ExpectCopied(map, target);
    at[k].map = map.ToText();
    at[k].bad = map.Unfinished(0, kSectors).ToText();
    at[k].bytes = target.bytes;
  }
  EXPECT_EQ(at[0].map, at[1].map);
  EXPECT_EQ(at[0].bad, at[1].bad);
  EXPECT_EQ("100-199\r\n1000\r\n3000-3299\r\n", at[1].bad);
  EXPECT_TRUE(at[0].bytes == at[1].bytes);
  EXPECT_EQ(1u, at[0].most);
  EXPECT_EQ(0u, at[0].elsewhere);
  EXPECT_GT(at[1].elsewhere, 0u);
  EXPECT_LE(at[1].most, 4u);
  // Left to the source: the read queue's depth (the setting's), 1 when it was told 1.
  ReadQueueDepthSetting() = 1;
  Device().failingReads = {{1700, 1}, {2100, 2}, {3900, 1}};
  CRescueMap map;
  map.Reset(kSectors * 512);
  MemoryTarget target(kSectors);
  unsigned most = 0;
  uint64_t elsewhere = 0;
  RescueOptions o;
  o.retryPasses = 1;
  ASSERT_EQ(Run(&map, &target, nullptr, o, &most, &elsewhere), CRescueImager::kDone);
  ReadQueueDepthSetting() = 0;
  EXPECT_EQ(1u, most);
  EXPECT_EQ(0u, elsewhere);
  EXPECT_EQ(at[0].map, map.ToText());
}

}  // namespace
