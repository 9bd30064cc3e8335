// Test devices: sectors in memory, or an image file read through stdio.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage/storage_device.h"

// Serves 512-byte sectors to tests without a real disk, either from a vector that the test fills
// directly or from an image file opened for reading in the constructor. Both devices check the
// whole range first and refuse it if it runs past the end, so no read is cut short silently.
class MemoryDevice : public IStorageDevice {
 public:
  std::vector<uint8_t> bytes;
  int reads = 0;
  explicit MemoryDevice(size_t sectors = 0) : bytes(sectors * 512, 0) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Counted before the range check, so refused reads count too and 0 proves the device was not
    // asked.
    ++reads;
    uint64_t total = bytes.size() / 512;
    // Subtracting avoids a wrap in first + count: with 64 sectors, 62 and 2 pass, 62 and 6 do not.
    if (first > total || count > total - first) return FALSE;
    std::memcpy(buffer, bytes.data() + first * 512, static_cast<size_t>(count * 512));
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return bytes.size() / 512; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint8_t* Sector(uint64_t s) { return bytes.data() + s * 512; }
};

class FileImageDevice : public IStorageDevice {
 public:
  explicit FileImageDevice(const std::string& path) { m_f = std::fopen(path.c_str(), "rb"); }
  ~FileImageDevice() override {
    if (m_f) std::fclose(m_f);
  }
  bool IsOpen() const { return m_f != nullptr; }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (!m_f) return FALSE;
    if (first > GetTotalSectors() || count > GetTotalSectors() - first) return FALSE;
    // The seek must follow the range check, because GetTotalSectors leaves the position at the end
    // of the file.
    if (fseeko64(m_f, static_cast<off64_t>(first * 512), SEEK_SET) != 0) return FALSE;
    size_t n = static_cast<size_t>(count * 512);
    return std::fread(buffer, 1, n, m_f) == n ? TRUE : FALSE;
  }
  uint64_t GetTotalSectors() override {
    if (!m_f) return 0;
    fseeko64(m_f, 0, SEEK_END);
    return static_cast<uint64_t>(ftello64(m_f)) / 512;
  }
  BOOL Open() override { return m_f != nullptr; }
  BOOL Close() override { return TRUE; }

 private:
  FILE* m_f = nullptr;
};
