/*
 * Reads an exFAT volume's FAT, bitmap and clusters and works out which clusters a file or folder
 * occupies. NextCluster reads the FAT through a chunk cache, FollowChain strings its answers
 * together, and BuildRuns turns a chain, a contiguous range or a guess into runs that ReadRuns can
 * load. Runs count from cluster 2 as 0, while cluster numbers elsewhere are the volume's own.
 * LoadRootMetadata should come before work on deleted items, because the search for their clusters
 * consults the bitmap it fills. Unreadable sectors are counted and read as zeros.
 */
#include "filesystem/exfat/exfat_volume.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "storage/fat_boot_sector.h"
#include "storage/unreadable_sectors.h"

namespace {
const uint32_t kFatChunkSectors = 128;  // 16384 entries a chunk
// At 64 KB a chunk the cache stays within 4 MB.
const size_t kMaxFatChunks = 64;
// More than this is no bitmap of a real volume here (2^31 clusters).
const uint64_t kMaxBitmapBytes = 256ull << 20;
const uint64_t kUpcaseMaxBytes = 2 * 65536;

// Lengthens the last run when the new one adjoins it: {3, 1} followed by start 4 becomes {3, 2}.
// Sparse runs merge only with sparse ones, as their start is a marker and not a position.
void AddRun(std::vector<DATA_RUN>* runs, uint64_t start, uint64_t count) {
  if (!count) return;
  if (!runs->empty()) {
    DATA_RUN& last = runs->back();
    if (start != kSparseRunStart && last.start != kSparseRunStart && last.start + last.count == start) {
      last.count += count;
      return;
    }
    if (start == kSparseRunStart && last.start == kSparseRunStart) {
      last.count += count;
      return;
    }
  }
  runs->push_back({start, count});
}
// A cluster of folder entries: file, stream and name entries in use or
// deleted, and after an end mark only end marks. Set when the cluster ends
// the folder (an end mark in it).
bool IsFolderCluster(const uint8_t* p, size_t bytes, bool* ends) {
  *ends = false;
  size_t entries = 0;
  for (size_t off = 0; off + kExfatEntrySize <= bytes; off += kExfatEntrySize) {
    const uint8_t t = p[off];
    if (t == 0) {
      *ends = true;
      continue;
    }
    // Data after an end mark means the cluster belongs to something else.
    if (*ends) return false;
    switch (t & 0x7F) {
      case kExfatTypeFile & 0x7F:
      case kExfatTypeStream & 0x7F:
      case kExfatTypeName & 0x7F: ++entries; break;
      default: return false;
    }
  }
  // A cluster of zeros alone is refused, since it could belong to anything.
  return entries > 0;
}
}  // namespace

ExfatVolume::ExfatVolume(IStorageDevice* device, uint64_t firstSector, const ExfatGeometry& g)
    : m_device(device), m_first(firstSector), m_g(g) {}

bool ExfatVolume::ReadFatChunk(uint64_t chunk) {
  if (m_fatChunks.count(chunk)) return true;
  // Empties the whole cache at once, so no pointer into a chunk may be kept across calls.
  if (m_fatChunks.size() >= kMaxFatChunks) m_fatChunks.clear();
  const uint64_t at = chunk * kFatChunkSectors;
  if (at >= m_g.fatSectors) return false;
  const uint64_t n = std::min<uint64_t>(kFatChunkSectors, m_g.fatSectors - at);
  // Full size and zeroed even for the FAT's short last chunk, so an offset within a chunk stays
  // inside the buffer.
  std::vector<uint8_t> buf(static_cast<size_t>(kFatChunkSectors) * kSectorSize, 0);
  // A sector that does not read costs only its entries (they read as free).
  CSectorRangeList bad;
  ReadSectorsKeepingGood(m_device, buf.data(), m_first + m_g.fatFirstSector + at, n, &bad);
  // A chunk with no readable sector is not cached, so the next request tries the device again.
  if (bad.SectorCount() == n) return false;
  // The bad ranges count from the start of this read; adding at makes them sectors of the FAT.
  for (const SectorRange& r : bad.Ranges()) m_unreadableFatSectors.Add(at + r.first, r.count);
  m_fatChunks[chunk].swap(buf);
  return true;
}

uint32_t ExfatVolume::NextCluster(uint32_t cluster) {
  // Every failure returns 0, which is no heap cluster, so FollowChain stops there without a
  // separate error path.
  if (!m_g.IsHeapCluster(cluster)) return 0;
  const uint64_t byte = static_cast<uint64_t>(cluster) * 4;
  const uint64_t chunkBytes = static_cast<uint64_t>(kFatChunkSectors) * kSectorSize;
  const uint64_t chunk = byte / chunkBytes;
  if (!ReadFatChunk(chunk)) return 0;
  auto it = m_fatChunks.find(chunk);
  if (it == m_fatChunks.end()) return 0;
  // With 64 KB chunks, cluster 20000 is at byte 80000, which is offset 14464 in chunk 1.
  return FatLe32(it->second.data() + (byte % chunkBytes));
}

std::vector<uint32_t> ExfatVolume::FollowChain(uint32_t first, uint64_t maxClusters) {
  std::vector<uint32_t> out;
  std::set<uint32_t> seen;
  uint32_t c = first;
  // The seen set ends a chain that loops back on itself, and maxClusters ends one longer than its
  // file needs.
  while (out.size() < maxClusters && m_g.IsHeapCluster(c) && seen.insert(c).second) {
    out.push_back(c);
    c = NextCluster(c);
  }
  return out;
}

bool ExfatVolume::IsClusterInUse(uint32_t cluster) const {
  if (!m_g.IsHeapCluster(cluster)) return false;
  const uint64_t bit = cluster - 2;
  // Clusters the bitmap does not cover count as free, as do all of them when no bitmap was loaded.
  if (bit / 8 >= m_bitmap.size()) return false;
  // Cluster 13 is bit 11, which is bit 3 of byte 1.
  return (m_bitmap[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
}

bool ExfatVolume::ReadRuns(const std::vector<DATA_RUN>& runs, uint64_t maxBytes, std::vector<uint8_t>* out) {
  out->clear();
  const uint64_t cb = m_g.ClusterBytes();
  for (const DATA_RUN& r : runs) {
    for (uint64_t k = 0; k < r.count && out->size() < maxBytes; ++k) {
      const size_t at = out->size();
      out->resize(at + static_cast<size_t>(cb), 0);
      // A sparse cluster takes up its space in the output as the zeros just added.
      if (r.start == kSparseRunStart) continue;
      const uint64_t c = r.start + k + 2;
      if (!m_g.IsHeapCluster(c)) {
        // Takes back the space added for this cluster and keeps what came before; it is a failure
        // only if nothing did.
        out->resize(at);
        return !out->empty();
      }
      // Sectors that do not read cost only the entries in them (zeros: no entry).
      CSectorRangeList bad;
      ReadSectorsKeepingGood(m_device, out->data() + at, m_first + m_g.ClusterSector(c), m_g.sectorsPerCluster,
                             &bad);
      m_unreadableFolderSectors += bad.SectorCount();
    }
  }
  // Whole clusters are read, so the last one may go past the limit.
  if (out->size() > maxBytes) out->resize(static_cast<size_t>(maxBytes));
  return true;
}

ExfatRunSource ExfatVolume::BuildRuns(uint32_t first, uint64_t length, uint64_t validLength, bool noFatChain,
                                      bool deleted, std::vector<DATA_RUN>* runs) {
  runs->clear();
  if (length == 0) return kExfatRunsNone;
  const uint64_t cb = m_g.ClusterBytes();
  if (cb == 0 || !m_g.IsHeapCluster(first)) return kExfatRunsNone;
  // A length no heap can hold is not this file's (2^64 - 1 and the like).
  if (length > static_cast<uint64_t>(m_g.clusterCount) * cb) return kExfatRunsNone;
  const uint64_t needed = (length + cb - 1) / cb;
  // Clusters past the valid length become sparse. With 4096-byte clusters, length 10000 and valid
  // length 5000, three are needed and the third is sparse.
  const uint64_t validClusters = (std::min(validLength, length) + cb - 1) / cb;
  std::vector<uint32_t> clusters;
  ExfatRunSource source;
  if (noFatChain) {
    // Keeps the whole range in the heap: with 100 clusters, a start at 100 has room for two, so
    // three are refused.
    if (first - 2 + needed > m_g.clusterCount) return kExfatRunsNone;
    source = kExfatRunsContiguous;
  } else {
    clusters = FollowChain(first, needed);
    if (clusters.size() == needed) {
      source = kExfatRunsChain;
    } else if (!deleted) {
      source = kExfatRunsChain;  // a live chain cut short: what it holds
    } else {
      // The chain is gone: the first cluster, then the free ones after it.
      clusters.clear();
      clusters.push_back(first);
      // With first 10, three needed and 11 in use, the result is 10, 12 and 13. It comes out
      // shorter when the heap ends first.
      for (uint64_t c = static_cast<uint64_t>(first) + 1; clusters.size() < needed && m_g.IsHeapCluster(c); ++c)
        if (!IsClusterInUse(static_cast<uint32_t>(c))) clusters.push_back(static_cast<uint32_t>(c));
      source = kExfatRunsGuess;
    }
  }
  for (uint64_t i = 0; i < needed; ++i) {
    uint64_t c;
    if (noFatChain) c = first + i;
    else if (i < clusters.size()) c = clusters[static_cast<size_t>(i)];
    else break;
    AddRun(runs, i < validClusters ? c - 2 : kSparseRunStart, 1);
  }
  return runs->empty() ? kExfatRunsNone : source;
}

// Looser than DecodeExfatEntrySet: a directory File entry followed by a stream entry is enough,
// without a checksum, so damaged sets still mark where folders begin.
void AddExfatFolderStarts(const uint8_t* p, size_t bytes, std::set<uint32_t>* starts) {
  for (size_t off = 0; off + 2 * kExfatEntrySize <= bytes; off += kExfatEntrySize) {
    const uint8_t* e = p + off;
    if ((e[0] & 0x7F) != (kExfatTypeFile & 0x7F) || !(FatLe16(e + 4) & 0x10)) continue;
    const uint8_t* stream = e + kExfatEntrySize;
    if ((stream[0] & 0x7F) == (kExfatTypeStream & 0x7F)) starts->insert(FatLe32(stream + 20));
  }
}

void ExfatVolume::ExtendDeletedFolder(std::vector<DATA_RUN>* runs, uint64_t maxBytes,
                                      std::set<uint32_t>* folderStarts) {
  const uint64_t cb = m_g.ClusterBytes();
  // Without a bitmap every cluster would look free, so nothing is added.
  if (runs->empty() || m_bitmap.empty() || cb == 0) return;
  uint64_t have = 0;
  for (const DATA_RUN& r : *runs) {
    if (r.start == kSparseRunStart) return;
    have += r.count;
  }
  std::vector<uint8_t> cluster(static_cast<size_t>(cb));
  // A last cluster that ends its entries is the folder's last.
  {
    CSectorRangeList bad;
    // The run's last cluster number: start 8 with count 3 covers clusters 10 to 12, and 8 + 3 + 1
    // is 12.
    const uint64_t last = runs->back().start + runs->back().count + 1;
    bool ends = false;
    if (ReadSectorsKeepingGood(m_device, cluster.data(), m_first + m_g.ClusterSector(static_cast<uint32_t>(last)),
                               m_g.sectorsPerCluster, &bad) &&
        IsFolderCluster(cluster.data(), cluster.size(), &ends) && ends)
      return;
  }
  // The files written into the folder between its clusters are stepped over,
  // a few thousand clusters at most past the last one taken.
  uint64_t skipped = 0;
  // Starts one cluster past the last run and stops before the folder would exceed maxBytes.
  for (uint64_t next = runs->back().start + runs->back().count + 2; (have + 1) * cb <= maxBytes; ++next) {
    if (next > UINT32_MAX || !m_g.IsHeapCluster(next) || folderStarts->count(static_cast<uint32_t>(next))) return;
    bool ends = false;
    CSectorRangeList bad;
    if (IsClusterInUse(static_cast<uint32_t>(next)) ||
        !ReadSectorsKeepingGood(m_device, cluster.data(), m_first + m_g.ClusterSector(static_cast<uint32_t>(next)),
                                m_g.sectorsPerCluster, &bad) ||
        !IsFolderCluster(cluster.data(), cluster.size(), &ends)) {
      // The count restarts after each cluster taken, so the limit applies to each gap and not to
      // the whole search.
      if (++skipped > 4096) return;
      continue;
    }
    skipped = 0;
    // The subfolders listed in this cluster begin elsewhere, and reaching one of them later has to
    // end the search.
    AddExfatFolderStarts(cluster.data(), cluster.size(), folderStarts);
    AddRun(runs, next - 2, 1);
    ++have;
    if (ends) return;
  }
}

// Collects a deleted folder's clusters by their contents, from first on. The caller's runs change
// only on success, and they may hold fewer clusters than the length asks for.
bool ExfatVolume::GatherDeletedFolder(uint32_t first, uint64_t length, std::set<uint32_t>* folderStarts,
                                      std::vector<DATA_RUN>* runs) {
  const uint64_t cb = m_g.ClusterBytes();
  if (cb == 0 || m_bitmap.empty() || !m_g.IsHeapCluster(first)) return false;
  const uint64_t needed = (length + cb - 1) / cb;
  std::vector<DATA_RUN> out;
  AddRun(&out, first - 2ull, 1);
  uint64_t have = 1;
  std::vector<uint8_t> cluster(static_cast<size_t>(cb));
  // Bounds the search: from cluster 100 with 4 needed it goes no further than 4200.
  for (uint64_t c = uint64_t(first) + 1; have < needed && c <= uint64_t(first) + needed + 4096; ++c) {
    if (c > UINT32_MAX || !m_g.IsHeapCluster(c)) break;
    // Another folder's start is stepped over here, whereas ExtendDeletedFolder ends at one,
    // because the known length says more clusters are to come.
    if (IsClusterInUse(static_cast<uint32_t>(c)) || folderStarts->count(static_cast<uint32_t>(c))) continue;
    CSectorRangeList bad;
    if (!ReadSectorsKeepingGood(m_device, cluster.data(), m_first + m_g.ClusterSector(static_cast<uint32_t>(c)),
                                m_g.sectorsPerCluster, &bad))
      continue;
    bool ends = false;
    if (!IsFolderCluster(cluster.data(), cluster.size(), &ends)) continue;
    AddExfatFolderStarts(cluster.data(), cluster.size(), folderStarts);
    AddRun(&out, c - 2, 1);
    ++have;
    if (ends) break;
  }
  // Finding only the first cluster adds nothing, so the caller falls back to BuildRuns.
  if (have < 2) return false;
  *runs = out;
  return true;
}

void ExfatVolume::LoadRootMetadata(const uint8_t* p, size_t bytes) {
  for (size_t off = 0; off + kExfatEntrySize <= bytes; off += kExfatEntrySize) {
    const uint8_t* e = p + off;
    if (e[0] == 0) break;
    const uint32_t first = FatLe32(e + 20);
    const uint64_t length = ExfatLe64(e + 24);
    // Bit 0 marks the second bitmap, which goes with a second FAT; only the first is used. Once
    // one has loaded, later entries are passed over.
    if (e[0] == kExfatTypeBitmap && m_bitmap.empty() && !(e[1] & 1)) {
      // One bit a cluster, rounded up: 1001 clusters need 126 bytes.
      const uint64_t need = (static_cast<uint64_t>(m_g.clusterCount) + 7) / 8;
      if (length < need || need > kMaxBitmapBytes) continue;
      std::vector<DATA_RUN> runs;
      // Its chain when the FAT holds one, else one run.
      BuildRuns(first, need, need, false, false, &runs);
      uint64_t got = 0;
      for (const DATA_RUN& r : runs) got += r.count;
      // A contiguous bitmap may have no chain in the FAT, so a chain that comes out too short is
      // replaced by one run of the full size.
      if (got * m_g.ClusterBytes() < need) BuildRuns(first, need, need, true, false, &runs);
      std::vector<uint8_t> data;
      // Only a bitmap of the full size is kept; otherwise it stays empty and a later entry may
      // still supply it.
      if (!runs.empty() && ReadRuns(runs, need, &data) && data.size() == need) m_bitmap.swap(data);
    } else if (e[0] == kExfatTypeUpcase && m_upcase.empty()) {
      if (length < 2 || length > kUpcaseMaxBytes) continue;
      std::vector<DATA_RUN> runs;
      if (BuildRuns(first, length, length, false, false, &runs) == kExfatRunsNone) continue;
      std::vector<uint8_t> data;
      if (!ReadRuns(runs, length, &data) || data.size() != length) continue;
      uint32_t sum = 0;
      // The same rotate and add as the set checksum, in 32 bits.
      for (uint8_t b : data) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
      // A table that fails its checksum is dropped, and m_upcase stays empty for a later entry to
      // fill.
      if (sum != FatLe32(e + 4)) continue;
      // Compressed form: 0xFFFF then a count of units that map to themselves.
      std::vector<uint16_t> table;
      for (size_t i = 0; i + 1 < data.size() && table.size() < 65536; i += 2) {
        uint16_t u = FatLe16(data.data() + i);
        if (u == 0xFFFF && i + 3 < data.size()) {
          uint32_t n = FatLe16(data.data() + i + 2);
          // The value pushed is the index it lands on: with 97 units in the table and a count of
          // 3, it adds 97, 98 and 99.
          for (uint32_t k = 0; k < n && table.size() < 65536; ++k) table.push_back(static_cast<uint16_t>(table.size()));
          // Steps over the count; the loop's own step covers the 0xFFFF mark.
          i += 2;
        } else {
          table.push_back(u);
        }
      }
      m_upcase.swap(table);
    }
  }
}
