/*
 * Checks the log region that CLogBuffer manages, a DWORD byte count followed by the text, and
 * FlushLogBuffer, which moves that text into a file. The LogBuffer tests work on plain memory and
 * look at the count word directly; the LogFlush tests add a real file in a temporary folder.
 * Together they fix the contract: text is stored whole or not at all, stays in order, survives a
 * failed write, and is never read through a count that leaves the region.
 */
#include "launcher/log_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace {

// Stands in for the shared memory. DWORD storage keeps the count word aligned, and the 0xCC fill
// makes it visible whether Attach cleared the count. For 16 bytes it holds (16 + 3) / 4 + 1 = 5
// words, one more than the capacity given to Attach.
struct Region {
  explicit Region(DWORD bytes) : words((bytes + 3) / 4 + 1, 0xCCCCCCCCu) {}
  std::vector<DWORD> words;
  DWORD* base() { return words.data(); }
  std::string Text() const {
    // Trusts the count in words[0], so call it only after a successful Attach and while the count
    // is valid.
    return std::string(reinterpret_cast<const char*>(words.data() + 1), words[0]);
  }
};

TEST(LogBuffer, AttachRules) {
  Region r(16);
  CLogBuffer b;
  EXPECT_EQ(nullptr, b.Base());
  EXPECT_EQ(0u, b.Capacity());
  EXPECT_FALSE(b.Attach(nullptr, 16));
  EXPECT_FALSE(b.Attach(r.base(), 3));
  EXPECT_EQ(0xCCCCCCCCu, r.words[0]);  // refused attaches leave the region alone
  EXPECT_TRUE(b.Attach(r.base(), 4));
  EXPECT_EQ(0u, r.words[0]);
  EXPECT_FALSE(b.Append("a", 1));  // a region of only the count word holds no text
}

TEST(LogBuffer, AppendTable) {
  struct Case {
    DWORD capacity;
    DWORD startCount;
    const char* data;
    DWORD length;
    BOOL stored;
    DWORD endCount;
  };
  // A region of 16 bytes holds 16 - 4 = 12 bytes of text. With 5 stored, 7 more fit and 8 do not.
  // The count 0xFFFFFFF0 plus 20 would wrap to 4 in 32 bits, so a check by plain addition would
  // wrongly accept it.
  const Case cases[] = {
      {16, 0, "hello", 5, TRUE, 5},
      {16, 5, "1234567", 7, TRUE, 12},        // exactly capacity - 4 - count
      {16, 5, "12345678", 8, FALSE, 5},       // one byte more: refused whole
      {16, 12, "x", 1, FALSE, 12},            // full
      {16, 0, "", 0, FALSE, 0},               // nothing to append
      {16, 0, nullptr, 3, FALSE, 0},
      {16, 13, "x", 1, FALSE, 13},            // damaged count: not written over
      {16, 0xFFFFFFF0u, "abcdefghijklmnopqrst", 20, FALSE, 0xFFFFFFF0u},  // no wrap-round
      {0x200000, 0x200000 - 4 - 3, "abc", 3, TRUE, 0x200000 - 4},
      {0x200000, 0x200000 - 4 - 3, "abcd", 4, FALSE, 0x200000 - 4 - 3},
  };
  for (const Case& c : cases) {
    Region r(c.capacity);
    CLogBuffer b;
    ASSERT_TRUE(b.Attach(r.base(), c.capacity));
    // Planted after Attach, because Attach sets the count to zero.
    r.words[0] = c.startCount;
    EXPECT_EQ(c.stored, b.Append(c.data, c.length)) << c.capacity << " " << c.startCount << " " << c.length;
    EXPECT_EQ(c.endCount, r.words[0]) << c.capacity << " " << c.startCount << " " << c.length;
  }
}

TEST(LogBuffer, AppendsKeepOrder) {
  Region r(64);
  CLogBuffer b;
  ASSERT_TRUE(b.Attach(r.base(), 64));
  EXPECT_TRUE(b.Append("one\r\n", 5));
  EXPECT_TRUE(b.Append("two\r\n", 5));
  EXPECT_EQ("one\r\ntwo\r\n", r.Text());
}

TEST(LogBuffer, DiscardKeepsTheRest) {
  Region r(32);
  CLogBuffer b;
  ASSERT_TRUE(b.Attach(r.base(), 32));
  ASSERT_TRUE(b.Append("abcdefgh", 8));
  b.Discard(3);
  EXPECT_EQ("defgh", r.Text());
  // Discarding more than is stored empties the region; the count must not wrap below zero.
  b.Discard(99);
  EXPECT_EQ(0u, r.words[0]);
}

// Gives each flush test its own folder and log path. Files are read back only after the writing
// handle is closed.
class LogFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lmxtest::MakeTempDir("logflush");
    path_ = dir_ + "LMXLog.log";
  }
  // Shares reading only, so a handle opened for writing must be closed before the next one is
  // opened.
  HANDLE Open(DWORD access, DWORD disposition) {
    return CreateFileA(path_.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  std::string FileText() {
    std::vector<uint8_t> v = lmxtest::ReadFileBytes(path_);
    return std::string(v.begin(), v.end());
  }
  std::string dir_, path_;
};

TEST_F(LogFlush, AppendsTextAndEmptiesTheRegion) {
  Region r(64);
  CLogBuffer b;
  ASSERT_TRUE(b.Attach(r.base(), 64));
  HANDLE f = Open(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  ASSERT_TRUE(b.Append("first\r\n", 7));
  EXPECT_TRUE(FlushLogBuffer(b, f));
  EXPECT_EQ(0u, r.words[0]);
  ASSERT_TRUE(b.Append("second\r\n", 8));
  EXPECT_TRUE(FlushLogBuffer(b, f));
  CloseHandle(f);
  EXPECT_EQ("first\r\nsecond\r\n", FileText());
}

TEST_F(LogFlush, EmptyRegionWritesNothingAndStaysEmpty) {
  Region r(64);
  CLogBuffer b;
  ASSERT_TRUE(b.Attach(r.base(), 64));
  HANDLE f = Open(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  EXPECT_TRUE(FlushLogBuffer(b, f));
  CloseHandle(f);
  EXPECT_EQ(0u, r.words[0]);
  EXPECT_EQ("", FileText());
}

// A failed write must not lose the text: it stays for the next flush.
TEST_F(LogFlush, FailedWriteKeepsTheText) {
  // The file must exist beforehand, since the read-only handle below is opened with OPEN_EXISTING.
  ASSERT_TRUE(lmxtest::WriteFileBytes(path_, "", 0));
  Region r(64);
  CLogBuffer b;
  ASSERT_TRUE(b.Attach(r.base(), 64));
  ASSERT_TRUE(b.Append("keep me\r\n", 9));
  // A handle without write access makes WriteFile fail while the handle itself stays valid.
  HANDLE readOnly = Open(GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, readOnly);
  EXPECT_FALSE(FlushLogBuffer(b, readOnly));
  CloseHandle(readOnly);
  EXPECT_EQ("keep me\r\n", r.Text());

  // The retry on a writable handle must deliver the kept text exactly once.
  HANDLE f = Open(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  EXPECT_TRUE(FlushLogBuffer(b, f));
  CloseHandle(f);
  EXPECT_EQ("keep me\r\n", FileText());
  EXPECT_EQ(0u, r.words[0]);
}

// The reader trusts no count that, with its own 4 bytes, leaves the region.
TEST_F(LogFlush, CountOutsideTheRegionIsNotRead) {
  struct Case {
    DWORD count;
    BOOL written;
  };
  // Capacity 16 leaves 12 bytes for text, so 12 is the largest readable count and 13 already
  // reaches outside.
  const Case cases[] = {{12, TRUE}, {13, FALSE}, {16, FALSE}, {0xFFFFFFFFu, FALSE}};
  for (const Case& c : cases) {
    Region r(16);
    CLogBuffer b;
    ASSERT_TRUE(b.Attach(r.base(), 16));
    // Fills the text directly, without Append, so that the count can be set independently of it.
    std::memset(r.words.data() + 1, 'z', 12);
    r.words[0] = c.count;
    HANDLE f = Open(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    EXPECT_EQ(c.written, b.WriteTo(f)) << c.count;  // writes, leaves the count
    // FALSE has two outcomes: after a failed write the text stays for a retry, but after an
    // impossible count the region is reset, or it could never be used again.
    EXPECT_EQ(c.written, FlushLogBuffer(b, f)) << c.count;
    CloseHandle(f);
    // The 24 characters are the same 12 written twice: WriteTo leaves the count alone, so the
    // flush after it writes them again.
    EXPECT_EQ(c.written ? std::string(24, 'z') : std::string(), FileText()) << c.count;
    EXPECT_EQ(0u, r.words[0]) << c.count;  // flushed, or unreadable and dropped
  }
}

}  // namespace
