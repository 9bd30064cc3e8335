// The full save and the load of a recovered-file tree through a real state
// file: the save runs when the file-select page takes a new tree, so the user
// waits for it.
//   state_tree_bench [folders [files per folder]]   default: 100 x 999 (100,000 nodes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "platform/win32.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// The shape of file_tree_bench's tree, with carved-file properties: the plain
// holder stores nothing and is only the root's.
CRAWFileProperties* Props(const std::string& name, bool folder, uint64_t start, uint64_t size) {
  CRAWFileProperties* p = NewRawFileProperties();
  p->SetName(name.c_str());
  if (folder) {
    p->SetDataExtent(~0ull, 0);
    p->m_attributes = FILE_ATTR_DIRECTORY;
  } else {
    p->SetDataExtent(start, size);
    p->m_attributes = FILE_ATTR_ARCHIVE;
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 100;
  const int files = argc > 2 ? std::atoi(argv[2]) : 999;

  CFileSystemNode* root = NewFileSystemNode();
  MY_FILE_PROPERTIES rec{};
  std::snprintf(rec.name, sizeof rec.name, "Root");
  rec.nameLength = 4;
  rec.attributes = FILE_ATTR_DIRECTORY;
  root->m_properties = CPlainFileProperties::Create(&rec);
  uint64_t sector = 64;
  for (int d = 0; d < folders; ++d) {
    CFileNode* dir = NewFileNode();
    dir->m_properties = Props("Folder " + std::to_string(d), true, 0, 0);
    root->AddChild(dir);
    for (int f = 0; f < files; ++f) {
      CFileNode* n = NewFileNode();
      const uint64_t size = 1000 + uint64_t(f) * 37;
      n->m_properties = Props("FILE" + std::to_string(f) + ".JPG", false, sector, size);
      sector += (size + 511) / 512;
      dir->AddChild(n);
    }
  }
  const double nodes = 1.0 + folders + double(folders) * files;
  std::printf("state file of a tree of %.0f nodes (%d folders x %d files)\n", nodes, folders, files);

  char dir[MAX_PATH], path[MAX_PATH + 64];
  if (!GetTempPathA(sizeof dir, dir)) return 1;
  std::snprintf(path, sizeof path, "%slmx-state-bench-%u.rdf", dir, unsigned(GetCurrentProcessId()));
  auto t = Clock::now();
  {
    CRSDataEx w(RS_MODE_WRITE);
    if (!w.Open(path, true)) return 1;
    w.SetVersion(0);
    SaveFileTree(&w, root, nullptr);
    w.SetVersion(2);
    w.Close();
  }
  const double save = Ms(t);
  FILE* f = std::fopen(path, "rb");
  long bytes = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    bytes = std::ftell(f);
    std::fclose(f);
  }
  std::printf("  save   %9.1f ms  %10.0f nodes/s\n", save, nodes / (save / 1000));
  std::printf("  file   %9ld bytes (%.1f bytes/node)\n", bytes, bytes / nodes);
  FreeFileTree(root);

  t = Clock::now();
  CFileSystemNode* back = nullptr;
  {
    CRSDataEx r(RS_MODE_READ);
    if (!r.Open(path, false)) return 1;
    back = LoadFileTree(&r, nullptr);
    r.Close();
  }
  const double load = Ms(t);
  std::printf("  load   %9.1f ms  %10.0f nodes/s\n", load, nodes / (load / 1000));
  FreeLoadedFileTree(back);
  std::remove(path);
  return back ? 0 : 1;
}
