// The wildcard matcher behind the name and mask filters. It runs the
// expressions those filters translate a pattern into (literal bytes, the
// one-character class and the any-run class) in time O(name x pattern):
// a mismatch goes back only to the last "*", never further.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The class text a "*" becomes ("[^/\x2A\x3F:\"<>|]"), as it stands in a
// translated expression.
extern const char kWildcardClassText[];

struct WildcardToken {
  enum Kind : uint8_t { kLiteral, kOne, kAny };
  Kind kind;
  uint8_t byte;  // kLiteral: the byte, already folded when matching ignores case
};

struct WildcardProgram {
  std::vector<WildcardToken> tokens;
  bool ignoreCase = false;
  // Folding of each byte when ignoreCase (the regular-expression traits' own).
  const uint8_t* fold = nullptr;
};

// Reads a translated expression: kWildcardClassText followed by "*" or "{1}",
// "\xHH" escapes and plain bytes. False when the text holds anything else
// (the caller then keeps the regular-expression engine).
bool ParseWildcardExpression(const char* begin, const char* end, WildcardProgram* out);

// Whole-name match. When steps is given, it is increased by the number of
// byte comparisons made (bounded by (name + 1) x (tokens + 1)).
bool WildcardMatch(const WildcardProgram& program, const char* name, size_t length, uint64_t* steps = nullptr);

// True for the bytes no "*" or "?" position takes: / * ? : " < > |.
bool IsWildcardExcluded(uint8_t byte);

// The same program over the characters of a name as the file tree keeps it
// (UTF-8): a literal is one character, "?" takes one character, and when the
// case is ignored both sides fold as NTFS and exFAT fold names (Unicode
// simple upper-case folding).
struct NameWildcardProgram {
  struct Token {
    WildcardToken::Kind kind;
    uint32_t c;  // kLiteral: the character, already folded when folding
  };
  std::vector<Token> tokens;
  bool fold = false;
};

// The characters of an exact (unfolded) program whose literal bytes are in
// the ANSI code page (codePage), as the narrow edit boxes give a pattern, or
// a name's UTF-8, as the dialogs read their pattern boxes.
NameWildcardProgram NameProgramFromBytes(const WildcardProgram& exact, bool fold, bool codePage);

// Whole-name match of a name in the tree's form.
bool WildcardMatchName(const NameWildcardProgram& program, const char* name, size_t length);
