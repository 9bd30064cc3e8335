// The RAW search against a plain read of the same device, on two images of
// about 1 GiB each (a 128 MiB pattern repeated): (1) the carving fixture image
// padded with zeros, dense with files of every format, so the size walks in
// the ring weigh much; (2) random data, text and zero runs with no file in
// them, so the figure is the per-sector signature pass alone. Each is read
// (a) sequentially through the read-window cache in windows of 1000 sectors
// and (b) by the RAW search with every built-in type id. Prints both rates and their
// ratio, hits per GiB, hits sized in the ring against those left for the
// tree, the peak memory, and the time to size every member header of a tar
// of 5,000 small files (each a hit sized to the archive's end).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/raw/tar_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/testing/raw_scan_loop.h"
#include "storage/partition_device.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

// A device of `repeat` copies of one pattern.
class RepeatDevice : public IStorageDevice {
 public:
  RepeatDevice(std::vector<uint8_t> pattern, uint64_t repeat) : m_pattern(std::move(pattern)), m_repeat(repeat) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    uint64_t per = m_pattern.size() / 512;
    if (first >= per * m_repeat || count > per * m_repeat - first) return FALSE;
    while (count > 0) {
      uint64_t at = first % per, n = per - at < count ? per - at : count;
      std::memcpy(buffer, &m_pattern[at * 512], size_t(n) * 512);
      buffer += n * 512;
      first += n;
      count -= n;
    }
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_pattern.size() / 512 * m_repeat; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  std::vector<uint8_t> m_pattern;
  uint64_t m_repeat;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  std::fseek(f, 0, SEEK_END);
  b.resize(size_t(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  std::fclose(f);
  return b;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void TarHeader(std::vector<uint8_t>& tar, const std::string& name, size_t size) {
  size_t at = tar.size();
  tar.resize(at + 512, 0);
  std::memcpy(&tar[at], name.data(), name.size());
  std::snprintf(reinterpret_cast<char*>(&tar[at + 124]), 12, "%011zo", size);
  std::memcpy(&tar[at + 257], "ustar", 6);
}

// (a) the device read once, window after window, into a block buffer; (b)
// the RAW search with every built-in type. Prints the rates and their ratio.
void Measure(const char* label, std::vector<uint8_t> pattern) {
  RepeatDevice device(std::move(pattern), 8);
  const double mb = device.GetTotalSectors() * 512.0 / 1e6;
  const double gib = device.GetTotalSectors() * 512.0 / (1u << 30);

  auto t0 = std::chrono::steady_clock::now();
  {
    CStorageDeviceWithCache cache(&device);
    cache.SetBlockSize(1000);
    std::vector<uint8_t> block(1000 * 512);
    uint64_t total = cache.GetTotalSectors(), sum = 0;
    for (uint64_t i = 0; i * 1000 < total; ++i) {
      cache.LoadBlock(uint32_t(i));
      uint64_t n = total - i * 1000 < 1000 ? total - i * 1000 : 1000;
      cache.ReadSectors(block.data(), i * 1000, n);
      sum += block[0];
    }
    if (sum == 1) std::printf(" ");
  }
  double readSecs = Seconds(t0);

  ResetScanSettingsForTests();
  CRAWSearchController search;
  CRawFileInfoContainer hits;
  t0 = std::chrono::steady_clock::now();
  lmxtest::RunRawSearch(&search, &device, &hits);
  double searchSecs = Seconds(t0);
  size_t sized = 0;
  for (CRawFileInfo* h : hits.Hits()) sized += h->llFileSize != 0;

  std::printf("raw search%s: %.0f MB image; read %.1f MB/s, RAW search %.1f MB/s, ratio %.2f (goal >= 0.9)\n", label,
              mb, mb / readSecs, mb / searchSecs, readSecs / searchSecs);
  std::printf("raw search%s: %.0f hits per GiB; %zu sized in the ring, %zu left for the tree\n", label,
              double(hits.GetCount()) / gib, sized, size_t(hits.GetCount()) - sized);
}

}  // namespace

int main() {
  // (1) The carving fixture image, padded with zeros to 128 MiB.
  std::vector<uint8_t> pattern;
  const char* dir = std::getenv("LMX_FIXTURE_DIR");
  if (dir) pattern = ReadFile(std::string(dir) + "/carve-raw.img");
  if (pattern.empty()) std::printf("raw search: no carving fixture image; zeros only\n");
  pattern.resize(128u << 20, 0);
  Measure("", std::move(pattern));

  // (2) 64 MiB of random data, 32 MiB of text lines, 32 MiB of zeros.
  pattern.clear();
  std::mt19937_64 rng(7);
  while (pattern.size() < (64u << 20)) pattern.push_back(uint8_t(rng()));
  for (uint64_t n = 0; pattern.size() < (96u << 20); ++n) {
    char line[32];
    int k = std::snprintf(line, sizeof line, "line %012llu\n", (unsigned long long)n);
    pattern.insert(pattern.end(), line, line + k);
  }
  pattern.resize(128u << 20, 0);
  Measure(", no files", std::move(pattern));

  // A tar of 5,000 small files: every member header is a hit of its own.
  std::vector<uint8_t> tar;
  for (int i = 0; i < 5000; ++i) {
    TarHeader(tar, "f" + std::to_string(i), 100);
    tar.resize(tar.size() + 512, 'x');
  }
  tar.resize(tar.size() + 1024, 0);
  MemoryDevice tarDevice(tar);
  FileTARAnalyser analyser;
  auto t0 = std::chrono::steady_clock::now();
  uint64_t check = 0;
  for (uint64_t s = 0; s < tarDevice.GetTotalSectors(); s += 2) {
    CRawFileInfo hit{};
    hit.llStartSector = s;
    analyser.ComputeFileSize(&hit, &tarDevice);
    check += hit.llFileSize;
  }
  std::printf("raw search: sizing 5000 nested tar hits took %.3f s (sum %llu)\n", Seconds(t0),
              (unsigned long long)check);

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("raw search: peak memory %.0f MB (of which a 128 MiB pattern)\n", ru.ru_maxrss / 1024.0);
  return 0;
}
