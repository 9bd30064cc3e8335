// The recovery-state store's read path and every tree Load over a damaged or
// hostile state file: a load ends with the tree or with the store's exception.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_stream.h"
#include "fuzz/recovery_fuzz.h"
#include "recovery/rsdata.h"

namespace {

const GUID kTreeSection = {0x7EEE0001u, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kOtherSection = {0x7EEE0002u, 0x0506, 0x0708, {8, 7, 6, 5, 4, 3, 2, 1}};

std::string ScratchPath() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/tmp/lmx-state-fuzz-%d.rdf", int(getpid()));
  return buf;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Every node once and every run list walked, then freed.
void TouchAndFree(CFileNode* root) {
  if (!root) return;
  std::vector<CFileNode*> stack{root};
  size_t visited = 0;
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    if (++visited > (1u << 22)) __builtin_trap();
    IFileProperties* p = n->m_properties;
    (void)std::strlen(p->GetName() ? p->GetName() : "");
    IDataRunList* runs = p->GetDataRunList();
    if (runs) {
      size_t k = 0;
      for (DATA_RUN* r = runs->GetFirstRun(); r && ++k < (1u << 22); r = runs->GetNextRun()) (void)r->count;
      delete runs;
    }
    if (n->IsFileSystemNode()) (void)static_cast<CFileSystemNode*>(n)->GetLabel();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  }
  FreeFileTree(root);
}

void LoadFrom(IRSData* s) {
  try {
    TouchAndFree(treestream::LoadTree(s));
  } catch (const IRSException&) {
  }
}

void ThroughTheStore(const uint8_t* data, size_t size) {
  static const std::string path = ScratchPath();
  if (!WriteBytes(path, data, size)) return;
  CRSDataEx r(RS_MODE_READ);
  if (!r.Open(path.c_str(), false)) return;
  try {
    RSFileHeader h;
    if (r.ReadHeader(&h)) {
      (void)r.GetVersion();
      char text[128];
      r.GetDescription(text, sizeof text);
      r.GetDescription(text, 1);
    }
    (void)r.IsValid();
  } catch (const IRSException&) {
  }
  try {
    if (r.BeginSection(kTreeSection) == 1) {
      (void)r.GetSectionLength();
      LoadFrom(&r);
      r.EndSection();
    }
  } catch (const IRSException&) {
  }
  // A second section read in pieces of every size.
  try {
    if (r.BeginSection(kOtherSection) == 1) {
      uint8_t buf[5000];
      for (uint32_t n = 1; n < 5000; n = n * 3 + 1) r.Read(buf, n);
      r.EndSection();
    }
  } catch (const IRSException&) {
  }
  r.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestState(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    MemoryRSData s(std::vector<uint8_t>(data + 1, data + size));
    LoadFrom(&s);
  } else {
    ThroughTheStore(data + 1, size - 1);
  }
  return 0;
}

#ifdef LMX_STATE_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestState(data, size); }
#endif
