/*
 * Finds the level, layout, chunk size and member order of an md array from the content of its
 * members, when no array metadata is at hand. SearchMdParameters takes the places where a file
 * system, LVM label or partition table starts on a member, builds candidates around each start,
 * opens each as an array and lets ScoreView count how many structures lie where the file system
 * says they should. Candidates are ranked by checks held minus checks failed.
 * AssembleSearchedArray turns the best into volumes. StripedStartOf works alone on one disk,
 * reporting a start that claims more sectors than the disk has.
 */
#include "storage/volumes/md_parameter_search.h"

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "storage/le_bytes.h"
#include "storage/partition_device.h"
#include "storage/volumes/lvm_metadata.h"
#include "storage/volumes/md_superblock.h"

namespace {

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

// CRC-32C without the final inversion, chained as ext4 chains it.
uint32_t Crc32cRaw(uint32_t crc, const uint8_t* p, size_t n) {
  // The table is filled on the first call and kept, one entry for each value of the low byte.
  // 0x82F63B78 is the bit-reversed polynomial, so bits are shifted out to the right.
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  // The returned value can be passed as crc to the next call, which gives the same result as one
  // call over the joined bytes. The ext4 checks depend on this to put a seed, a number and a block
  // into one sum.
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

// Feeds v in little-endian byte order whatever the host's own order, as ext4 sums its on-disk
// numbers.
uint32_t Crc32cLe32(uint32_t crc, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return Crc32cRaw(crc, b, 4);
}

// Bytes of a device by byte offset, nothing read past its end.
bool ReadBytes(IStorageDevice* d, uint64_t offset, size_t n, uint8_t* out) {
  if (n == 0) return true;
  // The byte range is widened to whole sectors. With 512-byte sectors, 100 bytes at offset 1000
  // give first 1 and last 3, so sectors 1 and 2 are read and the copy starts 488 bytes into the
  // buffer.
  const uint64_t first = offset / kSectorSize, last = (offset + n + kSectorSize - 1) / kSectorSize;
  // A wrong candidate can supply absurd offsets, so a range past the device's end is refused
  // before reading. So is one longer than 4096 sectors, which also bounds the buffer.
  if (last > d->GetTotalSectors() || last - first > 4096) return false;
  std::vector<uint8_t> buf(size_t(last - first) * kSectorSize);
  if (!d->ReadSectors(buf.data(), first, last - first)) return false;
  std::memcpy(out, buf.data() + (offset - first * kSectorSize), n);
  return true;
}

// The order of the values matters: FindStarts treats kLvmStart and those after it as outer layers
// and sorts them ahead of bare file systems.
enum StartKind { kNoStart, kExtStart, kNtfsStart, kLvmStart, kTableStart };

// The label may stand in any of the first four sectors, and both its signature and its type string
// must match.
bool LvmLabelAt(const uint8_t* p) {  // p: the first 4 sectors
  for (int k = 0; k < 4; ++k)
    if (std::memcmp(p + 512 * k, "LABELONE", 8) == 0 && std::memcmp(p + 512 * k + 24, "LVM2 001", 8) == 0)
      return true;
  return false;
}

// An MBR whose entries are sound, or a GPT header in sector 1.
bool PartitionTableAt(const uint8_t* p) {
  if (std::memcmp(p + 512, "EFI PART", 8) == 0) return true;
  // Boot sectors of file systems also end in 55 AA. A first byte of 0xEB or 0xE9 is an x86 jump,
  // the usual opening of such a sector, so it is not taken as a table.
  if (p[510] != 0x55 || p[511] != 0xAA || p[0] == 0xEB || p[0] == 0xE9) return false;
  bool any = false;
  for (int e = 0; e < 4; ++e) {
    const uint8_t* x = p + 446 + 16 * e;
    // The boot flag of an MBR entry is 0 or 0x80. Another value means these bytes are code or
    // data, and the whole sector is turned down, not just this entry.
    if (x[0] != 0 && x[0] != 0x80) return false;
    if (x[4] == 0) continue;
    if (Le32(x + 8) == 0 || Le32(x + 12) == 0) return false;
    any = true;
  }
  // A sector with the signature but four empty entries is no start, since it leads to no
  // partition.
  return any;
}

StartKind StartAt(const uint8_t* p) {  // p: 4 KiB from the candidate start
  // Tested before the partition table because an NTFS boot sector carries the same 55 AA
  // signature.
  if (std::memcmp(p + 3, "NTFS    ", 8) == 0 && p[510] == 0x55 && p[511] == 0xAA) return kNtfsStart;
  const uint8_t* sb = p + 1024;
  // The field at 0x5A is the block group this superblock belongs to. Asking for 0 keeps backup
  // superblocks, which record their own group, from being taken for the start of a volume. The
  // limit of 6 on the block size exponent is the one ScoreExt uses: 1024 << 6 is 64 KiB.
  if (Le16(sb + 0x38) == 0xEF53 && Le32(sb + 0x18) <= 6 && Le16(sb + 0x5A) == 0 && Le32(sb + 0x20) != 0)
    return kExtStart;
  if (LvmLabelAt(p)) return kLvmStart;
  if (PartitionTableAt(p)) return kTableStart;
  return kNoStart;
}

// Checks that hold and fail, read through one device. In a partial count
// (members not yet placed), a check whose read fails is not counted.
struct Tally {
  // A failed Read sets lost and the next Add clears it, so the flag ties a read to the check that
  // depends on it. A Read that fails with no Add after it would make the following check vanish
  // from a partial count.
  uint32_t passed = 0, failed = 0;
  IStorageDevice* d = nullptr;
  bool partial = false, lost = false;
  bool Read(uint64_t offset, size_t n, uint8_t* out) {
    if (ReadBytes(d, offset, n, out)) return true;
    lost = true;
    return false;
  }
  void Add(bool ok) {
    // In a full count a failed read is an ordinary failure, since the callers pass false. In a
    // partial count it says nothing about the placement tried: if 10 checks are made and 4 need a
    // member not yet placed, 6 are counted.
    const bool unknown = partial && lost;
    lost = false;
    if (unknown) return;
    ok ? ++passed : ++failed;
  }
};

// ext2/3/4: descriptors, bitmaps, inodes, directory blocks and backup
// superblocks, each read where the candidate's own superblock puts it.
void ScoreExt(Tally& t) {
  uint8_t sb[1024];
  if (!t.Read(1024, sizeof sb, sb) || Le16(sb + 0x38) != 0xEF53) return;
  const uint32_t logBlock = Le32(sb + 0x18);
  if (logBlock > 6) return;
  // The block size is 1024 shifted by the exponent: 0 gives 1 KiB, 2 gives 4 KiB.
  const uint64_t bs = 1024u << logBlock;
  const uint32_t incompat = Le32(sb + 0x60), roCompat = Le32(sb + 0x64);
  const bool wide = (incompat & 0x80) != 0;
  const uint64_t blocks = Le32(sb + 0x4) | (wide ? uint64_t(Le32(sb + 0x150)) << 32 : 0);
  const uint32_t firstData = Le32(sb + 0x14), bpg = Le32(sb + 0x20), cpg = Le32(sb + 0x24), ipg = Le32(sb + 0x28);
  const uint32_t isz = Le32(sb + 0x4C) >= 1 ? Le16(sb + 0x58) : 128;
  const uint32_t descSize = wide ? Le16(sb + 0xFE) : 32;
  // These limits protect the code below: bpg is a divisor, the block bitmap is read into a buffer
  // of one block, and inode and descriptor fields are used at fixed offsets that need at least 128
  // and 32 bytes. Failing here sets the count directly, not through Add, so it holds in a partial
  // count too.
  if (bpg == 0 || ipg == 0 || cpg == 0 || isz < 128 || isz > bs || (isz & (isz - 1)) || descSize < 32 ||
      descSize > 1024 || blocks <= firstData || ipg / 8 > bs || cpg / 8 > bs) {
    t.failed = 1;
    return;
  }
  // Rounded up, because the last group may be short. With 20000 blocks, first data block 1 and
  // 8192 blocks per group this is (19999 + 8191) / 8192 = 3.
  const uint64_t groups = (blocks - firstData + bpg - 1) / bpg;
  const bool csum = (roCompat & 0x400) != 0;
  // The checksums start from a seed stored in the superblock when the feature bit says so,
  // otherwise from the CRC of the volume's UUID.
  const uint32_t seed = (incompat & 0x2000) ? Le32(sb + 0x270) : Crc32cRaw(0xFFFFFFFF, sb + 0x68, 16);
  const uint32_t journal = (Le32(sb + 0x5C) & 0x4) ? Le32(sb + 0xE0) : 0;
  // At most 64 groups are looked at, which keeps the work for one candidate bounded, as many
  // candidates are scored.
  const uint64_t checkGroups = std::min<uint64_t>(groups, 64);
  std::vector<uint8_t> gdt(size_t(checkGroups) * descSize);
  // The descriptor table follows the superblock's block: block 2 with 1 KiB blocks, where the
  // first data block is 1, and block 1 with larger ones, where it is 0. Without it no other
  // structure can be found, so scoring ends.
  if (!t.Read((uint64_t(firstData) + 1) * bs, gdt.size(), gdt.data())) {
    t.failed = 1;
    return;
  }
  std::vector<uint8_t> block(bs), inode(isz);
  uint32_t dirs = 0;
  // Inode and directory checksums share this start: the volume seed, then the inode's number, then
  // its generation from offset 0x64. A block that belongs to another inode therefore does not
  // match.
  auto inodeSeed = [&](uint32_t number, const uint8_t* in) {
    return Crc32cLe32(Crc32cLe32(seed, number), Le32(in + 0x64));
  };
  // The physical block of logical block 0 of an inode with its extents in place.
  auto firstBlock = [&](const uint8_t* in, uint64_t* out, uint32_t* length) {
    // Handles just inodes that use extents with a tree of depth 0, whose entries lie in the inode
    // itself. At most four fit in the 60 bytes after the 12-byte header. For other inodes it
    // returns false and the caller makes no check.
    const uint8_t* eh = in + 0x28;
    if (!(Le32(in + 0x20) & 0x80000) || Le16(eh) != 0xF30A || Le16(eh + 6) != 0) return false;
    const uint32_t entries = std::min<uint32_t>(Le16(eh + 2), 4);
    for (uint32_t e = 0; e < entries; ++e) {
      const uint8_t* x = eh + 12 + 12 * e;
      if (Le32(x) != 0) continue;
      *out = (uint64_t(Le16(x + 6)) << 32) | Le32(x + 8);
      // Lengths above 32768 mark an extent that is allocated but not written, and the excess is
      // the real length: 32770 stands for 2 blocks.
      uint32_t len = Le16(x + 4);
      *length = len > 32768 ? len - 32768 : len;
      return *out < blocks;
    }
    return false;
  };
  for (uint32_t g = 0; g < checkGroups; ++g) {
    const uint8_t* gd = gdt.data() + size_t(g) * descSize;
    const uint64_t bb = Le32(gd) | (descSize >= 64 ? uint64_t(Le32(gd + 0x20)) << 32 : 0);
    const uint64_t ib = Le32(gd + 4) | (descSize >= 64 ? uint64_t(Le32(gd + 0x24)) << 32 : 0);
    const uint64_t it = Le32(gd + 8) | (descSize >= 64 ? uint64_t(Le32(gd + 0x28)) << 32 : 0);
    // A descriptor that points outside the volume counts as one failure, and nothing is read
    // through it.
    if (bb >= blocks || ib >= blocks || it >= blocks) {
      t.Add(false);
      continue;
    }
    const uint16_t flags = Le16(gd + 0x12);
    if (csum) {
      std::vector<uint8_t> copy(gd, gd + descSize);
      // The descriptor's checksum was computed with its own field as zero, so it is cleared in a
      // copy while gd keeps the stored value to compare with.
      copy[0x1E] = copy[0x1F] = 0;
      const uint32_t c = Crc32cRaw(Crc32cLe32(seed, g), copy.data(), descSize);
      t.Add((c & 0xFFFF) == Le16(gd + 0x1E));
      // Flag 2 marks a block bitmap that was not initialised on disk, so there is nothing there to
      // check. The stored sum has its low half at 0x18, and its high half at 0x38 exists just in
      // descriptors of 64 bytes or more.
      if (!(flags & 2)) {
        const bool read = t.Read(bb * bs, cpg / 8, block.data());
        const uint32_t c2 = read ? Crc32cRaw(seed, block.data(), cpg / 8) : 0;
        t.Add(read && (c2 & 0xFFFF) == Le16(gd + 0x18) && (descSize < 64 || (c2 >> 16) == Le16(gd + 0x38)));
      }
    }
    // Flag 1 says the same of the inode bitmap. The group's inode table cannot be walked without
    // the bitmap, so the loop goes on to the next group.
    if (flags & 1) continue;
    std::vector<uint8_t> bitmap(ipg / 8);
    if (!t.Read(ib * bs, bitmap.size(), bitmap.data())) {
      t.Add(false);
      continue;
    }
    if (csum) {
      const uint32_t c = Crc32cRaw(seed, bitmap.data(), bitmap.size());
      t.Add((c & 0xFFFF) == Le16(gd + 0x1A) && (descSize < 64 || (c >> 16) == Le16(gd + 0x3A)));
    }
    uint32_t seen = 0;
    // Only inodes marked as used in the bitmap are read, up to 128 per group, so that a full group
    // does not take the time of many candidates.
    for (uint32_t i = 0; i < ipg && seen < 128; ++i) {
      if (!(bitmap[i / 8] & (1u << (i % 8)))) continue;
      ++seen;
      // Inode numbers start at 1 and run on through the groups. With 8192 inodes per group, bit 0
      // of group 2 is inode 16385.
      const uint32_t number = g * ipg + i + 1;
      if (!t.Read(it * bs + uint64_t(i) * isz, isz, inode.data())) {
        t.Add(false);
        continue;
      }
      const uint16_t mode = Le16(inode.data());
      if (csum) {
        std::vector<uint8_t> copy(inode);
        copy[0x7C] = copy[0x7D] = 0;
        // The upper half of the checksum lies in the extra area of larger inodes, and exists when
        // that area's declared size reaches past it. Where it does, both halves are cleared before
        // summing and both are compared.
        const bool hi = isz > 128 && Le16(inode.data() + 0x80) >= 4;
        if (hi) copy[0x82] = copy[0x83] = 0;
        const uint32_t c = Crc32cRaw(inodeSeed(number, inode.data()), copy.data(), isz);
        const bool ok = (c & 0xFFFF) == Le16(inode.data() + 0x7C) && (!hi || (c >> 16) == Le16(inode.data() + 0x82));
        // Reserved inodes never written are zero on a fresh volume.
        if (number < 11 && mode == 0 && !ok) continue;
        t.Add(ok);
      } else if (number >= 11) {
        // Without checksums a used inode is judged by having a mode and a link count above zero.
        // The reserved numbers below 11 are left out, as they may be in use in the bitmap and
        // still be empty.
        t.Add(mode != 0 && Le16(inode.data() + 0x1A) != 0);
      }
      uint64_t first = 0;
      uint32_t length = 0;
      // The journal's first block opens with a big-endian magic number, unlike the rest of ext,
      // which is little-endian. The test is strong because it ties an inode to a block far from
      // it.
      if (number == journal && firstBlock(inode.data(), &first, &length)) {
        t.Add(t.Read(first * bs, 4, block.data()) && lebytes::Be32(block.data()) == 0xC03B3998);
      } else if ((mode & 0xF000) == 0x4000 && dirs < 128 && firstBlock(inode.data(), &first, &length)) {
        ++dirs;
        const uint32_t dirSeed = inodeSeed(number, inode.data());
        // Up to four blocks of a directory are read, since a run that crosses a chunk border tests
        // the chunk size and the member order.
        for (uint32_t k = 0; k < std::min<uint32_t>(length, 4) && first + k < blocks; ++k) {
          if (!t.Read((first + k) * bs, bs, block.data())) {
            t.Add(false);
            break;
          }
          // With checksums a directory block ends in a 12-byte pseudo entry: inode 0, length 12,
          // no name, type 0xDE, then the sum over the bytes before it. The pattern is tested
          // first, as blocks without this tail carry no sum here.
          const uint8_t* tail = block.data() + bs - 12;
          if (csum && Le32(tail) == 0 && Le16(tail + 4) == 12 && tail[6] == 0 && tail[7] == 0xDE) {
            t.Add(Crc32cRaw(dirSeed, block.data(), bs - 12) == Le32(tail + 8));
          } else if (k == 0) {
            // With no tail to check, the first block must begin with the entry "." that names the
            // directory's own inode.
            t.Add(Le32(block.data()) == number && block[6] == 1 && block[8] == '.');
          }
        }
      }
    }
    // Backup superblocks of the sparse groups.
    const bool sparse = (roCompat & 1) != 0;
    // With the sparse feature, backups lie in group 1 and in the powers of 3, 5 and 7. Within the
    // 64 groups looked at these are 1, 3, 5, 7, 9, 25, 27 and 49. Without it, each group has one.
    bool backup = g == 1 || !sparse;
    for (uint32_t p : {3u, 5u, 7u})
      for (uint64_t v = p; v <= g && !backup; v *= p) backup = v == g;
    if (g > 0 && backup) {
      uint8_t copy[1024];
      // A backup stands at the very start of its group, not 1024 bytes in like the primary. With 1
      // KiB blocks, group 1 starts at block 8193. The UUID must match too, so that remains of an
      // older file system do not count.
      const uint64_t at = (uint64_t(g) * bpg + firstData) * bs;
      t.Add(t.Read(at, sizeof copy, copy) && Le16(copy + 0x38) == 0xEF53 &&
            std::memcmp(copy + 0x68, sb + 0x68, 16) == 0);
    }
  }
}

// Whether a multi-sector record's update sequence holds (each 512-byte
// stride ends in the sequence number).
bool FixupsHold(const uint8_t* r, size_t size) {
  const uint32_t usa = Le16(r + 4), count = Le16(r + 6);
  // The count includes the sequence number itself, so a 1024-byte record has count 3 and is
  // compared at bytes 510 and 1022. The bounds are checked first because the record may be
  // arbitrary data from a wrong candidate.
  if (count < 2 || usa + 2 * size_t(count) > size || size_t(count - 1) * 512 > size) return false;
  const uint16_t usn = Le16(r + usa);
  for (uint32_t i = 1; i < count; ++i)
    if (Le16(r + i * 512 - 2) != usn) return false;
  return true;
}

// The runs (first cluster, clusters) of a record's first non-resident
// attribute of one type; sparse runs are left out.
std::vector<std::pair<uint64_t, uint64_t>> AttributeRuns(const uint8_t* rec, size_t size, uint32_t wanted) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  // Attributes follow one another, each giving its own length. A length under 16 ends the walk, so
  // a zero length cannot make it loop for ever.
  for (size_t at = Le16(rec + 0x14); at + 16 <= size;) {
    const uint32_t type = Le32(rec + at), length = Le32(rec + at + 4);
    if (type == 0xFFFFFFFF || length < 16 || at + length > size) break;
    if (type == wanted && rec[at + 8] == 1 && length >= 0x40) {
      size_t p = at + Le16(rec + at + 0x20);
      // Each run's cluster is stored as a difference from the run before, so lcn adds up over the
      // loop.
      int64_t lcn = 0;
      while (p < at + length && rec[p] && runs.size() < 64) {
        // The header byte holds two sizes: the low half for the length field, the high half for
        // the offset field. With 0x21, one byte of length and two of offset follow; the bytes 18
        // 34 56 then mean 0x18 clusters at offset 0x5634.
        const uint32_t ls = rec[p] & 0xF, os = rec[p] >> 4;
        if (ls == 0 || ls > 8 || os > 8 || p + 1 + ls + os > at + length) break;
        uint64_t len = 0;
        for (uint32_t k = 0; k < ls; ++k) len |= uint64_t(rec[p + 1 + k]) << (8 * k);
        uint64_t off = 0;
        for (uint32_t k = 0; k < os; ++k) off |= uint64_t(rec[p + 1 + ls + k]) << (8 * k);
        // Offsets are signed, so a set top bit in the last byte needs the value extended: one byte
        // 0xF0 becomes 0xF0 - 0x100 = -16. With eight bytes the value already fills the type.
        if (os && os < 8 && (rec[p + ls + os] & 0x80)) off -= uint64_t(1) << (8 * os);
        p += 1 + ls + os;
        // No offset field means a sparse run. It has no place on disk and leaves lcn as it was for
        // the next run.
        if (os == 0) continue;
        lcn += int64_t(off);
        runs.push_back({uint64_t(lcn), len});
      }
      break;
    }
    at += length;
  }
  return runs;
}

// NTFS: the file records of the MFT in their sequence, their update
// sequences, the mirror's copy of the first records, and the index blocks
// of every folder with their own numbers.
void ScoreNtfs(Tally& t) {
  uint8_t boot[512];
  if (!t.Read(0, sizeof boot, boot)) return;
  const uint32_t bps = Le16(boot + 0x0B);
  uint32_t spc = boot[0x0D];
  // Large clusters are stored as a negative power of two: 0xF8 gives 1 << 8 = 256 sectors. Values
  // from 0x81 to 0xF3 are turned into 0, which the next test refuses.
  if (spc > 0x80) spc = spc < 0xF4 ? 0 : 1u << (256 - spc);
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0) {
    t.failed = 1;
    return;
  }
  const uint64_t cluster = uint64_t(bps) * spc;
  const int8_t cpr = int8_t(boot[0x40]);
  // A positive value counts clusters, a negative one is the exponent of the size in bytes: -10
  // gives 1024. Zero yields 1 here and falls to the lower limit of 512 below.
  const uint64_t recordSize = cpr > 0 ? uint64_t(cpr) * cluster : (cpr > -20 ? uint64_t(1) << -cpr : 0);
  const uint64_t mft = Le64(boot + 0x30), mirror = Le64(boot + 0x38);
  const uint64_t volumeBytes = Le64(boot + 0x28) * bps;
  if (recordSize < 512 || recordSize > 65536 || mft >= volumeBytes / cluster || mirror >= volumeBytes / cluster) {
    t.failed = 1;
    return;
  }
  std::vector<uint8_t> rec(recordSize), copy(recordSize);
  // The MFT's first record describes the MFT itself. If it is not sound, the rest cannot be
  // located, and the candidate gets a single failure.
  if (!t.Read(mft * cluster, recordSize, rec.data()) || std::memcmp(rec.data(), "FILE", 4) != 0 ||
      !FixupsHold(rec.data(), recordSize)) {
    t.failed = 1;
    return;
  }
  std::vector<std::pair<uint64_t, uint64_t>> runs = AttributeRuns(rec.data(), recordSize, 0x80);
  // When the first record yields no runs, the first 16 records are taken from where the boot
  // sector puts them. With 1 KiB records and 4 KiB clusters that is 4 clusters.
  if (runs.empty()) runs.push_back({mft, (16 * recordSize + cluster - 1) / cluster});
  // The record index runs on through the runs, because it is the number that a record must carry
  // wherever its run lies. The two counters bound the work at 4096 records and 512 index blocks.
  uint32_t index = 0, blocksChecked = 0;
  std::vector<uint8_t> block(4096);
  for (const auto& run : runs) {
    const uint64_t count = run.second * cluster / recordSize;
    for (uint64_t k = 0; k < count && index < 4096; ++k, ++index) {
      if (!t.Read(run.first * cluster + k * recordSize, recordSize, rec.data())) {
        t.Add(false);
        continue;
      }
      bool zero = true;
      // An all-zero record has not been used yet and proves nothing, but the loop still counts it
      // so that later records keep their numbers.
      for (uint8_t b : rec) zero = zero && b == 0;
      if (zero) continue;
      const bool file = std::memcmp(rec.data(), "FILE", 4) == 0 && FixupsHold(rec.data(), recordSize);
      // The records kept for later use carry number 0.
      const uint32_t number = Le16(rec.data() + 4) < 0x30 ? index : Le32(rec.data() + 0x2C);
      t.Add(file && (number == index || (index >= 16 && index < 24 && number == 0)));
      if (!file) continue;
      const auto folder = AttributeRuns(rec.data(), recordSize, 0xA0);
      uint64_t vcn = 0;
      for (const auto& run : folder) {
        // An index block is 4 KiB, so smaller clusters are stepped over several at a time: with 1
        // KiB clusters c goes 0, 4, 8. There the block's own number counts clusters, and the
        // second block must carry 4.
        for (uint64_t c = 0; c < run.second && blocksChecked < 512; c += std::max<uint64_t>(1, 4096 / cluster)) {
          ++blocksChecked;
          const bool read = t.Read((run.first + c) * cluster, 4096, block.data());
          t.Add(read && std::memcmp(block.data(), "INDX", 4) == 0 && FixupsHold(block.data(), 4096) &&
                Le64(block.data() + 0x10) == (cluster <= 4096 ? vcn + c : (vcn + c) * cluster / 4096));
        }
        vcn += run.second;
      }
      // The mirror holds copies of the first four records. Index blocks were read into a buffer of
      // their own, so rec still holds the record as it was read and can be compared byte for byte.
      if (index < 4 && file) {
        t.Add(t.Read(mirror * cluster + index * recordSize, recordSize, copy.data()) && copy == rec);
      }
    }
  }
}

// Where the file system lies inside the LVM volume or the partition that
// starts the view: the first linear volume's first extent, or the first
// partition; false when neither reads.
bool InnerStart(IStorageDevice* view, StartKind kind, uint64_t* offset) {
  if (kind == kLvmStart) {
    LvmPhysicalVolume pv;
    if (!ReadLvmPhysicalVolume(view, &pv)) return false;
    // Text copies are tried in turn until one gives a usable volume, so one damaged copy does not
    // end the search.
    for (const LvmTextCopy& copy : pv.copies) {
      LvmVolumeGroup vg;
      if (!ReadLvmVolumeGroup(copy.text, &vg) || vg.extentSectors == 0) continue;
      for (const LvmPvEntry& e : vg.pvs) {
        if (e.uuid != pv.uuid) continue;
        for (const LvmLogicalVolume& lv : vg.lvs) {
          if (!lv.visible || lv.segments.empty()) continue;
          const LvmSegment& seg = lv.segments[0];
          // A volume qualifies when its first segment starts at extent 0 and has a single area on
          // this same physical volume. Its beginning can then be read straight from the view
          // without mapping further segments.
          if (seg.startExtent != 0 || seg.areas.size() != 1 || seg.areas[0].name != e.key) continue;
          // Limits the product below to 2^40 sectors, so that neither it nor the later change to
          // bytes overflows.
          if (seg.areas[0].extent > (uint64_t(1) << 40) / vg.extentSectors) continue;
          *offset = (e.peStart + seg.areas[0].extent * vg.extentSectors) * kSectorSize;
          return true;
        }
      }
    }
    return false;
  }
  uint8_t s[1024];
  if (!ReadBytes(view, 0, sizeof s, s)) return false;
  bool gpt = std::memcmp(s + 512, "EFI PART", 8) == 0;
  if (!gpt) {
    for (int e = 0; e < 4; ++e) {
      const uint8_t* x = s + 446 + 16 * e;
      // Type 0xEE is the protective entry of a GPT disk. Once it is seen, the MBR entries after it
      // no longer decide, and the GPT entries below are read. Types 0x05, 0x0F and 0x85 are
      // containers for further partitions and hold no file system at their start.
      if (x[4] == 0xEE) gpt = true;
      if (x[4] == 0 || x[4] == 0xEE || x[4] == 0x05 || x[4] == 0x0F || x[4] == 0x85) continue;
      if (!gpt) {
        *offset = uint64_t(Le32(x + 8)) * kSectorSize;
        return true;
      }
    }
    if (!gpt) return false;
  }
  const uint8_t* h = s + 512;
  const uint64_t entries = Le64(h + 0x48);
  // The header may be garbage, so count and entry size are capped before they set the size of the
  // buffer: at most 128 entries of 1024 bytes, 128 KiB.
  const uint32_t count = std::min<uint32_t>(Le32(h + 0x50), 128), size = Le32(h + 0x54);
  if (size < 128 || size > 1024 || entries < 2 || entries > view->GetTotalSectors()) return false;
  std::vector<uint8_t> table(size_t(count) * size);
  if (!ReadBytes(view, entries * kSectorSize, table.size(), table.data())) return false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* e = table.data() + size_t(k) * size;
    // The first 16 bytes are the type GUID, and all zeros mark an unused entry. The first used one
    // decides, and a start outside the view ends the search instead of trying the next.
    bool used = false;
    for (int i = 0; i < 16; ++i) used = used || e[i];
    if (!used) continue;
    const uint64_t first = Le64(e + 0x20);
    if (first == 0 || first >= view->GetTotalSectors()) return false;
    *offset = first * kSectorSize;
    return true;
  }
  return false;
}

// The candidate's file system, read where it starts (through the LVM volume
// or partition that starts the array), counted into t; the kind of file
// system found, or kNoStart.
StartKind ScoreView(Tally& t, StartKind kind) {
  uint8_t head[4096];
  // The start was seen on a single member. If the same kind does not appear at sector 0 of the
  // assembled view, the candidate is turned down before the costly scoring. These reads go around
  // Tally, so they do not touch lost.
  if (!ReadBytes(t.d, 0, sizeof head, head) || StartAt(head) != kind) return kNoStart;
  if (kind == kExtStart) {
    ScoreExt(t);
    return kind;
  }
  if (kind == kNtfsStart) {
    ScoreNtfs(t);
    return kind;
  }
  uint64_t offset = 0;
  if (!InnerStart(t.d, kind, &offset) || offset % kSectorSize || offset / kSectorSize >= t.d->GetTotalSectors() ||
      !ReadBytes(t.d, offset, sizeof head, head))
    return kNoStart;
  const StartKind inner = StartAt(head);
  if (inner != kExtStart && inner != kNtfsStart) return kNoStart;
  // The scorers read from offset 0 of t.d, so a window on the inner file system is put in its
  // place. It lives on this function's stack, which is why t.d must be set back before returning.
  CBasicPartitionDevice part(t.d, offset / kSectorSize, t.d->GetTotalSectors() - offset / kSectorSize);
  IStorageDevice* outer = t.d;
  t.d = &part;
  inner == kExtStart ? ScoreExt(t) : ScoreNtfs(t);
  t.d = outer;
  return inner;
}

struct Start {
  uint32_t member;
  uint64_t offset;  // sectors
  StartKind kind;
};

// Where a file system, an LVM label or a partition table starts on some
// member, in the first 16 MiB at 4 KiB steps.
std::vector<Start> FindStarts(const std::vector<std::shared_ptr<IStorageDevice>>& members) {
  std::vector<Start> starts;
  const uint64_t window = 2048;  // sectors
  std::vector<uint8_t> buf((window + 8) * kSectorSize);
  for (uint32_t m = 0; m < members.size(); ++m) {
    const uint64_t total = members[m]->GetTotalSectors();
    // Looks at 32768 sectors of each member in windows of 2048. The limit of 16 starts is tested
    // between windows, so one window may bring the list past it.
    for (uint64_t at = 0; at < std::min<uint64_t>(total, 32768) && starts.size() < 16; at += window) {
      const uint64_t n = std::min<uint64_t>(window + 8, total - at);
      if (n < 8 || !members[m]->ReadSectors(buf.data(), at, n)) break;
      for (uint64_t s = 0; s + 8 <= n && s < window; s += 8) {
        // Start offsets are in sectors of the member, not bytes. SearchMdParameters uses them as
        // the array's data offset on all members.
        const StartKind k = StartAt(buf.data() + s * kSectorSize);
        if (k != kNoStart) starts.push_back({m, at + s, k});
      }
    }
  }
  // A label or a table starts the array before whatever lies inside it.
  std::stable_sort(starts.begin(), starts.end(),
                   [](const Start& a, const Start& b) { return (a.kind >= kLvmStart) > (b.kind >= kLvmStart); });
  return starts;
}

// 4 KiB blocks read at the same sector of every member, where any holds data.
struct Samples {
  std::vector<uint64_t> at;                  // member sectors
  std::vector<std::vector<uint8_t>> blocks;  // each: every member's block in turn
};

Samples TakeSamples(const std::vector<std::shared_ptr<IStorageDevice>>& members, uint64_t offset, uint64_t sectors) {
  Samples out;
  const uint32_t spread = 64, atStart = 64;
  const size_t n = members.size();
  std::vector<uint64_t> where;
  // The positions are rounded down to 8 sectors from the offset, which lets CheckSyndromes rely on
  // a sample lying within one chunk. With 1048584 sectors the step is 16384, so s = 3 gives offset
  // + 49152.
  for (uint32_t s = 0; s < spread && sectors >= 8; ++s) where.push_back(offset + (sectors - 8) / spread * s / 8 * 8);
  // The start of a volume holds most of its structures.
  const uint64_t head = std::min<uint64_t>(sectors, 16384);
  // The step over the first 16384 sectors is 16376 / 64 = 255, and rounding brings s = 1 to 248
  // and s = 2 to 504.
  for (uint32_t s = 0; s < atStart && head >= 8; ++s) where.push_back(offset + (head - 8) / atStart * s / 8 * 8);
  std::vector<uint8_t> block(n * 4096);
  for (uint64_t at : where) {
    bool read = true, any = false;
    for (size_t m = 0; m < n && read; ++m) read = members[m]->ReadSectors(block.data() + m * 4096, at, 8) != FALSE;
    for (uint8_t b : block) any = any || b;
    // A position is kept just when all members could be read and at least one byte is not zero.
    // Blank blocks would agree with a mirror and with parity alike and say nothing about the
    // shape.
    if (!read || !any) continue;
    out.at.push_back(at);
    out.blocks.push_back(block);
  }
  return out;
}

enum Shape { kMirror, kParity, kDoubleParity, kStriped };

// Mirror when every sampled block is the same on all members, parity when
// the members' blocks XOR to zero, double parity when they do leaving out
// one member (Q), else striped.
Shape ShapeOf(const Samples& samples, size_t n) {
  uint32_t same = 0, zeroXor = 0, qLike = 0;
  const uint32_t data = uint32_t(samples.blocks.size());
  std::vector<uint8_t> x(4096);
  for (const std::vector<uint8_t>& b : samples.blocks) {
    std::fill(x.begin(), x.end(), 0);
    bool allSame = true;
    for (size_t m = 0; m < n; ++m) {
      for (size_t i = 0; i < 4096; ++i) x[i] ^= b[m * 4096 + i];
      allSame = allSame && std::memcmp(b.data(), b.data() + m * 4096, 4096) == 0;
    }
    same += allSame;
    bool z = true;
    for (uint8_t v : x) z = z && v == 0;
    zeroXor += z;
    bool q = false;
    // When all members but Q XOR to zero, the XOR of all of them is Q itself. With data 5 and 3, P
    // is 6; a Q of 9 makes the total 9, equal to that member's block. Samples that already XOR to
    // zero are not tested, so none is counted twice.
    for (size_t m = 0; m < n && !z && !q; ++m) q = std::memcmp(b.data() + m * 4096, x.data(), 4096) == 0;
    qLike += q;
  }
  // The mirror test must come first: with an even number of members, identical blocks also XOR to
  // zero and would pass for parity. At least two samples are asked for before any of the special
  // shapes is accepted.
  if (n >= 2 && data >= 2 && same == data) return kMirror;
  if (n >= 3 && data >= 2 && zeroXor == data) return kParity;
  if (n >= 4 && data >= 2 && zeroXor + qLike == data && qLike > 0) return kDoubleParity;
  return kStriped;
}

// RAID 6: P and Q of each sampled stripe, from its data blocks in the
// candidate's order, over the first bytes where any member holds data.
void CheckSyndromes(const MdSearchCandidate& c, const Samples& samples, Tally* t) {
  const uint32_t n = uint32_t(c.order.size());
  for (size_t k = 0; k < samples.at.size(); ++k) {
    const uint64_t at = samples.at[k];
    if (at < c.dataOffset || at - c.dataOffset >= c.geometry.componentSectors) continue;
    // Chunks are at least 8 sectors and powers of two, and samples are aligned to 8 from the data
    // offset, so the whole 4 KiB block belongs to this one stripe.
    const uint64_t stripe = (at - c.dataOffset) / c.geometry.chunkSectors;
    const CMdArrayDevice::StripeMap map = CMdArrayDevice::MapStripe(c.geometry.level, c.geometry.layout, n, stripe);
    const uint8_t* b = samples.blocks[k].data();
    // Finds where the first non-zero byte lies within its block, held back to 4064 so that 32
    // bytes fit: a byte at 4090 gives 4064. TakeSamples drops blank samples, so a position is
    // found and the loop below stays inside the blocks.
    size_t from = 4096;
    for (size_t i = 0; i < size_t(n) * 4096 && from == 4096; ++i)
      if (b[i]) from = std::min<size_t>(i % 4096, 4096 - 32);
    bool ok = map.p >= 0 && map.q >= 0;
    for (size_t i = from; i < from + 32 && ok; ++i) {
      uint8_t p = 0, q = 0;
      for (size_t d = 0; d < map.data.size(); ++d) {
        const uint8_t v = b[size_t(c.order[map.data[d]]) * 4096 + i];
        p ^= v;
        // P is the plain XOR of the data, the same for any order. Q weighs each block by a power
        // that depends on its slot, so it is Q that tells a wrong order of data members from the
        // right one.
        q ^= Raid6Multiply(Raid6Power(map.slot[d]), v);
      }
      ok = p == b[size_t(c.order[uint32_t(map.p)]) * 4096 + i] && q == b[size_t(c.order[uint32_t(map.q)]) * 4096 + i];
    }
    t->Add(ok);
  }
}

// RAID 10: the copies of chunks at the array's start and across it are equal
// where they hold data.
void CheckCopies(const std::vector<std::shared_ptr<IStorageDevice>>& members, const MdSearchCandidate& c, Tally* t) {
  const uint64_t chunk = c.geometry.chunkSectors, total = CMdArrayDevice::Raid10ArraySectors(c.geometry);
  std::vector<uint64_t> where;
  for (uint64_t k = 0; k < 64 && k * chunk < total; ++k) where.push_back(k * chunk);
  // Adds 31 places across the array, rounded down to the start of a chunk: with 1000000 sectors
  // and chunks of 128, k = 1 gives 31250, which becomes 31232.
  for (uint64_t k = 1; k < 32; ++k) where.push_back(total / 32 * k / chunk * chunk);
  std::vector<uint8_t> first(4096), other(4096);
  const uint64_t take = std::min<uint64_t>(8, chunk);
  for (uint64_t sector : where) {
    if (sector >= total) continue;
    const std::vector<CMdArrayDevice::Copy> copies = CMdArrayDevice::Raid10Copies(c.geometry, sector);
    bool ok = true, any = false, read = true;
    for (size_t k = 0; k < copies.size() && read; ++k) {
      if (copies[k].member >= c.order.size()) return;
      IStorageDevice* d = members[c.order[copies[k].member]].get();
      // Raid10Copies gives sectors within a member's data area, so the data offset is added here.
      const uint64_t at = c.dataOffset + copies[k].sector;
      if (at + take > d->GetTotalSectors() || !d->ReadSectors(k ? other.data() : first.data(), at, take)) {
        read = false;
        break;
      }
      for (size_t i = 0; i < take * kSectorSize; ++i) any = any || (k ? other[i] : first[i]);
      if (k) ok = ok && std::memcmp(first.data(), other.data(), size_t(take) * kSectorSize) == 0;
    }
    // Places that could not be read or hold nothing but zeros are left out, as blank copies agree
    // under a wrong layout too.
    if (read && any) t->Add(ok);
  }
}

std::shared_ptr<IStorageDevice> OpenSlots(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                          const MdSearchCandidate& c, const std::vector<int32_t>& order,
                                          bool anyMissing) {
  uint64_t smallest = ~uint64_t(0);
  for (const auto& m : members) smallest = std::min(smallest, m->GetTotalSectors());
  std::vector<MdMemberSlot> slots;
  // The position in order is the role in the array and the value is the member; a negative value
  // is an empty slot, accepted just when anyMissing is set. The result is null for an order that
  // does not fit, so callers test it.
  for (int32_t m : order) {
    if (m >= int32_t(members.size()) || (m < 0 && !anyMissing)) return nullptr;
    MdMemberSlot s;
    if (m >= 0) s.device = members[size_t(m)];
    s.dataOffset = c.dataOffset;
    const uint64_t total = m >= 0 ? members[size_t(m)]->GetTotalSectors() : smallest;
    s.dataSectors = total > c.dataOffset ? total - c.dataOffset : 0;
    // In linear and RAID 0 arrays members may differ in size, and each gives what it has after the
    // data offset. The other levels use the same amount of each member, the candidate's component
    // size.
    if (c.geometry.level != kMdLinear && c.geometry.level != kMdRaid0) s.dataSectors = c.geometry.componentSectors;
    slots.push_back(s);
  }
  return std::shared_ptr<IStorageDevice>(CMdArrayDevice::Create(c.geometry, slots, anyMissing));
}

// The role that holds array chunk k (linear: member k).
uint32_t RoleOfChunk(const MdGeometry& g, uint64_t k) {
  const uint32_t n = g.raidDisks;
  switch (g.level) {
    case kMdLinear: return uint32_t(std::min<uint64_t>(k, n - 1));
    case kMdRaid0: return uint32_t(k % n);
    default: {
      // A stripe holds one data chunk fewer than its members, or two fewer with RAID 6. In RAID 5
      // with 7 members d is 6, so chunk 13 is data chunk 1 of stripe 2. Mirrors and RAID 10 do not
      // get here, since SearchMdParameters skips them above six members.
      const uint32_t d = n - (g.level == kMdRaid6 ? 2 : 1);
      return CMdArrayDevice::MapStripe(g.level, g.layout, n, k / d).data[size_t(k % d)];
    }
  }
}

// Too many members to try every order: members are placed one by one, each
// where it makes the most checks hold among those that can be read with the
// members placed so far, trying the roles of the next two chunks of the
// array not yet placed.
std::vector<uint32_t> PlaceMembers(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                   const MdSearchCandidate& c, uint32_t lead, uint32_t leadMember, StartKind kind) {
  const uint32_t n = uint32_t(members.size());
  std::vector<int32_t> order(n, -1);
  // The member with the start is fixed in the role that holds the array's first sector. Without it
  // no view would show the file system, and there would be nothing to score.
  order[lead] = int32_t(leadMember);
  std::vector<uint32_t> left;
  for (uint32_t m = 0; m < n; ++m)
    if (m != leadMember) left.push_back(m);
  // With 8 members this opens at most 2 * (7 + 6 + 5 + 4 + 3 + 2) = 54 views, where trying all
  // orders of the other seven would take 5040. A choice once made is not taken back.
  while (left.size() > 1) {
    std::vector<uint32_t> roles;
    for (uint64_t k = 0; k < uint64_t(n) * 8 && roles.size() < 2; ++k) {
      const uint32_t r = RoleOfChunk(c.geometry, k);
      if (order[r] < 0 && std::find(roles.begin(), roles.end(), r) == roles.end()) roles.push_back(r);
    }
    // If the first chunks of the array name no free role, all free roles are tried, so the loop
    // has at least one to place.
    for (uint32_t r = 0; r < n && roles.empty(); ++r)
      if (order[r] < 0) roles.push_back(r);
    int64_t best = INT64_MIN;
    uint32_t bestFailed = ~0u, bestRole = roles[0];
    size_t bestMember = 0;
    for (uint32_t r : roles)
      for (size_t i = 0; i < left.size(); ++i) {
        order[r] = int32_t(left[i]);
        const std::shared_ptr<IStorageDevice> view = OpenSlots(members, c, order, true);
        // The trial is undone at once, so that the next one starts from the members settled so
        // far.
        order[r] = -1;
        Tally t;
        t.partial = true;
        t.d = view.get();
        if (view) ScoreView(t, kind);
        const int64_t score = int64_t(t.passed) - int64_t(t.failed);
        // Equal scores go to the trial with fewer failures, the same rule as the final ranking. A
        // view that could not be opened counts as 0, and the first trial is accepted whatever its
        // score, so there is a choice in each round.
        if (score > best || (score == best && t.failed < bestFailed)) {
          best = score;
          bestFailed = t.failed;
          bestRole = r;
          bestMember = i;
        }
      }
    order[bestRole] = int32_t(left[bestMember]);
    left.erase(left.begin() + std::ptrdiff_t(bestMember));
  }
  std::vector<uint32_t> out(n);
  // One member and one role are left over, and they are put together without a trial.
  for (uint32_t r = 0; r < n; ++r) out[r] = order[r] < 0 ? left[0] : uint32_t(order[r]);
  return out;
}

// AssembleSearchedArray looks for "LVM2" in this text to decide whether to assemble the volume
// group, so changing the wording changes what is assembled.
const char* FileSystemText(StartKind outer, StartKind inner) {
  const bool ext = inner == kExtStart;
  if (outer == kLvmStart) return ext ? "ext on LVM2" : "NTFS on LVM2";
  if (outer == kTableStart) return ext ? "ext in a partition" : "NTFS in a partition";
  return ext ? "ext" : "NTFS";
}

}  // namespace

std::shared_ptr<IStorageDevice> OpenMdCandidate(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                                const MdSearchCandidate& c) {
  // The orders of finished candidates are complete, so empty slots are not allowed here, unlike in
  // the trials of PlaceMembers.
  std::vector<int32_t> order;
  for (uint32_t m : c.order) order.push_back(int32_t(m));
  return OpenSlots(members, c, order, false);
}

std::vector<MdSearchCandidate> SearchMdParameters(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                                  int32_t level, size_t keep) {
  std::vector<MdSearchCandidate> out;
  const uint32_t n = uint32_t(members.size());
  // Every order is tried up to six members; up to sixteen they are placed one by one.
  if (n == 0 || n > 16) return out;
  for (const auto& m : members)
    if (!m) return out;
  std::vector<Start> starts = FindStarts(members);
  // FindStarts puts labels and tables first, so the cut to four drops bare file systems before
  // these. Each start costs a full pass over levels, layouts, chunk sizes and orders.
  if (starts.size() > 4) starts.resize(4);
  for (const Start& start : starts) {
    uint64_t smallest = ~uint64_t(0);
    for (const auto& m : members) smallest = std::min(smallest, m->GetTotalSectors());
    if (smallest <= start.offset) continue;
    const uint64_t component = smallest - start.offset;
    const Samples samples = TakeSamples(members, start.offset, component);
    std::vector<int32_t> levels;
    if (level != kMdSearchAnyLevel) {
      levels.push_back(level);
    } else {
      switch (ShapeOf(samples, n)) {
        case kMirror: levels = {kMdRaid1}; break;
        // RAID 10 is tried along with parity: with four members and two near copies, the equal
        // pairs also XOR to zero at each sector.
        case kParity: levels = {kMdRaid5, kMdRaid10}; break;
        case kDoubleParity: levels = {kMdRaid6}; break;
        default: levels = {kMdRaid0, kMdLinear, kMdRaid10}; break;
      }
    }
    for (int32_t lv : levels) {
      std::vector<std::pair<int32_t, uint32_t>> shapes;  // level, layout
      // RAID 4 and RAID 5 share one list whichever was asked for, as their stripes differ just in
      // where the parity goes. A search for one level can therefore return the other.
      if (lv == kMdRaid5 || lv == kMdRaid4) {
        for (uint32_t layout : {kMdLeftSymmetric, kMdLeftAsymmetric, kMdRightSymmetric, kMdRightAsymmetric})
          shapes.push_back({kMdRaid5, layout});
        shapes.push_back({kMdRaid4, kMdParityLast});
        shapes.push_back({kMdRaid5, kMdParityFirst});
      } else if (lv == kMdRaid6) {
        for (uint32_t layout : {kMdLeftSymmetric, kMdLeftAsymmetric, kMdRightSymmetric, kMdRightAsymmetric,
                                kMdParityFirst, kMdParityLast, kMdLeftSymmetric6, kMdLeftAsymmetric6,
                                kMdRightSymmetric6, kMdRightAsymmetric6, kMdParityFirst6})
          shapes.push_back({kMdRaid6, layout});
      } else if (lv == kMdRaid10) {
        // Two copies: near, far and offset.
        for (uint32_t layout : {0x102u, 0x201u, 0x10201u}) shapes.push_back({kMdRaid10, layout});
      } else if (lv == kMdRaid0 || lv == kMdLinear || lv == kMdRaid1) {
        shapes.push_back({lv, 0});
      } else {
        continue;
      }
      if (lv != kMdRaid1 && n < 2) continue;
      if ((lv == kMdRaid5 || lv == kMdRaid4) && n < 3) continue;
      if (lv == kMdRaid6 && n < 4) continue;
      // Copies are not placed one by one.
      if ((lv == kMdRaid10 || lv == kMdRaid1) && n > 6) continue;
      const bool chunked = lv != kMdLinear && lv != kMdRaid1;
      for (const auto& shape : shapes) {
        // The role that holds the array's first sector.
        uint32_t lead = 0;
        if (shape.first == kMdRaid5 || shape.first == kMdRaid4 || shape.first == kMdRaid6)
          lead = CMdArrayDevice::MapStripe(shape.first, shape.second, n, 0).data[0];
        // Chunks double from 8 to 2048 sectors, 4 KiB to 1 MiB. For levels without chunks the loop
        // runs once with 0, and the step to 1 ends it.
        for (uint32_t chunk = chunked ? 8 : 0; chunked ? chunk <= 2048 : chunk == 0;
             chunk = chunked ? chunk * 2 : 1) {
          MdSearchCandidate c;
          c.geometry.level = shape.first;
          c.geometry.layout = shape.second;
          c.geometry.chunkSectors = chunk;
          c.geometry.raidDisks = n;
          c.geometry.componentSectors = chunk ? component / chunk * chunk : component;
          if (shape.first == kMdRaid10) {
            // The far copies divide a member into equal parts, so the component must be a whole
            // number of chunks in each. With chunks of 128 and two far copies the unit is 256, and
            // 1000 sectors become 768.
            const uint64_t unit = uint64_t(chunk) * ((shape.second >> 8) & 0xff);
            c.geometry.componentSectors = component / unit * unit;
          }
          c.dataOffset = start.offset;
          auto evaluate = [&](const std::vector<uint32_t>& order) {
            c.order = order;
            Tally t;
            // The parity is compared on the samples already in memory before a view is opened. One
            // mismatch drops the order, which removes most wrong RAID 6 orders cheaply.
            if (shape.first == kMdRaid6) {
              CheckSyndromes(c, samples, &t);
              if (t.failed) return;
            }
            if (shape.first == kMdRaid10) {
              CheckCopies(members, c, &t);
              // RAID 10 is judged less strictly: the order stays as long as mismatches do not
              // outnumber matches.
              if (t.failed > t.passed) return;
            }
            std::shared_ptr<IStorageDevice> view = OpenMdCandidate(members, c);
            if (!view) return;
            t.d = view.get();
            // Parity and copy checks are already in the count. Remembering it makes sure that a
            // candidate is kept only when the file system itself confirmed something.
            const uint32_t before = t.passed;
            const StartKind inner = ScoreView(t, start.kind);
            if (inner == kNoStart || t.passed == before) return;
            c.passed = t.passed;
            c.failed = t.failed;
            c.fileSystem = FileSystemText(start.kind, inner);
            out.push_back(c);
          };
          if (n > 6) {
            if (lv == kMdRaid1) continue;
            evaluate(PlaceMembers(members, c, lead, start.member, start.kind));
            continue;
          }
          std::vector<uint32_t> order(n);
          for (uint32_t i = 0; i < n; ++i) order[i] = i;
          do {
            // Orders that put the start elsewhere than in the leading role cannot show it at
            // sector 0. With six members this leaves 120 of 720. Here continue goes on to the
            // loop's condition, so the next permutation is still made. A mirror is tried in its
            // listed order alone, as its members are alike.
            if (order[lead] != start.member) continue;
            evaluate(order);
          } while (lv != kMdRaid1 && std::next_permutation(order.begin(), order.end()));
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const MdSearchCandidate& a, const MdSearchCandidate& b) {
    // 90 held with 10 failed and 85 held with 5 failed both give 80, and the second goes first for
    // having fewer failures. Remaining ties keep the order in which they were tried.
    const int64_t sa = int64_t(a.passed) - int64_t(a.failed), sb = int64_t(b.passed) - int64_t(b.failed);
    if (sa != sb) return sa > sb;
    return a.failed < b.failed;
  });
  if (out.size() > keep) out.resize(keep);
  return out;
}

std::string StripedStartOf(IStorageDevice* device) {
  if (!device) return std::string();
  const uint64_t total = device->GetTotalSectors();
  // The shared pointer gets a deleter that does nothing, because the device belongs to the caller
  // and must outlive the call.
  for (const Start& start : FindStarts({std::shared_ptr<IStorageDevice>(device, [](IStorageDevice*) {})})) {
    if (start.kind == kLvmStart) {
      CBasicPartitionDevice window(device, start.offset, total - start.offset);
      LvmPhysicalVolume pv;
      if (!ReadLvmPhysicalVolume(&window, &pv) || !LvmLabelOfALargerDevice(&window, pv)) continue;
      char text[160];
      std::snprintf(text, sizeof text,
                    "an LVM physical volume of %" PRIu64 " sectors at sector %" PRIu64 ", on a disk of %" PRIu64
                    " sectors",
                    pv.deviceBytes / kSectorSize, start.offset, total);
      return text;
    }
    // A partition table gives no size of its own to compare, so just file systems are measured
    // from here on.
    if (start.kind != kExtStart && start.kind != kNtfsStart) continue;
    uint8_t p[4096];
    if (!ReadBytes(device, start.offset * kSectorSize, sizeof p, p)) continue;
    uint64_t sectors = 0;
    if (start.kind == kNtfsStart) {
      const uint16_t bytesPerSector = Le16(p + 0x0B);
      if (bytesPerSector < 256 || bytesPerSector > 4096) continue;
      const uint64_t count = Le64(p + 0x28);
      // Keeps the product below within 64 bits: the count is under 2^51 and is multiplied by at
      // most 4096.
      if (count > (~uint64_t(0) >> 13)) continue;
      sectors = count * bytesPerSector / kSectorSize;
    } else {
      const uint8_t* sb = p + 1024;
      uint64_t blocks = Le32(sb + 0x04);
      if ((Le32(sb + 0x60) & 0x80) != 0) blocks |= uint64_t(Le32(sb + 0x150)) << 32;  // 64-bit
      if (blocks > (~uint64_t(0) >> 20)) continue;
      // An ext block is 2 << exponent sectors: exponent 2 gives 8 sectors, or 4 KiB. StartAt has
      // limited the exponent to 6, so together with the limit on blocks this cannot overflow.
      sectors = blocks * (2u << Le32(sb + 0x18));
    }
    // A file system that fits between its start and the end of the disk is no sign of striping,
    // and the search goes on. One that claims more must continue on other disks.
    if (sectors <= total - start.offset) continue;
    char text[160];
    std::snprintf(text, sizeof text,
                  "an %s file system of %" PRIu64 " sectors at sector %" PRIu64 ", on a disk of %" PRIu64 " sectors",
                  start.kind == kNtfsStart ? "NTFS" : "ext", sectors, start.offset, total);
    return text;
  }
  return std::string();
}

std::string DescribeMdCandidate(const MdSearchCandidate& c) {
  std::string text = MdLevelText(c.geometry.level);
  const std::string layout = MdLayoutText(c.geometry.level, c.geometry.layout);
  if (!layout.empty() && c.geometry.level != kMdRaid4) text += " " + layout;
  char more[160];
  // Chunk sizes are kept in sectors, two to a KiB, so 128 reads as 64 KiB. Levels without chunks
  // have 0 here and leave the phrase out.
  if (c.geometry.chunkSectors) {
    std::snprintf(more, sizeof more, ", chunk %u KiB", c.geometry.chunkSectors / 2);
    text += more;
  }
  std::snprintf(more, sizeof more, ", data offset %" PRIu64 ", %zu members, order", c.dataOffset, c.order.size());
  text += more;
  // Members are shown counting from 1, in the order of their roles: an order of 0, 2, 1 is printed
  // as 1 3 2.
  for (uint32_t m : c.order) text += " " + std::to_string(m + 1);
  std::snprintf(more, sizeof more, ", %s (%u of %u checks hold)", c.fileSystem.c_str(), c.passed,
                c.passed + c.failed);
  return text + more;
}

void AssembleSearchedArray(const std::vector<StackedMember>& members, int32_t level, std::vector<StackedVolume>* out,
                           std::vector<MdSearchCandidate>* ranked, size_t rows) {
  std::vector<std::shared_ptr<IStorageDevice>> devices;
  for (const StackedMember& m : members) devices.push_back(m.device);
  std::vector<MdSearchCandidate> found = SearchMdParameters(devices, level);
  if (ranked) *ranked = found;
  // At least one volume is made when anything was found, even with rows at 0, and no more than
  // there are candidates.
  const size_t made = std::min(std::max<size_t>(rows, 1), found.size());
  for (size_t k = 0; k < made; ++k) {
    StackedVolume v;
    v.name = k == 0 ? "md/found" : "md/found-" + std::to_string(k + 1);
    v.device = OpenMdCandidate(devices, found[k]);
    // A candidate that cannot be opened is passed over without renumbering, so the names keep
    // matching the ranks.
    if (!v.device) continue;
    char size[64];
    std::snprintf(size, sizeof size, ", %" PRIu64 " sectors", v.device->GetTotalSectors());
    v.description = DescribeMdCandidate(found[k]) + ", no metadata" + size;
    // Rows show member lines: the candidate's own shape first, to pick by.
    v.memberLines.push_back("found as " + DescribeMdCandidate(found[k]));
    for (size_t r = 0; r < found[k].order.size(); ++r) {
      v.memberLines.push_back(members[found[k].order[r]].name + ": member " + std::to_string(r));
      // Index r is the role, counted from 0, and order gives the member that fills it. Lines and
      // devices follow the array's order, not the one the caller listed, and the stored pointers
      // are bare and keep no device alive.
      v.memberDevices.push_back(devices[found[k].order[r]].get());
    }
    // The last volume made also lists the candidates that got none, so that other likely shapes
    // stay visible.
    if (k + 1 == made)
      for (size_t j = made; j < found.size(); ++j)
        v.memberLines.push_back("also possible: " + DescribeMdCandidate(found[j]));
    out->push_back(v);
    // An LVM group on the array: its volumes follow it.
    if (found[k].fileSystem.find("LVM2") != std::string::npos)
      AssembleStackedVolumes({StackedMember{v.device, v.name}}, out);
  }
}
