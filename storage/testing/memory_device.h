// A sector device over bytes in memory, for tests; reads beyond its end fail.
#pragma once
#include <atomic>
#include <cstring>
#include <vector>

#include "storage/storage_device.h"

class MemoryDevice : public IStorageDevice {
 public:
  explicit MemoryDevice(uint64_t sectors) : bytes(size_t(sectors) * 512, 0) {}
  explicit MemoryDevice(std::vector<uint8_t> data) : bytes(std::move(data)) { bytes.resize(bytes.size() / 512 * 512); }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    if (failAll) return FALSE;
    uint64_t total = bytes.size() / 512;
    if (first >= total || count > total - first) return FALSE;
    std::memcpy(buffer, &bytes[size_t(first) * 512], size_t(count) * 512);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return bytes.size() / 512; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint8_t* Sector(uint64_t s) { return &bytes[size_t(s) * 512]; }
  std::vector<uint8_t> bytes;
  bool failAll = false;
  std::atomic<int> reads{0};  // reads come from the scan's threads at once
};
