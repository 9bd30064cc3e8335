// A whole recovered-file tree through a recovery-state stream, for tests: nodes
// breadth-first, each as a kind byte, the node record, the properties type code
// and record, and its child count. (The real layout belongs to the state-file
// writer; this one only exercises every Save and Load on one stream.)
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/rsdata_io.h"

namespace treestream {

inline void SaveTree(CFileNode* root, IRSData* s) {
  std::vector<CFileNode*> queue = {root};
  for (size_t i = 0; i < queue.size(); ++i) {
    CFileNode* n = queue[i];
    rsio::PutU8(s, static_cast<uint8_t>(n->IsFileSystemNode()));
    n->Save(s);
    rsio::PutU32(s, static_cast<uint32_t>(n->m_properties->GetPropertiesType()));
    n->m_properties->Save(s);
    // Children reversed, so that adding each at the front restores the chain.
    std::vector<CFileNode*> kids;
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) kids.push_back(c);
    rsio::PutU32(s, static_cast<uint32_t>(kids.size()));
    queue.insert(queue.end(), kids.rbegin(), kids.rend());
  }
}

// The tree, or the stream's exception with everything made so far freed.
inline CFileNode* LoadTree(IRSData* s) {
  struct Pending {
    CFileNode* parent;
    uint32_t left;
  };
  std::vector<Pending> pending;
  std::vector<CFileNode*> made;
  CFileNode* root = nullptr;
  try {
    size_t at = 0;
    do {
      CFileNode* n = rsio::GetU8(s) ? NewFileSystemNode() : NewFileNode();
      made.push_back(n);
      n->Load(s);
      n->m_properties = NewFilePropertiesOfType(static_cast<int>(rsio::GetU32(s)));
      if (!n->m_properties) rsio::FailDamaged();
      n->m_properties->Load(s);
      if (!root) {
        root = n;
      } else {
        pending[at].parent->AddChild(n);
        --pending[at].left;
      }
      pending.push_back({n, rsio::GetU32(s)});
      while (at < pending.size() && pending[at].left == 0) ++at;
    } while (at < pending.size());
  } catch (...) {
    for (CFileNode* n : made) {
      delete n->m_properties;
      delete n;
    }
    throw;
  }
  return root;
}

}  // namespace treestream
