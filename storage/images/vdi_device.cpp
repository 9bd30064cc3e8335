// VDI: a header after a 64-byte text, then a map of 32-bit block numbers
// (free blocks and zero blocks marked), and the blocks in the order written.
#include <cstring>

#include "storage/images/virtual_disk.h"

using imagebytes::Le32;
using imagebytes::Le64;

namespace {

const uint32_t kFreeBlock = 0xFFFFFFFFu, kZeroBlock = 0xFFFFFFFEu;
const uint32_t kTypeNormal = 1, kTypeFixed = 2, kTypeDifferencing = 4;

// Load checks the header and fills the table. Map trusts both without further checks, so it needs
// a successful Load and a sector below m_total.
class CVdiDevice : public CVirtualDiskDevice {
 public:
  explicit CVdiDevice(std::unique_ptr<IImageBytes> file) : CVirtualDiskDevice("VDI", std::move(file)) {}
  bool Load(ImageOpenContext* ctx);

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override;

 private:
  // m_extra is the number of bytes stored in front of each block's data, so blocks lie m_blockSize
  // + m_extra apart in the file.
  uint32_t m_blockSize = 0, m_extra = 0;
  uint64_t m_dataAt = 0;
  std::vector<uint32_t> m_map;
};

bool CVdiDevice::Load(ImageOpenContext* ctx) {
  uint8_t h[0x1C8];
  if (!m_file->ReadAt(0, h, sizeof h)) {
    ctx->problem = "the VDI header is cut short";
    return false;
  }
  // Only the upper half of the first word is compared, so 0x00010001 passes and 0x00020000 does
  // not.
  if (Le32(h + 0x44) >> 16 != 1 || Le32(h + 0x48) < 0x180) {
    ctx->problem = "the VDI header has a version this reader does not know";
    return false;
  }
  const uint32_t type = Le32(h + 0x4C);
  if (type == kTypeDifferencing) {
    // Its parent is named only by a UUID, which no file name carries.
    ctx->problem = "it is a VDI differencing disk, whose parent disk is named only by its UUID; "
                   "open the parent disk merged with it (a clone of the differencing disk)";
    return false;
  }
  if (type != kTypeNormal && type != kTypeFixed) {
    ctx->problem = "the VDI header gives an unknown image type " + std::to_string(type);
    return false;
  }
  const uint64_t mapAt = Le32(h + 0x154);
  m_dataAt = Le32(h + 0x158);
  const uint64_t diskSize = Le64(h + 0x170);
  m_blockSize = Le32(h + 0x178);
  m_extra = Le32(h + 0x17C);
  const uint32_t blocks = Le32(h + 0x180);
  // The lower limit also keeps the sectors per block from being zero, which Load and Map divide
  // by.
  if (!imagebytes::IsPowerOfTwo(m_blockSize) || m_blockSize < 512 || m_blockSize > (256u << 20) ||
      m_extra % kSectorSize != 0 || m_extra > (256u << 20)) {
    ctx->problem = "the VDI header gives a block size a VDI cannot have";
    return false;
  }
  // The product is taken in 64 bits: 4096 blocks of 1 MiB would wrap to 0 in 32.
  if (uint64_t(blocks) * m_blockSize < diskSize) {
    ctx->problem = "the VDI block map is too short for the disk's size";
    return false;
  }
  const uint64_t size = m_file->Size();
  if (mapAt > size || uint64_t(blocks) * 4 > size - mapAt) {
    ctx->problem = "the VDI block map lies beyond the end of the file";
    return false;
  }
  m_total = diskSize / kSectorSize;
  // Rounded up, so 2049 sectors in blocks of 2048 need 2 entries. The check of blocks against
  // diskSize above keeps this within the table whose place in the file was checked.
  const uint64_t needed = (m_total + m_blockSize / kSectorSize - 1) / (m_blockSize / kSectorSize);
  std::vector<uint8_t> raw(size_t(needed * 4));
  if (!raw.empty() && !m_file->ReadAt(mapAt, raw.data(), raw.size())) {
    ctx->problem = "the VDI block map cannot be read";
    return false;
  }
  m_map.resize(size_t(needed));
  for (size_t i = 0; i < m_map.size(); ++i) m_map[i] = Le32(&raw[4 * i]);
  return true;
}

ImageSpan CVdiDevice::Map(uint64_t sector, uint64_t limit) {
  const uint64_t blockSectors = m_blockSize / kSectorSize;
  const uint64_t block = sector / blockSectors, within = sector % blockSectors;
  // A span ends with its block, since the next block may lie anywhere in the file.
  uint64_t run = blockSectors - within;
  if (run > limit) run = limit;
  const uint32_t entry = m_map[size_t(block)];
  if (entry == kFreeBlock || entry == kZeroBlock) return ImageSpan{ImageSpan::kZero, run};
  ImageSpan s{ImageSpan::kData, run};
  s.file = m_file.get();
  // The block's own extra bytes are skipped as well as those of the blocks before it. With data at
  // 2 MiB, 1 MiB blocks, no extra bytes, entry 3 and within 5, the offset is 5 MiB + 2560.
  s.offset = m_dataAt + uint64_t(entry) * (uint64_t(m_blockSize) + m_extra) + m_extra + within * kSectorSize;
  return s;
}

}  // namespace

std::unique_ptr<IStorageDevice> OpenVdi(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  return LoadImageReader<CVdiDevice>(std::move(bytes), ctx);
}
