// The APFS collector of the whole-disk scan: a container superblock ("NXSB",
// its checksum valid) at a block's start proposes a container there; opening
// it (the newest checkpoint and its object map) confirms it. A copy of the
// superblock in a checkpoint area that opens nothing where it lies proposes
// the start it names (a container whose block 0 is damaged).
#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "filesystem/apfs/apfs_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/found_raw_pass.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "scan/ext_carve.h"
#include "scan/raw_analyser.h"
#include "scan/raw_file_info_container.h"
#include "scan/file_system_collectors.h"
#include "scan/found_volume.h"
#include "scan/sector_prefetch.h"
#include "storage/apfs_container.h"
#include "storage/le_bytes.h"
#include "storage/partition_device.h"

namespace {

struct ApfsFound {
  bool ok = false;
  uint64_t sectors = 0;
  uint32_t spb = 0;
  size_t volumes = 0;
  bool checkpointAgrees = false;  // a checkpoint copy as new as block 0 holds
  std::string label;
};

// copySector: where a checkpoint's copy of its superblock was seen, or 0.
ApfsFound OpenAt(IStorageDevice* disk, uint64_t start, uint64_t copySector = 0) {
  ApfsFound f;
  ApfsContainer c(disk, start);
  if (copySector > start) c.HintCheckpointCopy((copySector - start) / (kApfsMinBlockSize / kSectorSize));
  if (!c.Open()) return f;
  const std::vector<ApfsVolumeSuperblock> volumes = c.Volumes(c.Super());
  if (volumes.empty()) return f;
  f.ok = true;
  f.sectors = c.Super().VolumeSectors();
  f.spb = c.BlockSize() / kSectorSize;
  f.volumes = volumes.size();
  f.checkpointAgrees = !c.BlockZeroDamaged() && (c.Checkpoints().size() > 1 || c.FromCheckpointArea());
  f.label = ApfsVolumeListText(volumes);
  return f;
}

// "NXSB" at byte 32 and the container type at 24 of a sector that may open a block.
bool LooksLikeContainer(const uint8_t* s) {
  return lebytes::Le32(s + 32) == kApfsContainerMagic && (lebytes::Le32(s + 24) & 0xFFFF) == kApfsObjContainer &&
         lebytes::Le64(s + 8) == 1;
}

class CApfsSearchController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDevice* device) override { m_device = device; }
  void SetBlockSectors(uint32_t) override {}
  void BeginSearch() override {}
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats*) override {
    if (!m_device) return TRUE;
    CStorageDeviceWithCache* cache = dynamic_cast<CStorageDeviceWithCache*>(m_device);
    const uint8_t* block = cache ? cache->PeekLoadedSectors(first, count) : nullptr;
    // Containers start on 4 KiB boundaries of the disk.
    for (uint64_t s = (first + 7) / 8 * 8; s < first + count; s += 8) {
      const uint8_t* sector = block ? block + (s - first) * kSectorSize : nullptr;
      PrefetchSectorAhead(block, s - first + 8, count, kFirstLine);
      if (!sector) {
        if (!m_device->ReadSectors(m_sector, s, 1)) continue;
        sector = m_sector;
      }
      // Block 0 names its own block count; the copies in the checkpoint area are not starts.
      if (LooksLikeContainer(sector) && lebytes::Le64(sector + 40)) m_candidates[s];
    }
    return TRUE;
  }
  // A zero sector holds no container's magic, and nothing runs on between sectors.
  void AnalyzeZeroBlocks(uint64_t, uint64_t, uint32_t, SearchStats*) override {}
  void EndSearch() override {
    for (auto& kv : m_candidates) kv.second = m_device ? OpenAt(m_device, kv.first) : ApfsFound();
    // A copy that opens nothing where it lies may be a container's whose block 0 is damaged: its start
    // is worked out from the copy.
    std::map<uint64_t, ApfsFound> fromCopies;
    for (auto& kv : m_candidates) {
      uint64_t start = 0;
      if (kv.second.ok || !m_device || !ApfsStartOfCheckpointCopy(m_device, kv.first, &start)) continue;
      if (m_candidates.count(start) || fromCopies.count(start)) continue;
      fromCopies[start] = OpenAt(m_device, start, kv.first);
    }
    m_candidates.insert(fromCopies.begin(), fromCopies.end());
    // A checkpoint copy opens as a container of its own only at the wrong start: one inside
    // a confirmed container is dropped.
    uint64_t end = 0;
    for (auto& kv : m_candidates) {
      if (!kv.second.ok) continue;
      if (kv.first < end) {
        kv.second.ok = false;
        continue;
      }
      end = kv.first + kv.second.sectors;
    }
  }
  void CollectPartitions(SearchedPartitionList& list) override {
    list.reserve(list.size() + m_candidates.size());  // a record made is always held
    for (const auto& kv : m_candidates) {
      const ApfsFound& c = kv.second;
      if (!c.ok) continue;
      CSearchedPartitionInfo* r = NewFoundVolumeRecord(FS_APFS, kv.first, c.sectors, c.spb);
      if (!r) continue;
      r->m_u64FoldersMatch = c.volumes;
      // As the FAT collector weighs a boot sector and its backup.
      r->m_u64Weight = c.checkpointAgrees ? 100 : 80;
      list.push_back(r);
    }
  }
  void SetResultTarget(CRawFileInfoContainer* container) override { m_pContainer = container; }
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return SEARCH_CONTROLLER_APFS; }
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                   IDIRBuildCallback* callback) override {
    if (!partition || !disk || partition->m_nFileSystemType != FS_APFS) return nullptr;
    uint64_t start = 0, sectors = 0;
    if (!FoundVolumeWindow(*partition, disk, &start, &sectors)) return nullptr;
    CBasicPartitionDevice window(disk, start, sectors);
    CFileSystemNode* root = BuildApfsFileTreeOn(&window, callback, TRUE);
    if (!root) return nullptr;
    // The tree reads the disk itself.
    uint64_t s0 = 0;
    int spc = 0;
    root->GetFileSystemInfo(&s0, &spc);
    root->SetFileSystemInfo(start, spc);
    NameFoundVolumeRoot(root, partitionIndex, "APFS");
    // No carved files beside a listing that ran out of memory, nor when there is no room for them.
    try {
      if (!root->m_outOfMemory) AddFreeSpaceRawTree(root, disk, start, callback);
    } catch (const std::bad_alloc&) {
      LogInfo("APFS: no memory to look for carved files in the free space.");
    }
    return root;
  }
  BOOL AcceptsFileSystemType(int fsType) override { return CollectorBuildsKind(SEARCH_CONTROLLER_APFS, fsType); }

 private:
  // The carved files that start in blocks neither the space manager nor a
  // file of the tree uses, each sized on the free blocks from its start (the
  // blocks in use between them stepped over), as inside ext volumes.
  void AddFreeSpaceRawTree(CFileSystemNode* root, IStorageDevice* disk, uint64_t start, IDIRBuildCallback* callback) {
    if (!m_pContainer) return;
    RawExtVolume volume;
    if (!ReadRawApfsVolume(disk, start, &volume)) return;
    ApfsContainer c(disk, start);
    ApfsAllocation alloc;
    if (!c.Open() || !alloc.Load(c, c.Super())) return;
    const uint64_t blocks = std::min<uint64_t>(alloc.Blocks(), volume.u64BlockCount);
    ClusterBitVector used(static_cast<size_t>(blocks));
    for (uint64_t b = 0; b < blocks; ++b) used[static_cast<size_t>(b)] = alloc.InUse(b);
    ClusterMarkContext marks;
    marks.pBits = &used;
    marks.u64StartSector = start;
    marks.bySectorsPerCluster = static_cast<uint8_t>(volume.dwSectorsPerBlock);
    marks.u64ClusterCount = blocks;
    MarkTreeClusters(root, marks);
    FoundRawHits raw;
    // An iterator of this build's own: trees of other partitions may be built at the same time.
    ListIterator<CRawFileInfo*> hits(&m_pContainer->Hits());
    raw.hits = &hits;
    raw.catalog = GetRawFileCatalog();
    CFileSystemNode* carved =
        BuildUnusedClustersRawTree(disk, raw, &used, start, volume.dwSectorsPerBlock, blocks, callback, &volume);
    if (carved) root->AddChild(carved);
  }

  CRawFileInfoContainer* m_pContainer = nullptr;
  IStorageDevice* m_device = nullptr;
  uint8_t m_sector[kSectorSize];
  std::map<uint64_t, ApfsFound> m_candidates;
};

IFileSystemSearchController* NewApfsCollector() { return new (std::nothrow) CApfsSearchController; }

// The quick search's recogniser: the container at the candidate sector.
class CPartitionApfsSearchController : public IPartitionFileSystemSearchController {
 public:
  BOOL RecognizePartition(const uint8_t*, uint64_t candidate, LOST_PARTITION_INFO* info) override {
    if (!m_pDisk || !info) return FALSE;
    const ApfsFound f = OpenAt(m_pDisk, candidate);
    if (!f.ok) return FALSE;
    const uint64_t count = LostPartitionSectorCount(f.sectors, candidate, m_pDisk->GetTotalSectors());
    return TakeLostVolume(m_pDisk, candidate, count, FS_APFS, f.label, info);
  }
};

}  // namespace

IPartitionFileSystemSearchController* NewLostRecognizer_Apfs() {
  return new (std::nothrow) CPartitionApfsSearchController;
}

const CollectorFamily kCollector_Apfs = {SEARCH_CONTROLLER_APFS, &NewApfsCollector};
