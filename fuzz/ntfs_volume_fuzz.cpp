// Fuzz target: a small NTFS volume whose MFT area (from cluster 4) holds the
// input, built into a tree on the calling thread and released.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "fuzz/ntfs_fuzz_volume.h"
#include "storage/storage_device.h"
#include "storage/testing/memory_device.h"

// The first byte picks the record size (1 KiB or 4 KiB); the rest is the MFT.
extern "C" int LLVMFuzzerTestNtfsVolume(const uint8_t* data, size_t size) {
  const size_t kMftOffset = 4 * 8 * 512;
  MemoryDevice dev;
  dev.bytes.assign(kMftOffset + 256 * 1024, 0);
  LayOutFuzzNtfsVolume(&dev, 8, data, size);
  NtfsTreeBuildParams params;
  params.partition.m_bySectorsPerCluster = 8;
  CFileSystemNode* root = BuildNtfsTreeMain(&dev, nullptr, params, params.partition);
  FreeFileTree(root);
  return 0;
}

#ifdef LMX_VOLUME_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestNtfsVolume(data, size); }
#endif
