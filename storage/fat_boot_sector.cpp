/*
 * Recognises FAT12, FAT16 and FAT32 boot sectors, reads their layout, rebuilds a lost FAT12/16
 * boot sector from the tables behind it and counts free FAT32 clusters. Attach sets the sector
 * pointer, type and scale that the getters work from, so it comes first. The getters turn the
 * volume's own sector units into 512-byte device sectors, and the FAT32 functions at the end do
 * their arithmetic on those results. RebuildFatBootSector takes no boot sector object: it searches
 * the device for a layout that fits and writes a fresh sector.
 */
#include "storage/fat_boot_sector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Folds case on the sector's side alone, so text must be upper case and padded to eight
// characters: "Fat12   " on disk matches "FAT12   ".
BOOL TypeTextIs(const uint8_t* p, const char* text) {
  for (int i = 0; i < 8; ++i) {
    uint8_t a = p[i], b = static_cast<uint8_t>(text[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 'a' + 'A');
    if (a != b) return FALSE;
  }
  return TRUE;
}

BOOL IsPowerOfTwoClusterSize(uint32_t spc) {
  return spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64 || spc == 128;
}

// A FAT12/16 root folder of whole sectors: mkfs.fat -r makes any such count,
// 112 on small floppies, 512 by default, up to 65,520.
BOOL IsRootEntryCount(uint32_t root) { return root >= 16 && root % 16 == 0; }

}  // namespace

// A volume made with 1024-, 2048- or 4096-byte sectors counts in them; any
// other size is read as 512, as it always was.
static uint32_t DeviceSectorsPerVolumeSector(const uint8_t* sector) {
  // Bytes 11 and 12 hold the volume's sector size. With 2048 the scale is 4, so a cluster of 8
  // volume sectors becomes 32 device sectors.
  switch (FatLe16(sector + 11)) {
    case 1024: return 2;
    case 2048: return 4;
    case 4096: return 8;
    default: return 1;
  }
}

// Keeps the pointer without copying the bytes, so the buffer must outlive the use of this object.
// The pointer is set before the type tests because they read through it. A null sector leaves the
// type unknown and the scale 1. The cluster limit applies after scaling: 64 sectors of 2048 bytes
// make 256 device sectors and are refused.
FatBootSector& FatBootSector::Attach(const uint8_t* sector) {
  m_sector = sector;
  m_type = FS_UNKNOWN;
  m_scale = 1;
  if (!sector) return *this;
  if (IsFat12()) m_type = FS_FAT12;
  else if (IsFat16()) m_type = FS_FAT16;
  else if (IsFat32()) m_type = FS_FAT32;
  m_scale = DeviceSectorsPerVolumeSector(sector);
  // A cluster beyond 128 device sectors has no place in the readers' records.
  if (m_type != FS_UNKNOWN && sector[13] * m_scale > 128) m_type = FS_UNKNOWN;
  return *this;
}

// typeOffset is 54 for FAT12/16 and 82 for FAT32, whose longer parameter block pushes the type
// text further back.
BOOL FatBootSector::CommonTests(const char* typeText, uint32_t typeOffset) const {
  if (!m_sector) return FALSE;
  // mkfs.fat -f 1 makes volumes of one FAT.
  return TypeTextIs(m_sector + typeOffset, typeText) && (m_sector[16] == 1 || m_sector[16] == 2) &&
         IsPowerOfTwoClusterSize(m_sector[13]) && m_sector[510] == 0x55 && m_sector[511] == 0xAA;
}

BOOL FatBootSector::IsFat12() const {
  if (!CommonTests("FAT12   ", 54)) return FALSE;
  uint32_t root = FatLe16(m_sector + 17), spf = FatLe16(m_sector + 22);
  return IsRootEntryCount(root) && spf >= 1 && spf <= 200;
}

BOOL FatBootSector::IsFat16() const {
  if (!CommonTests("FAT16   ", 54)) return FALSE;
  uint32_t root = FatLe16(m_sector + 17);
  return IsRootEntryCount(root) && FatLe16(m_sector + 22) != 0;
}

BOOL FatBootSector::IsFat32() const {
  if (!CommonTests("FAT32   ", 82)) return FALSE;
  return FatLe32(m_sector + 36) != 0;
}

uint32_t FatBootSector::GetSectorsPerCluster() const { return IsFat() ? m_sector[13] * m_scale : 0; }
uint32_t FatBootSector::GetReservedSectorCount() const { return IsFat() ? FatLe16(m_sector + 14) * m_scale : 0; }
// Answers for an attached sector of unknown type too, where GetReservedSectorCount gives 0.
uint32_t FatBootSector::GetReservedSectors() const { return m_sector ? FatLe16(m_sector + 14) * m_scale : 0; }
uint32_t FatBootSector::GetFatCount() const { return IsFat() ? m_sector[16] : 0; }
uint32_t FatBootSector::GetRootEntryCount() const { return m_sector ? FatLe16(m_sector + 17) : 0; }

uint32_t FatBootSector::GetTotalSectors() const { return TotalVolumeSectors() * m_scale; }

// Counts in the volume's own sectors; GetTotalSectors applies the scale. On FAT16 a zero in the
// 16-bit field means the count is in the 32-bit field at offset 32.
uint32_t FatBootSector::TotalVolumeSectors() const {
  switch (m_type) {
    case FS_FAT12: return FatLe16(m_sector + 19);
    case FS_FAT16: {
      uint32_t t = FatLe16(m_sector + 19);
      return t ? t : FatLe32(m_sector + 32);
    }
    case FS_FAT32: return FatLe32(m_sector + 32);
    default: return 0;
  }
}

uint32_t FatBootSector::GetFatSize() const {
  switch (m_type) {
    case FS_FAT12:
    case FS_FAT16: return FatLe16(m_sector + 22) * m_scale;
    case FS_FAT32: return FatLe32(m_sector + 36) * m_scale;
    default: return 0;
  }
}

uint32_t FatBootSector::GetRootCluster() const { return m_type == FS_FAT32 ? FatLe32(m_sector + 44) : 0; }

BOOL HasBootSignature(const uint8_t* sector) {
  return sector[0] != 0 && sector[510] == 0x55 && sector[511] == 0xAA;
}

namespace {

// The first sector of a FAT12 or FAT16 table: the media byte, then ones.
bool IsSmallFatStart(const uint8_t* s) { return s[0] >= 0xF0 && s[1] == 0xFF && s[2] == 0xFF; }

// Sectors one table needs, counting the two reserved entries before cluster 2. FAT12 packs an
// entry in 12 bits: 2847 clusters give 2849 entries, 4274 bytes, 9 sectors.
uint64_t FatSectorsNeeded(uint64_t clusters, bool fat12) {
  const uint64_t bytes = fat12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
  return (bytes + 511) / 512;
}

// The root folder's subfolder entries give their clusters; the "." entry at
// the cluster's first sector names the same cluster. True when one at least
// does and none contradicts.
bool SubfoldersFit(IStorageDevice* device, const std::vector<uint8_t>& root, uint64_t dataFirst, uint32_t spc,
                   uint64_t clusters) {
  int matched = 0;
  for (size_t off = 0; off + 32 <= root.size(); off += 32) {
    const uint8_t* e = &root[off];
    if (e[0] == 0) break;
    // Passes over deleted entries, dot entries, long-name parts, plain files and volume labels;
    // what is left is a subfolder.
    if (e[0] == 0xE5 || e[0] == '.' || e[11] == 0x0F || !(e[11] & 0x10) || (e[11] & 0x08)) continue;
    const uint32_t c = FatLe16(e + 26);
    if (c < 2 || c - 2 >= clusters) return false;
    uint8_t s[512];
    // Clusters are numbered from 2: with spc 4, cluster 5 starts 12 sectors after dataFirst. An
    // unreadable sector neither confirms nor contradicts the layout.
    if (!device->ReadSectors(s, dataFirst + uint64_t(c - 2) * spc, 1)) continue;
    if (std::memcmp(s, ".          ", 11) != 0 || !(s[11] & 0x10) || FatLe16(s + 26) != c) return false;
    if (++matched == 4) break;
  }
  return matched > 0;
}

}  // namespace

// Tries each table start, table length, root size and cluster size in turn and takes the first
// combination that passes every test. It needs two matching FAT copies and a readable subfolder in
// the root. out must hold 512 bytes and is left untouched unless a layout is found.
bool RebuildFatBootSector(IStorageDevice* device, uint8_t* out) {
  if (!device || !out) return false;
  const uint64_t total = device->GetTotalSectors();
  // The upper bound keeps the sector count within the 32-bit field written below.
  if (total < 64 || total > 0xFFFFFFFFull) return false;
  // The reserved area is a few sectors; a FAT16 table is at most 256 sectors.
  std::vector<uint8_t> head(size_t(64 + 2 * 257) * 512);
  const uint64_t headSectors = std::min<uint64_t>(head.size() / 512, total);
  // An unreadable sector (the boot sector itself, often) reads as zeros.
  if (!device->ReadSectors(head.data(), 0, headSectors)) {
    // The failed bulk read may have left part of its data, so the buffer is cleared before each
    // sector is tried alone.
    std::fill(head.begin(), head.end(), uint8_t(0));
    for (uint64_t s = 0; s < headSectors; ++s) device->ReadSectors(&head[size_t(s) * 512], s, 1);
  }
  auto at = [&](uint64_t s) { return &head[size_t(s) * 512]; };
  // A partition table at sector 0: a disk, not a volume without its boot sector.
  if (head[510] == 0x55 && head[511] == 0xAA)
    for (size_t e = 446; e < 510; e += 16)
      if (head[e + 4] != 0) return false;
  for (uint64_t first = 1; first < 64 && first < headSectors; ++first) {
    if (!IsSmallFatStart(at(first))) continue;
    // The second copy begins with the same sector.
    for (uint64_t spf = 1; spf <= 256 && first + spf < headSectors; ++spf) {
      // The distance between the two equal sectors is taken as the table length.
      if (std::memcmp(at(first), at(first + spf), 512) != 0) continue;
      const uint64_t rootFirst = first + 2 * spf;
      // Root folders of 512 entries (hard disks), 224 and 112 (floppies), 256 and 1024.
      for (uint32_t rootSectors : {32u, 14u, 7u, 16u, 64u}) {
        std::vector<uint8_t> root(size_t(rootSectors) * 512);
        if (rootFirst + rootSectors >= total || !device->ReadSectors(root.data(), rootFirst, rootSectors)) continue;
        const uint64_t dataFirst = rootFirst + rootSectors;
        for (uint32_t spc = 1; spc <= 128; spc *= 2) {
          const uint64_t clusters = (total - dataFirst) / spc;
          // Fewer than 4085 clusters means FAT12; FAT16 ends at 65524.
          const bool fat12 = clusters < 4085;
          if (clusters == 0 || clusters > 65524) continue;
          // The formatter's FAT holds the clusters and is not far longer.
          const uint64_t need = FatSectorsNeeded(clusters, fat12);
          // A table too short for its clusters rules the layout out, as does one with much slack.
          // This alone cannot settle the root size: on a 2880-sector floppy with 9-sector tables,
          // both 32 and 14 root sectors pass, and SubfoldersFit has to decide.
          if (need > spf || spf > need + spc + 8) continue;
          if (!SubfoldersFit(device, root, dataFirst, spc, clusters)) continue;
          // Fields not written below stay zero, among them the 16-bit sector count when the 32-bit
          // one is used.
          std::memset(out, 0, 512);
          const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
          std::memcpy(out, jump, 3);
          std::memcpy(out + 3, "MSWIN4.1", 8);
          out[11] = 0x00;
          out[12] = 0x02;
          out[13] = static_cast<uint8_t>(spc);
          out[14] = static_cast<uint8_t>(first);
          out[16] = 2;
          // An entry takes 32 bytes, 16 to a sector, so 14 root sectors give 224 entries.
          const uint32_t entries = rootSectors * 16;
          out[17] = static_cast<uint8_t>(entries);
          out[18] = static_cast<uint8_t>(entries >> 8);
          // Counts whole clusters, dropping a tail too short for one.
          const uint64_t sectors = dataFirst + clusters * spc;
          if (sectors < 65536) {
            out[19] = static_cast<uint8_t>(sectors);
            out[20] = static_cast<uint8_t>(sectors >> 8);
          } else {
            for (int i = 0; i < 4; ++i) out[32 + i] = static_cast<uint8_t>(sectors >> (8 * i));
          }
          // The table's first byte repeats the media byte, so it is copied from there.
          out[21] = at(first)[0];
          out[22] = static_cast<uint8_t>(spf);
          out[23] = static_cast<uint8_t>(spf >> 8);
          out[24] = 63;
          out[26] = 255;
          out[36] = 0x80;
          out[38] = 0x29;
          std::memcpy(out + 43, "NO NAME    ", 11);
          std::memcpy(out + 54, fat12 ? "FAT12   " : "FAT16   ", 8);
          // With the signature in place the result passes the tests Attach makes.
          out[510] = 0x55;
          out[511] = 0xAA;
          return true;
        }
      }
    }
  }
  return false;
}

// first is the volume's start sector on the device. On failure found keeps its default.
FatFsInfo ReadFatFsInfo(IStorageDevice* device, uint64_t first, const FatBootSector& boot) {
  FatFsInfo r;
  if (!device || !boot.IsFat32() || !boot.GetSector()) return r;
  const uint32_t at = FatLe16(boot.GetSector() + 48);
  if (at == 0 || at == 0xFFFF || at >= boot.GetReservedSectors()) return r;
  // The first copy is tried, then the one six sectors on; both must lie in the reserved area and
  // carry all three signatures.
  for (uint32_t shift : {0u, 6u}) {
    uint8_t s[512];
    const uint64_t sector = first + at + shift;
    if (at + shift >= boot.GetReservedSectors() || !device->ReadSectors(s, sector, 1)) continue;
    if (FatLe32(s) != 0x41615252 || FatLe32(s + 484) != 0x61417272 || FatLe32(s + 508) != 0xAA550000) continue;
    r.found = true;
    r.fromBackup = shift != 0;
    r.sector = sector;
    r.freeCount = FatLe32(s + 488);
    r.nextFree = FatLe32(s + 492);
    return r;
  }
  return r;
}

// Counts from the table itself and returns the stored figures beside it in info. IsFat32 tests the
// bytes, not m_type, so it can hold for a volume whose cluster size Attach refused; the total is
// then 0 and nothing is counted.
FatFreeCount CountFatFreeClusters(IStorageDevice* device, uint64_t first, const FatBootSector& boot) {
  FatFreeCount r;
  r.info = ReadFatFsInfo(device, first, boot);
  if (!device || !boot.IsFat32() || boot.GetSectorsPerCluster() == 0) return r;
  const uint64_t fatFirst = first + boot.GetReservedSectors(), spf = boot.GetFatSize();
  const uint64_t dataFirst = boot.GetReservedSectors() + uint64_t(boot.GetFatCount()) * spf;
  if (boot.GetTotalSectors() <= dataFirst) return r;
  uint64_t clusters = (boot.GetTotalSectors() - dataFirst) / boot.GetSectorsPerCluster();
  // The FAT holds no more entries than its sectors.
  if (clusters + 2 > spf * 128) clusters = spf * 128 > 2 ? spf * 128 - 2 : 0;
  r.clusters = static_cast<uint32_t>(clusters);
  uint32_t free = 0;
  const uint64_t chunk = 256;
  std::vector<uint8_t> b(size_t(chunk) * 512);
  // A sector holds 128 four-byte entries. The clamp above keeps s below spf, so spf - s cannot
  // wrap.
  for (uint64_t s = 0; s * 128 < clusters + 2; s += chunk) {
    const uint64_t n = std::min<uint64_t>(chunk, spf - s);
    // A chunk that fails is read from the second FAT if there is one. When both fail, the partial
    // count is dropped and counted keeps its default, though clusters is already set.
    if (!device->ReadSectors(b.data(), fatFirst + s, n) &&
        (boot.GetFatCount() < 2 || !device->ReadSectors(b.data(), fatFirst + spf + s, n)))
      return r;
    for (uint64_t i = 0; i < n * 128; ++i) {
      const uint64_t c = s * 128 + i;
      if (c < 2) continue;
      if (c >= clusters + 2) break;
      // The top four bits of a FAT32 entry are reserved and must not make a free cluster look
      // used.
      if ((FatLe32(&b[size_t(i) * 4]) & 0x0FFFFFFF) == 0) ++free;
    }
  }
  r.counted = free;
  return r;
}
