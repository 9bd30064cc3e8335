// The window-free rules of the recovered-file browser and the tab strip:
// column texts, attribute and state letters, row ordering, thumbnail sizes,
// the thumbnail request queue and the tab row's geometry. Both builds
// compile them.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32.h"

class CFileNode;
class IFileProperties;

// Columns of the report list; the column index is its kind.
enum FILE_COLUMN {
  FILE_COLUMN_NAME = 0,
  FILE_COLUMN_SIZE = 1,
  FILE_COLUMN_TYPE = 2,
  FILE_COLUMN_MODIFIED = 3,
  FILE_COLUMN_CREATED = 4,
  FILE_COLUMN_ACCESSED = 5,
  FILE_COLUMN_ATTRIBUTES = 6,
  FILE_COLUMN_STATE = 7,
  FILE_COLUMN_COUNT = 8,
};

// "R ", "H ", "S ", "A ", "E ", "C " for the set bits, in that order.
std::string FormatAttributeLetters(uint16_t attributes);
// "D ", "L ", "C " for the deleted, 0x2 and 0x4 state bits.
std::string FormatStateLetters(uint16_t state);
// The name's extension without its dot ("gz" of "archive.tar.gz"); empty
// when the last path component has no dot or ends in one.
std::string FileTypeText(const char* name);
// The VALID_FIELDS bit a column needs; 0 for a column beyond the known ones.
int ColumnValidBit(int column);
// The text of one column of a row; empty for a node without properties, a
// row lacking the column's field and any unknown column.
std::string FileColumnText(const CFileNode* node, int column);

// Whether row a goes before row b in the column's order (descending != 0
// reverses the values). Rows that have the column's field come first, by
// value; rows without it (or without properties) follow as one group of
// equal rows, in both directions. A strict weak ordering for every column.
bool FileRowLess(CFileNode* a, CFileNode* b, int column, int descending);
// False when there was not memory enough to sort: the rows keep their order.
bool SortFileRows(std::vector<CFileNode*>& rows, int column, int descending);
// What the user is told when a folder's rows could not be sorted.
std::string SortOutOfMemoryText(size_t rows);
// What the user is told when only the first rows of a folder could be had.
std::string FolderRowsOutOfMemoryText(size_t rows);

// The select and deselect buttons over a pane's rows: every row's own box
// takes check (a folder row then shows what its children imply), the folders
// above the rows are recomputed and the file-system nodes above them take the
// change in their summaries. Only the rows' folders and their ancestors are
// visited, so a folder of a million rows in a tree of ten million costs the
// rows, not the tree.
void SetRowChecks(const std::vector<CFileNode*>& rows, int check);

// A thumbnail's size for a picture of w x h: kept when both sides are below
// 80, else the longer side becomes 80 (each side at least 1).
void ThumbnailSize(unsigned w, unsigned h, unsigned* outW, unsigned* outH);

// The loader's requests: item indexes, newest first, at most kMax.
class CThumbnailRequestQueue {
 public:
  static const size_t kMax = 40;
  // Pushes each item of first..last (in that order) at the front unless it is
  // cached or already queued, dropping the oldest beyond kMax.
  template <class IsCached>
  void AddRange(int first, int last, IsCached isCached) {
    for (int i = first; i <= last && i >= 0; ++i) {
      if (isCached(i) || Contains(i)) continue;
      m_items.push_front(i);
      if (m_items.size() > kMax) m_items.pop_back();
    }
  }
  bool Contains(int item) const;
  bool Pop(int* item);
  // Back at the oldest end, when there is room; a request that finds its file
  // busy waits behind the others.
  void Requeue(int item);
  void Clear() { m_items.clear(); }
  bool Empty() const { return m_items.empty(); }
  size_t Size() const { return m_items.size(); }
  const std::deque<int>& Items() const { return m_items; }

 private:
  std::deque<int> m_items;
};

// Tab strip geometry: a tab is 21 pixels high and its text's width plus 40
// wide, plus 10 for a close box.
int TabWidth(int textWidth, bool hasCloseBox);
// Left edges of the tabs: the first at 0, every later one at the sum of the
// widths before it minus 1.
std::vector<int> TabPositions(const std::vector<int>& widths);
// Sum of the widths minus 1 (0 for no tabs).
int TabRowWidth(const std::vector<int>& widths);
// A rectangle as the tab strip keeps it (the host has no RECT).
struct TabBox {
  int left, top, right, bottom;
};
// The close box of a tab's rectangle: its right 20 pixels shrunk by 6 on
// every side, then moved 6 to the left.
TabBox TabCloseBox(const TabBox& rcItem);
