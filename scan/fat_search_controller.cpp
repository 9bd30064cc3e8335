/*
 * Finds FAT volumes on a device from what a sector scan meets: boot sectors, FAT starts and folder
 * sectors. Boot sectors and folder starts create candidate records keyed by the first sector of
 * the data area, and later finds add evidence flags to them. Blocks must come in ascending order,
 * since expected FAT positions are dropped once passed and a volume without a boot sector is
 * placed from FAT starts already seen. CollectPartitions weighs the candidates, hands them over
 * and empties the working state. The map of folder sectors outlives that: it is what gets saved
 * and loaded, and what the file tree is built from.
 */
#include "scan/fat_search_controller.h"

#include <cstring>
#include <new>

#include "filesystem/fat/fat_settings.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "scan/file_system_collectors.h"
#include "scan/raw_analyser.h"
#include "scan/raw_file_info_container.h"
#include "scan/sector_prefetch.h"
#include "storage/partition_device.h"
#include "storage/partition_table.h"
#include "storage/scan_settings.h"

namespace {

struct FatTypeRule {
  uint64_t minClusters;
  uint64_t maxClusters;   // exclusive
  uint32_t fatBytesX2;    // bytes of FAT per cluster, doubled (FAT12 takes 1.5)
};

// Indexed by the file system type itself, FS_FAT12 to FS_FAT32, so the rows must keep that order.
// The ranges adjoin without overlap: a cluster count fits one row at most.
const FatTypeRule kRules[3] = {
    {1, 4085, 3},
    {4085, 0xFFF4, 4},
    {0xFFF4, 0x0FFFFFF4, 8},
};

}  // namespace

// A cheap filter on the attribute byte and first name byte of a 32-byte entry. Passing proves
// little, so the caller runs the full entry test next. A deleted entry (first byte 0xE5) passes.
bool FatFirstEntryMayBeValid(const uint8_t* e) {
  const uint8_t attr = e[11];
  if (attr == 0x0F || attr == 0x08) return true;  // a long-name entry or a label: no name test
  if (attr & 0x40) return false;
  const uint8_t c = e[0];
  if (c == 0x20 || c == 0xFF) return false;
  // Bytes up to 0x19 cannot begin a short name, except the one FAT stores in place of a real
  // leading 0xE5.
  return c > 0x19 || c == static_cast<uint8_t>(kFatNameE5Stand);
}

namespace {

// Whole 512-byte sectors, rounded up. Sizes are doubled to keep FAT12's 1.5 bytes an integer,
// hence 1024: 4,084 FAT12 clusters give 12,252 doubled bytes, so 12 sectors.
uint64_t FatSectorsFor(uint64_t clusters, int type) {
  uint64_t bytesX2 = clusters * kRules[type].fatBytesX2;
  return (bytesX2 + 1023) / 1024;
}

}  // namespace

CFATSearchController::CFATSearchController()
    : m_dwBlockSectors(0xFFFFFFFF), m_pDevice(nullptr), m_pContainer(nullptr) {
  std::memset(m_sector, 0, sizeof(m_sector));
}

// Deletes the candidates CollectPartitions has not taken. m_fatPositions points at the same
// records without owning them.
CFATSearchController::~CFATSearchController() {
  for (auto& kv : m_candidates) delete kv.second;
}

// Without a device the answer is 0, which makes both candidate builders refuse.
uint64_t CFATSearchController::DeviceSectors() { return m_pDevice ? m_pDevice->GetTotalSectors() : 0; }

// Takes ownership of c. With withFatPositions, the two sectors where its FATs should start are
// noted for MarkFatCopies: a start at 63 with 32 reserved sectors and 1,000 sectors per FAT gives
// 95 and 1,095.
void CFATSearchController::InsertCandidate(CFATSearchedPartitionInfo* c, bool withFatPositions) {
  m_candidates.emplace(c->m_u64DataAreaStartSector, c);
  if (withFatPositions) {
    uint64_t fat1 = c->m_u64PartitionStartSector + c->m_wReservedSectors;
    m_fatPositions.emplace(fat1, c);
    m_fatPositions.emplace(fat1 + c->m_dwSectorsPerFat, c);
  }
}

// Puts each sector through a chain of tests, cheap byte checks first, and the first kind that
// matches ends the chain. A sector that cannot be read is skipped; stats may be null.
BOOL CFATSearchController::AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) {
  CStorageDeviceWithCache* cache = dynamic_cast<CStorageDeviceWithCache*>(m_pDevice);
  const uint8_t* block = cache ? cache->PeekLoadedSectors(first, count) : nullptr;
  BOOL checkDate = TRUE, checkTime = TRUE;
  FatDateTimeChecks(&checkDate, &checkTime);
  for (uint64_t s = first; s < first + count; ++s) {
    // A sector of the cache's window is looked at in place.
    const uint8_t* sector = block ? block + (s - first) * 512 : cache ? cache->PeekLoadedSectors(s, 1) : nullptr;
    PrefetchSectorAhead(block, s - first, count, kFirstAndLastLines);
    if (!sector) {
      if (!m_pDevice || !m_pDevice->ReadSectors(m_sector, s, 1)) continue;
      sector = m_sector;
    }
    // MBRs, EBRs and GPT headers met on the way are counted for the progress dialog.
    if ((sector[0] == 'E' || sector[510] == 0x55) && IsPartitionTableSector(sector)) {
      // 'E' opens the GPT header's "EFI PART" and 0x55 is the first boot signature byte, so the
      // full table test runs only on sectors with one of them.
      if (stats) stats->PartitionTables++;
      continue;
    }
    // Has to follow the table test: an MBR or EBR without boot code can start with zeros.
    if (sector[0] == 0) continue;
    // A boot sector counts two FATs (byte 16): tested before its signature,
    // which lies in the sector's last line.
    if (sector[16] == 2 && HasBootSignature(sector) && AnalyzeFatBootSector(s, sector)) {
      // Reached only when the sector gave a candidate; a boot sector that was refused goes on to
      // the tests below.
      ReleaseTrace("Found a valid DBR at sector:%I64d", static_cast<long long>(s));
      if (stats) stats->FATBootRecords++;
      continue;
    }
    // Every FAT start has 0xFF in its bytes 1 and 2.
    if (sector[1] == 0xFF && sector[2] == 0xFF && IsFatTableStart(sector)) {
      MarkFatCopies(s);
      // Keeps the last 64 FAT starts in ascending order, which the backward searches in
      // PlaceByFatCopies and PlaceByOneFatCopy rely on.
      if (m_recentFatStarts.size() == 64) m_recentFatStarts.pop_front();
      m_recentFatStarts.push_back(s);
      continue;
    }
    // A folder's sector needs a valid first entry: the full test of it only
    // after the quick one, and the folder analysis only after both.
    if (!FatFirstEntryMayBeValid(sector) || !FatDirEntry(sector).IsValidWith(TRUE, checkDate, checkTime)) continue;
    FatDirSectorInfo info;
    info.Analyze(sector);
    // Kind 2 is a folder's first sector, whose "." entry names the cluster it lies in, so it can
    // place a volume. Kind 1 is a later part of a folder with no such number, stored with
    // 0xFFFFFFFF in both fields.
    if (info.kind != 1 && info.kind != 2) continue;
    FatDirSectorEntry entry;
    if (info.kind == 2) {
      ReleaseTrace("Found a valid first dir entry at sector:%I64d", static_cast<long long>(s));
      MatchFatFolderStart(s, info.dotCluster);
      if (stats) stats->FATFolders++;
      entry = FatDirSectorEntry{info.dotCluster, info.dotDotCluster};
    } else {
      if (stats) stats->FATFolderParts++;
      entry = FatDirSectorEntry{0xFFFFFFFF, 0xFFFFFFFF};
      ReleaseTrace("Found a valid part dir entry at sector:%I64d", static_cast<long long>(s));
    }
    m_dirSectors.emplace(s, entry);
    if (stats) stats->TotalFilesFound += info.entryCount;
    FatDirEntry e;
    // Sixteen entries of 32 bytes, the last at offset 480; the first one that fails the check ends
    // the sector.
    for (uint32_t off = 0; off <= 480; off += kFatDirEntrySize) {
      if (!e.AttachAndCheck(sector + off)) break;
      if (e.IsLongNameEntry() || e.IsDirectory() || e.IsVolumeLabel()) continue;
      char name[kFatShortNameText] = {0};
      e.GetShortNameText(name, FALSE);
      // The cluster is stored as an index from the start of the data area, where cluster 2 is
      // index 0. It is signed because an empty file's first cluster 0 becomes -2.
      AddFoundFileEntryFromShortName(m_foundFiles, name, static_cast<int>(std::strlen(name)),
                                     static_cast<int64_t>(e.GetFirstCluster()) - 2, static_cast<int64_t>(s));
    }
  }
  return TRUE;
}

// Can yield two candidates from one sector, read once as the volume's first sector and once as a
// FAT32 backup. TRUE when either reading holds.
BOOL CFATSearchController::AnalyzeFatBootSector(uint64_t s, const uint8_t* sector) {
  if (!GetScanSettings()->bUseBootRecords) return FALSE;
  FatBootSector boot;
  boot.Attach(sector);
  if (!boot.IsFat()) return FALSE;
  BOOL found = FALSE;
  if (CFATSearchedPartitionInfo* c = MakeFatCandidateFromBootSector(s, boot, FALSE)) {
    InsertCandidate(c, true);
    found = TRUE;
  }
  // The usual FAT32 backup lies 6 sectors into the volume, and the sector does not tell which copy
  // it is. For a volume at 2048, sector 2048 proposes starts 2048 and 2042, and sector 2054
  // proposes 2054 and 2048; the second 2048 joins the first.
  if (boot.GetFatType() == FS_FAT32 && s >= 6) {
    if (CFATSearchedPartitionInfo* b = MakeFatCandidateFromBootSector(s - 6, boot, TRUE)) {
      CFATSearchedPartitionInfo* same = FindSameFatCandidate(b->m_u64DataAreaStartSector, b->m_bySectorsPerCluster);
      if (same) {
        // The known candidate keeps its fields and gains the flag. b was never inserted, so no map
        // still points at it when it is deleted.
        same->m_dwFatEvidenceFlags |= FAT_EVIDENCE_FAT32_BACKUP_DBR;
        delete b;
      } else {
        InsertCandidate(b, true);
      }
      found = TRUE;
    }
  }
  return found;
}

// Builds a record from the boot sector's fields, or returns null when they contradict each other
// or the device. The caller owns the record.
CFATSearchedPartitionInfo* CFATSearchController::MakeFatCandidateFromBootSector(uint64_t start,
                                                                                const FatBootSector& boot,
                                                                                BOOL backup) {
  uint64_t dev = DeviceSectors();
  if (start >= dev) return nullptr;
  uint64_t total = boot.GetTotalSectors();
  // A volume that runs past the device's end is cut there, so its cluster count below shrinks too.
  if (total > dev - start) total = dev - start;
  int type = boot.GetFatType();
  if (type < FS_FAT12 || type > FS_FAT32) return nullptr;
  uint32_t spc = boot.GetSectorsPerCluster();
  // The record keeps this number in one byte.
  if (spc == 0 || spc > 255) return nullptr;
  uint64_t reserved = boot.GetReservedSectors();
  uint64_t fatArea = static_cast<uint64_t>(boot.GetFatCount()) * boot.GetFatSize();
  uint64_t rootSectors = static_cast<uint64_t>(boot.GetRootEntryCount()) * 32 / 512;
  uint64_t dataStart = start + reserved + fatArea;
  uint32_t evidence;
  // Has two meanings: the root folder's first cluster on FAT32, its length in sectors on FAT12 and
  // FAT16 (512 entries of 32 bytes make 32).
  uint32_t rootLocation;
  if (type == FS_FAT32) {
    evidence = backup ? FAT_EVIDENCE_FAT32_BACKUP_DBR : FAT_EVIDENCE_FAT32_DBR;
    rootLocation = boot.GetRootCluster();
  } else {
    dataStart += rootSectors;
    evidence = backup ? 0u : static_cast<uint32_t>(type == FS_FAT12 ? FAT_EVIDENCE_FAT12_DBR : FAT_EVIDENCE_FAT16_DBR);
    rootLocation = static_cast<uint32_t>(rootSectors);
  }
  // Keeps the unsigned subtraction on the next line from wrapping.
  if (start + total <= dataStart) return nullptr;
  uint64_t clusters = (start + total - dataStart) / spc;
  const FatTypeRule& rule = kRules[type];
  // The type the boot sector claims must agree with the cluster count: FAT16 with 4,000 clusters
  // is refused, as its range starts at 4,085.
  if (clusters < rule.minClusters || clusters >= rule.maxClusters) return nullptr;
  // The FAT must have room for the clusters: 60,000 on FAT16 need 235 sectors.
  if (boot.GetFatSize() < FatSectorsFor(clusters, type)) return nullptr;
  if (type == FS_FAT32 && clusters < boot.GetRootCluster()) return nullptr;

  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo();
  c->m_nFileSystemType = type;
  c->m_bySectorsPerCluster = static_cast<uint8_t>(spc);
  c->m_u64DataAreaStartSector = dataStart;
  c->m_u64PartitionStartSector = start;
  c->m_dwPartitionSectors = static_cast<uint32_t>(total);
  c->m_dwSectorsPerFat = boot.GetFatSize();
  c->m_dwClusterCount = static_cast<uint32_t>(clusters);
  c->m_wReservedSectors = static_cast<uint16_t>(reserved);
  c->m_dwRootLocation = rootLocation;
  c->m_dwFatEvidenceFlags = evidence;
  return c;
}

// Flags the candidates that expected a FAT at s. FOUND records what lies on the device, while USE
// also needs the matching setting. Several candidates may expect the same sector, and working out
// fat1 again tells which copy s is.
void CFATSearchController::MarkFatCopies(uint64_t s) {
  const SCAN_SETTINGS* st = GetScanSettings();
  auto range = m_fatPositions.equal_range(s);
  for (auto it = range.first; it != range.second; ++it) {
    CFATSearchedPartitionInfo* c = it->second;
    uint64_t fat1 = c->m_u64PartitionStartSector + c->m_wReservedSectors;
    if (fat1 == s) {
      c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_FOUND_FAT1;
      if (st->bUseFirstFatCopy) c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_USE_FAT1;
    } else if (fat1 + c->m_dwSectorsPerFat == s) {
      c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_FOUND_FAT2;
      if (st->bUseSecondFatCopy) c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_USE_FAT2;
    }
  }
  // The scan never comes back below s.
  m_fatPositions.erase(m_fatPositions.begin(), m_fatPositions.upper_bound(s));
}

// The cluster number d and each possible cluster size n give a data area start of s - (d - 2) * n:
// cluster 5 at sector 1000 with n = 8 gives 976. A known candidate that agrees is strengthened;
// only when there is none are new ones made, one for each size that fits.
void CFATSearchController::MatchFatFolderStart(uint64_t s, uint32_t d) {
  // A "." entry names a cluster of 2 or more; a smaller one places nothing.
  if (d < 2) return;
  static const uint32_t kSizes[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  uint64_t rel = static_cast<uint64_t>(d) - 2;
  for (uint32_t n : kSizes) {
    // With this size the data area would start before sector 0.
    if (rel * n > s) continue;
    CFATSearchedPartitionInfo* c = FindSameFatCandidate(s - rel * n, n);
    if (c) {
      c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_FOLDERS;
      c->m_u64FoldersMatch++;
      return;
    }
  }
  // Inserted without FAT positions, because the FATs lie below s, where the scan has already been.
  for (uint32_t n : kSizes) {
    if (rel * n > s) continue;
    if (CFATSearchedPartitionInfo* c = MakeFatCandidateFromFolderStart(s, d, n)) InsertCandidate(c, false);
  }
}

// Guesses a whole layout from one folder and one cluster size: data area up to the device's end,
// then backwards two FATs, a root folder for FAT12 and FAT16, and one reserved sector. Folder at
// 2000, cluster 12, n = 4, device of 204,800 sectors: data at 1960, 50,710 clusters, so FAT16 with
// 199 sectors per FAT, and a start at 1529.
CFATSearchedPartitionInfo* CFATSearchController::MakeFatCandidateFromFolderStart(uint64_t s, uint32_t d,
                                                                                 uint32_t n) {
  if (d < 2 || n == 0) return nullptr;
  uint64_t rel = (static_cast<uint64_t>(d) - 2) * n;
  if (rel > s) return nullptr;
  uint64_t dataStart = s - rel;
  uint64_t dev = DeviceSectors();
  if (dev <= dataStart) return nullptr;
  uint64_t clusters = (dev - dataStart) / n;
  int type = -1;
  for (int t = 0; t < 3; ++t)
    if (clusters >= kRules[t].minClusters && clusters < kRules[t].maxClusters) type = t;
  if (type < 0) return nullptr;
  uint64_t f = FatSectorsFor(clusters, type);
  // Two FATs and a reserved sector must fit below the data area; the subtractions that follow
  // depend on it.
  if (dataStart < 2 * f + 1) return nullptr;
  uint64_t r = 0;
  uint64_t start;
  uint32_t rootLocation;
  if (type == FS_FAT32) {
    // FAT32 keeps its root folder in clusters, so nothing lies between the FATs and the data; the
    // root is taken to be at cluster 2.
    start = dataStart - 2 * f - 1;
    rootLocation = 2;
  } else {
    r = dataStart - 2 * f - 1;
    // 32 sectors hold 512 entries, the usual root size; less is taken when the device has less
    // room in front.
    if (r > 32) r = 32;
    start = dataStart - 2 * f - 1 - r;
    rootLocation = static_cast<uint32_t>(r);
  }
  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo();
  c->m_nFileSystemType = type;
  c->m_bySectorsPerCluster = static_cast<uint8_t>(n);
  c->m_u64DataAreaStartSector = dataStart;
  c->m_u64PartitionStartSector = start;
  c->m_dwPartitionSectors = static_cast<uint32_t>(static_cast<uint64_t>(n) * clusters + 2 * f + r + 1);
  c->m_dwSectorsPerFat = static_cast<uint32_t>(f);
  c->m_dwClusterCount = static_cast<uint32_t>(clusters);
  c->m_wReservedSectors = 1;
  c->m_dwRootLocation = rootLocation;
  c->m_dwFatEvidenceFlags = FAT_EVIDENCE_FOLDERS;
  // FAT starts met earlier replace the guessed layout. When none fit, c stays as it is.
  if (type != FS_FAT32) PlaceByFatCopies(c, dataStart, n);
  return c;
}

// Looks for two FAT starts whose distance is the FAT length and whose end leaves a plausible root
// folder. FATs at 2056 and 2256 end at 2456, so a data area at 2488 means a root of 32 sectors.
// Without such a pair, one copy is tried.
bool CFATSearchController::PlaceByFatCopies(CFATSearchedPartitionInfo* c, uint64_t dataStart, uint32_t n) {
  // The nearest pair below the data area: FAT 1, FAT 2 as long as FAT 1, then
  // a root folder of whole sectors (at most 65,520 entries) up to the data area.
  for (size_t j = m_recentFatStarts.size(); j-- > 1;) {
    const uint64_t second = m_recentFatStarts[j];
    if (second >= dataStart) continue;
    for (size_t i = j; i-- > 0;) {
      const uint64_t first = m_recentFatStarts[i], spf = second - first;
      // An earlier first copy only makes the FAT longer, so no further i can fit either.
      if (second + spf >= dataStart) break;
      if (first == 0) continue;
      const uint64_t rootSectors = dataStart - (second + spf);
      if (rootSectors > 4095 || spf > 0xFFFF) continue;
      const uint64_t held = c->m_nFileSystemType == FS_FAT12 ? spf * 512 * 2 / 3 : spf * 256;
      // A FAT's first two entries stand for no cluster: 199 sectors of FAT16 hold 50,944 entries
      // and serve 50,942 clusters.
      if (held < 2 || c->m_dwClusterCount > held - 2) continue;
      // The volume starts where partitions do (a track of 63 sectors, a 1 MiB
      // boundary, the device's start) within the reserved area's usual size;
      // else one reserved sector.
      uint64_t start = first - 1;
      // Walks back at most 64 sectors to the nearest boundary of either kind: a FAT at 95 gives
      // start 63 and 32 reserved sectors. The test s < first guards against unsigned wrap.
      for (uint64_t s = first - 1; s + 64 >= first && s < first; --s) {
        if (s % 2048 == 0 || s % 63 == 0) {
          start = s;
          break;
        }
        if (s == 0) break;
      }
      const SCAN_SETTINGS* st = GetScanSettings();
      c->m_u64PartitionStartSector = start;
      c->m_wReservedSectors = static_cast<uint16_t>(first - start);
      c->m_dwSectorsPerFat = static_cast<uint32_t>(spf);
      c->m_dwRootLocation = static_cast<uint32_t>(rootSectors);
      c->m_dwPartitionSectors =
          static_cast<uint32_t>(dataStart - start + static_cast<uint64_t>(n) * c->m_dwClusterCount);
      // Both copies were seen, so their flags are set here; MarkFatCopies has no positions for
      // this candidate.
      c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_ROOT_FROM_FATS | FAT_EVIDENCE_FOUND_FAT1 | FAT_EVIDENCE_FOUND_FAT2;
      if (st->bUseFirstFatCopy) c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_USE_FAT1;
      if (st->bUseSecondFatCopy) c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_USE_FAT2;
      ReleaseTrace(
          "FAT volume without a boot sector placed by its FAT copies at sectors %I64d and %I64d: start %I64d",
          static_cast<long long>(first), static_cast<long long>(second), static_cast<long long>(start));
      return true;
    }
  }
  return PlaceByOneFatCopy(c, dataStart, n);
}

namespace {

// Where a volume whose first FAT is at fat1 starts: a partition boundary (the
// device's start or a 1 MiB one, then a track of 63 sectors) within the
// reserved area's usual size, else one reserved sector. *strength: 2, 1, 0.
uint64_t FatVolumeStartBefore(uint64_t fat1, int* strength) {
  *strength = 0;
  // A 1 MiB boundary wins over a nearer track boundary: for a FAT at 2080 the result is 2048 with
  // strength 2, though 2079 is a multiple of 63.
  for (int pass = 2; pass >= 1; --pass)
    for (uint64_t s = fat1 - 1; s + 64 >= fat1 && s < fat1; --s) {
      if (pass == 2 ? s % 2048 == 0 : s % 63 == 0) {
        *strength = pass;
        return s;
      }
      if (s == 0) break;
    }
  // Relies on fat1 being at least 1, which both calls ensure.
  return fat1 - 1;
}

}  // namespace

// Places the volume from a single FAT start and the root folder found after it. Their distance is
// two FAT lengths if the first copy survived, one if the second did, and the reading with the more
// likely volume start wins. c is changed only when true is returned.
bool CFATSearchController::PlaceByOneFatCopy(CFATSearchedPartitionInfo* c, uint64_t dataStart, uint32_t n) {
  if (!m_pDevice) return false;
  FatDirEntry entry;
  BOOL checkDate = TRUE, checkTime = TRUE;
  FatDateTimeChecks(&checkDate, &checkTime);
  for (size_t j = m_recentFatStarts.size(); j-- > 0;) {
    const uint64_t f = m_recentFatStarts[j];
    // The largest distance that makes sense: two FATs of 256 sectors (65,536 FAT16 entries each)
    // and a root folder of 4,095.
    if (f == 0 || f >= dataStart || dataStart - f > 2 * 256 + 4095) continue;
    // The root folder's first sector: the first after the FAT that reads as a folder's.
    auto known = m_rootAfterFat.find(f);
    // The search may read 512 sectors and the same FAT start is asked about for many candidates,
    // so the result is kept, 0 for no root included.
    if (known == m_rootAfterFat.end()) {
      uint64_t found = 0;
      uint8_t s[512];
      for (uint64_t k = f + 1; k <= f + 2 * 256 && !found; ++k)
        if (m_pDevice->ReadSectors(s, k, 1) && s[0] != 0 && FatFirstEntryMayBeValid(s) &&
            entry.Attach(s).IsValidWith(TRUE, checkDate, checkTime))
          found = k;
      known = m_rootAfterFat.emplace(f, found).first;
    }
    const uint64_t root = known->second;
    if (!root || root >= dataStart) continue;
    const uint64_t rootSectors = dataStart - root;
    // f is the first copy (the second damaged), or the second (the first damaged).
    const uint64_t spfFirst = (root - f) / 2, spfSecond = root - f;
    // -1 marks a reading that is impossible: an odd distance cannot be two equal FATs, and a
    // second copy needs room for the first before it. FAT at 2256, root at 2456: as first copy the
    // start is 2205 (strength 1), as second the first FAT is at 2056 and the start 2048 (strength
    // 2), so the second reading wins.
    int strengthFirst = -1, strengthSecond = -1;
    uint64_t startFirst = 0, startSecond = 0;
    if ((root - f) % 2 == 0 && spfFirst > 0) startFirst = FatVolumeStartBefore(f, &strengthFirst);
    if (f > spfSecond) startSecond = FatVolumeStartBefore(f - spfSecond, &strengthSecond);
    if (strengthFirst < 0 && strengthSecond < 0) continue;
    // Both starts as likely (a volume at the device's start): the FAT that
    // holds the clusters up to the device's end.
    auto holds = [&](uint64_t spf) {
      const uint64_t held = c->m_nFileSystemType == FS_FAT12 ? spf * 512 * 2 / 3 : spf * 256;
      return held >= uint64_t(c->m_dwClusterCount) + 2;
    };
    bool first = strengthFirst > strengthSecond;
    // On a tie the first-copy reading is taken unless only the other one's FAT holds all the
    // clusters.
    if (strengthFirst == strengthSecond) first = holds(spfFirst) || !holds(spfSecond);
    const uint64_t spf = first ? spfFirst : spfSecond, fat1 = first ? f : f - spfSecond;
    const uint64_t start = first ? startFirst : startSecond;
    if (spf > 0xFFFF || rootSectors > 4095) continue;
    // The clusters the FAT holds, at most.
    const uint64_t held = c->m_nFileSystemType == FS_FAT12 ? spf * 512 * 2 / 3 : spf * 256;
    if (held < 3) continue;
    // The count was guessed from the device's end, so here the FAT limits it: 100 sectors of FAT16
    // allow 25,598 clusters.
    if (c->m_dwClusterCount > held - 2) c->m_dwClusterCount = static_cast<uint32_t>(held - 2);
    const SCAN_SETTINGS* st = GetScanSettings();
    c->m_u64PartitionStartSector = start;
    c->m_wReservedSectors = static_cast<uint16_t>(fat1 - start);
    c->m_dwSectorsPerFat = static_cast<uint32_t>(spf);
    c->m_dwRootLocation = static_cast<uint32_t>(rootSectors);
    c->m_dwPartitionSectors =
        static_cast<uint32_t>(dataStart - start + static_cast<uint64_t>(n) * c->m_dwClusterCount);
    c->m_dwFatEvidenceFlags |=
        FAT_EVIDENCE_ROOT_FROM_FATS | (first ? FAT_EVIDENCE_FOUND_FAT1 : FAT_EVIDENCE_FOUND_FAT2);
    if (first && st->bUseFirstFatCopy) c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_USE_FAT1;
    if (!first && st->bUseSecondFatCopy) c->m_dwFatEvidenceFlags |= FAT_EVIDENCE_USE_FAT2;
    ReleaseTrace("FAT volume without a boot sector placed by its %s FAT copy at sector %I64d: start %I64d",
                 first ? "first" : "second", static_cast<long long>(f), static_cast<long long>(start));
    return true;
  }
  return false;
}

// Both values must match, as candidates of different cluster sizes can share a data area start: a
// folder at cluster 2 gives the same one for every size.
CFATSearchedPartitionInfo* CFATSearchController::FindSameFatCandidate(uint64_t dataAreaStart,
                                                                      uint32_t sectorsPerCluster) {
  auto range = m_candidates.equal_range(dataAreaStart);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->m_bySectorsPerCluster == sectorsPerCluster) return it->second;
  return nullptr;
}

void CFATSearchController::CollectPartitions(SearchedPartitionList& list) {
  // Room first, and each record forgotten here as it is handed over or
  // dropped: out of memory, none is owned twice.
  list.reserve(list.size() + m_candidates.size());
  for (auto it = m_candidates.begin(); it != m_candidates.end(); it = m_candidates.erase(it)) {
    CFATSearchedPartitionInfo* c = it->second;
    uint32_t f = c->m_dwFatEvidenceFlags;
    bool fat1 = (f & FAT_EVIDENCE_FOUND_FAT1) != 0;
    bool fat2 = (f & FAT_EVIDENCE_FOUND_FAT2) != 0;
    // Without a matching folder, a candidate needs one of the four lowest evidence flags and at
    // least one FAT copy seen where expected.
    if (c->m_u64FoldersMatch == 0 && (!(f & 0x0F) || (!fat1 && !fat2))) {
      DeleteSearchedPartitionInfo(c);
      continue;
    }
    // The weight is the FAT score plus the boot sector score: 100 with both FATs and both FAT32
    // boot sectors, 20 for a candidate known from folders alone.
    uint64_t a = (fat1 && fat2) ? 50 : (fat1 || fat2) ? 45 : 10;
    uint64_t b;
    if (c->m_nFileSystemType == FS_FAT32) {
      bool p = (f & FAT_EVIDENCE_FAT32_DBR) != 0;
      bool k = (f & FAT_EVIDENCE_FAT32_BACKUP_DBR) != 0;
      b = (p && k) ? 50 : (p || k) ? 45 : 10;
    } else {
      // FAT12 and FAT16 have no backup boot sector, so one is worth the full 50.
      b = (f & (FAT_EVIDENCE_FAT12_DBR | FAT_EVIDENCE_FAT16_DBR)) ? 50 : 10;
    }
    c->m_u64Weight = a + b;
    // Uses the files gathered by the whole scan, so m_foundFiles may be emptied only after the
    // loop.
    CountFilesMatch(m_foundFiles, m_pContainer, c);
    list.push_back(c);
  }
  m_candidates.clear();
  // These entries point at records that now belong to the list or are deleted.
  m_fatPositions.clear();
  m_recentFatStarts.clear();
  m_rootAfterFat.clear();
  m_foundFiles.clear();
  m_foundFiles.shrink_to_fit();
}

// Writes the folder sectors only: a 4-byte count, then 16 bytes for each, holding the sector (8),
// "." cluster (4) and ".." cluster (4), low byte first on any machine. LoadState must read the
// same layout.
void CFATSearchController::SaveState(IRSData* rs) {
  uint8_t b[16];
  uint32_t n = static_cast<uint32_t>(m_dirSectors.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  rs->Write(b, 4);
  for (const auto& kv : m_dirSectors) {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(kv.first >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(kv.second.dwDotCluster >> (8 * i));
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(kv.second.dwDotDotCluster >> (8 * i));
    rs->Write(b, 16);
  }
}

// Replaces the folder map with the saved one; candidates are not restored.
void CFATSearchController::LoadState(IRSData* rs) {
  m_dirSectors.clear();
  uint8_t b[16];
  rs->Read(b, 4);
  uint32_t n = FatLe32(b);
  for (uint32_t k = 0; k < n; ++k) {
    rs->Read(b, 16);
    uint64_t s = static_cast<uint64_t>(FatLe32(b)) | (static_cast<uint64_t>(FatLe32(b + 4)) << 32);
    m_dirSectors.emplace(s, FatDirSectorEntry{FatLe32(b + 8), FatLe32(b + 12)});
  }
}

// Needs the folder map from a scan or LoadState. Returns null for a record of another file system
// or without a disk; without a container the tree is built with no raw hits.
CFileSystemNode* CFATSearchController::BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk,
                                                       int partitionIndex, IDIRBuildCallback* callback) {
  CFATSearchedPartitionInfo* record = dynamic_cast<CFATSearchedPartitionInfo*>(partition);
  if (!record || !disk) return nullptr;
  FoundRawHits raw;
  // An iterator of this build's own: trees of other partitions may be built at the same time.
  ListIterator<CRawFileInfo*> hits(m_pContainer ? &m_pContainer->Hits() : nullptr);
  raw.hits = m_pContainer ? &hits : nullptr;
  raw.catalog = GetRawFileCatalog();
  return BuildFatFileTreeComplete(callback, m_dirSectors, *record, raw, disk, partitionIndex);
}

namespace {
IFileSystemSearchController* NewFatCollector() { return new (std::nothrow) CFATSearchController; }
}  // namespace

const CollectorFamily kCollector_Fat = {SEARCH_CONTROLLER_FAT, &NewFatCollector};
