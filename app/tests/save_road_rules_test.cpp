// The window-free rules of the save road: the same-drive decision, the
// destination checks and the progress texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "app/wizard/destination_check.h"
#include "app/wizard/progress_text.h"
#include "app/wizard/same_drive.h"

namespace {

class FakeVolumeNames : public IVolumeNameIo {
 public:
  std::map<char, std::string> byLetter;  // the volume of each letter; missing: the lookup fails
  std::map<std::string, std::string> byPrefix;  // mounted folders
  BOOL VolumeNameOfPath(const char* path, std::string* name) override {
    for (const auto& m : byPrefix)
      if (std::strncmp(path, m.first.c_str(), m.first.size()) == 0) return *name = m.second, TRUE;
    auto it = byLetter.find(char(std::toupper(static_cast<unsigned char>(path[0]))));
    if (it == byLetter.end()) return FALSE;
    *name = it->second;
    return TRUE;
  }
};

PARTITION_DEVICE_INFO Record(char letter) {
  PARTITION_DEVICE_INFO r;
  std::memset(&r, 0, sizeof r);
  r.cDriveLetter = letter;
  return r;
}

TEST(SameDrive, DecisionTable) {
  FakeVolumeNames names;
  names.byLetter = {{'E', "\\\\?\\Volume{e}\\"}, {'F', "\\\\?\\Volume{f}\\"}, {'S', "\\\\?\\volume{E}\\"}};
  names.byPrefix = {{"C:\\mnt\\e", "\\\\?\\Volume{e}\\"}};
  FakeVolumeNames failing;
  PARTITION_DEVICE_INFO e = Record('E');
  struct Case {
    const char* path;
    IVolumeNameIo* io;
    BOOL same;
  } cases[] = {
      {"E:\\out", &names, TRUE},       {"e:\\out", &names, TRUE},     // typed in lower case
      {"F:\\out", &names, FALSE},      {"S:\\", &names, TRUE},        // a second letter of E's volume
      {"C:\\mnt\\e\\x", &names, TRUE},  {"C:\\other", &names, FALSE},  // a folder mounted from E
      {"e:\\out", &failing, TRUE},     {"F:\\", &failing, FALSE},     // lookups fail: the letters decide
      {"e", &names, FALSE},            {"\\\\srv\\share", &names, FALSE}, {"1:\\", &names, FALSE},
      {"", &names, FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.same, IsPathOnSourceVolume(c.path, &e, nullptr, c.io)) << c.path;
  EXPECT_FALSE(IsPathOnSourceVolume("E:\\", nullptr, nullptr, &names));  // nothing chosen
  PARTITION_DEVICE_INFO lower = Record('e');
  EXPECT_TRUE(IsPathOnSourceVolume("E:\\x", &lower, nullptr, &failing));
}

TEST(SameDrive, LetterlessSourceComparesExtents) {
  CCollectedPartitionDeviceInfoList records;
  PARTITION_DEVICE_INFO source = Record(0);
  records.push_back(Record('D'));
  // No disk objects here: extents never overlap, so the answer is FALSE for
  // every letter, and FALSE for a letter no record carries.
  FakeVolumeNames names;
  EXPECT_FALSE(IsPathOnSourceVolume("d:\\x", &source, &records, &names));
  EXPECT_FALSE(IsPathOnSourceVolume("Q:\\x", &source, &records, &names));
}

class FakeDestination : public IDestinationIo {
 public:
  DWORD drives = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6);  // C D E F G
  std::map<std::string, UINT> types = {{"D:\\", DRIVE_CDROM}, {"F:\\", DRIVE_REMOVABLE}};
  std::map<std::string, DWORD> volumeErrors = {{"F:\\", ERROR_NOT_READY}, {"G:\\", ERROR_NOT_READY},
                                               {"\\\\srv\\bad\\", ERROR_BAD_NETPATH},
                                               {"\\\\srv\\sub\\", ERROR_DIR_NOT_ROOT}};
  std::set<std::string> files = {"C:\\existing"};
  std::set<std::string> readOnlyFolders;
  std::vector<std::string> created, removed;
  DWORD LogicalDrives() override { return drives; }
  UINT DriveType(const char* root) override {
    std::string r = root;
    for (char& ch : r) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto it = types.find(r);
    return it == types.end() ? DRIVE_FIXED : it->second;
  }
  DWORD VolumeInformationError(const char* path) override {
    for (const auto& v : volumeErrors)
      if (std::string(path).compare(0, v.first.size(), v.first) == 0) return v.second;
    return 0;
  }
  DWORD FileAttributes(const char* path) override {
    return files.count(path) ? FILE_ATTRIBUTE_DIRECTORY : INVALID_FILE_ATTRIBUTES;
  }
  DWORD CreateNewFile(const char* path) override {
    std::string p = path;
    for (const std::string& ro : readOnlyFolders)
      if (p.compare(0, ro.size(), ro) == 0) return ERROR_ACCESS_DENIED;
    if (files.count(p)) return ERROR_FILE_EXISTS;
    files.insert(p);
    created.push_back(p);
    return 0;
  }
  BOOL RemoveFile(const char* path) override {
    removed.push_back(path);
    return files.erase(path) ? TRUE : FALSE;
  }
};

TEST(DestinationCheck, CodesOfTheChecks) {
  FakeDestination io;
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {"", 12},
      {"C", 4},
      {"C:\\a\\.b", 4},
      {"C:\\a*b", 10},
      {"C:\\a?b", 10},
      {"C:\\a:b", 10},
      {"dir\\sub", 8},
      {"C:" + std::string(243, 'a') + "b", 11},  // 246 characters
      {"C:" + std::string(243, 'a'), 0},         // 245
      {"H:\\out", 2},
      {"d:\\out", 7},  // a CD-ROM drive
      {"F:\\out", 1},  // a removable drive with no medium
      {"G:\\out", 6},
      {"C:\\", 0},
      {"c:\\new\\folder", 0},
      {"\\\\srv\\share\\dir", 0},
      {"\\\\srv\\bad\\dir", 4},
      {"\\\\srv\\sub", 144},
      {"\\\\srv\\a|b", 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, CheckDestinationPath(c.path, &io)) << c.path;
  EXPECT_TRUE(io.created.empty());  // the checks never write
  EXPECT_STREQ("Unknown error!", DestinationMessage(144).text);
  EXPECT_EQ(159u, DestinationMessage(12).stringId);
  EXPECT_EQ(UINT(MB_ICONEXCLAMATION), DestinationMessage(10).icon);
}

TEST(DestinationCheck, TestWriteTouchesOnlyItsOwnFile) {
  FakeDestination io;
  // A folder that does not exist yet: nothing is written.
  EXPECT_EQ(0, TestDestinationWrite("C:\\new\\folder", &io));
  EXPECT_TRUE(io.created.empty());
  // An existing folder holding a user's file of the test name.
  io.files.insert("C:\\existing\\!t_1_e_s_2_3_t.tst");
  EXPECT_EQ(0, TestDestinationWrite("C:\\existing", &io));
  ASSERT_EQ(1u, io.created.size());
  EXPECT_EQ("C:\\existing\\!t_1_e_s_2_3_t1.tst", io.created[0]);
  EXPECT_EQ(io.created, io.removed);
  EXPECT_EQ(1u, io.files.count("C:\\existing\\!t_1_e_s_2_3_t.tst"));
  // The drive root, and a share root.
  io.created.clear();
  EXPECT_EQ(0, TestDestinationWrite("E:", &io));
  EXPECT_EQ(0, TestDestinationWrite("\\\\srv\\share\\dir\\", &io));
  EXPECT_EQ((std::vector<std::string>{"E:\\!t_1_e_s_2_3_t.tst", "\\\\srv\\share\\!t_1_e_s_2_3_t.tst"}), io.created);
  // A folder that refuses files.
  io.readOnlyFolders.insert("C:\\");
  EXPECT_EQ(7, TestDestinationWrite("C:\\existing", &io));
}

DWORD g_now = 0;
DWORD Now() { return g_now; }

TEST(ProgressText, TimesPercentAndSizes) {
  EXPECT_EQ("00:00:00", FormatHms(0));
  EXPECT_EQ("01:01:01", FormatHms(3661));
  EXPECT_EQ("100:00:00", FormatHms(100 * 3600));
  struct Case {
    uint64_t total, recovered;
    uint32_t elapsed;
    const char* text;
  } cases[] = {
      {1000, 0, 60000, "Calculating..."},  {1000, 500, 4999, "Calculating..."},
      {1000, 500, 5000, "00:00:06"},       {1000, 250, 10000, "00:00:31"},
      {1000, 1001, 60000, "00:00:00"},     // padding counted before it is deducted
      {2000, 1000, 360000000, "100:00:01"},  // 100 hours so far
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, RecoveryRemainingText(c.total, c.recovered, c.elapsed)) << c.total << " " << c.recovered;
  EXPECT_EQ("Calculating...", OneFileRemainingText(100, 50, 499));
  EXPECT_EQ("00:00:00", OneFileRemainingText(100, 0, 500));
  EXPECT_EQ("00:00:02", OneFileRemainingText(100, 50, 1000));
  EXPECT_EQ("00:00:00", OneFileRemainingText(100, 150, 1000));
  EXPECT_EQ(100, OneFilePercent(0, 0));
  EXPECT_EQ(50, OneFilePercent(200, 100));
  EXPECT_EQ(100, OneFilePercent(100, 130));
  EXPECT_EQ("1023 Byte", SizeText(1023));
  EXPECT_EQ("1.00 KB", SizeText(1024));
  EXPECT_EQ("1.50 MB", SizeText(3 << 19));
  EXPECT_EQ("2.00 GB", SizeText(uint64_t(2) << 30));

  SetProgressTickSourceForTests(Now);
  TIME_ESTIMATE e = {1000, 100, 0, -5};
  g_now = 5100;
  EstimateRemainingTime(&e, 0);
  EXPECT_EQ(-5, e.remainingMs);  // nothing done: unchanged
  EstimateRemainingTime(&e, 250);
  EXPECT_EQ(5000u, e.elapsedMs);
  EXPECT_EQ(15000, e.remainingMs);
  EstimateRemainingTime(&e, 1200);
  EXPECT_EQ(0, e.remainingMs);
  SetProgressTickSourceForTests(nullptr);
}

// However many steps come over a span of clock, the bar moves at most once per
// 100 ms, and what was held at the end is still shown.
TEST(BarMoveThrottle, AtMostOneMovePerTenthOfASecondAndNothingLost) {
  struct Case {
    int calls, msNum, msDen;  // the clock at call i: (i + 1) * msNum / msDen ms
    bool setPos;
  } cases[] = {{10, 100, 1, false}, {1000050, 1, 100, false}, {10050, 1, 1, true}, {30, 1, 1, false}};
  for (const Case& c : cases) {
    BarMoveThrottle bar;
    const DWORD start = 0xFFFFF000u;  // the tick count wraps during the run
    bar.Start(start);
    int64_t shown = 0, moves = 0;
    DWORD lastMove = start;
    BarMoveThrottle::Move m;
    for (int i = 0; i < c.calls; ++i) {
      const DWORD now = start + DWORD(int64_t(i + 1) * c.msNum / c.msDen);
      if (c.setPos)
        bar.SetPos(i + 1);
      else
        bar.Step(1);
      if (!bar.Due(now, &m)) continue;
      EXPECT_GE(now - lastMove, 100u) << c.calls;
      lastMove = now;
      ++moves;
      shown = m.pos >= 0 ? m.pos + m.steps : shown + m.steps;
    }
    const int64_t span = int64_t(c.calls) * c.msNum / c.msDen;
    EXPECT_EQ(span / 100, moves) << c.calls;
    if (bar.Flush(&m)) shown = m.pos >= 0 ? m.pos + m.steps : shown + m.steps;
    EXPECT_EQ(c.calls, shown) << c.calls;
    EXPECT_FALSE(bar.Flush(&m));
  }
}

}  // namespace
