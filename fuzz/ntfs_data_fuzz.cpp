// The NTFS saver's file-data readers over hostile MFT records: every file of
// a tree built from the input is read as the saver reads it (resident data,
// the $EFS stream, the plain or compressed copy of its runs).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "fuzz/image_fuzz.h"
#include "fuzz/ntfs_fuzz_volume.h"
#include "fuzz/scratch_path.h"
#include "recovery/file_saver.h"
#include "storage/storage_device.h"
#include "storage/testing/memory_device.h"

namespace {

std::string OutputPath() {
  static const std::string path = lmxfuzz::ScratchPath("ntfs-data-fuzz", ".bin");
  return path;
}

void ReadFiles(CFileNode* root, IStorageDevice* device) {
  std::vector<CFileNode*> stack{root};
  std::vector<uint8_t> resident(kNtfsResidentDataBuffer), efs(kNtfsEfsStreamBuffer);
  const std::string out = OutputPath();
  int files = 0;
  while (!stack.empty() && files < 64) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    if (n->IsFileSystemNode() || !n->m_properties || (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY))
      continue;
    ++files;
    uint64_t length = ~0ull;
    if (ReadNtfsResidentData(device, n, &length, resident.data()) && length > resident.size()) __builtin_trap();
    length = ~0ull;
    if (ReadNtfsEfsStream(efs.data(), n, device, &length) && length > efs.size()) __builtin_trap();
    FILE_SAVE_CONTEXT ctx{nullptr, device, 0, 0, false, 0};
    (void)SaveFileData(&ctx, n, out.c_str());
  }
  DeleteFileA(out.c_str());
}

}  // namespace

// The first byte: bit 0 the record size (1 KiB or 4 KiB), bits 1-2 the
// cluster size (1, 2, 8 or 16 sectors: the compressed copy wants 8 at most).
extern "C" int LLVMFuzzerTestNtfsData(const uint8_t* data, size_t size) {
  static const uint8_t kSpc[] = {8, 1, 2, 16};
  const uint8_t spc = size > 0 ? kSpc[(data[0] >> 1) & 3] : 8;
  const size_t kMftOffset = 4 * size_t(spc) * 512;
  MemoryDevice dev;
  // The input runs on past the MFT, so the files' runs can land in it.
  dev.bytes.assign(kMftOffset + (size > 256 * 1024 ? (size + 511) / 512 * 512 : 256 * 1024), 0);
  LayOutFuzzNtfsVolume(&dev, spc, data, size);
  NtfsTreeBuildParams params;
  params.partition.m_bySectorsPerCluster = spc;
  CFileSystemNode* root = BuildNtfsTreeMain(&dev, nullptr, params, params.partition);
  if (root) ReadFiles(root, &dev);
  FreeFileTree(root);
  return 0;
}

#ifdef LMX_NTFS_DATA_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestNtfsData(data, size); }
#endif
