// Devices and a scan runner for the tests of the whole-disk scan.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"
#include "storage/testing/memory_device.h"

namespace scantest {

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline std::vector<uint8_t> LoadFixture(const std::string& name) { return ReadWhole(lmxtest::FixturePath(name)); }

// At the top of a test that reads fixture images: skips it, or fails it
// under CI, naming the first image that is missing (it would read as no bytes).
#define SCAN_NEEDS_FIXTURES(...)                                                                     \
  do {                                                                                               \
    for (const char* fixture_ : {__VA_ARGS__})                                                       \
      if (!lmxtest::FixtureExists(fixture_)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture ") + fixture_); \
  } while (0)

// Places the bytes at sector `at` of a device of `sectors` sectors.
inline void PlaceAt(std::vector<uint8_t>& disk, uint64_t at, const std::vector<uint8_t>& bytes) {
  size_t off = static_cast<size_t>(at) * 512;
  if (disk.size() < off + bytes.size()) disk.resize(off + bytes.size());
  if (!bytes.empty()) std::memcpy(disk.data() + off, bytes.data(), bytes.size());
}

// Found partitions of one scan, deleted with it.
struct ScanResult {
  SearchedPartitionList found;
  alignas(8) SearchStats stats{};
  ScanResult() = default;
  ScanResult(const ScanResult&) = delete;
  ScanResult& operator=(const ScanResult&) = delete;
  ScanResult(ScanResult&& o) noexcept : found(std::move(o.found)), stats(o.stats) { o.found.clear(); }
  ~ScanResult() {
    for (CSearchedPartitionInfo* p : found) delete p;
  }
};

// Steps 2 to 5 of a complete-recovery scan with the given collectors.
inline ScanResult RunScan(IStorageDevice* device, const SearchControllerList& controllers,
                          CRawFileInfoContainer* hits = nullptr, bool rank = true) {
  ScanResult r;
  SetControllersResultTarget(controllers, hits);
  {
    CIntelligentSearchController driver;
    driver.SetDevice(device);
    for (IFileSystemSearchController* c : controllers) driver.AddController(c);
    driver.Search(nullptr);
    r.stats = driver.Stats();
  }
  for (IFileSystemSearchController* c : controllers) c->CollectPartitions(r.found);
  if (rank) {
    RankSearchedPartitions(r.found);
    SortSearchedPartitionsByRank(r.found);
    PickSuggestedPartitions(r.found, device->GetTotalSectors());
  }
  return r;
}

// The three file-system collectors, FAT first, as the wizard creates them.
struct Collectors {
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  SearchControllerList List() { return {&fat, &ntfs, &ext2}; }
};

inline bool HasTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace scantest
