/*
 * Checks how file filters turn name patterns and mask lists into a test on file names, and how
 * they treat fields that a record does not mark as valid. A filter offers both a regular
 * expression and a compiled wildcard program for the same pattern, and the two must give the same
 * answer. Tables of examples fix the rules first. Random patterns then compare the wildcard
 * matcher with Boost.Regex, and a last test limits its step count and checks it against a small
 * dynamic-programming reference.
 */
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/findsearch/file_filter.h"
#include "app/findsearch/wildcard_match.h"

namespace {

// The expression pieces that wildcards are expected to become: a run of any length, and below it
// exactly one character. Neither takes / * ? : " < > or |, so "a?c" does not match "a:c".
const std::string kAny = "[^/\\x2A\\x3F:\"<>|]*";
const std::string kOne = "[^/\\x2A\\x3F:\"<>|]{1}";

// Builds a record whose valid bits are chosen apart from its contents, so a test can fill in a
// field and still mark it as absent. The record is zeroed first and the copy stops one byte short,
// which keeps the name terminated. The caller owns the result.
CPlainFileProperties* Props(const char* name, uint32_t valid, uint16_t attributes = 0, uint16_t state = 0) {
  MY_FILE_PROPERTIES r;
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
  r.attributes = attributes;
  r.state = state;
  r.validFields = valid;
  return CPlainFileProperties::Create(&r);
}

// FILE_NAME_SEARCH compares the pattern with the whole name, while FILE_NAME_FIND also accepts it
// inside a longer name unless wholeWord is set.
struct NameCase {
  const char* pattern;
  int mode;
  bool caseSensitive, wholeWord;
  const char* name;
  bool expected;
};

// Some rows look odd but fix real rules. In find mode "?bc" gets no run in front, so "xabc" fails:
// "?" takes the x and "b" then meets "a". A last "?" in a pattern without "." is a run, so
// "report?" accepts "report1.txt", while "rep?.doc" needs exactly one character. A pattern ending
// in a backslash accepts any name, whatever the case setting. Characters special to regular
// expressions, such as + ( [ and ^, stand for themselves.
const NameCase kNameCases[] = {
    {"abc", FILE_NAME_FIND, false, false, "xabcx.txt", true},
    {"abc", FILE_NAME_FIND, false, false, "XABCX.TXT", true},
    {"abc", FILE_NAME_FIND, true, false, "XABCX.TXT", false},
    {"abc", FILE_NAME_SEARCH, false, false, "abc", true},
    {"abc", FILE_NAME_SEARCH, false, false, "ABC", true},
    {"abc", FILE_NAME_SEARCH, true, false, "ABC", false},
    {"abc", FILE_NAME_SEARCH, false, false, "xabcx.txt", false},
    {"?bc", FILE_NAME_FIND, false, false, "abcdef", true},
    {"?bc", FILE_NAME_FIND, false, false, "xabc", false},
    {"abc", FILE_NAME_FIND, false, true, "abc", true},
    {"abc", FILE_NAME_FIND, false, true, "xabcx", false},
    {"report?", FILE_NAME_SEARCH, false, false, "report1.txt", true},
    {"rep?.doc", FILE_NAME_SEARCH, false, false, "rep1.doc", true},
    {"rep?.doc", FILE_NAME_SEARCH, false, false, "rep12.doc", false},
    {"rep?.doc", FILE_NAME_SEARCH, false, false, "rep.doc", false},
    {"a+b(1)[x].txt", FILE_NAME_SEARCH, false, false, "a+b(1)[x].txt", true},
    {"a+b(1)[x].txt", FILE_NAME_SEARCH, false, false, "aab(1)[x].txt", false},
    {"a+b(1)[x].txt", FILE_NAME_SEARCH, false, false, "a+b1x.txt", false},
    {"a+b(1)[x].txt", FILE_NAME_SEARCH, false, false, "a+b(1)[x]Xtxt", false},
    {"^{x}|$-", FILE_NAME_SEARCH, false, false, "^{x}|$-", true},
    {"*.txt", FILE_NAME_SEARCH, false, false, "notes.TXT", true},
    {"*.txt", FILE_NAME_SEARCH, false, false, "a:b.txt", false},
    {"a?c", FILE_NAME_SEARCH, false, false, "a:c", false},
    {"a?c", FILE_NAME_SEARCH, false, false, "a|c", false},
    {"a*c", FILE_NAME_SEARCH, false, false, "a<>c", false},
    {"a*c", FILE_NAME_SEARCH, false, false, "a b c", true},
    {"abc\\", FILE_NAME_SEARCH, false, false, "anything at all", true},
    {"abc\\", FILE_NAME_SEARCH, true, false, "ANY", true},
    {"a\\d", FILE_NAME_SEARCH, false, false, "a7", true},  // a backslash keeps its expression meaning
    {"a\\d", FILE_NAME_SEARCH, false, false, "ad", false},
    {"*", FILE_NAME_SEARCH, false, false, "", true},
    {"?", FILE_NAME_SEARCH, false, false, "", true},  // a last "?" without "." is a run
    {"?.x", FILE_NAME_SEARCH, false, false, ".x", false},
    {"\xC9t\xE9", FILE_NAME_SEARCH, true, false, "\xC9t\xE9", true},
    {"\xC9t\xE9", FILE_NAME_SEARCH, true, false, "\xE9t\xE9", false},
};

TEST(FileNameFilter, PatternTable) {
  for (const NameCase& c : kNameCases) {
    CFileNameFilter f(c.pattern, c.caseSensitive, c.wholeWord, c.mode);
    EXPECT_EQ(c.expected, f.Matches(c.name))
        << c.pattern << " mode " << c.mode << " case " << c.caseSensitive << " word " << c.wholeWord << " on "
        << c.name << " (expression " << f.GetExpression() << ")";
    // A backslash keeps its regular expression meaning, which wildcard tokens cannot express, so
    // the matcher is demanded only for patterns without one.
    if (std::strchr(c.pattern, '\\') == nullptr) {
      EXPECT_TRUE(f.UsesWildcardMatcher()) << c.pattern;
    }
  }
}

TEST(FileNameFilter, TranslationsAndCollapse) {
  // Find mode puts a run on both sides of the pattern, and the plus sign is escaped so that it
  // stays a literal.
  EXPECT_EQ(kAny + "a\\x2Bb" + kAny, CFileNameFilter("a+b", false, false, FILE_NAME_FIND).GetExpression());
  EXPECT_EQ("*a+b*", CFileNameFilter("a+b", false, false, FILE_NAME_FIND).GetPattern());
  // A leading "?" suppresses the run in front; only the one behind is added.
  EXPECT_EQ("?bc*", CFileNameFilter("?bc", false, false, FILE_NAME_FIND).GetPattern());
  EXPECT_EQ(kAny + "\\x2etxt", CFileNameFilter("*.txt", false, false, FILE_NAME_SEARCH).GetExpression());
  // A "?" next to a "*" at the end adds no minimum length: the patterns below must give the same
  // expression as "a*", so they accept the bare name "a" too.
  const std::string star = CFileNameFilter("a*", false, false, FILE_NAME_SEARCH).GetExpression();
  for (const char* p : {"a*?", "a?*", "a***", "a*??", "a??*"})
    EXPECT_EQ(star, CFileNameFilter(p, false, false, FILE_NAME_SEARCH).GetExpression()) << p;
  EXPECT_EQ("a" + kAny + kOne + "b", CFileNameFilter("a?*?b", false, false, FILE_NAME_SEARCH).GetExpression());
  EXPECT_EQ("a" + kOne + kAny, CFileNameFilter("a??", false, false, FILE_NAME_SEARCH).GetExpression());
  EXPECT_EQ("report" + kAny, CFileNameFilter("report?", false, false, FILE_NAME_SEARCH).GetExpression());
  EXPECT_EQ(kAllNamesExpression, CFileNameFilter("abc\\", false, false, FILE_NAME_SEARCH).GetExpression());
}

TEST(FileMaskFilter, Masks) {
  // The list is split at ";" and a name passes if it ends in one of the masks, in either case. The
  // dot is part of the mask, so "photojpg" fails.
  CFileMaskFilter jpeg(".jpg;.jpeg");
  EXPECT_TRUE(jpeg.Matches("PHOTO.JPEG"));
  EXPECT_TRUE(jpeg.Matches("a.jpg"));
  EXPECT_FALSE(jpeg.Matches("photo.jpg.bak"));
  EXPECT_FALSE(jpeg.Matches("photojpg"));
  CFileMaskFilter empty("");
  EXPECT_TRUE(empty.Matches("anything.at.all"));
  EXPECT_TRUE(empty.Matches(""));
  EXPECT_EQ("(" + kAny + "\\x2edoc$)|(" + kAny + "\\x2edot$)", CFileMaskFilter(".doc;.dot").GetExpression());
  // Regular-expression characters of a mask stand for themselves.
  CFileMaskFilter cpp(".c++");
  EXPECT_TRUE(cpp.Matches("x.c++"));
  EXPECT_TRUE(cpp.Matches("X.C++"));
  EXPECT_FALSE(cpp.Matches("x.c"));
  CFileMaskFilter paren(".a(b");
  EXPECT_TRUE(paren.Matches("x.a(b"));
  EXPECT_FALSE(paren.Matches("x.ab"));
  EXPECT_FALSE(paren.Matches("y.txt"));
  // In a mask "?" is a literal question mark, unlike in a name pattern.
  CFileMaskFilter question(".t?t");
  EXPECT_TRUE(question.Matches("a.t?t"));
  EXPECT_FALSE(question.Matches("a.txt"));
  // A list of separators alone holds no mask and acts like the empty list, which accepts any name.
  CFileMaskFilter noMask(";");
  EXPECT_EQ(kAllNamesExpression, noMask.GetExpression());
  EXPECT_TRUE(noMask.Matches("x"));
  // The filter's own expression, run by the engine, is the expected answer here. The lists with a
  // doubled, leading or trailing ";" check that empty pieces are dropped and do not turn into a
  // mask that accepts everything.
  for (const char* list : {".jpg;.jpeg", "", ".c++", ".a(b", ".t?t", ".doc;;.dot", ";.x;"}) {
    CFileMaskFilter f(list);
    EXPECT_TRUE(f.UsesWildcardMatcher()) << list;
    const boost::regex re(f.GetExpression(), boost::regex::perl | boost::regex::icase);
    for (const char* name : {"a.jpg", "A.JPEG", "x.c++", "x.a(b", "a.t?t", "q.doc", "q.DOT", "z", "", "a.x"})
      EXPECT_EQ(boost::regex_match(name, re), f.Matches(name)) << list << " on " << name;
  }
}

// Names as the tree keeps them (UTF-8), patterns as the edit boxes give them
// (code page 1252 in the tests): "?" takes one character, and case folds as
// NTFS and exFAT fold it, on ext names too unless case is to match.
TEST(FileNameFilter, RealNamesFoldAsTheirFileSystem) {
  struct Case {
    const char* pattern;
    bool caseSensitive;
    FS_TYPE type;
    const char* name;
    bool expected;
  };
  // Characters are counted, not bytes: the first name has five Cyrillic letters in ten bytes, so
  // five "?" match and four do not. A pattern byte \xE9 has to meet the two UTF-8 bytes \xC3\xA9.
  // Bytes that form no valid UTF-8 must still be matched by "*" and "?" and not make the name
  // fail.
  const Case cases[] = {
      {"?????.txt", false, FS_NTFS, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", true},  // отчёт.txt
      {"????.txt", false, FS_NTFS, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", false},
      {"??.txt", false, FS_EXFAT, "\xE5\x86\x99\xE7\x9C\x9F.txt", true},            // 写真.txt
      {"caf\xE9-?.txt", false, FS_EXT4, "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", true},  // one emoji is one "?"
      {"CAF\xC9*", false, FS_NTFS, "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", true},       // É folds to é
      {"CAF\xC9*", false, FS_EXT4, "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", true},
      {"CAF\xC9*", true, FS_EXT4, "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", false},
      {"caf\xE9*", false, FS_EXT4, "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", true},
      {"CAF\xC9*", true, FS_NTFS, "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", false},
      {"readme.txt", false, FS_NTFS, "README.TXT", true},
      {"readme.txt", false, FS_EXT4, "README.TXT", true},
      {"readme.txt", true, FS_EXT4, "README.TXT", false},
      {"*", false, FS_EXT4, "caf\xE9 latin-1.txt", true},  // bytes that are no UTF-8
      {"caf?*", false, FS_EXT4, "caf\xE9 latin-1.txt", true},
      {"*.txt", false, FS_NTFS, "\xED\xA0\x80.txt", true},  // a lone surrogate
      {"Zo\xEB*", false, FS_NTFS, "ZO\xC3\x8B-n\xCC\x83.txt", true},
      {"*\xF1*", false, FS_NTFS, "ZO\xC3\x8B-n\xCC\x83.txt", false},  // ñ is not n + combining tilde
  };
  for (const Case& c : cases) {
    CFileNameFilter f(c.pattern, c.caseSensitive, false, FILE_NAME_SEARCH);
    std::unique_ptr<IFileProperties> p(Props(c.name, VALID_NAME));
    EXPECT_EQ(c.expected, MatchFileName(p.get(), &f, c.type)) << c.pattern << " on " << c.name << " type " << c.type;
  }
  // A pattern the dialogs read as a name: every script can be typed.
  const char* upper = "\xD0\x9E\xD0\xA2\xD0\xA7\xD0\x81\xD0\xA2.TXT";  // ОТЧЁТ.TXT
  std::unique_ptr<IFileProperties> p(Props(upper, VALID_NAME));
  // The last argument makes the filter read the pattern as UTF-8 and not in the code page, which
  // has no Cyrillic letters. Find mode lets the word match in front of ".TXT".
  CFileNameFilter named("\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82", false, false, FILE_NAME_FIND, true);  // отчёт
  EXPECT_TRUE(MatchFileName(p.get(), &named, FS_NTFS));
  EXPECT_TRUE(MatchFileName(p.get(), &named, FS_EXFAT));
  EXPECT_TRUE(MatchFileName(p.get(), &named, FS_EXT4));
  // Asking for case to match overrides the folding of the file system, even on NTFS.
  CFileNameFilter exact("\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82", true, false, FILE_NAME_FIND, true);
  EXPECT_FALSE(MatchFileName(p.get(), &exact, FS_NTFS));
}

TEST(FileFilters, ValidFieldsAndMasks) {
  // The name is filled in but only the size is marked valid. Filters that accept any name must
  // still refuse the record, because the valid bit is tested before the contents.
  std::unique_ptr<IFileProperties> noName(Props("abc", VALID_SIZE));
  CFileNameFilter any("*", false, false, FILE_NAME_SEARCH);
  CFileMaskFilter all("");
  EXPECT_FALSE(MatchFileName(noName.get(), &any));
  EXPECT_FALSE(MatchFileMask(noName.get(), &all));
  std::unique_ptr<IFileProperties> named(Props("abc", VALID_NAME));
  EXPECT_TRUE(MatchFileName(named.get(), &any));
  EXPECT_TRUE(MatchFileMask(named.get(), &all));

  // The mask works bit by bit: state 0x101 passes mask 7 through its lowest bit, while state 8
  // shares no bit with it. Mask -1 accepts any state, even 0, but still needs the state to be
  // marked valid.
  struct StateCase {
    int32_t mask;
    uint16_t state;
    uint32_t valid;
    bool expected;
  } states[] = {
      {7, 1, VALID_STATE, true},   {7, 0, VALID_STATE, false},  {7, 8, VALID_STATE, false},
      {7, 4, VALID_STATE, true},   {-1, 0, VALID_STATE, true},  {-1, 8, VALID_STATE, true},
      {-1, 1, VALID_NAME, false},  {7, 1, VALID_NAME, false},   {7, 0x101, VALID_STATE, true},
  };
  for (const StateCase& c : states) {
    std::unique_ptr<IFileProperties> p(Props("x", c.valid, 0, c.state));
    CFileStateFilter f;
    f.m_mask = c.mask;
    EXPECT_EQ(c.expected, f.Match(p.get())) << c.mask << " " << c.state;
  }
  // Mask -1 again accepts any value that is marked valid. Masks 0x200 and 0x100 are expected to
  // find nothing even when the attribute has that bit set, whereas 0x40, 0x400 and 0x800 match
  // their own bit.
  struct AttrCase {
    int32_t mask;
    uint16_t attributes;
    uint32_t valid;
    bool expected;
  } attrs[] = {
      {0x40, 0x40, VALID_ATTRIBUTES, true}, {0x40, 0x20, VALID_ATTRIBUTES, false},
      {-1, 0, VALID_ATTRIBUTES, true},      {-1, 0x40, VALID_NAME, false},
      {0x200, 0x200, VALID_ATTRIBUTES, false}, {0x800, 0x800, VALID_ATTRIBUTES, true},
      {0x400, 0x400, VALID_ATTRIBUTES, true}, {0x100, 0xFFFF, VALID_ATTRIBUTES, false},
  };
  for (const AttrCase& c : attrs) {
    std::unique_ptr<IFileProperties> p(Props("x", c.valid, c.attributes));
    EXPECT_EQ(c.expected, CFileAttributeFilter(c.mask).Match(p.get())) << c.mask << " " << c.attributes;
  }
}

// ---- the matcher against the engine -----------------------------------------

const char kPatternBytes[] = "aAbB.*?+([{^$-|:/<>\" \xE9\xC9\xFF\x80";

// Draws from a byte set without a backslash, so the filters built from these patterns must run on
// the wildcard matcher. The cap on stars limits how much backtracking the regular expression
// engine has to do.
std::string RandomPattern(std::mt19937& rng, int maxLength, int maxStars) {
  std::uniform_int_distribution<int> len(0, maxLength);
  // The array size counts the terminating zero, so the last usable index is the size minus 2.
  std::uniform_int_distribution<int> pick(0, sizeof kPatternBytes - 2);
  std::string p;
  int stars = 0;
  for (int n = len(rng); static_cast<int>(p.size()) < n;) {
    char c = kPatternBytes[pick(rng)];
    // A star over the limit is dropped and another byte drawn; the length test looks at the string
    // itself, so the pattern still reaches its length.
    if (c == '*' && ++stars > maxStars) continue;
    p.push_back(c);
  }
  return p;
}

// A name the pattern may match: each "*" a run, each "?" one byte, and some
// bytes changed or cut.
std::string NameFor(const std::string& pattern, std::mt19937& rng, size_t maxLength) {
  std::uniform_int_distribution<int> byte(1, 255), run(0, 40), coin(0, 9);
  std::string n;
  for (char c : pattern) {
    if (c == '*') {
      // About seven in ten bytes of a run come from a few letters and the dot, which makes near
      // matches likely; the rest are random and may be characters that no wildcard accepts.
      for (int k = run(rng); k > 0; --k) n.push_back(coin(rng) < 7 ? "ab.AB"[k % 5] : static_cast<char>(byte(rng)));
    } else if (c == '?') {
      n.push_back(static_cast<char>(byte(rng)));
    } else {
      // One literal in ten becomes a random byte, and one in ten of the others has bit 0x20
      // flipped, which changes the case of a letter: 0x61 "a" becomes 0x41 "A". A space turns into
      // a zero byte this way, and a name passed on as a C string then ends there.
      n.push_back(coin(rng) == 0 ? static_cast<char>(byte(rng)) : (coin(rng) == 0 ? static_cast<char>(c ^ 0x20) : c));
    }
  }
  // One name in ten is cut to a random shorter length. The test for an empty name also guards the
  // remainder against division by zero.
  if (coin(rng) == 0 && !n.empty()) n.resize(static_cast<size_t>(byte(rng)) % n.size());
  while (n.size() < maxLength && coin(rng) < 2) n.push_back(static_cast<char>(byte(rng)));
  if (n.size() > maxLength) n.resize(maxLength);
  return n;
}

TEST(WildcardMatcher, AgreesWithTheEngineWhereverItAnswers) {
  // The fixed seed repeats the same cases from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(24);
  int compared = 0, engineGaveUp = 0, matches = 0;
  for (int i = 0; i < 3000; ++i) {
    // Long names go with at most three stars and short ones with up to eight, because the engine's
    // backtracking grows with both.
    const bool longNames = i % 2 == 0;
    const std::string pattern = RandomPattern(rng, longNames ? 12 : 24, longNames ? 3 : 8);
    const int mode = i % 3 == 0 ? FILE_NAME_FIND : FILE_NAME_SEARCH;
    const bool caseSensitive = i % 4 == 1, wholeWord = i % 5 == 2;
    CFileNameFilter f(pattern.c_str(), caseSensitive, wholeWord, mode);
    ASSERT_TRUE(f.UsesWildcardMatcher()) << pattern;
    boost::regex::flag_type flags = boost::regex::perl;
    if (!caseSensitive) flags |= boost::regex::icase;
    const boost::regex re(f.GetExpression(), flags);
    for (int k = 0; k < 4; ++k) {
      // The name is made from the pattern after find mode has added its runs, so those are filled
      // with text as well.
      const std::string name = NameFor(f.GetPattern(), rng, longNames ? 255 : 60);
      bool engine;
      // Boost.Regex throws when a match becomes too complex. There is no answer to compare then,
      // so the name is counted and skipped.
      try {
        engine = boost::regex_match(name.c_str(), re);
      } catch (const std::runtime_error&) {
        ++engineGaveUp;
        continue;
      }
      ++compared;
      matches += engine;
      ASSERT_EQ(engine, f.Matches(name.c_str())) << "pattern [" << pattern << "] mode " << mode << " case "
                                                 << caseSensitive << " word " << wholeWord << " name [" << name << "]";
    }
  }
  // 3000 patterns with four names each give 12000 tries, so the engine may give up on fewer than
  // 1000 of them before the test stops proving enough.
  EXPECT_GT(compared, 11000);
  EXPECT_GT(matches, 1000);  // the generated names match often enough to test both answers
  std::printf("compared %d, engine gave up %d, matches %d\n", compared, engineGaveUp, matches);
}

// Reference: the same language by dynamic programming.
bool ReferenceMatch(const WildcardProgram& prog, const std::string& name) {
  const size_t n = name.size(), m = prog.tokens.size();
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  // No tokens left and no name left is the one match that needs no further step.
  ok[m][n] = 1;
  for (size_t p = m; p-- > 0;) {
    for (size_t t = n + 1; t-- > 0;) {
      const WildcardToken& k = prog.tokens[p];
      // The end of the name reads as 0 here; the t < n tests below come first, so that 0 is never
      // matched and column t + 1 never lies outside the table.
      const uint8_t b = t < n ? static_cast<uint8_t>(name[t]) : 0;
      const uint8_t fb = prog.ignoreCase ? prog.fold[b] : b;
      if (k.kind == WildcardToken::kAny)
        ok[p][t] = ok[p + 1][t] || (t < n && !IsWildcardExcluded(fb) && ok[p][t + 1]);
      else if (k.kind == WildcardToken::kOne)
        ok[p][t] = t < n && !IsWildcardExcluded(fb) && ok[p + 1][t + 1];
      else
        ok[p][t] = t < n && fb == k.byte && ok[p + 1][t + 1];
    }
  }
  return ok[0][0];
}

TEST(WildcardMatcher, MaskListsAgreeWithTheEngine) {
  std::mt19937 rng(101);
  std::uniform_int_distribution<int> count(0, 4), coin(0, 3);
  int compared = 0, matches = 0;
  for (int i = 0; i < 400; ++i) {
    std::string list;
    std::vector<std::string> masks;
    for (int k = count(rng); k >= 0; --k) {
      // Three masks in four start with a dot, like real extensions. The random bytes contain no
      // ";", so each mask stays one piece of the list.
      std::string m = (coin(rng) ? "." : "") + RandomPattern(rng, 6, 2);
      masks.push_back(m);
      list += (list.empty() ? "" : ";") + m;
    }
    if (list.find('\\') != std::string::npos) continue;
    CFileMaskFilter f(list.c_str());
    ASSERT_TRUE(f.UsesWildcardMatcher()) << list;
    const boost::regex re(f.GetExpression(), boost::regex::perl | boost::regex::icase);
    for (int k = 0; k < 6; ++k) {
      // The leading star supplies the part of the name in front of the mask, since a mask
      // describes only the end. The masks of the list are used in turn.
      const std::string name = NameFor("*" + masks[static_cast<size_t>(k) % masks.size()], rng, 80);
      bool engine;
      try {
        engine = boost::regex_match(name.c_str(), re);
      } catch (const std::runtime_error&) {
        continue;
      }
      ++compared;
      matches += engine;
      ASSERT_EQ(engine, f.Matches(name.c_str())) << "list [" << list << "] name [" << name << "]";
    }
  }
  // 400 lists with six names each give 2400 comparisons at most, which leaves room for some where
  // the engine gives up.
  EXPECT_GT(compared, 2000);
  EXPECT_GT(matches, 200);
}

TEST(WildcardMatcher, WorstCasesStayWithinNameTimesPattern) {
  struct Worst {
    std::string pattern, name;
  };
  std::vector<Worst> cases;
  // These patterns fail only at the very end, after the stars could have divided the run of "a" in
  // a huge number of ways; a matcher that tries each division would not finish in reasonable time.
  // The second name ends in ":", which no wildcard takes.
  for (int stars = 3; stars <= 12; ++stars) {
    std::string p;
    for (int s = 0; s < stars; ++s) p += "*a";
    cases.push_back({p + "b", std::string(255, 'a')});
    cases.push_back({p + "*b", std::string(254, 'a') + ":"});
    std::string q;
    for (int s = 0; s < stars; ++s) q += "*aa?";
    cases.push_back({q + "x", std::string(255, 'A')});
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string p = RandomPattern(rng, 30, 9);
    cases.push_back({p, NameFor(p, rng, 255) + std::string(200, 'a')});
  }
  for (const Worst& w : cases) {
    CFileNameFilter f(w.pattern.c_str(), false, false, FILE_NAME_SEARCH);
    ASSERT_TRUE(f.UsesWildcardMatcher());
    // Names are cut to 255 bytes, since the random ones have 200 more appended.
    const std::string name = w.name.substr(0, 255);
    uint64_t steps = 0;
    const bool got = WildcardMatch(f.GetProgram(), name.c_str(), name.size(), &steps);
    // One step at most for each pair of name position and pattern position, both ends included. A
    // 255-byte name against seven tokens allows 256 * 8 = 2048 steps.
    const uint64_t bound = (name.size() + 1) * (f.GetProgram().tokens.size() + 1);
    EXPECT_LE(steps, bound) << w.pattern;
    // The reference gives the expected answer here, as the regular expression engine may give up
    // on such patterns.
    EXPECT_EQ(ReferenceMatch(f.GetProgram(), name), got) << w.pattern << " on " << name;
  }
}

}  // namespace
