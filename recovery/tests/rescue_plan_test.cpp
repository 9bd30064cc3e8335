/*
 * Checks that a rescue copy reads a volume's metadata first, then file data, then the rest, and
 * that the result is still usable. Fixture images are searched for used areas, the spans found go
 * into RescueOptions::firstAreas, and a CRescueImager run fills a target and a CRescueMap that the
 * tests compare sector by sector. Small helpers record which write first stored a sector, which
 * sectors were asked for, and when to stop a run. In the tests with scripted faults, the used
 * areas are searched for before the bad sectors are set, so the plan comes from good reads. Areas,
 * spans and devices count in 512-byte sectors, while the map counts in bytes, hence the many
 * factors of 512.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "recovery/rescue_imager.h"
#include "recovery/rescue_plan.h"
#include "scan/intelligent_search_controller.h"
#include "scan/tests/unread_map_fixture.h"
#include "storage/scan_settings.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

// Returns what the command printed on standard output. Error output is thrown away and the exit
// status is not looked at, so a missing tool, a failed command and a pipe that could not be opened
// can all come back as an empty string; callers test for that.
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

// Spans are half-open: first 10 with count 4 covers sectors 10 to 13, and a count of 0 covers
// nothing. The search is linear, so the spans need not be sorted.
bool Covers(const std::vector<RescueSpan>& spans, uint64_t sector) {
  for (const RescueSpan& s : spans)
    if (sector >= s.first && sector < s.first + s.count) return true;
  return false;
}

// The sectors The Sleuth Kit calls allocated (blkls -l -a), its units turned
// into sectors of the disk; a partitioned disk's first volume (mmls).
std::set<uint64_t> AllocatedSectors(const std::string& image) {
  const std::string path = lmxtest::FixturePath(image);
  // Stays 0 when mmls prints no table, as for an image that holds a bare volume, and the volume is
  // then taken to start at sector 0.
  uint64_t offset = 0;
  std::istringstream table(RunCommand("mmls '" + path + "'"));
  std::string row;
  while (offset == 0 && std::getline(table, row)) {
    unsigned slot, index;
    unsigned long long start;
    // Matches rows such as "002:  000:000   0000002048 ...", where the first number is skipped and
    // the start is the third value stored. Headings and rows without a slot pair fail to give
    // three values and are passed over. The loop ends at the first start that is not 0.
    if (std::sscanf(row.c_str(), "%*u: %u:%u %llu", &slot, &index, &start) == 3) offset = start;
  }
  const std::string at = " -o " + std::to_string(offset) + " '" + path + "'";
  const std::string stat = RunCommand("fsstat" + at);
  const std::string list = RunCommand("blkls -l -a" + at);
  uint64_t unitBytes = 512;
  // When the list's heading names sectors as its unit, one unit is one 512-byte sector. Otherwise
  // the unit size is taken from fsstat, under whichever of the two labels it prints.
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
    // Keeps lines that start with a digit and end in "|a", which drops the headings and the units
    // not marked allocated.
    if (line.size() < 3 || line.compare(line.size() - 2, 2, "|a") != 0 || line[0] < '0' || line[0] > '9') continue;
    // stoull stops at the first character that is no digit, so "1234|a" gives 1234.
    const uint64_t unit = std::stoull(line);
    // With 4096-byte units a unit is 8 sectors, so unit 10 of a volume that starts at sector 2048
    // adds sectors 2128 to 2135.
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
  // An empty set would let the loop over allocated sectors pass without checking anything, for
  // instance when the tool could not read the image.
  ASSERT_FALSE(allocated.empty());
  CImageFileDevice device(lmxtest::FixturePath(image).c_str());
  ASSERT_TRUE(device.Open());
  const RescueUsedAreas areas = FindRescueUsedAreas(&device);
  ASSERT_FALSE(areas.metadata.empty());
  ASSERT_FALSE(areas.data.empty());
  // Areas that took in the whole disk would cover every allocated sector too, so they must be
  // smaller than the disk.
  EXPECT_LT(areas.SectorCount(), device.GetTotalSectors());
  // Each missed sector is counted but only the first five are printed, which keeps the log short
  // when a whole area is wrong. The count of extra sectors below works the same way.
  uint64_t missed = 0;
  for (uint64_t s : allocated)
    if (!Covers(areas.metadata, s) && !Covers(areas.data, s) && ++missed <= 5) ADD_FAILURE() << "sector " << s;
  EXPECT_EQ(missed, 0u);
  // This direction is asked of the data spans alone; metadata spans may include sectors that the
  // tool calls free.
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

// Stores no bytes, just the order in which sectors arrive. All sectors of one Write call share its
// number, and a later write to the same sector does not change it. The caller must stay within the
// sector count given to the constructor, as the index is not checked.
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
  // Takes the second and third sector of the span: a span that starts at 1000 gives 1001 and 1002.
  // A shorter span gives fewer, and none beyond its end.
  for (uint64_t s = mft.first + 1; s < mft.first + 3 && s < mft.first + mft.count; ++s) bad.insert(s);
  bad.insert(data.first + data.count / 2);
  const uint64_t total = device.GetTotalSectors();
  // Walks down from near the end of the disk to the first sector that is in neither list.
  uint64_t freeSector = total - 100;
  while (Covers(areas.metadata, freeSector) || Covers(areas.data, freeSector)) --freeSector;
  bad.insert(freeSector);
  // The faults start here, after the search, so FindRescueUsedAreas has seen the undamaged tables.
  failing.badSectors = bad;

  RescueOptions o;
  // The order of the lists is the order of imaging: all of the first list is to be done before the
  // second is begun.
  o.firstAreas = {areas.metadata, areas.data};
  const std::string dir = lmxtest::MakeTempDir("rescue-used-first");
  CRescueMap map;
  map.Reset(total * 512);
  CountingTarget target(total);
  CRescueImager imager(&device, &target, &map, dir + "used.map", o);
  ASSERT_EQ(imager.Run(nullptr), CRescueImager::kDone);
  // The starting values are the extremes, so the first sector of each kind replaces them. Bad
  // sectors are left out of these figures, since they have no data to store.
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
  // The comparison is strict because write numbers are per call. If metadata ends with write 6 and
  // data starts with write 7 it holds, but one write that ran from metadata into data would give
  // both sides the same number and fail.
  EXPECT_LT(lastMeta, firstData);
  EXPECT_LT(lastData, firstRest);
  // Exactly the scripted sectors may end as bad; a good neighbour given up along with them would
  // make the sum larger.
  EXPECT_EQ(map.Summary().bad, bad.size() * 512);

  // Only the areas: the rest stays not tried, and a later whole run takes it from the start.
  CRescueMap only;
  only.Reset(total * 512);
  CountingTarget onlyTarget(total);
  o.onlyFirstAreas = true;
  CRescueImager onlyImager(&device, &onlyTarget, &only, "", o);
  ASSERT_EQ(onlyImager.Run(nullptr), CRescueImager::kDone);
  EXPECT_EQ(only.StatusAt(freeSector * 512 + 512), kRescueNonTried);
  // Each sector of the areas must have been settled one way or the other, and nothing outside
  // them. The bad sector in free space is in neither figure, because this run does not get there.
  EXPECT_EQ(only.Summary().rescued + only.Summary().bad, areas.SectorCount() * 512);
  EXPECT_EQ(only.place.status, kRescueNonTried);
  // Default options, with no areas to put first: what the earlier run settled is known to this one
  // only through the map it is handed.
  RescueOptions whole;
  CRescueImager rest(&device, &onlyTarget, &only, "", whole);
  ASSERT_EQ(rest.Run(nullptr), CRescueImager::kDone);
  // The whole map text must match, so reaching the end in two runs leaves the same record as the
  // single used-first run above.
  EXPECT_EQ(only.ToText(), map.ToText());
}

// Stopped at random points and resumed, a used-first run ends with the map of one run.
class StopAfter : public IRescueCallback {
 public:
  // Counts down one for each progress report and asks for a stop once it reaches 0: with 3, the
  // request is made from the third report on. A value of 0 asks at once, and the count never wraps
  // below 0.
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
  // One bad stretch of 5 sectors opens the first data span, and another of 40 lies at a fixed
  // place, so that runs can be cut off while working around bad sectors.
  for (uint64_t s = areas.data[0].first; s < areas.data[0].first + 5; ++s) failing.badSectors.insert(s);
  for (uint64_t s = 20000; s < 20040; ++s) failing.badSectors.insert(s);
  RescueOptions o;
  o.firstAreas = {areas.metadata, areas.data};
  const uint64_t total = device.GetTotalSectors();
  const std::string dir = lmxtest::MakeTempDir("rescue-used-resume");
  CRescueMap once;
  once.Reset(total * 512);
  CountingTarget t1(total);
  // The reference: one run without a callback, and so without a stop, over the same bad sectors
  // and with the same options.
  ASSERT_EQ(CRescueImager(&device, &t1, &once, "", o).Run(nullptr), CRescueImager::kDone);

  const std::string mapPath = dir + "resumed.map";
  CRescueMap resumed;
  resumed.Reset(total * 512);
  // The loop below begins by loading this file, so an untouched map has to be there before the
  // first run.
  ASSERT_TRUE(resumed.Save(mapPath));
  CountingTarget t2(total);
  uint64_t stops = 0;
  for (uint64_t at : {3u, 40u, 7u, 200u, 1u, 90u, 15u, 400u, 60u, 5u}) {
    // A fresh map is loaded for each round, so progress passes from run to run only through what
    // the imager saved at mapPath. The target is kept, as a half-filled copy would be.
    CRescueMap m;
    std::string why;
    ASSERT_TRUE(m.Load(mapPath, &why)) << why;
    CRescueImager imager(&device, &t2, &m, mapPath, o);
    StopAfter stop(at);
    // A run that finishes before its count is used up does not return kCancelled and is not
    // counted.
    if (imager.Run(&stop) == CRescueImager::kCancelled) ++stops;
  }
  CRescueMap m;
  std::string why;
  ASSERT_TRUE(m.Load(mapPath, &why)) << why;
  CRescueImager last(&device, &t2, &m, mapPath, o);
  ASSERT_EQ(last.Run(nullptr), CRescueImager::kDone);
  // At least half of the ten rounds must really have been cut short; otherwise the map comparison
  // would say little about resuming.
  EXPECT_GE(stops, 5u);
  EXPECT_EQ(m.ToText(), once.ToText());
}

// Passes reads on and notes every sector a read asked for.
class RecordingDevice : public IStorageDevice {
 public:
  // The length is asked for here to size the record, so the wrapped device must be open already.
  // The pointer is kept but never deleted by this class, and the wrapped device has to outlive it.
  explicit RecordingDevice(IStorageDevice* d) : m_d(d), asked(d->GetTotalSectors(), false) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    Note(first, count);
    return m_d->ReadSectors(buffer, first, count);
  }
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Noted before the read is passed on, so a sector whose read fails counts as asked for too.
    Note(first, count);
    return m_d->ReadOnce(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_d->GetTotalSectors(); }
  // Open and Close leave the wrapped device alone; its state belongs to whoever opened it.
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  void Note(uint64_t first, uint64_t count) {
    // Sectors beyond the end of the device are ignored instead of growing the record.
    for (uint64_t s = first; s < first + count && s < asked.size(); ++s) asked[s] = true;
  }
  IStorageDevice* m_d;
  std::vector<bool> asked;
};

// The kind of volume follows from the image's name: ntfs.img and fat16.img are told apart, and any
// other name is built as FAT32. The caller releases the tree with FreeFileTree.
CFileSystemNode* BuildVolumeTree(const std::string& image, IStorageDevice* device) {
  if (image == "ntfs.img") {
    NtfsTreeBuildParams params;
    return BuildNtfsFileTree(params, device, nullptr);
  }
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(image == "fat16.img" ? FS_FAT16 : FS_FAT32), device,
                               &params, TRUE);
}

// Climbs from the node and puts each name in front: "a.txt" becomes "docs/a.txt". It stops at a
// node with no parent or no properties, so the root's own name is not part of the path.
std::string NodePath(CFileNode* n) {
  std::string path;
  for (; n && n->m_parent && n->m_properties; n = n->m_parent)
    path = std::string(n->m_properties->GetName()) + (path.empty() ? "" : "/") + path;
  return path;
}

// Every file node by its path, state and size; ticks cleared.
std::map<std::string, CFileNode*> FilesByPath(CFileNode* root) {
  std::map<std::string, CFileNode*> out;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    // Children are pushed before the checks below, so those of a node without properties and of a
    // folder are still visited.
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    if (!p) continue;
    // Done before folders are skipped, so a folder's tick is cleared as well and a selection
    // starts from nothing.
    p->SetCheckState(CHECK_STATE_UNCHECKED);
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    // A live file of 5000 bytes gets the key "docs/a.txt|l|5000", a deleted one "|d|" in the
    // middle; bit 0 of the state marks it deleted. This lets a deleted file and a live one share a
    // path. KeyOf must build the same form. If two nodes have equal keys, the one visited later
    // stays.
    out[NodePath(n) + ((p->GetState() & 1) ? "|d|" : "|l|") + std::to_string(p->GetSize())] = n;
  }
  return out;
}

// The folders above go from unchecked to partial; one that is already partial or checked is left
// as it is.
void Tick(CFileNode* n) {
  n->m_properties->SetCheckState(CHECK_STATE_CHECKED);
  for (CFileNode* a = n->m_parent; a && a->m_properties; a = a->m_parent)
    if (a->m_properties->GetCheckState() == CHECK_STATE_UNCHECKED)
      a->m_properties->SetCheckState(CHECK_STATE_PARTIAL);
}

std::string KeyOf(const lmxtest::ManifestEntry& e) {
  return e.path + (e.state == "deleted" ? "|d|" : "|l|") + std::to_string(e.size);
}

class RescueFileSelection : public ::testing::TestWithParam<const char*> {};

// Ticked files imaged through the failing disk: the sectors tried are the
// metadata's and the files' and no others; the image and its map give the
// files back whole, and every sector of theirs was tried.
TEST_P(RescueFileSelection, OnlyTheTickedFilesAndTheirMetadataAreRead) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + image + " is missing");
  const std::string path = lmxtest::FixturePath(image);
  ScriptedDeviceIo io;
  ScopedDeviceIo scoped(&io);
  ScriptedDevice& failing = io.ImageFile(path);
  CImageFileDevice device(path.c_str());
  ASSERT_TRUE(device.Open());
  const uint64_t total = device.GetTotalSectors();
  CFileSystemNode* root = BuildVolumeTree(image, &device);
  ASSERT_NE(root, nullptr);
  std::map<std::string, CFileNode*> files = FilesByPath(root);

  // Three live files, one of them in a folder, and a deleted one.
  std::vector<lmxtest::ManifestEntry> ticked, others;
  int live = 0, deleted = 0, inFolder = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    // Takes only files that the tree lists with the same path, state and size as the manifest.
    if (e.kind != "file" || e.size < 2000 || !files.count(KeyOf(e))) continue;
    if (e.state == "deleted" && !e.intact) continue;
    // The first three live files and the first deleted one in manifest order are ticked; whatever
    // else passes the filters goes to others. A deleted file that is not intact is in neither
    // list, since its content could not be compared at the end.
    const bool take = e.state == "deleted" ? deleted < 1 : live < 3;
    inFolder += take && e.path.find('/') != std::string::npos;
    if (take) {
      (e.state == "deleted" ? deleted : live)++;
      Tick(files[KeyOf(e)]);
      ticked.push_back(e);
    } else {
      others.push_back(e);
    }
  }
  ASSERT_EQ(live, 3) << image;
  ASSERT_EQ(deleted, 1) << image;
  ASSERT_GE(inFolder, 1) << image;
  ASSERT_FALSE(others.empty());
  // The call gets the root and the device but no list of files, so the choice reaches it through
  // the check states. FilesByPath must have cleared them and Tick must have set them before this.
  const std::vector<RescueSpan> fileAreas = FindRescueFileAreas(root, &device);
  ASSERT_FALSE(fileAreas.empty());

  // The saver's own reads of the ticked files lie in those areas or the metadata.
  const RescueUsedAreas used = FindRescueUsedAreas(&device);
  {
    // The recorder sits between the saver and the device, so asked ends up as the union of the
    // sectors read for all the ticked files.
    RecordingDevice saverReads(&device);
    const std::string dir = lmxtest::MakeTempDir("rescue-files-saver");
    for (size_t i = 0; i < ticked.size(); ++i) {
      FILE_SAVE_CONTEXT ctx{nullptr, &saverReads, 0, 1, false, 0};
      ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, files[KeyOf(ticked[i])], (dir + std::to_string(i)).c_str()));
    }
    for (uint64_t s = 0; s < total; ++s) {
      if (saverReads.asked[s]) {
        ASSERT_TRUE(Covers(fileAreas, s) || Covers(used.metadata, s)) << "the saver read sector " << s;
      }
    }
  }

  // A bad sector in an unticked file and one in free space are never
  // reached; a weak one in a ticked file answers at its third read.
  const std::vector<RescueSpan> otherData = SubtractRescueSpans(used.data, fileAreas);
  ASSERT_FALSE(otherData.empty());
  const uint64_t untickedBad = otherData[0].first;
  uint64_t freeBad = total - 1;
  while (Covers(used.metadata, freeBad) || Covers(used.data, freeBad)) --freeBad;
  failing.badSectors = {untickedBad, freeBad};
  // Metadata is taken out first, so the weak sector is one that has to be read as file data.
  const RescueSpan firstFile = SubtractRescueSpans(fileAreas, used.metadata).at(0);
  failing.failingReads[firstFile.first + firstFile.count / 2] = 2;

  const std::string dir = lmxtest::MakeTempDir("rescue-files");
  const std::string copyPath = dir + "files.img";
  RescueOptions o;
  o.retryPasses = 1;
  // The file areas may overlap the metadata; subtracting it keeps a sector from being listed in
  // both steps.
  o.firstAreas = {used.metadata, SubtractRescueSpans(fileAreas, used.metadata)};
  o.onlyFirstAreas = true;
  CRescueMap map;
  map.Reset(total * 512);
  RecordingDevice reads(&device);
  {
    CRescueFileTarget target(copyPath);
    // The copy gets the full length of the disk although few of its sectors are filled, so sector
    // numbers stay the same in both.
    ASSERT_TRUE(target.IsOpen() && target.SetLength(total));
    CRescueImager imager(&reads, &target, &map, dir + "files.map", o);
    ASSERT_EQ(imager.Run(nullptr), CRescueImager::kDone);
  }
  // The pointers in files must not be used after this. The checks that follow work from ticked,
  // which holds manifest entries and no nodes.
  FreeFileTree(root);
  uint64_t tried = 0;
  for (uint64_t s = 0; s < total; ++s) {
    const bool wanted = Covers(fileAreas, s) || Covers(used.metadata, s);
    // An exact match in both directions: a wanted sector that was not read fails, and so does one
    // extra read outside the areas.
    ASSERT_EQ(reads.asked[s], wanted) << "sector " << s;
    tried += wanted;
    // The weak sector is wanted too, so it must end as finished: the run has to have come back to
    // it until it answered. The two bad sectors must still be marked as not tried.
    EXPECT_EQ(map.StatusAt(s * 512), wanted ? kRescueFinished : kRescueNonTried) << s;
  }
  EXPECT_LT(tried, total / 2);

  // The copy read through its map lists the ticked files again, whole.
  CRescueMappedDevice copy(std::unique_ptr<IStorageDevice>(new CImageFileDevice(copyPath.c_str())), map);
  ASSERT_TRUE(copy.Open());
  CFileSystemNode* again = BuildVolumeTree(image, &copy);
  ASSERT_NE(again, nullptr);
  std::map<std::string, CFileNode*> back = FilesByPath(again);
  for (size_t i = 0; i < ticked.size(); ++i) {
    // A key holds the path, the state and the size, so finding it again means that all three came
    // through the copy.
    ASSERT_TRUE(back.count(KeyOf(ticked[i]))) << ticked[i].path;
    const std::string out = dir + "back" + std::to_string(i);
    FILE_SAVE_CONTEXT ctx{nullptr, &copy, 0, 1, false, 0};
    ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, back[KeyOf(ticked[i])], out.c_str()));
    EXPECT_FALSE(ctx.filePartial) << ticked[i].path;
    // The hash is compared with the manifest and not with the file saved earlier, so a mistake
    // shared by both saves would still show.
    EXPECT_EQ(ticked[i].sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out))) << ticked[i].path;
  }
  FreeFileTree(again);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RescueFileSelection, ::testing::Values("ntfs.img", "fat16.img", "fat32.img"));

// The tables the used-area search read are stored from what it kept: a
// run after it reads none of them again.
TEST(RescueUsedFirst, TheSearchReadsTheTablesOnce) {
  const std::string image = "ntfs.img";
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + image + " is missing");
  CImageFileDevice device(lmxtest::FixturePath(image).c_str());
  ASSERT_TRUE(device.Open());
  const uint64_t total = device.GetTotalSectors();
  RecordingDevice searchReads(&device);
  // The keeper stands on top of the recorder: searchReads notes what really reached the device,
  // while the search talks to the keeper.
  CRescueReadKeeper keeper(&searchReads);
  const RescueUsedAreas used = FindRescueUsedAreas(&keeper);
  ASSERT_FALSE(used.metadata.empty());
  CRescueMap map;
  map.Reset(total * 512);
  CountingTarget target(total);
  uint64_t stored = 0;
  // Must come before the run. It puts the kept sectors into the target and records them in the
  // map, and the run gets that same map and target, so it finds them already done.
  ASSERT_TRUE(keeper.StoreIn(&target, &map, &stored));
  EXPECT_GT(stored, 0u);
  RescueOptions o;
  o.firstAreas = {used.metadata, used.data};
  RecordingDevice runReads(&device);
  ASSERT_EQ(CRescueImager(&runReads, &target, &map, "", o).Run(nullptr), CRescueImager::kDone);
  // Counts the sectors that both the search and the run asked the device for. The check on
  // firstWrite beside it makes sure that a sector skipped by the run was stored from the keeper.
  uint64_t both = 0;
  for (uint64_t s = 0; s < total; ++s) {
    both += searchReads.asked[s] && runReads.asked[s];
    ASSERT_NE(target.firstWrite[s], ~0ull) << s;
  }
  EXPECT_EQ(both, 0u);
  EXPECT_EQ(map.Summary().rescued, total * 512);
}

}  // namespace

// A raw image opened with a ddrescue mapfile that leaves sectors of two
// chosen files and one metadata sector unfinished, scanned whole: the scan
// counts exactly those sectors, the found volume's files on them (and no
// others) are named, and the volume says its metadata touched one.
class UnreadByTheScan : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadByTheScan, TheFilesAndTheVolumeOnUnfinishedSectorsAreNamed) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture image " + image + " is missing");
  const std::string path = lmxtest::FixturePath(image);
  ResetScanSettingsForTests();
  CImageFileDevice plain(path.c_str());
  ASSERT_TRUE(plain.Open());
  const uint64_t total = plain.GetTotalSectors();
  const RescueUsedAreas used = FindRescueUsedAreas(&plain);
  ASSERT_FALSE(used.metadata.empty());
  // The metadata hole is the last sector of the last metadata span: first 100 with count 8 gives
  // sector 107.
  unreadmap::Holes holes =
      unreadmap::ChooseHoles(image, &plain, used.metadata.back().first + used.metadata.back().count - 1);
  ASSERT_EQ(2u, holes.files.size()) << image;
  const std::string dir = lmxtest::MakeTempDir("unread-by-scan");
  const std::string mapPath = dir + "image.map";
  const std::string text = unreadmap::DdrescueMapText(total, holes);
  ASSERT_TRUE(lmxtest::WriteFileBytes(mapPath, text.data(), text.size()));

  std::string problem, note;
  std::unique_ptr<IStorageDevice> mapped(
      WrapInRescueMap(new CImageFileDevice(path.c_str()), path, mapPath, &problem, &note));
  ASSERT_TRUE(mapped) << problem;
  CSectorRangeList unread;
  ASSERT_TRUE(UnreadSectorsOf(mapped.get(), &unread));
  // One sector for each of the two files and one of metadata.
  EXPECT_EQ(3u, unread.SectorCount());

  scantest::Collectors c;
  scantest::ScanResult r = scantest::RunScan(mapped.get(), c.List());
  EXPECT_EQ(3, r.stats.BlockCounters[kUnreadableSectorsCounter]);
  CSearchedPartitionInfo* p = nullptr;
  // Takes the first suggested volume and ignores any later ones.
  for (CSearchedPartitionInfo* f : r.found)
    if (f->m_nSuggested && !p) p = f;
  ASSERT_NE(p, nullptr);
  CFileSystemNode* root = BuildFileSystemWithControllers(c.List(), p, mapped.get(), 0, nullptr);
  ASSERT_NE(root, nullptr);
  std::vector<std::string> named;
  for (CFileNode* n : FindFilesTouchingSectors(root, unread)) named.push_back(n->m_properties->GetName());
  // Both lists are sorted because the order in which the files are found is not part of the check.
  // An unexpected extra name fails the comparison just as a missing one does.
  std::sort(named.begin(), named.end());
  std::sort(holes.files.begin(), holes.files.end());
  EXPECT_EQ(holes.files, named) << image;
  FreeFileTree(root);

  const FS_TYPE type = static_cast<FS_TYPE>(p->m_nFileSystemType);
  EXPECT_TRUE(VolumeMetadataTouchesSectors(mapped.get(), type, p->m_u64PartitionStartSector, p->m_dwPartitionSectors,
                                           unread));
  // The counterpart of the check above: with the two file sectors alone the answer must be no,
  // which shows that the yes came from the metadata sector.
  CSectorRangeList dataOnly;
  dataOnly.Add(holes.fileSectors[0], 1);
  dataOnly.Add(holes.fileSectors[1], 1);
  EXPECT_FALSE(VolumeMetadataTouchesSectors(mapped.get(), type, p->m_u64PartitionStartSector, p->m_dwPartitionSectors,
                                            dataOnly));
  ResetScanSettingsForTests();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadByTheScan, ::testing::Values("ntfs.img", "ext4-4k.img"));
