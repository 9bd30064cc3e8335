// Failing disks through the real program (see road_acceptance.h): a disk
// with unreadable sectors imaged through the disk-image wizard, and scanned
// and saved from as a file, where the file that crosses a bad sector is named
// as saved in part.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/road_acceptance.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/disk_image.h"
#include "storage/rescue_map.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

namespace roadtest {
namespace {

// The failing disk of the road-acceptance script (a copy of the FAT16 volume
// served through FUSE, reads touching its bad sectors answered with EIO): the
// file served, the file behind it and its bad sectors, or why there is none.
struct FailingDiskInfo {
  std::string served, source;
  std::set<uint64_t> bad;
  bool fat16 = true;  // the FAT16 fixture's copy (by hand, another volume)
};
bool FailingDisk(FailingDiskInfo* disk, std::string* missing) {
  const char* none = std::getenv("LMX_ROAD_NO_FUSE");
  const char* list = std::getenv("LMX_ROAD_FAILING_SECTORS");
  const char* served = std::getenv("LMX_ROAD_FAILING_FILE");
  const char* source = std::getenv("LMX_ROAD_FAILING_SOURCE");
  const char* fat16 = std::getenv("LMX_ROAD_FAILING_FAT16");
  if (none && *none) {
    *missing = none;
    return false;
  }
  if (!list || !*list || !served || !source) {
    *missing = "run through app/tests/road-acceptance";
    return false;
  }
  disk->served = served;
  disk->source = source;
  disk->fat16 = !fat16 || std::strcmp(fat16, "0") != 0;
  std::istringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ',')) {
    unsigned long long first = 0, last = 0;
    const int n = std::sscanf(part.c_str(), "%llu-%llu", &first, &last);
    if (n < 1) continue;
    if (n < 2) last = first;
    for (unsigned long long sector = first; sector <= last; ++sector) disk->bad.insert(sector);
  }
  return !disk->bad.empty();
}

// The ranges of an unreadable-sectors list ("first" or "first-last" a line).
CSectorRangeList ReadSectorList(const std::string& text) {
  CSectorRangeList list;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long first = 0, last = 0;
    const int n = std::sscanf(line.c_str(), "%llu-%llu", &first, &last);
    if (n >= 1) list.Add(first, (n < 2 ? first : last) - first + 1);
  }
  return list;
}

}  // namespace

HWND RoadAcceptance::DialogWith(int id) {
  for (HWND h : TopWindows(pi_.dwProcessId))
    if (ClassOf(h) == "#32770" && FindChild(h, [id](HWND c) { return ::GetDlgCtrlID(c) == id; })) return h;
  return nullptr;
}

namespace {

// A failing disk imaged through the disk-image wizard: the FAT16 volume's
// copy served through FUSE with EIO on chosen sectors, linked as K: (the last
// row of page 2), imaged from the image menu's "Disk Image". The run page counts
// the unreadable sectors, the last page says how many and where they are
// listed; every readable sector of the image equals the volume's, the list
// beside it names exactly the bad ones, and they read back as failed.
TEST_F(RoadAcceptance, AFailingDiskIsImagedWithEveryReadableSectorThroughTheWizard) {
  FailingDiskInfo disk;
  std::string missing;
  if (!FailingDisk(&disk, &missing)) GTEST_SKIP() << "no failing disk: " << missing;
  const std::set<uint64_t>& bad = disk.bad;
  ::DeleteFileA(StateFile("cstemp.rdf").c_str());
  ::DeleteFileA(StateFile("cslast.rdf").c_str());
  const std::string index = work_ + "images\\failing-disk.kqi";
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  ChooseDeviceRow(6);  // E: to J:, then the failing disk K:
  if (HasFatalFailure()) return;
  Shot("50-failing-disk-row", "Tavrin Lumaret");
  ChooseImageMenuItem(2, 1011, 1);  // "Disk Image"
  if (HasFatalFailure()) return;
  HWND wizard = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (wizard = DialogWith(1400)) != nullptr; }, 30000)) << "no image wizard";
  ::Sleep(300);
  Shot("51-image-wizard-welcome", Text(wizard).c_str());
  Click(::GetDlgItem(wizard, 1002));
  HWND path = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        path = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1004 && ClassOf(c) == "Edit"; });
        return path && ::IsWindowVisible(path);
      },
      10000));
  SetText(path, index);
  Click(::GetDlgItem(wizard, 1002));  // to the summary
  ::Sleep(500);
  Shot("52-image-wizard-summary", Text(wizard).c_str());
  CSectorRangeList wanted;
  for (uint64_t sector : bad) wanted.Add(sector, 1);
  bool deadRun = false;
  for (const SectorRange& r : wanted.Ranges()) deadRun = deadRun || r.count >= kFailuresBeforeSkip;
  Click(::GetDlgItem(wizard, 1002));  // the run
  HWND title = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1401; });
  ASSERT_NE(nullptr, title);
  if (Walking()) {
    // The run page as the failed areas are read sector by sector (a walk
    // serves slow sectors beside them, so the pass lasts), its map drawn;
    // a disk that stops answering: as it counts.
    HWND counting = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1400; });
    HWND figures = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1404; });
    auto scraping = [&] { return Text(figures).rfind("Pass 3: ", 0) == 0; };
    auto counted = [&] { return !Text(counting).empty() && Text(counting) != "0"; };
    // Given up as the run ends: a pass too short to be seen.
    WaitFor([&] { return scraping() || ::IsWindowVisible(title); }, deadRun ? 1000 : 120000);
    if (scraping() || (deadRun && WaitFor(counted, 300000))) Shot("53-image-wizard-run", Text(wizard).c_str());
  }
  ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(title) || MessageBoxWindow() != nullptr; }, 300000))
      << "the run did not end";
  ASSERT_TRUE(::IsWindowVisible(title)) << Answer(IDOK, 1000);
  ::Sleep(300);
  Shot("54-image-wizard-unreadable", Text(wizard).c_str());
  HWND count = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1400; });
  HWND told = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1402; });
  ASSERT_NE(nullptr, count);
  ASSERT_NE(nullptr, told);
  const std::string runCount = Text(count), toldText = Text(told), titleText = Text(title);
  Click(::GetDlgItem(wizard, 1002));  // Finish
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(wizard) || !::IsWindowVisible(wizard); }, 10000));
  Close();
  if (HasFatalFailure()) return;

  // The list, one range a line: every bad sector and, only where the disk
  // stopped answering (a run of 64 or more), the sectors its last skip passed
  // over after the run.
  const CSectorRangeList listed = ReadSectorList(ReadText(work_ + "images\\failing-disk.unreadable.txt"));
  if (!deadRun) {
    EXPECT_EQ(wanted.ToText(), listed.ToText());
  } else {
    uint64_t covered = 0;
    for (const SectorRange& r : listed.Ranges()) {
      uint64_t inside = 0;
      for (const SectorRange& w : wanted.Ranges())
        if (w.first >= r.first && w.first + w.count <= r.first + r.count) inside += w.count;
      covered += inside;
      EXPECT_LE(r.count - inside, kLargestSkipSectors) << "sectors " << r.first << " to " << r.first + r.count - 1;
    }
    EXPECT_EQ(wanted.SectorCount(), covered) << "every bad sector is listed";
    std::printf("listed %llu sectors, %llu bad: %llu readable sectors passed over\n",
                static_cast<unsigned long long>(listed.SectorCount()), static_cast<unsigned long long>(bad.size()),
                static_cast<unsigned long long>(listed.SectorCount() - bad.size()));
  }
  const std::string n = std::to_string(listed.SectorCount());
  EXPECT_EQ(n, runCount) << "the run page's count";
  EXPECT_EQ("Disk Image created, but not every sector could be read", titleText);
  EXPECT_EQ(n + " sectors could not be read and are stored as zeros. They are listed in failing-disk.unreadable.txt.",
            toldText);

  // Every sector not listed equals the volume's; the listed ones are zeros
  // and read back as failed.
  CImageFileDevice source(disk.source.c_str());
  ASSERT_TRUE(source.IsOpen()) << disk.source;
  const uint64_t sectors = source.GetTotalSectors();
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_EQ(sectors, image.GetTotalSectors()) << image.GetProblem();
  char sourceName[kImagePathSize] = {0};
  image.GetSourceName(sourceName);
  EXPECT_EQ('K', sourceName[0]) << sourceName;
  std::vector<uint8_t> want(2048 * 512), got(2048 * 512);
  bool allRead = true;
  uint64_t differing = 0, listedNotZero = 0;
  for (uint64_t at = 0; at < sectors; at += 2048) {
    const uint64_t n2 = std::min<uint64_t>(2048, sectors - at);
    ASSERT_TRUE(source.ReadSectors(want.data(), at, n2));
    if (!image.ReadSectors(got.data(), at, n2)) allRead = false;
    for (uint64_t i = 0; i < n2; ++i) {
      bool isListed = false;
      for (const SectorRange& r : listed.Ranges()) isListed = isListed || (at + i >= r.first && at + i - r.first < r.count);
      const uint8_t* g = got.data() + i * 512;
      if (isListed) {
        if (std::count(g, g + 512, 0) != 512) ++listedNotZero;
      } else if (std::memcmp(want.data() + i * 512, g, 512) != 0) {
        ++differing;
      }
    }
  }
  EXPECT_FALSE(allRead) << "the listed sectors read as failed";
  EXPECT_EQ(0u, differing) << "sectors of the image that differ from the volume's";
  EXPECT_EQ(0u, listedNotZero) << "listed sectors that are not zeros";
}

// The deleted files of the failing disk ticked on page 9 and imaged from the
// list's menu ("Image the selected files' sectors..."): the wizard runs its
// passes over the metadata and those files' sectors only; the map beside the
// image leaves the rest of the volume untried, and no bad sector outside
// them is tried.
TEST_F(RoadAcceptance, TheTickedFilesOfAFailingDiskAreImagedFromTheirSectors) {
  FailingDiskInfo disk;
  std::string missing;
  if (!FailingDisk(&disk, &missing)) GTEST_SKIP() << "no failing disk: " << missing;
  if (!disk.fat16) GTEST_SKIP() << "the failing disk is not the FAT16 volume's copy";
  const std::string index = work_ + "images\\ticked-files.kqi";
  ASSERT_TRUE(Start());
  OpenVolume(6, nullptr, nullptr);  // E: to J:, then the failing disk K:
  if (HasFatalFailure()) return;
  HWND tree = FileTree();
  ASSERT_NE(nullptr, tree);
  Key(tree, VK_SPACE);  // the top folder: every file listed
  ::Sleep(500);
  Shot("57-ticked-files-of-the-failing-disk", "Tavrin Lumaret");
  ::PostMessageA(Page(9), WM_COMMAND, 5005, 0);  // the list menu's item
  HWND wizard = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (wizard = DialogWith(1400)) != nullptr; }, 30000)) << "no image wizard";
  ::Sleep(300);
  Click(::GetDlgItem(wizard, 1002));
  HWND path = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        path = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1004 && ClassOf(c) == "Edit"; });
        return path && ::IsWindowVisible(path);
      },
      10000));
  SetText(path, index);
  Click(::GetDlgItem(wizard, 1002));  // to the summary
  ::Sleep(300);
  Click(::GetDlgItem(wizard, 1002));  // the run
  HWND title = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1401; });
  ASSERT_NE(nullptr, title);
  HWND figures = FindChild(wizard, [](HWND c) { return ::GetDlgCtrlID(c) == 1404; });
  if (Walking() && figures) {
    WaitFor([&] { return Text(figures).rfind("Pass ", 0) == 0 || ::IsWindowVisible(title); }, 60000);
    Shot("58-ticked-files-imaging", Text(wizard).c_str());
  }
  ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(title) || MessageBoxWindow() != nullptr; }, 300000))
      << "the run did not end";
  ASSERT_TRUE(::IsWindowVisible(title)) << Answer(IDOK, 1000);
  ::Sleep(300);
  Shot("59-ticked-files-imaged", Text(wizard).c_str());
  Click(::GetDlgItem(wizard, 1002));  // Finish
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(wizard) || !::IsWindowVisible(wizard); }, 10000));
  Close();
  if (HasFatalFailure()) return;

  CRescueMap map;
  std::string why;
  ASSERT_TRUE(map.Load(work_ + "images\\ticked-files.kqi.map", &why)) << why;
  const RescueSummary sum = map.Summary();
  EXPECT_GT(sum.rescued, 0u);
  EXPECT_GT(sum.nonTried, sum.size / 2) << "most of the volume is left untried";
  // The bad sectors in free clusters are never tried.
  for (uint64_t s : {20700ull, 30000ull}) EXPECT_EQ(kRescueNonTried, map.StatusAt(s * 512)) << "sector " << s;
}

// The failing disk opened as a file with Ctrl+O on page 2: the whole-disk
// scan counts its unreadable sectors (its dialog and the log) and finds its
// FAT16 volume; saved from page 9, the file that crosses a bad sector
// is saved in part (its readable sectors in place, the bad one zeros),
// named so on the result page and in the log, and every other file of the
// volume is whole.
TEST_F(RoadAcceptance, AFileCrossingABadSectorOfAFailingDiskIsNamedAsSavedInPart) {
  FailingDiskInfo failing;
  std::string missing;
  if (!FailingDisk(&failing, &missing)) GTEST_SKIP() << "no failing disk: " << missing;
  if (!failing.fat16) GTEST_SKIP() << "the failing disk is not the FAT16 volume's copy";
  const std::set<uint64_t>& bad = failing.bad;
  // "Documents/Nested Folder/Deeper/deep file.bin": 12000 bytes from the
  // volume's sector 160 on, one bad sector (167) inside.
  const uint64_t fileSector = 160, fileBytes = 12000, badInFile = 167;
  ASSERT_EQ(1u, bad.count(badInFile));
  const std::vector<uint8_t> disk = lmxtest::ReadFileBytes(failing.source);
  ASSERT_GE(disk.size(), (fileSector * 512 + fileBytes));
  std::vector<uint8_t> inPart(disk.begin() + fileSector * 512, disk.begin() + fileSector * 512 + fileBytes);
  std::string wholeHash = lmxtest::Sha256Hex(inPart);
  std::memset(inPart.data() + (badInFile - fileSector) * 512, 0, 512);
  const std::string inPartHash = lmxtest::Sha256Hex(inPart);
  bool inManifest = false;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img"))
    if (e.path == "Documents/Nested Folder/Deeper/deep file.bin") inManifest = e.sha256 == wholeHash;
  ASSERT_TRUE(inManifest) << "the file lies where this test says";

  ::DeleteFileA(StateFile("cstemp.rdf").c_str());
  ::DeleteFileA(StateFile("cslast.rdf").c_str());
  ASSERT_TRUE(Start());
  ToCompleteDevicePage();
  if (HasFatalFailure()) return;
  const size_t logAt = Log().size();
  OpenImageOnPage2(failing.served);
  if (HasFatalFailure()) return;
  // The scan dialog's count as it goes: never more than the bad sectors.
  std::string shown;
  WaitFor(
      [&] {
        for (HWND h : TopWindows(pi_.dwProcessId))
          if (Text(h) == "Intelligent Searching")
            if (HWND c = ::GetDlgItem(h, 1013)) {
              const std::string t = Text(c);
              if (!t.empty()) shown = t;
            }
        return Shown(7) || MessageBoxWindow() != nullptr;
      },
      300000);
  ASSERT_TRUE(WaitForPage(7, 1000)) << Answer(IDOK, 1000);
  EXPECT_LE(std::atoi(shown.c_str()), int(bad.size())) << shown;
  const std::string scanLog = Log().substr(logAt);
  EXPECT_NE(std::string::npos, scanLog.find("UnreadableSectors = " + std::to_string(bad.size()) + " (read as zeros)"))
      << scanLog;
  const std::vector<FoundRow> rows = LoggedFoundRows(logAt);
  int fat16 = -1;
  for (int i = 0; i < int(rows.size()); ++i)
    if (rows[size_t(i)].fs == "FAT16" && fat16 < 0) fat16 = i;
  ASSERT_GE(fat16, 0) << scanLog;
  ::Sleep(500);
  Shot("55-failing-disk-found-partitions", "Tavrin Lumaret");
  TickOnlyFoundRow(rows, fat16);
  if (HasFatalFailure()) return;
  Click(SheetButton(1004));
  // Once the tree is built: how many sectors the scan could not read, and the file on them.
  const std::string box = Answer(IDOK, 180000, nullptr, "55b-failing-disk-not-read");
  EXPECT_EQ(0u, box.find(std::to_string(bad.size()) + " sectors of the disk were not read.")) << box;
  EXPECT_NE(std::string::npos, box.find("deep file.bin: only in part, its data lies on sectors that were not read"))
      << box;
  ASSERT_TRUE(WaitForPage(9, 180000)) << Answer(IDOK, 1000);
  ::Sleep(500);
  const size_t logAtSave = Log().size();
  const std::map<std::string, std::string> saved = SaveTicked("failing");
  ::Sleep(300);
  Shot("56-failing-disk-saved-in-part", "Tavrin Lumaret");

  // The file in part, the others whole.
  bool found = false;
  for (const auto& f : saved)
    if (SavedPathMatches(f.first, "Documents/Nested Folder/Deeper/deep file.bin")) {
      found = true;
      EXPECT_EQ(inPartHash, f.second) << "its readable sectors in place, the bad one zeros";
    }
  EXPECT_TRUE(found) << saved.size() << " files saved";
  int liveWhole = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat16.img"))
    if (e.kind == "file" && e.state == "live" && e.intact && e.size > 0) ++liveWhole;
  EXPECT_EQ(liveWhole - 1, LiveFilesMatched("fat16.img", saved));

  // The result page: the counts as the log has them, the file named.
  HWND counts = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1176; });
  HWND outcome = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1184; });
  HWND problems = FindChild(Page(5), [](HWND h) { return ::GetDlgCtrlID(h) == 1291; });
  ASSERT_NE(nullptr, counts);
  ASSERT_NE(nullptr, outcome);
  ASSERT_NE(nullptr, problems);
  int needed = -1, recovered = -1;
  EXPECT_EQ(2,
            std::sscanf(Text(counts).c_str(), "Files to recover: %d, total recovered files: %d", &needed, &recovered))
      << Text(counts);
  const std::string saveLog = Log().substr(logAtSave);
  EXPECT_NE(std::string::npos, saveLog.find(std::to_string(needed) + " File are to be recovered, recovered " +
                                            std::to_string(recovered)))
      << Text(counts) << "\n" << saveLog;
  EXPECT_GT(recovered, 10);
  EXPECT_EQ("Some files were recovered.", Text(outcome));
  EXPECT_TRUE(::IsWindowVisible(problems));
  // The sectors the disk failed lie beside the recovered files as a rescue map, named first.
  EXPECT_EQ(
      "The sectors the disk could not read are listed in Unreadable sectors.map, a rescue map for imaging the disk "
      "later.\r\ndeep file.bin: saved in part, unreadable data saved as zeros",
      Text(problems));
  const std::string mapText = ReadText(work_ + "prefix\\drive_c\\lmx-road-out\\failing\\Unreadable sectors.map");
  CRescueMap failedMap;
  std::string why;
  ASSERT_TRUE(failedMap.Parse(mapText, &why)) << why << "\n" << mapText.substr(0, 300);
  for (uint64_t s : bad) EXPECT_EQ(kRescueBad, failedMap.StatusAt(s * 512)) << "sector " << s;
  EXPECT_NE(std::string::npos, saveLog.find("sector(s) of the source could not be read; they are listed in"))
      << saveLog;
  const size_t inPartLine = saveLog.find("Recovered in part (1 unreadable sectors saved as zeros): ");
  ASSERT_NE(std::string::npos, inPartLine) << saveLog;
  EXPECT_NE(std::string::npos, saveLog.find("deep file.bin", inPartLine)) << saveLog.substr(inPartLine, 200);
  Close();
}

}  // namespace
}  // namespace roadtest
