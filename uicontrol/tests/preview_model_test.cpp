/*
 * Checks the text and hex line models that page through a previewed file by way of a bounded read
 * window. A test writes known bytes to a temporary file, gives a window to a model and calls Load,
 * then compares line offsets, mappings or whole page strings. Load comes first because counts and
 * offsets describe the loaded file, and SetLinesPerPage comes before a page is asked for. Two
 * subclasses replace the read and the index allocation, so that failures occur at a chosen point.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"
#include "uicontrol/fileselectcontrol/preview_model.h"

namespace {

class PreviewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = lmxtest::MakeTempDir("preview"); }
  void TearDown() override {
    // The files go first because RemoveDirectoryA only deletes an empty directory. A name written
    // twice is listed twice; the second remove fails and its result is ignored.
    for (const std::string& f : files) std::remove(f.c_str());
    ::RemoveDirectoryA(dir.c_str());
  }
  // Joins dir and name without a separator, so dir must end in one for the file to land inside it.
  // EXPECT is used because ASSERT needs a void function.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir + name;
    EXPECT_TRUE(lmxtest::WriteFileBytes(path, bytes.data(), bytes.size()));
    files.push_back(path);
    return path;
  }
  std::string dir;
  std::vector<std::string> files;
};

std::vector<uint32_t> IndexOf(const CTextLineModel& m) {
  return std::vector<uint32_t>(m.Index(), m.Index() + m.IndexSize());
}

// In the 400-byte case the first line takes 160 bytes, the next 159 (160 to 319) and the last the
// remaining 81, so forced cuts do not fall on multiples of 160.
TEST_F(PreviewModelTest, LineIndexBreaksAtLineFeedsAnd160Bytes) {
  struct Case {
    const char* what;
    std::string bytes;
    // Line start offsets followed by one closing entry, the file size. An empty file therefore has
    // the single entry 0 and no lines.
    std::vector<uint32_t> index;
  } cases[] = {
      {"empty", "", {0}},
      {"one byte", "x", {0, 1}},
      {"two line feeds", "ab\ncd\n", {0, 3, 6}},
      {"no final line feed", "ab\ncd", {0, 3, 5}},
      {"last byte not looked at", "\n\n", {0, 1, 2}},
      {"400 bytes without line feeds", std::string(400, 'a'), {0, 160, 319, 400}},
      {"line feed at the break", std::string(159, 'a') + "\n" + "b", {0, 160, 161}},
  };
  for (const Case& c : cases) {
    CPreviewWindow w;
    CTextLineModel m(&w);
    ASSERT_TRUE(m.Load(Write("t.txt", c.bytes))) << c.what;
    EXPECT_EQ(c.index, IndexOf(m)) << c.what;
    EXPECT_EQ(static_cast<int>(c.index.size()) - 1, m.LineCount()) << c.what;
  }
}

TEST_F(PreviewModelTest, DoubleByteCharacterIsNeverSplit) {
  // 159 single bytes, then double-byte characters (lead bytes at odd offsets).
  std::string bytes(159, 'a');
  // The lead bytes sit at 159, 161 and so on, so a plain cut at 160 would fall on a trail byte.
  for (int k = 0; k < 200; ++k) bytes += "\xB0\xA1";
  CPreviewWindow w;
  CTextLineModel m(&w);
  ASSERT_TRUE(m.Load(Write("dbcs.txt", bytes)));
  std::vector<uint32_t> index = IndexOf(m);
  ASSERT_GE(index.size(), 3u);
  EXPECT_EQ(159u, index[1]);  // breaks before the lead byte at 159
  for (size_t k = 1; k + 1 < index.size(); ++k) EXPECT_EQ(1u, index[k] % 2) << k;  // always at a lead byte
  EXPECT_EQ(bytes.size(), index.back());
}

TEST_F(PreviewModelTest, LineAndOffsetMapping) {
  std::string bytes;
  for (int k = 0; k < 2000; ++k) bytes += "line " + std::to_string(k) + "\n";
  CPreviewWindow tw, hw;
  CTextLineModel text(&tw);
  CHexLineModel hex(&hw);
  const std::string path = Write("lines.txt", bytes);
  ASSERT_TRUE(text.Load(path));
  ASSERT_TRUE(hex.Load(path));
  EXPECT_EQ(2000, text.LineCount());
  EXPECT_EQ(static_cast<int>((bytes.size() + 15) / 16), hex.LineCount());
  // Line 1000 of the text starts at the hex line that holds its first byte.
  const uint32_t at = text.LineToOffset(1000);
  EXPECT_EQ(bytes.find("line 1000\n"), at);
  EXPECT_EQ(at / 16, hex.OffsetToLine(at));
  EXPECT_EQ(1000u, text.OffsetToLine(at));
  EXPECT_EQ(1000u, text.OffsetToLine(at + 5));
  EXPECT_EQ(0u, text.OffsetToLine(static_cast<uint32_t>(bytes.size())));  // at the size: 0
  EXPECT_EQ(0u, text.LineToOffset(2000));
  EXPECT_EQ(hex.LineToOffset(hex.OffsetToLine(at)), at / 16 * 16);
  EXPECT_EQ(0u, hex.LineToOffset(static_cast<uint32_t>(hex.LineCount())));
  EXPECT_EQ(0u, hex.OffsetToLine(static_cast<uint32_t>(bytes.size())));
}

TEST_F(PreviewModelTest, TextPagesMoveBackToAFullPage) {
  std::string bytes;
  for (int k = 0; k < 100; ++k) bytes += "r" + std::to_string(k) + "\t\x01\r\n";
  CPreviewWindow w;
  CTextLineModel m(&w);
  ASSERT_TRUE(m.Load(Write("p.txt", bytes)));
  m.SetLinesPerPage(30);
  EXPECT_EQ(70, m.PageStart(99));
  EXPECT_EQ(0, m.PageStart(-3));
  const std::string page = m.GetPageText(99);
  EXPECT_EQ(0u, page.find("r70    \t\r\nr71    \t\r\n"));  // tab, 0x01, CR and LF show as blanks
  EXPECT_NE(std::string::npos, page.find("r99    \t\r\n"));
  EXPECT_EQ(std::string::npos, page.find("r69"));
  m.SetLinesPerPage(200);
  EXPECT_EQ(0, m.PageStart(50));
}

TEST_F(PreviewModelTest, HexPagesAndTheLastLineForm) {
  std::string bytes;
  for (int k = 0; k < 16; ++k) bytes.push_back(static_cast<char>(0x41 + k));
  // This row straddles the limits of the character column: 0x00, 0x09 and 0x1D turn into dots,
  // while 0x1E, 0x1F, 0x80 and 0xFF pass through unchanged.
  const unsigned char second[] = {0x00, 0x09, 0x1D, 0x1E, 0x1F, 0x41, 0x80, 0xFF,
                                  0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
  bytes.append(reinterpret_cast<const char*>(second), sizeof second);
  CPreviewWindow w;
  CHexLineModel m(&w);
  ASSERT_TRUE(m.Load(Write("h.bin", bytes)));
  ASSERT_EQ(2, m.LineCount());
  m.SetLinesPerPage(10);
  const std::string page = m.GetPageText(0);
  std::string first = "00000000\t";
  for (int k = 0; k < 16; ++k) {
    char b[8];
    std::snprintf(b, sizeof b, "\t%02X", 0x41 + k);
    first += b;
  }
  first += "\t\tABCDEFGHIJKLMNOP\t\r\n";
  // The last line puts a tab after each byte where the line before puts one in front, so its bytes
  // end in three tabs instead of two.
  std::string last = "00000010\t\t00\t09\t1D\t1E\t1F\t41\t80\tFF\t30\t31\t32\t33\t34\t35\t36\t37\t\t\t...";
  // The literals are split because a hex escape takes in every hex digit that follows it, here the
  // A and the 0.
  last += "\x1E\x1F" "A\x80\xFF" "01234567\t\r\n";
  EXPECT_EQ(std::string(kHexPageHeader) + first + last, page);

  // A short last line pads with " \t" per missing byte.
  CPreviewWindow w2;
  CHexLineModel m2(&w2);
  ASSERT_TRUE(m2.Load(Write("short.bin", "AB")));
  EXPECT_EQ(1, m2.LineCount());
  std::string expect = std::string(kHexPageHeader) + "00000000\t\t41\t42\t";
  for (int k = 0; k < 14; ++k) expect += " \t";
  expect += "\t\tAB\t\r\n";
  EXPECT_EQ(expect, m2.GetPageText(0));
}

// The window is re-read whenever a page lies outside it.
TEST_F(PreviewModelTest, PagesAcrossWindowReloads) {
  std::string bytes;
  int lines = 0;
  while (bytes.size() < 3 * kPreviewWindowBytes) bytes += "row " + std::to_string(lines++) + "\n";
  CPreviewWindow w;
  CTextLineModel m(&w);
  ASSERT_TRUE(m.Load(Write("big.txt", bytes)));
  EXPECT_EQ(lines, m.LineCount());
  EXPECT_EQ(kPreviewWindowBytes, w.Capacity());
  m.SetLinesPerPage(3);
  // The starts jump between the end, the beginning and the middle, so the window has to move both
  // ways. The last one, lines - 1, is moved back to lines - 3.
  for (int first : {lines - 3, 0, lines / 2, 5, lines - 1}) {
    const int f = m.PageStart(first);
    std::string expect;
    for (int k = f; k < f + 3; ++k) expect += "row " + std::to_string(k) + " \t\r\n";
    EXPECT_EQ(expect, m.GetPageText(first)) << first;
  }
}

// Reads fail from a given offset on: the index ends at the last line found,
// its final entry the size, and the long last line is shown cut, never
// copied past its buffer.
class FailingWindow : public CPreviewWindow {
 public:
  uint32_t failFrom = 0xFFFFFFFF;
  int reads = 0;

 protected:
  long ReadAt(const std::string& path, uint32_t offset, uint8_t* buf, uint32_t len) override {
    ++reads;
    if (offset >= failFrom) return -1;
    long got = CPreviewWindow::ReadAt(path, offset, buf, len);
    // A read that crosses failFrom is cut short there instead of failing: one that starts 100
    // bytes before it returns at most 100. The next read, at failFrom itself, gets -1.
    if (got > 0 && offset + static_cast<uint32_t>(got) > failFrom) got = static_cast<long>(failFrom - offset);
    return got;
  }
};

TEST_F(PreviewModelTest, ReadFailingWhileIndexing) {
  std::string bytes;
  while (bytes.size() < 2 * kPreviewWindowBytes + 5000) bytes += "0123456789abcdef\n";
  FailingWindow w;
  w.failFrom = kPreviewWindowBytes + 100;  // inside the second window
  CTextLineModel m(&w);
  ASSERT_TRUE(m.Load(Write("fail.txt", bytes)));
  std::vector<uint32_t> index = IndexOf(m);
  EXPECT_EQ(bytes.size(), index.back());
  EXPECT_LT(index[index.size() - 2], w.failFrom);
  const uint32_t lastLine = index[index.size() - 2];
  // The last line start found lies below one window plus 100, and the file holds at least two
  // windows plus 5000 bytes, so more than a window is left for the last line.
  EXPECT_GT(bytes.size() - lastLine, kPreviewWindowBytes);  // about 1 MiB in one "line"
  // Reads work again: the last line shows its first 160 bytes only.
  w.failFrom = 0xFFFFFFFF;
  m.SetLinesPerPage(1);
  const std::string page = m.GetPageText(m.LineCount() - 1);
  EXPECT_EQ(kPreviewLineBytes + 3, page.size());
  // While they fail, the lines are left out.
  w.failFrom = 0;
  m.SetLinesPerPage(5);
  EXPECT_EQ("", m.GetPageText(m.LineCount() - 1));
}

class NoMemoryText : public CTextLineModel {
 public:
  using CTextLineModel::CTextLineModel;
  size_t asked = 0;

 protected:
  uint32_t* AllocateIndex(size_t entries) override {
    asked = entries;
    return nullptr;
  }
};

TEST_F(PreviewModelTest, IndexWithoutMemoryLeavesTheTextEmptyAndTheHexWorking) {
  const std::string path = Write("lf.txt", std::string(5000, '\n'));
  CPreviewWindow tw, hw;
  NoMemoryText text(&tw);
  EXPECT_FALSE(text.Load(path));
  EXPECT_EQ(5001u, text.asked);  // counted first, asked once
  EXPECT_EQ(0, text.LineCount());
  EXPECT_EQ("", text.GetPageText(0));
  CHexLineModel hex(&hw);
  EXPECT_TRUE(hex.Load(path));
  // 5000 bytes fill 312 rows of 16, and the remaining 8 need one more.
  EXPECT_EQ(313, hex.LineCount());
}

TEST_F(PreviewModelTest, FilesTooBigOrMissingFailTheLoad) {
  CPreviewWindow w;
  CTextLineModel m(&w);
  EXPECT_FALSE(m.Load(dir + "missing.txt"));
  EXPECT_EQ(0, m.LineCount());
  const std::string path = Write("huge.bin", "");
  // Kept in 32 bits, a size of 2^32 would become 0 and pass for an empty file. The sizes rise
  // because r+b keeps the old contents, so the file can only grow.
  for (uint64_t size : {uint64_t(kPreviewMaxFileBytes) + 1, uint64_t(1) << 32}) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
#ifdef _WIN32
    // The offset 2^32 - 1 does not fit a Windows long, hence the 64-bit seek. One byte written
    // there gives the file its full size.
    ASSERT_EQ(0, _fseeki64(f, static_cast<long long>(size - 1), SEEK_SET));
#else
    ASSERT_EQ(0, fseeko(f, static_cast<off_t>(size - 1), SEEK_SET));
#endif
    std::fputc('x', f);
    std::fclose(f);
    CHexLineModel hex(&w);
    EXPECT_FALSE(hex.Load(path)) << size;
    EXPECT_EQ(0, hex.LineCount());
    EXPECT_EQ(0u, w.FileSize());
  }
  // Exactly 100 MiB still loads.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
#ifdef _WIN32
  _fseeki64(f, kPreviewMaxFileBytes - 1, SEEK_SET);
#else
  fseeko(f, kPreviewMaxFileBytes - 1, SEEK_SET);
#endif
  std::fputc('x', f);
  std::fclose(f);
  CHexLineModel hex(&w);
  EXPECT_TRUE(hex.Load(path));
  EXPECT_EQ(static_cast<int>(kPreviewMaxFileBytes / 16), hex.LineCount());
}

#ifndef _WIN32
// A 100 MiB file of line feeds: one allocation of four bytes a line.
TEST_F(PreviewModelTest, HundredMegabytesOfLineFeeds) {
  const std::string path = dir + "lf100.txt";
  files.push_back(path);
  {
    std::string chunk(kPreviewWindowBytes, '\n');
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (uint32_t k = 0; k < kPreviewMaxFileBytes / kPreviewWindowBytes; ++k) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  CPreviewWindow w;
  CTextLineModel m(&w);
  ASSERT_TRUE(m.Load(path));
  EXPECT_EQ(static_cast<int>(kPreviewMaxFileBytes), m.LineCount());
  EXPECT_EQ(kPreviewMaxFileBytes - 1, m.Index()[m.LineCount() - 1]);
  EXPECT_EQ(kPreviewMaxFileBytes, m.Index()[m.LineCount()]);
  m.SetLinesPerPage(2);
  // The requested line is one past the last, so the page moves back to the final two lines, each a
  // lone line feed shown as a blank.
  EXPECT_EQ(" \t\r\n \t\r\n", m.GetPageText(m.LineCount()));
}
#endif

}  // namespace
