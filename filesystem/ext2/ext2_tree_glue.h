// The few tree operations the EXT2 builder uses, over the tree's own classes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"

// Runs in blocks, contiguous blocks (and neighbouring holes) merged as they come.
class Ext2RunAccumulator {
 public:
  // Only the last run is compared, so pieces must come in file order. Blocks 20 and 21 become {20,
  // 2}; block 30 after them opens a second run.
  void Add(uint64_t start, uint64_t count) {
    if (!m_runs.empty()) {
      DATA_RUN& last = m_runs.back();
      // kSparseRunStart marks a hole and is no position: two holes merge on the marker alone, and
      // the end-meets-start sum is used for real blocks only.
      bool bothSparse = last.start == kSparseRunStart && start == kSparseRunStart;
      if (bothSparse || (last.start != kSparseRunStart && start != kSparseRunStart && last.start + last.count == start)) {
        last.count += count;
        return;
      }
    }
    m_runs.push_back(DATA_RUN{start, count});
  }
  // Clearing a vector keeps its capacity, so the next file's runs reuse the memory.
  void Clear() { m_runs.clear(); }
  // Keeps the first blocks of the runs only.
  void TrimTo(uint64_t blocks) {
    // Holes count as blocks here. {20, 3} and {40, 5} trimmed to 4 give {20, 3} and {40, 1};
    // trimming to 0 empties the list, and a list already shorter stays as it is.
    uint64_t at = 0;
    size_t keep = 0;
    for (; keep < m_runs.size() && at < blocks; ++keep) {
      if (m_runs[keep].count > blocks - at) m_runs[keep].count = blocks - at;
      at += m_runs[keep].count;
    }
    m_runs.resize(keep);
  }
  const std::vector<DATA_RUN>& Runs() const { return m_runs; }

 private:
  std::vector<DATA_RUN> m_runs;
};

namespace Ext2Glue {

inline CFileNode* Parent(CFileNode* n) { return n->m_parent; }
inline CFileNode* FirstChild(CFileNode* n) { return n->m_firstChild; }
inline CFileNode* NextSibling(CFileNode* n) { return n->m_nextSibling; }
// The cast is unchecked, so the node must carry EXT2 properties.
inline CExt2FileProperties* Props(CFileNode* n) { return static_cast<CExt2FileProperties*>(n->m_properties); }
inline void Prepend(CFileNode* parent, CFileNode* child) { parent->AddChild(child); }
inline void Unlink(CFileNode* parent, CFileNode* child) { UnlinkChildNode(parent, child); }
inline CFileNode* AsNode(CFileSystemNode* n) { return n; }
// Also unchecked: n must have been created as a CFileSystemNode, as NewRoot does.
inline CFileSystemNode* AsRoot(CFileNode* n) { return static_cast<CFileSystemNode*>(n); }
inline CFileNode* NewNode(CExt2FileProperties* p) {
  // The node is made before p is stored: if this throws, the caller still holds p and has to free
  // it.
  CFileNode* n = NewFileNode();
  n->m_properties = p;
  return n;
}
inline CFileSystemNode* NewRoot(CExt2FileProperties* p) {
  CFileSystemNode* n = NewFileSystemNode();
  n->m_properties = p;
  return n;
}
inline void SetRootGeometry(CFileSystemNode* root, uint64_t start, int spc, FS_TYPE type) {
  root->SetFileSystemType(type);
  root->SetFileSystemInfo(start, spc);
}
inline void DeleteNodeAndProps(CFileNode* n) {
  if (!n) return;
  // The pointer is cleared before the node goes, so the node's destructor meets null and not freed
  // properties.
  delete n->m_properties;
  n->m_properties = nullptr;
  delete n;
}

inline CExt2FileProperties* NewProps() { return NewExt2FileProperties(); }
inline void SetName(CExt2FileProperties* p, const char* s) { p->SetName(s); }
inline void SetSize(CExt2FileProperties* p, uint64_t s) { p->m_size = s; }
inline void SetAttributes(CExt2FileProperties* p, uint16_t a) { p->m_attributes = a; }
inline bool IsDirectory(CExt2FileProperties* p) { return (p->m_attributes & 0x10) != 0; }
// The order is creation, last write, last access. Win32's SetFileTime takes access before write,
// and swapped arguments of the same type still compile.
inline void SetTimes(CExt2FileProperties* p, FILETIME c, FILETIME w, FILETIME a) {
  p->m_creationTime = c;
  p->m_lastWriteTime = w;
  p->m_lastAccessTime = a;
}
inline void SetState(CExt2FileProperties* p, uint8_t s) { p->m_state = s; }
inline void SetInodeNumber(CExt2FileProperties* p, uint32_t n) { p->m_inode = n; }
inline uint32_t InodeNumber(CExt2FileProperties* p) { return p->m_inode; }
inline void SetEntryName(CExt2FileProperties* p, uint32_t inode, const char* name) { p->SetEntryName(inode, name); }
inline std::string GetEntryName(CExt2FileProperties* p, uint32_t inode) { return p->GetEntryName(inode); }
inline void ForEachEntryName(CExt2FileProperties* p, const std::function<void(uint32_t, const std::string&)>& fn) {
  p->ForEachEntryName(fn);
}
inline void FreeEntryNames(CExt2FileProperties* p) { p->FreeEntryNames(); }
// Packed straight from the runs: what SetRunList makes of a CExt2DataRunList of them.
inline void SetRuns(CExt2FileProperties* p, const Ext2RunAccumulator& runs) {
  p->SetPackedRuns(PackRuns(runs.Runs().data(), runs.Runs().size()));
}

}  // namespace Ext2Glue
