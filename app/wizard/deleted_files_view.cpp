/*
 * Makes the nodes the wizard shows beside a scanned tree: a bare directory root, and a filtered
 * copy of a tree. The copy walks the source depth first on an explicit stack and builds new nodes
 * that point at the source's property objects. A folder is attached to its parent only after its
 * whole subtree has been walked and something in it has passed.
 */
#include "app/wizard/deleted_files_view.h"

#include <cstring>
#include <vector>

CFileSystemNode* CreateRootNode() {
  MY_FILE_PROPERTIES record;
  std::memset(&record, 0, sizeof record);
  std::strcpy(record.name, "Root");
  record.nameLength = 4;
  record.attributes = FILE_ATTR_DIRECTORY;
  return NewRootHolding(CPlainFileProperties::Create(&record));
}

namespace {

// Copies the matching part of source's subtree below view. Iterative: trees
// from damaged media can be arbitrarily deep.
void CopyMatchingChildren(CFileNode* source, CFileNode* view, IFileFilter* filter) {
  struct Frame {
    CFileNode* view;
    CFileNode* next;  // next source child to look at
    // True once a file, or a folder holding one, was attached to view.
    bool copied;
  };
  std::vector<Frame> stack;
  stack.push_back({view, source->m_firstChild, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (CFileNode* c = top.next) {
      // Step on before the push below, which can move the stack's storage.
      top.next = c->m_nextSibling;
      // Having children is what makes a node a folder here. A childless directory fails the
      // attribute test below and is left out.
      if (c->m_firstChild) {
        CFileNode* folder = NewFileNode();
        folder->m_properties = c->m_properties;
        stack.push_back({folder, c->m_firstChild, false});  // invalidates top
      } else if (c->m_properties && !(c->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) &&
                 filter->Match(c->m_properties)) {
        CFileNode* file = NewFileNode();
        file->m_properties = c->m_properties;
        top.view->AddChild(file);
        top.copied = true;
      }
      continue;
    }
    // A folder is done: keep it in front of its parent's copies when anything
    // below it passed.
    Frame done = top;
    stack.pop_back();
    // The last frame holds the caller's own view node, which is neither attached nor deleted.
    if (stack.empty()) break;
    if (done.copied) {
      stack.back().view->AddChild(done.view);
      stack.back().copied = true;
    } else {
      delete done.view;
    }
  }
}

}  // namespace

CFileSystemNode* BuildDeletedFilesTree(CFileSystemNode* pSource, IFileFilter* pFilter) {
  if (!pSource || !pFilter) return nullptr;
  CFileSystemNode* view = NewFileSystemNode();
  CRAWFileProperties* props = new CRAWFileProperties();
  props->SetDataExtent(kUnknown64, 0);
  props->m_attributes = FILE_ATTR_DIRECTORY;
  view->m_properties = props;
  view->SetFileSystemInfo(0, 1);
  view->SetFileSystemType(FS_UNKNOWN);
  FILE_SYSTEM_ROOT_INFO info;
  view->GetRootInfo(&info);
  info.viewKind = ROOT_VIEW_SHARED;
  view->SetRootInfo(&info);

  if (pSource->m_properties) props->SetName(pSource->m_properties->GetName());
  view->SetLabel(pSource->GetLabel());
  CopyMatchingChildren(pSource, view, pFilter);

  uint64_t start = 0;
  int spc = 1;
  // If the source reports no geometry, the 0 and 1 set above stay.
  if (pSource->GetFileSystemInfo(&start, &spc)) view->SetFileSystemInfo(start, spc);
  view->SetFileSystemType(pSource->GetFileSystemType());
  return view;
}
