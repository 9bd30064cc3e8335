// The whole-disk scan through the real program (see road_acceptance.h):
// disks whose partition table is gone, each volume found again by the scan
// (exFAT, NTFS made with 4096-byte sectors, ext4 with meta_bg), built alone
// from page 7 and its files saved.
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"

namespace roadtest {

void RoadAcceptance::BuildFirstFoundRowOf(const std::string& image, const char* fs, const char* shot7,
                                          const char* shot9) {
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  OpenImageOnPage2(image);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForPage(7, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot(shot7, "Tavrin Lumaret");
  const std::vector<FoundRow> rows = LoggedFoundRows(logAt);
  int row = -1;
  for (int i = 0; i < int(rows.size()); ++i)
    if (rows[size_t(i)].fs == fs) row = row < 0 ? i : row;
  ASSERT_GE(row, 0) << Log().substr(logAt);
  TickOnlyFoundRow(rows, row);
  if (HasFatalFailure()) return;
  const size_t logAtBuild = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  Shot(shot9, "Tavrin Lumaret");
  const std::string built = Log().substr(logAtBuild);
  const std::string building = "Building directory tree on partition ";
  EXPECT_NE(std::string::npos, built.find(building + std::to_string(row) + "\r")) << built;
  EXPECT_EQ(built.find(building), built.rfind(building)) << "only the " << fs << " row was built: " << built;
}

int RoadAcceptance::TskDeletedFilesSaved(const char* image, const std::map<std::string, std::string>& saved) {
  int matched = 0;
  const std::vector<uint8_t> m = lmxtest::ReadFileBytes(lmxtest::FixturePath(std::string(image) + ".tsk-deleted"));
  std::istringstream lines(std::string(m.begin(), m.end()));
  std::string line;
  std::getline(lines, line);  // the heads
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t'), tab2 = line.rfind('\t');
    if (tab == std::string::npos || tab2 == tab) continue;
    const std::string path = line.substr(0, tab), sha256 = line.substr(tab2 + 1);
    bool found = false;
    for (const auto& f : saved)
      if (f.second == sha256 && SavedPathMatches(f.first, path)) found = true;
    EXPECT_TRUE(found) << "a deleted file The Sleuth Kit recovers is not saved with its content: " << path;
    matched += found ? 1 : 0;
  }
  return matched;
}

namespace {

// The whole-disk scan of an exFAT disk whose partition table and main boot
// sector are gone: page 7 has the volume's EXFAT row (from its backup boot
// region); ticked alone, it gives page 9 the volume's tree, whose files save
// with the paths and contents of the volume's own files and of every deleted
// file The Sleuth Kit recovers from the intact volume.
TEST_F(RoadAcceptance, ExfatVolumeOfAWipedDiskThroughTheWholeDiskScan) {
  const std::string image = work_ + "images\\exfat-wiped.img";
  const std::string imageHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  BuildFirstFoundRowOf(image, "EXFAT", "43-exfat-found-partitions", "44-exfat-found-tree");
  if (HasFatalFailure()) return;

  // Every file of the tree: the live ones and the deleted ones, nothing else.
  const std::map<std::string, std::string> saved = SaveTicked("exfat-found");
  int liveFiles = 0, files = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("exfat.img")) {
    if (e.kind != "file") continue;
    ++files;
    if (e.state == "live" && e.intact && e.size > 0) ++liveFiles;
  }
  EXPECT_EQ(liveFiles, LiveFilesMatched("exfat.img", saved));
  EXPECT_EQ(7, TskDeletedFilesSaved("exfat.img", saved));
  EXPECT_EQ(size_t(files), saved.size());
  Close();
  if (HasFatalFailure()) return;
  EXPECT_EQ(imageHash, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image))) << "the disk was only read";
}

// The whole-disk scan of a disk whose table is gone and whose NTFS volume was
// made with 4096-byte sectors (4096-byte FILE records): page 7 has its NTFS
// row; ticked alone, it gives page 9 the volume's tree, whose files save with
// the volume's own contents and every deleted file The Sleuth Kit recovers.
TEST_F(RoadAcceptance, FourKilobyteSectorNtfsVolumeOfAWipedDiskThroughTheWholeDiskScan) {
  const std::string image = work_ + "images\\disk4k-wiped.img";
  const std::string imageHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  BuildFirstFoundRowOf(image, "NTFS", "45-ntfs4k-found-partitions", "46-ntfs4k-found-tree");
  if (HasFatalFailure()) return;

  const std::map<std::string, std::string> saved = SaveTicked("ntfs4k-found");
  // Every live record is saved with its content under one of its names (a
  // record with hard links is one file of the tree).
  std::map<int64_t, std::pair<std::string, bool>> records;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ntfs-4k.img")) {
    if (e.kind != "file" || e.state != "live" || !e.intact || e.size == 0) continue;
    std::pair<std::string, bool>& r = records[e.meta];
    r.first = e.path;
    for (const auto& f : saved)
      if (f.second == e.sha256 && SavedPathMatches(f.first, e.path)) r.second = true;
  }
  EXPECT_GT(records.size(), 60u);
  for (const auto& r : records) EXPECT_TRUE(r.second.second) << "not saved with its content: " << r.second.first;
  EXPECT_EQ(9, TskDeletedFilesSaved("ntfs-4k.img", saved));
  Close();
  if (HasFatalFailure()) return;
  EXPECT_EQ(imageHash, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image))) << "the disk was only read";
}

// The whole-disk scan of an ext4 disk whose partition table is gone, its
// volume made with meta_bg (descriptor blocks in three groups apart): page 7
// has the EXT4 row; ticked alone, it gives page 9 the volume's tree, whose
// files save with the paths and contents of the volume's own files and of
// its deleted ones, which the journal gives back. The run is kept: the next
// start's "Previous Recovery..." on page 2 gives page 9 the same tree, whose
// files save the same.
TEST_F(RoadAcceptance, Ext4MetaBgVolumeOfAWipedDiskThroughTheWholeDiskScan) {
  const std::string temp = StateFile("cstemp.rdf"), last = StateFile("cslast.rdf");
  ::DeleteFileA(temp.c_str());
  ::DeleteFileA(last.c_str());
  const std::string image = work_ + "images\\ext4-metabg-wiped.img";
  const std::string imageHash = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image));
  BuildFirstFoundRowOf(image, "EXT4", "47-ext4-found-partitions", "48-ext4-found-tree");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return Version(temp) == 2; }, 30000)) << "page 9 keeps the run";
  const int items = TreeItems();
  const auto expectVolumeFiles = [](const std::map<std::string, std::string>& saved) {
    int live = 0, deleted = 0;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ext4-metabg.img")) {
      if (e.kind != "file" || e.size == 0) continue;
      bool found = false;
      for (const auto& f : saved)
        if (f.second == e.sha256 && SavedPathMatches(f.first, e.path)) found = true;
      EXPECT_TRUE(found) << "not saved with its path and content: " << e.path;
      if (found) ++(e.state == "live" ? live : deleted);
    }
    EXPECT_GT(live, 5);
    EXPECT_GT(deleted, 4);
  };
  const std::map<std::string, std::string> saved = SaveTicked("ext4-found");
  expectVolumeFiles(saved);
  Close();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  EXPECT_EQ(2, Version(last)) << "page 2 took the run as the last one";
  ChooseDeviceRow(0);
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  Click(SheetButton(1004));
  ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
  EXPECT_TRUE(WaitFor([&] { return Log().find("Completely restore last recovery.", logAt) != std::string::npos; }, 10000));
  ::Sleep(500);
  Shot("49-ext4-restored-tree", "Tavrin Lumaret");
  EXPECT_EQ(items, TreeItems());
  const std::map<std::string, std::string> resumed = SaveTicked("ext4-resumed");
  expectVolumeFiles(resumed);
  EXPECT_TRUE(resumed == saved) << resumed.size() << " files saved after resuming, " << saved.size() << " before";
  Close();
  if (HasFatalFailure()) return;
  EXPECT_EQ(imageHash, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(image))) << "the disk was only read";
}

}  // namespace
}  // namespace roadtest
