// A large disk of zeros with volumes copied in at chosen sectors, and a
// callback that keeps the found partitions, for the lost-partition tests.
#pragma once
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "scan/lost_partition_callback.h"
#include "storage/storage_device.h"

namespace losttest {

// A fixture file's bytes, read in one go.
inline std::vector<uint8_t> LoadFixture(const std::string& name) {
  std::ifstream f(lmxtest::FixturePath(name), std::ios::binary | std::ios::ate);
  std::vector<uint8_t> out;
  if (!f) return out;
  out.resize(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) out.clear();
  return out;
}

class SparseDisk : public IStorageDevice {
 public:
  explicit SparseDisk(uint64_t sectors) : m_sectors(sectors) {}
  // Copies whole sectors of bytes to start (later pieces win where they overlap).
  void Put(uint64_t start, const std::vector<uint8_t>& bytes) {
    for (size_t off = 0; off < bytes.size(); off += kSectorSize) {
      std::vector<uint8_t> s(kSectorSize, 0);
      std::memcpy(s.data(), bytes.data() + off, std::min<size_t>(kSectorSize, bytes.size() - off));
      m_data[start + off / kSectorSize] = std::move(s);
    }
  }
  uint8_t* Sector(uint64_t s) {
    auto& v = m_data[s];
    if (v.empty()) v.assign(kSectorSize, 0);
    return v.data();
  }
  void Erase(uint64_t s) { m_data.erase(s); }
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    sectorsRead += count;
    if (first >= m_sectors || count > m_sectors - first) return FALSE;
    for (uint64_t i = 0; i < count; ++i) {
      if (unreadable.count(first + i)) return FALSE;
      auto it = m_data.find(first + i);
      if (it == m_data.end()) std::memset(buffer + i * kSectorSize, 0, kSectorSize);
      else std::memcpy(buffer + i * kSectorSize, it->second.data(), kSectorSize);
    }
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  std::set<uint64_t> unreadable;
  uint64_t reads = 0, sectorsRead = 0;

 private:
  uint64_t m_sectors;
  std::map<uint64_t, std::vector<uint8_t>> m_data;
};

// Keeps a copy of every found partition and owns their windows; cancels once
// cancelAfter candidates have been stepped (0: never).
class KeepingCallback : public IPartitionSearchCallback {
 public:
  ~KeepingCallback() override {
    for (LOST_PARTITION_INFO& i : found) delete i.pDevice;
  }
  int PumpMessages() override { return 0; }
  void StepIt() override { ++steps; }
  BOOL IsCancelled() override { return cancelAfter && steps >= cancelAfter; }
  void SetStep(int s) override { step = s; }
  void DeltaPos() override {}
  void SetRange(uint64_t s, uint64_t e) override {
    rangeStart = s;
    rangeEnd = e;
  }
  void SetPos(uint64_t) override {}
  void AddFoundPartition(const LOST_PARTITION_INFO* info) override {
    LOST_PARTITION_INFO copy;
    std::memcpy(&copy, info, sizeof copy);
    found.push_back(copy);
  }
  const LOST_PARTITION_INFO* At(uint64_t start) const {
    for (const LOST_PARTITION_INFO& i : found)
      if (i.llStartSector == start) return &i;
    return nullptr;
  }
  // Packed records side by side: their 64-bit fields may be misaligned, so
  // the tests hand gtest copies of them (its macros bind references).
  std::vector<LOST_PARTITION_INFO> found;
  uint64_t steps = 0, cancelAfter = 0, rangeStart = 0, rangeEnd = 0;
  int step = 0;
};

}  // namespace losttest
