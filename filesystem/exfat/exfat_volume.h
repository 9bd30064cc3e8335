// An exFAT volume read through a device: its FAT (read in chunks as asked),
// its allocation bitmap and up-case table, folder contents and the runs that
// give a file's content, live or deleted.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/exfat/exfat_dir.h"
#include "storage/exfat_boot_sector.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

const uint32_t kExfatEndOfChain = 0xFFFFFFFFu;
const uint32_t kExfatBadCluster = 0xFFFFFFF7u;

// How a file's runs were found.
enum ExfatRunSource {
  kExfatRunsNone = 0,      // none could be given
  kExfatRunsContiguous,    // NoFatChain: one run
  kExfatRunsChain,         // the FAT chain, as long as the length needs
  kExfatRunsGuess,         // deleted with no usable chain: free clusters from the first on
};

// Adds the first clusters of the folders whose entry sets lie in these folder bytes.
void AddExfatFolderStarts(const uint8_t* p, size_t bytes, std::set<uint32_t>* starts);

class ExfatVolume {
 public:
  // firstSector: the volume's first sector on the device. No read happens here.
  ExfatVolume(IStorageDevice* device, uint64_t firstSector, const ExfatGeometry& g);
  const ExfatGeometry& Geometry() const { return m_g; }
  IStorageDevice* Device() const { return m_device; }
  uint64_t FirstSector() const { return m_first; }

  // FAT entry of a heap cluster; 0 (free) when it cannot be read.
  uint32_t NextCluster(uint32_t cluster);
  // Reads the allocation bitmap and the up-case table named by the root
  // folder's entries (each optional: a volume without them is still read).
  void LoadRootMetadata(const uint8_t* rootEntries, size_t bytes);
  bool HasBitmap() const { return !m_bitmap.empty(); }
  // True when the bitmap marks the cluster in use (false without a bitmap).
  bool IsClusterInUse(uint32_t cluster) const;
  size_t UpCaseSize() const { return m_upcase.size(); }

  // Heap clusters of a chain from first on, at most maxClusters of them;
  // stops at the end mark, a cluster out of the heap or one met before.
  std::vector<uint32_t> FollowChain(uint32_t first, uint64_t maxClusters);
  // The runs (in clusters from cluster 2) that hold the file's first length
  // bytes; runs past validLength are sparse (read as zeros).
  ExfatRunSource BuildRuns(uint32_t first, uint64_t length, uint64_t validLength, bool noFatChain, bool deleted,
                           std::vector<DATA_RUN>* runs);
  // A folder's content: its runs read into out, at most maxBytes. Sectors
  // that do not read are zeros there, and counted.
  bool ReadRuns(const std::vector<DATA_RUN>& runs, uint64_t maxBytes, std::vector<uint8_t>* out);
  // A deleted folder's runs (from BuildRuns) lengthened over the clusters
  // after its last one that are free and hold only folder entries, up to
  // maxBytes in all: a folder shrunk before it was deleted, or whose length
  // was cut, keeps the entries it held there. It stops at a cluster in
  // folderStarts (where another folder begins), and adds the first clusters
  // of the folders named in what it takes. Needs the bitmap.
  void ExtendDeletedFolder(std::vector<DATA_RUN>* runs, uint64_t maxBytes, std::set<uint32_t>* folderStarts);
  // A deleted folder whose chain was freed, grown while its files were
  // written: its first cluster, then the free clusters after it (up to 4096
  // clusters past its length) that hold only folder entries and begin no
  // folder of folderStarts, the files' clusters between them stepped over, as
  // many as its length takes. Needs the bitmap; false when it takes none after the first.
  bool GatherDeletedFolder(uint32_t first, uint64_t length, std::set<uint32_t>* folderStarts,
                           std::vector<DATA_RUN>* runs);
  // Sectors of the FAT (from its first) and of folders read so far that did not read.
  const CSectorRangeList& UnreadableFatSectors() const { return m_unreadableFatSectors; }
  uint64_t UnreadableFolderSectors() const { return m_unreadableFolderSectors; }

 private:
  bool ReadFatChunk(uint64_t chunk);
  IStorageDevice* m_device;
  uint64_t m_first;
  ExfatGeometry m_g;
  std::map<uint64_t, std::vector<uint8_t>> m_fatChunks;
  std::vector<uint8_t> m_bitmap;
  std::vector<uint16_t> m_upcase;
  CSectorRangeList m_unreadableFatSectors;
  uint64_t m_unreadableFolderSectors = 0;
};
