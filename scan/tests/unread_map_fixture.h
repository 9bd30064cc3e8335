// A fixture volume read through a ddrescue mapfile that leaves chosen
// sectors unfinished: two live files of two folders (a sector of each one's
// data) and the last sector of the volume's metadata, as the scan finds them.
#pragma once
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/testsupport/testsupport.h"
#include "scan/intelligent_search_controller.h"
#include "scan/tests/found_tree_test_util.h"
#include "scan/tests/scan_test_util.h"

namespace unreadmap {

// The second sector of a file's first run, kUnknown64 for a file without one.
inline uint64_t SecondDataSector(CFileNode* n) {
  uint64_t start = 0;
  int spc = 0;
  if (!n->GetFileSystemInfo(&start, &spc) || spc <= 0) return kUnknown64;
  IDataRunList* runs = n->m_properties->GetDataRunList();
  if (!runs) return kUnknown64;
  uint64_t at = kUnknown64;
  DATA_RUN* r = runs->IsResident() ? nullptr : runs->GetFirstRun();
  if (r && r->start != kSparseRunStart && r->count * uint64_t(spc) >= 2) at = start + r->start * uint64_t(spc) + 1;
  delete runs;
  return at;
}

struct Holes {
  std::vector<std::string> files;  // the chosen files' names
  std::vector<uint64_t> fileSectors;
  uint64_t metadataSector = kUnknown64;
};

// The chosen files of the whole image (a volume at sector 0) as the scan's
// found tree has them; metadataSector is the last of metadata, the volume's
// metadata spans in sectors.
inline Holes ChooseHoles(const std::string& image, IStorageDevice* plain, uint64_t metadataSector) {
  Holes h;
  h.metadataSector = metadataSector;
  scantest::Collectors c;
  scantest::ScanResult r = scantest::RunScan(plain, c.List());
  CSearchedPartitionInfo* p = nullptr;
  for (CSearchedPartitionInfo* f : r.found)
    if (f->m_nSuggested && !p) p = f;
  if (!p) return h;
  CFileSystemNode* root = BuildFileSystemWithControllers(c.List(), p, plain, 0, nullptr);
  if (!root) return h;
  const foundtest::TreeIndex t = foundtest::IndexTree(root);
  std::set<std::string> folders;  // each file from a folder of its own
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file" || e.state != "live" || e.size < 8192 || h.files.size() == 2) continue;
    const size_t slash = e.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : e.path.substr(0, slash);
    if (folders.count(folder)) continue;
    CFileNode* n = foundtest::FindManifestNode(t, root, e.path);
    const uint64_t s = n ? SecondDataSector(n) : kUnknown64;
    if (s == kUnknown64) continue;
    folders.insert(folder);
    h.files.push_back(e.path.substr(slash == std::string::npos ? 0 : slash + 1));
    h.fileSectors.push_back(s);
  }
  FreeFileTree(root);
  return h;
}

// The mapfile in ddrescue's text form: finished but for the holes (bad,
// not scraped, not trimmed).
inline std::string DdrescueMapText(uint64_t totalSectors, const Holes& h) {
  std::vector<std::pair<uint64_t, char>> bad = {
      {h.fileSectors.at(0), '-'}, {h.fileSectors.at(1), '*'}, {h.metadataSector, '/'}};
  std::sort(bad.begin(), bad.end());
  std::string text =
      "# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n"
      "0x00000000     ?               1\n#      pos        size  status\n";
  uint64_t at = 0;
  char line[96];
  for (const auto& b : bad) {
    if (b.first > at) {
      std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  +\n", (unsigned long long)(at * 512),
                    (unsigned long long)((b.first - at) * 512));
      text += line;
    }
    std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n", (unsigned long long)(b.first * 512), 512ULL,
                  b.second);
    text += line;
    at = b.first + 1;
  }
  std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  +\n", (unsigned long long)(at * 512),
                (unsigned long long)((totalSectors - at) * 512));
  return text + line;
}

}  // namespace unreadmap
