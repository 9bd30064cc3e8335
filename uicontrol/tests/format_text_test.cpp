/*
 * Pins down the exact strings that the size, sector, file time, file system and root path helpers
 * return, comparing whole texts so that rounding, unit and padding changes show up. Each test
 * calls its helper directly and shares no state with the others. The root path tests also check
 * the caller's buffer after a refusal, since the result alone would not reveal a partial write.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "uicontrol/public/format_text.h"

namespace {

// A unit changes only above its boundary: 1048576 bytes still read 1024.00 KB, one byte more reads
// 1.00 MB. Negative sizes stay in KB however large.
TEST(ByteSizeText, Thresholds) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 KB"},
      {1, "0.00 KB"},
      {1536, "1.50 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},
      {5LL << 30, "5.00 GB"},
      {-2048, "-2.00 KB"},
      {-(5LL << 30), "-5242880.00 KB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ByteSizeText(c.bytes)) << c.bytes;
}

// 0xFFFFFFFF sectors are 2199023255040 bytes, just under 2048 GB, and round up to it; a 32-bit
// product would wrap to about 4 GB.
TEST(SectorSizeText, CountTimes512In64Bits) {
  EXPECT_EQ("0.00 KB", SectorSizeText(0));
  EXPECT_EQ("0.50 KB", SectorSizeText(1));
  EXPECT_EQ(ByteSizeText(2199023255040LL), SectorSizeText(0xFFFFFFFFu));
  EXPECT_EQ("2048.00 GB", SectorSizeText(0xFFFFFFFFu));
}

FILETIME FileTimeOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
  SYSTEMTIME st;
  memset(&st, 0, sizeof st);
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return ft;
}

// The 999 milliseconds are dropped, not rounded into the next year.
TEST(FileTimeText, NoPaddingNoMilliseconds) {
  EXPECT_EQ("2009-3-5 7:4:9", FileTimeText(FileTimeOf(2009, 3, 5, 7, 4, 9, 0)));
  EXPECT_EQ("2020-12-31 23:59:59", FileTimeText(FileTimeOf(2020, 12, 31, 23, 59, 59, 999)));
  FILETIME zero = {0, 0};
  EXPECT_EQ("1601-1-1 0:0:0", FileTimeText(zero));
}

// Code 7 has the text "Unknown", while codes outside the table give an empty string.
TEST(FileSystemTypeText, KnownAndUnknownCodes) {
  const char* names[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "Unknown"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(names[i], FileSystemTypeText(i));
  EXPECT_EQ("EXFAT", FileSystemTypeText(8));
  EXPECT_EQ("", FileSystemTypeText(100));
  EXPECT_EQ("", FileSystemTypeText(-1));
}

TEST(GetRootPath, Table) {
  struct Case {
    const char* path;
    BOOL result;
    const char* root;  // expected output when result is TRUE
  } cases[] = {
      {"d:\\out\\x", TRUE, "d:\\"},
      {"C:", TRUE, "C:\\"},
      {"C:\\", TRUE, "C:\\"},
      {"\\\\srv\\share\\dir\\file", TRUE, "\\\\srv\\share\\"},
      {"\\\\srv", TRUE, "\\\\srv\\"},
      {"\\\\srv\\share", TRUE, "\\\\srv\\share\\"},
      {"out\\x", TRUE, ""},
      {"1:\\x", TRUE, ""},
      {"C", FALSE, nullptr},
      {"", FALSE, nullptr},
  };
  for (const Case& c : cases) {
    char out[300];
    // The marker tells a refusal, which leaves the buffer alone, from a success with an empty
    // root.
    strcpy(out, "untouched");
    EXPECT_EQ(c.result, GetRootPath(c.path, out, sizeof out)) << c.path;
    EXPECT_STREQ(c.result ? c.root : "untouched", out) << c.path;
  }
  char out[8] = "x";
  EXPECT_FALSE(GetRootPath(nullptr, out, sizeof out));
  // The limit applies to the path's length, although the root itself needs only 4 bytes.
  std::string longPath = "c:\\" + std::string(258, 'a');  // 261 characters
  EXPECT_FALSE(GetRootPath(longPath.c_str(), out, sizeof out));
  std::string maxPath = "c:\\" + std::string(257, 'a');  // 260 characters
  EXPECT_TRUE(GetRootPath(maxPath.c_str(), out, sizeof out));
  EXPECT_STREQ("c:\\", out);
}

TEST(GetRootPath, NeverWritesPastTheCallersBuffer) {
  char out[8];
  memset(out, '#', sizeof out);
  // "\\server\share\" needs 15 characters: refused, buffer untouched.
  EXPECT_FALSE(GetRootPath("\\\\server\\share\\dir", out, 8));
  // Checking all eight bytes also catches a lone terminating zero.
  for (char c : out) EXPECT_EQ('#', c);
  EXPECT_FALSE(GetRootPath("c:\\x", out, 3));  // "c:\" plus the zero needs 4
  EXPECT_TRUE(GetRootPath("c:\\x", out, 4));
  EXPECT_STREQ("c:\\", out);
}

}  // namespace
