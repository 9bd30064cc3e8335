// The deleted-files view over a large tree: time to build and free it, and
// the process's peak memory before and after.
//   deleted_view_bench [nodes [deleted every n-th file]]   default: 1000000, 3
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/findsearch/file_filter.h"
#include "app/wizard/deleted_files_view.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// Peak resident memory in KiB (VmHWM), 0 where it cannot be read.
long PeakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

CPlainFileProperties* Props(uint16_t attributes, uint16_t state) {
  MY_FILE_PROPERTIES rec;
  std::memset(&rec, 0, sizeof rec);
  rec.attributes = attributes;
  rec.state = state;
  rec.validFields = 0x47;
  return CPlainFileProperties::Create(&rec);
}

}  // namespace

int main(int argc, char** argv) {
  const long nodes = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long every = argc > 2 ? std::atol(argv[2]) : 3;
  // Folders of 100 entries, 10 of them subfolders, breadth-first, until the count is reached.
  CFileSystemNode* source = NewFileSystemNode();
  source->m_properties = Props(FILE_ATTR_DIRECTORY, 0);
  std::vector<CFileNode*> queue{source};
  long made = 1, files = 0, deleted = 0;
  for (size_t q = 0; q < queue.size() && made < nodes; ++q) {
    for (int i = 0; i < 100 && made < nodes; ++i, ++made) {
      CFileNode* n = NewFileNode();
      if (i < 10) {
        n->m_properties = Props(FILE_ATTR_DIRECTORY, 0);
        queue.push_back(n);
      } else {
        const bool gone = ++files % every == 0;
        deleted += gone;
        n->m_properties = Props(FILE_ATTR_ARCHIVE, gone ? FILE_STATE_DELETED : 0);
      }
      queue[q]->AddChild(n);
    }
  }
  const long before = PeakKiB();
  std::printf("source tree: %ld nodes, %ld files, %ld deleted; peak %ld KiB\n", made, files, deleted, before);

  CFileStateFilter filter;
  auto t = Clock::now();
  CFileSystemNode* view = BuildDeletedFilesTree(source, &filter);
  const double build = Ms(t);
  const long after = PeakKiB();
  std::printf("BuildDeletedFilesTree: %.1f ms; peak %ld KiB (+%ld KiB)\n", build, after, after - before);

  CFileSystemNode* root = CreateRootNode();
  FILE_SYSTEM_ROOT_INFO info;
  root->GetRootInfo(&info);
  info.viewKind = ROOT_VIEW_SHARED;
  root->SetRootInfo(&info);
  root->AddChild(view);
  t = Clock::now();
  FreeFileTree(root);
  std::printf("freeing the view: %.1f ms\n", Ms(t));
  FreeFileTree(source);
  return 0;
}
