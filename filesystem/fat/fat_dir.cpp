/*
 * Decodes raw 32-byte FAT directory entries, judges whether bytes are plausible entries, and looks
 * up volume labels. FatDirEntry is a view without a copy, so it must be pointed at an entry before
 * its fields are read, and the bytes must outlive it. IsValidWith is the base of the judgement:
 * HoldsFolderEntriesOnly, FatDirSectorInfo::Analyze and the FAT label search reach it through
 * IsValid, so a change there shifts what each of them accepts. VolumeLabelReader turns boot sector
 * geometry into sector numbers and tests the root directory piece by piece; for NTFS it reads one
 * file record instead.
 */
#include "filesystem/fat/fat_dir.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "filesystem/fat/fat_settings.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "storage/ntfs_boot_sector.h"

namespace {

// Zero means no date and passes. Bits 0-4 hold the day and bits 5-8 the month: 0x5A21 gives month
// 1, day 1. Neither the year nor the length of the month is checked, so 31 February passes.
BOOL DateOk(uint16_t d) {
  if (d == 0) return TRUE;
  uint32_t month = (d >> 5) & 0xF, day = d & 0x1F;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Seconds are stored halved: 29 stands for 58, and 30 or 31 is refused.
BOOL TimeOk(uint16_t t) {
  if (t == 0) return TRUE;
  return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

}  // namespace

BOOL IsFatTableStart(const uint8_t* sector) {
  uint32_t e0 = FatLe32(sector), e1 = FatLe32(sector + 4);
  // The top four bits of a FAT32 entry are reserved, so they are masked out.
  if ((e0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (e1 & 0x0FFFFFF8) == 0x0FFFFFF8) return TRUE;
  if (e0 == 0xFFFFFFF8) return TRUE;
  // The loosest test: a low byte from 0xF0 to 0xFF followed by two 0xFF bytes. The fourth byte is
  // ignored because in FAT12 it already belongs to entry 2.
  if ((e0 & 0x00FFFFF0) == 0x00FFFFF0) return TRUE;
  return FALSE;
}

// Data clusters are numbered from 2. The chain walk in ReadFatLabel stops on FALSE, which covers
// free entries (0) and end marks from 0x0FFFFFF8.
BOOL IsValidFatClusterNumber(uint64_t cluster) { return cluster >= 2 && cluster <= 0x0FFFFFEF; }

bool HoldsFolderEntriesOnly(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] == '.') return false;
  bool ended = false;
  size_t entries = 0;
  FatDirEntry e;
  for (size_t off = 0; off + kFatDirEntrySize <= size; off += kFatDirEntrySize) {
    const uint8_t* p = data + off;
    if (p[0] == 0) {
      ended = true;
      continue;
    }
    if (ended || !e.Attach(p).IsValid(FALSE)) return false;
    ++entries;
  }
  return entries > 0;
}

BOOL FatDirEntry::CompareShortName(const char* name8, const char* ext3) const {
  return std::memcmp(m_entry, name8, 8) == 0 && std::memcmp(m_entry + 8, ext3, 3) == 0;
}

// Trailing padding is cut but inner spaces stay: "README  TXT" gives "README.TXT", or "readme.txt"
// when byte 12 is 0x18. The longest result, 8 + 1 + 3 characters and the NUL, fills the 13 bytes
// exactly.
void FatDirEntry::GetShortNameOem(char* oem, BOOL noDot) const {
  char name[9], ext[4];
  std::memcpy(name, m_entry, 8);
  name[8] = 0;
  // The two cases must exclude each other: a 0x05 turned into 0xE5 must not then be shown as '#'.
  if (static_cast<uint8_t>(name[0]) == 0xE5) name[0] = '#';
  else if (name[0] == kFatNameE5Stand) name[0] = static_cast<char>(0xE5);
  for (int i = 7; i >= 0 && name[i] == ' '; --i) name[i] = 0;
  std::memcpy(ext, m_entry + 8, 3);
  ext[3] = 0;
  for (int i = 2; i >= 0 && ext[i] == ' '; --i) ext[i] = 0;
  // Byte 12: the base (0x08) and the extension (0x10) are shown in lower case.
  const uint8_t lower = m_entry[12];
  for (char* p = name; *p; ++p)
    if ((lower & 0x08) && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  for (char* p = ext; *p; ++p)
    if ((lower & 0x10) && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  if (ext[0] == 0)
    std::snprintf(oem, 13, "%s", name);
  else
    std::snprintf(oem, 13, noDot ? "%s%s" : "%s.%s", name, ext);
}

void FatDirEntry::GetShortName(char* out, BOOL noDot) const {
  char oem[13];
  GetShortNameOem(oem, noDot);
  // Short names are in the OEM code page; labels are shown in the ANSI one.
  WCHAR units[13];
  const int n = MultiByteToWideChar(CP_OEMCP, 0, oem, static_cast<int>(std::strlen(oem)), units, 12);
  // The limit of 12 bytes leaves room for the NUL at out[r]. If the ANSI form does not fit, r is 0
  // and the OEM bytes are copied unchanged; an empty name takes that path too.
  const int r = n > 0 ? WideCharToMultiByte(CP_ACP, 0, units, n, out, 12, "_", nullptr) : 0;
  if (r <= 0) {
    std::memcpy(out, oem, sizeof oem);
    return;
  }
  out[r] = 0;
}

void FatDirEntry::GetShortNameText(char* out, BOOL noDot) const {
  char oem[13];
  GetShortNameOem(oem, noDot);
  WCHAR units[13];
  const int n = MultiByteToWideChar(CP_OEMCP, 0, oem, static_cast<int>(std::strlen(oem)), units, 12);
  std::string text;
  for (int i = 0; i < n; ++i) {
    const uint16_t u = static_cast<uint16_t>(units[i]);
    AppendUtf16AsName(text, &u, 1);
  }
  if (n <= 0) text = oem;
  // Twelve characters of three bytes make 36, so the cut at 39 bytes is a guard for the buffer.
  const size_t len = text.size() < kFatShortNameText - 1 ? text.size() : kFatShortNameText - 1;
  std::memcpy(out, text.data(), len);
  out[len] = 0;
}

BOOL FatDirEntry::GetLongNamePart(char* out) const {
  WCHAR units[14];
  int n = 0;
  // The 13 UTF-16 units lie in three runs around the attribute, checksum and cluster fields. The
  // name ends at the first zero unit, so the 0xFFFF padding after it is not copied.
  for (int i = 0; i < 5; ++i) units[n++] = FatLe16(m_entry + 1 + 2 * i);
  for (int i = 0; i < 6; ++i) units[n++] = FatLe16(m_entry + 14 + 2 * i);
  for (int i = 0; i < 2; ++i) units[n++] = FatLe16(m_entry + 28 + 2 * i);
  units[13] = 0;
  int len = 0;
  while (len < 13 && units[len]) ++len;
  if (len == 0) {
    out[0] = 0;
    return TRUE;
  }
  uint16_t u16[13];
  for (int i = 0; i < len; ++i) u16[i] = static_cast<uint16_t>(units[i]);
  // A pair split between two entries is joined once the parts are.
  const std::string text = NameFromUtf16(u16, static_cast<size_t>(len));
  std::memcpy(out, text.c_str(), text.size() + 1);  // at most 39 bytes
  return TRUE;
}

BOOL FatDirEntry::IsValid(BOOL strict) const {
  BOOL checkDate = TRUE, checkTime = TRUE;
  FatDateTimeChecks(&checkDate, &checkTime);
  return IsValidWith(strict, checkDate, checkTime);
}

BOOL FatDirEntry::IsValidWith(BOOL strict, BOOL checkDate, BOOL checkTime) const {
  uint8_t attr = m_entry[11];
  // A long-name entry holds name characters where the dates and size would be, so the tests below
  // cannot apply to it.
  if (attr == 0x0F) return TRUE;
  uint32_t size = GetSize(), cluster = GetFirstCluster();
  // Strict mode ties size to cluster: a file with size 0 and cluster 5, or size 100 and cluster 0,
  // fails. A directory fails here when both its size and the high word of its cluster are nonzero.
  if (strict) {
    if (attr & 0x10) {
      if (size != 0 && (cluster >> 16) != 0) return FALSE;
    } else if ((cluster == 0) != (size == 0)) {
      return FALSE;
    }
  }
  if (checkDate && !(DateOk(GetCreationDate()) && DateOk(GetLastWriteDate()) && DateOk(GetLastAccessDate())))
    return FALSE;
  if (checkTime && !(TimeOk(GetCreationTime()) && TimeOk(GetLastWriteTime()))) return FALSE;
  if (attr & 0x40) return FALSE;
  // Labels skip the name test, so one may start with byte 0, which SearchLabelPiece checks itself.
  // In other short entries a leading 0 fails here, which is how an end mark becomes invalid.
  if (attr != 0x08 && !IsValidShortNameBytes(m_entry)) return FALSE;
  return TRUE;
}

BOOL IsZeroDirEntry(const uint8_t* entry) {
  for (uint32_t i = 0; i < kFatDirEntrySize; ++i)
    if (entry[i]) return FALSE;
  return TRUE;
}

BOOL IsDotDirEntry(const FatDirEntry& e) { return e.CompareShortName(".       ", "   ") && e.IsDirectory(); }
BOOL IsDotDotDirEntry(const FatDirEntry& e) { return e.CompareShortName("..      ", "   ") && e.IsDirectory(); }

// The 0xE5 of a deleted entry and the dots of "." and ".." pass, so such entries can still be
// valid.
BOOL IsValidShortNameBytes(const uint8_t* entry) {
  if (entry[0] == 0x20) return FALSE;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = entry[i];
    if (i == 0 && c == kFatNameE5Stand) continue;  // a real first character 0xE5
    if (c <= 0x19 || c == 0xFF) return FALSE;
    switch (c) {
      case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
        return FALSE;
      default: break;
    }
  }
  return TRUE;
}

BOOL IsValidLongNameChar(char c) {
  switch (c) {
    case '?': case '*': case '|': case '\\': case '/': case ':': case '"': case '<': case '>':
      return FALSE;
    default: return TRUE;
  }
}

BOOL IsValidLongName(const char* text) {
  if (!text || !text[0]) return FALSE;
  for (const char* p = text; *p; ++p)
    if (!IsValidLongNameChar(*p)) return FALSE;
  return TRUE;
}

// Kind 2 needs "." and ".." in the first two slots and holds even when bad is set. Kind 1 needs
// two counted entries, deleted ones included, and bad clear: three good file entries followed by
// zeros give kind 1 and entryCount 3, a single one gives kind 0.
BOOL FatDirSectorInfo::Analyze(const uint8_t* sector) {
  entryCount = 0;
  dotCluster = dotDotCluster = 0;
  BOOL dotSeen = FALSE, dotDotSeen = FALSE, bad = FALSE, havePrev = FALSE;
  uint32_t prevCluster = 0;
  FatDirEntry e;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = sector + i * kFatDirEntrySize;
    e.Attach(p);
    if (!e.IsValid(TRUE)) {
      // After a counted entry or both dots, an all-zero entry is the normal end of the directory.
      // Before that, an invalid entry spoils the sector even if it is zero.
      if (entryCount > 0 || (dotSeen && dotDotSeen)) bad = !IsZeroDirEntry(p);
      else bad = TRUE;
      break;
    }
    if (e.IsLongNameEntry()) continue;
    if (i == 0 && IsDotDirEntry(e)) {
      dotCluster = e.GetFirstCluster();
      dotSeen = TRUE;
      continue;
    }
    if (i == 1 && IsDotDotDirEntry(e)) {
      dotDotCluster = e.GetFirstCluster();
      dotDotSeen = TRUE;
      continue;
    }
    if (!e.IsDeleted()) {
      uint32_t c = e.GetFirstCluster();
      // Deleted and long-name entries in between do not reset this comparison.
      if (havePrev && c == prevCluster) {
        bad = TRUE;
        break;
      }
      prevCluster = c;
      havePrev = TRUE;
    }
    ++entryCount;
  }
  if (dotSeen && dotDotSeen) {
    kind = 2;
  } else if (entryCount >= 2 && !bad) {
    kind = 1;
    dotCluster = dotDotCluster = 0;
  } else {
    kind = 0;
    entryCount = 0;
    dotCluster = dotDotCluster = 0;
  }
  return kind != 0;
}

// On FAT12/16 the fixed root directory lies between the FATs and cluster 2. With first 63, 1
// reserved sector, 2 FATs of 200, 512 root entries (32 sectors) and 4 sectors per cluster, cluster
// 2 is at 496 and cluster 5 at 508. The cluster must be at least 2.
uint64_t VolumeLabelReader::FatClusterToSector(uint64_t first, const FatBootSector& boot, uint64_t cluster) const {
  FS_TYPE t = boot.GetFatType();
  if (t == FS_UNKNOWN) return kUnknown64;
  uint64_t s = first + boot.GetReservedSectors() + static_cast<uint64_t>(boot.GetFatCount()) * boot.GetFatSize();
  if (t != FS_FAT32) s += static_cast<uint64_t>(boot.GetRootEntryCount()) * 32 / 512;
  return s + (cluster - 2) * boot.GetSectorsPerCluster();
}

// 1: label found and written; 0: none in this piece.
int VolumeLabelReader::SearchLabelPiece(uint64_t sector, uint32_t count, char* out) {
  if (count == 0) return 0;
  std::vector<uint8_t> buf(static_cast<size_t>(count) * kSectorSize);
  if (!m_device->ReadSectors(buf.data(), sector, count)) return 0;
  FatDirEntry e;
  for (size_t off = 0; off + kFatDirEntrySize <= buf.size(); off += kFatDirEntrySize) {
    e.Attach(buf.data() + off);
    // An invalid entry, the end mark included, ends this piece; ReadFatLabel still goes on to the
    // next one.
    if (!e.IsValid(FALSE)) return 0;
    if (e.IsDeleted() || !e.IsVolumeLabel()) continue;
    if (e.IsNameEmpty()) return 0;
    e.GetShortName(out, TRUE);
    return 1;
  }
  return 0;
}

BOOL VolumeLabelReader::ReadFatLabel(uint64_t first, const FatBootSector& boot, char* out) {
  FS_TYPE t = boot.GetFatType();
  if (t == FS_UNKNOWN || !m_device) return FALSE;
  uint32_t spc = boot.GetSectorsPerCluster();
  if (spc == 0) return FALSE;
  if (t != FS_FAT32) {
    uint32_t rootSectors = boot.GetRootEntryCount() * 32 / 512;
    uint64_t base = first + boot.GetReservedSectors() + static_cast<uint64_t>(boot.GetFatCount()) * boot.GetFatSize();
    // Rounded up so that a root smaller than one cluster still gets a piece: 32 sectors make 8
    // pieces at 4 sectors per cluster and 1 at 64.
    uint32_t pieces = (rootSectors + spc - 1) / spc;
    for (uint32_t i = 0; i < pieces; ++i)
      if (SearchLabelPiece(base + static_cast<uint64_t>(i) * spc, spc, out)) return TRUE;
    return FALSE;
  }
  // FAT32: follow the root chain through the first FAT. A chain that loops
  // ends at the first cluster met again.
  const uint32_t entriesPerPiece = spc * 128;
  std::vector<uint8_t> piece(static_cast<size_t>(spc) * kSectorSize);
  uint64_t loadedPiece = kUnknown64;
  std::set<uint32_t> visited;
  uint32_t cluster = boot.GetRootCluster();
  const uint64_t fatEntries = static_cast<uint64_t>(boot.GetFatSize()) * 128;
  while (IsValidFatClusterNumber(cluster)) {
    if (!visited.insert(cluster).second || visited.size() > fatEntries) return FALSE;
    if (SearchLabelPiece(FatClusterToSector(first, boot, cluster), spc, out)) return TRUE;
    uint64_t p = cluster / entriesPerPiece;
    if (p != loadedPiece) {
      // Without this piece the next link is unknown, so the search ends. An unreadable directory
      // cluster merely counts as one without a label.
      if (!m_device->ReadSectors(piece.data(), first + boot.GetReservedSectors() + p * spc, spc)) return FALSE;
      loadedPiece = p;
    }
    cluster = FatLe32(piece.data() + (cluster % entriesPerPiece) * 4);
  }
  return FALSE;
}

BOOL VolumeLabelReader::ReadNtfsLabel(uint64_t first, const CNTFSDBR& boot, char* out) {
  // The record size comes from the boot sector: only a size the record
  // parser can work with is used, and its buffer holds a whole default-sized
  // record whatever the size.
  int recordSize = boot.GetFileRecordSize();
  if (!m_device || !IsUsableNtfsFileRecordSize(recordSize) || boot.GetSectorsPerCluster() == 0) return FALSE;
  uint32_t sectors = static_cast<uint32_t>(recordSize) / kSectorSize;
  size_t bufferSize = 2 * static_cast<size_t>(recordSize);
  if (bufferSize < static_cast<size_t>(kNtfsDefaultRecordSize)) bufferSize = kNtfsDefaultRecordSize;
  std::vector<uint8_t> buffer(bufferSize, 0);
  // $Volume is record 3 of the MFT. With 1024-byte records it starts 6 sectors after the MFT does.
  uint64_t sector = first + boot.GetMftLcn() * boot.GetSectorsPerCluster() + 3ull * sectors;
  if (!m_device->ReadSectors(buffer.data(), sector, sectors)) return FALSE;
  // For a record below the default size, the rest of the length passed covers zeros from the
  // buffer's initial fill.
  ReadNtfsVolumeLabelFromRecord(buffer.data(), out, recordSize > kNtfsDefaultRecordSize ? recordSize : kNtfsDefaultRecordSize);
  return TRUE;
}
