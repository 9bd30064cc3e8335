// Runs on both builds: on the win32 build it checks that the host shim and
// Windows (wine) agree on the behaviour engine code relies on.
#include <gtest/gtest.h>

#include <string>

#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"

namespace {
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
}  // namespace

TEST(Shim, DosDateTime) {
  FILETIME ft;
  // 2004-06-15 13:45:30
  WORD date = WORD(((2004 - 1980) << 9) | (6 << 5) | 15);
  // DOS time keeps seconds in units of two, so 30 s is stored as 15 and odd seconds cannot be
  // expressed.
  WORD time = WORD((13 << 11) | (45 << 5) | 15);
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(2004, st.wYear);
  EXPECT_EQ(6, st.wMonth);
  EXPECT_EQ(15, st.wDay);
  EXPECT_EQ(13, st.wHour);
  EXPECT_EQ(45, st.wMinute);
  EXPECT_EQ(30, st.wSecond);
  EXPECT_EQ(2, st.wDayOfWeek);  // a Tuesday
  // 1980-01-01 00:00:00 is 0x01A8E79FE1D58000 ticks.
  ASSERT_TRUE(DosDateTimeToFileTime(WORD((0 << 9) | (1 << 5) | 1), 0, &ft));
  EXPECT_EQ(0x01A8E79FE1D58000ULL, Ticks(ft));
}

TEST(Shim, SystemTimeRoundTrip) {
  SYSTEMTIME st = {};
  st.wYear = 2026;
  st.wMonth = 2;
  st.wDay = 28;
  st.wHour = 23;
  st.wMinute = 59;
  st.wSecond = 58;
  // FILETIME counts 100 ns steps, so the 250 ms must survive both conversions.
  st.wMilliseconds = 250;
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(2026, back.wYear);
  EXPECT_EQ(28, back.wDay);
  EXPECT_EQ(250, back.wMilliseconds);
}

TEST(Shim, WideToAnsi1252) {
  const WCHAR src[] = {'A', 0x00E9, 0x20AC, 0x4E2D, 0};
  char out[16] = {};
  BOOL used = FALSE;
  // Length -1 converts up to and including the terminator, so four characters give 5 bytes. U+4E2D
  // has no place in code page 1252: it becomes '?' and sets the used flag.
  int n = WideCharToMultiByte(CP_ACP, 0, src, -1, out, sizeof out, nullptr, &used);
  ASSERT_EQ(5, n);
  EXPECT_EQ('A', out[0]);
  EXPECT_EQ(char(0xE9), out[1]);
  EXPECT_EQ(char(0x80), out[2]);
  EXPECT_EQ('?', out[3]);
  EXPECT_TRUE(used);
  // An output size of 0 only asks for the room needed. With an explicit length of 4 no terminator
  // is counted, hence 4 and not 5.
  EXPECT_EQ(4, WideCharToMultiByte(CP_ACP, 0, src, 4, nullptr, 0, nullptr, nullptr));
  char small[2];
  // Five bytes do not fit in two: the call returns 0, and the reason is in GetLastError, which has
  // to be read before another call changes it.
  EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, src, -1, small, 2, nullptr, nullptr));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(Shim, FileReadWriteSeek) {
  std::string path = lmxtest::MakeTempDir("shim") + "f.bin";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(10u, n);
  LARGE_INTEGER pos;
  pos.QuadPart = 4;
  ASSERT_TRUE(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
  char buf[16] = {};
  // Asks for 16 bytes with 6 left after offset 4. A short read is still a success, and the zeroed
  // buffer ends the string for the comparison.
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(6u, n);
  EXPECT_STREQ("456789", buf);
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(0u, n);
  // Starts as 1 so that the 0 expected below proves the call wrote the high half.
  DWORD high = 1;
  EXPECT_EQ(10u, GetFileSize(h, &high));
  EXPECT_EQ(0u, high);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA((path + ".none").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

#ifndef _WIN32
// A file written whole holds data everywhere: each range asked of it is told
// as one allocated range, and the file position stays where it was. (The
// shim's own answer: the Windows builds need not tell a file's ranges.)
TEST(Shim, AllocatedRangesOfAFileWrittenWhole) {
  const std::string path = lmxtest::MakeTempDir("shim-ranges") + "f.bin";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  const std::string mib(1 << 20, 'x');
  DWORD n = 0;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(WriteFile(h, mib.data(), DWORD(mib.size()), &n, nullptr));
  LARGE_INTEGER pos, at;
  // After the writes the position is at 3 MiB; moving it to 12345 gives a value that a query which
  // seeks would disturb.
  pos.QuadPart = 12345;
  ASSERT_TRUE(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
  // Offset and length pairs: the whole file, a part inside it, and 100 bytes from 2 MiB + 7, which
  // shows that the answer is not rounded out to blocks.
  const LONGLONG cases[][2] = {{0, 3 << 20}, {4096, 1 << 20}, {(2 << 20) + 7, 100}};
  for (const auto& c : cases) {
    // There is room for four ranges, so a file told in pieces would show as a larger byte count
    // than the one entry expected.
    FILE_ALLOCATED_RANGE_BUFFER query, out[4];
    query.FileOffset.QuadPart = c[0];
    query.Length.QuadPart = c[1];
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, out, sizeof out, &returned, nullptr))
        << c[0];
    ASSERT_EQ(sizeof out[0], returned) << c[0];
    EXPECT_EQ(c[0], out[0].FileOffset.QuadPart);
    EXPECT_EQ(c[1], out[0].Length.QuadPart);
  }
  pos.QuadPart = 0;
  // Moving by 0 from the current position changes nothing and gives the position back in at.
  ASSERT_TRUE(SetFilePointerEx(h, pos, &at, FILE_CURRENT));
  EXPECT_EQ(12345, at.QuadPart);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}
#endif

// How the saver's reserve, write and attribute steps meet files that exist
// already: every creation mode, seeks from each origin, read-only and back.
TEST(Shim, CreationModesSeeksAndAttributes) {
  const std::string path = lmxtest::MakeTempDir("shim-modes") + "f.bin";
  auto open = [&](DWORD creation) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = open(CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Closed first, so the refusal that follows can only come from the file's existence and not from
  // an open handle.
  CloseHandle(h);
  EXPECT_EQ(INVALID_HANDLE_VALUE, open(CREATE_NEW));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());

  h = open(CREATE_ALWAYS);  // on the reserved, still empty file
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The open succeeded and the last error is set all the same: this is how a caller learns that
  // the file was there before.
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_EQ(0u, GetFileSize(h, nullptr));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  LARGE_INTEGER d, pos;
  // Offsets are signed and count from the given origin: 10 - 3 = 7 from the end, then 7 - 2 = 5
  // from there. The next step, 5 - 6 = -1, would fall before the start.
  d.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_END));
  EXPECT_EQ(7, pos.QuadPart);
  d.QuadPart = -2;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_CURRENT));
  EXPECT_EQ(5, pos.QuadPart);
  d.QuadPart = -6;  // before the start: refused, the position stays
  EXPECT_FALSE(SetFilePointerEx(h, d, &pos, FILE_CURRENT));
  EXPECT_EQ(DWORD(131), GetLastError());  // ERROR_NEGATIVE_SEEK
  d.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
  EXPECT_EQ(DWORD(131), GetLastError());
  d.QuadPart = 0;
  // Reads the position by a move of 0, to prove that neither refused seek shifted it from 5.
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_CURRENT));
  EXPECT_EQ(5, pos.QuadPart);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  EXPECT_STREQ("56789", buf);
  CloseHandle(h);

  h = open(CREATE_ALWAYS);  // on a file with data: cut to nothing
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_EQ(0u, GetFileSize(h, nullptr));
  CloseHandle(h);

  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(0u, GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(0u, GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  // Read-only has to be taken off again before the end, as Windows refuses to delete a read-only
  // file.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(0u, GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(Shim, NamedMutexReportsExisting) {
  HANDLE a = CreateMutexA(nullptr, FALSE, "lmx-shim-test-mutex");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0u, GetLastError());
  // The same name gives a second handle to the same mutex, and only the last error tells this from
  // a fresh one.
  HANDLE b = CreateMutexA(nullptr, FALSE, "lmx-shim-test-mutex");
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  // The mutex was created unowned, so a wait of 0 ms takes it at once. The thread that took it
  // must be the one to release it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
  EXPECT_TRUE(ReleaseMutex(a));
  CloseHandle(b);
  CloseHandle(a);
}

TEST(Shim, AutoResetEvent) {
  // The first FALSE asks for auto-reset, the second for a start unsignalled, so the first wait
  // times out.
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(e, 0));
  SetEvent(e);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  // The wait before this one used up the signal, so one SetEvent lets just one wait through.
  EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(e, 0));
  CloseHandle(e);
}
