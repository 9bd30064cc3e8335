// Files under construction and devices to plant them on, for the tests of the
// analysers' signature checks and size walks.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scan/raw_analyser.h"
#include "storage/testing/memory_device.h"

namespace rawtest {

struct File {
  std::vector<uint8_t> b;
  File& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  File& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  File& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  File& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  File& be16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  File& be32(uint32_t v) { return be16(uint16_t(v >> 16)).be16(uint16_t(v)); }
  File& be64(uint64_t v) { return be32(uint32_t(v >> 32)).be32(uint32_t(v)); }
  File& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  File& bytes(const void* p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  File& fill(size_t n, uint8_t v = 0) {
    b.insert(b.end(), n, v);
    return *this;
  }
  File& to(size_t n, uint8_t v = 0) {  // pad up to offset n
    if (b.size() < n) b.insert(b.end(), n - b.size(), v);
    return *this;
  }
  void put32(size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  void putBE32(size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
  }
  void put(size_t at, const std::string& s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::memcpy(&b[at], s.data(), s.size());
  }
  size_t size() const { return b.size(); }
};

// Remembers the furthest sector any read reached.
class CountingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (count && first + count - 1 > furthest) furthest = first + count - 1;
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  uint64_t furthest = 0;
};

// The file at sector 2 of a device with room behind it.
struct Planted {
  CountingDevice dev;
  CRawFileInfo hit{};
  explicit Planted(const std::vector<uint8_t>& file, uint64_t extraSectors = 8)
      : dev(2 + (file.size() + 511) / 512 + extraSectors) {
    if (!file.empty()) std::memcpy(dev.Sector(2), file.data(), file.size());
    hit.llStartSector = 2;
    hit.dwAnalyserType = 0xFFFF;
  }
};

// The first sector of a file, zero-padded.
inline std::vector<uint8_t> Sector(const File& f) {
  std::vector<uint8_t> s(f.b.begin(), f.b.begin() + (f.b.size() < 512 ? f.b.size() : 512));
  s.resize(512, 0);
  return s;
}

// Match, then size: the size the hit ends with, or ~0 when there is no match,
// ~1 when the walk returned FALSE.
inline uint64_t Carve(IRawFileAnalyser& a, const File& f, uint64_t extraSectors = 8, uint32_t* type = nullptr) {
  Planted p(f.b, extraSectors);
  std::vector<uint8_t> s = Sector(f);
  if (!a.MatchSignature(s.data(), &p.hit)) return ~0ULL;
  if (type) *type = p.hit.dwFileType;
  if (p.hit.llFileSize != 0) return p.hit.llFileSize;
  if (!a.ComputeFileSize(&p.hit, &p.dev)) return ~1ULL;
  if (type) *type = p.hit.dwFileType;
  return p.hit.llFileSize;
}
const uint64_t kNoMatch = ~0ULL;
const uint64_t kNoSize = ~1ULL;

// The analysers of a family that share a signature byte: how many of them
// match the file, and the type and size of the last that did.
struct FamilyAnswer {
  int matched = 0;
  uint32_t type = 0;
  uint64_t size = kNoMatch;
};
template <size_t N>
FamilyAnswer CarveByFamily(IRawFileAnalyser* (&family)[N], const File& f) {
  FamilyAnswer answer;
  for (IRawFileAnalyser* a : family) {
    uint32_t type = 0;
    uint64_t size = Carve(*a, f, 8, &type);
    if (size == kNoMatch) continue;
    ++answer.matched;
    answer.type = type;
    answer.size = size;
  }
  return answer;
}

}  // namespace rawtest
