// The tree's form of names and the ways out of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/name_text.h"

namespace {

std::string Ascii(const WideText& w) {
  std::string s;
  for (WCHAR c : w) s += c == 0 ? '@' : c < 0x80 ? static_cast<char>(c) : '#';
  return s;
}

TEST(NameText, Utf16FieldsRoundTripWhateverTheyHold) {
  struct Case {
    std::vector<uint16_t> units;
    std::string stored;
  } cases[] = {
      {{'a', 'b'}, "ab"},                              // ASCII costs what it did
      {{0x0434, 0x043E}, "\xD0\xB4\xD0\xBE"},          // Cyrillic
      {{0x5199, 0x771F}, "\xE5\x86\x99\xE7\x9C\x9F"},  // Chinese
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},          // a pair: one 4-byte character
      {{'x', 0xD800, 'y'}, "x\xED\xA0\x80y"},          // an unpaired high surrogate
      {{0xDC00}, "\xED\xB0\x80"},                      // an unpaired low one
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // reversed: two unpaired
      {{'a', 0, 'b'},
       "a\xC0\x80"
       "b"},  // U+0000 inside
  };
  for (const Case& c : cases) {
    const std::string stored = NameFromUtf16(c.units.data(), c.units.size());
    EXPECT_EQ(c.stored, stored);
    const WideText back = NameToWide(stored);
    EXPECT_EQ(std::vector<uint16_t>(back.begin(), back.end()), c.units) << NameForDisplay(stored.c_str());
    EXPECT_TRUE(IsWellFormedName(stored.data(), stored.size()));
  }
}

TEST(NameText, BytesThatAreNoUtf8AreShownAndSavedEscaped) {
  struct Case {
    const char* name;
    const char* shown;
    const char* wide;  // '#' for each unit past ASCII, '@' for U+0000
  } cases[] = {
      {"caf\xE9", "caf\\xE9", "caf\\xE9"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "#t#"},
      {"\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},                              // an overlong slash is no slash
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xE6\x97", "\\xE6\\x97", "\\xE6\\x97"},                              // cut short
      {"\xED\xA0\x80", "\\uD800", "#"},
      {"a\xC0\x80", "a\\u0000", "a@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, NameForDisplay(c.name)) << c.shown;
    EXPECT_EQ(c.wide, Ascii(NameToWide(c.name))) << c.shown;
  }
  EXPECT_FALSE(IsWellFormedName("caf\xE9", 4));
}

TEST(NameText, AnsiTextOfOlderFilesAndNarrowWindows) {
  EXPECT_EQ("caf\xC3\xA9", AnsiToName("caf\xE9"));  // code page 1252 in the tests
  EXPECT_EQ("\xE2\x82\xAC", AnsiToName("\x80"));
  EXPECT_EQ("caf\xE9", NameToAnsi("caf\xC3\xA9"));
  EXPECT_EQ("??.txt", NameToAnsi("\xE5\x86\x99\xE7\x9C\x9F.txt"));
  EXPECT_EQ("plain", AnsiToName("plain"));
}

TEST(NameText, NamesCompareFoldedAsTheFileSystemsFoldThem) {
  EXPECT_EQ(0, CompareNamesFolded("readme.TXT", "README.txt"));
  EXPECT_EQ(0, CompareNamesFolded("\xD0\xB4\xD0\xBE\xD0\xBA", "\xD0\x94\xD0\x9E\xD0\x9A"));  // док / ДОК
  EXPECT_EQ(0, CompareNamesFolded("\xC3\xA9"
                                  "cole",
                                  "\xC3\x89"
                                  "COLE"));  // école / ÉCOLE
  EXPECT_NE(0, CompareNamesFolded("\xC3\xA9"
                                  "cole",
                                  "e\xCC\x81"
                                  "cole"));  // NFC is not NFD
  EXPECT_LT(CompareNamesFolded("a", "B"), 0);
}

// The ASCII start is compared in place: what that gives is what comparing
// the whole names' folded UTF-16 units gives, wherever the ASCII ends.
TEST(NameText, FoldedComparisonOfAsciiStartsEqualsTheWholeNames) {
  auto whole = [](const char* a, const char* b) {
    const WideText wa = NameToWide(a), wb = NameToWide(b);
    for (size_t i = 0; i < wa.size() && i < wb.size(); ++i) {
      const WCHAR x = FoldNameUnit(wa[i]), y = FoldNameUnit(wb[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return wa.size() == wb.size() ? 0 : wa.size() < wb.size() ? -1 : 1;
  };
  const char* names[] = {"",           "a",          "A",           "ab",        "aB",  "b",   "abc",
                         "ab\xC3\xA9", "AB\xC3\x89", "ab\xC3\xA9z", "abz",       "ab_", "ab^", "ab`",
                         "ab{",        "\xC3\xA9",   "Z",           "z\xC0\x80", "z",   "[",   "~"};
  for (const char* a : names)
    for (const char* b : names) {
      const int r = CompareNamesFolded(a, b);
      EXPECT_EQ(whole(a, b), r < 0 ? -1 : r > 0 ? 1 : 0) << NameForDisplay(a) << " / " << NameForDisplay(b);
    }
}

TEST(NameText, LongPathsTakeTheLongForm) {
  const std::string deep = "C:\\dest\\" + std::string(300, 'x') + "\\f.txt";
  const WideText w = WidePath(deep.c_str());
  EXPECT_EQ("\\\\?\\C:\\dest\\", Ascii(w.substr(0, 12)));
  const std::string share = "\\\\server\\share\\" + std::string(300, 'y');
  EXPECT_EQ("\\\\?\\UNC\\server\\share\\", Ascii(WidePath(share.c_str()).substr(0, 21)));
  EXPECT_EQ("C:\\short.txt", Ascii(WidePath("C:\\short.txt")));
  const std::string relative(300, 'r');
  EXPECT_EQ(relative, Ascii(WidePath(relative.c_str())));  // only a full path can take it
  const std::string already = "\\\\?\\C:\\" + std::string(300, 'z');
  EXPECT_EQ(already, Ascii(WidePath(already.c_str())));
}

// A user whose name the code page lacks has a temporary folder named so:
// it comes back whole, and what is made in it is listed by its name.
TEST(NameText, TempFolderAndListingsInAnyScript) {
  const std::string base = TempFolderAsName();
  ASSERT_FALSE(base.empty());
  const char sep = base.back();
  ASSERT_TRUE(sep == '\\' || sep == '/');
  const std::string user = base + "lmx-\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD-\xE5\xB1\xB1\xE7\x94\xB0";  // Иван-山田
  ASSERT_TRUE(CreateDirectoryByName(user.c_str()) ||
              GetFileAttributesByName(user.c_str()) != INVALID_FILE_ATTRIBUTES);
#ifdef _WIN32
  WCHAR old[MAX_PATH + 1] = {};
  const DWORD had = GetEnvironmentVariableW(L"TMP", old, MAX_PATH);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", NameToWide(user).c_str()));
#else
  const char* oldTmp = getenv("TMPDIR");
  const std::string had = oldTmp ? oldTmp : "";
  setenv("TMPDIR", user.c_str(), 1);
#endif
  const std::string temp = TempFolderAsName();
#ifdef _WIN32
  SetEnvironmentVariableW(L"TMP", had ? old : nullptr);
#else
  if (oldTmp)
    setenv("TMPDIR", had.c_str(), 1);
  else
    unsetenv("TMPDIR");
#endif
  EXPECT_EQ(user + sep, temp);
  const std::string file = user + sep + "\xCE\xB1\xCE\xB2-\xF0\x9F\x98\x80.fhs";  // αβ-😀.fhs
  HANDLE h = CreateFileByName(file.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  ASSERT_TRUE(CreateDirectoryByName((user + sep + "sub.fhs").c_str()));
  std::vector<FOUND_NAME> found = FindFilesByName((user + sep + "*.fhs").c_str());
  std::vector<std::string> files, folders;
  for (const FOUND_NAME& f : found) (f.attributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(f.name);
  EXPECT_EQ(std::vector<std::string>{"\xCE\xB1\xCE\xB2-\xF0\x9F\x98\x80.fhs"}, files);
  EXPECT_EQ(std::vector<std::string>{"sub.fhs"}, folders);
  EXPECT_TRUE(FindFilesByName((user + sep + "*.none").c_str()).empty());
  EXPECT_TRUE(DeleteFileByName(file.c_str()));
  EXPECT_TRUE(RemoveDirectoryByName((user + sep + "sub.fhs").c_str()));
  EXPECT_TRUE(RemoveDirectoryByName(user.c_str()));
}

}  // namespace

#ifdef _WIN32
// Paths from the narrow windows are in the code page (1252 in the tests);
// those the wide dialogs give are names already.
TEST(NameText, PathsFromTheCodePageAndFromTheWideDialogs) {
  EXPECT_EQ("C:\\caf\xC3\xA9", NameOfAnsiPath("C:\\caf\xE9"));
  EXPECT_EQ("C:\\\xD0\xB4\xD0\xBE\xD0\xBA", NameOfAnsiPath("C:\\\xD0\xB4\xD0\xBE\xD0\xBA"));
  EXPECT_EQ("C:\\plain", NameOfAnsiPath("C:\\plain"));
}
#endif
