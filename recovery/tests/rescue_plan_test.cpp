#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "recovery/rescue_imager.h"
#include "recovery/rescue_plan.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool Covers(const std::vector<RescueSpan>& spans, uint64_t sector) {
  for (const RescueSpan& s : spans)
    if (sector >= s.first && sector < s.first + s.count) return true;
  return false;
}

// The sectors The Sleuth Kit calls allocated (blkls -l -a), its units turned
// into sectors of the disk; a partitioned disk's first volume (mmls).
std::set<uint64_t> AllocatedSectors(const std::string& image) {
  const std::string path = lmxtest::FixturePath(image);
  uint64_t offset = 0;
  std::istringstream table(RunCommand("mmls '" + path + "'"));
  std::string row;
  while (offset == 0 && std::getline(table, row)) {
    unsigned slot, index;
    unsigned long long start;
    if (std::sscanf(row.c_str(), "%*u: %u:%u %llu", &slot, &index, &start) == 3) offset = start;
  }
  const std::string at = " -o " + std::to_string(offset) + " '" + path + "'";
  const std::string stat = RunCommand("fsstat" + at);
  const std::string list = RunCommand("blkls -l -a" + at);
  uint64_t unitBytes = 512;
  if (list.find("|Sector\n") == std::string::npos) {
    for (const char* key : {"Cluster Size: ", "Block Size: "}) {
      const size_t at = stat.find(key);
      if (at != std::string::npos) unitBytes = std::stoull(stat.substr(at + std::strlen(key)));
    }
  }
  std::set<uint64_t> out;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line.compare(line.size() - 2, 2, "|a") != 0 || line[0] < '0' || line[0] > '9') continue;
    const uint64_t unit = std::stoull(line);
    for (uint64_t s = 0; s < unitBytes / 512; ++s) out.insert(offset + unit * (unitBytes / 512) + s);
  }
  return out;
}

class RescuePlanImages : public ::testing::TestWithParam<const char*> {};

// Every sector the oracle calls allocated is imaged first, and no data
// sector of ours is one it calls free.
TEST_P(RescuePlanImages, UsedAreasAreTheAllocatedSectors) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + image + " is missing");
  if (RunCommand("command -v blkls").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("blkls (sleuthkit) is missing");
  const std::set<uint64_t> allocated = AllocatedSectors(image);
  ASSERT_FALSE(allocated.empty());
  CImageFileDevice device(lmxtest::FixturePath(image).c_str());
  ASSERT_TRUE(device.Open());
  const RescueUsedAreas areas = FindRescueUsedAreas(&device);
  ASSERT_FALSE(areas.metadata.empty());
  ASSERT_FALSE(areas.data.empty());
  EXPECT_LT(areas.SectorCount(), device.GetTotalSectors());
  uint64_t missed = 0;
  for (uint64_t s : allocated)
    if (!Covers(areas.metadata, s) && !Covers(areas.data, s) && ++missed <= 5) ADD_FAILURE() << "sector " << s;
  EXPECT_EQ(missed, 0u);
  uint64_t extra = 0;
  for (const RescueSpan& d : areas.data)
    for (uint64_t s = d.first; s < d.first + d.count; ++s)
      if (!allocated.count(s) && ++extra <= 5) ADD_FAILURE() << "data sector " << s << " is free";
  EXPECT_EQ(extra, 0u);
  // Metadata and data never overlap.
  EXPECT_EQ(SubtractRescueSpans(areas.data, areas.metadata).size(), areas.data.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RescuePlanImages,
                         ::testing::Values("ntfs.img", "ntfs-4k.img", "fat12.img", "fat16.img", "fat32.img",
                                           "exfat.img", "ext2-groups.img", "ext4-4k.img"));

class CountingTarget : public IRescueTarget {
 public:
  explicit CountingTarget(uint64_t sectors) : firstWrite(sectors, ~0ull) {}
  bool Write(uint64_t sector, const uint8_t*, uint64_t count) override {
    for (uint64_t s = sector; s < sector + count; ++s)
      if (firstWrite[s] == ~0ull) firstWrite[s] = order;
    ++order;
    return true;
  }
  bool Flush() override { return true; }
  std::vector<uint64_t> firstWrite;  // per sector, the write that first stored it
  uint64_t order = 0;
};

// Imaged through the failing device, a used-first run finishes the
// metadata before any data, and the data before the rest; with bad stretches
// in each, and resumed after a stop, it ends as a plain run does.
TEST(RescueUsedFirst, MetadataThenDataThenTheRest) {
  const std::string image = "ntfs.img";
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + image + " is missing");
  const std::string path = lmxtest::FixturePath(image);
  ScriptedDeviceIo io;
  ScopedDeviceIo scoped(&io);
  ScriptedDevice& failing = io.ImageFile(path);
  CImageFileDevice device(path.c_str());
  ASSERT_TRUE(device.Open());
  const RescueUsedAreas areas = FindRescueUsedAreas(&device);
  ASSERT_FALSE(areas.metadata.empty());
  ASSERT_FALSE(areas.data.empty());
  // A bad stretch inside the MFT, one inside a file's data and one in free space.
  const RescueSpan mft = areas.metadata.back();
  const RescueSpan data = areas.data[areas.data.size() / 2];
  std::set<uint64_t> bad;
  for (uint64_t s = mft.first + 1; s < mft.first + 3 && s < mft.first + mft.count; ++s) bad.insert(s);
  bad.insert(data.first + data.count / 2);
  const uint64_t total = device.GetTotalSectors();
  uint64_t freeSector = total - 100;
  while (Covers(areas.metadata, freeSector) || Covers(areas.data, freeSector)) --freeSector;
  bad.insert(freeSector);
  failing.badSectors = bad;

  RescueOptions o;
  o.firstAreas = {areas.metadata, areas.data};
  const std::string dir = lmxtest::MakeTempDir("rescue-used-first");
  CRescueMap map;
  map.Reset(total * 512);
  CountingTarget target(total);
  CRescueImager imager(&device, &target, &map, dir + "used.map", o);
  ASSERT_EQ(imager.Run(nullptr), CRescueImager::kDone);
  uint64_t lastMeta = 0, firstData = ~0ull, lastData = 0, firstRest = ~0ull;
  for (uint64_t s = 0; s < total; ++s) {
    if (bad.count(s)) {
      EXPECT_EQ(map.StatusAt(s * 512), kRescueBad) << s;
      continue;
    }
    ASSERT_NE(target.firstWrite[s], ~0ull) << "sector " << s << " was never written";
    const uint64_t w = target.firstWrite[s];
    if (Covers(areas.metadata, s)) {
      lastMeta = std::max(lastMeta, w);
    } else if (Covers(areas.data, s)) {
      firstData = std::min(firstData, w);
      lastData = std::max(lastData, w);
    } else {
      firstRest = std::min(firstRest, w);
    }
  }
  EXPECT_LT(lastMeta, firstData);
  EXPECT_LT(lastData, firstRest);
  EXPECT_EQ(map.Summary().bad, bad.size() * 512);

  // Only the areas: the rest stays not tried, and a later whole run takes it from the start.
  CRescueMap only;
  only.Reset(total * 512);
  CountingTarget onlyTarget(total);
  o.onlyFirstAreas = true;
  CRescueImager onlyImager(&device, &onlyTarget, &only, "", o);
  ASSERT_EQ(onlyImager.Run(nullptr), CRescueImager::kDone);
  EXPECT_EQ(only.StatusAt(freeSector * 512 + 512), kRescueNonTried);
  EXPECT_EQ(only.Summary().rescued + only.Summary().bad, areas.SectorCount() * 512);
  EXPECT_EQ(only.place.status, kRescueNonTried);
  RescueOptions whole;
  CRescueImager rest(&device, &onlyTarget, &only, "", whole);
  ASSERT_EQ(rest.Run(nullptr), CRescueImager::kDone);
  EXPECT_EQ(only.ToText(), map.ToText());
}

// Stopped at random points and resumed, a used-first run ends with the map of one run.
class StopAfter : public IRescueCallback {
 public:
  explicit StopAfter(uint64_t n) : m_left(n) {}
  bool StopRequested() override { return m_left == 0; }
  void OnProgress(const RescueFigures&) override {
    if (m_left) --m_left;
  }

 private:
  uint64_t m_left;
};

TEST(RescueUsedFirst, StoppedAndResumedEndsAsOneRun) {
  const std::string image = "fat16.img";
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + image + " is missing");
  const std::string path = lmxtest::FixturePath(image);
  ScriptedDeviceIo io;
  ScopedDeviceIo scoped(&io);
  ScriptedDevice& failing = io.ImageFile(path);
  CImageFileDevice device(path.c_str());
  ASSERT_TRUE(device.Open());
  const RescueUsedAreas areas = FindRescueUsedAreas(&device);
  ASSERT_FALSE(areas.data.empty());
  for (uint64_t s = areas.data[0].first; s < areas.data[0].first + 5; ++s) failing.badSectors.insert(s);
  for (uint64_t s = 20000; s < 20040; ++s) failing.badSectors.insert(s);
  RescueOptions o;
  o.firstAreas = {areas.metadata, areas.data};
  const uint64_t total = device.GetTotalSectors();
  const std::string dir = lmxtest::MakeTempDir("rescue-used-resume");
  CRescueMap once;
  once.Reset(total * 512);
  CountingTarget t1(total);
  ASSERT_EQ(CRescueImager(&device, &t1, &once, "", o).Run(nullptr), CRescueImager::kDone);

  const std::string mapPath = dir + "resumed.map";
  CRescueMap resumed;
  resumed.Reset(total * 512);
  ASSERT_TRUE(resumed.Save(mapPath));
  CountingTarget t2(total);
  uint64_t stops = 0;
  for (uint64_t at : {3u, 40u, 7u, 200u, 1u, 90u, 15u, 400u, 60u, 5u}) {
    CRescueMap m;
    std::string why;
    ASSERT_TRUE(m.Load(mapPath, &why)) << why;
    CRescueImager imager(&device, &t2, &m, mapPath, o);
    StopAfter stop(at);
    if (imager.Run(&stop) == CRescueImager::kCancelled) ++stops;
  }
  CRescueMap m;
  std::string why;
  ASSERT_TRUE(m.Load(mapPath, &why)) << why;
  CRescueImager last(&device, &t2, &m, mapPath, o);
  ASSERT_EQ(last.Run(nullptr), CRescueImager::kDone);
  EXPECT_GE(stops, 5u);
  EXPECT_EQ(m.ToText(), once.ToText());
}

}  // namespace
