/*
 * Checks the log's text formatter, the level filter of its file output, the code made from a
 * source file's name, and the shared log region. The file test opens the log twice on one path at
 * two levels, and closes it before reading the bytes back. The region tests use a plain byte
 * buffer: a 4-byte little-endian count, then the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/kelmtrace/shared_log.h"
#include "platform/testsupport/testsupport.h"

TEST(KtFormat, AcceptsI64Spelling) {
  char b[128];
  // The width in %4I64d pads 7 to four places, while %%I64d must come out as the literal %I64d and
  // use up no argument, or "x" would not reach %s.
  KtFormat(b, sizeof b, "%I64d|%I64u|%I64x|%4I64d|%%I64d|%s", -5LL, 18446744073709551615ULL, 0x1234567890ULL,
           7LL, "x");
  EXPECT_STREQ("-5|18446744073709551615|1234567890|   7|%I64d|x", b);
}

TEST(KtFormat, TruncatesAndTerminates) {
  char b[5];
  KtFormat(b, sizeof b, "%s", "abcdefgh");
  EXPECT_STREQ("abcd", b);
}

TEST(Kelmtrace, FileLogKeepsLevels) {
  std::string dir = lmxtest::MakeTempDir("kt");
  std::string path = dir + "LMXLog.log";
  ASSERT_TRUE(InitLog(path.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE));
  LogInfo("Total physical memory:%4I64d MB", 2048LL);
  LogError("FileNO:%X \t  Line:%d \t ThreadID:%d", 0xABu, 12, 3);  // trace only
  ReleaseTrace("RS Exception:%d", 5);
  // Opens the same path again: the lines logged before are still expected below, so this must not
  // cut the file.
  ASSERT_TRUE(InitLog(path.c_str(), LOGLEVEL_TRACE, LOGTYPE_FILE));
  LogError("FileNO:%X \t  Line:%d", 0xCDu, 13);
  CloseLog();
  auto bytes = lmxtest::ReadFileBytes(path);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(std::string::npos, text.find("Total physical memory:2048 MB\r\n"));
  EXPECT_EQ(std::string::npos, text.find("FileNO:AB"));
  EXPECT_NE(std::string::npos, text.find("RS Exception:5\r\n"));
  EXPECT_NE(std::string::npos, text.find("FileNO:CD \t  Line:13\r\n"));
}

TEST(Kelmtrace, FileCodeIsStableAndIgnoresFolderAndCase) {
  EXPECT_EQ(FileNameToFileCode("C:\\src\\app\\Wizard.cpp"), FileNameToFileCode("wizard.CPP"));
  EXPECT_NE(FileNameToFileCode("a.cpp"), FileNameToFileCode("b.cpp"));
}

TEST(SharedLog, RegionRules) {
  struct Case {
    uint32_t size;
    uint32_t startCount;
    std::string text;
    bool stored;
    uint32_t endCount;
  };
  // A region of 16 leaves 12 for text: 4 + 5 + 7 = 16 fits, 4 + 10 + 7 = 21 does not.
  const std::vector<Case> cases = {
      {16, 0, "hello", true, 5},
      {16, 5, "1234567", true, 12},
      {16, 10, "abcdefg", false, 10},       // does not fit: dropped whole
      {16, 12, "", true, 12},
      {16, 0, "123456789012", true, 12},    // exactly fills the region
      {16, 0xFFFFFF, "ab", true, 2},       // damaged count: treated as empty
      {3, 0, "a", false, 0},               // no room even for the count
  };
  for (const Case& c : cases) {
    // At least 4 bytes, since the test itself touches the whole count even when the size passed is
    // 3.
    std::vector<uint8_t> r(c.size < 4 ? 4 : c.size, 0);
    r[0] = uint8_t(c.startCount);
    r[1] = uint8_t(c.startCount >> 8);
    r[2] = uint8_t(c.startCount >> 16);
    EXPECT_EQ(c.stored, SharedLogAppend(r.data(), c.size, c.text.data(), uint32_t(c.text.size())))
        << c.text;
    uint32_t count = r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24;
    if (c.size >= 4) {
      EXPECT_EQ(c.endCount, count) << c.text;
    }
  }
}

TEST(SharedLog, PeekChecksCountAgainstRegion) {
  std::vector<uint8_t> r(16, 0);
  std::string out;
  ASSERT_TRUE(SharedLogAppend(r.data(), 16, "abc", 3));
  ASSERT_TRUE(SharedLogPeek(r.data(), 16, out));
  EXPECT_EQ("abc", out);
  r[0] = 13;  // count + 4 = 17 > 16
  EXPECT_FALSE(SharedLogPeek(r.data(), 16, out));
  EXPECT_TRUE(out.empty());
  // 12 + 4 = 16 is the largest count the region can hold.
  r[0] = 12;
  EXPECT_TRUE(SharedLogPeek(r.data(), 16, out));
  SharedLogClear(r.data());
  EXPECT_TRUE(SharedLogPeek(r.data(), 16, out));
  EXPECT_TRUE(out.empty());
}
