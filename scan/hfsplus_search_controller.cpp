// The HFS+ collector of the whole-disk scan: volume headers and their copies
// at the volumes' ends propose volumes, the catalog's header node confirms them.
#include <map>
#include <string>
#include <new>

#include "filesystem/file_node.h"
#include "filesystem/hfsplus/hfsplus_btree.h"
#include "filesystem/hfsplus/hfsplus_tree_builder.h"
#include "scan/file_system_collectors.h"
#include "scan/found_volume.h"
#include "scan/sector_prefetch.h"
#include "storage/hfsplus_volume_header.h"
#include "storage/partition_device.h"

namespace {

// The catalog's node 0 is a B-tree header node.
bool HasCatalog(IStorageDevice* disk, uint64_t start, const HfsPlusVolumeHeader& h) {
  std::vector<uint8_t> node(kSectorSize);
  const uint64_t s = start + uint64_t(h.catalogFile.extents[0].startBlock) * h.SectorsPerBlock();
  HfsBTreeHeader bh;
  return disk->ReadSectors(node.data(), s, 1) && ParseHfsBTreeHeader(node.data(), node.size(), &bh);
}

class CHfsPlusSearchController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDevice* device) override { m_device = device; }
  void SetBlockSectors(uint32_t) override {}
  void BeginSearch() override {}
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats*) override {
    if (!m_device) return TRUE;
    CStorageDeviceWithCache* cache = dynamic_cast<CStorageDeviceWithCache*>(m_device);
    const uint8_t* block = cache ? cache->PeekLoadedSectors(first, count) : nullptr;
    for (uint64_t s = first; s < first + count; ++s) {
      const uint8_t* sector = block ? block + (s - first) * kSectorSize : nullptr;
      PrefetchSectorAhead(block, s - first, count, kFirstLine);
      if (!sector) {
        if (!m_device->ReadSectors(m_sector, s, 1)) continue;
        sector = m_sector;
      }
      // "H+" version 4 or "HX" version 5 begins the sector.
      if (!((sector[0] == 'H' && sector[1] == '+' && sector[2] == 0 && sector[3] == 4) ||
            (sector[0] == 'H' && sector[1] == 'X' && sector[2] == 0 && sector[3] == 5)))
        continue;
      AnalyzeHeader(s, sector);
    }
    return TRUE;
  }
  // A zero sector begins no volume header, and nothing runs on between sectors.
  void AnalyzeZeroBlocks(uint64_t, uint64_t, uint32_t, SearchStats*) override {}
  void EndSearch() override {
    for (auto& kv : m_candidates) kv.second.confirmed = m_device && HasCatalog(m_device, kv.first, kv.second.header);
  }
  void CollectPartitions(SearchedPartitionList& list) override {
    list.reserve(list.size() + m_candidates.size());  // a record made is always held
    for (const auto& kv : m_candidates) {
      const Candidate& c = kv.second;
      if (!c.confirmed) continue;
      CSearchedPartitionInfo* r =
          NewFoundVolumeRecord(FS_HFSPLUS, kv.first, c.header.VolumeSectors(), c.header.SectorsPerBlock());
      if (!r) continue;
      r->m_u64FilesMatch = c.header.fileCount;
      r->m_u64FoldersMatch = c.header.folderCount;
      // As the FAT collector weighs a boot sector and its backup.
      r->m_u64Weight = c.primary && c.copy ? 100 : 80;
      list.push_back(r);
    }
  }
  void SetResultTarget(CRawFileInfoContainer*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return SEARCH_CONTROLLER_HFSPLUS; }
  CFileSystemNode* BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk, int partitionIndex,
                                   IDIRBuildCallback* callback) override {
    if (!partition || !disk || partition->m_nFileSystemType != FS_HFSPLUS) return nullptr;
    uint64_t start = 0, sectors = 0;
    if (!FoundVolumeWindow(*partition, disk, &start, &sectors)) return nullptr;
    CBasicPartitionDevice window(disk, start, sectors);
    HfsPlusRecognition rec = RecognizeHfsPlus(&window, 0);
    if (!rec.found) return nullptr;
    CFileSystemNode* root = BuildHfsPlusFileTreeWith(&window, rec.offsetSectors, rec.header, callback, TRUE);
    if (!root) return nullptr;
    // The tree reads the disk itself.
    root->SetFileSystemInfo(start + rec.offsetSectors, static_cast<int>(rec.header.SectorsPerBlock()));
    NameFoundVolumeRoot(root, partitionIndex, "HFS+");
    return root;
  }
  BOOL AcceptsFileSystemType(int fsType) override { return CollectorBuildsKind(SEARCH_CONTROLLER_HFSPLUS, fsType); }

 private:
  struct Candidate {
    HfsPlusVolumeHeader header;
    bool primary = false, copy = false, confirmed = false;
  };
  void AnalyzeHeader(uint64_t s, const uint8_t* sector) {
    HfsPlusVolumeHeader h;
    if (!ParseHfsPlusVolumeHeader(sector, &h)) return;
    // The header of a volume two sectors before, or the copy at the end of one.
    if (s >= 2) {
      Candidate& c = m_candidates[s - 2];
      c.header = h;
      c.primary = true;
    }
    const uint64_t vs = h.VolumeSectors();
    if (s + 2 >= vs && s + 2 - vs != s - 2) {
      Candidate& c = m_candidates[s + 2 - vs];
      if (!c.primary) c.header = h;
      c.copy = true;
    }
  }
  IStorageDevice* m_device = nullptr;
  uint8_t m_sector[kSectorSize];
  std::map<uint64_t, Candidate> m_candidates;
};

IFileSystemSearchController* NewHfsPlusCollector() { return new (std::nothrow) CHfsPlusSearchController; }

// The quick search's recogniser: reads the volume header two sectors into the
// candidate itself (the sector handed in is the boot blocks').
class CPartitionHfsPlusSearchController : public IPartitionFileSystemSearchController {
 public:
  BOOL RecognizePartition(const uint8_t*, uint64_t candidate, LOST_PARTITION_INFO* info) override {
    if (!m_pDisk || !info) return FALSE;
    HfsPlusRecognition r = RecognizeHfsPlus(m_pDisk, candidate);
    if (!r.found || !HasCatalog(m_pDisk, candidate + r.offsetSectors, r.header)) return FALSE;
    const uint64_t count =
        LostPartitionSectorCount(r.wrapped ? 0 : r.header.VolumeSectors(), candidate, m_pDisk->GetTotalSectors());
    return TakeLostVolume(m_pDisk, candidate, count, FS_HFSPLUS,
                          ReadHfsPlusVolumeName(m_pDisk, candidate + r.offsetSectors, r.header), info);
  }
};

}  // namespace

IPartitionFileSystemSearchController* NewLostRecognizer_Hfsplus() {
  return new (std::nothrow) CPartitionHfsPlusSearchController;
}

const CollectorFamily kCollector_Hfsplus = {SEARCH_CONTROLLER_HFSPLUS, &NewHfsPlusCollector};
