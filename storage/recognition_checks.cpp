#include "storage/recognition_checks.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <set>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/win32.h"
#include "storage/volume_recognition.h"
#include "storage/ext2_superblock.h"
#include "storage/scan_settings.h"

namespace recognition {

namespace {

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

bool ReadFatVolumeLabel(IStorageDevice* device, uint64_t first, const FatBootSector& boot, char* label,
                        size_t labelSize) {
  if (!boot.IsFat() || labelSize == 0 || boot.GetSectorsPerCluster() == 0) return false;
  const uint32_t spc = boot.GetSectorsPerCluster();
  const uint64_t fatStart = first + boot.GetReservedSectors();
  const uint64_t dataStart = fatStart + uint64_t(boot.GetFatCount()) * boot.GetFatSize();
  if (boot.GetFatType() != FS_FAT32) {
    uint32_t rootSectors = boot.GetRootEntryCount() * 32 / kSectorSize;
    uint32_t pieces = (rootSectors + spc - 1) / spc;
    for (uint32_t i = 0; i < pieces; ++i)
      if (SearchLabelPiece(device, dataStart + uint64_t(i) * spc, spc, label, labelSize) == kLabel) return true;
    return false;
  }
  // FAT32: follow the root chain through the first FAT. A chain can loop: the
  // walk stops at a cluster it has seen, and after as many clusters as both
  // the volume and its FAT can hold.
  uint64_t maxSteps = uint64_t(boot.GetTotalSectors()) / spc + 2;
  if (maxSteps > uint64_t(boot.GetFatSize()) * 128) maxSteps = uint64_t(boot.GetFatSize()) * 128;
  std::set<uint64_t> visited;
  const uint32_t entriesPerPiece = spc * 128;
  std::vector<uint8_t> fatPiece(size_t(spc) * kSectorSize);
  uint64_t loadedPiece = ~0ULL;
  uint64_t cluster = boot.GetRootCluster();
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
  // The record's own allocated size (a volume of 4 KiB sectors has 4 KiB
  // records), else the default 1024.
  const uint32_t allocated = Le32(record + 0x1C);
  const size_t kLen = (allocated == 2048 || allocated == 4096) && allocated <= length ? allocated : 1024;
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
#pragma GCC diagnostic push
// GCC 12 at -O2 takes rec for empty here; the count check above keeps each copy inside its kLen bytes.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    if (ok)
      for (unsigned i = 0; i + 1 < usCount; ++i) std::memcpy(r + i * 512 + 510, r + usOffset + 2 + 2 * i, 2);
#pragma GCC diagnostic pop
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

bool ReadNtfsVolumeLabel(IStorageDevice* device, uint64_t first, const CNTFSDBR& boot, char* label,
                         size_t labelSize) {
  // Only a record size the readers work with; the buffer holds a whole
  // default-sized record whatever the size.
  int recordSize = boot.GetFileRecordSize();
  if (!IsUsableNtfsFileRecordSize(recordSize) || boot.GetSectorsPerCluster() == 0) return false;
  uint32_t recordSectors = uint32_t(recordSize) / kSectorSize;
  uint64_t mft = first + boot.GetMftLcn() * boot.GetSectorsPerCluster();
  size_t bufferSize = size_t(recordSize) * 2 < 1024 ? 1024 : size_t(recordSize) * 2;
  std::vector<uint8_t> buffer(bufferSize, 0);
  const bool read = device->ReadSectors(buffer.data(), mft + 3ULL * recordSectors, recordSectors) != FALSE;
  if (read && NtfsVolumeLabelFromRecord(buffer.data(), buffer.size(), label, labelSize)) return true;
  // $MFTMirr keeps the first four records: $Volume is the fourth.
  std::fill(buffer.begin(), buffer.end(), 0);
  const uint64_t mirror = first + boot.GetMftMirrLcn() * boot.GetSectorsPerCluster();
  if (device->ReadSectors(buffer.data(), mirror + 3ULL * recordSectors, recordSectors) &&
      NtfsVolumeLabelFromRecord(buffer.data(), buffer.size(), label, labelSize)) {
    LogInfo(
        "The NTFS volume at sector %I64u takes its label from $MFTMirr: its $Volume record is unreadable or not "
        "valid.",
        static_cast<unsigned long long>(first));
    return true;
  }
  return read;
}

// ---- EXT2/EXT3

namespace {

// Candidate descriptor tables live as long as one recognition.
uint8_t* PooledTable(size_t bytes, void* context) {
  std::list<std::vector<uint8_t>>* pool = static_cast<std::list<std::vector<uint8_t>>*>(context);
  pool->emplace_back(bytes);
  return pool->back().data();
}

}  // namespace

Ext2Recognition RecognizeExt2(IStorageDevice* device, uint64_t first) {
  Ext2Recognition result;
  // The volume's first four sectors in one read: an image reader that
  // inflates chunks pays for each read of them again.
  uint8_t start[2 * kExt2SuperBlockSize];
  std::memset(start, 0, sizeof start);
  // An unreadable sector reads as zeros; the backups may still hold.
  if (first < device->GetTotalSectors() && device->GetTotalSectors() - first >= 4) {
    if (!device->ReadSectors(start, first, 4)) {
      std::memset(start, 0, sizeof start);
      device->ReadSectors(start, first, 2);
      device->ReadSectors(start + kExt2SuperBlockSize, first + 2, 2);
    }
  } else {
    device->ReadSectors(start, first, 2);
  }
  const uint8_t* bytes = start + kExt2SuperBlockSize;
  // Sectors 0 and 1 of another file system's boot region: its old EXT backups are no volume.
  const bool otherBootSector = DetectFileSystemType(start) != FS_UNKNOWN;
  CExt2SuperBlock raw(bytes);
  if (raw.Magic() == 0xEF53 && raw.UnreadableReason())
    LogInfo("The EXT volume at sector %I64u is not read: %s.", static_cast<unsigned long long>(first),
            raw.UnreadableReason());
  CExt2SuperBlock sb;
  const Ext2SuperBlockSource source = FindExt2SuperBlock(device, first, &sb, !otherBootSector, bytes);
  if (!source.found) return result;
  const uint64_t superBlockSector = ComputePrimarySuperBlockSector(sb, source.sector);
  // A volume cut short (an interrupted copy) still opens with its own geometry.
  if (!Ext2FileSystemStartsOnDevice(sb, superBlockSector, device->GetTotalSectors())) return result;
  if (!Ext2FileSystemFitsDevice(sb, superBlockSector, device->GetTotalSectors()))
    LogInfo(
        "The EXT volume at sector %I64u spans %I64u sectors; the device ends %I64u sectors after its start: "
        "the sectors past the device's end read as unreadable.",
        static_cast<unsigned long long>(first),
        static_cast<unsigned long long>(uint64_t(sb.BlocksCount()) * sb.BlockSize() / kSectorSize),
        static_cast<unsigned long long>(device->GetTotalSectors() - (superBlockSector - 2)));
  std::list<std::vector<uint8_t>> pool;
  if (!ChooseExt2GroupDescriptors(device, superBlockSector - 2, sb, PooledTable, &pool)) return result;
  result.type = Ext2FileSystemType(sb);
  result.backupGroup = source.group;
  result.backupSector = source.group ? source.sector : 0;
  result.totalSectors = uint64_t(sb.BlocksCount()) * sb.BlockSize() / kSectorSize;
  size_t n = 0;
  while (n < 16 && sb.VolumeName()[n] != 0) ++n;
  result.label.assign(reinterpret_cast<const char*>(sb.VolumeName()), n);
  return result;
}

}  // namespace recognition
