// The start-up steps and the crash handler, watched from outside: the probe
// program is copied into a fresh folder and run there under wine.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/findsearch/register_file_info.h"
#include "platform/launcher_objects.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/win_process.h"
#include "platform/win32.h"

namespace {

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(path);
  return std::string(v.begin(), v.end());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

HWND FindLumaretBox(DWORD pid) { return lmxtest::FindTopWindowOfProcess(pid, "Lumaret"); }

// Kernel object names are shared by every process of the wine server: the
// launcher's tests hold the loader mutex, which would send this log elsewhere.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial_.reset(new lmxtest::NamedLock(lmxtest::kProgramTestLock, 600000));
    ASSERT_TRUE(serial_->Held());
    dir_ = lmxtest::MakeTempDir("startup");
    exe_ = dir_ + "LMX0 probe.exe";
    ASSERT_TRUE(CopyFileA(LMX_TEST_STARTUP_PROBE_EXE, exe_.c_str(), FALSE));
  }
  void TearDown() override { serial_.reset(); }

  // Runs the probe with args; when answerBox is set, the first "Lumaret"
  // message box of the process is answered with OK. Answers the exit code,
  // 99 when it had not ended after 4 minutes (a test crash waits up to 2 for
  // its dump).
  DWORD Run(const std::string& args, bool answerBox = false, bool* sawBox = nullptr) {
    std::string line = "\"" + exe_ + "\" " + args;
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe_.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si, &pi))
      return 0xFFFFFFFF;
    DWORD start = GetTickCount();
    while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
      if (answerBox) {
        if (HWND box = FindLumaretBox(pi.dwProcessId)) {
          if (sawBox) *sawBox = true;
          PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
      }
      if (GetTickCount() - start > 240000) {
        TerminateProcess(pi.hProcess, 99);
        break;
      }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }

  std::string Log() { return ReadText(dir_ + "LMXLog.log"); }

  std::unique_ptr<lmxtest::NamedLock> serial_;
  std::string dir_, exe_;
};

TEST_F(StartupTest, BannerAndDiagnosticsGoToTheLogBesideTheProgram) {
  ASSERT_EQ(0u, Run("-start"));
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Tavrin Lumaret 3.0.1")) << log;
  const char* patterns[] = {
      R"(Date Generated: \d\d/\d\d/\d{4} \d\d:\d\d:\d\d)",
      R"(Memory status:)",
      R"(Total physical memory: *\d+ MB\tAvailable physical memory: *\d+ MB)",
      R"(Total   page    files: *\d+ MB\tAvailable    page   files: *\d+ MB)",
      R"(OS - Microsoft Windows .*\(\d+ \d+ \d+ \d+\)( under Wine .*)?)",
      R"(OS Directory - [A-Za-z]:\\.*system32)",
      R"(probe: \d+ registered file types)",
  };
  for (const char* p : patterns) EXPECT_TRUE(std::regex_search(log, std::regex(p, std::regex::icase))) << p << "\n" << log;
  std::string dirLine = "Module Directory - " + dir_;
  EXPECT_NE(std::string::npos, log.find(dirLine)) << log;
  // The info level leaves the entry and exit traces out.
  EXPECT_EQ(std::string::npos, log.find("FileNO:")) << log;
}

TEST_F(StartupTest, CrashWritesDumpAndSetsTheCrashEvent) {
  HANDLE crashEvent = CreateEventA(nullptr, FALSE, FALSE, LMX_CRASH_EVENT_NAME);
  ASSERT_NE(nullptr, crashEvent);
  ResetEvent(crashEvent);
  DWORD code = Run("-start -lmxtestcrash:av");
  EXPECT_EQ(0xC0000005u, code);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(crashEvent, 0));
  CloseHandle(crashEvent);
  std::string log = Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("Caught an excetpion! Exception Code:c0000005 Address:[0-9a-f]{8}")))
      << log;
  std::vector<uint8_t> dump = lmxtest::ReadFileBytes(dir_ + "Lmxdump0.dmp");
  ASSERT_GE(dump.size(), 32u) << log;
  EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4));
  // The memory status follows the exception line.
  size_t caught = log.find("Caught an excetpion!");
  EXPECT_NE(std::string::npos, log.find("Memory status:", caught));
}

TEST_F(StartupTest, UncaughtCppExceptionReachesTheCrashHandler) {
  DWORD code = Run("-lmxtestcrash:cpp");
  EXPECT_EQ(0xE06D7363u, code);
  EXPECT_TRUE(std::regex_search(Log(), std::regex("Caught an excetpion! Exception Code:e06d7363"))) << Log();
  EXPECT_TRUE(Exists(dir_ + "Lmxdump0.dmp"));
}

TEST_F(StartupTest, MemoryExceptionShowsTheMemoryMessageFirst) {
  bool sawBox = false;
  DWORD code = Run("-lmxtestcrash:memory", true, &sawBox);
  EXPECT_TRUE(sawBox);
  EXPECT_EQ(0xE0000001u, code);
  EXPECT_TRUE(std::regex_search(Log(), std::regex("Caught an excetpion! Exception Code:e0000001"))) << Log();
  EXPECT_TRUE(Exists(dir_ + "Lmxdump0.dmp"));
}

TEST_F(StartupTest, TraceOptionRaisesTheLogLevel) {
  ASSERT_EQ(0u, Run("-start /TRACE"));
  EXPECT_NE(std::string::npos, Log().find("FileNO:")) << Log();
}

struct FrameSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM lp) {
  FrameSearch* s = reinterpret_cast<FrameSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char caption[64] = {};
  GetWindowTextA(hwnd, caption, sizeof caption);
  if (pid == s->pid && std::string(caption) == "Tavrin Lumaret") {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// LMX0.exe itself: starts with its log and frame, and ends after "Exit now?"
// is answered Yes. The crash tests' switch is an unknown argument to it.
TEST_F(StartupTest, ProgramOpensTheFrameAndEndsAfterExitNow) {
  std::string exe = dir_ + "LMX0.exe";
  ASSERT_TRUE(CopyFileA(LMX_TEST_LMX0_EXE, exe.c_str(), FALSE));
  std::string line = "\"" + exe + "\" -start -lmxtestcrash:av";
  std::vector<char> cmd(line.begin(), line.end());
  cmd.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si, &pi));
  FrameSearch frame = {pi.dwProcessId, nullptr};
  for (DWORD start = GetTickCount(); !frame.found && GetTickCount() - start < 60000; Sleep(50))
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&frame));
  ASSERT_NE(nullptr, frame.found);
  RECT client = {};
  GetClientRect(frame.found, &client);
  EXPECT_EQ(760, client.right);
  EXPECT_EQ(496, client.bottom);
  HWND view = GetDlgItem(frame.found, 0xE900);
  HWND sheet = GetDlgItem(view, 1314);
  ASSERT_NE(nullptr, sheet);
  for (int id = 1300; id <= 1309; ++id) EXPECT_NE(nullptr, GetDlgItem(sheet, id)) << id;
  // The frame gets its caption before the sheet shows the mode page: on a
  // loaded machine the page can still be hidden a moment after the frame is found.
  for (DWORD start = GetTickCount(); !IsWindowVisible(GetDlgItem(sheet, 1300)) && GetTickCount() - start < 30000;)
    Sleep(50);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(sheet, 1300)));
  for (int id = 1000; id <= 1002; ++id) EXPECT_NE(nullptr, GetDlgItem(GetDlgItem(sheet, 1300), id)) << id;

  PostMessageA(frame.found, WM_CLOSE, 0, 0);
  bool answered = false;
  DWORD start = GetTickCount();
  while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT && GetTickCount() - start < 60000) {
    if (HWND box = FindLumaretBox(pi.dwProcessId)) {
      char text[64] = {};
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      if (!text[0]) continue;  // the box is still being filled in
      EXPECT_STREQ("Exit now?", text);
      PostMessageA(box, WM_COMMAND, IDYES, 0);
      answered = true;
    }
  }
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_TRUE(answered);
  EXPECT_EQ(0u, code);
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Tavrin Lumaret 3.0.1")) << log;
  EXPECT_EQ(std::string::npos, log.find("FileNO:")) << log;
  EXPECT_EQ(std::string::npos, log.find("Caught an excetpion!")) << log;
  EXPECT_FALSE(Exists(dir_ + "Lmxdump0.dmp"));
}

// The program's crash, with the test build that fails on the switch.
TEST_F(StartupTest, ProgramCrashWritesItsDump) {
  std::string exe = dir_ + "LMX0.exe";
  ASSERT_TRUE(CopyFileA(LMX_TEST_LMX0_CRASH_EXE, exe.c_str(), FALSE));
  exe_ = exe;
  EXPECT_EQ(0xC0000005u, Run("-start -trace -lmxtestcrash:av"));
  std::string log = Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("Caught an excetpion! Exception Code:c0000005"))) << log;
  EXPECT_NE(std::string::npos, log.find("FileNO:")) << log;
  std::vector<uint8_t> dump = lmxtest::ReadFileBytes(dir_ + "Lmxdump0.dmp");
  ASSERT_GE(dump.size(), 4u);
  EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4));
}

TEST(RegisteredFileTypes, RealRegistryUnderWine) {
  SystemRegisterFileInfo table;
  table.EnumRegisterFileTypes();
  ASSERT_GE(table.Types().size(), 3u);
  auto it = table.Types().begin();
  EXPECT_EQ(".00(All Files)", it->first);
  EXPECT_EQ("*", it->second);
  ++it;
  EXPECT_EQ(0u, it->first.find(".01"));
  // Wine registers shortcuts and configuration files.
  bool lnk = false, ini = false;
  for (const auto& e : table.Types()) {
    EXPECT_NE("Folder", e.first);
    EXPECT_TRUE(e.first[0] == '.' || e.second[0] == '.') << e.first;
    if (e.second.find(".lnk") != std::string::npos) lnk = true;
    if (e.second.find(".ini") != std::string::npos) ini = true;
  }
  EXPECT_TRUE(lnk);
  EXPECT_TRUE(ini);
}

}  // namespace
