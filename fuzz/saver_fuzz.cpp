// The saver's compressed-file path over hostile run lists and hostile
// compression-unit bytes, and the LZNT1 chunk decoder with small outputs.
#include <cstring>
#include <vector>

#include "filesystem/data_run_list.h"
#include "fuzz/recovery_fuzz.h"
#include "recovery/file_saver.h"
#include "recovery/lznt1.h"
#include "recovery/ntfs_special_data.h"
#include "storage/storage_device.h"
#include "storage/testing/memory_device.h"

namespace {

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The bytes as one chunk stream, decoded chunk by chunk into rooms of every size.
void DecodeChunks(const uint8_t* data, size_t size, size_t room) {
  std::vector<uint8_t> out(room ? room : 1);
  for (size_t at = 0; at + 2 <= size;) {
    uint16_t header = uint16_t(data[at] | data[at + 1] << 8);
    size_t n = DecompressLznt1Chunk(header, data + at + 2, size - at - 2, out.data(), room);
    if (n > room || n > kLznt1ChunkSize) __builtin_trap();
    at += Lznt1ChunkTotalSize(header);
  }
}

}  // namespace

// Layout: u32 file size (cut to 256 KiB), u8 cluster size, u8 run count, then
// per run u32 start (all ones: sparse) and u32 count, then the device's bytes.
extern "C" int LLVMFuzzerTestSaver(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint64_t fileSize = Get32(data) & 0x3FFFF;
  static const int kSpc[] = {1, 2, 4, 8, 16, 0, 3};
  const int spc = kSpc[data[4] % (sizeof kSpc / sizeof kSpc[0])];
  const unsigned runCount = data[5] % 40;
  size_t at = 6;
  CNoneResidentNTFSDataRunList runs;
  for (unsigned i = 0; i < runCount && at + 8 <= size; ++i, at += 8) {
    uint32_t start = Get32(data + at), count = Get32(data + at + 4);
    runs.AddRun(new DATA_RUN{start == 0xFFFFFFFFu ? kSparseRunStart : start, count});
  }
  MemoryDevice dev(data + at, size - at);
  FILE_SAVE_CONTEXT ctx{nullptr, &dev, 0, spc, false, 0};
  HANDLE out = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    (void)CopyCompressedRuns(&ctx, out, &runs, fileSize);
    CloseHandle(out);
  }
  static const size_t kRooms[] = {0, 1, 3, 17, 4095, 4096};
  DecodeChunks(data + at, size - at, kRooms[data[4] % (sizeof kRooms / sizeof kRooms[0])]);
  return 0;
}

#ifdef LMX_SAVER_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestSaver(data, size); }
#endif
