// LMX.exe under wine with a stand-in main program (LMX0.exe) and the report
// program, each run in a fresh folder whose name holds a space.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/file_mapping_log.h"
#include "launcher/launcher.h"
#include "launcher/launcher_rules.h"
#include "platform/kelmtrace/shared_log.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/win_process.h"
#include "platform/win32.h"

namespace {

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(path);
  return std::string(v.begin(), v.end());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WaitForFile(const std::string& path, DWORD timeoutMs) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(50))
    if (Exists(path)) return true;
  return Exists(path);
}

// Launchers of runs side by side share the wine server and so every kernel
// object name: one launcher test at a time.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial_.reset(new lmxtest::NamedLock(lmxtest::kProgramTestLock, 600000));
    ASSERT_TRUE(serial_->Held());
  }
  void TearDown() override { serial_.reset(); }
  std::unique_ptr<lmxtest::NamedLock> serial_;
};

DWORD WINAPI TakeAndAbandon(LPVOID) {
  HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LMX_SHARED_LOG_MUTEX);
  if (m) WaitForSingleObject(m, 1000);
  return 0;  // ends while holding it
}

using SharedMemoryLog = SerialTest;

TEST_F(SharedMemoryLog, WriteFlushAndAbandonedMutex) {
  std::string path = lmxtest::MakeTempDir("sharedlog") + "LMXLog.log";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  {
    CFileMappingLog log(TRUE);
    ASSERT_TRUE(log.HasView());
    EXPECT_TRUE(log.Prepare(0));
    EXPECT_TRUE(log.Write("one\r\n", 5));
    EXPECT_FALSE(log.FlushToFile(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(log.FlushToFile(nullptr));
    EXPECT_TRUE(log.Write("two\r\n", 5));  // the refused flushes kept "one"

    HANDLE t = CreateThread(nullptr, 0, TakeAndAbandon, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, t);
    WaitForSingleObject(t, 60000);  // ended: the mutex is abandoned
    CloseHandle(t);
    EXPECT_FALSE(log.FlushToFile(file));  // an abandoned mutex is a failure...
    EXPECT_TRUE(log.FlushToFile(file));   // ...and is not left held
    EXPECT_TRUE(log.FlushToFile(file));   // an empty region writes nothing
  }
  CloseHandle(file);
  EXPECT_EQ("one\r\ntwo\r\n", ReadText(path));
}

class Launcher : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    if (HasFatalFailure()) return;
    if (IsWindows9xFamily(GetVersion())) GTEST_SKIP() << "the system reports the Windows 9x family";
    if (!IsUserAdministrator()) GTEST_SKIP() << "the test user has no administrator rights here";

    std::string base = lmxtest::MakeTempDir("launcher");
    dir_ = base + "program folder\\";
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(lmxtest::NativePath(LMX_TEST_LAUNCHER_EXE).c_str(), (dir_ + "LMX.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(lmxtest::NativePath(LMX_TEST_REPORT_EXE).c_str(), (dir_ + "Report.exe").c_str(), FALSE));
    cwd_ = base + "elsewhere\\";
    ASSERT_TRUE(CreateDirectoryA(cwd_.c_str(), nullptr));
  }
  void TearDown() override {
    SetEnvironmentVariableA("LMX_FAKE_MAIN_MODE", nullptr);
    SerialTest::TearDown();
  }

  void AddMainProgram(const std::string& folder) {
    ASSERT_TRUE(CopyFileA(lmxtest::NativePath(LMX_TEST_FAKE_MAIN_EXE).c_str(), (folder + "LMX0.exe").c_str(), FALSE));
  }

  // Starts LMX.exe from the test folder with the stand-in's mode in its environment.
  PROCESS_INFORMATION Start(const char* mode) {
    SetEnvironmentVariableA("LMX_FAKE_MAIN_MODE", mode);
    std::string exe = dir_ + "LMX.exe";
    std::string line = "\"" + exe + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, cwd_.c_str(), &si, &pi))
        << GetLastError();
    return pi;
  }

  // The exit code, or 259 when the launcher did not end in time (it is then ended).
  static DWORD Finish(PROCESS_INFORMATION& pi, DWORD timeoutMs = 120000) {
    if (!pi.hProcess) return 0xFFFFFFFFu;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 259);
    DWORD code = 0xFFFFFFFFu;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    pi = PROCESS_INFORMATION{};
    return code;
  }

  std::string Log() { return ReadText(dir_ + "LMXLog.log"); }

  std::string dir_, cwd_;
};

TEST_F(Launcher, MainProgramLinesReachTheLogThroughSharedMemory) {
  AddMainProgram(dir_);
  ASSERT_TRUE(lmxtest::WriteFileBytes(dir_ + "LMXLog.log", "stale text of an earlier run\r\n", 30));
  PROCESS_INFORMATION pi = Start("wait-flush");
  ASSERT_EQ(0u, Finish(pi));

  std::string log = Log();
  EXPECT_EQ(std::string::npos, log.find("stale text")) << "the log is recreated at every start";
  // Started by its full, quoted path with "-start" and nothing else.
  EXPECT_NE(std::string::npos, log.find("command line [\"" + dir_ + "LMX0.exe\" -start]")) << log;
  EXPECT_NE(std::string::npos, log.find("fake main: loader mutex present")) << log;
  size_t at = 0;
  for (int i = 0; i < 20; ++i) {
    size_t next = log.find("fake main line " + std::to_string(i) + "\r\n", at);
    ASSERT_NE(std::string::npos, next) << i << "\n" << log;
    at = next;
  }
  // The 5-second wake flushed the region while the program still ran.
  EXPECT_NE(std::string::npos, log.find("fake main: region emptied while running")) << log;
  EXPECT_NE(std::string::npos, log.find("fake main: done")) << log;
  EXPECT_FALSE(Exists(dir_ + "Report.log")) << "no crash, no report";
}

TEST_F(Launcher, SecondLauncherIsRefused) {
  AddMainProgram(dir_);
  PROCESS_INFORMATION first = Start("hold");
  ASSERT_TRUE(WaitForFile(dir_ + "started", 60000));

  PROCESS_INFORMATION second = Start("hold");
  ASSERT_NE(nullptr, second.hProcess);
  HWND box = nullptr;
  for (DWORD start = GetTickCount(); !box && GetTickCount() - start < 60000; Sleep(50))
    box = lmxtest::FindTopWindowOfProcess(second.dwProcessId, kLauncherCaption);
  ASSERT_NE(nullptr, box) << "no message box from the second launcher";
  char text[256] = {};
  // The message box's text control; the box may still be filling it in.
  for (DWORD start = GetTickCount(); !text[0] && GetTickCount() - start < 30000; Sleep(20))
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  EXPECT_STREQ(kMsgAlreadyRunning, text);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(1u, Finish(second));

  ASSERT_TRUE(lmxtest::WriteFileBytes(dir_ + "release", "x", 1));
  EXPECT_EQ(0u, Finish(first));
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("fake main line 19")) << log;
  EXPECT_NE(std::string::npos, log.find("fake main: released")) << log;
}

// Started again while the first run is still ending: the second start waits
// for it instead of saying the program is running.
TEST_F(Launcher, AStartJustAfterACloseIsNoSecondInstance) {
  AddMainProgram(dir_);
  PROCESS_INFORMATION first = Start("hold");
  ASSERT_TRUE(WaitForFile(dir_ + "started", 60000));
  ASSERT_TRUE(DeleteFileA((dir_ + "started").c_str()));
  PROCESS_INFORMATION second = Start("hold");
  ASSERT_NE(nullptr, second.hProcess);
  Sleep(500);
  ASSERT_TRUE(lmxtest::WriteFileBytes(dir_ + "release", "x", 1));
  EXPECT_EQ(0u, Finish(first));
  EXPECT_TRUE(WaitForFile(dir_ + "started", 60000)) << "the second start ran the program";
  EXPECT_EQ(nullptr, lmxtest::FindTopWindowOfProcess(second.dwProcessId, kLauncherCaption));
  EXPECT_EQ(0u, Finish(second));
}

TEST_F(Launcher, CrashStartsTheReportProgram) {
  AddMainProgram(dir_);
  PROCESS_INFORMATION pi = Start("crash");
  ASSERT_EQ(0u, Finish(pi));
  // The report program is still writing when its log appears.
  std::string report;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(50)) {
    report = ReadText(dir_ + "Report.log");
    if (report.find("Dump: Lmxdump0.dmp") != std::string::npos) break;
  }
  EXPECT_NE(std::string::npos, report.find("Report started")) << report;
  EXPECT_NE(std::string::npos, report.find("Dump: Lmxdump0.dmp")) << report;
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("fake main: crashing now")) << log;
  EXPECT_EQ(std::string::npos, log.find("fake main: done")) << log;
}

// With no main program beside the launcher, one in the current folder (or on
// the search path) must not be started in its place.
TEST_F(Launcher, MainProgramIsNeverSearchedFor) {
  AddMainProgram(cwd_);
  PROCESS_INFORMATION pi = Start("decoy");
  EXPECT_EQ(0u, Finish(pi));
  Sleep(200);
  EXPECT_FALSE(Exists(cwd_ + "decoy-ran.txt")) << "a program outside the launcher's folder was started";
  EXPECT_FALSE(Exists(dir_ + "decoy-ran.txt"));
  EXPECT_EQ("", Log());
}

}  // namespace
