// Costs of the recovered-file tree: counting, toggling, walking and releasing
// a large tree, and packing and unpacking long run lists.
//   file_tree_bench [folders [files per folder]]   default: 1000 x 1000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "filesystem/file_node.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// The record is zeroed first, so every field but the attributes and the size is 0.
CPlainFileProperties* Props(uint16_t attributes, uint64_t size) {
  MY_FILE_PROPERTIES rec;
  std::memset(&rec, 0, sizeof rec);
  rec.attributes = attributes;
  rec.size = size;
  return CPlainFileProperties::Create(&rec);
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 1000;

  auto t = Clock::now();
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = Props(FILE_ATTR_DIRECTORY, 0);
  std::vector<CFileNode*> someFiles;
  for (int d = 0; d < folders; ++d) {
    CFileNode* dir = NewFileNode();
    dir->m_properties = Props(FILE_ATTR_DIRECTORY, 0);
    root->AddChild(dir);
    for (int f = 0; f < files; ++f) {
      CFileNode* n = NewFileNode();
      // Files 0, 7, 14 and so on are marked compressed, the others archive. The first file of each
      // folder goes into someFiles, so the files toggled singly are all compressed ones.
      n->m_properties = Props(f % 7 ? FILE_ATTR_ARCHIVE : FILE_ATTR_COMPRESSED, 1000 + f);
      dir->AddChild(n);
      if (f == 0) someFiles.push_back(n);
    }
  }
  // Worked out in double, so that large arguments do not overflow int. The defaults give 1 + 1000
  // + 1000000 = 1001001 nodes.
  const double nodes = 1.0 + folders + static_cast<double>(folders) * files;
  std::printf("tree of %.0f nodes (%d folders x %d files)\n", nodes, folders, files);
  std::printf("  build                     %9.1f ms\n", Ms(t));

  t = Clock::now();
  root->UpdateSelectionSummary();
  // Milliseconds times 1e6 are nanoseconds: 10 ms over the default tree is about 10 ns a node.
  std::printf("  UpdateSelectionSummary    %9.1f ms  (%.1f ns/node)\n", Ms(t), Ms(t) * 1e6 / nodes);

  t = Clock::now();
  root->ToggleCheck(root, FALSE);
  std::printf("  toggle the root           %9.1f ms\n", Ms(t));
  // Not timed: it toggles the root back, so that the single files do not start from the state the
  // first toggle left.
  root->ToggleCheck(root, FALSE);

  t = Clock::now();
  for (CFileNode* n : someFiles) root->ToggleCheck(n, FALSE);
  std::printf("  toggle %6zu single files %9.1f ms  (%.2f us each)\n", someFiles.size(), Ms(t),
              Ms(t) * 1e3 / someFiles.size());

  t = Clock::now();
  UpdateFolderCheckStates(root);
  std::printf("  UpdateFolderCheckStates   %9.1f ms\n", Ms(t));

  t = Clock::now();
  std::vector<CFileNode*> all;
  // The vector starts empty, so the time includes its growth.
  CollectSubtreeNodes(root, all);
  std::printf("  CollectSubtreeNodes       %9.1f ms\n", Ms(t));

  t = Clock::now();
  // The pointers in someFiles and all dangle from here on.
  FreeFileTree(root);
  std::printf("  FreeFileTree              %9.1f ms\n", Ms(t));

  const int runs = 1000000;
  CRAWDataRunList list;
  // Every third start is pushed up by 900000, so the starts jump both ways: 900000, 37, 74,
  // 900111. Some runs touch: run 136 covers 37 sectors from 5032 and ends where run 137 starts, at
  // 5069. The exit code needs them kept as two runs.
  for (int i = 0; i < runs; ++i) list.AddRun(static_cast<uint64_t>(i) * 37 + (i % 3 ? 0 : 900000), 1 + i % 50);
  t = Clock::now();
  std::unique_ptr<PACKED_RUN_LIST> packed(PackRunList(&list));
  const double packMs = Ms(t);
  t = Clock::now();
  std::unique_ptr<IDataRunList> back(UnpackRunList(packed.get()));
  const double unpackMs = Ms(t);
  std::printf("run list of %d runs: %u packed bytes\n", runs, GetPackedRunListLength(packed.get()));
  std::printf("  PackRunList               %9.1f ms\n", packMs);
  std::printf("  UnpackRunList             %9.1f ms\n", unpackMs);
  // Only the number of runs is compared, not their starts or lengths.
  return back && back->GetRunCount() == static_cast<size_t>(runs) ? 0 : 1;
}
