#include "storage/volumes/md_parameter_search.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "storage/le_bytes.h"
#include "storage/volumes/md_superblock.h"

namespace {

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

// CRC-32C without the final inversion, chained as ext4 chains it.
uint32_t Crc32cRaw(uint32_t crc, const uint8_t* p, size_t n) {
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
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32cLe32(uint32_t crc, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return Crc32cRaw(crc, b, 4);
}

// Bytes of a device by byte offset, nothing read past its end.
bool ReadBytes(IStorageDevice* d, uint64_t offset, size_t n, uint8_t* out) {
  if (n == 0) return true;
  const uint64_t first = offset / kSectorSize, last = (offset + n + kSectorSize - 1) / kSectorSize;
  if (last > d->GetTotalSectors() || last - first > 4096) return false;
  std::vector<uint8_t> buf(size_t(last - first) * kSectorSize);
  if (!d->ReadSectors(buf.data(), first, last - first)) return false;
  std::memcpy(out, buf.data() + (offset - first * kSectorSize), n);
  return true;
}

enum StartKind { kNoStart, kExtStart, kNtfsStart };

StartKind StartAt(const uint8_t* p) {  // p: 4 KiB from the candidate start
  if (std::memcmp(p + 3, "NTFS    ", 8) == 0 && p[510] == 0x55 && p[511] == 0xAA) return kNtfsStart;
  const uint8_t* sb = p + 1024;
  if (Le16(sb + 0x38) == 0xEF53 && Le32(sb + 0x18) <= 6 && Le16(sb + 0x5A) == 0 && Le32(sb + 0x20) != 0)
    return kExtStart;
  return kNoStart;
}

struct Tally {
  uint32_t passed = 0, failed = 0;
  void Add(bool ok) { ok ? ++passed : ++failed; }
};

// ext2/3/4: descriptors, bitmaps, inodes, directory blocks and backup
// superblocks, each read where the candidate's own superblock puts it.
Tally ScoreExt(IStorageDevice* d) {
  Tally t;
  uint8_t sb[1024];
  if (!ReadBytes(d, 1024, sizeof sb, sb) || Le16(sb + 0x38) != 0xEF53) return t;
  const uint32_t logBlock = Le32(sb + 0x18);
  if (logBlock > 6) return t;
  const uint64_t bs = 1024u << logBlock;
  const uint32_t incompat = Le32(sb + 0x60), roCompat = Le32(sb + 0x64);
  const bool wide = (incompat & 0x80) != 0;
  const uint64_t blocks = Le32(sb + 0x4) | (wide ? uint64_t(Le32(sb + 0x150)) << 32 : 0);
  const uint32_t firstData = Le32(sb + 0x14), bpg = Le32(sb + 0x20), cpg = Le32(sb + 0x24), ipg = Le32(sb + 0x28);
  const uint32_t isz = Le32(sb + 0x4C) >= 1 ? Le16(sb + 0x58) : 128;
  const uint32_t descSize = wide ? Le16(sb + 0xFE) : 32;
  if (bpg == 0 || ipg == 0 || cpg == 0 || isz < 128 || isz > bs || (isz & (isz - 1)) || descSize < 32 ||
      descSize > 1024 || blocks <= firstData || ipg / 8 > bs || cpg / 8 > bs) {
    t.failed = 1;
    return t;
  }
  const uint64_t groups = (blocks - firstData + bpg - 1) / bpg;
  const bool csum = (roCompat & 0x400) != 0;
  const uint32_t seed = (incompat & 0x2000) ? Le32(sb + 0x270) : Crc32cRaw(0xFFFFFFFF, sb + 0x68, 16);
  const uint32_t journal = (Le32(sb + 0x5C) & 0x4) ? Le32(sb + 0xE0) : 0;
  const uint64_t checkGroups = std::min<uint64_t>(groups, 64);
  std::vector<uint8_t> gdt(size_t(checkGroups) * descSize);
  if (!ReadBytes(d, (uint64_t(firstData) + 1) * bs, gdt.size(), gdt.data())) {
    t.failed = 1;
    return t;
  }
  std::vector<uint8_t> block(bs), inode(isz);
  uint32_t dirs = 0;
  auto inodeSeed = [&](uint32_t number, const uint8_t* in) {
    return Crc32cLe32(Crc32cLe32(seed, number), Le32(in + 0x64));
  };
  // The physical block of logical block 0 of an inode with its extents in place.
  auto firstBlock = [&](const uint8_t* in, uint64_t* out, uint32_t* length) {
    const uint8_t* eh = in + 0x28;
    if (!(Le32(in + 0x20) & 0x80000) || Le16(eh) != 0xF30A || Le16(eh + 6) != 0) return false;
    const uint32_t entries = std::min<uint32_t>(Le16(eh + 2), 4);
    for (uint32_t e = 0; e < entries; ++e) {
      const uint8_t* x = eh + 12 + 12 * e;
      if (Le32(x) != 0) continue;
      *out = (uint64_t(Le16(x + 6)) << 32) | Le32(x + 8);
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
    if (bb >= blocks || ib >= blocks || it >= blocks) {
      t.Add(false);
      continue;
    }
    const uint16_t flags = Le16(gd + 0x12);
    if (csum) {
      std::vector<uint8_t> copy(gd, gd + descSize);
      copy[0x1E] = copy[0x1F] = 0;
      const uint32_t c = Crc32cRaw(Crc32cLe32(seed, g), copy.data(), descSize);
      t.Add((c & 0xFFFF) == Le16(gd + 0x1E));
      if (!(flags & 2)) {
        const bool read = ReadBytes(d, bb * bs, cpg / 8, block.data());
        const uint32_t c2 = read ? Crc32cRaw(seed, block.data(), cpg / 8) : 0;
        t.Add(read && (c2 & 0xFFFF) == Le16(gd + 0x18) && (descSize < 64 || (c2 >> 16) == Le16(gd + 0x38)));
      }
    }
    if (flags & 1) continue;
    std::vector<uint8_t> bitmap(ipg / 8);
    if (!ReadBytes(d, ib * bs, bitmap.size(), bitmap.data())) {
      t.Add(false);
      continue;
    }
    if (csum) {
      const uint32_t c = Crc32cRaw(seed, bitmap.data(), bitmap.size());
      t.Add((c & 0xFFFF) == Le16(gd + 0x1A) && (descSize < 64 || (c >> 16) == Le16(gd + 0x3A)));
    }
    uint32_t seen = 0;
    for (uint32_t i = 0; i < ipg && seen < 128; ++i) {
      if (!(bitmap[i / 8] & (1u << (i % 8)))) continue;
      ++seen;
      const uint32_t number = g * ipg + i + 1;
      if (!ReadBytes(d, it * bs + uint64_t(i) * isz, isz, inode.data())) {
        t.Add(false);
        continue;
      }
      const uint16_t mode = Le16(inode.data());
      if (csum) {
        std::vector<uint8_t> copy(inode);
        copy[0x7C] = copy[0x7D] = 0;
        const bool hi = isz > 128 && Le16(inode.data() + 0x80) >= 4;
        if (hi) copy[0x82] = copy[0x83] = 0;
        const uint32_t c = Crc32cRaw(inodeSeed(number, inode.data()), copy.data(), isz);
        const bool ok = (c & 0xFFFF) == Le16(inode.data() + 0x7C) && (!hi || (c >> 16) == Le16(inode.data() + 0x82));
        // Reserved inodes never written are zero on a fresh volume.
        if (number < 11 && mode == 0 && !ok) continue;
        t.Add(ok);
      } else if (number >= 11) {
        t.Add(mode != 0 && Le16(inode.data() + 0x1A) != 0);
      }
      uint64_t first = 0;
      uint32_t length = 0;
      if (number == journal && firstBlock(inode.data(), &first, &length)) {
        t.Add(ReadBytes(d, first * bs, 4, block.data()) && lebytes::Be32(block.data()) == 0xC03B3998);
      } else if ((mode & 0xF000) == 0x4000 && dirs < 128 && firstBlock(inode.data(), &first, &length)) {
        ++dirs;
        const uint32_t dirSeed = inodeSeed(number, inode.data());
        for (uint32_t k = 0; k < std::min<uint32_t>(length, 4) && first + k < blocks; ++k) {
          if (!ReadBytes(d, (first + k) * bs, bs, block.data())) {
            t.Add(false);
            break;
          }
          const uint8_t* tail = block.data() + bs - 12;
          if (csum && Le32(tail) == 0 && Le16(tail + 4) == 12 && tail[6] == 0 && tail[7] == 0xDE) {
            t.Add(Crc32cRaw(dirSeed, block.data(), bs - 12) == Le32(tail + 8));
          } else if (k == 0) {
            t.Add(Le32(block.data()) == number && block[6] == 1 && block[8] == '.');
          }
        }
      }
    }
    // Backup superblocks of the sparse groups.
    const bool sparse = (roCompat & 1) != 0;
    bool backup = g == 1 || !sparse;
    for (uint32_t p : {3u, 5u, 7u})
      for (uint64_t v = p; v <= g && !backup; v *= p) backup = v == g;
    if (g > 0 && backup) {
      uint8_t copy[1024];
      const uint64_t at = (uint64_t(g) * bpg + firstData) * bs;
      t.Add(ReadBytes(d, at, sizeof copy, copy) && Le16(copy + 0x38) == 0xEF53 &&
            std::memcmp(copy + 0x68, sb + 0x68, 16) == 0);
    }
  }
  return t;
}

// Whether a multi-sector record's update sequence holds (each 512-byte
// stride ends in the sequence number).
bool FixupsHold(const uint8_t* r, size_t size) {
  const uint32_t usa = Le16(r + 4), count = Le16(r + 6);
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
  for (size_t at = Le16(rec + 0x14); at + 16 <= size;) {
    const uint32_t type = Le32(rec + at), length = Le32(rec + at + 4);
    if (type == 0xFFFFFFFF || length < 16 || at + length > size) break;
    if (type == wanted && rec[at + 8] == 1 && length >= 0x40) {
      size_t p = at + Le16(rec + at + 0x20);
      int64_t lcn = 0;
      while (p < at + length && rec[p] && runs.size() < 64) {
        const uint32_t ls = rec[p] & 0xF, os = rec[p] >> 4;
        if (ls == 0 || ls > 8 || os > 8 || p + 1 + ls + os > at + length) break;
        uint64_t len = 0;
        for (uint32_t k = 0; k < ls; ++k) len |= uint64_t(rec[p + 1 + k]) << (8 * k);
        uint64_t off = 0;
        for (uint32_t k = 0; k < os; ++k) off |= uint64_t(rec[p + 1 + ls + k]) << (8 * k);
        if (os && os < 8 && (rec[p + ls + os] & 0x80)) off -= uint64_t(1) << (8 * os);
        p += 1 + ls + os;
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
Tally ScoreNtfs(IStorageDevice* d) {
  Tally t;
  uint8_t boot[512];
  if (!ReadBytes(d, 0, sizeof boot, boot)) return t;
  const uint32_t bps = Le16(boot + 0x0B);
  uint32_t spc = boot[0x0D];
  if (spc > 0x80) spc = spc < 0xF4 ? 0 : 1u << (256 - spc);
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0) {
    t.failed = 1;
    return t;
  }
  const uint64_t cluster = uint64_t(bps) * spc;
  const int8_t cpr = int8_t(boot[0x40]);
  const uint64_t recordSize = cpr > 0 ? uint64_t(cpr) * cluster : (cpr > -20 ? uint64_t(1) << -cpr : 0);
  const uint64_t mft = Le64(boot + 0x30), mirror = Le64(boot + 0x38);
  const uint64_t volumeBytes = Le64(boot + 0x28) * bps;
  if (recordSize < 512 || recordSize > 65536 || mft >= volumeBytes / cluster || mirror >= volumeBytes / cluster) {
    t.failed = 1;
    return t;
  }
  std::vector<uint8_t> rec(recordSize), copy(recordSize);
  if (!ReadBytes(d, mft * cluster, recordSize, rec.data()) || std::memcmp(rec.data(), "FILE", 4) != 0 ||
      !FixupsHold(rec.data(), recordSize)) {
    t.failed = 1;
    return t;
  }
  std::vector<std::pair<uint64_t, uint64_t>> runs = AttributeRuns(rec.data(), recordSize, 0x80);
  if (runs.empty()) runs.push_back({mft, (16 * recordSize + cluster - 1) / cluster});
  uint32_t index = 0, blocksChecked = 0;
  std::vector<uint8_t> block(4096);
  for (const auto& run : runs) {
    const uint64_t count = run.second * cluster / recordSize;
    for (uint64_t k = 0; k < count && index < 4096; ++k, ++index) {
      if (!ReadBytes(d, run.first * cluster + k * recordSize, recordSize, rec.data())) {
        t.Add(false);
        continue;
      }
      bool zero = true;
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
        for (uint64_t c = 0; c < run.second && blocksChecked < 512; c += std::max<uint64_t>(1, 4096 / cluster)) {
          ++blocksChecked;
          const bool read = ReadBytes(d, (run.first + c) * cluster, 4096, block.data());
          t.Add(read && std::memcmp(block.data(), "INDX", 4) == 0 && FixupsHold(block.data(), 4096) &&
                Le64(block.data() + 0x10) == (cluster <= 4096 ? vcn + c : (vcn + c) * cluster / 4096));
        }
        vcn += run.second;
      }
      if (index < 4 && file) {
        t.Add(ReadBytes(d, mirror * cluster + index * recordSize, recordSize, copy.data()) && copy == rec);
      }
    }
  }
  return t;
}

Tally Score(IStorageDevice* view, StartKind kind) {
  uint8_t head[4096];
  if (!ReadBytes(view, 0, sizeof head, head) || StartAt(head) != kind) return Tally();
  return kind == kExtStart ? ScoreExt(view) : ScoreNtfs(view);
}

struct Start {
  uint32_t member;
  uint64_t offset;  // sectors
  StartKind kind;
};

// Where a file system starts on some member, in the first 16 MiB at 4 KiB steps.
std::vector<Start> FindStarts(const std::vector<std::shared_ptr<IStorageDevice>>& members) {
  std::vector<Start> starts;
  const uint64_t window = 2048;  // sectors
  std::vector<uint8_t> buf((window + 8) * kSectorSize);
  for (uint32_t m = 0; m < members.size(); ++m) {
    const uint64_t total = members[m]->GetTotalSectors();
    for (uint64_t at = 0; at < std::min<uint64_t>(total, 32768) && starts.size() < 8; at += window) {
      const uint64_t n = std::min<uint64_t>(window + 8, total - at);
      if (n < 8 || !members[m]->ReadSectors(buf.data(), at, n)) break;
      for (uint64_t s = 0; s + 8 <= n && s < window; s += 8) {
        const StartKind k = StartAt(buf.data() + s * kSectorSize);
        if (k != kNoStart) starts.push_back({m, at + s, k});
      }
    }
  }
  return starts;
}

enum Shape { kMirror, kParity, kStriped };

// Mirror when every sampled block is the same on all members, parity when
// the members' blocks XOR to zero wherever there is data, else striped.
Shape SampleShape(const std::vector<std::shared_ptr<IStorageDevice>>& members, uint64_t offset, uint64_t sectors) {
  const uint32_t samples = 64;
  uint32_t data = 0, same = 0, zeroXor = 0;
  std::vector<uint8_t> one(4096), x(4096);
  for (uint32_t s = 0; s < samples && sectors >= 8; ++s) {
    const uint64_t at = offset + (sectors - 8) / samples * s / 8 * 8;
    std::fill(x.begin(), x.end(), 0);
    std::vector<uint8_t> first;
    bool allSame = true, any = false, read = true;
    for (const auto& m : members) {
      if (!m->ReadSectors(one.data(), at, 8)) {
        read = false;
        break;
      }
      for (size_t i = 0; i < one.size(); ++i) {
        x[i] ^= one[i];
        any = any || one[i];
      }
      if (first.empty())
        first = one;
      else
        allSame = allSame && first == one;
    }
    if (!read || !any) continue;
    ++data;
    same += allSame;
    bool z = true;
    for (uint8_t b : x) z = z && b == 0;
    zeroXor += z;
  }
  if (members.size() >= 2 && data >= 2 && same == data) return kMirror;
  if (members.size() >= 3 && data >= 2 && zeroXor == data) return kParity;
  return kStriped;
}

}  // namespace

std::shared_ptr<IStorageDevice> OpenMdCandidate(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                                const MdSearchCandidate& c) {
  std::vector<MdMemberSlot> slots;
  for (uint32_t m : c.order) {
    if (m >= members.size()) return nullptr;
    MdMemberSlot s;
    s.device = members[m];
    s.dataOffset = c.dataOffset;
    const uint64_t total = members[m]->GetTotalSectors();
    s.dataSectors = total > c.dataOffset ? total - c.dataOffset : 0;
    if (c.geometry.level != kMdLinear && c.geometry.level != kMdRaid0) s.dataSectors = c.geometry.componentSectors;
    slots.push_back(s);
  }
  return std::shared_ptr<IStorageDevice>(CMdArrayDevice::Create(c.geometry, slots));
}

std::vector<MdSearchCandidate> SearchMdParameters(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                                  int32_t level, size_t keep) {
  std::vector<MdSearchCandidate> out;
  const uint32_t n = uint32_t(members.size());
  // Every order of up to six members is tried; more would take too long.
  if (n == 0 || n > 6) return out;
  for (const auto& m : members)
    if (!m) return out;
  std::vector<Start> starts = FindStarts(members);
  if (starts.size() > 4) starts.resize(4);
  for (const Start& start : starts) {
    uint64_t smallest = ~uint64_t(0);
    for (const auto& m : members) smallest = std::min(smallest, m->GetTotalSectors());
    if (smallest <= start.offset) continue;
    const uint64_t component = smallest - start.offset;
    std::vector<int32_t> levels;
    if (level != kMdSearchAnyLevel) {
      levels.push_back(level);
    } else {
      switch (SampleShape(members, start.offset, component)) {
        case kMirror: levels = {kMdRaid1}; break;
        case kParity: levels = {kMdRaid5}; break;
        default: levels = {kMdRaid0, kMdLinear}; break;
      }
    }
    for (int32_t lv : levels) {
      std::vector<std::pair<int32_t, uint32_t>> shapes;  // level, layout
      if (lv == kMdRaid5 || lv == kMdRaid4) {
        for (uint32_t layout : {kMdLeftSymmetric, kMdLeftAsymmetric, kMdRightSymmetric, kMdRightAsymmetric})
          shapes.push_back({kMdRaid5, layout});
        shapes.push_back({kMdRaid4, kMdParityLast});
        shapes.push_back({kMdRaid5, kMdParityFirst});
      } else if (lv == kMdRaid0 || lv == kMdLinear || lv == kMdRaid1) {
        shapes.push_back({lv, 0});
      } else {
        continue;
      }
      if (lv != kMdRaid1 && n < 2) continue;
      if ((lv == kMdRaid5 || lv == kMdRaid4) && n < 3) continue;
      const bool chunked = lv != kMdLinear && lv != kMdRaid1;
      for (const auto& shape : shapes) {
        // The role that holds the array's first sector.
        uint32_t lead = 0;
        if (shape.first == kMdRaid5 || shape.first == kMdRaid4)
          lead = CMdArrayDevice::MapStripe(shape.first, shape.second, n, 0).data[0];
        for (uint32_t chunk = chunked ? 8 : 0; chunked ? chunk <= 2048 : chunk == 0;
             chunk = chunked ? chunk * 2 : 1) {
          std::vector<uint32_t> order(n);
          for (uint32_t i = 0; i < n; ++i) order[i] = i;
          do {
            if (order[lead] != start.member) continue;
            MdSearchCandidate c;
            c.geometry.level = shape.first;
            c.geometry.layout = shape.second;
            c.geometry.chunkSectors = chunk;
            c.geometry.raidDisks = n;
            c.geometry.componentSectors = chunk ? component / chunk * chunk : component;
            c.order = order;
            c.dataOffset = start.offset;
            c.fileSystem = start.kind == kExtStart ? "ext" : "NTFS";
            std::shared_ptr<IStorageDevice> view = OpenMdCandidate(members, c);
            if (!view) continue;
            const Tally t = Score(view.get(), start.kind);
            if (t.passed == 0) continue;
            c.passed = t.passed;
            c.failed = t.failed;
            out.push_back(c);
          } while (lv != kMdRaid1 && std::next_permutation(order.begin(), order.end()));
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const MdSearchCandidate& a, const MdSearchCandidate& b) {
    const int64_t sa = int64_t(a.passed) - int64_t(a.failed), sb = int64_t(b.passed) - int64_t(b.failed);
    if (sa != sb) return sa > sb;
    return a.failed < b.failed;
  });
  if (out.size() > keep) out.resize(keep);
  return out;
}

std::string DescribeMdCandidate(const MdSearchCandidate& c) {
  std::string text = MdLevelText(c.geometry.level);
  const std::string layout = MdLayoutText(c.geometry.level, c.geometry.layout);
  if (!layout.empty() && c.geometry.level != kMdRaid4) text += " " + layout;
  char more[160];
  if (c.geometry.chunkSectors) {
    std::snprintf(more, sizeof more, ", chunk %u KiB", c.geometry.chunkSectors / 2);
    text += more;
  }
  std::snprintf(more, sizeof more, ", data offset %" PRIu64 ", %zu members, order", c.dataOffset, c.order.size());
  text += more;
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
  const size_t made = std::min(std::max<size_t>(rows, 1), found.size());
  for (size_t k = 0; k < made; ++k) {
    StackedVolume v;
    v.name = k == 0 ? "md/found" : "md/found-" + std::to_string(k + 1);
    v.device = OpenMdCandidate(devices, found[k]);
    if (!v.device) continue;
    char size[64];
    std::snprintf(size, sizeof size, ", %" PRIu64 " sectors", v.device->GetTotalSectors());
    v.description = DescribeMdCandidate(found[k]) + ", no metadata" + size;
    // Rows show member lines: the candidate's own shape first, to pick by.
    v.memberLines.push_back("found as " + DescribeMdCandidate(found[k]));
    for (size_t r = 0; r < found[k].order.size(); ++r) {
      v.memberLines.push_back(members[found[k].order[r]].name + ": member " + std::to_string(r));
      v.memberDevices.push_back(devices[found[k].order[r]].get());
    }
    if (k + 1 == made)
      for (size_t j = made; j < found.size(); ++j)
        v.memberLines.push_back("also possible: " + DescribeMdCandidate(found[j]));
    out->push_back(v);
  }
}
