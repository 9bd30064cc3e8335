/*
 * Converts scan records into rows for the found-partition list and computes how those rows are
 * ticked, labelled and drawn as blocks. MakeFoundPartitionRows reads the records, may first
 * rewrite their suggestions, and leaves in each row a pointer to its record, so the records must
 * outlive the rows. ApplyPartitionOptionClick goes the other way and relies on options being added
 * in the order used there. Sector ranges are inclusive at both ends throughout, and a record of 0
 * sectors ends one before its start.
 */
#include "uicontrol/lostpartitioncontrol/found_partition_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "storage/storage_device.h"
#include "uicontrol/public/format_text.h"

namespace {
const uint64_t kNoMftCandidate = ~0ULL;
// FAMILY_OTHER must stay last: it doubles as the size of the per-family counters in
// MakeFoundPartitionRows.
enum { FAMILY_FAT, FAMILY_NTFS, FAMILY_EXT, FAMILY_EXFAT, FAMILY_MAC, FAMILY_OTHER };

int FamilyOf(int fsType) {
  if (fsType == FS_FAT12 || fsType == FS_FAT16 || fsType == FS_FAT32) return FAMILY_FAT;
  if (fsType == FS_NTFS) return FAMILY_NTFS;
  if (fsType == FS_EXT2 || fsType == FS_EXT3 || fsType == FS_EXT4) return FAMILY_EXT;
  if (fsType == FS_EXFAT) return FAMILY_EXFAT;
  if (fsType == FS_HFSPLUS || fsType == FS_APFS) return FAMILY_MAC;
  return FAMILY_OTHER;
}

// The subclass the record really is, whatever its type field says.
CFATSearchedPartitionInfo* AsFat(CSearchedPartitionInfo* p) {
  // The kind is tested before the downcast, so a record whose type field says FAT but whose class
  // differs gives null instead of a pointer to the wrong layout.
  return p && p->GetKind() == 1 ? static_cast<CFATSearchedPartitionInfo*>(p) : nullptr;
}
CSearchedNTFSPartitionInfo* AsNtfs(CSearchedPartitionInfo* p) {
  return p && p->GetKind() == 0 ? static_cast<CSearchedNTFSPartitionInfo*>(p) : nullptr;
}

void AddOption(FOUND_PARTITION_INFO* row, const char* text, BOOL checked) {
  // Options beyond the four slots of the row are dropped.
  if (row->optionCount >= 4) return;
  PARTITION_OPTION_INFO& o = row->options[row->optionCount++];
  o.bChecked = checked;
  std::snprintf(o.szText, sizeof o.szText, "%s", text);
}
}  // namespace

bool FoundRowCountsMatches(const FOUND_PARTITION_INFO& row) {
  const int family = FamilyOf(int(row.fileSystemType));
  return family == FAMILY_FAT || family == FAMILY_NTFS || family == FAMILY_EXFAT;
}

// The header is not zeroed first, so a field added to it needs its own assignment here.
PARTITION_BLOCK_HEADER MakeBlockHeader(const FOUND_PARTITION_INFO& info) {
  PARTITION_BLOCK_HEADER h;
  std::memcpy(h.szName, info.szName, sizeof h.szName);
  h.szName[sizeof h.szName - 1] = 0;
  h.fileSystemType = info.fileSystemType;
  h.firstSector = info.firstSector;
  h.lastSector = info.lastSector;
  h.rank = info.rank;
  return h;
}

bool FoundRowStartsTicked(const FOUND_PARTITION_INFO& row, int checked, int tickLimit) {
  if (row.kind != 1) return false;
  if (checked < tickLimit) return true;
  // With a limit of 1 and one row already ticked, a suggested row ranked 0.995 still starts
  // ticked, while one ranked 0.9 does not. A rank of exactly 0.99 is not High.
  return row.rank > 0.99 && checked < kMaxTickedFoundPartitions;
}

const char* SuggestionText(double rank, double mediumThreshold) {
  if (rank > 0.99) return "High";
  if (rank >= mediumThreshold) return "Medium";
  return "Low";
}

// Ranks 0.995, 0.9 and 0.3 give (0.3 + 0.9) / 2 = 0.6, the High one being left out. A single
// remaining rank is its own threshold and so reads Medium.
double MediumThreshold(const std::vector<CSearchedPartitionInfo*>& list) {
  bool any = false;
  double lo = 0, hi = 0;
  for (const CSearchedPartitionInfo* p : list) {
    if (!p || p->m_dRank > 0.99) continue;
    if (!any) lo = hi = p->m_dRank;
    lo = std::min(lo, p->m_dRank);
    hi = std::max(hi, p->m_dRank);
    any = true;
  }
  return any ? (lo + hi) / 2 : 0.5;
}

std::vector<FOUND_PARTITION_INFO> MakeFoundPartitionRows(int tickLimit,
                                                         const std::vector<CSearchedPartitionInfo*>& list) {
  // This changes the records themselves and has to come before the rows copy m_nSuggested.
  // Suggested ranks 0.7 and unsuggested 0.8 swap roles; if a suggested record is above 0.99, it
  // stays and no other is added.
  if (tickLimit == 1) {
    CSearchedPartitionInfo* best = nullptr;
    bool keptHigh = false;
    for (CSearchedPartitionInfo* p : list) {
      if (!p) continue;
      // Suggested High records lie in no other suggested one's sectors.
      const bool high = p->m_nSuggested == 1 && p->m_dRank > 0.99;
      p->m_nSuggested = high ? 1 : 0;
      keptHigh = keptHigh || high;
      // On equal ranks the earlier record wins, and a rank of 0 is not suggested.
      if (p->m_dRank > 0 && (!best || p->m_dRank > best->m_dRank)) best = p;
    }
    if (best && !keptHigh) best->m_nSuggested = 1;
  }
  // Rows stay in the scan's order; their numbers follow the disk, so that
  // they agree with the disk map and with the partition table.
  std::vector<std::pair<uint64_t, size_t>> starts;
  for (size_t i = 0; i < list.size(); ++i) {
    const CSearchedPartitionInfo* p = list[i];
    if (!p || FamilyOf(p->m_nFileSystemType) == FAMILY_OTHER) continue;
    const bool ntfs = FamilyOf(p->m_nFileSystemType) == FAMILY_NTFS;
    // NTFS records are placed by their data area start, the same field that becomes firstSector
    // below, so numbers and shown sectors agree.
    starts.push_back({ntfs ? p->m_u64DataAreaStartSector : p->m_u64PartitionStartSector, i});
  }
  std::stable_sort(
      starts.begin(), starts.end(),
      [](const std::pair<uint64_t, size_t>& a, const std::pair<uint64_t, size_t>& b) { return a.first < b.first; });
  std::vector<int> numbers(list.size(), 0);
  // Starts 5000, 63 and 2048 in scan order get the numbers 3, 1 and 2. Equal starts keep the
  // scan's order through the stable sort.
  for (size_t k = 0; k < starts.size(); ++k) numbers[starts[k].second] = int(k) + 1;
  std::vector<FOUND_PARTITION_INFO> rows;
  int counted = 0;
  int perFamily[FAMILY_OTHER] = {};
  for (size_t i = 0; i < list.size(); ++i) {
    CSearchedPartitionInfo* p = list[i];
    if (!p) continue;
    const int family = FamilyOf(p->m_nFileSystemType);
    // A row of no family has no place on the disk: it takes the number after those listed before it.
    const int number = family != FAMILY_OTHER ? numbers[i] : counted + 1;
    if (family != FAMILY_OTHER) {
      ++counted;
      // The 101st and later records of a family get no row but were numbered above, so the
      // remaining rows can show gaps.
      if (++perFamily[family] > 100) continue;
    }
    FOUND_PARTITION_INFO row;
    // Zeroing gives a row of no family its 0 sectors and each row its empty option list, which
    // AddOption counts up from.
    std::memset(&row, 0, sizeof row);
    std::snprintf(row.szName, sizeof row.szName, "Partition %d %s", number,
                  FileSystemTypeText(p->m_nFileSystemType).c_str());
    row.fileSystemType = uint32_t(p->m_nFileSystemType);
    row.rank = p->m_dRank;
    row.filesMatch = uint32_t(p->m_u64FilesMatch);
    row.foldersMatch = uint32_t(p->m_u64FoldersMatch);
    // Other values become 0, so a record cannot pass for kFoundRawFilesRow.
    row.kind = (p->m_nSuggested == 1 || p->m_nSuggested == 2) ? uint32_t(p->m_nSuggested) : 0;
    row.lpUserData = p;
    const uint64_t sectors = p->m_dwPartitionSectors;
    switch (family) {
      case FAMILY_FAT: {
        row.firstSector = p->m_u64PartitionStartSector;
        // With 0 sectors this wraps to one below the start in unsigned arithmetic, which
        // BlockSectors turns back into 0.
        row.lastSector = row.firstSector + sectors - 1;
        if (CFATSearchedPartitionInfo* fat = AsFat(p)) {
          const uint32_t f = fat->m_dwFatEvidenceFlags;
          // FAT1 goes first when found; if just FAT2 was found, it becomes option 0.
          // ApplyPartitionOptionClick depends on this order.
          if (f & FAT_EVIDENCE_FOUND_FAT1) AddOption(&row, "FAT1", (f & FAT_EVIDENCE_USE_FAT1) ? TRUE : FALSE);
          if (f & FAT_EVIDENCE_FOUND_FAT2) AddOption(&row, "FAT2", (f & FAT_EVIDENCE_USE_FAT2) ? TRUE : FALSE);
        }
        break;
      }
      case FAMILY_NTFS:
        row.firstSector = p->m_u64DataAreaStartSector;
        row.lastSector = row.firstSector + sectors - 1;
        if (CSearchedNTFSPartitionInfo* ntfs = AsNtfs(p))
          if (ntfs->m_u64MftSector != kNoMftCandidate) AddOption(&row, "$MFT Only", ntfs->m_bMftOnly ? TRUE : FALSE);
        break;
      case FAMILY_EXT:
      case FAMILY_EXFAT:
      case FAMILY_MAC:
        row.firstSector = p->m_u64PartitionStartSector;
        row.lastSector = row.firstSector + sectors - 1;
        break;
      default:
        break;
    }
    rows.push_back(row);
  }
  return rows;
}

FOUND_PARTITION_INFO MakeRawFilesRow(uint64_t files, uint64_t sectors) {
  FOUND_PARTITION_INFO row;
  std::memset(&row, 0, sizeof row);
  std::snprintf(row.szName, sizeof row.szName, "%s", "Raw Files outside partitions");
  row.fileSystemType = FS_RAW;
  row.firstSector = 0;
  row.lastSector = sectors - 1;  // 0 sectors: BlockSectors gives 0
  // Capped at 4294967295, because a plain cast would wrap a larger count to a small one.
  row.filesMatch = files > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(files);
  row.kind = kFoundRawFilesRow;
  return row;
}

// The record is taken by family and then by its real class, so a mismatch of the two changes
// nothing. Clicks on other columns or items are ignored.
void ApplyPartitionOptionClick(CSearchedPartitionInfo* record, const PARTITION_OPTION_CLICK& click) {
  if (!record || click.iColumn != 3 || click.iItem < 0 || click.iItem > 1) return;
  const int family = FamilyOf(record->m_nFileSystemType);
  if (family == FAMILY_FAT) {
    CFATSearchedPartitionInfo* fat = AsFat(record);
    if (!fat) return;
    uint32_t& f = fat->m_dwFatEvidenceFlags;
    const bool fat1Found = (f & FAT_EVIDENCE_FOUND_FAT1) != 0;
    // Item 0 is FAT1 if that copy was found; otherwise the click falls through to the FAT2 flag,
    // matching how the options were added.
    if (click.iItem == 0 && fat1Found) {
      f = click.bChecked ? (f | FAT_EVIDENCE_USE_FAT1) : (f & ~uint32_t(FAT_EVIDENCE_USE_FAT1));
      return;
    }
    if (click.iItem == 1 && !(f & FAT_EVIDENCE_FOUND_FAT2)) return;
    f = click.bChecked ? (f | FAT_EVIDENCE_USE_FAT2) : (f & ~uint32_t(FAT_EVIDENCE_USE_FAT2));
    return;
  }
  if (family == FAMILY_NTFS && click.iItem == 0) {
    CSearchedNTFSPartitionInfo* ntfs = AsNtfs(record);
    if (ntfs && ntfs->m_u64MftSector != kNoMftCandidate) ntfs->m_bMftOnly = click.bChecked ? 1 : 0;
  }
}

// Measuring is left to the caller's width function, which gets context unchanged; without one the
// name comes back whole. "Partition 3 NTFS" that is too wide becomes "Partition 3" if that fits.
std::string BlockNameText(const std::string& name, int room, int (*width)(const std::string&, void*), void* context) {
  if (!width || width(name, context) <= room) return name;
  const size_t space = name.find_last_of(' ');
  if (space == std::string::npos || space == 0) return name;
  const std::string shorter = name.substr(0, space);
  return width(shorter, context) <= room ? shorter : name;
}

uint64_t BlockSectors(uint64_t firstSector, uint64_t lastSector) {
  // A record of n sectors has last = first + n - 1 in 64 bits, so this is n
  // again, 0 included.
  return lastSector - firstSector + 1;
}

// Blocks 0 to 99 and 99 to 150 overlap; 0 to 99 and 100 to 150 do not.
bool BlocksOverlap(const PARTITION_BLOCK_HEADER& a, const PARTITION_BLOCK_HEADER& b) {
  return a.lastSector >= b.firstSector && b.lastSector >= a.firstSector;
}

// On a bar from 10 to 110 and a disk of 1000 sectors, sectors 250 to 499 map to 35 and 59, then
// shrink to 38 and 56. When the answer is false, *out is left as it was.
bool PlaceBlock(uint64_t firstSector, uint64_t lastSector, uint64_t diskSectors, int barLeft, int barRight, int top,
                int bottom, BLOCK_RECT* out) {
  if (!out || diskSectors == 0 || barRight < barLeft) return false;
  const double width = double(barRight - barLeft);
  auto at = [&](uint64_t s) {
    // Scaled in floating point, since sector times width could overflow 64 bits. The clamps keep a
    // record that runs past the end of the disk on the bar.
    double x = double(s) / double(diskSectors) * width;
    if (x < 0) x = 0;
    if (x > width) x = width;
    return int(x);
  };
  BLOCK_RECT r;
  r.left = barLeft + at(firstSector);
  r.right = barLeft + at(lastSector);
  r.top = top + 3;
  r.bottom = bottom - 3;
  if (r.right - r.left > 4) {
    r.left += 3;
    r.right -= 3;
  }
  *out = r;
  return true;
}
