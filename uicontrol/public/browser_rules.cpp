/*
 * Turns file properties into the text of a browser column, sorts rows by a column, and carries
 * check-box changes up to the folders above. ColumnValidBit ties a column to the field bit that
 * must be valid, and both the text and the sorting ask for it through PropertiesWith, so a row
 * lacking the field shows blank and sorts last. SortFileRows takes keys first and changes the rows
 * after that; SetRowChecks changes the rows, then recomputes folder states from the deepest up,
 * then updates selection summaries. The rest works out thumbnail sizes, a bounded request queue
 * and tab positions.
 */
#include "uicontrol/public/browser_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "uicontrol/public/format_text.h"

// Letters follow the table's order and keep a trailing space: 0x21 gives "R A ". Bits outside the
// table are ignored.
std::string FormatAttributeLetters(uint16_t attributes) {
  static const struct {
    uint16_t bit;
    const char* text;
  } kLetters[] = {{0x1, "R "}, {0x2, "H "}, {0x4, "S "}, {0x20, "A "}, {0x40, "E "}, {0x800, "C "}};
  std::string out;
  for (const auto& l : kLetters)
    if (attributes & l.bit) out += l.text;
  return out;
}

std::string FormatStateLetters(uint16_t state) {
  std::string out;
  if (state & 0x1) out += "D ";
  if (state & 0x2) out += "L ";
  if (state & 0x4) out += "C ";
  return out;
}

namespace {

// The extension with its dot, as path splitting gives it: from the last dot
// of the last component (a component that is only a dot-name has it all).
std::string ExtensionWithDot(const char* name) {
  if (!name) return std::string();
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  // Searching from the last separator keeps a dot in a folder name out of it: "a.b\file" has no
  // extension.
  const char* dot = std::strrchr(base, '.');
  return dot ? std::string(dot) : std::string();
}

uint64_t TimeValue(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// -1, 0, 1 for a's value against b's; both have the column's field.
int CompareValues(IFileProperties* a, IFileProperties* b, int column) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  FILETIME fa = {0, 0}, fb = {0, 0};
  switch (column) {
    case FILE_COLUMN_NAME: {
      int r = CompareNamesFolded(a->GetName(), b->GetName());
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case FILE_COLUMN_SIZE:
      return cmp(a->GetSize(), b->GetSize());
    case FILE_COLUMN_TYPE: {
      int r = CompareNamesFolded(ExtensionWithDot(a->GetName()).c_str(), ExtensionWithDot(b->GetName()).c_str());
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case FILE_COLUMN_MODIFIED:
      return cmp(TimeValue(*a->GetLastWriteTime(&fa)), TimeValue(*b->GetLastWriteTime(&fb)));
    case FILE_COLUMN_CREATED:
      return cmp(TimeValue(*a->GetCreationTime(&fa)), TimeValue(*b->GetCreationTime(&fb)));
    case FILE_COLUMN_ACCESSED:
      return cmp(TimeValue(*a->GetLastAccessTime(&fa)), TimeValue(*b->GetLastAccessTime(&fb)));
    case FILE_COLUMN_ATTRIBUTES:
      return cmp(a->GetAttributes(), b->GetAttributes());
    case FILE_COLUMN_STATE:
      return cmp(a->GetState(), b->GetState());
    default:
      return 0;
  }
}

// One null result covers a missing node, missing properties, an unknown column (bit 0) and a field
// that is not valid, so callers test a single pointer.
IFileProperties* PropertiesWith(const CFileNode* node, int bit) {
  if (!node || !node->m_properties || !bit) return nullptr;
  return (node->m_properties->GetValidFields() & bit) ? node->m_properties : nullptr;
}

}  // namespace

std::string FileTypeText(const char* name) {
  std::string ext = ExtensionWithDot(name);
  // Drops the dot: "a.tar.gz" gives "gz", and a name ending in a dot gives an empty text.
  return ext.empty() ? ext : ext.substr(1);
}

int ColumnValidBit(int column) {
  // Indexed by column, so it must follow the order of the FILE_COLUMN_ values. 0x1 stands twice
  // because the type is taken from the name.
  static const int kBits[FILE_COLUMN_COUNT] = {0x1, 0x2, 0x1, 0x10, 0x8, 0x20, 0x4, 0x40};
  return column >= 0 && column < FILE_COLUMN_COUNT ? kBits[column] : 0;
}

std::string FileColumnText(const CFileNode* node, int column) {
  IFileProperties* p = PropertiesWith(node, ColumnValidBit(column));
  if (!p) return std::string();
  FILETIME ft = {0, 0};
  switch (column) {
    case FILE_COLUMN_NAME:
      return p->GetName();
    case FILE_COLUMN_SIZE:
      return ByteSizeText(static_cast<int64_t>(p->GetSize()));
    case FILE_COLUMN_TYPE:
      return FileTypeText(p->GetName());
    case FILE_COLUMN_MODIFIED:
      return FileTimeText(*p->GetLastWriteTime(&ft));
    case FILE_COLUMN_CREATED:
      return FileTimeText(*p->GetCreationTime(&ft));
    case FILE_COLUMN_ACCESSED:
      return FileTimeText(*p->GetLastAccessTime(&ft));
    case FILE_COLUMN_ATTRIBUTES:
      return FormatAttributeLetters(p->GetAttributes());
    case FILE_COLUMN_STATE:
      return FormatStateLetters(p->GetState());
    default:
      return std::string();
  }
}

bool FileRowLess(CFileNode* a, CFileNode* b, int column, int descending) {
  const int bit = ColumnValidBit(column);
  IFileProperties* pa = PropertiesWith(a, bit);
  IFileProperties* pb = PropertiesWith(b, bit);
  // Tested before the direction, so these rows stay last when descending too. Two rows without the
  // field compare as equal, which a sort needs.
  if (!pa || !pb) return pa && !pb;  // rows without the field go last
  const int r = CompareValues(pa, pb, column);
  return descending ? r > 0 : r < 0;
}

namespace {
// A row's sort key, taken once: a comparison then makes no virtual call and
// no copy of a name, which is what a folder of a million rows waits for. A
// text's first 16 bytes, when they are ASCII, are kept folded in the key
// (big-endian), so that most comparisons never read the names.
struct RowKey {
  uint64_t value;
  uint64_t value2;
  // Borrowed from the node's properties, not copied, so the names must stay alive and unchanged
  // during the sort.
  const char* text;
  CFileNode* node;
  bool prefixed;  // value and value2 hold the text's folded start
  bool whole;     // ... and that start is all of it
};

// Packs the bytes with the first one highest, so comparing the integers orders like comparing the
// text. "ab" becomes 0x4142000000000000, the unused bytes being 0, and so sorts before "abc".
void TakeTextPrefix(RowKey* k) {
  uint64_t words[2] = {0, 0};
  const unsigned char* t = reinterpret_cast<const unsigned char*>(k->text);
  size_t i = 0;
  for (; i < 16 && t[i]; ++i) {
    unsigned c = t[i];
    if (c >= 0x80) return;  // compared whole
    if (c >= 'a' && c <= 'z') c -= 32;
    words[i / 8] |= uint64_t(c) << (8 * (7 - i % 8));
  }
  k->value = words[0];
  k->value2 = words[1];
  k->prefixed = true;
  // After 16 characters this looks at the 17th: a text of exactly 16 is whole, a longer one is
  // not.
  k->whole = t[i] == 0;
}

// Differing prefixes decide at once; equal ones decide only if both are whole, else the full names
// are compared. Keys with and without a prefix meet in one sort, so the prefix order must agree
// with CompareNamesFolded.
int CompareTextKeys(const RowKey& a, const RowKey& b) {
  if (a.prefixed && b.prefixed) {
    if (a.value != b.value) return a.value < b.value ? -1 : 1;
    if (a.value2 != b.value2) return a.value2 < b.value2 ? -1 : 1;
    if (a.whole && b.whole) return 0;
  }
  const int r = CompareNamesFolded(a.text, b.text);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The extension with its dot inside the name itself, or "" (as ExtensionWithDot).
const char* ExtensionInName(const char* name) {
  if (!name) return "";
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  return dot ? dot : "";
}

RowKey KeyOf(CFileNode* node, IFileProperties* p, int column) {
  RowKey k = {0, 0, nullptr, node, false, false};
  FILETIME ft = {0, 0};
  switch (column) {
    case FILE_COLUMN_NAME:
      k.text = p->GetName();
      TakeTextPrefix(&k);
      break;
    case FILE_COLUMN_TYPE:
      k.text = ExtensionInName(p->GetName());
      TakeTextPrefix(&k);
      break;
    case FILE_COLUMN_SIZE: k.value = p->GetSize(); break;
    case FILE_COLUMN_MODIFIED: k.value = TimeValue(*p->GetLastWriteTime(&ft)); break;
    case FILE_COLUMN_CREATED: k.value = TimeValue(*p->GetCreationTime(&ft)); break;
    case FILE_COLUMN_ACCESSED: k.value = TimeValue(*p->GetLastAccessTime(&ft)); break;
    case FILE_COLUMN_ATTRIBUTES: k.value = p->GetAttributes(); break;
    case FILE_COLUMN_STATE: k.value = p->GetState(); break;
    default: break;
  }
  return k;
}
}  // namespace

std::string SortOutOfMemoryText(size_t rows) {
  char text[200];
  std::snprintf(text, sizeof text, "Not enough memory to sort the folder's %llu %s: the list keeps its order.",
                static_cast<unsigned long long>(rows), FilesNoun(rows));
  return text;
}

std::string FolderRowsOutOfMemoryText(size_t rows) {
  char text[200];
  std::snprintf(text, sizeof text, "Not enough memory to show the whole folder: the list shows its first %llu %s.",
                static_cast<unsigned long long>(rows), FilesNoun(rows));
  return text;
}

// Returns false when memory runs out, with rows untouched. Equal rows may change places, because
// std::sort is not stable.
bool SortFileRows(std::vector<CFileNode*>& rows, int column, int descending) {
  const int bit = ColumnValidBit(column);
  std::vector<RowKey> keyed;
  std::vector<CFileNode*> without;  // rows without the field go last
  try {
    // The rows change only once the keys are all had.
    lmx::MemoryUseScope use(lmx::MemoryUse::kSort);
    keyed.reserve(rows.size());
    for (CFileNode* n : rows) {
      IFileProperties* p = PropertiesWith(n, bit);
      if (p)
        keyed.push_back(KeyOf(n, p, column));
      else
        without.push_back(n);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  const bool text = column == FILE_COLUMN_NAME || column == FILE_COLUMN_TYPE;
  if (text) {
    std::sort(keyed.begin(), keyed.end(), [descending](const RowKey& a, const RowKey& b) {
      const int r = CompareTextKeys(a, b);
      return descending ? r > 0 : r < 0;
    });
  } else {
    std::sort(keyed.begin(), keyed.end(), [descending](const RowKey& a, const RowKey& b) {
      return descending ? a.value > b.value : a.value < b.value;
    });
  }
  // The two lists together hold exactly as many nodes as rows had, null ones included, so each
  // slot is written once.
  size_t i = 0;
  for (const RowKey& k : keyed) rows[i++] = k.node;
  for (CFileNode* n : without) rows[i++] = n;
  return true;
}

void SetRowChecks(const std::vector<CFileNode*>& rows, int check) {
  const uint8_t target = check ? CHECK_STATE_CHECKED : CHECK_STATE_UNCHECKED;
  // What changed below each folder whose children changed.
  std::unordered_map<CFileNode*, FILE_SELECTION_SUMMARY> changedBelow;
  std::vector<CFileNode*> folderRows;
  CFileNode* lastParent = nullptr;
  FILE_SELECTION_SUMMARY* lastDelta = nullptr;
  for (CFileNode* n : rows) {
    IFileProperties* p = n ? n->m_properties : nullptr;
    // Rows already in the wanted state are left out of the sums, so a node listed twice counts
    // once. A state other than checked counts as unticked here.
    if (!p || (p->GetCheckState() == CHECK_STATE_CHECKED) == (check != 0)) continue;
    const uint16_t attributes = p->GetAttributes();
    p->SetCheckState(target);
    if (attributes & FILE_ATTR_DIRECTORY) {
      folderRows.push_back(n);  // its own files keep their boxes
      if (n->m_parent) changedBelow.emplace(n->m_parent, FILE_SELECTION_SUMMARY());
      continue;
    }
    if (!n->m_parent) continue;
    // Rows of one folder follow each other: one look-up per run of them.
    if (n->m_parent != lastParent) {
      lastParent = n->m_parent;
      // The pointer stays valid as more folders are added, because unordered_map does not move its
      // elements when it rehashes.
      lastDelta = &changedBelow.emplace(lastParent, FILE_SELECTION_SUMMARY()).first->second;
    }
    // Unticking two files of 10 bytes gives files 2, bytes 20, checkedFiles 2, checkedBytes 20;
    // ticking them leaves both checked sums 0.
    FILE_SELECTION_SUMMARY& d = *lastDelta;
    const uint64_t size = p->GetSize();
    ++d.files;
    d.bytes += size;
    // Counted as toggles count: what was ticked before the change.
    if (!check) {
      ++d.checkedFiles;
      d.checkedBytes += size;
    }
    if (attributes & FILE_ATTR_COMPRESSED) {
      ++d.compressedFiles;
      if (!check) ++d.checkedCompressedFiles;
    }
    if (attributes & FILE_ATTR_ENCRYPTED) {
      ++d.encryptedFiles;
      if (!check) ++d.checkedEncryptedFiles;
    }
  }
  // Every folder above a change, deepest first, each once.
  std::unordered_map<CFileNode*, unsigned> depthOf;
  std::vector<CFileNode*> folders;
  auto addWithAncestors = [&](CFileNode* start) {
    for (CFileNode* a = start; a; a = a->m_parent) {
      // A folder already listed has its ancestors listed too, so the climb can stop.
      if (!depthOf.emplace(a, 0).second) break;
      folders.push_back(a);
    }
  };
  for (CFileNode* f : folderRows) addWithAncestors(f);
  for (const auto& e : changedBelow) addWithAncestors(e.first);
  for (CFileNode* f : folders) {
    unsigned depth = 0;
    for (CFileNode* a = f->m_parent; a; a = a->m_parent) ++depth;
    depthOf[f] = depth;
  }
  // A parent's state depends on its children's, so deeper folders have to be done first.
  std::sort(folders.begin(), folders.end(),
            [&depthOf](CFileNode* a, CFileNode* b) { return depthOf[a] > depthOf[b]; });
  for (CFileNode* f : folders)
    if (f->m_properties) f->m_properties->SetCheckState(ComputeFolderCheckState(f));
  // The summaries of the file-system nodes above each folder of changed files.
  for (const auto& e : changedBelow) {
    if (e.second.files == 0) continue;
    // The climb goes on past the first file-system node, so nested ones each get the same sums.
    for (CFileNode* a = e.first; a; a = a->m_parent)
      if (a->IsFileSystemNode()) UpdateSelectionSummaryOnToggle(static_cast<CFileSystemNode*>(a), &e.second, check);
  }
}

void ThumbnailSize(unsigned w, unsigned h, unsigned* outW, unsigned* outH) {
  if (w < 80 && h < 80) {
    *outW = w;
    *outH = h;
    return;
  }
  // The longer side becomes 80 and the other keeps the proportion: 160 by 40 gives 80 by 20. 1000
  // by 5 would give a height of 0, so 1 is the least. The products are 64-bit to avoid overflow.
  const uint64_t m = std::max(w, h);
  *outW = static_cast<unsigned>(std::max<uint64_t>(1, uint64_t(w) * 80 / m));
  *outH = static_cast<unsigned>(std::max<uint64_t>(1, uint64_t(h) * 80 / m));
}

bool CThumbnailRequestQueue::Contains(int item) const {
  return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
}

bool CThumbnailRequestQueue::Pop(int* item) {
  if (m_items.empty()) return false;
  *item = m_items.front();
  m_items.pop_front();
  return true;
}

void CThumbnailRequestQueue::Requeue(int item) {
  // A request is dropped when the queue is full or already has the item; otherwise it waits at the
  // end.
  if (m_items.size() < kMax && !Contains(item)) m_items.push_back(item);
}

int TabWidth(int textWidth, bool hasCloseBox) { return textWidth + (hasCloseBox ? 50 : 40); }

std::vector<int> TabPositions(const std::vector<int>& widths) {
  std::vector<int> out;
  int sum = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    // Tabs after the first sit one pixel left of the sum before them: widths 100, 80 and 60 give
    // 0, 99 and 179.
    out.push_back(i == 0 ? 0 : sum - 1);
    sum += widths[i];
  }
  return out;
}

int TabRowWidth(const std::vector<int>& widths) {
  int sum = 0;
  for (int w : widths) sum += w;
  // Matches TabPositions: for 100, 80 and 60 the last tab ends at 179 + 60 = 239. No tabs give 0,
  // not -1.
  return sum ? sum - 1 : 0;
}

TabBox TabCloseBox(const TabBox& rc) {
  // For a tab from (0, 0) to (100, 24) this gives (80, 6) to (88, 18).
  TabBox b = {rc.right - 20 + 6 - 6, rc.top + 6, rc.right - 6 - 6, rc.bottom - 6};
  return b;
}
