// Runs the RAW search over a device the way the whole-disk scan drives its
// collectors, and sizes what the scan left unsized on the device itself, as
// the RAW tree does.
#pragma once
#include <cstdint>
#include <functional>

#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "storage/partition_device.h"
#include "storage/scan_settings.h"

namespace lmxtest {

// Blocks of 1000 sectors through a read-window cache: device, block size,
// begin, every block in order, end. skipBlock(i) true keeps block i from the
// collector, as when an earlier collector threw on it.
inline SearchStats RunRawSearch(IFileSystemSearchController* c, IStorageDevice* device, CRawFileInfoContainer* hits,
                                const std::function<bool(uint64_t)>& skipBlock = nullptr) {
  SearchStats stats{};
  CStorageDeviceWithCache cache(device);
  cache.SetBlockSize(1000);
  c->SetResultTarget(hits);
  c->SetDevice(&cache);
  c->SetBlockSectors(1000);
  c->BeginSearch();
  uint64_t total = cache.GetTotalSectors();
  uint64_t blocks = (total + 999) / 1000;
  for (uint64_t i = 0; i < blocks; ++i) {
    for (int k = 0; k < 8; ++k)
      if (k != 2 && k != 4 && k != 5) stats.BlockCounters[k] = 0;
    cache.LoadBlock(uint32_t(i));
    uint64_t first = i * 1000;
    uint64_t count = total - first < 1000 ? total - first : 1000;
    if (skipBlock && skipBlock(i)) continue;
    c->AnalyzeBlock(first, count, &stats);
  }
  c->EndSearch();
  return stats;
}

// The hits still without a size asked again on the device, their size
// capped at the maximum; each analyser found as the tree finds it.
inline void SizeLeftOnDevice(CRawFileInfoContainer* hits, IStorageDevice* device) {
  uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
  uint64_t total = device->GetTotalSectors();
  RawSizingScope sizing;
  for (CRawFileInfo* h : hits->Hits()) {
    if (h->llFileSize == 0) {
      IRawFileAnalyser* a = FindMatchingAnalyser(*GetRawFileAnalyserList(), h, device);
      if (!a) continue;
      try {
        a->ComputeFileSize(h, device);
      } catch (...) {
        h->llFileSize = 0;
      }
      if (h->llFileSize > max) h->llFileSize = max;
    }
    uint64_t room = h->llStartSector < total ? (total - h->llStartSector) * 512 : 0;
    if (h->llFileSize > room) h->llFileSize = room;
  }
}

}  // namespace lmxtest
