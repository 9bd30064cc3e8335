// Checking the tree of a found partition against the manifest of the fixture
// volume it holds: paths, sizes, deleted flags and contents read through the
// runs, no node reached twice, no run outside the partition.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"
#include "storage/storage_device.h"

namespace foundtest {

// A manifest's UTF-8 path as the readers name files: the same bytes.
inline std::string StoredPath(const std::string& utf8) { return utf8; }

struct TreeIndex {
  std::multimap<std::string, CFileNode*> byPath;  // '/' separated below the root
  size_t nodes = 0;
  bool revisited = false;
};

inline TreeIndex IndexTree(CFileNode* root) {
  TreeIndex t;
  std::set<CFileNode*> seen;
  std::vector<std::pair<CFileNode*, std::string>> stack;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, ""});
  while (!stack.empty()) {
    std::pair<CFileNode*, std::string> top = stack.back();
    stack.pop_back();
    CFileNode* n = top.first;
    if (!seen.insert(n).second) {
      t.revisited = true;
      continue;
    }
    ++t.nodes;
    std::string name = n->m_properties ? n->m_properties->GetName() : "";
    std::string path = top.second.empty() ? name : top.second + "/" + name;
    t.byPath.insert(std::make_pair(path, n));
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back({c, path});
  }
  return t;
}

inline bool IsLostFolderName(const std::string& name) {
  return name.rfind("LostFiles", 0) == 0 || name == "Lost Folders";
}

// The node of a manifest path: at its own place, or below a lost folder of
// the root by the tail of its path (its parents gone).
inline CFileNode* FindManifestNode(const TreeIndex& t, CFileNode* root, const std::string& path) {
  auto it = t.byPath.find(path);
  if (it != t.byPath.end()) return it->second;
  std::vector<std::string> parts;
  size_t b = 0;
  for (size_t e; (e = path.find('/', b)) != std::string::npos; b = e + 1) parts.push_back(path.substr(b, e - b));
  parts.push_back(path.substr(b));
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) {
    std::string lost = c->m_properties ? c->m_properties->GetName() : "";
    if (!IsLostFolderName(lost)) continue;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string tail;
      for (size_t k = i; k < parts.size(); ++k) tail += "/" + parts[k];
      it = t.byPath.find(lost + tail);
      if (it != t.byPath.end()) return it->second;
    }
  }
  return nullptr;
}

// The files of an indexed tree by the first sector of their first run
// (files without runs left out).
inline std::map<uint64_t, CFileNode*> FilesByFirstSector(const TreeIndex& t) {
  std::map<uint64_t, CFileNode*> byStart;
  for (auto& kv : t.byPath) {
    IFileProperties* p = kv.second->m_properties;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    if (runs && runs->GetFirstRun()) byStart[runs->GetFirstRun()->start] = kv.second;
  }
  return byStart;
}

// The file's bytes through its runs (sparse runs and EXT2 holes read as
// zeros), or its resident NTFS value.
inline std::vector<uint8_t> ReadContent(IStorageDevice* dev, CFileNode* node) {
  std::vector<uint8_t> out;
  IFileProperties* p = node->m_properties;
  uint64_t size = p->GetSize();
  std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
  if (!runs) return out;
  if (runs->IsResident()) {
    std::vector<uint8_t> buf(kNtfsResidentDataBuffer);
    uint64_t len = 0;
    if (ReadNtfsResidentData(dev, node, &len, buf.data())) out.assign(buf.begin(), buf.begin() + len);
    return out;
  }
  uint64_t start = 0;
  int spc = 0;
  if (!node->GetFileSystemInfo(&start, &spc) || spc <= 0) return out;
  const bool holes = (p->GetAttributes() & FILE_ATTR_EXT2_ZERO_HOLES) != 0;
  std::vector<uint8_t> unit(static_cast<size_t>(spc) * 512);
  for (DATA_RUN* r = runs->GetFirstRun(); r && out.size() < size; r = runs->GetNextRun()) {
    for (uint64_t k = 0; k < r->count && out.size() < size; ++k) {
      if (r->start == kSparseRunStart || (holes && r->start == 0)) {
        std::fill(unit.begin(), unit.end(), 0);
      } else if (!dev->ReadSectors(unit.data(), start + (r->start + k) * spc, spc)) {
        return std::vector<uint8_t>();
      }
      size_t take = static_cast<size_t>(std::min<uint64_t>(unit.size(), size - out.size()));
      out.insert(out.end(), unit.begin(), unit.begin() + take);
    }
  }
  return out;
}

// Every run of every node lies inside [first, first + sectors): none of the
// tree's reads can leave its partition.
inline bool RunsInside(CFileNode* root, uint64_t first, uint64_t sectors, std::string* why) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  const uint64_t end = first + sectors;
  for (CFileNode* n : nodes) {
    if (!n->m_properties || (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY)) continue;
    std::unique_ptr<IDataRunList> runs(n->m_properties->GetDataRunList());
    if (!runs) continue;
    uint64_t start = 0;
    int spc = 0;
    n->GetFileSystemInfo(&start, &spc);
    const bool holes = (n->m_properties->GetAttributes() & FILE_ATTR_EXT2_ZERO_HOLES) != 0;
    for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) {
      if (r->start == kSparseRunStart || (holes && r->start == 0) || r->count == 0) continue;
      uint64_t a = runs->IsResident() ? r->start : start + r->start * static_cast<uint64_t>(spc);
      uint64_t z = runs->IsResident() ? a + 1 : a + r->count * static_cast<uint64_t>(spc);
      if (a < first || z > end || z < a) {
        *why = std::string(n->m_properties->GetName()) + ": sectors " + std::to_string(a) + " to " +
               std::to_string(z) + " outside " + std::to_string(first) + " to " + std::to_string(end);
        return false;
      }
    }
  }
  return true;
}

struct ManifestCheck {
  size_t live = 0, deleted = 0, hashed = 0;
  std::vector<std::string> failures;
};

// Every live file and every intact deleted file of the manifest is in the
// tree (in its place or below a lost folder) with its size, deleted flag and
// (where the runs hold the plain bytes) its content. A name of a record with
// several hard links may be missing as long as one of them is there.
inline ManifestCheck CheckAgainstManifest(CFileNode* root, IStorageDevice* dev,
                                          const std::vector<lmxtest::ManifestEntry>& manifest) {
  ManifestCheck r;
  TreeIndex t = IndexTree(root);
  std::map<int64_t, int> names, found;
  for (const auto& m : manifest)
    if (m.kind == "file" && m.meta >= 0 && (m.state == "live" || m.intact)) ++names[m.meta];
  for (const auto& m : manifest) {
    if (m.kind != "file") continue;
    const bool deleted = m.state == "deleted";
    if (deleted && !m.intact) continue;
    CFileNode* n = FindManifestNode(t, root, StoredPath(m.path));
    const bool linked = m.meta >= 0 && names[m.meta] > 1;
    if (!n) {
      if (!linked) r.failures.push_back("missing: " + m.path);
      continue;
    }
    if (m.meta >= 0) ++found[m.meta];
    IFileProperties* p = n->m_properties;
    deleted ? ++r.deleted : ++r.live;
    if (((p->GetState() & FILE_STATE_DELETED) != 0) != deleted) r.failures.push_back("deleted flag: " + m.path);
    if (p->GetSize() != m.size) r.failures.push_back("size: " + m.path);
    if (p->GetAttributes() & (FILE_ATTR_COMPRESSED | FILE_ATTR_ENCRYPTED)) continue;
    ++r.hashed;
    if (lmxtest::Sha256Hex(ReadContent(dev, n)) != m.sha256) r.failures.push_back("content: " + m.path);
  }
  for (const auto& kv : names)
    if (found[kv.first] == 0) r.failures.push_back("no name of record " + std::to_string(kv.first));
  return r;
}

}  // namespace foundtest
