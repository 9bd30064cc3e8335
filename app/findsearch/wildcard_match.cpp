/*
 * Turns a translated name filter into a flat list of tokens and matches whole names against it
 * without a regular-expression engine. ParseWildcardExpression folds literals as it stores them,
 * so the program's ignoreCase and fold have to be set before it runs. WildcardMatch walks a name
 * byte by byte; NameProgramFromBytes reads the literal bytes again as characters for
 * WildcardMatchName, which walks a UTF-8 name. Both matchers remember the latest run as their one
 * point of return.
 */
#include "app/findsearch/wildcard_match.h"

#include <cstring>

#include "platform/name_text.h"

// The parser compares this byte for byte, so it must stay identical to what the translation
// writes. Each \x2A and \x3F is four characters of text here, not an escape of this literal.
const char kWildcardClassText[] = "[^/\\x2A\\x3F:\"<>|]";

bool IsWildcardExcluded(uint8_t byte) {
  switch (byte) {
    case '/': case '*': case '?': case ':': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWith(const char* p, const char* end, const char* text) {
  const size_t n = std::strlen(text);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

uint8_t Folded(const WildcardProgram& prog, uint8_t b) { return prog.ignoreCase && prog.fold ? prog.fold[b] : b; }
}  // namespace

// On false the tokens read so far stay in out, so a caller must not match with them. The class
// text, "*" and then "\x2Etxt" give kAny followed by the literals ".", "t", "x", "t".
bool ParseWildcardExpression(const char* begin, const char* end, WildcardProgram* out) {
  out->tokens.clear();
  const size_t classLength = sizeof kWildcardClassText - 1;
  for (const char* p = begin; p < end;) {
    if (StartsWith(p, end, kWildcardClassText)) {
      p += classLength;
      if (StartsWith(p, end, "*")) {
        // Two runs in a row take what one takes.
        if (out->tokens.empty() || out->tokens.back().kind != WildcardToken::kAny)
          out->tokens.push_back({WildcardToken::kAny, 0});
        p += 1;
      } else if (StartsWith(p, end, "{1}")) {
        out->tokens.push_back({WildcardToken::kOne, 0});
        p += 3;
      } else {
        return false;
      }
      continue;
    }
    const char c = *p;
    if (c == '\\') {
      // An escape takes exactly four characters: \x2E gives 2 * 16 + 14 = 46, the dot.
      if (end - p < 4 || p[1] != 'x') return false;
      const int hi = HexValue(p[2]), lo = HexValue(p[3]);
      if (hi < 0 || lo < 0) return false;
      out->tokens.push_back({WildcardToken::kLiteral, Folded(*out, static_cast<uint8_t>(hi * 16 + lo))});
      p += 4;
      continue;
    }
    // strchr also finds the terminating zero of its text, hence the second test: a zero byte is a
    // plain literal.
    if (std::strchr("[](){}+|^$.*?", c) && c != 0) return false;  // still regular-expression syntax
    out->tokens.push_back({WildcardToken::kLiteral, Folded(*out, static_cast<uint8_t>(c))});
    ++p;
  }
  return true;
}

// With the tokens kAny, "a", "b" and the name "aab", the run first takes nothing and "b" fails at
// the second "a". starT moves to 1, "a" and "b" then match, and name and tokens end together.
bool WildcardMatch(const WildcardProgram& prog, const char* name, size_t n, uint64_t* steps) {
  const std::vector<WildcardToken>& tok = prog.tokens;
  const size_t m = tok.size();
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name);
  size_t p = 0, t = 0;
  size_t starP = SIZE_MAX, starT = 0;
  uint64_t count = 0;
  bool result;
  for (;;) {
    ++count;
    if (t == n) {
      while (p < m && tok[p].kind == WildcardToken::kAny) ++p;
      result = p == m;
      break;
    }
    if (p < m) {
      const WildcardToken& k = tok[p];
      if (k.kind == WildcardToken::kAny) {
        starP = p++;
        starT = t;
        continue;
      }
      const uint8_t b = Folded(prog, s[t]);
      const bool ok = k.kind == WildcardToken::kOne ? !IsWildcardExcluded(b) : b == k.byte;
      if (ok) {
        ++p;
        ++t;
        continue;
      }
    }
    // Mismatch: let the last run take one more byte and try the rest again.
    // A byte no run may take ends it: an earlier run could not take it either.
    if (starP == SIZE_MAX || IsWildcardExcluded(Folded(prog, s[starT]))) {
      result = false;
      break;
    }
    t = ++starT;
    p = starP + 1;
  }
  if (steps) *steps += count;
  return result;
}

// The program has to be unfolded: a byte changed by folding could decode to another character.
// Folding is done here instead, after decoding.
NameWildcardProgram NameProgramFromBytes(const WildcardProgram& exact, bool fold, bool codePage) {
  NameWildcardProgram out;
  out.fold = fold;
  const std::vector<WildcardToken>& tok = exact.tokens;
  for (size_t i = 0; i < tok.size();) {
    if (tok[i].kind != WildcardToken::kLiteral) {
      out.tokens.push_back({tok[i].kind, 0});
      ++i;
      continue;
    }
    // A run of literal bytes is text in the code page: as a whole, so that a
    // double-byte code page's pairs stay together.
    std::string run;
    for (; i < tok.size() && tok[i].kind == WildcardToken::kLiteral; ++i) run += static_cast<char>(tok[i].byte);
    const std::string name = codePage ? AnsiToName(run.c_str()) : run;
    for (size_t at = 0; at < name.size();) {
      uint32_t c = 0;
      at += DecodeNameChar(name.data() + at, name.size() - at, &c);
      out.tokens.push_back({WildcardToken::kLiteral, fold ? FoldNameChar(c) : c});
    }
  }
  return out;
}

bool WildcardMatchName(const NameWildcardProgram& prog, const char* name, size_t n) {
  const std::vector<NameWildcardProgram::Token>& tok = prog.tokens;
  const size_t m = tok.size();
  // The range test comes before the narrowing cast. Without it U+012A would be cut to 0x2A and
  // refused as if it were "*".
  auto excluded = [](uint32_t c) { return c < 0x80 && IsWildcardExcluded(static_cast<uint8_t>(c)); };
  // The character at t and its length in bytes.
  auto at = [&](size_t t, uint32_t* c) {
    const size_t length = DecodeNameChar(name + t, n - t, c);
    if (prog.fold) *c = FoldNameChar(*c);
    return length;
  };
  size_t p = 0, t = 0;
  size_t starP = SIZE_MAX, starT = 0;
  for (;;) {
    if (t >= n) {
      while (p < m && tok[p].kind == WildcardToken::kAny) ++p;
      return p == m;
    }
    uint32_t c = 0;
    const size_t length = at(t, &c);
    if (p < m) {
      const NameWildcardProgram::Token& k = tok[p];
      if (k.kind == WildcardToken::kAny) {
        starP = p++;
        starT = t;
        continue;
      }
      if (k.kind == WildcardToken::kOne ? !excluded(c) : c == k.c) {
        ++p;
        t += length;
        continue;
      }
    }
    // Mismatch: the last run takes one more character and the rest is tried
    // again; a character no run may take ends it.
    if (starP == SIZE_MAX) return false;
    uint32_t first = 0;
    const size_t firstLength = at(starT, &first);
    if (excluded(first)) return false;
    // The run grows by a whole character, so t stays on a character boundary.
    t = starT += firstLength;
    p = starP + 1;
  }
}
