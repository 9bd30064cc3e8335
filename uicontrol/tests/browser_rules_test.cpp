// The window-free rules of the file browser and the tab strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "uicontrol/public/browser_rules.h"
#include "uicontrol/public/format_text.h"

namespace {

// Rows made by hand: each isolates which fields a row carries.
class Rows {
 public:
  // Rows owns each node it hands out and its properties, so the pointers tests hold are good only
  // while the Rows object lives. The properties are deleted first because they are reached through
  // the node.
  ~Rows() {
    for (CFileNode* n : m_nodes) {
      delete n->m_properties;
      delete n;
    }
  }
  // Builds a row from plain values. The valid mask says which fields the row carries, whatever
  // values the record holds in the others.
  CFileNode* Add(const char* name, uint64_t size, uint32_t valid, uint64_t time = 0, uint16_t attr = 0,
                 uint16_t state = 0) {
    MY_FILE_PROPERTIES r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    // The length is measured on the copy in the record, so it stays right when snprintf had to
    // shorten the name.
    r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
    r.size = size;
    r.attributes = attr;
    // The 64-bit time is split into the low and high halves of a FILETIME, and all three times of
    // the row get the same value.
    FILETIME ft = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    r.creationTime = r.lastWriteTime = r.lastAccessTime = ft;
    r.state = state;
    r.validFields = valid;
    CFileNode* n = NewFileNode();
    n->m_properties = CPlainFileProperties::Create(&r);
    m_nodes.push_back(n);
    return n;
  }
  // Makes a row to which no properties are attached, which the rules must show as empty and sort
  // last.
  CFileNode* AddBare() {
    CFileNode* n = NewFileNode();
    m_nodes.push_back(n);
    return n;
  }
  std::vector<CFileNode*> m_nodes;
};

TEST(FileColumnText, Table) {
  Rows rows;
  struct Case {
    const char* name;
    int column;
    const char* text;
  } cases[] = {
      {"archive.tar.gz", FILE_COLUMN_TYPE, "gz"},
      {"README", FILE_COLUMN_TYPE, ""},
      {"name.", FILE_COLUMN_TYPE, ""},
      {"dir.d\\plain", FILE_COLUMN_TYPE, ""},
      {"photo.JPG", FILE_COLUMN_TYPE, "JPG"},
      {"photo.JPG", FILE_COLUMN_NAME, "photo.JPG"},
      {"photo.JPG", FILE_COLUMN_SIZE, "1.50 KB"},
      {"photo.JPG", 8, ""},
      {"photo.JPG", -1, ""},
  };
  // Each name is given 1536 bytes, so the size column reads 1536 / 1024 = 1.50 KB. A dot counts as
  // the start of a type only after the last path separator and with text behind it. Columns 8 and
  // -1 must give empty text.
  for (const Case& c : cases)
    EXPECT_EQ(c.text, FileColumnText(rows.Add(c.name, 1536, 0xFF), c.column)) << c.name << " " << c.column;

  // Letters, and a row lacking a column's field shows nothing there.
  CFileNode* all = rows.Add("x", 1, 0xFF, 0, 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x800, 0x1 | 0x2 | 0x4 | 0x8);
  // Seven attribute bits are set but six letters are expected, so one of the bits has no letter of
  // its own.
  EXPECT_EQ("R H S A E C ", FileColumnText(all, FILE_COLUMN_ATTRIBUTES));
  EXPECT_EQ("D L C ", FileColumnText(all, FILE_COLUMN_STATE));
  EXPECT_EQ("A C ", FormatAttributeLetters(0x820));
  // 0x18 is 0x10 and 0x8, and neither has a letter. The D, L and C of the row above therefore come
  // from the bits 0x1, 0x2 and 0x4.
  EXPECT_EQ("", FormatStateLetters(0x18));
  // 0x1C7 leaves out the bits 0x8, 0x10 and 0x20, which 0xFF includes. Those are the three times,
  // so their columns must be empty although the name still shows.
  CFileNode* carved = rows.Add("carved.jpg", 10, 0x1C7);
  EXPECT_EQ("", FileColumnText(carved, FILE_COLUMN_MODIFIED));
  EXPECT_EQ("", FileColumnText(carved, FILE_COLUMN_CREATED));
  EXPECT_EQ("", FileColumnText(carved, FILE_COLUMN_ACCESSED));
  EXPECT_EQ("carved.jpg", FileColumnText(carved, FILE_COLUMN_NAME));
  // A node without properties is an empty row.
  CFileNode* bare = rows.AddBare();
  for (int c = 0; c < FILE_COLUMN_COUNT; ++c) EXPECT_EQ("", FileColumnText(bare, c));
  EXPECT_EQ("", FileColumnText(nullptr, 0));
}

TEST(SectorSizeText64, KeepsCapacitiesPast32Bits) {
  // 2^33 sectors of 512 bytes are 2^42 bytes, or 4096 GB; cut to 32 bits the count would be 0.
  EXPECT_EQ("4096.00 GB", SectorSizeText64(UINT64_C(1) << 33));
  // At the largest 32-bit count both functions must still give the same text.
  EXPECT_EQ(SectorSizeText(0xFFFFFFFFu), SectorSizeText64(0xFFFFFFFFu));
  EXPECT_EQ("2794.52 GB", SectorSizeText64(UINT64_C(3000592982016) / 512));
}

// A mixed sample: rows with every field, carved rows without times, rows of
// plain folders without size, rows without properties; equal values too.
void MakeMixedSample(Rows& rows, std::vector<CFileNode*>& out, size_t n, unsigned seed) {
  // The generator's numbers are fixed by the C++ standard and reduced with %, not with a library
  // distribution, so a seed gives the same rows with any standard library.
  std::mt19937 rng(seed);
  // Short names, names that share their first 16 bytes or end there, and
  // names with UTF-8 before and after that point (the sort keeps 16 bytes).
  const char* names[] = {"a.txt",
                         "B.txt",
                         "c.JPG",
                         "a.TXT",
                         "zeta",
                         "name.",
                         "x.tar.gz",
                         "Alpha.doc",
                         "holiday-2024-07-beach.jpg",
                         "HOLIDAY-2024-07-Beach.JPG",
                         "holiday-2024-07-",
                         "holiday-2024-07",
                         "holiday-2024-07-\xc3\xa9t\xc3\xa9.png",
                         "holiday-2024-07-\xc3\x89T\xc3\x89.PNG",
                         "\xc3\xa9"
                         "cole.txt",
                         "\xc3\x89"
                         "COLE.TXT",
                         "ecole.txt.\xc3\xa4",
                         "ecole.txt.\xc3\x84"};
  // Literals without a comma between them join, so there are 18 names. The two accented names are
  // split because a c straight after \xa9 or \x89 would be read as one more hex digit.
  const size_t kNames = sizeof names / sizeof names[0];
  for (size_t i = 0; i < n; ++i) {
    // All six numbers are drawn for every row, even when its kind ignores some of them, so each
    // row uses up the same share of the random sequence.
    unsigned kind = rng() % 5;
    const char* name = names[rng() % kNames];
    // Seven sizes and five times among many rows make ties common, which is where an ordering most
    // easily goes wrong.
    uint64_t size = rng() % 7;
    // FILETIME counts in steps of 100 ns, so 10000000 is one second and the times lie 0 to 4
    // seconds from the start.
    uint64_t time = (rng() % 5) * 10000000ULL;
    uint16_t attr = static_cast<uint16_t>(rng() % 3 == 0 ? 0x800 : 0x20);
    uint16_t state = static_cast<uint16_t>(rng() % 2);
    if (kind == 0) out.push_back(rows.Add(name, size, 0xFF, time, attr, state));
    else if (kind == 1) out.push_back(rows.Add(name, size, 0x1C7, 0, attr, state));  // carved: no times
    else if (kind == 2) out.push_back(rows.Add(name, 0, 0x1 | 0x4, 0, attr));       // no size, no state
    else if (kind == 3) out.push_back(rows.AddBare());
    else out.push_back(rows.Add(name, size, 0, 0));                                // no fields at all
  }
}

// std::sort and its relatives have undefined behaviour when the comparison breaks one of these
// laws, so they are checked directly on pairs and triples of rows.
TEST(FileRowLess, IsAStrictWeakOrderingForEveryColumnAndDirection) {
  Rows rows;
  std::vector<CFileNode*> sample;
  // The triple loop makes 40 * 40 * 40 = 64000 combinations per column and direction, so the
  // sample is kept small.
  MakeMixedSample(rows, sample, 40, 7);
  // The loop runs one past the last column on purpose: a column number without a meaning must
  // still give a lawful ordering.
  for (int column = 0; column <= FILE_COLUMN_COUNT; ++column) {
    for (int d = 0; d <= 1; ++d) {
      auto less = [&](CFileNode* a, CFileNode* b) { return FileRowLess(a, b, column, d); };
      // Two rows are equivalent when neither goes before the other. If a row without a time tied
      // with every row, two rows with different times would both be equivalent to it but not to
      // each other, and the last check would catch that.
      auto equiv = [&](CFileNode* a, CFileNode* b) { return !less(a, b) && !less(b, a); };
      int failures = 0;
      for (CFileNode* a : sample) {
        if (less(a, a)) ++failures;  // irreflexive
        for (CFileNode* b : sample) {
          if (less(a, b) && less(b, a)) ++failures;  // asymmetric
          for (CFileNode* c : sample) {
            if (less(a, b) && less(b, c) && !less(a, c)) ++failures;        // transitive
            if (equiv(a, b) && equiv(b, c) && !equiv(a, c)) ++failures;     // equivalence transitive
          }
        }
      }
      // Failures are counted and reported once, so a broken rule gives one message per column and
      // direction instead of thousands.
      EXPECT_EQ(0, failures) << "column " << column << " descending " << d;
    }
  }
}

// Turning the whole comparison round for descending order would bring the rows without a time to
// the top. Only the comparison of two present values may change with the direction.
TEST(FileRowLess, RowsWithoutTheFieldGoLastInBothDirections) {
  Rows rows;
  CFileNode* old = rows.Add("old", 1, 0xFF, 1000);
  CFileNode* young = rows.Add("new", 2, 0xFF, 9000);
  CFileNode* carved = rows.Add("carved", 3, 0x1C7);
  CFileNode* bare = rows.AddBare();
  for (int d = 0; d <= 1; ++d) {
    std::vector<CFileNode*> v = {carved, bare, young, old};
    SortFileRows(v, FILE_COLUMN_MODIFIED, d);
    EXPECT_EQ(d ? young : old, v[0]);
    EXPECT_EQ(d ? old : young, v[1]);
    // Both rows lack the time and so are equivalent; either order between them is accepted.
    EXPECT_TRUE((v[2] == carved && v[3] == bare) || (v[2] == bare && v[3] == carved));
  }
  std::vector<CFileNode*> v = {young, old, carved};
  // The carved row does carry a size, so here it sorts by value: 3, 2, 1 in descending order.
  SortFileRows(v, FILE_COLUMN_SIZE, 1);
  EXPECT_EQ(carved, v[0]);
  EXPECT_EQ(old, v[2]);
}

// Each column once, the directions taking turns (the laws above cover both).
TEST(SortFileRows, HundredThousandMixedRowsEndSortedInEveryColumn) {
  Rows rows;
  std::vector<CFileNode*> sample;
  MakeMixedSample(rows, sample, 100000, 11);
  for (int column = 0; column < FILE_COLUMN_COUNT; ++column) {
    // The inner loop runs once per column: d starts at column % 2 and the condition fails after
    // the increment. Even columns are sorted ascending, odd ones descending.
    for (int d = column % 2; d == column % 2; ++d) {
      std::vector<CFileNode*> v = sample;
      SortFileRows(v, column, d);
      ASSERT_EQ(sample.size(), v.size());
      // Both copies are sorted by pointer value and compared, which shows that the sort neither
      // lost nor doubled a row.
      std::vector<CFileNode*> before = sample, after = v;
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      ASSERT_TRUE(before == after) << "column " << column;
      // Checking neighbours is enough, because the ordering is transitive. Equal neighbours pass,
      // since neither is less than the other.
      for (size_t i = 1; i < v.size(); ++i)
        ASSERT_FALSE(FileRowLess(v[i], v[i - 1], column, d)) << "column " << column << " at " << i;
    }
  }
}

TEST(ThumbnailSize, Table) {
  struct Case {
    unsigned w, h, tw, th;
  } cases[] = {{60, 40, 60, 40}, {400, 100, 80, 20}, {1, 1000, 1, 80}, {79, 79, 79, 79},
               {80, 40, 80, 40}, {1000, 1, 80, 1}, {0, 0, 0, 0},     {0, 500, 1, 80}};
  // The longer side is brought down to 80 and the other follows in proportion: 400x100 becomes
  // 80x20. Smaller pictures are not enlarged. For 1x1000 the width would be 0.08, so it is raised
  // to 1; 0x0 stays 0x0.
  for (const Case& c : cases) {
    unsigned w = 0, h = 0;
    ThumbnailSize(c.w, c.h, &w, &h);
    EXPECT_EQ(c.tw, w) << c.w << "x" << c.h;
    EXPECT_EQ(c.th, h) << c.w << "x" << c.h;
  }
}

TEST(ThumbnailRequestQueue, NewestFirstAtMostForty) {
  CThumbnailRequestQueue q;
  // The callback says whether an item is already cached; this one says no for every item, so whole
  // ranges are queued.
  auto none = [](int) { return false; };
  // Fifty items go in and forty stay: 49 down to 10. The ones dropped are those that would have
  // been loaded last.
  q.AddRange(0, 49, none);
  ASSERT_EQ(40u, q.Size());
  EXPECT_EQ(49, q.Items().front());  // the range's last item is loaded first
  EXPECT_EQ(10, q.Items().back());
  // An overlapping range adds only the new items.
  q.Clear();
  q.AddRange(0, 9, none);
  // Items 5 to 9 are already waiting, so only 10 to 14 are added: 10 + 5 = 15.
  q.AddRange(5, 14, none);
  EXPECT_EQ(15u, q.Size());
  EXPECT_EQ(14, q.Items().front());
  // Cached items are not asked for; a busy one waits behind the rest.
  q.Clear();
  q.AddRange(0, 5, [](int i) { return i % 2 == 0; });
  EXPECT_EQ((std::deque<int>{5, 3, 1}), q.Items());
  int item = -1;
  ASSERT_TRUE(q.Pop(&item));
  // Pop took 5 from the front. Putting it back at the end lets 3 and 1 be loaded before it is
  // tried again.
  q.Requeue(item);
  EXPECT_EQ((std::deque<int>{3, 1, 5}), q.Items());
  // Negative item numbers are not queued, so the three waiting items stay as they are.
  q.AddRange(-3, -1, none);
  EXPECT_EQ(3u, q.Size());
}

TEST(TabGeometry, WidthsPositionsAndCloseBox) {
  EXPECT_EQ(70, TabWidth(30, false));
  EXPECT_EQ(90, TabWidth(40, true));
  std::vector<int> w = {70, 90};
  // The second tab starts one pixel inside the first, at 70 - 1 = 69, and the row ends at 69 + 90
  // = 159. The third tab then starts at 159, without a further overlap.
  EXPECT_EQ((std::vector<int>{0, 69}), TabPositions(w));
  EXPECT_EQ(159, TabRowWidth(w));
  w.push_back(50);
  EXPECT_EQ(159, TabPositions(w)[2]);
  EXPECT_EQ(0, TabRowWidth({}));
  // The box begins 20 pixels before the tab's right edge and is 8 wide: 159 - 20 = 139 to 147. Its
  // 9 rows leave 6 pixels above and 6 below in a tab 21 high.
  TabBox b = TabCloseBox({69, 0, 159, 21});
  EXPECT_EQ(139, b.left);
  EXPECT_EQ(6, b.top);
  EXPECT_EQ(147, b.right);
  EXPECT_EQ(15, b.bottom);
}

}  // namespace

namespace {
// A random tree of folders, files and a nested file system, its boxes ticked
// at random and its folders and summaries made consistent; the same seed
// gives the same tree.
struct RandomTree {
  explicit RandomTree(unsigned seed) {
    std::mt19937 rng(seed);
    root = NewFileSystemNode();
    root->m_properties = Make("vol", FILE_ATTR_DIRECTORY, 0);
    nodes.push_back(root);
    // Parents are drawn from the folders made so far, the root among them, so a parent comes
    // before its children in nodes and each node hangs below the root.
    std::vector<CFileNode*> folders = {root};
    for (int i = 0; i < 400; ++i) {
      CFileNode* parent = folders[rng() % folders.size()];
      const unsigned kind = rng() % 10;
      CFileNode* n = kind == 0 ? NewFileSystemNode() : NewFileNode();
      // Kind 0 is a file system node and also falls under kind < 3, so every such node is a
      // folder. Kinds 1 and 2 are plain folders, and the rest are files.
      const uint16_t attr = kind < 3    ? FILE_ATTR_DIRECTORY
                            : kind == 3 ? FILE_ATTR_COMPRESSED
                            : kind == 4 ? FILE_ATTR_ENCRYPTED
                                        : 0x20;
      n->m_properties = Make(("n" + std::to_string(i)).c_str(), attr, rng() % 100000);
      // Only files are ticked at random. A folder's state has to follow from what is below it, so
      // it is worked out once the tree is complete.
      if (!(attr & FILE_ATTR_DIRECTORY) && rng() % 2) n->m_properties->SetCheckState(CHECK_STATE_CHECKED);
      parent->AddChild(n);
      nodes.push_back(n);
      if (attr & FILE_ATTR_DIRECTORY) folders.push_back(n);
    }
    UpdateFolderCheckStates(root);
    Recount();
  }
  // The tree is freed from its root; nodes only borrows the pointers.
  ~RandomTree() { FreeFileTreeAll(root); }
  static IFileProperties* Make(const char* name, uint16_t attr, uint64_t size) {
    MY_FILE_PROPERTIES r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
    r.size = size;
    r.attributes = attr;
    r.validFields = 0x7F;
    return CPlainFileProperties::Create(&r);
  }
  void Recount() {
    for (CFileNode* n : nodes)
      if (n->IsFileSystemNode()) static_cast<CFileSystemNode*>(n)->UpdateSelectionSummary();
  }
  // Picks about a third of the nodes, starting at index 1 so that the root is never among them.
  // The same seed picks the same indexes in two equal trees, which lets the test treat both alike.
  std::vector<CFileNode*> Rows(unsigned seed) const {
    std::mt19937 rng(seed);
    std::vector<CFileNode*> rows;
    for (size_t i = 1; i < nodes.size(); ++i)
      if (rng() % 3 == 0) rows.push_back(nodes[i]);
    return rows;
  }
  CFileSystemNode* root;
  std::vector<CFileNode*> nodes;
};
}  // namespace

// The buttons' result is what ticking each row's own box and then recounting
// the whole tree gives, folders and summaries alike.
TEST(SetRowChecks, EqualsNodeTogglesAndAWholeTreeRecount) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    for (int check : {1, 0}) {
      // Both trees grow from one seed, so nodes[i] is the same node in each, and any difference
      // later comes from the way the boxes were ticked.
      RandomTree fast(seed), slow(seed);
      const std::vector<CFileNode*> fastRows = fast.Rows(seed * 7), slowRows = slow.Rows(seed * 7);
      // The fast tree gets one call for all rows. The slow tree toggles row by row, and since a
      // toggle inverts the box, rows already in the wanted state are skipped there.
      SetRowChecks(fastRows, check);
      for (CFileNode* n : slowRows)
        if ((n->m_properties->GetCheckState() == CHECK_STATE_CHECKED) != (check != 0))
          slow.root->ToggleCheck(n, TRUE);
      // Folder states and summaries of the slow tree are rebuilt from scratch, in the order the
      // tree's constructor uses, to serve as the reference.
      UpdateFolderCheckStates(slow.root);
      slow.Recount();
      for (size_t i = 0; i < fast.nodes.size(); ++i) {
        ASSERT_EQ(slow.nodes[i]->m_properties->GetCheckState(), fast.nodes[i]->m_properties->GetCheckState())
            << "seed " << seed << " check " << check << " node " << i;
        if (!fast.nodes[i]->IsFileSystemNode()) continue;
        FILE_SELECTION_SUMMARY a, b;
        static_cast<CFileSystemNode*>(fast.nodes[i])->GetSelectionSummary(&a);
        static_cast<CFileSystemNode*>(slow.nodes[i])->GetSelectionSummary(&b);
        // The whole structs are compared, so a difference in any member of the summary fails the
        // test.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "seed " << seed << " check " << check << " node " << i;
      }
    }
  }
}
