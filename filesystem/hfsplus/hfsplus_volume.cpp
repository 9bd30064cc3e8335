/*
 * Maps byte ranges of HFS+ forks to device sectors and decodes the metadata needed for that.
 * LoadMetadata fills m_overflow, m_bitmap and m_decmpfs, and the const methods answer from them,
 * so it has to run first: before it, a fork of more than eight extents comes back short, no block
 * counts as in use and no file has a decmpfs attribute. A read goes through ForkExtents, which
 * lists the device blocks, and then ReadFork, which turns fork offsets into sectors.
 * DecodeCompressed adds the stored attribute to this and passes plain bytes to DecodeHfsDecmpfs,
 * which needs no device.
 */
#include "filesystem/hfsplus/hfsplus_volume.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "platform/kelmtrace/kelmtrace.h"

namespace {
// ReadSpecialFile looks up a special file's own overflow records under these ids.
const uint32_t kExtentsFileId = 3;
const uint32_t kAllocationFileId = 6;
const uint32_t kAttributesFileId = 8;
// Overflow records of one fork followed at most (8 extents each).
const size_t kMaxOverflowRecords = 1u << 16;

// Exact, case-sensitive match of 16-bit units. sizeof counts the closing zero, hence the minus
// one: the name must be 17 units long.
bool IsDecmpfsName(const std::vector<uint16_t>& name) {
  static const char kName[] = "com.apple.decmpfs";
  if (name.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] != static_cast<uint8_t>(kName[i])) return false;
  return true;
}

// The decmpfs header and chunk table are little-endian, unlike the big-endian HFS+ structures read
// through lebytes.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One zlib stream into out (appended), at most limit bytes in all.
bool Inflate(const uint8_t* in, size_t length, size_t limit, std::vector<uint8_t>* out) {
  z_stream z;
  // Zeroing leaves zalloc and zfree null, which makes zlib use its own allocator.
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(length);
  uint8_t buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // A cut-off stream ends the loop without Z_STREAM_END, so the result is false; bytes decoded
    // before that stay in out.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = sizeof buf - z.avail_out;
    // out may already hold earlier chunks, so the limit covers the whole file. With limit 65535,
    // 60000 bytes present and 16384 new ones, the sum 76384 is refused before anything is
    // appended.
    if (out->size() + got > limit) {
      rc = Z_MEM_ERROR;
      break;
    }
    out->insert(out->end(), buf, buf + got);
    if (rc == Z_OK && got == 0 && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// A chunk of a compressed file: zlib, or stored behind a first byte whose low
// nibble is 0xF.
bool DecodeChunk(const uint8_t* in, size_t length, bool zlib, size_t limit, std::vector<uint8_t>* out) {
  // An empty chunk adds nothing and is no error; the final size comparison in DecodeHfsDecmpfs
  // decides whether content is lacking.
  if (!length) return true;
  // The low nibble of a zlib stream's first byte is its method, 8 for deflate (as in 0x78), so 0xF
  // cannot begin a real stream.
  if (!zlib || (in[0] & 0x0F) == 0x0F) {
    const size_t skip = zlib ? 1 : 0;
    if (out->size() + (length - skip) > limit) return false;
    out->insert(out->end(), in + skip, in + length);
    return true;
  }
  return Inflate(in, length, limit, out);
}
}  // namespace

const char* HfsDecmpfsTypeName(uint32_t type) {
  switch (type) {
    case 3:
    case 4: return "zlib";
    case 7:
    case 8: return "LZVN";
    case 9:
    case 10: return "stored";
    case 11:
    case 12: return "LZFSE";
    default: return "unknown";
  }
}

HfsDecmpfsResult DecodeHfsDecmpfs(const uint8_t* attr, size_t attrLength, const std::vector<uint8_t>& rsrc,
                                  size_t maxBytes, std::vector<uint8_t>* out, uint64_t* size) {
  out->clear();
  if (!attr || attrLength < 16 || std::memcmp(attr, "fpmc", 4) != 0) return kHfsDamaged;
  const uint32_t type = Le32(attr + 4);
  const uint64_t want = uint64_t(Le32(attr + 8)) | uint64_t(Le32(attr + 12)) << 32;
  // Set before any type is turned away, so the caller learns the size even of content that is not
  // decoded.
  if (size) *size = want;
  if (type == 7 || type == 8 || type == 11 || type == 12) return kHfsNotDecoded;
  if (type != 3 && type != 4 && type != 9 && type != 10) return kHfsNotDecoded;
  if (want > maxBytes) return kHfsTooLarge;
  const size_t limit = static_cast<size_t>(want);
  if (type == 3 || type == 9) {
    if (!DecodeChunk(attr + 16, attrLength - 16, type == 3, limit, out)) return kHfsDamaged;
  } else {
    // The resource fork: its header names the data, whose first resource is
    // the chunk table (little-endian count, then offset and size pairs from
    // the table's start).
    if (rsrc.size() < 16) return kHfsDamaged;
    // With dataOff 256, the resource length is at 256, base is 260, the chunk count is at 260 and
    // the first pair at 264. The sums are 64-bit, so a large 32-bit offset cannot wrap past the
    // checks.
    const uint64_t dataOff = lebytes::Be32(rsrc.data());
    if (dataOff + 8 > rsrc.size()) return kHfsDamaged;
    const uint64_t resLen = lebytes::Be32(rsrc.data() + dataOff);
    const uint64_t base = dataOff + 4;
    if (resLen < 4 || base + resLen > rsrc.size()) return kHfsDamaged;
    const uint8_t* t = rsrc.data() + base;
    const uint64_t chunks = Le32(t);
    // The count takes 4 bytes and each pair 8, so a resource of 100 bytes has room for 12 pairs;
    // this keeps the table reads below within it.
    if (chunks > (resLen - 4) / 8) return kHfsDamaged;
    for (uint64_t i = 0; i < chunks; ++i) {
      const uint64_t off = Le32(t + 4 + 8 * i), len = Le32(t + 8 + 8 * i);
      // off is compared first, so that resLen - off cannot wrap.
      if (off > resLen || len > resLen - off) return kHfsDamaged;
      if (!DecodeChunk(t + off, static_cast<size_t>(len), type == 4, limit, out)) return kHfsDamaged;
    }
  }
  // Too much output was already stopped by limit; this catches too little.
  if (out->size() != want) return kHfsDamaged;
  return kHfsDecoded;
}

std::vector<uint32_t> HfsLeafChain(const std::vector<uint8_t>& file, const HfsBTreeHeader& h) {
  std::vector<uint32_t> chain;
  std::set<uint32_t> seen;
  const uint64_t nodes = h.nodeSize ? file.size() / h.nodeSize : 0;
  HfsNodeDescriptor d;
  // A zero link ends the chain, as node 0 is the tree's header node. The insert into seen fails on
  // a node met before, which stops a loop.
  for (uint32_t n = h.firstLeaf; n && n < nodes && seen.insert(n).second;) {
    if (!ParseHfsNode(file.data() + size_t(n) * h.nodeSize, h.nodeSize, &d) || d.kind != kHfsNodeLeaf) break;
    chain.push_back(n);
    n = d.fLink;
  }
  return chain;
}

HfsPlusVolume::HfsPlusVolume(IStorageDevice* device, const HfsPlusVolumeHeader& header)
    : m_device(device), m_h(header) {}

std::vector<HfsPlusExtent> HfsPlusVolume::ForkExtents(uint32_t fileId, uint8_t forkType, const HfsPlusFork& fork,
                                                      bool* outside) const {
  std::vector<HfsPlusExtent> out;
  if (outside) *outside = false;
  uint64_t blocks = 0;
  auto add = [&](const HfsPlusExtent& e) {
    // The first empty extent ends the list of eight.
    if (!e.blockCount) return false;
    HfsPlusExtent c = e;
    if (c.startBlock >= m_h.totalBlocks) {
      if (outside) *outside = true;
      return true;
    }
    // Compared by subtraction, because startBlock + blockCount could wrap in 32 bits.
    if (c.blockCount > m_h.totalBlocks - c.startBlock) {
      c.blockCount = m_h.totalBlocks - c.startBlock;
      if (outside) *outside = true;
    }
    out.push_back(c);
    // Counts the extent's full length, not the clipped one, since overflow records are placed by
    // the fork's own block numbers.
    blocks += e.blockCount;
    return true;
  };
  for (const HfsPlusExtent& e : fork.extents)
    if (!add(e)) break;
  if (blocks >= fork.totalBlocks) return out;
  // The overflow records, each starting where the extents so far end.
  auto range = m_overflow.equal_range({fileId, forkType});
  size_t taken = 0;
  for (auto it = range.first; it != range.second && taken < kMaxOverflowRecords && blocks < fork.totalBlocks;
       ++it, ++taken) {
    // If the first eight extents cover 80 blocks, the next record must start at 80; one starting
    // at 40 or 96 is passed over. Equal keys keep their insertion order, which is that of the leaf
    // chain.
    if (it->second.startBlock != blocks) continue;
    for (const HfsPlusExtent& e : it->second.extents)
      if (!add(e)) break;
  }
  return out;
}

bool HfsPlusVolume::ReadFork(const std::vector<HfsPlusExtent>& extents, uint64_t offset, size_t length,
                             uint8_t* out) const {
  if (length == 0) return true;
  // Cleared first, so gaps and failed reads stay zero. The result is true once any sector was
  // read, so true does not mean that all bytes came from the device.
  std::memset(out, 0, length);
  const uint64_t bs = m_h.blockSize;
  const uint64_t spb = bs / kSectorSize;
  uint64_t forkAt = 0;
  bool any = false;
  std::vector<uint8_t> sector(kSectorSize);
  for (const HfsPlusExtent& e : extents) {
    const uint64_t bytes = uint64_t(e.blockCount) * bs;
    if (offset + length > forkAt && offset < forkAt + bytes) {
      const uint64_t from = std::max(offset, forkAt), to = std::min<uint64_t>(offset + length, forkAt + bytes);
      uint64_t pos = from;
      while (pos < to) {
        const uint64_t inExtent = pos - forkAt;
        // With 4096-byte blocks and 512-byte sectors, byte 5000 of an extent at block 10 is in
        // sector 80 + 9 = 89, at byte 392.
        const uint64_t s = uint64_t(e.startBlock) * spb + inExtent / kSectorSize;
        const uint64_t within = inExtent % kSectorSize;
        if (within == 0 && to - pos >= kSectorSize) {
          // Whole sectors straight into out.
          const uint64_t n = std::min<uint64_t>((to - pos) / kSectorSize, 2048);
          if (m_device->ReadSectors(out + (pos - offset), s, n)) any = true;
          pos += n * kSectorSize;
          continue;
        }
        const uint64_t take = std::min<uint64_t>(kSectorSize - within, to - pos);
        if (m_device->ReadSectors(sector.data(), s, 1)) {
          std::memcpy(out + (pos - offset), sector.data() + within, static_cast<size_t>(take));
          any = true;
        }
        pos += take;
      }
    }
    forkAt += bytes;
    if (forkAt >= offset + length) break;
  }
  return any || length == 0;
}

bool HfsPlusVolume::ReadSpecialFile(uint32_t fileId, const HfsPlusFork& fork, std::vector<uint8_t>* out) const {
  out->clear();
  if (fork.logicalSize == 0 || fork.logicalSize > kHfsMaxSpecialFileBytes) return false;
  std::vector<HfsPlusExtent> ext = ForkExtents(fileId, 0, fork);
  try {
    out->resize(static_cast<size_t>(fork.logicalSize));
  } catch (const std::bad_alloc&) {
    // A 32-bit process may not find the room: the file is not read.
    ReleaseTrace("No memory for the %llu bytes of HFS+ special file %u.",
                 static_cast<unsigned long long>(fork.logicalSize), fileId);
    out->clear();
    return false;
  }
  return ReadFork(ext, 0, out->size(), out->data());
}

// The overflow tree comes first because the bitmap and attributes file are read through
// ForkExtents, which finds their ninth and later extents in m_overflow.
void HfsPlusVolume::LoadMetadata() {
  std::vector<uint8_t> file;
  HfsBTreeHeader bh;
  // The overflow tree describes itself in its first eight extents only.
  if (ReadSpecialFile(kExtentsFileId, m_h.extentsFile, &file) && ParseHfsBTreeHeader(file.data(), file.size(), &bh)) {
    for (uint32_t n : HfsLeafChain(file, bh)) {
      const uint8_t* node = file.data() + size_t(n) * bh.nodeSize;
      HfsNodeDescriptor d;
      if (!ParseHfsNode(node, bh.nodeSize, &d)) continue;
      for (size_t i = 0; i < d.numRecords; ++i) {
        HfsExtentRecord r;
        // A record ends where the next begins, so offsets needs one entry more than there are
        // records.
        if (DecodeHfsExtentRecord(node + d.offsets[i], d.offsets[i + 1] - d.offsets[i], &r))
          m_overflow.insert({{r.fileId, r.forkType}, r});
      }
    }
  }
  if (m_h.allocationFile.logicalSize && ReadSpecialFile(kAllocationFileId, m_h.allocationFile, &file))
    m_bitmap.swap(file);
  if (ReadSpecialFile(kAttributesFileId, m_h.attributesFile, &file) &&
      ParseHfsBTreeHeader(file.data(), file.size(), &bh)) {
    for (uint32_t n : HfsLeafChain(file, bh)) {
      const uint8_t* node = file.data() + size_t(n) * bh.nodeSize;
      HfsNodeDescriptor d;
      if (!ParseHfsNode(node, bh.nodeSize, &d)) continue;
      for (size_t i = 0; i < d.numRecords; ++i) {
        HfsAttributeRecord r;
        if (DecodeHfsAttributeRecord(node + d.offsets[i], d.offsets[i + 1] - d.offsets[i], &r) && r.data &&
            IsDecmpfsName(r.name))
          m_decmpfs[r.fileId].assign(r.data, r.data + r.dataLength);
      }
    }
  }
}

bool HfsPlusVolume::BlockInUse(uint32_t block) const {
  if (block / 8 >= m_bitmap.size()) return false;
  // The most significant bit is the first block of each byte.
  return (m_bitmap[block / 8] >> (7 - block % 8)) & 1;
}

bool HfsPlusVolume::AnyBlockInUse(const std::vector<HfsPlusExtent>& extents) const {
  for (const HfsPlusExtent& e : extents)
    for (uint64_t b = e.startBlock; b < uint64_t(e.startBlock) + e.blockCount; ++b) {
      if (b / 8 >= m_bitmap.size()) break;
      if (BlockInUse(static_cast<uint32_t>(b))) return true;
    }
  return false;
}

// Null when the file has no such attribute; otherwise the pointer is into m_decmpfs and belongs to
// the volume.
const std::vector<uint8_t>* HfsPlusVolume::Decmpfs(uint32_t fileId) const {
  auto it = m_decmpfs.find(fileId);
  return it == m_decmpfs.end() ? nullptr : &it->second;
}

HfsDecmpfsResult HfsPlusVolume::DecodeCompressed(uint32_t fileId, const HfsPlusFork& resourceFork,
                                                 std::vector<uint8_t>* out, uint64_t* size) const {
  const std::vector<uint8_t>* attr = Decmpfs(fileId);
  if (!attr) return kHfsDamaged;
  std::vector<uint8_t> rsrc;
  if (attr->size() >= 8 && (Le32(attr->data() + 4) == 4 || Le32(attr->data() + 4) == 10)) {
    // The chunks of a file kept decoded are in a resource fork of about its size.
    if (resourceFork.logicalSize > 4 * kHfsMaxDecodedBytes + 65536) {
      // This path returns before DecodeHfsDecmpfs, so it takes the size from the attribute's
      // header itself.
      if (size && attr->size() >= 16)
        *size = uint64_t(Le32(attr->data() + 8)) | uint64_t(Le32(attr->data() + 12)) << 32;
      return kHfsTooLarge;
    }
    rsrc.resize(static_cast<size_t>(resourceFork.logicalSize));
    // Overflow records of resource forks are filed under fork type 0xFF, those of data forks under
    // 0.
    ReadFork(ForkExtents(fileId, 0xFF, resourceFork), 0, rsrc.size(), rsrc.data());
  }
  return DecodeHfsDecmpfs(attr->data(), attr->size(), rsrc, kHfsMaxDecodedBytes, out, size);
}

std::pair<uint64_t, uint64_t> HfsPlusVolume::JournalArea() const {
  if (!m_h.Journaled() || !m_h.journalInfoBlock || m_h.journalInfoBlock >= m_h.totalBlocks) return {0, 0};
  std::vector<uint8_t> b(kSectorSize);
  if (!m_device->ReadSectors(b.data(), uint64_t(m_h.journalInfoBlock) * m_h.SectorsPerBlock(), 1)) return {0, 0};
  const uint32_t flags = lebytes::Be32(b.data());
  // Only a journal on this volume (not on another device).
  if (!(flags & 1) || (flags & 2)) return {0, 0};
  // The flags take 4 bytes and the device signature 32, which puts the offset at 36 and the size
  // at 44.
  const uint64_t offset = lebytes::Be64(b.data() + 36), size = lebytes::Be64(b.data() + 44);
  const uint64_t volumeBytes = uint64_t(m_h.totalBlocks) * m_h.blockSize;
  // offset is checked before it is subtracted, so the difference cannot wrap. A journal over 1 GiB
  // is treated as none.
  if (offset >= volumeBytes || size > volumeBytes - offset || size > (1ull << 30)) return {0, 0};
  return {offset, size};
}
