#include "scan/exfat_search_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "filesystem/exfat/exfat_dir.h"
#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "storage/partition_device.h"

namespace {
const size_t kMaxSetSectors = 1u << 22;

// The root folder's first sector holds the allocation bitmap's entry.
bool HasRootFolder(IStorageDevice* disk, uint64_t start, const ExfatGeometry& g) {
  uint8_t sector[kSectorSize];
  if (!disk->ReadSectors(sector, start + g.ClusterSector(g.rootCluster), 1)) return false;
  for (size_t off = 0; off + kExfatEntrySize <= kSectorSize; off += kExfatEntrySize) {
    if (sector[off] == kExfatTypeBitmap) return true;
    if (sector[off] == 0) break;
  }
  return false;
}
}  // namespace

void CEXFATSearchController::AnalyzeSector(uint64_t s, const uint8_t* sector) {
  ExfatGeometry g;
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0 && ParseExfatBootSector(sector, &g)) {
    std::vector<uint8_t> region(static_cast<size_t>(g.bytesPerSector) * 12);
    if (m_pDevice->ReadSectors(region.data(), s, region.size() / kSectorSize) &&
        CheckExfatBootRegion(region.data(), region.size(), &g)) {
      // Either the main region of a volume at s or the backup of one 12 sectors before.
      Candidate& c = m_candidates[s];
      c.geometry = g;
      c.main = true;
      const uint64_t back = 12ull * (g.bytesPerSector / kSectorSize);
      if (s >= back) {
        Candidate& b = m_candidates[s - back];
        if (!b.main) b.geometry = g;
        b.backup = true;
      }
    }
    return;
  }
  uint32_t sets = 0;
  ExfatEntrySet set;
  for (size_t off = 0; off + kExfatEntrySize <= kSectorSize; off += kExfatEntrySize) {
    if ((sector[off] & 0x7F) != (kExfatTypeFile & 0x7F)) continue;
    if (DecodeExfatEntrySet(sector + off, kSectorSize - off, &set) == kExfatSet) {
      ++sets;
      off += (set.entryCount - 1) * kExfatEntrySize;
    }
  }
  if (sets && m_setSectors.size() < kMaxSetSectors) m_setSectors.push_back({s, sets});
}

BOOL CEXFATSearchController::AnalyzeBlock(uint64_t first, uint64_t count, SearchStats*) {
  if (!m_pDevice || count == 0) return TRUE;
  const uint64_t step = 128;
  std::vector<uint8_t> buf(static_cast<size_t>(step) * kSectorSize);
  for (uint64_t at = first; at < first + count; at += step) {
    const uint64_t n = std::min(step, first + count - at);
    if (!m_pDevice->ReadSectors(buf.data(), at, n)) continue;
    for (uint64_t k = 0; k < n; ++k) AnalyzeSector(at + k, buf.data() + k * kSectorSize);
  }
  return TRUE;
}

void CEXFATSearchController::EndSearch() {
  // A backup region taken for a main one puts the root folder elsewhere: it stays unconfirmed.
  for (auto& kv : m_candidates)
    kv.second.confirmed = m_pDevice && HasRootFolder(m_pDevice, kv.first, kv.second.geometry);
}

void CEXFATSearchController::CollectPartitions(SearchedPartitionList& list) {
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
    r->m_dwPartitionSectors = static_cast<uint32_t>(std::min<uint64_t>(g.volumeSectors, 0xFFFFFFFFu));
    r->m_bySectorsPerCluster = static_cast<uint8_t>(g.sectorsPerCluster <= 255 ? g.sectorsPerCluster : 0);
    r->m_u64DataAreaStartSector = start + g.heapFirstSector;
    const uint64_t heapEnd = start + g.heapFirstSector + static_cast<uint64_t>(g.clusterCount) * g.sectorsPerCluster;
    auto it = std::lower_bound(m_setSectors.begin(), m_setSectors.end(),
                               std::make_pair(r->m_u64DataAreaStartSector, uint32_t(0)));
    for (; it != m_setSectors.end() && it->first < heapEnd; ++it) {
      ++r->m_u64FoldersMatch;
      r->m_u64FilesMatch += it->second;
    }
    // As the FAT collector weighs a boot sector, its backup and the folders behind them.
    r->m_u64Weight = c.main && c.backup ? 100 : 80;
    list.push_back(r);
  }
}

CFileSystemNode* CEXFATSearchController::BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk,
                                                         int partitionIndex, IDIRBuildCallback* callback) {
  if (!partition || !disk || partition->m_nFileSystemType != FS_EXFAT) return nullptr;
  const uint64_t start = partition->m_u64PartitionStartSector, total = disk->GetTotalSectors();
  if (start >= total) return nullptr;
  ExfatRecognition rec = RecognizeExfat(disk, start);
  if (!rec.found) return nullptr;
  const uint64_t sectors = std::min<uint64_t>(rec.geometry.volumeSectors, total - start);
  CBasicPartitionDevice window(disk, start, sectors);
  CFileSystemNode* root = BuildExfatFileTreeOn(&window, callback, TRUE);
  if (!root) return nullptr;
  // The tree reads the disk itself: its start is the heap's sector there.
  root->SetFileSystemInfo(start + rec.geometry.heapFirstSector, static_cast<int>(rec.geometry.sectorsPerCluster));
  char name[32];
  std::snprintf(name, sizeof name, "%d EXFAT", partitionIndex + 1);
  static_cast<CFATFileProperties*>(root->m_properties)->SetName(name);
  return root;
}
