// Tests that decide whether one recovered file passes, looking only at its
// properties: bit-mask filters over the attribute and state words, and the
// wildcard filters over names (a user's pattern, a registered type's
// extension list).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/findsearch/wildcard_match.h"
#include "filesystem/file_properties.h"
#include "storage/storage_device.h"

class IFileFilter {
 public:
  virtual ~IFileFilter() {}
  virtual bool Match(IFileProperties* properties) = 0;
};

// Passes files whose attribute word shares one of the tested attribute bits
// with the mask; -1 passes every file with valid attributes.
class CFileAttributeFilter : public IFileFilter {
 public:
  explicit CFileAttributeFilter(int32_t mask) : m_mask(mask) {}
  bool Match(IFileProperties* properties) override;
  int32_t m_mask;
};

// Passes files whose state word shares a bit of 0x1, 0x2, 0x4 with the mask;
// -1 passes every file with a valid state.
class CFileStateFilter : public IFileFilter {
 public:
  CFileStateFilter() : m_mask(7) {}
  bool Match(IFileProperties* properties) override;
  int32_t m_mask;
};

// Pattern modes of CFileNameFilter.
enum { FILE_NAME_FIND = 1, FILE_NAME_SEARCH = 2 };

struct CompiledNameExpression;  // the Boost expression, kept out of this header

// A user's name pattern turned into one regular expression. Names are matched
// by a wildcard matcher read off that expression; only a pattern that keeps a
// backslash (and so real regular-expression syntax) is matched by Boost.
class CFileNameFilter {
 public:
  // patternIsName: the pattern is a name (UTF-8, as the find and search
  // dialogs read it), else text in the ANSI code page.
  CFileNameFilter(const char* pattern, bool caseSensitive, bool wholeWord, int mode, bool patternIsName = false);
  ~CFileNameFilter();
  bool Matches(const char* name) const;
  // A name in the tree's form (every script), case folded only where the
  // file system folds it (foldsCase) and the pattern ignores case.
  bool MatchesName(const char* name, bool foldsCase) const;

  const std::string& GetPattern() const { return m_pattern; }    // with find mode's "*" wrappers
  const std::string& GetExpression() const { return m_expression; }  // the translated text
  bool IsCaseSensitive() const { return m_caseSensitive; }
  // True when names go through the wildcard matcher rather than Boost.
  bool UsesWildcardMatcher() const { return m_useMatcher; }
  const WildcardProgram& GetProgram() const { return m_program; }

 private:
  CFileNameFilter(const CFileNameFilter&) = delete;
  CFileNameFilter& operator=(const CFileNameFilter&) = delete;

  std::string m_pattern;
  bool m_caseSensitive;
  std::string m_expression;
  std::unique_ptr<CompiledNameExpression> m_compiled;
  bool m_useMatcher = false;
  WildcardProgram m_program;
  NameWildcardProgram m_nameFolded, m_nameExact;
  bool m_patternIsName;
};

// A ";"-separated list of file masks (".doc;.dot") as one case-insensitive
// expression: a name passes when it ends in one of the masks.
class CFileMaskFilter {
 public:
  explicit CFileMaskFilter(const char* maskList);
  ~CFileMaskFilter();
  bool Matches(const char* name) const;

  const std::string& GetMaskList() const { return m_maskList; }
  const std::string& GetExpression() const { return m_expression; }
  bool UsesWildcardMatcher() const { return m_useMatcher; }

 private:
  CFileMaskFilter(const CFileMaskFilter&) = delete;
  CFileMaskFilter& operator=(const CFileMaskFilter&) = delete;

  std::string m_maskList;
  std::string m_expression;
  std::unique_ptr<CompiledNameExpression> m_compiled;
  bool m_useMatcher = false;
  std::vector<WildcardProgram> m_alternatives;  // one per mask
};

// True when the file's name is valid and matches the filter as a whole.
bool MatchFileName(IFileProperties* properties, const CFileNameFilter* filter, FS_TYPE type = FS_NTFS);
bool MatchFileMask(IFileProperties* properties, const CFileMaskFilter* filter);

// The expression every failed translation falls back to: any name.
extern const char* const kAllNamesExpression;
