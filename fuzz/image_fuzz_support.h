// What the image readers' fuzz targets share: an opener that hands out the
// input once and then small raw files, and reads spread over a device.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/images/virtual_disk.h"

class FuzzImageOpener : public IImageFileOpener {
 public:
  FuzzImageOpener(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  std::unique_ptr<IImageBytes> OpenFile(const std::string&) override {
    // The input itself once (a parent or extent of the same format), then a
    // small raw file, so that a chain ends.
    if (m_opened++ == 0)
      return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(std::vector<uint8_t>(m_data, m_data + m_size)));
    if (m_opened > 8) return nullptr;
    return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(std::vector<uint8_t>(4096, 0x5A)));
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  int m_opened = 0;
};

// Every sector of a device up to wholeBelow sectors, else its ends and
// fifteen stretches between; then a read past the end, which is refused.
inline void ReadAroundImage(IStorageDevice* d, uint64_t wholeBelow) {
  const uint64_t total = d->GetTotalSectors();
  std::vector<uint8_t> buf(64 * 512);
  auto read = [&](uint64_t first, uint64_t count) {
    if (first >= total) return;
    if (count > total - first) count = total - first;
    d->ReadSectors(buf.data(), first, count);
  };
  if (total <= wholeBelow) {
    for (uint64_t s = 0; s < total; s += 61) read(s, 61);
  } else {
    read(0, 64);
    for (uint64_t k = 1; k < 16; ++k) read(total / 16 * k - 7, 17);
    read(total - 8, 8);
  }
  d->ReadSectors(buf.data(), total, 1);
}
