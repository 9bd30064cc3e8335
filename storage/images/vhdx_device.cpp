// VHDX: two headers (the valid one with the higher sequence number counts),
// a region table that places the block allocation table and the metadata, and
// a BAT of 64-bit entries, where after every chunk of payload blocks comes the
// entry of that chunk's sector bitmap. The log is not replayed.
#include <cstring>

#include "storage/images/virtual_disk.h"

using imagebytes::GuidIs;
using imagebytes::Le16;
using imagebytes::Le32;
using imagebytes::Le64;

namespace {

const char kBatRegion[] = "2DC27766-F623-4200-9D64-115E9BFD4A08";
const char kMetadataRegion[] = "8B7CA206-4790-4B9A-B8FE-575F050F886E";
const char kFileParameters[] = "CAA16737-FA36-4D43-B3B6-33F0AA44E76B";
const char kVirtualDiskSize[] = "2FA54224-CD1B-4876-B211-5DBED83BF4B8";
const char kLogicalSectorSize[] = "8141BF1D-A96F-4709-BA47-F233A8FAAB5F";
const char kParentLocator[] = "A8D35F2D-B30B-454D-ABF7-D3D84834AB0C";
// Required items whose values reading does not need.
const char kPhysicalSectorSize[] = "CDA348C7-445D-4471-9CC9-E9885251C556";
const char kPage83Data[] = "BECA12AB-B2E6-4523-93EF-C309E000C746";

const uint64_t kMiB = 1024 * 1024;
const uint32_t kHeaderSize = 4096, kRegionTableSize = 65536;

// Payload block states; a sector bitmap block is present in state 6.
enum { kNotPresent = 0, kUndefined = 1, kZero = 2, kUnmapped = 3, kFullyPresent = 6, kPartiallyPresent = 7 };

// The checksum was computed with its own field as zero, so the field is cleared in the caller's
// buffer before the sum is taken and stays cleared afterwards.
bool CrcHolds(std::vector<uint8_t>* block) {
  uint8_t* p = block->data();
  const uint32_t stored = Le32(p + 4);
  std::memset(p + 4, 0, 4);
  return imagebytes::Crc32c(p, block->size()) == stored;
}

// Load picks a header, finds the two regions, reads the metadata and only then the table, because
// the table's layout follows from the metadata. Map needs all of it in place and keeps one sector
// bitmap between calls.
class CVhdxDevice : public CVirtualDiskDevice {
 public:
  explicit CVhdxDevice(std::unique_ptr<IImageBytes> file) : CVirtualDiskDevice("VHDX", std::move(file)) {}
  bool Load(ImageOpenContext* ctx);

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override;

 private:
  bool LoadMetadata(ImageOpenContext* ctx, uint64_t at, uint32_t length);
  bool ReadParentHints(const std::vector<uint8_t>& item, std::vector<std::string>* hints);
  bool m_hasParent = false;
  uint32_t m_blockSize = 0, m_logicalSector = 512;
  // m_chunkRatio is the number of payload blocks that share one sector bitmap; m_size is the
  // disk's size in bytes.
  uint64_t m_chunkRatio = 0, m_size = 0;
  // Payload and bitmap entries interleaved as in the file, so a block's number is not its index
  // here.
  std::vector<uint64_t> m_bat;
  std::vector<std::string> m_parentHints;
  uint64_t m_bitmapAt = 0;  // file offset of the sector bitmap held (0: none)
  std::vector<uint8_t> m_bitmap;
};

bool CVhdxDevice::Load(ImageOpenContext* ctx) {
  // The header with the higher sequence number among those whose checksum holds.
  std::vector<uint8_t> best;
  uint64_t bestSequence = 0;
  for (uint64_t at : {64 * 1024ull, 128 * 1024ull}) {
    std::vector<uint8_t> h(kHeaderSize);
    if (!m_file->ReadAt(at, h.data(), h.size()) || std::memcmp(h.data(), "head", 4) != 0 || !CrcHolds(&h)) continue;
    const uint64_t sequence = Le64(&h[8]);
    // The test for an empty best lets an intact header with sequence number 0 be chosen. On equal
    // numbers the first header stays.
    if (best.empty() || sequence > bestSequence) {
      best = h;
      bestSequence = sequence;
    }
  }
  if (best.empty()) {
    ctx->problem = "neither VHDX header is intact";
    return false;
  }
  if (Le16(&best[66]) != 1) {
    ctx->problem = "the VHDX header gives version " + std::to_string(Le16(&best[66])) + ", not 1";
    return false;
  }
  static const uint8_t none[16] = {0};
  // This sets a note and not a problem, so loading goes on and the caller can tell the user that
  // recent changes may be absent.
  if (std::memcmp(&best[48], none, 16) != 0)
    ctx->note = "the VHDX log holds changes that were never applied (the image was not closed cleanly); "
                "it is read as it stands, without them";

  std::vector<uint8_t> regions;
  // The two copies carry no sequence number, so the first intact one is used. The limit of 2047
  // entries keeps the table inside the buffer: 16 + 32 * 2047 = 65520 of 65536 bytes.
  for (uint64_t at : {192 * 1024ull, 256 * 1024ull}) {
    std::vector<uint8_t> r(kRegionTableSize);
    if (m_file->ReadAt(at, r.data(), r.size()) && std::memcmp(r.data(), "regi", 4) == 0 && CrcHolds(&r) &&
        Le32(&r[8]) <= 2047) {
      regions = r;
      break;
    }
  }
  if (regions.empty()) {
    ctx->problem = "neither VHDX region table is intact";
    return false;
  }
  uint64_t batAt = 0, metaAt = 0;
  uint32_t batLength = 0, metaLength = 0;
  for (uint32_t i = 0; i < Le32(&regions[8]); ++i) {
    const uint8_t* e = &regions[16 + 32 * i];
    if (GuidIs(e, kBatRegion)) {
      batAt = Le64(e + 16);
      batLength = Le32(e + 24);
    } else if (GuidIs(e, kMetadataRegion)) {
      metaAt = Le64(e + 16);
      // Bit 0 of the entry's last word marks a region as required. An unknown region without it is
      // skipped.
      metaLength = Le32(e + 24);
    } else if (Le32(e + 28) & 1) {
      ctx->problem = "the VHDX image needs a region this reader does not know";
      return false;
    }
  }
  const uint64_t size = m_file->Size();
  // A length still 0 means that the region was not listed or was listed as empty. Each length is
  // compared with what remains after its offset, so a huge offset cannot wrap the sum.
  if (batLength == 0 || metaLength == 0 || batAt > size || batLength > size - batAt || metaAt > size ||
      metaLength > size - metaAt) {
    ctx->problem = "the VHDX block allocation table or metadata lies beyond the end of the file";
    return false;
  }
  // This must come before the arithmetic below: it supplies the block size, sector size and parent
  // flag, and refuses a block size of zero.
  if (!LoadMetadata(ctx, metaAt, metaLength)) return false;

  // A bitmap of 1 MiB holds 2^23 bits, one per logical sector. With 512-byte sectors it covers 4
  // GiB, which is 128 blocks of 32 MiB; the largest block allowed, 256 MiB, still gives 16, so the
  // ratio is never zero.
  m_chunkRatio = (uint64_t(1) << 23) * m_logicalSector / m_blockSize;
  const uint64_t blocks = (m_size + m_blockSize - 1) / m_blockSize;
  const uint64_t chunks = (blocks + m_chunkRatio - 1) / m_chunkRatio;
  // With a parent, the last chunk's bitmap entry is needed too, so whole chunks are counted. For
  // 129 blocks at a ratio of 128 that is 2 * 129 = 258 entries; without a parent it is 129 + 1 =
  // 130, as nothing after the last block is used.
  const uint64_t entries = m_hasParent ? chunks * (m_chunkRatio + 1)
                                       : (blocks == 0 ? 0 : blocks + (blocks - 1) / m_chunkRatio);
  if (entries > batLength / 8) {
    ctx->problem = "the VHDX block allocation table is too short for the disk's size";
    return false;
  }
  std::vector<uint8_t> raw(size_t(entries * 8));
  if (!raw.empty() && !m_file->ReadAt(batAt, raw.data(), raw.size())) {
    ctx->problem = "the VHDX block allocation table cannot be read";
    return false;
  }
  m_bat.resize(size_t(entries));
  for (size_t i = 0; i < m_bat.size(); ++i) m_bat[i] = Le64(&raw[8 * i]);
  m_total = m_size / kSectorSize;
  if (!m_hasParent) return true;
  m_parent = OpenParentDisk(ctx, m_parentHints, "VHDX");
  return m_parent != nullptr;
}

bool CVhdxDevice::LoadMetadata(ImageOpenContext* ctx, uint64_t at, uint32_t length) {
  // The minimum also makes the largest table fit the buffer: 32 + 32 * 2047 is exactly 65536
  // bytes. The maximum bounds what is allocated for a damaged length.
  if (length < 65536 || length > 64 * kMiB) {
    ctx->problem = "the VHDX metadata region has an impossible length";
    return false;
  }
  std::vector<uint8_t> m(length);
  if (!m_file->ReadAt(at, m.data(), m.size()) || std::memcmp(m.data(), "metadata", 8) != 0 ||
      Le16(&m[10]) > 2047) {
    ctx->problem = "the VHDX metadata table is missing or damaged";
    return false;
  }
  bool haveParameters = false, haveSize = false;
  for (uint32_t i = 0; i < Le16(&m[10]); ++i) {
    const uint8_t* e = &m[32 + 32 * i];
    const uint32_t offset = Le32(e + 16), itemLength = Le32(e + 20);
    if (offset > length || itemLength > length - offset) {
      ctx->problem = "a VHDX metadata item lies outside the metadata region";
      return false;
    }
    const uint8_t* item = &m[offset];
    if (GuidIs(e, kFileParameters) && itemLength >= 8) {
      m_blockSize = Le32(item);
      // Bit 1 of the flags marks a differencing disk. It decides how the table is counted and what
      // an absent block means.
      m_hasParent = (Le32(item + 4) & 2) != 0;
      haveParameters = true;
    } else if (GuidIs(e, kVirtualDiskSize) && itemLength >= 8) {
      m_size = Le64(item);
      haveSize = true;
    } else if (GuidIs(e, kLogicalSectorSize) && itemLength >= 4) {
      // Without this item the member keeps its initial 512.
      m_logicalSector = Le32(item);
    } else if (GuidIs(e, kParentLocator)) {
      if (!ReadParentHints(std::vector<uint8_t>(item, item + itemLength), &m_parentHints)) {
        ctx->problem = "the VHDX parent locator is damaged";
        return false;
      }
    } else if ((Le32(e + 24) & 4) && !GuidIs(e, kPhysicalSectorSize) && !GuidIs(e, kPage83Data)) {
      ctx->problem = "the VHDX image needs a metadata item this reader does not know";
      return false;
    }
  }
  if (!haveParameters || !haveSize) {
    ctx->problem = "the VHDX metadata lacks the block size or the disk size";
    return false;
  }
  // Checked after the loop, since the items may come in any order. Within the condition, the
  // sector size is compared with 512 and 4096 before the remainder is taken, so a zero never
  // divides.
  if (!imagebytes::IsPowerOfTwo(m_blockSize) || m_blockSize < kMiB || m_blockSize > 256 * kMiB ||
      (m_logicalSector != 512 && m_logicalSector != 4096) || m_size % m_logicalSector != 0 ||
      m_size > (uint64_t(64) << 40)) {
    ctx->problem = "the VHDX metadata gives a block size, sector size or disk size a VHDX cannot have";
    return false;
  }
  return true;
}

// Key/value pairs of UTF-16LE text; the relative path first, then the others.
bool CVhdxDevice::ReadParentHints(const std::vector<uint8_t>& item, std::vector<std::string>* hints) {
  if (item.size() < 20) return false;
  const uint16_t count = Le16(&item[18]);
  // The head takes 20 bytes and each pair 12 more, so two pairs need 44 bytes. Checking this once
  // covers each entry the loop reads.
  if (20 + size_t(count) * 12 > item.size()) return false;
  std::string relative, others[2];
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = &item[20 + 12 * i];
    // Offsets count from the start of the item, and lengths are in bytes, hence the halving for
    // UTF-16 units below.
    const uint32_t keyAt = Le32(e), valueAt = Le32(e + 4);
    const uint16_t keyLength = Le16(e + 8), valueLength = Le16(e + 10);
    if (keyAt > item.size() || keyLength > item.size() - keyAt || valueAt > item.size() ||
        valueLength > item.size() - valueAt)
      return false;
    const std::string key = imagebytes::NarrowUtf16(&item[keyAt], keyLength / 2, false);
    const std::string value = imagebytes::NarrowUtf16(&item[valueAt], valueLength / 2, false);
    if (key == "relative_path") relative = value;
    else if (key == "absolute_win32_path") others[0] = value;
    else if (key == "volume_path") others[1] = value;
  }
  // Success adds exactly three hints; a key that was not found adds an empty string in its place.
  hints->push_back(relative);
  hints->push_back(others[0]);
  hints->push_back(others[1]);
  return true;
}

ImageSpan CVhdxDevice::Map(uint64_t sector, uint64_t limit) {
  const uint64_t blockSectors = m_blockSize / kSectorSize;
  const uint64_t block = sector / blockSectors;
  const uint64_t within = sector % blockSectors;
  uint64_t run = blockSectors - within;
  if (run > limit) run = limit;
  // Skips the bitmap entries of the chunks before this one. At a ratio of 128, block 127 is at
  // index 127 but block 128 at 129, because 128 holds the first chunk's bitmap entry.
  const uint64_t index = block + block / m_chunkRatio;
  if (index >= m_bat.size()) return ImageSpan{ImageSpan::kFail, run};
  const uint64_t entry = m_bat[size_t(index)];
  // An entry packs two things: the low three bits are the state, and the bits from 1 MiB up are
  // the file offset.
  const uint64_t at = entry & ~(kMiB - 1);
  const ImageSpan::Kind absent = m_hasParent ? ImageSpan::kParent : ImageSpan::kZero;
  switch (entry & 7) {
    case kNotPresent:
    case kUndefined:
    case kUnmapped: return ImageSpan{absent, run};
    // A block marked zero reads as zeros even in a differencing disk, where falling through to the
    // parent would bring back older data.
    case kZero: return ImageSpan{ImageSpan::kZero, run};
    case kFullyPresent: {
      // Offset 0 is the start of the file itself and cannot hold a block, so the span fails
      // instead of returning header bytes as disk data.
      if (at == 0) return ImageSpan{ImageSpan::kFail, run};
      ImageSpan s{ImageSpan::kData, run};
      s.file = m_file.get();
      s.offset = at + within * kSectorSize;
      return s;
    }
    case kPartiallyPresent: break;
    default: return ImageSpan{ImageSpan::kFail, run};
  }
  // A partly present block makes sense only where a parent can supply the rest.
  if (!m_hasParent || at == 0) return ImageSpan{ImageSpan::kFail, run};
  // One bit per logical sector of the chunk, bit 0 of byte 0 first.
  const uint64_t chunk = block / m_chunkRatio;
  // The bitmap entry is the last of its chunk's group: for chunk 1 at a ratio of 128 it is 129 +
  // 128 = 257. The index stays in range because a table with a parent was loaded in whole chunks.
  const uint64_t bitmapEntry = m_bat[size_t(chunk * (m_chunkRatio + 1) + m_chunkRatio)];
  const uint64_t bitmapAt = bitmapEntry & ~(kMiB - 1);
  if ((bitmapEntry & 7) != kFullyPresent || bitmapAt == 0) return ImageSpan{ImageSpan::kFail, run};
  if (m_bitmapAt != bitmapAt) {
    m_bitmap.assign(kMiB, 0);
    // Cleared before the read, so that after a failure the zeroed buffer is not taken for the
    // bitmap held earlier.
    m_bitmapAt = 0;
    if (!m_file->ReadAt(bitmapAt, m_bitmap.data(), m_bitmap.size())) return ImageSpan{ImageSpan::kFail, run};
    m_bitmapAt = bitmapAt;
  }
  // With 4096-byte logical sectors, eight 512-byte sectors share one bit, so bit 1 stands for
  // sectors 8 to 15 of the chunk.
  const uint64_t perLogical = m_logicalSector / kSectorSize;
  const uint64_t chunkSectors = m_chunkRatio * blockSectors;
  auto present = [&](uint64_t s) {
    const uint64_t bit = (s % chunkSectors) / perLogical;
    return (m_bitmap[size_t(bit / 8)] >> (bit % 8)) & 1;
  };
  const int bit = present(sector);
  // The scan cannot leave the chunk the bitmap belongs to, because run already ends at the block's
  // end.
  uint64_t n = 1;
  while (n < run && present(sector + n) == bit) ++n;
  if (!bit) return ImageSpan{ImageSpan::kParent, n};
  ImageSpan s{ImageSpan::kData, n};
  s.file = m_file.get();
  // A present sector lies where it would in a full block, since absent ones keep their room and
  // the bitmap is stored elsewhere.
  s.offset = at + within * kSectorSize;
  return s;
}

}  // namespace

std::unique_ptr<IStorageDevice> OpenVhdx(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  return LoadImageReader<CVhdxDevice>(std::move(bytes), ctx);
}
