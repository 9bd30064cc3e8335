// The name matcher against the regular-expression engine, the search walk,
// and auto-select over a flat folder. Prints figures.
#include <boost/regex.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/findsearch/search_criteria.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The generator belongs to the caller, which seeds it with a constant, so a build sees the same
// names in each run. Bodies are 3 to 40 lower-case letters; .TXT next to .txt brings in names that
// differ from the pattern in case.
std::vector<std::string> Names(size_t count, std::mt19937& rng) {
  static const char* const kExt[] = {".txt", ".doc", ".jpg", ".log", ".bin", ".TXT"};
  std::uniform_int_distribution<int> len(3, 40), letter(0, 25), ext(0, 5);
  std::vector<std::string> v;
  v.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    for (int k = len(rng); k > 0; --k) s.push_back(static_cast<char>('a' + letter(rng)));
    v.push_back(s + kExt[ext(rng)]);
  }
  return v;
}

// Runs each case through both engines over the same names and prints names per second for each,
// with the hits side by side for comparison.
void MatcherFigures() {
  std::mt19937 rng(1);
  const std::vector<std::string> names = Names(1000000, rng);
  struct Case {
    const char* label;
    std::string pattern;
    std::vector<std::string> names;
  };
  std::vector<Case> cases = {{"*.txt", "*.txt", names}, {"a*b*c*d*e", "a*b*c*d*e", names}};
  // Worst cases: many stars against long names that almost match.
  for (int stars : {3, 6, 12}) {
    // For 3 stars the pattern becomes *a*a*ab. The names are 255 times the letter a, so the
    // closing b is never found, and an engine that backtracks tries many ways to share out the
    // letters before it gives up.
    std::string p;
    for (int s = 0; s < stars; ++s) p += "*a";
    p += "b";
    // The 12-star case gets 200 names instead of 2000 to keep its run short.
    std::vector<std::string> w(stars == 12 ? 200 : 2000, std::string(255, 'a'));
    cases.push_back({"worst", p, w});
  }
  for (const Case& c : cases) {
    CFileNameFilter f(c.pattern.c_str(), false, false, FILE_NAME_SEARCH);
    // Built from the filter's own expression, so both engines test the same pattern. Both are set
    // up before the clock starts: compiling is not part of the figures.
    const boost::regex re(f.GetExpression(), boost::regex::perl | boost::regex::icase);
    auto t0 = std::chrono::steady_clock::now();
    size_t hits = 0;
    for (const std::string& n : c.names) hits += f.Matches(n.c_str());
    const double tm = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    size_t hitsRe = 0, gaveUp = 0;
    for (const std::string& n : c.names) {
      // Boost throws a runtime_error when a match grows too complex. Such a name is no hit, so
      // hitsRe can stay below hits, and the time spent before the throw still counts.
      try {
        hitsRe += boost::regex_match(n.c_str(), re);
      } catch (const std::runtime_error&) {
        ++gaveUp;
      }
    }
    // The ratio printed below is tr / tm: 0.5 s for the expression against 0.01 s for the matcher
    // shows 50.0, and a figure under 1 means the expression was faster.
    const double tr = Seconds(t0);
    std::printf("%-10s %-26s names %7zu  matcher %12.0f names/s  regex_match %12.0f names/s  ratio %7.1f  "
                "hits %zu/%zu  engine gave up %zu\n",
                c.label, c.pattern.c_str(), c.names.size(), c.names.size() / tm, c.names.size() / tr, tr / tm, hits,
                hitsRe, gaveUp);
  }
}

CPlainFileProperties* Props(const std::string& name, uint64_t size, uint16_t attributes) {
  MY_FILE_PROPERTIES r;
  std::memset(&r, 0, sizeof r);
  // Copies at most one byte less than the field holds; the last byte stays 0 from the memset, so a
  // long name is cut but still ends. The length is then taken from the cut copy.
  std::strncpy(r.name, name.c_str(), sizeof r.name - 1);
  r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
  r.size = size;
  r.attributes = attributes;
  r.validFields = 0x7F;
  return CPlainFileProperties::Create(&r);
}

// The node comes back without a parent; the caller must add it to a tree, whose release then frees
// it.
CFileNode* Node(const std::string& name, uint64_t size, uint16_t attributes) {
  CFileNode* n = NewFileNode();
  n->m_properties = Props(name, size, attributes);
  return n;
}

// A tree of 1000-file folders, names made as Names makes them; searched by
// name, type and size.
void WalkFigures(size_t nodes) {
  std::mt19937 rng(2);
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = Props("vol", 0, FILE_ATTR_DIRECTORY);
  static const char* const kExt[] = {".txt", ".doc", ".jpg", ".log", ".bin", ".TXT"};
  std::uniform_int_distribution<int> len(3, 40), letter(0, 25), ext(0, 5);
  // Rounded down to whole thousands, with one folder at least. A folder and its 999 files make
  // 1000 nodes, so 2500 asked for gives 2 folders and, with the root, 2001 nodes.
  const size_t folders = nodes / 1000 > 0 ? nodes / 1000 : 1;
  size_t k = 0;
  for (size_t d = 0; d < folders; ++d) {
    CFileNode* dir = Node("folder" + std::to_string(d), 0, FILE_ATTR_DIRECTORY);
    root->AddChild(dir);
    for (int f = 0; f < 999; ++f, ++k) {
      std::string s;
      for (int c = len(rng); c > 0; --c) s.push_back(static_cast<char>('a' + letter(rng)));
      // Sizes run from 0 to 99999 and start again, so over a full cycle about one file in a
      // hundred lies below the limit of 1024 used in the search.
      dir->AddChild(Node(s + kExt[ext(rng)], k % 100000, 0));
    }
  }
  SEARCH_CONDITIONS c;
  InitSearchConditions(&c);
  CopyBoundedText(c.szName, sizeof c.szName, "*a*.*");
  c.dwFlags = SEARCH_BY_TYPE | SEARCH_BY_SIZE;
  CopyExtensionList(c.Type.szExtensions, sizeof c.Type.szExtensions, ".txt;.log");
  c.Size.nKind = SEARCH_SIZE_MORE;
  c.Size.u64Limit = 1024;
  CSearchFileCriteria criteria(c);
  SEARCH_RESULT r;
  // With FALSE the search only gathers the hits; AutoSelectFigures passes TRUE where the search
  // itself is to tick them.
  BOOL off = FALSE;
  auto t0 = std::chrono::steady_clock::now();
  SearchFileTree(root, root, &criteria, &r, &off);
  std::printf("walk       %zu nodes, name + type + size tests: %.1f ms, %d found\n", 1 + folders * 1000,
              Seconds(t0) * 1000, r.nCount);
  // The name alone, as the find dialog looks.
  CFileNameFilter name("*q*z*.txt", false, false, FILE_NAME_SEARCH);
  t0 = std::chrono::steady_clock::now();
  size_t hits = 0;
  // Two levels of sibling links cover the whole tree, since the root holds only folders and these
  // only files. Folder names are not tested, hence folders * 999 names.
  for (CFileNode* d = root->m_firstChild; d; d = d->m_nextSibling)
    for (CFileNode* n = d->m_firstChild; n; n = n->m_nextSibling) hits += name.Matches(n->m_properties->GetName());
  std::printf("find       %zu names against *q*z*.txt: %.1f ms, %zu found\n", folders * 999, Seconds(t0) * 1000,
              hits);
  FreeFileTreeAll(root);
}

// Compares two ways of ticking the same files. A new tree is built for each measurement, so none
// starts with ticks left by another.
void AutoSelectFigures() {
  for (int files : {10000, 20000, 100000}) {
    for (int perToggle = 0; perToggle < 2; ++perToggle) {
      if (perToggle && files > 20000) continue;  // quadratic: the two smaller sizes show it
      CFileSystemNode* root = NewFileSystemNode();
      root->m_properties = Props("vol", 0, FILE_ATTR_DIRECTORY);
      CFileNode* dir = Node("flat", 0, FILE_ATTR_DIRECTORY);
      root->AddChild(dir);
      for (int f = 0; f < files; ++f) dir->AddChild(Node("f" + std::to_string(f) + ".txt", 10, 0));
      // Done before the clock starts, so the first count of the whole tree is in neither figure.
      root->UpdateSelectionSummary();
      SEARCH_CONDITIONS c;
      InitSearchConditions(&c);
      CopyBoundedText(c.szName, sizeof c.szName, "*.txt");
      CSearchFileCriteria criteria(c);
      SEARCH_RESULT r;
      BOOL on = TRUE, off = FALSE;
      auto t0 = std::chrono::steady_clock::now();
      if (perToggle) {
        SearchFileTree(root, root, &criteria, &r, &off);
        for (CFileNode* n : r.vecNodes) root->ToggleCheck(n, FALSE);
      } else {
        SearchFileTree(root, root, &criteria, &r, &on);
      }
      FILE_SELECTION_SUMMARY s;
      // Every file is named like f12.txt, so both ways should report as many ticked files as the
      // folder holds.
      root->GetSelectionSummary(&s);
      std::printf("auto-select flat folder %6d files, %-28s %9.1f ms (ticked %u)\n", files,
                  perToggle ? "whole-subtree toggle per file:" : "node-only, recomputed once:", Seconds(t0) * 1000,
                  s.checkedFiles);
      FreeFileTreeAll(root);
    }
  }
}
}  // namespace

// findsearch_bench [NODES]: the search walk over NODES (default 1,000,000;
// scripts/bench also runs 10,000,000).
int main(int argc, char** argv) {
  const size_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // An explicit count runs the walk alone. Text that is not a number reads as 0, which WalkFigures
  // turns into one folder.
  if (argc > 1) {
    WalkFigures(nodes);
    return 0;
  }
  MatcherFigures();
  WalkFigures(nodes);
  AutoSelectFigures();
  return 0;
}
