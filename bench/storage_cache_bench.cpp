// The read-window cache under the scan's access pattern: windows of 1000
// sectors loaded one after another, and many small reads per 1000-sector block
// served from the window. Prints inner requests and throughput.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "storage/partition_device.h"
#include "storage/testing/memory_device.h"

namespace {
class CountingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    ++requests;
    sectors += count;
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  uint64_t requests = 0, sectors = 0;
};
}  // namespace

int main() {
  const uint64_t kSectors = 200000;  // about 100 MB
  CountingDevice inner(kSectors);
  for (size_t i = 0; i < inner.bytes.size(); i += 4096) inner.bytes[i] = uint8_t(i >> 12);
  CStorageDeviceWithCache cache(&inner);
  cache.SetBlockSize(1000);
  std::vector<uint8_t> buf(8 * 512);
  auto t0 = std::chrono::steady_clock::now();
  uint64_t smallReads = 0, sum = 0;
  for (uint32_t w = 0; cache.IsValidBlock(w); ++w) {
    cache.LoadBlock(w);
    uint64_t s = uint64_t(w) * 1000, e = s + 1000 < kSectors ? s + 1000 : kSectors;
    // Per block, every controller looks at every sector, a few sectors at a time.
    for (int controller = 0; controller < 4; ++controller)
      for (uint64_t at = s; at < e; at += 8) {
        uint64_t n = e - at < 8 ? e - at : 8;
        cache.ReadSectors(buf.data(), at, n);
        sum += buf[0];
        ++smallReads;
      }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("cache: %llu sectors, %llu small reads, %llu inner requests (%llu sectors), %.3f s, %.1f MB/s scanned (checksum %llu)\n",
              (unsigned long long)kSectors, (unsigned long long)smallReads, (unsigned long long)inner.requests,
              (unsigned long long)inner.sectors, secs, kSectors * 512.0 / 1e6 / secs, (unsigned long long)sum);
  return 0;
}
