// What the image tests of the Mac volume readers share: the folder a fixture
// script makes its images in, a device over an image held in memory, and a
// file's content as the saver reads it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/mapping_pairs.h"
#include "platform/testsupport/testsupport.h"
#include "storage/storage_device.h"

namespace imagetree {

// The folder the fixture script tests/fixtures/<script> prints.
inline std::string FixtureFolder(const char* script) {
  const char* src = std::getenv("LMX_SOURCE_DIR");
  std::string out =
      lmxtest::ShellOutput(std::string("bash '") + (src ? src : ".") + "/tests/fixtures/" + script + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Sectors over bytes the test keeps (and may change between reads).
class BorrowedBytesDevice : public IStorageDevice {
 public:
  explicit BorrowedBytesDevice(const std::vector<uint8_t>& b) : m_b(b) {}
  BOOL ReadSectors(uint8_t* out, uint64_t first, uint64_t count) override {
    if (first > GetTotalSectors() || count > GetTotalSectors() - first) return FALSE;
    std::memcpy(out, m_b.data() + first * kSectorSize, size_t(count) * kSectorSize);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_b.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  const std::vector<uint8_t>& m_b;
};

// The content's sha256 as the saver reads it: the bytes held, else the runs
// (a sparse run as zeros); "short" when the runs end before the size.
inline std::string Content(IStorageDevice* dev, CFileNode* n) {
  CExt2FileProperties* p = static_cast<CExt2FileProperties*>(n->m_properties);
  if (p->GetHeldBytes()) return lmxtest::Sha256Hex(p->GetHeldBytes(), p->GetHeldLength());
  uint64_t start = 0;
  int spc = 0;
  n->GetFileSystemInfo(&start, &spc);
  std::vector<uint8_t> bytes;
  std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
  for (DATA_RUN* r = runs ? runs->GetFirstRun() : nullptr; r && bytes.size() < p->m_size; r = runs->GetNextRun()) {
    std::vector<uint8_t> part(size_t(r->count * spc) * kSectorSize);
    if (r->start != kSparseRunStart) dev->ReadSectors(part.data(), start + r->start * spc, r->count * spc);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  if (bytes.size() < p->m_size) return "short";
  bytes.resize(size_t(p->m_size));
  return lmxtest::Sha256Hex(bytes);
}

}  // namespace imagetree
