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

class BytesDevice : public IStorageDevice {
 public:
  explicit BytesDevice(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    uint64_t total = GetTotalSectors();
    if (first > total || count > total - first) return FALSE;
    std::memcpy(buffer, m_bytes.data() + first * kSectorSize, count * kSectorSize);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_bytes.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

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

// A manifest's UTF-8 path in the ANSI code page, as the readers name files.
inline std::string AnsiPath(const std::string& utf8, char defaultChar) {
  if (utf8.empty()) return utf8;
  std::vector<WCHAR> w(utf8.size() + 1);
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(),
                              static_cast<int>(w.size()));
  std::vector<char> out(4 * utf8.size() + 4);
  char def[2] = {defaultChar, 0};
  int m = WideCharToMultiByte(CP_ACP, 0, w.data(), n, out.data(), static_cast<int>(out.size()), def, nullptr);
  return std::string(out.data(), m > 0 ? m : 0);
}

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
