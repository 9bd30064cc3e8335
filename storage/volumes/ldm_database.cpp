/*
 * Turns the raw sectors of a dynamic disk into linked volume, component, partition and disk
 * objects. FindPrivHead and ParsePrivHead yield the start of the database, ReadLdmDatabase loads
 * it and hands the bytes to ParseVblkRecords, which joins 128-byte blocks into whole records.
 * ParseLdmObjects then decodes each record by its type byte, and LinkLdmObjects sets the pointers
 * between the results. Linking comes last, because it connects only the objects already in the
 * lists. The lookup functions at the end match a disk identifier to the device whose private
 * header carries it.
 */
#include "storage/volumes/ldm_database.h"

#include <cstdio>
#include <cstring>

#include "storage/partition_table.h"

namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

bool IsVblk(const uint8_t* block) { return std::memcmp(block, "VBLK", 4) == 0; }

// Copies a NUL-padded field into a NUL-terminated text of at most size - 1 characters.
void CopyField(char* out, size_t size, const uint8_t* field, size_t fieldSize) {
  // size must be at least 1, since size - 1 is unsigned. A field with no NUL at all still fits
  // when out is one larger: 64 field bytes go into a 65-byte array with the terminator behind
  // them.
  size_t n = 0;
  while (n < fieldSize && n < size - 1 && field[n] != 0) ++n;
  std::memcpy(out, field, n);
  out[n] = 0;
}

// Reads the fields of one record's data. Every field must lie before the
// record's end (24 + data length); a field that does not makes the record
// unusable (ok false), so that a cut record is dropped rather than half read.
class RecordCursor {
 public:
  // Reading starts at byte 24, behind the first block's header. The cursor keeps a bare pointer
  // into the record, so the record must outlive it and must not be resized meanwhile.
  explicit RecordCursor(const std::vector<uint8_t>& record)
      : m_p(record.data()), m_end(record.size()), m_pos(kVblkHeaderSize), m_ok(record.size() >= kVblkHeaderSize) {}

  bool ok() const { return m_ok; }
  // Read straight from the header without Need, so it relies on the 24-byte minimum that
  // ParseLdmObjects checks before any parser runs.
  uint8_t flags() const { return m_p[0x12]; }

  uint64_t Number() {
    if (!Need(1)) return kUnknown64;
    uint64_t v = 0;
    // The number reader gets the rest of the record as its limit and returns what it consumed, so
    // m_pos cannot pass m_end.
    m_pos += ReadLdmVarNumber(m_p + m_pos, &v, m_end - m_pos);
    return v;
  }
  // A text of one length byte and that many bytes; kept up to size - 1 characters.
  void Text(char* out, size_t size) {
    // Emptied first, so that a failed read leaves a valid empty text. A null out means the field
    // is only stepped over.
    if (out) out[0] = 0;
    if (!Need(1)) return;
    size_t len = m_p[m_pos];
    // The length byte itself is not part of len: with 10 bytes left, a length of 9 fits and 10
    // does not.
    if (len >= 1 && len <= m_end - m_pos - 1) {
      if (out) CopyField(out, size, m_p + m_pos + 1, len);
      m_pos += 1 + len;
    } else {
      m_pos += 1;
    }
  }
  void Skip(size_t n) {
    if (Need(n)) m_pos += n;
  }
  uint8_t Byte() {
    if (!Need(1)) return 0;
    return m_p[m_pos++];
  }
  uint64_t Fixed64() {
    if (!Need(8)) return 0;
    uint64_t v = Be64(m_p + m_pos);
    m_pos += 8;
    return v;
  }
  void Bytes(uint8_t* out, size_t n) {
    if (!Need(n)) return;
    std::memcpy(out, m_p + m_pos, n);
    m_pos += n;
  }

 private:
  // m_ok is tested first because m_end - m_pos would wrap for a record shorter than its header.
  // Once false, m_ok stays false, so parsers can read on and test ok() once at the end.
  bool Need(size_t n) {
    if (!m_ok || n > m_end - m_pos) m_ok = false;
    return m_ok;
  }
  const uint8_t* m_p;
  size_t m_end;
  size_t m_pos;
  bool m_ok;
};

// Fields carry no tags and are found by position alone, so each Skip and each discarded Text holds
// the place of a field. Removing or reordering one shifts everything after it. *v is meaningful
// only when the result is true.
bool ParseVolume(const std::vector<uint8_t>& r, LDM_VOLUME_RECORD* v) {
  RecordCursor c(r);
  v->llId = c.Number();
  c.Text(v->szName, sizeof v->szName);
  c.Text(nullptr, 0);  // "gen" or "raid5"
  c.Skip(1);
  c.Skip(14);
  v->nVolumeType = c.Byte();
  // Windows writes six bytes here (the 16th and 21st after the state are read
  // but unused); with five every later field would be read one byte early.
  c.Skip(6);
  v->llChildren = c.Number();
  c.Skip(16);
  v->llSize = c.Number();
  c.Skip(4);
  v->nPartitionType = c.Byte();
  c.Bytes(v->Guid, 16);
  if (c.flags() == 0x02) c.Text(nullptr, 0);
  return c.ok();
}

bool ParseComponent(const std::vector<uint8_t>& r, LDM_COMPONENT_RECORD* m) {
  RecordCursor c(r);
  m->llId = c.Number();
  c.Text(nullptr, 0);  // name
  c.Text(nullptr, 0);  // state
  m->nType = c.Byte();
  c.Skip(4);
  m->llChildren = c.Number();
  c.Skip(16);
  m->llParentId = c.Number();
  // The stripe fields exist only under this flag; otherwise bHasStripe stays false and both values
  // stay 0.
  if (c.flags() == 0x10) {
    c.Skip(1);
    m->llStripeSize = c.Number();
    m->llColumns = c.Number();
    m->bHasStripe = true;
  }
  return c.ok();
}

bool ParsePartition(const std::vector<uint8_t>& r, LDM_PARTITION_RECORD* p) {
  RecordCursor c(r);
  p->llId = c.Number();
  c.Text(nullptr, 0);
  c.Skip(12);
  p->llStart = c.Fixed64();
  p->llVolumeOffset = c.Fixed64();
  p->llSize = c.Number();
  p->llParentId = c.Number();
  p->llDiskId = c.Number();
  if (c.flags() == 0x08 || c.flags() == 0x48) p->llColumnIndex = c.Number();
  return c.ok();
}

bool ParseDisk(const std::vector<uint8_t>& r, LDM_DISK_RECORD* d) {
  RecordCursor c(r);
  d->llId = c.Number();
  c.Text(nullptr, 0);
  // The type byte decides how the identifier is stored: as text in a '4' record, as 16 raw bytes
  // otherwise.
  if (r[0x13] == '4') {
    c.Text(d->szDiskId, sizeof d->szDiskId);
    c.Text(nullptr, 0);
  } else {
    // A raw GUID: in the private header's text form, so that it can be matched.
    uint8_t g[16] = {0};
    c.Bytes(g, 16);
    // Bytes are printed in stored order with no swapping: 12 34 56 78 becomes "12345678-". Lower
    // case matters, because FindDiskByGuid compares with strcmp.
    std::snprintf(d->szDiskId, sizeof d->szDiskId,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1], g[2], g[3],
                  g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  }
  return c.ok();
}

}  // namespace

size_t ReadLdmVarNumber(const uint8_t* bytes, uint64_t* value, size_t remaining) {
  *value = kUnknown64;
  if (remaining == 0) return 0;
  size_t len = bytes[0];
  // remaining includes the length byte, so the value may use at most remaining - 1 bytes.
  if (len < 1 || len > 64 || len > remaining - 1) return 1;
  uint64_t v = 0;
  // Longer numbers keep their low 64 bits: with length 10 the loop starts at i = 2 and skips two
  // leading bytes. The bytes 02 01 00 give 256, and 3 bytes are consumed.
  for (size_t i = len > 8 ? len - 8 : 0; i < len; ++i) v = (v << 8) | bytes[1 + i];
  *value = v;
  return 1 + len;
}

BOOL FindPrivHead(IStorageDevice* disk, uint8_t* buffer) {
  uint64_t size = disk->GetTotalSectors();
  const uint64_t places[3] = {size ? size - 1 : kUnknown64, 6, 2081};
  for (uint64_t s : places) {
    // Small disks skip places they do not have: with 2000 sectors, 1999 and 6 are tried and 2081
    // is not. An empty disk has no last sector, and the all-ones mark stands for that.
    if (s == kUnknown64 || s >= size) continue;
    std::memset(buffer, 0, 512);
    if (!disk->ReadSectors(buffer, s, 1)) continue;
    if (std::memcmp(buffer, "PRIV", 4) == 0 && std::memcmp(buffer + 4, "HEAD", 4) == 0) return TRUE;
  }
  return FALSE;
}

// Needs a full 512-byte sector whose signature FindPrivHead has matched; nothing is checked again
// here.
LDM_PRIVATE_HEADER ParsePrivHead(const uint8_t* b) {
  LDM_PRIVATE_HEADER h;
  std::memset(&h, 0, sizeof h);
  CopyField(h.szDiskId, sizeof h.szDiskId, b + 0x30, 64);
  CopyField(h.szGroupName, sizeof h.szGroupName, b + 0xF0, 32);
  h.llLogicalDiskStart = Be64(b + 0x11B);
  h.llConfigStart = Be64(b + 0x12B);
  return h;
}

BOOL ReadLdmDatabase(IStorageDevice* disk, const LDM_PRIVATE_HEADER& header, VblkRecordList* records) {
  // Unsigned on purpose: a start beyond the end gives a huge difference, so 2048.
  uint64_t n = disk->GetTotalSectors() - header.llConfigStart - 2;
  // On a disk of 1000000 sectors with the start at 997952, n is 2046, which is below the limit and
  // stays.
  if (n > kLdmDatabaseSectors) n = kLdmDatabaseSectors;
  if (n == 0) return FALSE;
  std::vector<uint8_t> buffer(size_t(n) * 512, 0);
  if (!disk->ReadSectors(buffer.data(), header.llConfigStart, n)) return FALSE;
  ParseVblkRecords(buffer.data(), buffer.size(), records);
  return TRUE;
}

void ParseVblkRecords(const uint8_t* buffer, size_t length, VblkRecordList* records) {
  struct First {
    size_t block;
    uint32_t group;
    uint16_t count;
    uint32_t dataLength;
  };
  std::vector<First> firsts;
  std::vector<size_t> fragments;  // continuation blocks, in database order
  const size_t blocks = length / kVblkSize;
  // First pass: sort blocks into record starts and continuations without copying data, so that a
  // continuation is found even when it lies before its first block.
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t* b = buffer + i * kVblkSize;
    if (!IsVblk(b)) continue;
    uint32_t group = Be32(b + 8);
    uint16_t number = Be16(b + 12);
    uint16_t count = Be16(b + 14);
    if (group == 0 || count < 1) continue;
    if (number == 0) {
      // For a count of 3 the limit is 104 + 2 * 112 = 328 data bytes. The check comes before the
      // record is allocated from this length in the second pass.
      uint32_t dataLength = Be32(b + 0x14);
      // No record can hold more than its blocks carry, nor more blocks than the database has.
      if (count > blocks || dataLength > kVblkFirstData + uint64_t(kVblkContinuationData) * (count - 1)) continue;
      firsts.push_back({i, group, count, dataLength});
    } else if (count > 1) {
      fragments.push_back(i);
    }
  }

  std::vector<bool> used(fragments.size(), false);
  for (const First& f : firsts) {
    const uint8_t* b = buffer + f.block * kVblkSize;
    std::vector<uint8_t> record(size_t(f.dataLength) + kVblkHeaderSize, 0);
    // A record shorter than one block takes only its own bytes: data length 40 copies 64 of the
    // 128.
    std::memcpy(record.data(), b, record.size() < kVblkSize ? record.size() : kVblkSize);
    if (f.count > 1 && f.dataLength > kVblkFirstData) {
      size_t remaining = f.dataLength - kVblkFirstData;
      size_t at = kVblkSize;
      uint32_t expected = 1;
      std::vector<size_t> taken;
      // One forward walk picks the blocks of this group numbered 1, 2, 3 and so on. With data
      // length 200 and count 2, the first block supplies 104 bytes and block 1 the other 96,
      // written from offset 128.
      for (size_t k = 0; k < fragments.size() && remaining > 0; ++k) {
        if (used[k]) continue;
        const uint8_t* fb = buffer + fragments[k] * kVblkSize;
        if (Be32(fb + 8) != f.group || Be16(fb + 12) != expected) continue;
        size_t take = remaining < kVblkContinuationData ? remaining : kVblkContinuationData;
        std::memcpy(record.data() + at, fb + 0x10, take);
        at += take;
        remaining -= take;
        ++expected;
        taken.push_back(k);
      }
      if (remaining > 0 || expected != f.count) continue;  // incomplete: dropped
      // A block joins one record only, so that a database of look-alike groups
      // cannot multiply its size in memory.
      for (size_t k : taken) used[k] = true;
    }
    records->push_back(std::move(record));
  }
}

void ParseLdmObjects(const VblkRecordList& records, LdmObjects* objects) {
  for (const std::vector<uint8_t>& r : records) {
    // Guards the fixed header offsets used below and in the parsers, here the type byte at 0x13.
    if (r.size() < kVblkHeaderSize || !IsVblk(r.data())) continue;
    switch (r[0x13]) {
      case 'Q': {
        LDM_VOLUME_RECORD v;
        if (ParseVolume(r, &v)) objects->volumes.push_back(v);
        break;
      }
      case '2': {
        LDM_COMPONENT_RECORD c;
        if (ParseComponent(r, &c)) objects->components.push_back(c);
        break;
      }
      case '3': {
        LDM_PARTITION_RECORD p;
        if (ParsePartition(r, &p)) objects->partitions.push_back(p);
        break;
      }
      case '4':
      case 'D': {
        LDM_DISK_RECORD d;
        if (ParseDisk(r, &d)) objects->disks.push_back(d);
        break;
      }
      default:
        break;
    }
  }
}

// The pointers lead into the lists of this same object, so a copy of it would still point at the
// original. Run it once per object: pComponents is not cleared here, and a second run would add to
// lists already built.
void LinkLdmObjects(LdmObjects* o) {
  for (LDM_VOLUME_RECORD& v : o->volumes) {
    for (LDM_COMPONENT_RECORD& c : o->components) {
      if (c.llParentId != v.llId) continue;
      c.pNext = v.pComponents;
      v.pComponents = &c;
      // Built afresh: a component met again under a second volume of the same
      // id would otherwise push its partitions onto their own list, a cycle.
      c.pPartitions = nullptr;
      for (LDM_PARTITION_RECORD& p : o->partitions) {
        if (p.llParentId != c.llId) continue;
        // Each object is put in front, so the chains run in reverse of the list order.
        p.pNext = c.pPartitions;
        c.pPartitions = &p;
        p.pDisk = nullptr;
        for (LDM_DISK_RECORD& d : o->disks)
          if (d.llId == p.llDiskId) {
            // The first disk with the id wins; pDisk stays null when none has it.
            p.pDisk = &d;
            break;
          }
      }
    }
  }
}

BOOL IsDynamicDisk(IStorageDevice* disk) {
  uint8_t s[512];
  std::memset(s, 0, sizeof s);
  if (!disk->ReadSectors(s, 2, 1)) return FALSE;
  static const char kName[] = "LDM metadata partition";
  uint8_t expected[64];
  std::memset(expected, 0, sizeof expected);
  // GPT entry names are UTF-16LE, so each character takes an even byte and the odd bytes stay 0.
  // The 22 letters fill 44 bytes, and the 20 zero bytes after them keep a longer name from
  // matching.
  for (size_t i = 0; kName[i]; ++i) expected[2 * i] = uint8_t(kName[i]);
  if (std::memcmp(s + 56, expected, sizeof expected) == 0) return TRUE;
  return IsDynamicDiskMbr(disk);
}

LdmDiskLookup BuildLdmDiskLookup(const std::list<IStorageDevice*>& disks) {
  LdmDiskLookup lookup;
  for (IStorageDevice* d : disks) {
    LdmDiskInfo info;
    std::memset(&info, 0, sizeof info);
    info.pDisk = d;
    uint8_t sector[512];
    info.bHasPrivHead = FindPrivHead(d, sector) != FALSE;
    // sector holds a private header only after a successful search. A disk without one still gets
    // an entry, with its header left zeroed.
    if (info.bHasPrivHead) info.header = ParsePrivHead(sector);
    lookup.push_back(info);
  }
  return lookup;
}

// The result points into disks and is valid only while that vector lives unchanged.
const LdmDiskInfo* FindDiskByGuid(const LdmDiskLookup& disks, const char* diskId) {
  for (const LdmDiskInfo& d : disks)
    if (d.bHasPrivHead && std::strcmp(d.header.szDiskId, diskId) == 0) return &d;
  return nullptr;
}
