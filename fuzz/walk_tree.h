// The fuzz targets' walk over a built tree: every node once, every run list
// decoded and walked, every root's label read, then the tree freed; a cyclic
// tree would never end.
#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"

namespace fuzzwalk {

inline void WalkAndFree(CFileNode* root) {
  if (!root) return;
  std::vector<CFileNode*> stack{root};
  size_t visited = 0;
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    if (++visited > (1u << 22)) __builtin_trap();
    if (n->m_properties) {
      const char* name = n->m_properties->GetName();
      (void)std::strlen(name ? name : "");
      std::unique_ptr<IDataRunList> runs(n->m_properties->GetDataRunList());
      size_t k = 0;
      if (runs)
        for (DATA_RUN* r = runs->GetFirstRun(); r && ++k < (1u << 22); r = runs->GetNextRun()) (void)r->count;
    }
    if (n->IsFileSystemNode()) (void)static_cast<CFileSystemNode*>(n)->GetLabel();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  }
  FreeFileTree(root);
}

}  // namespace fuzzwalk
