// VHD: fixed disks (the sectors, then a 512-byte footer), dynamic and
// differencing disks (a copy of the footer, a dynamic header, a block
// allocation table of big-endian sector numbers, and blocks that each begin
// with a bitmap of the sectors they hold).
#include <cstring>

#include "storage/images/virtual_disk.h"

using imagebytes::Be32;
using imagebytes::Be64;

namespace {

const uint32_t kTypeFixed = 2, kTypeDynamic = 3, kTypeDifferencing = 4;
const uint32_t kUnusedBlock = 0xFFFFFFFFu;

// Ones' complement of the byte sum, the checksum field itself left out.
bool ChecksumHolds(const uint8_t* p, size_t length, size_t at) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i)
    if (i < at || i >= at + 4) sum += p[i];
  return ~sum == Be32(p + at);
}

// The buffer may be filled even when this returns false, so its contents count only after true.
bool ReadFooter(IImageBytes* f, uint64_t at, uint8_t footer[512]) {
  return f->ReadAt(at, footer, 512) && std::memcmp(footer, "conectix", 8) == 0 && ChecksumHolds(footer, 512, 64);
}

class CVhdDevice : public CVirtualDiskDevice {
 public:
  explicit CVhdDevice(std::unique_ptr<IImageBytes> file) : CVirtualDiskDevice("VHD", std::move(file)) {}

  bool Load(ImageOpenContext* ctx);

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override;

 private:
  // Needs m_type and m_total set first: the disk's size gives the number of table entries, and the
  // type decides whether a parent is opened.
  bool LoadDynamic(ImageOpenContext* ctx, uint64_t headerAt, uint64_t size);
  uint32_t m_type = 0;
  // This and m_bitmapBytes stay 0 for a fixed disk, which Map handles before it would divide by
  // them.
  uint32_t m_blockSectors = 0;
  uint32_t m_bitmapBytes = 0;
  // For each block, the file sector where its bitmap begins, or kUnusedBlock.
  std::vector<uint32_t> m_bat;
  int64_t m_bitmapBlock = -1;  // the block whose bitmap is held
  std::vector<uint8_t> m_bitmap;
};

bool CVhdDevice::Load(ImageOpenContext* ctx) {
  const uint64_t size = m_file->Size();
  uint8_t footer[512];
  // The copy at the start stands in for a damaged footer (dynamic disks only).
  const bool atEnd = size >= 512 && ReadFooter(m_file.get(), size - 512, footer);
  // The second read overwrites whatever the failed one left in footer, so the fields below come
  // from one verified copy.
  if (!atEnd && !ReadFooter(m_file.get(), 0, footer)) {
    ctx->problem = "the VHD footer is damaged (its checksum does not match)";
    return false;
  }
  m_type = Be32(footer + 60);
  const uint64_t current = Be64(footer + 48);
  m_total = current / kSectorSize;
  if (m_type == kTypeFixed) {
    // A fixed disk needs its footer at the end, since its sectors start at offset 0. The
    // subtraction cannot wrap, because atEnd implies a size of at least 512.
    if (!atEnd || current > size - 512) {
      ctx->problem = "the fixed VHD is shorter than the disk its footer describes";
      return false;
    }
    return true;
  }
  if (m_type != kTypeDynamic && m_type != kTypeDifferencing) {
    ctx->problem = "the VHD footer gives an unknown disk type " + std::to_string(m_type);
    return false;
  }
  return LoadDynamic(ctx, Be64(footer + 16), size);
}

bool CVhdDevice::LoadDynamic(ImageOpenContext* ctx, uint64_t headerAt, uint64_t size) {
  uint8_t h[1024];
  if (!m_file->ReadAt(headerAt, h, sizeof h) || std::memcmp(h, "cxsparse", 8) != 0 || !ChecksumHolds(h, 1024, 36)) {
    ctx->problem = "the VHD dynamic disk header is missing or damaged";
    return false;
  }
  const uint64_t tableAt = Be64(h + 16);
  const uint32_t entries = Be32(h + 28);
  const uint32_t blockSize = Be32(h + 32);
  // With at least 4096 bytes a block has 8 sectors or more, so neither the divisor m_blockSectors
  // nor the bitmap's size can be zero.
  if (!imagebytes::IsPowerOfTwo(blockSize) || blockSize < 4096 || blockSize > (256u << 20)) {
    ctx->problem = "the VHD block size " + std::to_string(blockSize) + " is not one a VHD can have";
    return false;
  }
  m_blockSectors = blockSize / kSectorSize;
  // One bit per sector, rounded up to whole 512-byte sectors: a 2 MiB block has 4096 sectors and a
  // 512-byte bitmap, while a 64 KiB block needs 16 bytes and still takes 512.
  m_bitmapBytes = (m_blockSectors / 8 + 511) / 512 * 512;
  const uint64_t blocks = (m_total + m_blockSectors - 1) / m_blockSectors;
  // This comes before the multiplication by 4 below, which cannot overflow once blocks is known to
  // fit in 32 bits. Entries beyond the disk's size are not read.
  if (blocks > entries) {
    ctx->problem = "the VHD block allocation table is too short for the disk's size";
    return false;
  }
  if (tableAt > size || blocks * 4 > size - tableAt) {
    ctx->problem = "the VHD block allocation table lies beyond the end of the file";
    return false;
  }
  std::vector<uint8_t> raw(size_t(blocks * 4));
  if (!raw.empty() && !m_file->ReadAt(tableAt, raw.data(), raw.size())) {
    ctx->problem = "the VHD block allocation table cannot be read";
    return false;
  }
  m_bat.resize(size_t(blocks));
  for (size_t i = 0; i < m_bat.size(); ++i) m_bat[i] = Be32(&raw[4 * i]);
  if (m_type != kTypeDifferencing) return true;

  // The parent: its locators (Windows relative and absolute paths, UTF-16LE),
  // then the name in the header (UTF-16BE).
  std::vector<std::string> hints;
  for (int i = 0; i < 8; ++i) {
    const uint8_t* e = h + 576 + 24 * i;
    const uint32_t code = Be32(e), length = Be32(e + 8);
    const uint64_t at = Be64(e + 16);
    if ((code != 0x57327275u && code != 0x57326B75u) || length == 0 || length > 2048) continue;  // "W2ru", "W2ku"
    std::vector<uint8_t> text(length);
    // A locator that cannot be read is passed over, so the remaining ones and the header's name
    // still serve as hints.
    if (m_file->ReadAt(at, text.data(), text.size())) hints.push_back(imagebytes::NarrowUtf16(text.data(), length / 2, false));
  }
  hints.push_back(imagebytes::NarrowUtf16(h + 64, 256, true));
  m_parent = OpenParentDisk(ctx, hints, "VHD");
  return m_parent != nullptr;
}

ImageSpan CVhdDevice::Map(uint64_t sector, uint64_t limit) {
  if (m_type == kTypeFixed) {
    ImageSpan s{ImageSpan::kData, limit};
    s.file = m_file.get();
    s.offset = sector * kSectorSize;
    return s;
  }
  // What a missing sector means depends on the type: a differencing disk leaves it to the parent,
  // a dynamic one reads it as zeros.
  const ImageSpan::Kind absent = m_type == kTypeDifferencing ? ImageSpan::kParent : ImageSpan::kZero;
  const uint64_t block = sector / m_blockSectors;
  const uint32_t within = uint32_t(sector % m_blockSectors);
  uint64_t run = m_blockSectors - within;
  if (run > limit) run = limit;
  const uint32_t at = m_bat[size_t(block)];
  if (at == kUnusedBlock) return ImageSpan{absent, run};
  const uint64_t blockAt = uint64_t(at) * kSectorSize;
  // Only one block's bitmap is held, so reads that stay within a block load it once. Switching
  // between blocks loads it again each time.
  if (m_bitmapBlock != int64_t(block)) {
    m_bitmap.assign(m_bitmapBytes, 0);
    // The buffer no longer matches the old block. Were its number kept and the read below to fail,
    // a later read of that block would find all its sectors absent.
    m_bitmapBlock = -1;
    if (!m_file->ReadAt(blockAt, m_bitmap.data(), m_bitmap.size())) return ImageSpan{ImageSpan::kFail, run};
    m_bitmapBlock = int64_t(block);
  }
  // Bit 7 of byte 0 is the block's first sector.
  auto present = [this](uint32_t s) { return (m_bitmap[s / 8] >> (7 - s % 8)) & 1; };
  const int bit = present(within);
  // The span grows while the bits equal the first one, so it is wholly present or wholly absent.
  // With bits 6 and 7 set and 8 clear, a read from 6 gives n = 2.
  uint64_t n = 1;
  while (n < run && present(within + uint32_t(n)) == bit) ++n;
  if (!bit) return ImageSpan{absent, n};
  ImageSpan s{ImageSpan::kData, n};
  s.file = m_file.get();
  // The data follows the bitmap. With at = 100, a 512-byte bitmap and within 3, the offset is
  // 51200 + 512 + 1536 = 53248.
  s.offset = blockAt + m_bitmapBytes + uint64_t(within) * kSectorSize;
  return s;
}

}  // namespace

std::unique_ptr<IStorageDevice> OpenVhd(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  return LoadImageReader<CVhdDevice>(std::move(bytes), ctx);
}
