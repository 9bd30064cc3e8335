/*
 * Decides whether a file passes a search by attributes, state, name pattern or mask list. The name
 * and mask filters do their work in the constructor: wildcards become a regular expression, which
 * is compiled for the Boost engine and, where possible, also parsed into a WildcardProgram.
 * Matching then uses the program if m_useMatcher is set and the engine otherwise. MatchFileName
 * and MatchFileMask first check that the file has a valid name.
 */
#include "app/findsearch/file_filter.h"

#include <boost/regex.hpp>
#include <cstring>

#include "platform/name_text.h"

// Must stay equal to what kStarFormat expands to, because it stands for a lone "*" and is compared
// with finished expressions.
const char* const kAllNamesExpression = "[^/\\x2A\\x3F:\"<>|]*";

struct CompiledNameExpression {
  boost::regex re;
};

namespace {
// A mask bit outside this set matches nothing: a mask of 0x80 alone rejects every file.
const uint16_t kTestedAttributeBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x400 | 0x800;

// The engine's own case folding of every byte, so the matcher folds as it does.
const uint8_t* FoldTable() {
  // Built once, on first use, and indexed by the unsigned byte value.
  static const struct Table {
    uint8_t fold[256];
    Table() {
      boost::regex_traits<char> traits;
      for (int i = 0; i < 256; ++i)
        fold[i] = static_cast<uint8_t>(traits.translate_nocase(static_cast<char>(static_cast<unsigned char>(i))));
    }
  } table;
  return table.fold;
}

std::string Replace(const std::string& text, const char* search, const char* format) {
  return boost::regex_replace(text, boost::regex(search), format);
}

// The escapes of the characters a pattern must match literally; search
// expression and Perl-style format, in the order they are applied.
const char* const kEscapes[][2] = {
    {"\\[", "\\\\x5B"}, {"\\]", "\\\\x5D"}, {"\\{", "\\\\x7B"}, {"\\}", "\\\\x7D"},
    {"\\(", "\\\\x28"}, {"\\)", "\\\\x29"}, {"\\+", "\\\\x2B"}, {"\\|", "\\\\x7C"},
    {"\\^", "\\\\x5E"}, {"\\$", "\\\\x24"}, {"\\-", "\\\\x2D"},
};
const char* const kDotFormat = "\\\\x2e";
// The format syntax turns each doubled backslash into one. The star and question mark are written
// as \x2A and \x3F so that later replacements do not find them in text already expanded.
const char* const kStarFormat = "[^/\\\\x2A\\\\x3F:\"<>|]*";
const char* const kOneFormat = "[^/\\\\x2A\\\\x3F:\"<>|]{1}";

std::string EscapeSpecials(std::string text) {
  // An escape such as \x5B holds none of the characters searched for later, so no escape is
  // escaped again.
  for (const auto& e : kEscapes) text = Replace(text, e[0], e[1]);
  return text;
}

boost::regex::flag_type Flags(bool caseSensitive) {
  return caseSensitive ? boost::regex::perl : (boost::regex::perl | boost::regex::icase);
}

bool MatchCompiled(const CompiledNameExpression* compiled, const char* name) {
  try {
    return compiled && boost::regex_match(name, compiled->re);
  } catch (...) {
    return false;  // the engine gave up (its complexity limit) or ran out of memory
  }
}
}  // namespace

// One shared bit is enough: attributes 0x21 pass a mask of 0x01. A mask of -1 accepts any file
// whose attributes are valid, even if they are zero.
bool CFileAttributeFilter::Match(IFileProperties* properties) {
  if (!properties || !(properties->GetValidFields() & VALID_ATTRIBUTES)) return false;
  if (m_mask == -1) return true;
  const uint32_t attributes = properties->GetAttributes() & 0xFFFFu;
  return (attributes & static_cast<uint32_t>(m_mask) & kTestedAttributeBits) != 0;
}

bool CFileStateFilter::Match(IFileProperties* properties) {
  if (!properties || !(properties->GetValidFields() & VALID_STATE)) return false;
  if (m_mask == -1) return true;
  const uint32_t state = properties->GetState() & 0xFFFFu;
  return (state & static_cast<uint32_t>(m_mask) & 0x7u) != 0;
}

CFileNameFilter::CFileNameFilter(const char* pattern, bool caseSensitive, bool wholeWord, int mode, bool patternIsName)
    : m_pattern(pattern ? pattern : ""), m_caseSensitive(caseSensitive), m_patternIsName(patternIsName) {
  // A plain find looks anywhere in the name: "ab" becomes "*ab*". A leading "?" keeps its place at
  // the start, so "?ab" becomes "?ab*".
  if (mode == FILE_NAME_FIND && m_pattern.find('*') == std::string::npos && !wholeWord) {
    if (m_pattern.empty() || m_pattern[0] != '?') m_pattern.insert(0, "*");
    m_pattern.append("*");
  }
  m_compiled.reset(new CompiledNameExpression);
  try {
    // A run of stars, or stars next to question marks, shrinks to one star: "a**?b" becomes "a*b".
    std::string text = Replace(m_pattern, "(\\*+\\?+)|(\\?+\\*+)|(\\*+)", "*");
    // A final "?" then means any ending: "ab?" becomes "ab*". In search mode a pattern with a dot,
    // such as "a.tx?", keeps it as exactly one character.
    if (!text.empty() && text.back() == '?' &&
        (mode == FILE_NAME_FIND || (mode == FILE_NAME_SEARCH && text.find('.') == std::string::npos)))
      text.back() = '*';
    // Escaping has to come before the wildcards are expanded, since the expansions bring in
    // brackets and braces that must keep their meaning.
    text = EscapeSpecials(text);
    text = Replace(text, "\\.", kDotFormat);
    text = Replace(text, "\\*", kStarFormat);
    text = Replace(text, "\\?", kOneFormat);
    m_compiled->re.assign(text, Flags(caseSensitive));
    m_expression = text;
  } catch (...) {
    // An expression the engine rejects falls back to the one for all names, so the filter stays
    // usable.
    m_expression = kAllNamesExpression;
    m_compiled->re.assign(m_expression, Flags(caseSensitive));
  }
  // A backslash from the user keeps real expression syntax: only the engine
  // knows what it means.
  m_program.ignoreCase = !caseSensitive;
  m_program.fold = FoldTable();
  if (m_pattern.find('\\') == std::string::npos || m_expression == kAllNamesExpression)
    m_useMatcher = ParseWildcardExpression(m_expression.data(), m_expression.data() + m_expression.size(), &m_program);
  WildcardProgram exact;
  if (m_useMatcher &&
      ParseWildcardExpression(m_expression.data(), m_expression.data() + m_expression.size(), &exact)) {
    // The two programs differ only in case: the second folds unless the filter is case-sensitive.
    // MatchesName chooses between them.
    m_nameExact = NameProgramFromBytes(exact, false, !patternIsName);
    m_nameFolded = NameProgramFromBytes(exact, !caseSensitive, !patternIsName);
  }
}

// Defined here because deleting m_compiled needs the complete CompiledNameExpression.
CFileNameFilter::~CFileNameFilter() {}

bool CFileNameFilter::Matches(const char* name) const {
  if (!name) return false;
  if (m_useMatcher) return WildcardMatch(m_program, name, std::strlen(name));
  return MatchCompiled(m_compiled.get(), name);
}

bool CFileNameFilter::MatchesName(const char* name, bool foldsCase) const {
  if (!name) return false;
  // The engine reads the pattern's own form.
  if (!m_useMatcher) return Matches(m_patternIsName ? name : NameToAnsi(name, '_').c_str());
  return WildcardMatchName(foldsCase ? m_nameFolded : m_nameExact, name, std::strlen(name));
}

// Splits the list at semicolons and gives every mask a leading star, so it is compared with the
// end of the name: "jpg;png" becomes "(*jpg$)|(*png$)" before the stars are expanded. An empty
// list counts as "*".
CFileMaskFilter::CFileMaskFilter(const char* maskList) : m_maskList(maskList ? maskList : "") {
  m_compiled.reset(new CompiledNameExpression);
  std::vector<std::string> masks;
  try {
    std::string text = m_maskList.empty() ? std::string("*") : m_maskList;
    // Only "*" is a wildcard in a mask; every other special character,
    // "?" included, stands for itself.
    text = EscapeSpecials(text);
    text = Replace(text, "\\?", "\\\\x3F");
    text = Replace(text, "\\.", kDotFormat);
    boost::regex_split(std::back_inserter(masks), text, boost::regex(";"));
    // Sends a list without any mask into the same fallback as a rejected expression.
    if (masks.empty()) throw std::runtime_error("no mask");
    std::string joined;
    for (size_t i = 0; i < masks.size(); ++i) {
      if (i) joined += "|";
      joined += "(*" + masks[i] + "$)";
    }
    joined = Replace(joined, "\\*", kStarFormat);
    m_compiled->re.assign(joined, Flags(false));
    m_expression = joined;
  } catch (...) {
    // Empty masks tell the code below that the fallback is in force.
    masks.clear();
    m_expression = kAllNamesExpression;
    m_compiled->re.assign(m_expression, Flags(false));
  }
  const bool keepsBackslash = m_maskList.find('\\') != std::string::npos && !masks.empty();
  if (keepsBackslash) return;
  std::vector<std::string> parts;
  if (masks.empty()) {
    parts.push_back(m_expression);
  } else {
    for (const std::string& m : masks) parts.push_back(Replace("*" + m, "\\*", kStarFormat));
  }
  for (const std::string& part : parts) {
    WildcardProgram prog;
    prog.ignoreCase = true;
    prog.fold = FoldTable();
    if (!ParseWildcardExpression(part.data(), part.data() + part.size(), &prog)) {
      // One mask that cannot be parsed drops them all, and the engine then handles the whole list;
      // the two ways are not mixed.
      m_alternatives.clear();
      return;
    }
    m_alternatives.push_back(prog);
  }
  m_useMatcher = true;
}

CFileMaskFilter::~CFileMaskFilter() {}

bool CFileMaskFilter::Matches(const char* name) const {
  if (!name) return false;
  if (!m_useMatcher) return MatchCompiled(m_compiled.get(), name);
  const size_t n = std::strlen(name);
  for (const WildcardProgram& prog : m_alternatives)
    if (WildcardMatch(prog, name, n)) return true;
  return false;
}

namespace {

// Masks are typed in the ANSI code page: names are matched in it too, what
// it lacks as '_' (no wildcard).
template <class Filter>
bool MatchAsAnsi(const Filter* filter, const char* name) {
  const char* c = name;
  while (*c && static_cast<unsigned char>(*c) < 0x80) ++c;
  if (!*c) return filter->Matches(name);  // ASCII reads the same
  return filter->Matches(NameToAnsi(name, '_').c_str());
}

}  // namespace

// With "Match case" off every name folds, ext's too: ext keeps no folding of
// its own, and a user who leaves the box clear means any case.
bool MatchFileName(IFileProperties* properties, const CFileNameFilter* filter, FS_TYPE) {
  if (!properties || !filter || !(properties->GetValidFields() & VALID_NAME)) return false;
  // Passing true selects the folded program, which still respects case if the filter was built
  // case-sensitive.
  return filter->MatchesName(properties->GetName(), true);
}

bool MatchFileMask(IFileProperties* properties, const CFileMaskFilter* filter) {
  if (!properties || !filter || !(properties->GetValidFields() & VALID_NAME)) return false;
  return MatchAsAnsi(filter, properties->GetName());
}
