/*
 * Checks the file handle helpers against real files in temporary directories: opening by mode,
 * exact and line writes, and the stricter opening of stored paths. The tests pass one HANDLE
 * variable through open, write and close, and expect it to be INVALID_HANDLE_VALUE after a close
 * or a failed open. What was written is read back by path after the handle is closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/testsupport/testsupport.h"
#include "storage/file_handle.h"

namespace {
std::string ReadText(const std::string& path) {
  auto b = lmxtest::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}
}  // namespace

TEST(FileHandle, ModesOpenAndCreate) {
  std::string dir = lmxtest::MakeTempDir("fh");
  std::string path = dir + "out.txt";
  HANDLE h = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(OpenFileHandle(&h, FILE_HANDLE_READ, path.c_str()));  // OPEN_EXISTING of nothing
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(OpenFileHandle(&h, FILE_HANDLE_READWRITE, path.c_str()));
  // CREATE makes the file here and empties it further down, while OPEN_ALWAYS leaves its content
  // alone.
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_CREATE, path.c_str()));
  EXPECT_TRUE(WriteFileExact(&h, 3, "xyz"));
  // Opening again closes the first handle before it opens the file.
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_OPEN_ALWAYS, path.c_str()));
  EXPECT_TRUE(CloseFileHandle(&h));
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ("xyz", ReadText(path));
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_READ, path.c_str()));
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_WRITE, path.c_str()));
  // WRITE starts at offset 0 without cutting the file, so one byte over "xyz" gives "Ayz".
  EXPECT_TRUE(WriteFileExact(&h, 1, "A"));
  EXPECT_TRUE(CloseFileHandle(&h));
  EXPECT_EQ("Ayz", ReadText(path));
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_CREATE, path.c_str()));
  EXPECT_TRUE(CloseFileHandle(&h));
  EXPECT_EQ("", ReadText(path));
}

TEST(FileHandle, UnknownModeClosesTheOpenHandle) {
  std::string path = lmxtest::MakeTempDir("fh") + "m.bin";
  HANDLE h = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_CREATE, path.c_str()));
  // The old handle is given up even though the mode is refused, so a caller cannot go on writing
  // to the previous file by mistake. Closing the invalid handle afterwards still returns true.
  EXPECT_FALSE(OpenFileHandle(&h, 5, path.c_str()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(WriteFileExact(&h, 1, "x"));
  EXPECT_FALSE(WriteFileLine(&h, 1, "x"));
  EXPECT_TRUE(CloseFileHandle(&h));
}

// The length decides what is written, not the end of the text. CR LF is added unless those bytes
// already end in both, so a lone LF or CR gets the full pair after it, and length 0 writes
// nothing, not even a line end.
TEST(FileHandle, LineWrites) {
  struct Case {
    const char* text;
    uint32_t length;
    const char* file;
  } cases[] = {
      {"abc", 3, "abc\r\n"},
      {"abc\r\n", 5, "abc\r\n"},
      {"abc", 0, ""},
      {"\n", 1, "\n\r\n"},
      {"\r\n", 2, "\r\n"},
      {"ab\r", 3, "ab\r\r\n"},
      {"abcdef", 2, "ab\r\n"},
  };
  std::string dir = lmxtest::MakeTempDir("fh");
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir + "line" + std::to_string(i++) + ".txt";
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_CREATE, path.c_str()));
    WriteFileLine(&h, c.length, c.text);
    CloseFileHandle(&h);
    EXPECT_EQ(c.file, ReadText(path)) << c.text << " length " << c.length;
  }
}

// Stored paths open only as full paths with a drive letter (or, on the host,
// from its root) to a regular file; a FIFO is refused at once.
TEST(FileHandle, StoredPathsOpenOnlyAsFullPathsToRegularFiles) {
  const std::string dir = lmxtest::MakeTempDir("stored");
  const std::string file = dir + "part.kqf";
  ASSERT_TRUE(lmxtest::WriteFileBytes(file, "data", 4));
  struct Case {
    std::string path;
    bool form;         // IsStoredFilePath
    const char* why;   // null when it opens
  };
  // "C:part.kqf" has a drive letter but is relative to that drive's current directory, so its form
  // is refused. The directory, given without its trailing separator, has a valid form and fails at
  // opening.
  std::vector<Case> cases = {
      {file, true, nullptr},
      {"part.kqf", false, "not a full path with a drive letter"},
      {".\\part.kqf", false, "not a full path with a drive letter"},
      {"\\\\.\\PhysicalDrive0", false, "not a full path with a drive letter"},
      {"\\\\server\\share\\part.kqf", false, "not a full path with a drive letter"},
      {"C:part.kqf", false, "not a full path with a drive letter"},
      {"", false, "not a full path with a drive letter"},
      {dir + "missing.kqf", true, "cannot be opened"},
      {dir.substr(0, dir.size() - 1), true, "cannot be opened"},
  };
#ifndef _WIN32
  const std::string fifo = dir + "pipe";
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  cases.push_back({fifo, true, "not a regular file"});
  cases.push_back({"/dev/null", true, "not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The form is judged from the text alone: a missing file still has a valid one.
    EXPECT_EQ(c.form, IsStoredFilePath(c.path.c_str()));
    HANDLE h = INVALID_HANDLE_VALUE;
    const char* why = nullptr;
    EXPECT_EQ(c.why == nullptr, OpenStoredFileForReading(&h, c.path.c_str(), &why) != FALSE);
    if (c.why) {
      EXPECT_STREQ(c.why, why);
      EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    } else {
      char buf[4];
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(h, buf, 4, &got, nullptr) && got == 4);
    }
    CloseFileHandle(&h);
  }
  EXPECT_TRUE(IsStoredFilePath("c:\\x"));
  EXPECT_FALSE(IsStoredFilePath(nullptr));
#ifndef _WIN32
  DeleteFileA(fifo.c_str());
#endif
}
