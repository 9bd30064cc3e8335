#include "app/findsearch/search_criteria.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "filesystem/file_node.h"
#include "platform/memory_use.h"

void InitSearchConditions(SEARCH_CONDITIONS* c) {
  std::memset(c, 0, sizeof *c);
  std::strcpy(c->szName, "*");
  c->bIncludeEncrypted = TRUE;
}

void CopyBoundedText(char* field, size_t size, const char* text) {
  if (!field || size == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) {
    n = size - 1;
    // A name is cut between characters, never inside one's UTF-8 bytes.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n) std::memcpy(field, text, n);
  field[n] = 0;
}

void CopyExtensionList(char* field, size_t size, const char* list) {
  if (!field || size == 0) return;
  const size_t n = list ? std::strlen(list) : 0;
  if (n <= size - 1) {
    CopyBoundedText(field, size, list);
    return;
  }
  // The last ";" that leaves a whole extension before it within the field.
  size_t cut = 0;
  for (size_t i = 0; i < size; ++i)
    if (list[i] == ';') cut = i;
  std::memcpy(field, list, cut);
  field[cut] = 0;
}

bool IsPlainNamePattern(const char* text, bool allowEmpty) {
  if (!text || !*text) return allowEmpty;
  return std::strpbrk(text, "\\/:\"<>|") == nullptr;
}

void SEARCH_RESULT::Clear() {
  nCount = 0;
  std::vector<CFileNode*>().swap(vecNodes);
}

namespace {
SEARCH_CONDITIONS Ordered(SEARCH_CONDITIONS c) {
  if (CompareFileTime(&c.Date.ftFrom, &c.Date.ftTo) > 0) std::swap(c.Date.ftFrom, c.Date.ftTo);
  c.szName[sizeof c.szName - 1] = 0;
  c.Type.szExtensions[sizeof c.Type.szExtensions - 1] = 0;
  c.Type.szTypeName[sizeof c.Type.szTypeName - 1] = 0;
  return c;
}
}  // namespace

CSearchFileCriteria::CSearchFileCriteria(SEARCH_CONDITIONS conditions)
    : m_conditions(Ordered(conditions)),
      m_nameFilter(m_conditions.szName, m_conditions.bCaseSensitive != 0, false, FILE_NAME_SEARCH, true),
      m_pDate(new SEARCH_DATE_CONDITION(m_conditions.Date)),
      m_pSize(new SEARCH_SIZE_CONDITION(m_conditions.Size)),
      m_maskFilter(m_conditions.Type.szExtensions),
      m_attributeFilter(m_conditions.bIncludeEncrypted ? -1 : FILE_ATTR_ENCRYPTED) {}

CSearchFileCriteria::~CSearchFileCriteria() {
  delete m_pDate;
  delete m_pSize;
}

bool CSearchFileCriteria::Match(CFileNode* node) {
  IFileProperties* p = node ? node->m_properties : nullptr;
  if (!p) return false;
  const DWORD flags = m_conditions.dwFlags;
  if ((flags & SEARCH_BY_OTHER) && !m_conditions.bIncludeEncrypted && m_attributeFilter.Match(p)) return false;
  if (!MatchFileName(p, &m_nameFilter, node->GetFileSystemType())) return false;
  if ((flags & SEARCH_BY_TYPE) && !MatchFileMask(p, &m_maskFilter)) return false;
  if ((flags & SEARCH_BY_DATE) && !MatchFileDate(p, m_pDate)) return false;
  if ((flags & SEARCH_BY_SIZE) && !MatchFileSize(p, m_pSize)) return false;
  return true;
}

bool MatchFileDate(IFileProperties* p, const SEARCH_DATE_CONDITION* c) {
  if (!p || !c) return false;
  const int valid = p->GetValidFields();
  FILETIME t;
  switch (c->nKind) {
    case SEARCH_DATE_MODIFIED:
      if (!(valid & VALID_LAST_WRITE_TIME)) return false;
      p->GetLastWriteTime(&t);
      break;
    case SEARCH_DATE_CREATED:
      if (!(valid & VALID_CREATION_TIME)) return false;
      p->GetCreationTime(&t);
      break;
    case SEARCH_DATE_ACCESSED:
      if (!(valid & VALID_LAST_ACCESS_TIME)) return false;
      p->GetLastAccessTime(&t);
      break;
    default:
      return false;
  }
  return CompareFileTime(&c->ftFrom, &t) <= 0 && CompareFileTime(&t, &c->ftTo) <= 0;
}

bool MatchFileSize(IFileProperties* p, const SEARCH_SIZE_CONDITION* c) {
  if (!p || !c || !(p->GetValidFields() & VALID_SIZE)) return false;
  const uint64_t size = p->GetSize();
  if (c->nKind == SEARCH_SIZE_LESS) return size <= c->u64Limit;
  if (c->nKind == SEARCH_SIZE_MORE) return size >= c->u64Limit;
  return false;
}

namespace {
bool IsDirectoryNode(CFileNode* n) {
  return n->m_properties && (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY);
}

CFileSystemNode* AsFileSystem(CFileNode* n) {
  return n && n->IsFileSystemNode() ? static_cast<CFileSystemNode*>(n) : nullptr;
}

// The folders above ticked files, each with its depth and the summary of what
// was ticked below it, so every one is recomputed once, deepest first.
class PendingFolders {
 public:
  struct Entry {
    long depth;
    FILE_SELECTION_SUMMARY delta;
  };

  // The entries Ticked will need, before the tick changes anything.
  void Reserve(CFileNode* node, long depth) {
    if (node->m_parent) Get(node->m_parent, depth - 1);
  }

  void Ticked(CFileNode* node, long depth, const FILE_SELECTION_SUMMARY& delta) {
    if (CFileSystemNode* fs = AsFileSystem(node)) UpdateSelectionSummaryOnToggle(fs, &delta, TRUE);
    CFileNode* a = node->m_parent;
    if (!a) return;
    AddSummary(Get(a, depth - 1).delta, delta);
  }

  // Sorts in place what was put aside as entries were made: nothing to
  // allocate, so the folders are recomputed even after memory ran out.
  void Finish() {
    std::sort(m_order.begin(), m_order.end(),
              [](const std::pair<CFileNode*, Entry*>& x, const std::pair<CFileNode*, Entry*>& y) {
                return x.second->depth > y.second->depth;
              });
    for (auto& item : m_order) {
      CFileNode* folder = item.first;
      RecomputeFolderCheckState(folder, &item.second->delta, TRUE);
      if (folder->m_parent) AddSummary(m_map.find(folder->m_parent)->second.delta, item.second->delta);
    }
  }

 private:
  // The entry of a folder, creating it and the entries of its ancestors the
  // first time (so a folder with an entry always has its ancestors'). Made
  // from the top down, each with its place in the order had first, so that
  // running out of memory half-way leaves no entry without its parent's.
  Entry& Get(CFileNode* folder, long depth) {
    auto it = m_map.find(folder);
    if (it != m_map.end()) return it->second;
    std::vector<CFileNode*> missing{folder};  // the folder, then its ancestors without an entry
    for (CFileNode* a = folder->m_parent; a && !m_map.count(a); a = a->m_parent) missing.push_back(a);
    m_order.reserve(m_order.size() + missing.size());
    long d = depth - static_cast<long>(missing.size()) + 1;
    Entry* e = nullptr;
    for (size_t i = missing.size(); i-- > 0; ++d) {
      e = &m_map[missing[i]];
      e->depth = d;
      std::memset(&e->delta, 0, sizeof e->delta);
      m_order.push_back({missing[i], e});
    }
    return *e;
  }

  std::unordered_map<CFileNode*, Entry> m_map;  // its entries stay where they are as it grows
  std::vector<std::pair<CFileNode*, Entry*>> m_order;
};

void Tick(CFileSystemNode* root, CFileNode* node, FILE_SELECTION_SUMMARY* delta) {
  if (node->m_firstChild) {
    SumSubtree(1, CHECK_STATE_CHECKED, node, delta);
    return;
  }
  SumSubtree(0, CHECK_STATE_CHECKED, node, delta);
  if (root)
    root->ToggleCheck(node, TRUE);
  else
    node->m_properties->SetCheckState(CHECK_STATE_CHECKED);
}
}  // namespace

std::string SearchOutOfMemoryText(int32_t found) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Not enough memory to search the whole tree: the search stopped after %d %s found. The files "
                "found are shown.",
                static_cast<int>(found), FilesNoun(found < 0 ? 0 : static_cast<uint64_t>(found)));
  return text;
}

void SearchFileTree(CFileNode* location, CFileSystemNode* root, CSearchFileCriteria* criteria,
                    SEARCH_RESULT* result, const BOOL* autoSelect) {
  if (!location || !criteria || !result) return;
  const bool select = autoSelect && *autoSelect;
  lmx::MemoryUseScope use(lmx::MemoryUse::kSearch);
  PendingFolders pending;
  // Pre-order without recursion: each entry is the next sibling still to
  // visit at one depth; damaged file systems give chains of any depth.
  struct Item {
    CFileNode* node;
    long depth;
  };
  std::vector<Item> stack;
  try {
    if (location->m_firstChild) stack.push_back({location->m_firstChild, 1});
  } catch (const std::bad_alloc&) {
    result->outOfMemory = true;
  }
  while (!stack.empty() && !result->outOfMemory) {
    Item item = stack.back();
    stack.pop_back();
    CFileNode* child = item.node;
    try {
      if (child->m_nextSibling) stack.push_back({child->m_nextSibling, item.depth});
      if (criteria->Match(child) && !IsDirectoryNode(child)) {
        // Room for the find first: a file ticked is always one of the result.
        result->vecNodes.push_back(child);
        if (select && child->m_properties->GetCheckState() != CHECK_STATE_CHECKED) {
          pending.Reserve(child, item.depth);
          FILE_SELECTION_SUMMARY delta;
          Tick(root, child, &delta);
          pending.Ticked(child, item.depth, delta);
        }
        ++result->nCount;
      }
      if (child->m_firstChild) stack.push_back({child->m_firstChild, item.depth + 1});
    } catch (const std::bad_alloc&) {
      result->vecNodes.resize(static_cast<size_t>(result->nCount));
      result->outOfMemory = true;
    }
  }
  if (select) pending.Finish();
}
