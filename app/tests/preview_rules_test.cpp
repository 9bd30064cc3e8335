/*
 * Checks the viewer's command line, temporary names and the RTF test against literal expectations.
 * A viewer path, a file path and a recovered name are quoted into one command line, split again by
 * the C runtime's rules, then split at a bar into path and name, so a name must survive two
 * encodings. The RTF cases write real files into a temporary folder and remove each one before the
 * next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/preview/preview_rules.h"
#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"
#include "uicontrol/public/temp_name_rules.h"

namespace {

// Names a recovered file may bear, each through the viewer's command line
// and back.
const char* const kNames[] = {
    "plain.doc",
    "with blank.doc",
    "quote\"inside.xls",
    "\"leading quote",
    "bar|in|name.doc",
    "back\\slash.doc",
    "trailing backslash\\",
    "two trailing\\\\",
    "slash before quote\\\".doc",
    "%s%s%d.doc",
    "a & b ^ c.xls",
    "caf\xE9 na\xEFve \xC6\xF8.doc",  // letters of code page 1252
    "",
    "   ",
    "tab\there",
};

// The path holds no bar, so the first bar in the second argument ends it and a name such as
// bar|in|name.doc may hold more of them.
TEST(OfficeViewerCommandLine, RoundTripsThroughTheRuntimesRules) {
  const std::string viewer = "C:\\Program Files\\Lumaret dir\\Docuspan.exe";
  const std::string path = "C:\\users\\me\\Temp\\x.tmp\\~@!1A2B.tmp";
  for (const char* name : kNames) {
    const std::string line = OfficeViewerCommandLine(viewer, path, name);
    std::vector<std::string> args = SplitCrtCommandLine(line);
    ASSERT_EQ(2u, args.size()) << line;
    EXPECT_EQ(viewer, args[0]);
    EXPECT_EQ(path + "|" + name, args[1]) << line;
    std::string p, n;
    ASSERT_TRUE(SplitViewerArgument(args[1], &p, &n));
    EXPECT_EQ(path, p);
    EXPECT_EQ(name, n);
  }
}

TEST(OfficeViewerCommandLine, QuotingRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\b\""},
      {"a\\", "\"a\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, QuoteCrtArgument(c.in)) << c.in;
  std::string p, n;
  EXPECT_FALSE(SplitViewerArgument("no bar", &p, &n));
  ASSERT_TRUE(SplitViewerArgument("C:\\t\\a.tmp|x|y", &p, &n));
  EXPECT_EQ("x|y", n);
  EXPECT_EQ("C:\\Program Files\\", ProgramFolderOf("C:\\Program Files\\LMX0.exe"));
}

// An extension counts only after the last separator, of either kind: C:\a.tmp\b.tmp\name has none
// there, so .doc is appended and the folder names stay.
TEST(TempNames, OnlyTheFileNamesExtensionChanges) {
  struct Case {
    const char* path;
    const char* doc;
  } cases[] = {
      {"C:\\Temp\\~@!1A2B.tmp", "C:\\Temp\\~@!1A2B.doc"},
      {"C:\\Temp\\x.tmp\\~@!1A2B.tmp", "C:\\Temp\\x.tmp\\~@!1A2B.doc"},
      {"C:\\a.tmp\\b.tmp\\name", "C:\\a.tmp\\b.tmp\\name.doc"},
      {"/tmp/x.tmp/f.tmp", "/tmp/x.tmp/f.doc"},
      {"f.TMP", "f.doc"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.doc, TempNameWithExtension(c.path, ".doc")) << c.path;
}

TEST(RtfTest, HeadAndClosingBrace) {
  const std::string dir = lmxtest::MakeTempDir("rtf");
  // 600 zeros follow the brace, so the last 512 bytes hold none of the text; the 300 zeros of
  // bigOk leave the brace inside them.
  std::string bigTail = "{\\rtf1 " + std::string(10000, 'x') + "}" + std::string(600, '\0');
  std::string bigOk = "{\\rtf1 " + std::string(10000, 'x') + "}" + std::string(300, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    bool rtf;
  } cases[] = {
      {"upper-case header, brace, CR LF and zeros", std::string("{\\RTF1 hello}\r\n\0\0", 18), true},
      {"brace then blank and letter", "{\\rtf1 hello} x", false},
      {"only the header", "{\\rt", false},
      {"five bytes", "{\\rt}", true},
      {"no header", "{\\rxf1 hello}", false},
      {"brace beyond the last 512 bytes", bigTail, false},
      {"brace within the last 512 bytes", bigOk, true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "f.rtf";
    // The size is passed because cases hold zero bytes; the first one's 18 bytes take in the
    // literal's own terminator as a third zero.
    ASSERT_TRUE(lmxtest::WriteFileBytes(path, c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(c.rtf, IsRtfFileAt(path.c_str())) << c.what;
    std::remove(path.c_str());
  }
  // A file that cannot be opened counts as no RTF file.
  EXPECT_FALSE(IsRtfFileAt((dir + "missing.rtf").c_str()));
  ::RemoveDirectoryA(dir.c_str());
}

}  // namespace
