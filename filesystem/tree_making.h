// Small pieces the tree builders of volumes read whole (HFS+, APFS) share:
// nodes and properties made in one step, a time split into a FILETIME, and
// the build run on a worker while the caller's window keeps its messages.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/worker.h"

inline FILETIME SplitFileTime(uint64_t t) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(t);
  f.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return f;
}

// Out of memory leaves nothing behind: the properties go when their name or
// their node cannot be had.
inline CExt2FileProperties* NewProps(const std::string& name, uint16_t attributes, uint8_t state) {
  CExt2FileProperties* p = NewExt2FileProperties();
  try {
    p->SetName(name);
  } catch (...) {
    delete p;
    throw;
  }
  p->m_attributes = attributes;
  p->m_state = state;
  return p;
}

inline CFileNode* NewNode(IFileProperties* p) { return NewNodeHolding(p); }

// The tree build on a worker thread, the messages pumped meanwhile; nullptr
// when no thread could be had.
inline CFileSystemNode* BuildTreeOnWorker(const std::function<CFileSystemNode*()>& build) {
  CFileSystemNode* result = nullptr;
  lmx::DoneFlag done;
  try {
    lmx::RunWorkerAndPump(
        [&] {
          result = build();
          done.Set();
        },
        lmx::PumpMode::Sleep10OneMessage);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return result;
}

// Which of the folders reach the root by their parents: a chain that loops or
// ends at an id no folder has does not. ids: the folders, in any order;
// parentOf(id, &parent) gives a folder's parent, false for an id that is no
// folder. Every id walked is given its verdict once.
template <class Id, class ParentOf>
std::unordered_map<Id, bool> FoldersReachingRoot(const std::vector<Id>& ids, Id root, ParentOf parentOf) {
  enum : int { kVisiting = 1, kReaches = 2, kDoesNot = 3 };
  std::unordered_map<Id, int> reach;
  std::vector<Id> path;
  for (Id start : ids) {
    path.clear();
    Id at = start;
    int verdict = kDoesNot;
    for (;;) {
      if (at == root) {
        verdict = kReaches;
        break;
      }
      auto known = reach.find(at);
      if (known != reach.end()) {
        verdict = known->second == kVisiting ? kDoesNot : known->second;
        break;
      }
      Id parent;
      if (!parentOf(at, &parent)) break;
      reach[at] = kVisiting;
      path.push_back(at);
      at = parent;
    }
    for (Id p : path) reach[p] = verdict;
  }
  std::unordered_map<Id, bool> out;
  for (auto& r : reach) out[r.first] = r.second == kReaches;
  return out;
}
