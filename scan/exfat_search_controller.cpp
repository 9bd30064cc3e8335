/*
 * Finds exFAT volumes on a disk from what single sectors reveal, even where the boot regions are
 * gone. While blocks are scanned, boot regions, up-case tables, FAT starts, root folder sectors
 * and folder entries are noted in lists. EndSearch must run after the last block and before the
 * records are collected: it confirms the boot region candidates by their root folder and works out
 * volumes for root sectors that no confirmed one covers. Each result becomes a partition record,
 * and building the file tree later starts from such a record and the disk, not from the lists.
 */
#include "scan/exfat_search_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "filesystem/exfat/exfat_dir.h"
#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "scan/file_system_collectors.h"
#include "scan/sector_prefetch.h"
#include "storage/fat_boot_sector.h"
#include "storage/partition_device.h"

namespace {
// Bounds each list of finds to 4,194,304 entries; once a list is full, further finds of that kind
// are dropped and the scan goes on.
const size_t kMaxSetSectors = 1u << 22;

// The root folder's first sector holds the allocation bitmap's entry.
bool HasRootFolder(IStorageDevice* disk, uint64_t start, const ExfatGeometry& g) {
  uint8_t sector[kSectorSize];
  if (!disk->ReadSectors(sector, start + g.ClusterSector(g.rootCluster), 1)) return false;
  for (size_t off = 0; off + kExfatEntrySize <= kSectorSize; off += kExfatEntrySize) {
    if (sector[off] == kExfatTypeBitmap) return true;
    // Type 0 marks the end of an exFAT folder, so whatever lies behind it is leftover data and
    // proves nothing.
    if (sector[off] == 0) break;
  }
  return false;
}
}  // namespace

namespace {

// The entry types the collector takes: allocation bitmap, up-case table, and
// File entries live or deleted.
struct InterestingTypes {
  uint8_t of[256];
  constexpr InterestingTypes() : of() {
    of[kExfatTypeBitmap] = of[kExfatTypeUpcase] = 1;
    // Clearing the top bit of an exFAT entry type marks it as not in use: a live File entry 0x85
    // becomes 0x05 when deleted.
    of[kExfatTypeFile] = of[kExfatTypeFile & 0x7F] = 1;
  }
};
constexpr InterestingTypes kInterestingTypes;

}  // namespace

bool ExfatSectorHasEntryOfInterest(const uint8_t* sector) {
  // One look-up per entry and no branch: most sectors hold none.
  unsigned any = 0;
  for (size_t off = 0; off < kSectorSize; off += kExfatEntrySize) any |= kInterestingTypes.of[sector[off]];
  return any != 0;
}

void CEXFATSearchController::AnalyzeSector(uint64_t s, const uint8_t* sector) {
  ExfatGeometry g;
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0 && ParseExfatBootSector(sector, &g)) {
    // A boot region is 12 sectors of the volume's own size, which can exceed the device's: with
    // 4096-byte sectors on a 512-byte device, 96 device sectors are read.
    std::vector<uint8_t> region(static_cast<size_t>(g.bytesPerSector) * 12);
    if (m_pDevice->ReadSectors(region.data(), s, region.size() / kSectorSize) &&
        CheckExfatBootRegion(region.data(), region.size(), &g)) {
      // Either the main region of a volume at s or the backup of one 12 sectors before.
      m_bootRegions.fetch_add(1, std::memory_order_relaxed);
      Candidate& c = m_candidates[s];
      c.geometry = g;
      c.main = true;
      // The region at s is entered in both roles. For a volume at 2048 with 512-byte sectors, the
      // main region marks 2048 as main and 2036 as backup, and the backup at 2060 marks 2060 as
      // main and 2048 as backup. So 2048 collects both marks, and the false starts are left for
      // EndSearch to sort out.
      const uint64_t back = 12ull * (g.bytesPerSector / kSectorSize);
      if (s >= back) {
        Candidate& b = m_candidates[s - back];
        // The geometry read from a main region wins over the backup's, whichever is met first.
        if (!b.main) b.geometry = g;
        b.backup = true;
      }
    }
    // A sector that parses as a boot sector is not examined further, even if its region fails the
    // check.
    return;
  }
  // The up-case table begins with the units 0 to 31 mapped to themselves.
  bool upcase = true;
  // A sector of zeros passes at unit 0 and fails at unit 1, so empty space is not taken for a
  // table.
  for (uint32_t i = 0; i < 32 && upcase; ++i) upcase = FatLe16(sector + 2 * i) == i;
  if (upcase) {
    if (m_upcaseSectors.size() < kMaxSetSectors) m_upcaseSectors.push_back(s);
    return;
  }
  static const uint8_t kFatStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(sector, kFatStart, 8) == 0 && m_fatSectors.size() < kMaxSetSectors) m_fatSectors.push_back(s);
  if (!ExfatSectorHasEntryOfInterest(sector)) return;
  uint32_t sets = 0;
  ExfatEntrySet set;
  RootSector root = {s, 0, 0, 0};
  for (size_t off = 0; off + kExfatEntrySize <= kSectorSize; off += kExfatEntrySize) {
    const uint8_t* e = sector + off;
    if (e[0] == kExfatTypeBitmap) {
      // The bitmap's length is in bytes with one bit per cluster; InferFromRootSector derives the
      // volume's size from it.
      root.bitmapCluster = FatLe32(e + 20);
      root.bitmapLength = ExfatLe64(e + 24);
    } else if (e[0] == kExfatTypeUpcase) {
      root.upcaseCluster = FatLe32(e + 20);
    }
    if ((e[0] & 0x7F) != (kExfatTypeFile & 0x7F)) continue;
    if (DecodeExfatEntrySet(e, kSectorSize - off, &set) == kExfatSet) {
      ++sets;
      // Heap clusters are numbered from 2. Just the number is kept, as the sector it stands for
      // depends on a heap start that is not known yet.
      if (set.IsDirectory() && set.firstCluster >= 2 && m_folderClusters.size() < kMaxSetSectors)
        m_folderClusters.push_back(set.firstCluster);
      // Steps over the set's other entries, and the loop adds the last step: a set of 3 entries at
      // offset 64 moves to 128 here and to 160 for the next round.
      off += (set.entryCount - 1) * kExfatEntrySize;
    }
  }
  // Bitmap and up-case entries in one sector identify a root folder; both clusters and the bitmap
  // length are needed to infer a volume from it.
  if (root.bitmapCluster >= 2 && root.upcaseCluster >= 2 && root.bitmapLength && m_rootSectors.size() < 4096)
    m_rootSectors.push_back(root);
  if (sets) m_entrySets.fetch_add(sets, std::memory_order_relaxed);
  if (sets && m_setSectors.size() < kMaxSetSectors) m_setSectors.push_back({s, sets});
}

BOOL CEXFATSearchController::AnalyzeBlock(uint64_t first, uint64_t count, SearchStats*) {
  if (!m_pDevice || count == 0) return TRUE;
  // The cache's window is looked at in place, as the FAT collector does.
  CStorageDeviceWithCache* cache = dynamic_cast<CStorageDeviceWithCache*>(m_pDevice);
  const uint8_t* block = cache ? cache->PeekLoadedSectors(first, count) : nullptr;
  for (uint64_t s = first; s < first + count; ++s) {
    const uint8_t* sector = block ? block + (s - first) * kSectorSize : nullptr;
    PrefetchSectorAhead(block, s - first, count, kEveryLine);
    if (!sector) {
      // An unreadable sector is passed over, so a bad spot does not end the search.
      if (!m_pDevice->ReadSectors(m_sector, s, 1)) continue;
      sector = m_sector;
    }
    AnalyzeSector(s, sector);
  }
  return TRUE;
}

void CEXFATSearchController::EndSearch() {
  // A backup region taken for a main one puts the root folder elsewhere: it stays unconfirmed.
  for (auto& kv : m_candidates)
    kv.second.confirmed = m_pDevice && HasRootFolder(m_pDevice, kv.first, kv.second.geometry);
  std::sort(m_setSectors.begin(), m_setSectors.end());
  std::sort(m_folderClusters.begin(), m_folderClusters.end());
  // Repeated clusters must go, or a folder seen several times, say through a deleted and a live
  // entry, would vote more than once for a layout.
  m_folderClusters.erase(std::unique(m_folderClusters.begin(), m_folderClusters.end()), m_folderClusters.end());
  for (const RootSector& root : m_rootSectors) {
    bool covered = false;
    for (const auto& kv : m_candidates) {
      const ExfatGeometry& g = kv.second.geometry;
      if (kv.second.confirmed && root.sector >= kv.first &&
          root.sector < kv.first + g.heapFirstSector + uint64_t(g.clusterCount) * g.sectorsPerCluster)
        covered = true;
    }
    // The list grows during this loop, so a second root sector within a volume just inferred adds
    // no other volume.
    for (const Inferred& v : m_inferred)
      if (root.sector >= v.start && root.sector < v.start + v.sectors) covered = true;
    if (!covered) InferFromRootSector(root);
  }
}

bool CEXFATSearchController::IsSetSector(uint64_t s) const {
  // Needs m_setSectors sorted. Paired with 0, s sorts before every real entry of that sector,
  // since their counts are at least 1.
  auto it = std::lower_bound(m_setSectors.begin(), m_setSectors.end(), std::make_pair(s, uint32_t(0)));
  return it != m_setSectors.end() && it->first == s;
}

// Tries each nearby up-case table with each cluster size. The table's sector and its cluster
// number give the heap start, and the folder clusters then vote by landing on sectors that hold
// entry sets. With the table at 4104 in cluster 3 and 8 sectors per cluster, the heap starts at
// 4096; a root at 4112 is then cluster 4, and a folder in cluster 10 should lie at 4160.
void CEXFATSearchController::InferFromRootSector(const RootSector& root) {
  Inferred best = {0, 0, 0, 0, 0, 0};
  for (uint64_t u : m_upcaseSectors) {
    // Looks no further than 16,777,216 sectors either way, which limits the pairs tried. The
    // distance is added rather than subtracted so that the unsigned values do not wrap near the
    // disk's start.
    if (u >= root.sector + (1ull << 24) || u + (1ull << 24) < root.sector) continue;
    for (uint32_t spc = 1; spc <= 128; spc *= 2) {
      const uint64_t before = uint64_t(root.upcaseCluster - 2) * spc;
      if (u < before) continue;
      const uint64_t heap = u - before;
      if (root.sector < heap || (root.sector - heap) % spc) continue;
      uint32_t folders = 0;
      for (uint32_t c : m_folderClusters)
        if (IsSetSector(heap + uint64_t(c - 2) * spc)) ++folders;
      // On a tie the earlier layout stays, so for the same table the smaller cluster size wins.
      if (folders > best.folders) {
        best.heap = heap;
        best.spc = spc;
        best.folders = folders;
        best.root = static_cast<uint32_t>((root.sector - heap) / spc + 2);
      }
    }
  }
  if (!best.folders) return;
  // The volume begins 24 sectors before the FAT nearest below the heap (its
  // own offset is lost with the boot regions); without one, 24 before the heap.
  uint64_t fat = 0;
  for (uint64_t f : m_fatSectors)
    if (f < best.heap && f >= 24 && f > fat) fat = f;
  if (!fat) {
    if (best.heap < 24) return;
    fat = best.heap;
  }
  best.start = fat - 24;
  // A bitmap of 1000 bytes stands for 8000 clusters. The last byte may be only partly used, so the
  // result can be up to seven clusters too high.
  const uint64_t clusters = std::min<uint64_t>(root.bitmapLength * 8, 0xFFFFFFF5u);
  best.sectors = best.heap - best.start + clusters * best.spc;
  m_inferred.push_back(best);
}

void CEXFATSearchController::CollectPartitions(SearchedPartitionList& list) {
  list.reserve(list.size() + m_candidates.size() + m_inferred.size());  // a record made is always held
  std::sort(m_setSectors.begin(), m_setSectors.end());
  for (const auto& kv : m_candidates) {
    const uint64_t start = kv.first;
    const Candidate& c = kv.second;
    const ExfatGeometry& g = c.geometry;
    if (!c.confirmed) continue;
    CSearchedPartitionInfo* r = new (std::nothrow) CSearchedPartitionInfo();
    if (!r) continue;
    r->m_nFileSystemType = FS_EXFAT;
    r->m_u64PartitionStartSector = start;
    r->m_dwPartitionSectors = g.volumeSectors;
    // A cluster size that does not fit the byte is stored as 0. GeometryOfRecord cannot rebuild a
    // geometry from that, so such a volume depends on its boot region being found again.
    r->m_bySectorsPerCluster = static_cast<uint8_t>(g.sectorsPerCluster <= 255 ? g.sectorsPerCluster : 0);
    r->m_u64DataAreaStartSector = start + g.heapFirstSector;
    const uint64_t heapEnd = start + g.heapFirstSector + static_cast<uint64_t>(g.clusterCount) * g.sectorsPerCluster;
    auto it = std::lower_bound(m_setSectors.begin(), m_setSectors.end(),
                               std::make_pair(r->m_u64DataAreaStartSector, uint32_t(0)));
    // Each sector with entry sets inside the heap counts as one folder match, and its number of
    // sets is added to the file matches.
    for (; it != m_setSectors.end() && it->first < heapEnd; ++it) {
      ++r->m_u64FoldersMatch;
      r->m_u64FilesMatch += it->second;
    }
    // As the FAT collector weighs a boot sector, its backup and the folders behind them.
    r->m_u64Weight = c.main && c.backup ? 100 : 80;
    list.push_back(r);
  }
  for (const Inferred& v : m_inferred) {
    CSearchedPartitionInfo* r = new (std::nothrow) CSearchedPartitionInfo();
    if (!r) continue;
    r->m_nFileSystemType = FS_EXFAT;
    r->m_u64PartitionStartSector = v.start;
    r->m_dwPartitionSectors = v.sectors;
    r->m_bySectorsPerCluster = static_cast<uint8_t>(v.spc);
    r->m_u64DataAreaStartSector = v.heap;
    // The root folder's cluster, which no boot region gives.
    r->m_dwRecordTag = v.root;
    r->m_u64FoldersMatch = v.folders;
    r->m_u64FilesMatch = v.folders;
    // Folders alone, as the FAT collector weighs a volume found by its folders.
    r->m_u64Weight = 40;
    list.push_back(r);
  }
}

CFileSystemNode* CEXFATSearchController::BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk,
                                                         int partitionIndex, IDIRBuildCallback* callback) {
  if (!partition || !disk || partition->m_nFileSystemType != FS_EXFAT) return nullptr;
  const uint64_t start = partition->m_u64PartitionStartSector, total = disk->GetTotalSectors();
  // Refusing a start beyond the disk also keeps total - start below from wrapping.
  if (start >= total) return nullptr;
  ExfatGeometry g;
  if (!GeometryOfRecord(disk, partition, &g)) return nullptr;
  // A volume that claims more sectors than the disk still has is cut at the disk's end.
  const uint64_t sectors = std::min<uint64_t>(g.volumeSectors, total - start);
  CBasicPartitionDevice window(disk, start, sectors);
  CFileSystemNode* root = BuildExfatFileTreeWith(&window, g, callback, TRUE);
  if (!root) return nullptr;
  // The tree reads the disk itself: its start is the heap's sector there.
  root->SetFileSystemInfo(start + g.heapFirstSector, static_cast<int>(g.sectorsPerCluster));
  char name[32];
  std::snprintf(name, sizeof name, "%d EXFAT", partitionIndex + 1);
  static_cast<CFATFileProperties*>(root->m_properties)->SetName(name);
  return root;
}

bool CEXFATSearchController::GeometryOfRecord(IStorageDevice* disk, const CSearchedPartitionInfo* r,
                                              ExfatGeometry* out) {
  const uint64_t start = r->m_u64PartitionStartSector;
  // A boot region on the disk takes precedence. The record's own fields serve when none is
  // recognised, as with volumes inferred from a root folder, whose cluster travels in
  // m_dwRecordTag.
  ExfatRecognition rec = RecognizeExfat(disk, start);
  if (rec.found) {
    *out = rec.geometry;
    return true;
  }
  const uint32_t spc = r->m_bySectorsPerCluster;
  if (!spc || r->m_u64DataAreaStartSector < start + 24 || r->m_dwPartitionSectors == 0) return false;
  ExfatGeometry g;
  g.bytesPerSector = kSectorSize;
  g.sectorsPerCluster = spc;
  g.volumeSectors = r->m_dwPartitionSectors;
  g.fatFirstSector = 24;
  g.heapFirstSector = r->m_u64DataAreaStartSector - start;
  // The FAT is taken to fill the space from sector 24 to the heap. For a volume inferred without a
  // FAT the heap begins at 24, so this is 0.
  g.fatSectors = g.heapFirstSector - 24;
  g.fatCount = 1;
  if (g.volumeSectors <= g.heapFirstSector) return false;
  const uint64_t clusters = (g.volumeSectors - g.heapFirstSector) / spc;
  // The FAT has four bytes per cluster and two reserved entries, so 100 sectors of 512 bytes
  // describe at most 12798 clusters. A FAT too small for any cluster sets no limit, and the size
  // alone decides.
  g.clusterCount = static_cast<uint32_t>(std::min<uint64_t>(clusters, g.fatSectors * kSectorSize / 4 > 2
                                                                          ? g.fatSectors * kSectorSize / 4 - 2
                                                                          : clusters));
  g.rootCluster = r->m_dwRecordTag;
  if (!g.IsHeapCluster(g.rootCluster)) return false;
  *out = g;
  return true;
}

namespace {
IFileSystemSearchController* NewExfatCollector() { return new (std::nothrow) CEXFATSearchController; }
}  // namespace

const CollectorFamily kCollector_Exfat = {SEARCH_CONTROLLER_EXFAT, &NewExfatCollector};
