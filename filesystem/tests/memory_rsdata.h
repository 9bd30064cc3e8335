// An in-memory recovery-state stream for tests: one section, writes append,
// reads consume, and a read past the end throws like the store does.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "filesystem/irsdata.h"

// Writes go to the end and reads start at pos, so an object can be saved and then loaded from the
// same instance without rewinding. Sections don't move pos; a second load goes on where the first
// stopped.
class MemoryRSData : public IRSData {
 public:
  std::vector<uint8_t> bytes;
  size_t pos = 0;

  MemoryRSData() {}
  explicit MemoryRSData(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  const std::vector<uint8_t>& Bytes() const { return bytes; }
  size_t Position() const { return pos; }
  size_t Remaining() const { return bytes.size() - pos; }

  bool IsValid() override { return true; }
  bool Open(const char*, bool) override { return true; }
  int Close() override { return 0; }
  bool WriteHeader(const RSFileHeader*) override { return true; }
  bool ReadHeader(RSFileHeader*) override { return true; }
  int GetVersion() override { return 0; }
  bool SetVersion(int) override { return true; }
  bool SetDescription(const char*) override { return true; }
  bool GetDescription(char* b, int n) override {
    if (b && n > 0) b[0] = 0;
    return true;
  }
  int BeginSection(const GUID&) override { return 0; }
  int EndSection() override { return 0; }
  // The whole length written, whatever has been read; Remaining() gives the rest.
  uint32_t GetSectionLength() override { return static_cast<uint32_t>(bytes.size()); }
  void Read(void* b, uint32_t n) override {
    // Subtracting keeps the test from wrapping for a large n. It throws before anything is copied,
    // so pos stays put.
    if (n > bytes.size() - pos) throw CRSException(RS_ERR_SHORT_READ);
    if (n) std::memcpy(b, bytes.data() + pos, n);
    pos += n;
  }
  void Write(const void* b, uint32_t n) override {
    const size_t at = bytes.size();
    bytes.resize(at + n);
    // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(bytes.data() + at, b, n);
  }
};
