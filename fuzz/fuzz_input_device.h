// A fuzz input read as a disk: whole sectors of the input; when unreadableEvery
// is not 0, every unreadableEvery-th sector cannot be read, so the readers'
// fallbacks run too.
#pragma once
#include <cstring>

#include "storage/storage_device.h"

class FuzzInputDevice : public IStorageDevice {
 public:
  FuzzInputDevice(const uint8_t* data, size_t size, uint64_t unreadableEvery)
      : m_data(data), m_sectors(size / kSectorSize), m_unreadableEvery(unreadableEvery) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (m_unreadableEvery)
      for (uint64_t s = first; s < first + count && s < m_sectors; ++s)
        if (s % m_unreadableEvery == m_unreadableEvery - 1) return FALSE;
    if (first > m_sectors || count > m_sectors - first) return FALSE;
    std::memcpy(buffer, m_data + first * kSectorSize, static_cast<size_t>(count * kSectorSize));
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  const uint8_t* m_data;
  uint64_t m_sectors;
  uint64_t m_unreadableEvery;
};

// The same input read as a sparse image file reads: a request that is all
// zeros is a hole when read beside (no sector is unreadable).
class FuzzHoleyInputDevice : public FuzzInputDevice {
 public:
  FuzzHoleyInputDevice(const uint8_t* data, size_t size) : FuzzInputDevice(data, size, 0), m_bytes(data) {}
  bool ReadsBeside() override { return true; }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (!ReadSectors(buffer, first, count)) return kTriedNot;
    const uint8_t* p = m_bytes + first * kSectorSize;
    for (size_t i = 0; i < count * kSectorSize; ++i)
      if (p[i]) return kTriedRead;
    return kTriedHole;
  }

 private:
  const uint8_t* m_bytes;
};
