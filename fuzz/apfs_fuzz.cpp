/*
 * Turns the fuzzer's bytes into a block device held in memory, runs volume recognition on it, then
 * builds a file tree from it twice, each tree handed to WalkAndFree before the next is built. The
 * converter from whole images writes the same record layout that the device reads, so its output
 * serves directly as an input; a change to one side needs the same change on the other.
 */
#include "fuzz/apfs_fuzz.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "filesystem/apfs/apfs_tree_builder.h"
#include "fuzz/walk_tree.h"
#include "storage/apfs_container.h"
#include "storage/le_bytes.h"
#include "storage/volume_recognition.h"

using fuzzwalk::WalkAndFree;

namespace {
const size_t kBlock = 4096;
// Most blocks the sparse device spans (a 512 MiB container).
const uint32_t kMaxBlocks = 1u << 17;

class SparseBlockDevice : public IStorageDevice {
 public:
  SparseBlockDevice(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 4 + kBlock <= size; at += 4 + kBlock) {
      const uint32_t raw = lebytes::Le32(data + at);
      // Any 31-bit number is folded into the span: 131073 becomes block 1. When two records land
      // on the same block, the later one replaces the earlier.
      const uint32_t block = (raw & 0x7FFFFFFFu) % kMaxBlocks;
      std::vector<uint8_t>& b = m_blocks[block];
      b.assign(data + at + 4, data + at + 4 + kBlock);
      if (!(raw & 0x80000000u)) {
        const uint64_t sum = ApfsFletcher64(b.data(), b.size());
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(sum >> (8 * i));
      }
      // One past the highest block given, so a lone record for block 5 makes a device of six
      // blocks.
      m_count = std::max<uint64_t>(m_count, block + 1);
    }
  }
  BOOL ReadSectors(uint8_t* out, uint64_t first, uint64_t count) override {
    // Comparing by subtraction avoids an overflow in first + count; the first test keeps the
    // subtraction from wrapping.
    if (first > GetTotalSectors() || count > GetTotalSectors() - first) return FALSE;
    for (uint64_t s = first; s < first + count; ++s) {
      auto it = m_blocks.find(s / (kBlock / kSectorSize));
      uint8_t* to = out + (s - first) * kSectorSize;
      if (it == m_blocks.end())
        std::memset(to, 0, kSectorSize);
      else
        std::memcpy(to, it->second.data() + (s % (kBlock / kSectorSize)) * kSectorSize, kSectorSize);
    }
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_count * (kBlock / kSectorSize); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  std::map<uint64_t, std::vector<uint8_t>> m_blocks;
  uint64_t m_count = 0;
};
}  // namespace

std::vector<uint8_t> ApfsFuzzInputOf(const std::vector<uint8_t>& image) {
  // Objects first, file contents after: the mutations fall mostly on what comes first.
  std::vector<uint8_t> objects, contents;
  // A partial block at the end of the image is dropped, as is everything from kMaxBlocks on, which
  // the device would fold onto lower blocks.
  for (size_t b = 0; (b + 1) * kBlock <= image.size() && b < kMaxBlocks; ++b) {
    const uint8_t* p = image.data() + b * kBlock;
    if (std::all_of(p, p + kBlock, [](uint8_t c) { return c == 0; })) continue;
    std::vector<uint8_t>& out = ApfsChecksumValid(p, kBlock) ? objects : contents;
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(b >> (8 * i)));
    out.insert(out.end(), p, p + kBlock);
  }
  objects.insert(objects.end(), contents.begin(), contents.end());
  return objects;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SparseBlockDevice dev(data, size);
  // Without one whole record of 4100 bytes there is no block to read.
  if (dev.GetTotalSectors() == 0) return 0;
  RecognizeVolume(&dev, 0);
  WalkAndFree(BuildApfsFileTreeOn(&dev, nullptr, TRUE));
  WalkAndFree(BuildApfsFileTreeOn(&dev, nullptr, FALSE));
  return 0;
}
