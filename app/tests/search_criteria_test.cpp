/*
 * Checks the file search at three levels: one file against a set of conditions, the text fields
 * those conditions carry, and the walk over a whole tree. The single-file tests turn a small
 * description into a node, match it and free it again. The walk tests use a hand-built tree, trees
 * read from disk images and a very deep chain, and compare the found nodes, their order and the
 * ticks they get with a separately computed answer. Trees are owned by the test that builds them
 * and go back through FreeFileTreeAll.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/findsearch/search_criteria.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace {

// The shell-style match the fixture queries are checked against.
bool Glob(const char* pattern, const char* name) {
#ifndef _WIN32
  // fnmatch returns 0 for a match. FNM_CASEFOLD makes "*.txt" accept "c.TXT", as the search does
  // by default.
  return fnmatch(pattern, name, FNM_CASEFOLD) == 0;
#else
  // The queries are "*" and a literal suffix: compare it without regard to case.
  const size_t p = std::strlen(pattern) - 1, n = std::strlen(name);
  // The length test comes first because n - p below is unsigned: a name shorter than the suffix
  // would wrap round and index far outside the string.
  if (pattern[0] != '*' || n < p) return false;
  // For "*.txt" p is 4, so with "a.txt" (n is 5) the loop compares pattern[1..4] with name[1..4].
  for (size_t i = 0; i < p; ++i)
    if (std::tolower(static_cast<unsigned char>(pattern[1 + i])) != std::tolower(static_cast<unsigned char>(name[n - p + i])))
      return false;
  return true;
#endif
}

// Splits a 64-bit time into the two halves of a FILETIME. Ft(150) has 150 in the low half and 0 in
// the high one, so the tests can use small numbers as times.
FILETIME Ft(uint64_t v) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(v);
  f.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return f;
}

// Describes one file for a test. The tests fill it by position, so the order of the fields
// matters: after the valid bits come the created, written and accessed times.
struct FileShape {
  const char* name;
  uint64_t size;
  uint16_t attributes;
  // VALID_ bits telling which of the other fields count. Clearing one leaves the value in place
  // but marks it as unknown.
  uint32_t valid;
  uint64_t created, written, accessed;
};

// Builds a property object from a shape by way of a plain record. The record is local, so it only
// has to last until Create returns.
CPlainFileProperties* Props(const FileShape& s) {
  MY_FILE_PROPERTIES r;
  // Zeroing first also supplies the terminator: strncpy copies at most one byte less than the
  // field and would not add one to a name that fills it.
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.name, s.name, sizeof r.name - 1);
  // Measured on the copy, not on s.name, so the length agrees with the stored text even when the
  // name was cut.
  r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
  r.size = s.size;
  r.attributes = s.attributes;
  r.validFields = s.valid;
  r.creationTime = Ft(s.created);
  r.lastWriteTime = Ft(s.written);
  r.lastAccessTime = Ft(s.accessed);
  return CPlainFileProperties::Create(&r);
}

// The node returned belongs to the caller, which either frees it with FreeFileTreeAll or hands it
// to a parent through AddChild.
CFileNode* Node(const FileShape& s) {
  CFileNode* n = NewFileNode();
  n->m_properties = Props(s);
  return n;
}

// The low seven bits, all set. Tests take single bits out of it, as in kAllValid & ~VALID_SIZE, to
// make one property unknown.
const uint32_t kAllValid = 0x7F;

// Starts from the initialised defaults and sets only the name pattern. A test then switches on the
// sections it needs through dwFlags, so the rest stay out of the match.
SEARCH_CONDITIONS Conditions(const char* name = "*") {
  SEARCH_CONDITIONS c;
  InitSearchConditions(&c);
  CopyBoundedText(c.szName, sizeof c.szName, name);
  return c;
}

// Runs one complete match on a fresh node, so calls share nothing. The result is kept in r because
// the node has to be freed before returning.
bool Matches(const SEARCH_CONDITIONS& c, const FileShape& s) {
  CFileNode* n = Node(s);
  CSearchFileCriteria criteria(c);
  const bool r = criteria.Match(n);
  FreeFileTreeAll(n);
  return r;
}

TEST(SearchCriteria, DatesOfEachKind) {
  struct Kind {
    int32_t kind;
    uint32_t bit;
  } kinds[] = {{SEARCH_DATE_MODIFIED, VALID_LAST_WRITE_TIME},
               {SEARCH_DATE_CREATED, VALID_CREATION_TIME},
               {SEARCH_DATE_ACCESSED, VALID_LAST_ACCESS_TIME}};
  // The two times not under test stay at 5000, far outside 100 to 200, so a match that read the
  // wrong time would fail the first check.
  for (const Kind& k : kinds) {
    // Only the time of the chosen kind is inside the range.
    FileShape s = {"f.txt", 10, 0, kAllValid, 5000, 5000, 5000};
    if (k.kind == SEARCH_DATE_MODIFIED) s.written = 150;
    if (k.kind == SEARCH_DATE_CREATED) s.created = 150;
    if (k.kind == SEARCH_DATE_ACCESSED) s.accessed = 150;
    SEARCH_CONDITIONS c = Conditions();
    c.dwFlags = SEARCH_BY_DATE;
    c.Date.nKind = k.kind;
    c.Date.ftFrom = Ft(100);
    c.Date.ftTo = Ft(200);
    EXPECT_TRUE(Matches(c, s)) << k.kind;
    std::swap(c.Date.ftFrom, c.Date.ftTo);  // backwards: the same range
    EXPECT_TRUE(Matches(c, s)) << k.kind;
    // A range of a single instant still matches, which shows that both ends are inclusive.
    c.Date.ftFrom = c.Date.ftTo = Ft(150);
    EXPECT_TRUE(Matches(c, s)) << k.kind;
    c.Date.ftFrom = c.Date.ftTo = Ft(151);
    EXPECT_FALSE(Matches(c, s)) << k.kind;
    // The end lies just below the file's time of 150, so this tests the upper end alone.
    c.Date.ftFrom = Ft(100);
    c.Date.ftTo = Ft(149);
    EXPECT_FALSE(Matches(c, s)) << k.kind;
    // Back to 100 to 200, which holds 150 again. The rejection that follows can then come only
    // from the missing valid bit.
    c.Date.ftTo = Ft(200);
    FileShape noBit = s;
    noBit.valid &= ~k.bit;
    EXPECT_FALSE(Matches(c, noBit)) << k.kind;
    // With the date section off, the same file with its unknown time is accepted: the valid bit
    // matters only to a section in use.
    c.dwFlags = 0;
    EXPECT_TRUE(Matches(c, noBit)) << k.kind;
  }
  SEARCH_CONDITIONS odd = Conditions();
  odd.dwFlags = SEARCH_BY_DATE;
  // A kind other than the three tested above matches nothing. The upper end is set far above the
  // file's time of 1, so it is not what rejects the file.
  odd.Date.nKind = 3;
  odd.Date.ftTo = Ft(~0ull >> 1);
  EXPECT_FALSE(Matches(odd, {"f", 1, 0, kAllValid, 1, 1, 1}));
}

TEST(SearchCriteria, SizesNamesAndEncryption) {
  SEARCH_CONDITIONS c = Conditions();
  c.dwFlags = SEARCH_BY_SIZE;
  c.Size.nKind = SEARCH_SIZE_LESS;
  // Both size kinds include the limit itself: an empty file passes "less" with limit 0 and,
  // further down, "more" with limit 0.
  c.Size.u64Limit = 0;
  EXPECT_TRUE(Matches(c, {"empty", 0, 0, kAllValid, 0, 0, 0}));
  EXPECT_FALSE(Matches(c, {"one", 1, 0, kAllValid, 0, 0, 0}));
  c.Size.nKind = SEARCH_SIZE_MORE;
  EXPECT_TRUE(Matches(c, {"empty", 0, 0, kAllValid, 0, 0, 0}));
  // The largest 64-bit size must still count as more than 0; a signed comparison would see it as
  // -1 and reject it.
  EXPECT_TRUE(Matches(c, {"big", ~0ull, 0, kAllValid, 0, 0, 0}));
  // The stored size of 0 would satisfy the limit, so the file is refused because its size is not
  // marked as valid.
  EXPECT_FALSE(Matches(c, {"nosize", 0, 0, kAllValid & ~VALID_SIZE, 0, 0, 0}));
  c.Size.nKind = SEARCH_SIZE_LESS;
  c.Size.u64Limit = 1024;
  EXPECT_TRUE(Matches(c, {"k", 1024, 0, kAllValid, 0, 0, 0}));
  EXPECT_FALSE(Matches(c, {"k1", 1025, 0, kAllValid, 0, 0, 0}));
  // Size 1 is well under the limit of 1024, so the unknown kind is the reason for the refusal.
  c.Size.nKind = 3;
  EXPECT_FALSE(Matches(c, {"k", 1, 0, kAllValid, 0, 0, 0}));
  c.dwFlags = 0;
  EXPECT_TRUE(Matches(c, {"nosize", 0, 0, kAllValid & ~VALID_SIZE, 0, 0, 0}));

  const FileShape encrypted = {"secret.TXT", 5, FILE_ATTR_ENCRYPTED, kAllValid, 0, 0, 0};
  const FileShape plain = {"plain.txt", 5, 0, kAllValid, 0, 0, 0};
  // Carries the encrypted bit, but its attributes are not marked as valid. It therefore counts as
  // not encrypted and stays in the results when encrypted files are left out.
  const FileShape unknown = {"unknown.txt", 5, FILE_ATTR_ENCRYPTED, kAllValid & ~VALID_ATTRIBUTES, 0, 0, 0};
  SEARCH_CONDITIONS e = Conditions("*.txt");
  EXPECT_TRUE(Matches(e, encrypted));  // the other section off: included, any case
  e.bIncludeEncrypted = FALSE;
  EXPECT_TRUE(Matches(e, encrypted));  // only the section's own switch counts
  e.dwFlags = SEARCH_BY_OTHER;
  EXPECT_FALSE(Matches(e, encrypted));
  EXPECT_TRUE(Matches(e, plain));
  EXPECT_TRUE(Matches(e, unknown));
  e.bCaseSensitive = TRUE;
  // The file is not encrypted, so the section still in force lets it through and the upper-case
  // extension alone makes it fail.
  EXPECT_FALSE(Matches(e, {"PLAIN.TXT", 5, 0, kAllValid, 0, 0, 0}));
  // Even "*" needs a name that is marked as valid.
  EXPECT_FALSE(Matches(Conditions("*"), {"x", 5, 0, kAllValid & ~VALID_NAME, 0, 0, 0}));

  SEARCH_CONDITIONS t = Conditions();
  t.dwFlags = SEARCH_BY_TYPE;
  CopyExtensionList(t.Type.szExtensions, sizeof t.Type.szExtensions, ".txt;.log");
  EXPECT_TRUE(Matches(t, {"a.LOG", 1, 0, kAllValid, 0, 0, 0}));
  EXPECT_FALSE(Matches(t, {"a.doc", 1, 0, kAllValid, 0, 0, 0}));
  // A lone "*" in the extension list stands for every type, so a.doc, refused by the list before,
  // now passes.
  CopyExtensionList(t.Type.szExtensions, sizeof t.Type.szExtensions, "*");
  EXPECT_TRUE(Matches(t, {"a.doc", 1, 0, kAllValid, 0, 0, 0}));
}

TEST(SearchConditions, NamesTheDialogsAccept) {
  // The second argument says whether an empty pattern is acceptable. Wildcards, brackets and "+"
  // pass, while separators, quotes, colons, angle brackets and bars are refused.
  for (const char* ok : {"*", "*.txt", "a+b(1)[x].txt", "?bc", "report?"}) EXPECT_TRUE(IsPlainNamePattern(ok, false)) << ok;
  for (const char* bad : {"a\\b", "a/b", "c:", "\"q\"", "<", ">", "a|b", ""}) EXPECT_FALSE(IsPlainNamePattern(bad, false)) << bad;
  EXPECT_TRUE(IsPlainNamePattern("", true));
  EXPECT_FALSE(IsPlainNamePattern(nullptr, false));
}

TEST(SearchConditions, FixedFieldsAreFilledWithinBounds) {
  // A registry list longer than the field is cut after its last whole extension.
  std::string list;
  std::vector<std::string> exts;
  // Builds ".ext0;.ext1;..." up to at least 2000 characters. The entries grow from 5 to 7
  // characters, so the cut does not fall at a regular spacing.
  for (int i = 0; list.size() < 2000; ++i) {
    std::string e = ".ext" + std::to_string(i);
    exts.push_back(e);
    list += (list.empty() ? "" : ";") + e;
  }
  SEARCH_CONDITIONS c = Conditions();
  CopyExtensionList(c.Type.szExtensions, sizeof c.Type.szExtensions, list.c_str());
  const std::string cut = c.Type.szExtensions;
  ASSERT_LT(cut.size(), sizeof c.Type.szExtensions);
  EXPECT_EQ(0u, list.compare(0, cut.size(), cut));
  // The kept text is a prefix of the list and the next character there is a separator, so no
  // extension was cut in half.
  EXPECT_EQ(';', list[cut.size()]);
  // Guards against cutting too much. The longest entry with its separator takes 8 characters, so a
  // cut that drops only what does not fit stays within this margin.
  EXPECT_GT(cut.size(), sizeof c.Type.szExtensions - 12);
  // A short list written over a long one must read back alone, with nothing of the earlier text
  // behind it.
  CopyExtensionList(c.Type.szExtensions, sizeof c.Type.szExtensions, ".a;.b");
  EXPECT_STREQ(".a;.b", c.Type.szExtensions);
  CopyBoundedText(c.Type.szTypeName, sizeof c.Type.szTypeName, std::string(300, 'T').c_str());
  EXPECT_EQ(sizeof c.Type.szTypeName - 1, std::strlen(c.Type.szTypeName));
  CopyBoundedText(c.szName, sizeof c.szName, std::string(1000, 'n').c_str());
  EXPECT_EQ(sizeof c.szName - 1, std::strlen(c.szName));
  // A name is cut between its characters: 130 two-byte ones leave 129.
  std::string cyrillic;
  // Each round adds one two-byte UTF-8 character, 260 bytes in all. The expected 258 bytes are 129
  // whole characters; an odd length would mean half of one was kept.
  for (int i = 0; i < 130; ++i) cyrillic += "\xD0\xB4";
  CopyBoundedText(c.szName, sizeof c.szName, cyrillic.c_str());
  EXPECT_EQ(258u, std::strlen(c.szName));
  // Conditions that arrive unterminated are cut, not overrun.
  std::memset(c.szName, 'x', sizeof c.szName);
  // Neither field has a terminator left when the criteria object takes the conditions, so the
  // bound must come from the field size.
  std::memset(c.Type.szExtensions, 'e', sizeof c.Type.szExtensions);
  CSearchFileCriteria criteria(c);
  EXPECT_EQ(sizeof c.szName - 1, std::strlen(criteria.GetConditions().szName));
}

// ---- the walk ------------------------------------------------------------------

// A small tree: root > {a.txt, Docs/ > {b.txt, Sub/ > {c.TXT}, d.bin}, match.txt/ (a folder) > {e.txt}}.
struct SmallTree {
  CFileSystemNode* root;
  // Finds nodes by name for the checks. The names in the tree must differ, since a second node of
  // the same name would replace the first here. The tree owns the nodes.
  std::map<std::string, CFileNode*> nodes;
  SmallTree() {
    root = NewFileSystemNode();
    root->m_properties = Props({"vol", 0, FILE_ATTR_DIRECTORY, kAllValid, 0, 0, 0});
    // AddChild puts a child in front: add in reverse.
    CFileNode* folder = Add(root, "match.txt", 0, FILE_ATTR_DIRECTORY);
    Add(folder, "e.txt", 5, 0);
    CFileNode* docs = Add(root, "Docs", 0, FILE_ATTR_DIRECTORY);
    Add(docs, "d.bin", 7, 0);
    CFileNode* sub = Add(docs, "Sub", 0, FILE_ATTR_DIRECTORY);
    Add(sub, "c.TXT", 3, 0);
    Add(docs, "b.txt", 2, 0);
    Add(root, "a.txt", 1, 0);
    // Done once the tree is complete, so that the counts the tests read or change later start from
    // all five files.
    root->UpdateSelectionSummary();
  }
  ~SmallTree() { FreeFileTreeAll(root); }
  CFileNode* Add(CFileNode* parent, const char* name, uint64_t size, uint16_t attributes) {
    CFileNode* n = Node({name, size, attributes, kAllValid, 0, 0, 0});
    parent->AddChild(n);
    nodes[name] = n;
    return n;
  }
};

std::vector<std::string> Names(const SEARCH_RESULT& r) {
  std::vector<std::string> v;
  for (CFileNode* n : r.vecNodes) v.push_back(n->m_properties->GetName());
  return v;
}

TEST(SearchTree, PreOrderFilesOnlyBelowTheLocation) {
  SmallTree t;
  CSearchFileCriteria criteria(Conditions("*.txt"));
  SEARCH_RESULT r;
  BOOL autoSelect = FALSE;
  SearchFileTree(t.root, t.root, &criteria, &r, &autoSelect);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.TXT", "e.txt"}), Names(r));
  EXPECT_EQ(4, r.nCount);
  // With autoSelect off the walk only collects; no node may have changed its check state.
  for (auto& kv : t.nodes) EXPECT_EQ(0, kv.second->m_properties->GetCheckState()) << kv.first;
  r.Clear();
  EXPECT_EQ(0, r.nCount);
  EXPECT_TRUE(r.vecNodes.empty());

  // Starting at Docs leaves out a.txt and e.txt, which lie outside it.
  SearchFileTree(t.nodes["Docs"], t.root, &criteria, &r, &autoSelect);
  EXPECT_EQ((std::vector<std::string>{"b.txt", "c.TXT"}), Names(r));
  r.Clear();
  // The starting node itself is not tested: a.txt fits the pattern, yet the result is empty.
  SearchFileTree(t.nodes["a.txt"], t.root, &criteria, &r, &autoSelect);  // no children
  EXPECT_EQ(0, r.nCount);
}

TEST(SearchTree, AutoSelectTicksFoundFilesAndKeepsTickedOnes) {
  SmallTree t;
  t.root->ToggleCheck(t.nodes["b.txt"], FALSE);  // already ticked: stays ticked
  CSearchFileCriteria criteria(Conditions("*.txt"));
  SEARCH_RESULT r;
  BOOL autoSelect = TRUE;
  SearchFileTree(t.root, t.root, &criteria, &r, &autoSelect);
  EXPECT_EQ(4, r.nCount);
  // The folders Sub and match.txt are ticked as well, because the one file in each is ticked. The
  // folder match.txt is not itself a find, although its name fits.
  for (const char* n : {"a.txt", "b.txt", "c.TXT", "e.txt", "Sub", "match.txt"})
    EXPECT_EQ(CHECK_STATE_CHECKED, t.nodes[n]->m_properties->GetCheckState()) << n;
  EXPECT_EQ(CHECK_STATE_UNCHECKED, t.nodes["d.bin"]->m_properties->GetCheckState());
  // Docs holds the ticked b.txt and Sub but also the unticked d.bin, so it is partial, and so is
  // the root above it.
  EXPECT_EQ(CHECK_STATE_PARTIAL, t.nodes["Docs"]->m_properties->GetCheckState());
  EXPECT_EQ(CHECK_STATE_PARTIAL, t.root->m_properties->GetCheckState());
  FILE_SELECTION_SUMMARY s;
  t.root->GetSelectionSummary(&s);
  EXPECT_EQ(5u, s.files);
  EXPECT_EQ(4u, s.checkedFiles);
  // The sizes of a.txt, b.txt, c.TXT and e.txt: 1 + 2 + 3 + 5. The 7 bytes of d.bin stay out.
  EXPECT_EQ(11u, s.checkedBytes);
}

// ---- fixture trees ----------------------------------------------------------------

CFileSystemNode* BuildTree(const std::string& image, IStorageDevice* dev) {
  // Picks the reader by the image's file name; anything that is neither NTFS nor ext is read as
  // FAT16. The caller owns the returned tree.
  if (image == "ntfs.img") {
    NtfsTreeBuildParams params;
    return BuildNtfsFileTree(params, dev, nullptr);
  }
  if (image.compare(0, 3, "ext") == 0) {
    Ext2TreeBuilder builder;
    return BuildExt2FileTree(dev, nullptr, &builder);
  }
  FatPartitionRecord rec = MakeFatQuickBuildRecord(FS_FAT16);
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(nullptr, rec, dev, &params, TRUE);
}

bool IsDir(CFileNode* n) { return n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY; }

// Pre-order (recursive: fixture trees are shallow), with each node's path.
void PreOrder(CFileNode* n, const std::string& prefix, std::vector<std::pair<CFileNode*, std::string>>* out) {
  // Lists only what lies below n, never n itself, so paths start at its children, as in
  // "Docs/Sub/c.TXT". A caller that needs n has to add it.
  for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
    std::string path = prefix.empty() ? c->m_properties->GetName() : prefix + "/" + c->m_properties->GetName();
    out->push_back({c, path});
    PreOrder(c, path, out);
  }
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One search stated twice: set puts it into the conditions, and expect decides the same question
// from name and size without using the search code.
struct FixtureQuery {
  const char* label;
  std::function<void(SEARCH_CONDITIONS*)> set;
  std::function<bool(const std::string& baseName, uint64_t size)> expect;
};

// fnmatch's "*" takes any byte; the search's takes none of / * ? : " < > |.
bool Expect(const FixtureQuery& q, const std::string& baseName, uint64_t size) {
  return baseName.find_first_of("/*?:\"<>|") == std::string::npos && q.expect(baseName, size);
}

class SearchFixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SearchFixtureTest, FindsWhatTheManifestHoldsInPreOrder) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  // Puts the shared scan settings back to their start values, so that a test run earlier cannot
  // change how the image is read.
  ResetScanSettingsForTests();
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  CFileSystemNode* tree = BuildTree(image, &dev);
  ASSERT_NE(nullptr, tree);
  std::vector<std::pair<CFileNode*, std::string>> order;
  PreOrder(tree, "", &order);
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(image);

  // Together these cover a name, a type list, a size, and a name combined with a size. The size
  // lambdas use <= and >= because the search includes the limit.
  const FixtureQuery queries[] = {
      {"*.txt", [](SEARCH_CONDITIONS* c) { CopyBoundedText(c->szName, sizeof c->szName, "*.txt"); },
       [](const std::string& b, uint64_t) { return Glob("*.txt", b.c_str()); }},
      {"type .txt;.log",
       [](SEARCH_CONDITIONS* c) {
         c->dwFlags |= SEARCH_BY_TYPE;
         CopyExtensionList(c->Type.szExtensions, sizeof c->Type.szExtensions, ".txt;.log");
       },
       [](const std::string& b, uint64_t) {
         return Glob("*.txt", b.c_str()) || Glob("*.log", b.c_str());
       }},
      {"less than 1 KB",
       [](SEARCH_CONDITIONS* c) {
         c->dwFlags |= SEARCH_BY_SIZE;
         c->Size.nKind = SEARCH_SIZE_LESS;
         c->Size.u64Limit = 1024;
       },
       [](const std::string&, uint64_t size) { return size <= 1024; }},
      {"*.txt more than 4 KB",
       [](SEARCH_CONDITIONS* c) {
         CopyBoundedText(c->szName, sizeof c->szName, "*.txt");
         c->dwFlags |= SEARCH_BY_SIZE;
         c->Size.nKind = SEARCH_SIZE_MORE;
         c->Size.u64Limit = 4096;
       },
       [](const std::string& b, uint64_t size) { return size >= 4096 && Glob("*.txt", b.c_str()); }},
  };
  for (const FixtureQuery& q : queries) {
    SEARCH_CONDITIONS c = Conditions();
    q.set(&c);
    CSearchFileCriteria criteria(c);
    SEARCH_RESULT r;
    BOOL autoSelect = FALSE;
    SearchFileTree(tree, tree, &criteria, &r, &autoSelect);
    // The same test over the tree's own pre-order gives the same list, in order.
    std::vector<CFileNode*> expected;
    std::set<std::string> foundPaths;
    // Folders are skipped even when their name fits, since the search returns files only.
    for (auto& [node, path] : order) {
      if (IsDir(node) || !Expect(q, node->m_properties->GetName(), node->m_properties->GetSize())) continue;
      expected.push_back(node);
    }
    // Compares node pointers, so both the choice and the order must agree, and a second file of
    // the same name cannot stand in for the right one.
    EXPECT_EQ(expected, r.vecNodes) << q.label;
    EXPECT_EQ(static_cast<int32_t>(r.vecNodes.size()), r.nCount);
    std::map<CFileNode*, std::string> pathOf(order.begin(), order.end());
    for (CFileNode* n : r.vecNodes) foundPaths.insert(pathOf[n]);
    // Against what was put in: every live file of the manifest that the test
    // names is found under its path (one name of a hard-linked file is
    // enough), and every file found that the manifest lists is one it names.
    std::map<std::string, std::vector<const lmxtest::ManifestEntry*>> groups;
    // Entries with the same non-negative meta are names of one hard-linked file and share a group.
    // An entry without one is grouped under its own path.
    for (const lmxtest::ManifestEntry& e : manifest)
      // The FAT reader leaves empty files out (they have no runs).
      if (e.kind == "file" && !(image.compare(0, 3, "fat") == 0 && e.size == 0)) groups[e.meta >= 0 ? std::to_string(e.meta) : e.path].push_back(&e);
    int fromManifest = 0;
    for (auto& [key, names] : groups) {
      int wanted = 0, found = 0;
      bool live = false;
      for (const lmxtest::ManifestEntry* e : names) {
        // Names are kept as stored: both spellings are the manifest's.
        const std::string q1 = treetest::StoredPath(e->path), q2 = q1;
        const bool w1 = Expect(q, BaseName(q1), e->size), w2 = Expect(q, BaseName(q2), e->size);
        const bool f1 = foundPaths.count(q1) != 0, f2 = foundPaths.count(q2) != 0;
        wanted += w1 && w2;
        found += f1 || f2;
        live = live || e->state == "live";
        if (f1) {
          EXPECT_TRUE(w1) << q.label << ": " << e->path;
        }
        if (f2) {
          EXPECT_TRUE(w2) << q.label << ": " << e->path;
        }
      }
      // A find is demanded only if the query fits all names of the group. For a file linked as
      // both a.txt and a.bin the tree may hold only the second name, and then finding nothing is
      // correct.
      if (live && wanted == static_cast<int>(names.size())) {
        EXPECT_GT(found, 0) << q.label << ": " << names[0]->path;
        ++fromManifest;
      }
    }
    // Without this a query that fits no live manifest file would pass without having checked
    // anything.
    EXPECT_GT(fromManifest, 0) << q.label;
  }
  FreeFileTreeAll(tree);
}

INSTANTIATE_TEST_SUITE_P(Images, SearchFixtureTest, ::testing::Values("ntfs.img", "fat16.img", "ext2-128.img"));

// Every node's check state and every file system's summary, for comparison.
std::vector<int> States(CFileNode* root) {
  std::vector<std::pair<CFileNode*, std::string>> order;
  PreOrder(root, "", &order);
  // PreOrder leaves its starting node out, so the root's state is put in first. Equal trees then
  // give lists that can be compared entry by entry.
  std::vector<int> v{root->m_properties->GetCheckState()};
  for (auto& p : order) {
    v.push_back(p.first->m_properties->GetCheckState());
    if (p.first->IsFileSystemNode()) {
      FILE_SELECTION_SUMMARY s;
      static_cast<CFileSystemNode*>(p.first)->GetSelectionSummary(&s);
      v.push_back(static_cast<int>(s.checkedFiles));
      v.push_back(static_cast<int>(s.checkedBytes));
    }
  }
  return v;
}

TEST_P(SearchFixtureTest, AutoSelectTicksExactlyTheFoundFiles) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  ResetScanSettingsForTests();
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  // Two copies under a virtual root each, one ticked by the walk, one by a
  // whole-subtree ToggleCheck per found file; a few files ticked beforehand.
  CFileSystemNode* roots[2];
  // By reference, so the loop fills the array itself. Both trees come from the same image and get
  // the same steps, which makes them comparable node by node.
  for (CFileSystemNode*& root : roots) {
    root = NewFileSystemNode();
    root->m_properties = Props({"Root", 0, FILE_ATTR_DIRECTORY, kAllValid, 0, 0, 0});
    CFileSystemNode* tree = BuildTree(image, &dev);
    ASSERT_NE(nullptr, tree);
    root->AddChild(tree);
    tree->UpdateSelectionSummary();
    root->UpdateSelectionSummary();
    std::vector<std::pair<CFileNode*, std::string>> order;
    PreOrder(root, "", &order);
    // Ticks the files among every seventh node, at 0, 7, 14 and so on, so the search also meets
    // files that are already ticked.
    for (size_t i = 0; i < order.size(); i += 7)
      if (!IsDir(order[i].first)) root->ToggleCheck(order[i].first, FALSE);
  }
  // The copies must agree before the search; otherwise a difference afterwards would say nothing
  // about the walk.
  ASSERT_EQ(States(roots[0]), States(roots[1]));
  SEARCH_CONDITIONS c = Conditions("*.txt");
  CSearchFileCriteria criteria(c);
  SEARCH_RESULT walked, plain;
  BOOL on = TRUE, off = FALSE;
  SearchFileTree(roots[0], roots[0], &criteria, &walked, &on);
  SearchFileTree(roots[1], roots[1], &criteria, &plain, &off);
  // Only files not yet ticked are toggled, because the ones ticked beforehand have to stay ticked.
  for (CFileNode* n : plain.vecNodes)
    if (n->m_properties->GetCheckState() != CHECK_STATE_CHECKED) roots[1]->ToggleCheck(n, FALSE);
  EXPECT_EQ(walked.nCount, plain.nCount);
  EXPECT_GT(walked.nCount, 0);
  EXPECT_EQ(States(roots[0]), States(roots[1]));
  // Every found file is ticked, and the file system's summary counts them.
  for (CFileNode* n : walked.vecNodes) EXPECT_EQ(CHECK_STATE_CHECKED, n->m_properties->GetCheckState());
  // The only child of the virtual root is the file system built from the image, so the cast holds.
  CFileSystemNode* fs = static_cast<CFileSystemNode*>(roots[0]->m_firstChild);
  FILE_SELECTION_SUMMARY before, after;
  fs->GetSelectionSummary(&before);
  // A full recount. If the counts the walk kept up while ticking were right, it changes nothing
  // and both readings agree.
  fs->UpdateSelectionSummary();
  fs->GetSelectionSummary(&after);
  EXPECT_EQ(after.checkedFiles, before.checkedFiles);
  EXPECT_EQ(after.checkedBytes, before.checkedBytes);
  for (CFileSystemNode* root : roots) FreeFileTreeAll(root);
}

// A walk, summary or release that called itself once per level could run out of stack here. The
// tree is therefore built in a loop, and the recursive PreOrder is not used.
TEST(SearchTree, AHundredThousandDeepChain) {
  const int depth = 100000;
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = Props({"vol", 0, FILE_ATTR_DIRECTORY, kAllValid, 0, 0, 0});
  CFileNode* at = root;
  std::vector<CFileNode*> expected;  // deepest first: a folder's next level comes before its file
  for (int i = 0; i < depth; ++i) {
    CFileNode* dir = Node({"level.txt", 0, FILE_ATTR_DIRECTORY, kAllValid, 0, 0, 0});
    at->AddChild(dir);
    // True for i = 999, 1999 and so on up to 99999, which gives 100 files, the last in the deepest
    // folder.
    if (i % 1000 == 999) {
      CFileNode* f = Node({"found.txt", 3, 0, kAllValid, 0, 0, 0});
      dir->AddChild(f);
      // AddChild puts the next level in front of this file, so the walk goes down before it
      // reaches the file. Later, deeper files therefore come first in the expected list.
      expected.insert(expected.begin(), f);
    }
    at = dir;
  }
  // A file the pattern does not fit. It stays unticked and so keeps the root partial rather than
  // checked.
  root->AddChild(Node({"other.bin", 9, 0, kAllValid, 0, 0, 0}));
  root->UpdateSelectionSummary();
  CSearchFileCriteria criteria(Conditions("*.txt"));
  SEARCH_RESULT r;
  BOOL on = TRUE;
  SearchFileTree(root, root, &criteria, &r, &on);
  EXPECT_EQ(expected, r.vecNodes);
  FILE_SELECTION_SUMMARY s;
  root->GetSelectionSummary(&s);
  EXPECT_EQ(100u, s.checkedFiles);
  // 100 files of 3 bytes each. The folders are all called level.txt and fit the pattern, but add
  // nothing to the count.
  EXPECT_EQ(300u, s.checkedBytes);
  EXPECT_EQ(CHECK_STATE_PARTIAL, root->m_properties->GetCheckState());
  EXPECT_EQ(CHECK_STATE_CHECKED, at->m_properties->GetCheckState());  // the deepest folder holds one ticked file
  FreeFileTreeAll(root);
}

}  // namespace
