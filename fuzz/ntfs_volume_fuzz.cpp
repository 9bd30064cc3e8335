// Fuzz target: a small NTFS volume whose MFT area (from cluster 4) holds the
// input, built into a tree on the calling thread and released.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/ntfs/tests/memory_device.h"
#include "storage/storage_device.h"

// The first byte picks the record size (1 KiB or 4 KiB); the rest is the MFT.
extern "C" int LLVMFuzzerTestNtfsVolume(const uint8_t* data, size_t size) {
  const size_t kMftOffset = 4 * 8 * 512;
  MemoryDevice dev;
  dev.bytes.assign(kMftOffset + 256 * 1024, 0);
  uint8_t* b = dev.bytes.data();
  std::memcpy(b + 3, "NTFS    ", 8);
  b[0x0C] = 0x02;
  b[0x0D] = 8;
  uint64_t total = dev.bytes.size() / 512 - 1, mft = 4, mirr = 40;
  std::memcpy(b + 0x28, &total, 8);
  std::memcpy(b + 0x30, &mft, 8);
  std::memcpy(b + 0x38, &mirr, 8);
  b[0x40] = (size > 0 && (data[0] & 1)) ? 0xF4 : 0xF6;
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  if (size > 1) {
    size_t n = size - 1 < dev.bytes.size() - kMftOffset ? size - 1 : dev.bytes.size() - kMftOffset;
    std::memcpy(b + kMftOffset, data + 1, n);
  }
  NtfsTreeBuildParams params;
  params.partition.m_bySectorsPerCluster = 8;
  CFileSystemNode* root = BuildNtfsTreeMain(&dev, nullptr, params, params.partition);
  FreeFileTree(root);
  return 0;
}

#ifdef LMX_VOLUME_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestNtfsVolume(data, size); }
#endif
