/*
 * Turns a GroupLayout into disk images held in memory, then spreads a volume's contents over them.
 * BuildDisks makes zeroed images and has WriteDiskMetadata fill in each one; the records come from
 * BuildVblkBlocks, which numbers the objects, encodes them and cuts them into 128-byte blocks.
 * Those blocks depend on the layout alone, so each disk of a group carries the same database.
 * WriteVolumeData comes after BuildDisks, because it writes into images that already have their
 * full size. Partitions have to fit between the logical start and the config area, or their data
 * would land on metadata.
 */
#include "storage/testing/ldm_image_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace ldmtest {

namespace {

// The config area is the last 2048 sectors of a disk, so a disk has to be larger than that.
const uint64_t kConfigSectors = 2048;
const uint64_t kVmdbSector = 17;     // in the config area
const uint64_t kConfigBitmap = 1472;  // sectors of the "config" region
// The log region follows directly: it starts at 17 + 1472 = 1489 and ends at 1713, still inside
// the 2048 sectors.
const uint64_t kLogBitmap = 224;
const uint32_t kBlankSlots = 64;
// WriteVolumeData scatters by this chunk size, not by the layout's stripe field, so a layout has
// to say 128 as well for its records to describe the data.
const uint64_t kStripe = 128;

void Be16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void Be32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }
void Be64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i)); }
void Le32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

struct Bytes {
  std::vector<uint8_t> b;
  // Variable-length number: a length byte, then the value big-endian without leading zero bytes.
  // 40000 (0x9C40) becomes 02 9C 40; zero still takes one byte and becomes 01 00.
  Bytes& Num(uint64_t v) {
    uint8_t tmp[8];
    int n = 0;
    do {
      tmp[n++] = uint8_t(v);
      v >>= 8;
    } while (v);
    b.push_back(uint8_t(n));
    while (n) b.push_back(tmp[--n]);
    return *this;
  }
  // The length goes into one byte, so a text may have at most 255 bytes.
  Bytes& Text(const std::string& s) {
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Zero(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& Byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& Raw(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Bytes& Fixed64(uint64_t v) {
    uint8_t t[8];
    Be64(t, v);
    return Raw(t, 8);
  }
};

struct Record {
  uint8_t kind;
  uint8_t flags;
  std::vector<uint8_t> data;
};

// Object ids, indexed like the layout: partitions[v][c][p] belongs to partition p of component c
// of volume v.
struct Ids {
  uint64_t group = 1;
  std::vector<uint64_t> disks, volumes;
  std::vector<std::vector<uint64_t>> components;
  std::vector<std::vector<std::vector<uint64_t>>> partitions;
};

// Ids run through the whole group without repeats: 1 for the group, then the disks, then each
// volume followed by its components, each with its partitions. With two disks (2, 3), a simple
// first volume gets 4, its component 5 and its partition 6.
Ids AssignIds(const GroupLayout& g) {
  Ids ids;
  uint64_t next = 2;
  for (size_t i = 0; i < g.disks.size(); ++i) ids.disks.push_back(next++);
  for (const VolumeLayout& v : g.volumes) {
    ids.volumes.push_back(next++);
    ids.components.emplace_back();
    ids.partitions.emplace_back();
    for (const ComponentLayout& c : v.components) {
      ids.components.back().push_back(next++);
      ids.partitions.back().emplace_back();
      for (size_t p = 0; p < c.partitions.size(); ++p) ids.partitions.back().back().push_back(next++);
    }
  }
  return ids;
}

// Children refer to their parents by id (a component to its volume, a partition to its component
// and its disk), so all ids are assigned before the first record is encoded.
std::vector<Record> BuildRecords(const GroupLayout& g) {
  Ids ids = AssignIds(g);
  std::vector<Record> out;
  out.push_back({0x35, 0, Bytes().Num(ids.group).Text(g.name).Text(GuidText(g.guid)).Zero(8).b});
  for (size_t i = 0; i < g.disks.size(); ++i) {
    const DiskLayout& d = g.disks[i];
    std::string name = d.name.empty() ? "Disk" + std::to_string(i + 1) : d.name;
    Bytes b;
    b.Num(ids.disks[i]).Text(name);
    if (d.rawGuidRecord)
      b.Raw(d.guid, 16).Zero(12);
    else
      b.Text(GuidText(d.guid)).Text("").Zero(12);
    // 104 bytes is what a first block holds; 140 leaves 36 for a second one, which gives exactly
    // the two blocks that the interleaving in BuildVblkBlocks needs.
    if (g.splitDiskRecords && b.b.size() <= 104) b.Zero(140 - b.b.size());
    out.push_back({uint8_t(d.rawGuidRecord ? 0x44 : 0x34), 0, b.b});
  }
  for (size_t v = 0; v < g.volumes.size(); ++v) {
    const VolumeLayout& vs = g.volumes[v];
    Bytes b;
    // A fixed field of 14 bytes padded with zeros, unlike the component's state, which is written
    // with a length byte.
    char state[14] = "ACTIVE";
    b.Num(ids.volumes[v]).Text(vs.name).Text(vs.volumeType == 4 ? "raid5" : "gen").Byte(0);
    b.Raw(state, 14).Byte(vs.volumeType);
    b.Byte(0).Byte(uint8_t(v + 1)).Zero(3).Byte(0);  // unknown, volume number, zeros, flags
    b.Num(vs.components.size()).Zero(16).Num(vs.size).Zero(4).Byte(vs.partitionType).Raw(vs.guid, 16);
    // The flag tells a reader that the optional field at the end is there; without a hint neither
    // is written. Components and partitions do the same with 0x10 and 0x08.
    uint8_t flags = 0;
    if (!vs.hint.empty()) {
      b.Text(vs.hint);
      flags = 0x02;
    }
    out.push_back({0x51, flags, b.b});
  }
  for (size_t v = 0; v < g.volumes.size(); ++v) {
    const VolumeLayout& vs = g.volumes[v];
    for (size_t c = 0; c < vs.components.size(); ++c) {
      const ComponentLayout& cs = vs.components[c];
      Bytes b;
      b.Num(ids.components[v][c]).Text(vs.name + "-0" + std::to_string(c + 1)).Text("ACTIVE").Byte(cs.type);
      b.Zero(4).Num(cs.partitions.size()).Zero(16).Num(ids.volumes[v]).Byte(0);
      uint8_t flags = 0;
      if (cs.stripe) {
        b.Num(cs.stripe).Num(cs.columns >= 0 ? uint64_t(cs.columns) : cs.partitions.size());
        flags = 0x10;
      }
      out.push_back({0x32, flags, b.b});
    }
  }
  for (size_t v = 0; v < g.volumes.size(); ++v) {
    const VolumeLayout& vs = g.volumes[v];
    for (size_t c = 0; c < vs.components.size(); ++c) {
      for (size_t p = 0; p < vs.components[c].partitions.size(); ++p) {
        const PartitionLayout& ps = vs.components[c].partitions[p];
        Bytes b;
        std::string name = "Disk" + std::to_string(ps.disk + 1) + "-" + std::to_string(ids.partitions[v][c][p]);
        b.Num(ids.partitions[v][c][p]).Text(name).Zero(12).Fixed64(ps.start).Fixed64(ps.volumeOffset);
        b.Num(ps.size).Num(ids.components[v][c]).Num(ids.disks[size_t(ps.disk)]);
        uint8_t flags = 0;
        if (ps.column >= 0) {
          b.Num(uint64_t(ps.column));
          flags = 0x08;
        }
        out.push_back({0x33, flags, b.b});
      }
    }
  }
  return out;
}

// Blocks of one record: the first with the record header, the others with
// their data from offset 0x10.
std::vector<std::vector<uint8_t>> RecordBlocks(const Record& r, uint32_t group) {
  // The first block holds 104 data bytes after its 24-byte header, the others 112, rounded up: 104
  // bytes take one block, 105 take two, 217 take three. An empty record still gets one.
  size_t count = r.data.size() <= 104 ? 1 : 1 + (r.data.size() - 104 + 111) / 112;
  std::vector<std::vector<uint8_t>> blocks;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(&b[0], "VBLK", 4);
    // The group number ties the blocks of a record together; with the index and the count they can
    // be put in order wherever they lie.
    Be32(&b[8], group);
    Be16(&b[12], uint32_t(i));
    Be16(&b[14], uint32_t(count));
    size_t off = 0x10;
    if (i == 0) {
      Be16(&b[0x10], 0);
      b[0x12] = r.flags;
      b[0x13] = r.kind;
      Be32(&b[0x14], uint32_t(r.data.size()));
      off = 0x18;
    }
    size_t n = std::min(r.data.size() - at, size_t(128 - off));
    std::memcpy(&b[off], r.data.data() + at, n);
    at += n;
    blocks.push_back(b);
  }
  return blocks;
}

// Clips at the end of the image: a write that starts beyond it does nothing, one that crosses it
// is cut short.
void WriteSectors(std::vector<uint8_t>* image, uint64_t sector, const uint8_t* data, size_t bytes) {
  size_t at = size_t(sector) * 512;
  if (at >= image->size()) return;
  std::memcpy(image->data() + at, data, std::min(bytes, image->size() - at));
}

}  // namespace

std::string GuidText(const uint8_t* g) {
  char t[40];
  std::snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1], g[2],
                g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return t;
}

// The same seed gives the same GUID, so images are reproducible. The seed is multiplied and offset
// first because the xorshift steps would keep a state of zero at zero.
void MakeGuid(uint8_t* guid, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 12345;
  for (int i = 0; i < 16; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    guid[i] = uint8_t(x >> 8);
  }
  guid[6] = uint8_t((guid[6] & 0x0F) | 0x40);  // version 4
  guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
}

uint64_t ConfigStart(const GroupLayout& g, int disk) { return g.disks[size_t(disk)].sectors - kConfigSectors; }

// Group numbers start at 1, as 0 marks a blank slot. With split disk records, three disks followed
// by a volume come out as D1a, D2a, D1b, D3a, D2b, V1a, D3b, then the rest of V1.
std::vector<std::vector<uint8_t>> BuildVblkBlocks(const GroupLayout& g) {
  std::vector<Record> records = BuildRecords(g);
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> deferred;
  uint32_t group = 1;
  for (const Record& r : records) {
    std::vector<std::vector<uint8_t>> rb = RecordBlocks(r, group++);
    // Only one block can be held back at a time, so records of other lengths stay contiguous.
    bool split = g.splitDiskRecords && rb.size() == 2 && (r.kind == 0x34 || r.kind == 0x44);
    blocks.push_back(rb[0]);
    if (!deferred.empty()) {
      blocks.push_back(deferred);
      deferred.clear();
    }
    if (split) {
      deferred = rb[1];
    } else {
      for (size_t i = 1; i < rb.size(); ++i) blocks.push_back(rb[i]);
    }
  }
  // Without this, a split disk record that comes last would lose its second block.
  if (!deferred.empty()) blocks.push_back(deferred);
  for (uint32_t i = 0; i < kBlankSlots; ++i) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(&b[0], "VBLK", 4);
    blocks.push_back(b);
  }
  // Numbered only after the interleaving, so the number matches the position on disk. It starts at
  // 4 because the VMDB sector before the blocks takes up four slots of 128 bytes.
  for (size_t i = 0; i < blocks.size(); ++i) Be32(&blocks[i][4], uint32_t(i + 4));
  return blocks;
}

void WriteDiskMetadata(const GroupLayout& g, int disk, std::vector<uint8_t>* image) {
  const DiskLayout& d = g.disks[size_t(disk)];
  const uint64_t config = ConfigStart(g, disk);

  uint8_t mbr[512] = {0};
  uint8_t* e = mbr + 446;
  e[4] = 0x42;
  Le32(e + 8, uint32_t(g.logicalStart));
  Le32(e + 12, uint32_t(d.sectors - g.logicalStart));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  WriteSectors(image, 0, mbr, 512);

  uint8_t ph[512] = {0};
  std::memcpy(ph, "PRIVHEAD", 8);
  Be32(ph + 0x08, 0x2C);
  Be16(ph + 0x0C, 2);
  Be16(ph + 0x0E, 11);
  std::string diskGuid = GuidText(d.guid), groupGuid = GuidText(g.guid);
  uint8_t host[16];
  MakeGuid(host, 999);
  std::string hostGuid = GuidText(host);
  std::memcpy(ph + 0x30, diskGuid.data(), diskGuid.size());
  std::memcpy(ph + 0x70, hostGuid.data(), hostGuid.size());
  std::memcpy(ph + 0xB0, groupGuid.data(), groupGuid.size());
  std::memcpy(ph + 0xF0, g.name.data(), std::min<size_t>(g.name.size(), 31));
  Be64(ph + 0x11B, g.logicalStart);
  // The logical disk ends where the config area starts: 100000 sectors with a logical start of 63
  // give 97952 - 63 = 97889.
  Be64(ph + 0x123, config - g.logicalStart);
  Be64(ph + 0x12B, config);
  Be64(ph + 0x133, kConfigSectors);
  Be64(ph + 0x13B, 2);
  Be64(ph + 0x143, 1);
  Be32(ph + 0x14B, 1);
  Be32(ph + 0x14F, 1);
  Be64(ph + 0x153, kConfigBitmap);
  Be64(ph + 0x15B, kLogBitmap);
  Be32(ph + 0x163, 0x12345678u + uint32_t(disk));
  WriteSectors(image, 6, ph, 512);
  if (g.privHeadAtEnd) WriteSectors(image, d.sectors - 1, ph, 512);

  uint8_t toc[512] = {0};
  std::memcpy(toc, "TOCBLOCK", 8);
  Be32(toc + 0x08, 1);
  Be32(toc + 0x10, 1);
  std::memcpy(toc + 0x24, "config", 6);
  // Region offsets count from the start of the config area, not of the disk.
  Be64(toc + 0x24 + 10, kVmdbSector);
  Be64(toc + 0x24 + 18, kConfigBitmap);
  std::memcpy(toc + 0x46, "log", 3);
  Be64(toc + 0x46 + 10, kVmdbSector + kConfigBitmap);
  Be64(toc + 0x46 + 18, kLogBitmap);
  WriteSectors(image, config + 1, toc, 512);
  WriteSectors(image, config + 2, toc, 512);

  std::vector<std::vector<uint8_t>> blocks = BuildVblkBlocks(g);
  uint32_t counts[4] = {0, 0, 0, 0};  // volumes, components, partitions, disks
  for (const std::vector<uint8_t>& b : blocks) {
    if (b[8] == 0 && b[9] == 0 && b[10] == 0 && b[11] == 0) continue;
    // Only a first block has its kind at 0x13; in a continuation that byte is record data and
    // would be miscounted.
    if (b[12] != 0 || b[13] != 0) continue;  // continuation
    // The low four bits give the type, so both disk record forms (0x34 and 0x44) count as disks,
    // while the group record (0x35) is left out.
    switch (b[0x13] & 0x0F) {
      case 1: ++counts[0]; break;
      case 2: ++counts[1]; break;
      case 3: ++counts[2]; break;
      case 4: ++counts[3]; break;
      default: break;
    }
  }
  uint8_t vmdb[512] = {0};
  std::memcpy(vmdb, "VMDB", 4);
  // Equals the sequence number of the last block, blank slots included.
  Be32(vmdb + 0x04, uint32_t(blocks.size() + 3));
  Be32(vmdb + 0x08, 128);
  Be32(vmdb + 0x0C, 512);
  Be16(vmdb + 0x10, 1);
  Be16(vmdb + 0x12, 4);
  Be16(vmdb + 0x14, 10);
  // Stops at 30 bytes so that a zero byte remains before the GUID at 0x35.
  std::memcpy(vmdb + 0x16, g.name.data(), std::min<size_t>(g.name.size(), 30));
  std::memcpy(vmdb + 0x35, groupGuid.data(), groupGuid.size());
  Be64(vmdb + 0x75, g.sequence);
  Be64(vmdb + 0x7D, g.sequence);
  for (int i = 0; i < 4; ++i) Be32(vmdb + 0x85 + 4 * i, counts[i]);
  const uint64_t vmdbSector = config + kVmdbSector;
  WriteSectors(image, vmdbSector, vmdb, 512);
  for (size_t i = 0; i < blocks.size(); ++i) {
    size_t at = size_t(vmdbSector) * 512 + 512 + i * 128;
    if (at + 128 <= image->size()) std::memcpy(image->data() + at, blocks[i].data(), 128);
  }
}

std::vector<std::vector<uint8_t>> BuildDisks(const GroupLayout& g) {
  std::vector<std::vector<uint8_t>> disks;
  for (size_t i = 0; i < g.disks.size(); ++i) {
    disks.emplace_back(size_t(g.disks[i].sectors) * 512, 0);
    WriteDiskMetadata(g, int(i), &disks.back());
  }
  return disks;
}

// The length comes from image, not from the volume's size field. Each component receives the whole
// contents, which is what makes a mirror.
void WriteVolumeData(const GroupLayout& g, int volume, const std::vector<uint8_t>& image,
                     std::vector<std::vector<uint8_t>>* disks) {
  const VolumeLayout& v = g.volumes[size_t(volume)];
  const uint64_t sectors = image.size() / 512;
  // Sectors past the end of the image read as zeros, so a last chunk that is only partly filled
  // still has full length.
  auto chunkOf = [&](uint64_t first, uint64_t count, std::vector<uint8_t>* out) {
    out->assign(size_t(count) * 512, 0);
    if (first < sectors) {
      uint64_t n = std::min(count, sectors - first);
      std::memcpy(out->data(), image.data() + size_t(first) * 512, size_t(n) * 512);
    }
  };
  auto put = [&](const PartitionLayout& p, uint64_t memberSector, const std::vector<uint8_t>& data) {
    WriteSectors(&(*disks)[size_t(p.disk)], g.logicalStart + p.start + memberSector, data.data(), data.size());
  };
  for (const ComponentLayout& c : v.components) {
    std::vector<PartitionLayout> parts = c.partitions;
    // Members are picked by their place in this order, so the layout may list them in any order;
    // striped members share offset 0 and are told apart by column.
    std::sort(parts.begin(), parts.end(), [](const PartitionLayout& a, const PartitionLayout& b) {
      return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.column < b.column;
    });
    const uint64_t k = parts.size();
    std::vector<uint8_t> chunk;
    if (v.volumeType == 4 || c.type == 3) {
      // A row holds k - 1 data chunks, rounded up to whole rows, so k has to be at least 2. 32768
      // sectors on three members make 128 rows, or 16384 sectors per member.
      const uint64_t rows = (sectors + kStripe * (k - 1) - 1) / (kStripe * (k - 1));
      for (uint64_t r = 0; r < rows; ++r) {
        // Parity moves back one member per row: with three members it lies on 2, 1, 0, then 2
        // again.
        const uint64_t parityMember = k - 1 - r % k;
        std::vector<uint8_t> parity(kStripe * 512, 0);
        for (uint64_t t = 0; t + 1 < k; ++t) {
          chunkOf((r * (k - 1) + t) * kStripe, kStripe, &chunk);
          for (size_t b = 0; b < chunk.size(); ++b) parity[b] ^= chunk[b];
          // Data starts on the member after the parity and wraps around: in row 1 of three
          // members, parity is on 1, the first chunk on 2 and the second on 0.
          put(parts[size_t((parityMember + 1 + t) % k)], r * kStripe, chunk);
        }
        put(parts[size_t(parityMember)], r * kStripe, parity);
      }
    } else if (c.type == 1) {
      for (uint64_t ch = 0; ch * kStripe < sectors; ++ch) {
        chunkOf(ch * kStripe, kStripe, &chunk);
        // With two members, chunk 5 goes to member 1 at sector 2 * 128 = 256.
        put(parts[size_t(ch % k)], (ch / k) * kStripe, chunk);
      }
    } else {
      for (const PartitionLayout& p : parts) {
        chunkOf(p.volumeOffset, p.size, &chunk);
        put(p, 0, chunk);
      }
    }
  }
}

bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  static const uint8_t zero[4096] = {0};
  bool ok = true;
  for (size_t at = 0; at < bytes.size() && ok; at += 4096) {
    size_t n = std::min<size_t>(4096, bytes.size() - at);
    // The last block is written even if it is all zeros, since a seek alone would not extend the
    // file to its full size.
    if (n == 4096 && std::memcmp(bytes.data() + at, zero, n) == 0 && at + n < bytes.size()) {
      ok = std::fseek(f, long(n), SEEK_CUR) == 0;
    } else {
      ok = std::fwrite(bytes.data() + at, 1, n, f) == n;
    }
  }
  // fclose stands first so that the file is closed after a failed write too; its own result
  // matters because buffered data may only be written then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace ldmtest
