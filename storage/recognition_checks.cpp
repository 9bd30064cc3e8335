#include "storage/recognition_checks.h"

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "platform/win32.h"
#include "storage/scan_settings.h"

namespace recognition {

namespace {

bool SameTextNoCase(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(p[i]) != std::toupper(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool HasSignature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

bool IsClusterSize(uint32_t spc) {
  return spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64 || spc == 128;
}

bool FatRootEntriesOk(uint32_t n) { return n >= 224 && n <= 2048 && n % 16 == 0; }

// ---- FAT directory entries, as far as the label search needs them

bool IsValidDate(uint16_t d) {
  if (d == 0) return true;
  unsigned day = d & 0x1F, month = (d >> 5) & 0x0F;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsValidTime(uint16_t t) {
  if (t == 0) return true;
  return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

bool IsValidShortNameBytes(const uint8_t* e) {
  if (e[0] == 0x20) return false;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = e[i];
    if (c <= 0x19 || c == 0xFF) return false;
    if (std::strchr("\"*/:<>?\\|", c) != nullptr) return false;
  }
  return true;
}

// The lenient entry test (no cluster/size rule).
bool IsValidDirEntry(const uint8_t* e) {
  uint8_t attr = e[11];
  if (attr == 0x0F) return true;
  const SCAN_SETTINGS* s = GetScanSettings();
  if (s->bCheckDateField && (!IsValidDate(Le16(e + 16)) || !IsValidDate(Le16(e + 24)) || !IsValidDate(Le16(e + 18))))
    return false;
  if (s->bCheckTimeField && (!IsValidTime(Le16(e + 14)) || !IsValidTime(Le16(e + 22)))) return false;
  if (attr & 0x40) return false;
  if (attr != 0x08 && !IsValidShortNameBytes(e)) return false;
  return true;
}

// Name and extension with trailing blanks cut, run together.
std::string ShortNameNoDot(const uint8_t* e) {
  size_t n = 8, x = 3;
  while (n > 0 && e[n - 1] == ' ') --n;
  while (x > 0 && e[8 + x - 1] == ' ') --x;
  std::string name(reinterpret_cast<const char*>(e), n);
  if (!name.empty() && static_cast<uint8_t>(name[0]) == 0xE5) name[0] = '#';
  return name + std::string(reinterpret_cast<const char*>(e + 8), x);
}

enum PieceResult { kNoLabel, kLabel };

PieceResult SearchLabelPiece(IStorageDevice* device, uint64_t sector, uint32_t count, char* label,
                             size_t labelSize) {
  if (count == 0) return kNoLabel;
  std::vector<uint8_t> piece(size_t(count) * kSectorSize);
  if (!device->ReadSectors(piece.data(), sector, count)) return kNoLabel;
  for (size_t at = 0; at + 32 <= piece.size(); at += 32) {
    const uint8_t* e = &piece[at];
    if (!IsValidDirEntry(e)) return kNoLabel;
    if (e[0] == 0xE5 || e[11] != 0x08) continue;
    if (e[0] == 0) return kNoLabel;
    std::string text = ShortNameNoDot(e);
    size_t n = text.size() < labelSize - 1 ? text.size() : labelSize - 1;
    std::memcpy(label, text.data(), n);
    label[n] = 0;
    return kLabel;
  }
  return kNoLabel;
}

}  // namespace

bool IsFat12BootSector(const uint8_t* s) {
  uint16_t fatSize = Le16(s + 22);
  return SameTextNoCase(s + 54, "FAT12   ", 8) && s[16] == 2 && IsClusterSize(s[13]) &&
         FatRootEntriesOk(Le16(s + 17)) && fatSize >= 1 && fatSize <= 200 && HasSignature(s);
}

bool IsFat16BootSector(const uint8_t* s) {
  return SameTextNoCase(s + 54, "FAT16   ", 8) && s[16] == 2 && IsClusterSize(s[13]) &&
         FatRootEntriesOk(Le16(s + 17)) && Le16(s + 22) != 0 && HasSignature(s);
}

bool IsFat32BootSector(const uint8_t* s) {
  return SameTextNoCase(s + 82, "FAT32   ", 8) && s[16] == 2 && IsClusterSize(s[13]) && Le32(s + 36) != 0 &&
         HasSignature(s);
}

FS_TYPE ClassifyFatBootSector(const uint8_t* s) {
  if (IsFat12BootSector(s)) return FS_FAT12;
  if (IsFat16BootSector(s)) return FS_FAT16;
  if (IsFat32BootSector(s)) return FS_FAT32;
  return FS_UNKNOWN;
}

FatGeometry ReadFatGeometry(const uint8_t* s) {
  FatGeometry g;
  g.type = ClassifyFatBootSector(s);
  if (g.type == FS_UNKNOWN) return g;
  g.sectorsPerCluster = s[13];
  g.reservedSectors = Le16(s + 14);
  g.fatCount = s[16];
  g.rootEntries = Le16(s + 17);
  switch (g.type) {
    case FS_FAT12:
      g.totalSectors = Le16(s + 19);
      g.fatSize = Le16(s + 22);
      break;
    case FS_FAT16:
      g.totalSectors = Le16(s + 19) ? Le16(s + 19) : Le32(s + 32);
      g.fatSize = Le16(s + 22);
      break;
    default:
      g.totalSectors = Le32(s + 32);
      g.fatSize = Le32(s + 36);
      g.rootCluster = Le32(s + 44);
      break;
  }
  return g;
}

bool ReadFatVolumeLabel(IStorageDevice* device, uint64_t first, const FatGeometry& g, char* label,
                        size_t labelSize) {
  if (g.type == FS_UNKNOWN || labelSize == 0 || g.sectorsPerCluster == 0) return false;
  const uint32_t spc = g.sectorsPerCluster;
  const uint64_t fatStart = first + g.reservedSectors;
  const uint64_t dataStart = fatStart + uint64_t(g.fatCount) * g.fatSize;
  if (g.type != FS_FAT32) {
    uint32_t rootSectors = g.rootEntries * 32 / kSectorSize;
    uint32_t pieces = (rootSectors + spc - 1) / spc;
    for (uint32_t i = 0; i < pieces; ++i)
      if (SearchLabelPiece(device, dataStart + uint64_t(i) * spc, spc, label, labelSize) == kLabel) return true;
    return false;
  }
  // FAT32: follow the root chain through the first FAT. A chain can loop: the
  // walk stops at a cluster it has seen, and after as many clusters as both
  // the volume and its FAT can hold.
  uint64_t maxSteps = uint64_t(g.totalSectors) / spc + 2;
  if (maxSteps > uint64_t(g.fatSize) * 128) maxSteps = uint64_t(g.fatSize) * 128;
  std::set<uint64_t> visited;
  const uint32_t entriesPerPiece = spc * 128;
  std::vector<uint8_t> fatPiece(size_t(spc) * kSectorSize);
  uint64_t loadedPiece = ~0ULL;
  uint64_t cluster = g.rootCluster;
  for (uint64_t step = 0; step < maxSteps && cluster >= 2 && cluster <= 0x0FFFFFEF; ++step) {
    if (!visited.insert(cluster).second) return false;
    if (SearchLabelPiece(device, dataStart + (cluster - 2) * spc, spc, label, labelSize) == kLabel) return true;
    uint64_t piece = cluster / entriesPerPiece;
    if (piece != loadedPiece) {
      if (!device->ReadSectors(fatPiece.data(), fatStart + piece * spc, spc)) return false;
      loadedPiece = piece;
    }
    cluster = Le32(&fatPiece[size_t(cluster % entriesPerPiece) * 4]);
  }
  return false;
}

// ---- NTFS

bool IsValidNtfsBootSector(const uint8_t* s) {
  return SameTextNoCase(s + 3, "NTFS    ", 8) && Le16(s + 0x0B) == 512 && Le16(s + 0x0E) == 0 &&
         IsClusterSize(s[0x0D]) && s[0x10] == 0 && Le16(s + 0x11) == 0 && Le16(s + 0x13) == 0 &&
         Le16(s + 0x16) == 0 && Le32(s + 0x20) == 0 && HasSignature(s);
}

uint32_t NtfsFileRecordSize(const uint8_t* s) {
  int8_t c = static_cast<int8_t>(s[0x40]);
  uint64_t size;
  if (c < 0)
    size = -c < 32 ? (1ULL << -c) : 0;
  else if (c == 0)
    size = 1024;
  else
    size = uint64_t(c) * s[0x0D] * Le16(s + 0x0B);
  // Records outside these bounds are not something a label can be read from.
  if (size < 512 || size > 65536 || size % 512 != 0) return 0;
  return static_cast<uint32_t>(size);
}

namespace {

bool IsValidMappingPairs(const uint8_t* p, size_t length) {
  size_t at = 0;
  while (at < length) {
    uint8_t h = p[at];
    if (h == 0) return true;
    unsigned count = h & 0x0F, offset = h >> 4;
    if (count > 4 || offset > 4) return false;
    at += 1 + count + offset;
  }
  return false;
}

bool IsValidFileNameText(const uint8_t* name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t c = Le16(name + 2 * i);
    if (c == 0) break;
    if (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<int>(c)) != nullptr) return false;
  }
  return true;
}

// One attribute of the walk, checked against the record's length.
bool CheckAttribute(const uint8_t* rec, size_t length, size_t at) {
  if (at >= length) return false;
  size_t remaining = length - at;
  if (remaining < 16) return false;
  const uint8_t* a = rec + at;
  uint32_t type = Le32(a), len = Le32(a + 4);
  if (len > remaining) return false;
  if (a[8] == 0) {
    if (len < 24) return false;
    if (uint64_t(Le16(a + 20)) + Le32(a + 16) > len) return false;
    if (type == 0x30) {
      uint32_t vo = Le16(a + 20), vl = Le32(a + 16);
      if (vl < 66) return false;
      size_t n = a[vo + 64];
      if (66 + 2 * n > vl) return false;
      if (!IsValidFileNameText(a + vo + 66, n)) return false;
    }
  } else {
    if (len < 34) return false;
    uint16_t mp = Le16(a + 32);
    if (mp > len) return false;
    if (type == 0x80 && !IsValidMappingPairs(a + mp, len - mp)) return false;
  }
  return true;
}

// Offset of the first attribute of the type, or 0; false when the record's
// attributes do not all pass their checks.
bool WalkAttributes(const uint8_t* rec, size_t length, uint32_t wanted[3], size_t found[3]) {
  for (int i = 0; i < 3; ++i) found[i] = 0;
  size_t at = Le16(rec + 20);
  while (at < 1016 && at + 8 <= length) {
    uint32_t type = Le32(rec + at);
    if (type == 0xFFFFFFFF) break;
    if (!CheckAttribute(rec, length, at)) return false;
    for (int i = 0; i < 3; ++i)
      if (type == wanted[i] && found[i] == 0) found[i] = at;
    uint32_t len = Le32(rec + at + 4);
    if (len == 0) break;
    at += len;
  }
  return true;
}

}  // namespace

bool NtfsVolumeLabelFromRecord(const uint8_t* record, size_t length, char* label, size_t labelSize) {
  if (length < 1024 || labelSize == 0) return false;
  const size_t kLen = 1024;
  std::vector<uint8_t> rec(record, record + kLen);
  uint8_t* r = rec.data();
  if (std::memcmp(r, "FILE", 4) != 0) return false;
  uint16_t usOffset = Le16(r + 4), usCount = Le16(r + 6);
  if (usCount > 16 || (usCount > 0 && usCount - 1u > kLen / 512) || usOffset < 42 || usOffset > 256) return false;
  // Fix-ups, when every sector end carries the sequence number.
  if (usCount > 1) {
    uint16_t seq = Le16(r + usOffset);
    bool ok = true;
    for (unsigned i = 0; i + 1 < usCount; ++i)
      if (Le16(r + i * 512 + 510) != seq) ok = false;
    if (ok)
      for (unsigned i = 0; i + 1 < usCount; ++i) std::memcpy(r + i * 512 + 510, r + usOffset + 2 + 2 * i, 2);
  }
  uint32_t wanted[3] = {0x10, 0x30, 0x60};
  size_t found[3];
  if (!WalkAttributes(r, kLen, wanted, found)) return false;
  // It must be the $Volume system file: hidden and system, named "$Volume".
  if (!found[0] || !found[1] || r[found[0] + 8] != 0 || r[found[1] + 8] != 0) return false;
  const uint8_t* si = r + found[0];
  if (Le32(si + 16) < 36) return false;
  uint32_t attrs = Le32(si + Le16(si + 20) + 32);
  if ((attrs & 0x06) != 0x06) return false;
  const uint8_t* fn = r + found[1] + Le16(r + found[1] + 20);
  static const char kVolume[] = "$Volume";
  if (fn[64] != 7) return false;
  for (int i = 0; i < 7; ++i)
    if (Le16(fn + 66 + 2 * i) != static_cast<uint8_t>(kVolume[i])) return false;
  if (!found[2] || r[found[2] + 8] != 0) return true;  // no name: the label stays empty
  const uint8_t* vn = r + found[2];
  uint32_t vo = Le16(vn + 20), vl = Le32(vn + 16);
  if (found[2] + vo + vl >= kLen) return true;
  size_t units = vl / 2;
  if (units == 0) return true;
  std::vector<WCHAR> text(units);
  for (size_t i = 0; i < units; ++i) text[i] = Le16(vn + vo + 2 * i);
  std::vector<char> ansi(units * 2 + 1, 0);
  int n = WideCharToMultiByte(CP_ACP, 0x200, text.data(), static_cast<int>(units), ansi.data(),
                              static_cast<int>(ansi.size()), nullptr, nullptr);
  if (n <= 0) return true;
  size_t copy = size_t(n) < 80 ? size_t(n) : 80;
  if (copy > labelSize - 1) copy = labelSize - 1;
  std::memcpy(label, ansi.data(), copy);
  label[copy] = 0;
  return true;
}

bool ReadNtfsVolumeLabel(IStorageDevice* device, uint64_t first, const uint8_t* boot, char* label,
                         size_t labelSize) {
  uint32_t recordSize = NtfsFileRecordSize(boot);
  if (recordSize == 0) return false;
  uint32_t recordSectors = recordSize / kSectorSize;
  uint64_t mft = first + Le64(boot + 0x30) * boot[0x0D];
  std::vector<uint8_t> buffer(size_t(recordSize) * 2, 0);
  if (!device->ReadSectors(buffer.data(), mft + 3ULL * recordSectors, recordSectors)) return false;
  NtfsVolumeLabelFromRecord(buffer.data(), buffer.size(), label, labelSize);
  return true;
}

// ---- EXT2/EXT3

namespace {

const size_t kSbInodesCount = 0, kSbBlocksCount = 4, kSbFirstDataBlock = 20, kSbLogBlockSize = 24,
             kSbBlocksPerGroup = 32, kSbInodesPerGroup = 40, kSbMagic = 56, kSbFirstIno = 84, kSbInodeSize = 88,
             kSbBlockGroupNr = 90, kSbUuid = 104, kSbVolumeName = 120, kSbJournalInum = 224;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t BlockSize(const uint8_t* sb) {
  uint32_t log = Le32(sb + kSbLogBlockSize);
  return log <= 16 ? (1024ULL << log) : 0;
}

uint32_t GroupCount(const uint8_t* sb) {
  uint32_t bpg = Le32(sb + kSbBlocksPerGroup);
  if (bpg == 0) return 0;
  return (Le32(sb + kSbBlocksCount) + bpg - Le32(sb + kSbFirstDataBlock) - 1) / bpg;
}

bool SameSuperBlock(const uint8_t* a, const uint8_t* b) {
  const size_t fields32[] = {kSbLogBlockSize, kSbBlocksCount, kSbInodesCount, kSbBlocksPerGroup,
                             kSbInodesPerGroup, kSbFirstDataBlock};
  for (size_t f : fields32)
    if (Le32(a + f) != Le32(b + f)) return false;
  return Le16(a + kSbMagic) == Le16(b + kSbMagic) && Le16(a + kSbInodeSize) == Le16(b + kSbInodeSize) &&
         std::memcmp(a + kSbUuid, b + kSbUuid, 16) == 0;
}

bool IsValidDescriptorTable(const uint8_t* table, uint32_t groups, uint32_t firstData, uint32_t bpg) {
  for (uint32_t i = 0; i < groups; ++i) {
    uint64_t lo = uint64_t(firstData) + uint64_t(i) * bpg, hi = lo + bpg;
    const uint8_t* d = table + size_t(i) * 32;
    for (int k = 0; k < 3; ++k) {
      uint32_t b = Le32(d + 4 * k);
      if (b < lo || b >= hi) return false;
    }
  }
  return true;
}

}  // namespace

void NormalizeExt2SuperBlock(uint8_t* sb) {
  sb[kSbInodeSize] = 128;
  sb[kSbInodeSize + 1] = 0;
  Put32(sb + kSbFirstDataBlock, BlockSize(sb) == 1024 ? 1 : 0);
  if (Le32(sb + kSbBlocksPerGroup) == 0) return;
  uint64_t g = GroupCount(sb), ipg = Le32(sb + kSbInodesPerGroup), inodes = Le32(sb + kSbInodesCount);
  bool keep = Le32(sb + kSbFirstIno) < inodes && g > 0 && (g - 1) * ipg < inodes && inodes <= g * ipg;
  if (!keep) Put32(sb + kSbInodesCount, static_cast<uint32_t>(g * ipg));
}

bool IsValidExt2SuperBlock(const uint8_t* sb) {
  if (Le16(sb + kSbMagic) != 0xEF53) return false;
  uint32_t blocks = Le32(sb + kSbBlocksCount), inodes = Le32(sb + kSbInodesCount);
  uint32_t bpg = Le32(sb + kSbBlocksPerGroup), ipg = Le32(sb + kSbInodesPerGroup);
  if (!blocks || !inodes || !bpg || !ipg) return false;
  uint64_t g = GroupCount(sb);
  if (Le16(sb + kSbBlockGroupNr) > g) return false;
  if (Le16(sb + kSbInodeSize) != 128) return false;
  uint64_t bs = BlockSize(sb);
  if (bs != 1024 && bs != 2048 && bs != 4096) return false;
  if (g > (uint64_t(blocks) * bs + 8 * bs * bs - 1) / (8 * bs * bs)) return false;
  if (!(Le32(sb + kSbFirstIno) < inodes && inodes <= g * ipg)) return false;
  return inodes < blocks;
}

Ext2Recognition RecognizeExt2(IStorageDevice* device, uint64_t first) {
  Ext2Recognition result;
  uint8_t sb[1024];
  if (!device->ReadSectors(sb, first + 2, 2)) return result;
  NormalizeExt2SuperBlock(sb);
  if (!IsValidExt2SuperBlock(sb)) return result;
  const uint64_t bs = BlockSize(sb), spb = bs / kSectorSize;
  const uint64_t fsSectors = uint64_t(Le32(sb + kSbBlocksCount)) * bs / kSectorSize;
  uint64_t deviceSectors = device->GetTotalSectors();
  if (deviceSectors < first || deviceSectors - first < fsSectors) return result;

  // A descriptor table that fits its groups, from the primary or a backup group
  // whose superblock copy agrees with the primary one.
  const uint32_t groups = GroupCount(sb), bpg = Le32(sb + kSbBlocksPerGroup), fdb = Le32(sb + kSbFirstDataBlock);
  const uint64_t tableSectors = (uint64_t(groups) * 32 + kSectorSize - 1) / kSectorSize;
  if (tableSectors == 0 || tableSectors > 32768) return result;
  std::vector<uint8_t> table(size_t(tableSectors) * kSectorSize);
  static const uint32_t kBackupGroups[] = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125};
  bool accepted = false;
  for (uint32_t g : kBackupGroups) {
    uint64_t b = uint64_t(g) * bpg + fdb;
    if (g > 0) {
      uint8_t copy[1024];
      if (!device->ReadSectors(copy, first + b * spb, 2)) break;
      NormalizeExt2SuperBlock(copy);
      if (!SameSuperBlock(copy, sb)) continue;
    }
    if (!device->ReadSectors(table.data(), first + (b + 1) * spb, tableSectors)) break;
    if (IsValidDescriptorTable(table.data(), groups, fdb, bpg)) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return result;
  result.type = Le32(sb + kSbJournalInum) != 0 ? FS_EXT3 : FS_EXT2;
  result.totalSectors = fsSectors;
  size_t n = 0;
  while (n < 16 && sb[kSbVolumeName + n] != 0) ++n;
  result.label.assign(reinterpret_cast<const char*>(sb + kSbVolumeName), n);
  return result;
}

}  // namespace recognition
