// The conditions of the search-files dialog, the criteria object that tests
// one file against them, and the walk that collects the files of a subtree
// that meet them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/findsearch/file_filter.h"
#include "filesystem/file_node.h"
#include "platform/win32.h"

// dwFlags of SEARCH_CONDITIONS: the optional sections that are on.
enum {
  SEARCH_BY_TYPE = 0x1,
  SEARCH_BY_DATE = 0x2,
  SEARCH_BY_SIZE = 0x4,
  SEARCH_BY_OTHER = 0x8,
};

// nKind of SEARCH_DATE_CONDITION.
enum { SEARCH_DATE_MODIFIED = 1, SEARCH_DATE_CREATED = 2, SEARCH_DATE_ACCESSED = 4 };
// nKind of SEARCH_SIZE_CONDITION.
enum { SEARCH_SIZE_LESS = 1, SEARCH_SIZE_MORE = 2 };

struct SEARCH_TYPE_CONDITION {
  char szExtensions[520];
  char szTypeName[80];
};

struct SEARCH_DATE_CONDITION {
  int32_t nKind;
  FILETIME ftFrom;
  FILETIME ftTo;
};

struct SEARCH_SIZE_CONDITION {
  int32_t nKind;
  uint64_t u64Limit;
};

struct SEARCH_CONDITIONS {
  char szName[260];  // a name (UTF-8)
  BOOL bAutoSelect;
  CFileNode* pLocation;
  DWORD dwFlags;
  SEARCH_TYPE_CONDITION Type;
  SEARCH_DATE_CONDITION Date;
  SEARCH_SIZE_CONDITION Size;
  BOOL bCaseSensitive;
  BOOL bIncludeEncrypted;
};

// All zero, the name "*", encrypted files included.
void InitSearchConditions(SEARCH_CONDITIONS* conditions);
// Copies text into a fixed field of size bytes, cut to fit, always terminated.
void CopyBoundedText(char* field, size_t size, const char* text);
// An extension list into a fixed field: cut after the last whole extension
// that fits, never inside one.
void CopyExtensionList(char* field, size_t size, const char* list);

// True when the text holds none of \ / : " < > | (and, unless allowEmpty,
// is not empty): the names the find and search dialogs accept.
bool IsPlainNamePattern(const char* text, bool allowEmpty);

// What the user is told of a search that ran out of memory after found files.
std::string SearchOutOfMemoryText(int32_t found);

struct SEARCH_RESULT {
  int32_t nCount = 0;
  std::vector<CFileNode*> vecNodes;  // tree order; the tree owns the nodes
  bool outOfMemory = false;          // the search stopped after nCount files
  // Frees the array (not the nodes).
  void Clear();
};

class CSearchFileCriteria {
 public:
  explicit CSearchFileCriteria(SEARCH_CONDITIONS conditions);
  ~CSearchFileCriteria();
  bool Match(CFileNode* node);
  const SEARCH_CONDITIONS& GetConditions() const { return m_conditions; }

 private:
  CSearchFileCriteria(const CSearchFileCriteria&) = delete;
  CSearchFileCriteria& operator=(const CSearchFileCriteria&) = delete;

  SEARCH_CONDITIONS m_conditions;
  CFileNameFilter m_nameFilter;
  SEARCH_DATE_CONDITION* m_pDate;
  SEARCH_SIZE_CONDITION* m_pSize;
  CFileMaskFilter m_maskFilter;
  CFileAttributeFilter m_attributeFilter;
};

bool MatchFileDate(IFileProperties* properties, const SEARCH_DATE_CONDITION* condition);
bool MatchFileSize(IFileProperties* properties, const SEARCH_SIZE_CONDITION* condition);

// Collects, in pre-order, every descendant of location (not location itself)
// that the criteria accept and that is not a directory; directories are
// searched through whether they match or not. With *autoSelect set, each
// found file that is not ticked yet is ticked with its subtree, and its
// folders and the file systems' selection summaries follow, exactly as a
// whole-subtree ToggleCheck of root would leave them; the folders are
// recomputed once at the end, so the cost stays linear in a flat folder.
// When memory runs out the search stops: the files found so far are the
// result, with their ticks and their folders' states as complete.
void SearchFileTree(CFileNode* location, CFileSystemNode* root, CSearchFileCriteria* criteria,
                    SEARCH_RESULT* result, const BOOL* autoSelect);
