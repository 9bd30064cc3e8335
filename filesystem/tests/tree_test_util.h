// Walking a built tree and reading a file back through its runs, for the
// FAT and EXT2 builder tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "storage/storage_device.h"

namespace treetest {

// Every node below root by its path ("a/b/c"); the walk is iterative and
// refuses to visit a node twice, so a cyclic tree shows up as a failure.
struct Walk {
  std::map<std::string, CFileNode*> byPath;
  size_t nodes = 0;
  bool revisited = false;
};

inline Walk WalkTree(CFileNode* root) {
  Walk w;
  std::set<CFileNode*> seen;
  std::vector<std::pair<CFileNode*, std::string>> stack;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, ""});
  while (!stack.empty()) {
    auto [n, prefix] = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) {
      w.revisited = true;
      continue;
    }
    ++w.nodes;
    std::string path = prefix.empty() ? n->m_properties->GetName() : prefix + "/" + n->m_properties->GetName();
    w.byPath[path] = n;
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, path});
  }
  return w;
}

// The file's bytes through its runs (sparse runs read as zeros), cut to its size.
inline bool ReadThroughRuns(IStorageDevice* dev, CFileNode* node, std::vector<uint8_t>* out) {
  uint64_t start = 0;
  int spc = 0;
  if (!node->GetFileSystemInfo(&start, &spc) || spc <= 0) return false;
  uint64_t size = node->m_properties->GetSize();
  out->clear();
  std::unique_ptr<IDataRunList> runs(node->m_properties->GetDataRunList());
  if (!runs) return size == 0;
  std::vector<uint8_t> unit(static_cast<size_t>(spc) * kSectorSize);
  for (DATA_RUN* r = runs->GetFirstRun(); r && out->size() < size; r = runs->GetNextRun()) {
    for (uint64_t k = 0; k < r->count && out->size() < size; ++k) {
      if (r->start == kSparseRunStart) {
        std::fill(unit.begin(), unit.end(), 0);
      } else if (!dev->ReadSectors(unit.data(), start + (r->start + k) * spc, spc)) {
        return false;
      }
      size_t take = static_cast<size_t>(std::min<uint64_t>(unit.size(), size - out->size()));
      out->insert(out->end(), unit.begin(), unit.begin() + take);
    }
  }
  return out->size() == size;
}

// A manifest's UTF-8 path as the readers name files: the same bytes.
inline std::string StoredPath(const std::string& utf8) { return utf8; }

// Answers 0 until its n-th call, -1 from then on.
class CancelAfter : public IDIRBuildCallback {
 public:
  explicit CancelAfter(int n) : m_left(n) {}
  int Begin(const char*, int) override { return Answer(); }
  int Step(int) override { return Answer(); }
  int SetPos(int) override { return Answer(); }
  int End() override { return Answer(); }
  int CheckCancel() override { return Answer(); }
  int calls = 0;

 private:
  int Answer() {
    ++calls;
    if (m_left > 0 && --m_left == 0) m_cancelled = true;
    return m_cancelled ? -1 : 0;
  }
  int m_left;
  bool m_cancelled = false;
};

// Counts calls and never cancels.
class CountingCallback : public IDIRBuildCallback {
 public:
  int Begin(const char* t, int) override {
    texts.push_back(t);
    return ++calls, 0;
  }
  int Step(int) override { return ++calls, 0; }
  int SetPos(int) override { return ++calls, 0; }
  int End() override { return ++calls, 0; }
  int CheckCancel() override { return ++calls, 0; }
  int calls = 0;
  std::vector<std::string> texts;
};

}  // namespace treetest
