#include "uicontrol/public/browser_rules.h"

#include <algorithm>
#include <cstring>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/name_text.h"
#include "uicontrol/public/format_text.h"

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

IFileProperties* PropertiesWith(const CFileNode* node, int bit) {
  if (!node || !node->m_properties || !bit) return nullptr;
  return (node->m_properties->GetValidFields() & bit) ? node->m_properties : nullptr;
}

}  // namespace

std::string FileTypeText(const char* name) {
  std::string ext = ExtensionWithDot(name);
  return ext.empty() ? ext : ext.substr(1);
}

int ColumnValidBit(int column) {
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
  if (!pa || !pb) return pa && !pb;  // rows without the field go last
  const int r = CompareValues(pa, pb, column);
  return descending ? r > 0 : r < 0;
}

void SortFileRows(std::vector<CFileNode*>& rows, int column, int descending) {
  std::sort(rows.begin(), rows.end(),
            [column, descending](CFileNode* a, CFileNode* b) { return FileRowLess(a, b, column, descending); });
}

void ThumbnailSize(unsigned w, unsigned h, unsigned* outW, unsigned* outH) {
  if (w < 80 && h < 80) {
    *outW = w;
    *outH = h;
    return;
  }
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
  if (m_items.size() < kMax && !Contains(item)) m_items.push_back(item);
}

int TabWidth(int textWidth, bool hasCloseBox) { return textWidth + (hasCloseBox ? 50 : 40); }

std::vector<int> TabPositions(const std::vector<int>& widths) {
  std::vector<int> out;
  int sum = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    out.push_back(i == 0 ? 0 : sum - 1);
    sum += widths[i];
  }
  return out;
}

int TabRowWidth(const std::vector<int>& widths) {
  int sum = 0;
  for (int w : widths) sum += w;
  return sum ? sum - 1 : 0;
}

TabBox TabCloseBox(const TabBox& rc) {
  TabBox b = {rc.right - 20 + 6 - 6, rc.top + 6, rc.right - 6 - 6, rc.bottom - 6};
  return b;
}
