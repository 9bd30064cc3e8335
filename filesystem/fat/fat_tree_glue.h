// The few tree operations the FAT builders use, over the tree's own classes.
#pragma once
#include <cstdint>
#include <functional>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"

namespace FatGlue {

inline CFileNode* Parent(CFileNode* n) { return n->m_parent; }
inline CFileNode* FirstChild(CFileNode* n) { return n->m_firstChild; }
inline CFileNode* NextSibling(CFileNode* n) { return n->m_nextSibling; }
// The cast is unchecked, so it holds only for nodes whose properties were made as
// CFATFileProperties. A null m_properties comes back as null.
inline CFATFileProperties* Props(CFileNode* n) { return static_cast<CFATFileProperties*>(n->m_properties); }
// Overwrites the old pointer without deleting it, so the caller must have freed the old properties
// or still hold them.
inline void SetProps(CFileNode* n, CFATFileProperties* p) { n->m_properties = p; }
inline void Prepend(CFileNode* parent, CFileNode* child) { parent->AddChild(child); }
inline void Unlink(CFileNode* parent, CFileNode* child) { UnlinkChildNode(parent, child); }
inline CFileNode* AsNode(CFileSystemNode* n) { return n; }

// Out of memory frees the properties that were to go into the node.
inline CFileNode* NewNode(CFATFileProperties* p) { return NewNodeHolding(p); }
inline CFileSystemNode* NewRoot(CFATFileProperties* p) { return NewRootHolding(p); }
inline void SetRootGeometry(CFileSystemNode* root, uint64_t start, int spc, int type) {
  root->SetFileSystemInfo(start, spc);
  root->SetFileSystemType(static_cast<FS_TYPE>(type));
}
inline void SetLabel(CFileSystemNode* root, const char* text) { root->SetLabel(text); }
inline void DeleteProps(CFATFileProperties* p) { delete p; }
inline void DeleteNodeOnly(CFileNode* n) { delete n; }
// The properties go first and the pointer is cleared, so the node holds no dangling pointer while
// it is destroyed. Children are not visited here.
inline void DeleteNodeAndProps(CFileNode* n) {
  if (!n) return;
  delete n->m_properties;
  n->m_properties = nullptr;
  delete n;
}

inline CFATFileProperties* NewProps() { return NewFatFileProperties(); }
// Properties with their name, or none (and nothing left behind) when memory runs out.
inline CFATFileProperties* NewNamedProps(const char* name) {
  CFATFileProperties* p = NewFatFileProperties();
  // Until the return, p has no other owner, so a throw from SetName has to delete it here before
  // the exception goes on to the caller.
  try {
    p->SetName(name);
  } catch (...) {
    delete p;
    throw;
  }
  return p;
}
inline void SetName(CFATFileProperties* p, const char* s) { p->SetName(s); }
inline const char* Name(CFATFileProperties* p) { return p->GetName(); }
inline void SetSize(CFATFileProperties* p, uint64_t s) { p->m_size = s; }
inline void SetAttributes(CFATFileProperties* p, uint16_t a) { p->m_attributes = a; }
// 0x10 is the directory bit of the FAT attribute byte. Other bits may be set beside it: 0x30,
// directory and archive, still counts as a directory.
inline bool IsDirectory(CFATFileProperties* p) { return (p->m_attributes & 0x10) != 0; }
// Date comes before time in both pairs. All four are WORDs, so swapped arguments would compile and
// give wrong times.
inline void SetDosTimes(CFATFileProperties* p, WORD cDate, WORD cTime, WORD wDate, WORD wTime) {
  p->SetCreationTimeFromDos(cDate, cTime);
  p->SetLastWriteTimeFromDos(wDate, wTime);
}
inline void SetLastAccessTime(CFATFileProperties* p, FILETIME t) { p->m_lastAccessTime = t; }
inline uint64_t LastWrite64(CFATFileProperties* p) {
  // Joins the halves of the FILETIME into one number that compares in time order. The cast must
  // come before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 2
  // give 0x100000002.
  return (static_cast<uint64_t>(p->m_lastWriteTime.dwHighDateTime) << 32) | p->m_lastWriteTime.dwLowDateTime;
}
inline uint8_t State(CFATFileProperties* p) { return p->m_state; }
inline void SetState(CFATFileProperties* p, uint8_t s) { p->m_state = s; }
inline void ResetCheckAndMark(CFATFileProperties* p) {
  p->SetCheckState(0);
  p->SetMark(0);
}
inline uint32_t FirstCluster(CFATFileProperties* p) { return p->m_firstCluster; }
inline void SetFirstCluster(CFATFileProperties* p, uint32_t c) { p->m_firstCluster = c; }
inline uint32_t ParentCluster(CFATFileProperties* p) { return p->m_parentCluster; }
inline void SetParentCluster(CFATFileProperties* p, uint32_t c) { p->m_parentCluster = c; }

inline CFATDataRunList* NewFatRunList() { return new CFATDataRunList(); }
inline void DeleteRunList(CFATDataRunList* l) { delete l; }
inline void AddFatRun(CFATDataRunList* l, uint64_t start, uint64_t count) {
  // The run lives on this stack frame, so its address is good only until AddRun returns.
  DATA_RUN r = {start, count};
  l->AddRun(&r);
}
inline void ForEachRun(CFATDataRunList* l, const std::function<void(uint64_t, uint64_t)>& fn) {
  // GetNextRun takes no argument: the list itself keeps the position of the walk. The callback
  // must therefore not start another walk over the same list, nor delete it.
  for (DATA_RUN* r = l->GetFirstRun(); r; r = l->GetNextRun()) fn(r->start, r->count);
}
// The properties keep the packed form; the list stays the caller's.
inline void SetRuns(CFATFileProperties* p, CFATDataRunList* l) { p->SetPackedRuns(PackRunList(l)); }

}  // namespace FatGlue
