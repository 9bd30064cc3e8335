// A sector device over bytes in memory, for tests; reads beyond its end fail.
#pragma once
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "storage/storage_device.h"

class MemoryDevice : public IStorageDevice {
 public:
  // Sectors of zeros.
  explicit MemoryDevice(uint64_t sectors = 0) : bytes(size_t(sectors) * kSectorSize, 0) {}
  // The bytes, a partial last sector dropped.
  explicit MemoryDevice(std::vector<uint8_t> data) : bytes(std::move(data)) {
    bytes.resize(bytes.size() / kSectorSize * kSectorSize);
  }
  // The bytes, a partial last sector filled up with zeros.
  MemoryDevice(const uint8_t* data, size_t size) : bytes(data, data + size) {
    bytes.resize((size + kSectorSize - 1) / kSectorSize * kSectorSize);
  }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    if (failAll) return FALSE;
    const uint64_t total = GetTotalSectors();
    if (first > total || count > total - first) return FALSE;
    for (uint64_t s : unreadable)
      if (s >= first && s - first < count) return FALSE;
    std::memcpy(buffer, bytes.data() + size_t(first) * kSectorSize, size_t(count) * kSectorSize);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return bytes.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint8_t* Sector(uint64_t s) { return bytes.data() + size_t(s) * kSectorSize; }
  // Copies n bytes to the start of the sector.
  void Write(uint64_t sector, const void* data, size_t n) { std::memcpy(Sector(sector), data, n); }

  std::vector<uint8_t> bytes;
  // Every read fails while set.
  bool failAll = false;
  // A read that touches one of these sectors fails and leaves the buffer as it was.
  std::set<uint64_t> unreadable;
  std::atomic<int> reads{0};  // reads come from the scan's threads at once
};
