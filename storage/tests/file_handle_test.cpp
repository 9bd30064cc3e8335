#include <gtest/gtest.h>

#include <string>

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
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_CREATE, path.c_str()));
  EXPECT_TRUE(WriteFileExact(&h, 3, "xyz"));
  // Opening again closes the first handle before it opens the file.
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_OPEN_ALWAYS, path.c_str()));
  EXPECT_TRUE(CloseFileHandle(&h));
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ("xyz", ReadText(path));
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_READ, path.c_str()));
  ASSERT_TRUE(OpenFileHandle(&h, FILE_HANDLE_WRITE, path.c_str()));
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
  EXPECT_FALSE(OpenFileHandle(&h, 5, path.c_str()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(WriteFileExact(&h, 1, "x"));
  EXPECT_FALSE(WriteFileLine(&h, 1, "x"));
  EXPECT_TRUE(CloseFileHandle(&h));
}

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
