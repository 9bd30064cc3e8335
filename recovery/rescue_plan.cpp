#include "recovery/rescue_plan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filesystem/data_run_list.h"
#include "filesystem/exfat/exfat_volume.h"
#include "filesystem/fat/fat_dir.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/mapping_pairs.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "storage/exfat_boot_sector.h"
#include "storage/fat_boot_sector.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/partition_device.h"
#include "storage/partition_table.h"

namespace {

// A bitmap or table larger than this is not read (a volume of some TiB).
const uint64_t kMostTableBytes = 256ull << 20;

struct Collector {
  uint64_t base = 0, limit = 0;  // the volume on the disk, in sectors
  std::vector<RescueSpan>* meta;
  std::vector<RescueSpan>* data;
  void Add(std::vector<RescueSpan>* to, uint64_t first, uint64_t count) {
    if (first >= limit || count == 0) return;
    count = std::min(count, limit - first);
    if (!to->empty() && to->back().first + to->back().count == base + first)
      to->back().count += count;
    else
      to->push_back(RescueSpan{base + first, count});
  }
};

bool ReadBytes(IStorageDevice* d, uint64_t sector, uint64_t count, std::vector<uint8_t>* out) {
  out->assign(static_cast<size_t>(count * kSectorSize), 0);
  return count == 0 || d->ReadSectors(out->data(), sector, count);
}

// Clusters of one bitmap, one bit each from bit 0 = cluster first, as runs.
void AddBitmapRuns(const std::vector<uint8_t>& bits, uint64_t clusters, uint64_t firstCluster, uint64_t sectorAt0,
                   uint64_t sectorsPerCluster, Collector* c) {
  clusters = std::min<uint64_t>(clusters, static_cast<uint64_t>(bits.size()) * 8);
  uint64_t i = 0;
  while (i < clusters) {
    if (!(bits[i / 8] >> (i % 8) & 1)) {
      ++i;
      continue;
    }
    const uint64_t from = i;
    while (i < clusters && (bits[i / 8] >> (i % 8) & 1)) ++i;
    c->Add(c->data, sectorAt0 + (firstCluster + from) * sectorsPerCluster, (i - from) * sectorsPerCluster);
  }
}

// The non-resident $DATA runs (in clusters) of an MFT record; false when it has none.
bool NtfsDataRuns(std::vector<uint8_t>* record, int length, std::vector<MappingPairRun>* runs) {
  if (!ApplyNtfsFixups(record->data(), length) || !CheckNtfsFileRecordHeader(record->data(), length)) return false;
  const uint8_t* a = FindNtfsAttribute(record->data(), NTFS_ATTR_DATA, 0, length);
  if (!a || IsNtfsAttributeResident(a)) return false;
  int n = 0;
  const uint8_t* pairs = GetNtfsMappingPairs(a, &n);
  if (!pairs) return false;
  MappingPairsDecoder decoder(pairs, static_cast<size_t>(n), GetNtfsLowestVcn(a), kMpRejectZeroLength);
  MappingPairRun run;
  while (decoder.Next(&run) == MP_MORE) runs->push_back(run);
  return !runs->empty();
}

void NtfsAreas(IStorageDevice* d, Collector* c) {
  std::vector<uint8_t> boot;
  CNTFSDBR dbr;
  if (!ReadBytes(d, 0, 1, &boot) || !dbr.Assign(boot.data())) return;
  const uint64_t spc = dbr.GetSectorsPerCluster();
  const int recordBytes = dbr.GetFileRecordSize();
  if (spc == 0 || !IsUsableNtfsFileRecordSize(recordBytes)) return;
  const uint64_t recordSectors = static_cast<uint64_t>(recordBytes) / kSectorSize;
  c->Add(c->meta, 0, 16);  // the boot sector and its code
  c->Add(c->meta, dbr.GetMftMirrLcn() * spc, std::max<uint64_t>(spc, 4 * recordSectors));
  std::vector<uint8_t> record;
  std::vector<MappingPairRun> mft;
  if (!ReadBytes(d, dbr.GetMftLcn() * spc, recordSectors, &record) || !NtfsDataRuns(&record, recordBytes, &mft)) {
    c->Add(c->meta, dbr.GetMftLcn() * spc, 16 * recordSectors);  // at least the system files' records
    return;
  }
  for (const MappingPairRun& r : mft)
    if (r.lcn != kSparseRunStart) c->Add(c->meta, r.lcn * spc, r.length * spc);
  // $Bitmap is record 6: its place in the MFT's runs.
  const uint64_t at = 6 * static_cast<uint64_t>(recordBytes) / kSectorSize;  // sectors into the MFT
  uint64_t bitmapRecord = ~0ull;
  for (const MappingPairRun& r : mft)
    if (r.lcn != kSparseRunStart && at >= r.vcn * spc && at < (r.vcn + r.length) * spc)
      bitmapRecord = r.lcn * spc + (at - r.vcn * spc);
  std::vector<MappingPairRun> bitmap;
  if (bitmapRecord == ~0ull || !ReadBytes(d, bitmapRecord, recordSectors, &record) ||
      !NtfsDataRuns(&record, recordBytes, &bitmap))
    return;
  const uint64_t clusters = dbr.GetTotalSectors() / spc;
  if ((clusters + 7) / 8 > kMostTableBytes) return;
  std::vector<uint8_t> bits, part;
  for (const MappingPairRun& r : bitmap) {
    if (r.lcn == kSparseRunStart) break;
    c->Add(c->meta, r.lcn * spc, r.length * spc);
    if (bits.size() >= (clusters + 7) / 8 || r.length * spc * kSectorSize > kMostTableBytes) continue;
    // A bitmap cluster that does not read marks nothing (its bytes read as zeros).
    ReadBytes(d, r.lcn * spc, r.length * spc, &part);
    bits.insert(bits.end(), part.begin(), part.end());
  }
  AddBitmapRuns(bits, clusters, 0, 0, spc, c);
}

const uint64_t kNoFatEntry = ~0ull;  // past the end of the table read

// Cluster n's entry in a FAT read whole.
uint64_t FatEntry(const FatBootSector& b, const std::vector<uint8_t>& fat, uint64_t n) {
  if (b.IsFat12()) {
    const uint64_t at = n * 3 / 2;
    if (at + 1 >= fat.size()) return kNoFatEntry;
    const uint32_t e = FatLe16(fat.data() + at);
    return (n & 1) ? e >> 4 : e & 0xFFF;
  }
  if (b.IsFat16()) return n * 2 + 1 >= fat.size() ? kNoFatEntry : FatLe16(fat.data() + n * 2);
  return n * 4 + 3 >= fat.size() ? kNoFatEntry : FatLe32(fat.data() + n * 4) & 0x0FFFFFFF;
}

void FatAreas(IStorageDevice* d, Collector* c) {
  std::vector<uint8_t> boot;
  if (!ReadBytes(d, 0, 1, &boot)) return;
  FatBootSector b;
  b.Attach(boot.data());
  if (!b.IsFat() || b.GetSectorsPerCluster() == 0) return;
  const uint64_t fatFirst = b.GetReservedSectorCount(), fatSectors = b.GetFatSize();
  const uint64_t rootSectors = (static_cast<uint64_t>(b.GetRootEntryCount()) * 32 + kSectorSize - 1) / kSectorSize;
  const uint64_t dataFirst = fatFirst + b.GetFatCount() * fatSectors + rootSectors;
  const uint64_t spc = b.GetSectorsPerCluster();
  c->Add(c->meta, 0, dataFirst);  // reserved sectors, every FAT, the FAT12/16 root folder
  if (b.GetTotalSectors() <= dataFirst || fatSectors * kSectorSize > kMostTableBytes) return;
  const uint64_t clusters = (b.GetTotalSectors() - dataFirst) / spc;
  std::vector<uint8_t> fat;
  ReadBytes(d, fatFirst, fatSectors, &fat);  // what does not read marks nothing
  std::vector<uint8_t> bits((clusters + 7) / 8);
  for (uint64_t i = 0; i < clusters; ++i) {
    const uint64_t e = FatEntry(b, fat, i + 2);
    if (e == kNoFatEntry) break;
    if (e != 0) bits[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  }
  if (b.IsFat32()) {
    // The root folder's chain is metadata too: the volume is listed from it.
    // A chain that loops ends after as many steps as there are clusters.
    uint64_t n = b.GetRootCluster();
    std::vector<RescueSpan> root;
    for (uint64_t steps = 0; n >= 2 && n - 2 < clusters && steps < clusters; ++steps) {
      root.push_back(RescueSpan{dataFirst + (n - 2) * spc, spc});
      bits[(n - 2) / 8] &= static_cast<uint8_t>(~(1 << ((n - 2) % 8)));
      n = FatEntry(b, fat, n);
    }
    for (const RescueSpan& r : MergeRescueSpans(root)) c->Add(c->meta, r.first, r.count);
  }
  AddBitmapRuns(bits, clusters, 0, dataFirst, spc, c);
}

void ExfatAreas(IStorageDevice* d, Collector* c) {
  std::vector<uint8_t> boot;
  ExfatGeometry g;
  if (!ReadBytes(d, 0, 1, &boot) || !ParseExfatBootSector(boot.data(), &g) || g.sectorsPerCluster == 0) return;
  c->Add(c->meta, 0, g.heapFirstSector);  // both boot regions and the FATs
  if (!g.IsHeapCluster(g.rootCluster)) return;
  std::vector<uint8_t> root;
  if (!ReadBytes(d, g.ClusterSector(g.rootCluster), g.sectorsPerCluster, &root)) return;
  c->Add(c->meta, g.ClusterSector(g.rootCluster), g.sectorsPerCluster);
  // The bitmap and the up-case table the root folder names are metadata too.
  for (size_t off = 0; off + kExfatEntrySize <= root.size() && root[off] != 0; off += kExfatEntrySize) {
    const uint8_t* e = root.data() + off;
    if (e[0] != kExfatTypeBitmap && e[0] != kExfatTypeUpcase) continue;
    const uint32_t first = FatLe32(e + 20);
    const uint64_t bytes = ExfatLe64(e + 24);
    if (g.IsHeapCluster(first) && bytes <= kMostTableBytes)
      c->Add(c->meta, g.ClusterSector(first),
             (bytes + g.ClusterBytes() - 1) / g.ClusterBytes() * g.sectorsPerCluster);
  }
  ExfatVolume volume(d, 0, g);
  volume.LoadRootMetadata(root.data(), root.size());
  if (!volume.HasBitmap()) return;
  std::vector<uint8_t> bits((static_cast<size_t>(g.clusterCount) + 7) / 8);
  for (uint64_t i = 0; i < g.clusterCount; ++i)
    if (volume.IsClusterInUse(static_cast<uint32_t>(i + 2))) bits[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  AddBitmapRuns(bits, g.clusterCount, 0, g.heapFirstSector, g.sectorsPerCluster, c);
}

void Ext2Areas(IStorageDevice* d, Collector* c) {
  std::unique_ptr<CExt2FileSystem> fs;
  // The primary superblock and its descriptors when they hold (a backup's
  // descriptors keep the flags of when it was written), else a backup.
  try {
    fs.reset(new CExt2FileSystem(d, 2));
  } catch (const std::exception&) {
    try {
      fs.reset(CExt2FileSystem::OpenWithBackups(d, 0));
    } catch (const std::exception&) {
      return;
    }
  }
  const uint64_t spb = fs->GetSectorsPerBlock();
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  const uint32_t groups = fs->GetGroupCount();
  if (spb == 0) return;
  // A volume cut short (or a superblock that claims more) is read only as far as the device goes.
  const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(sb.BlocksCount(), d->GetTotalSectors() / spb));
  // The boot block, the superblock and the group descriptors up to the first group's bitmap.
  const uint32_t firstBitmap = groups ? fs->GetBlockBitmapBlock(0) : 0;
  c->Add(c->meta, 0, (firstBitmap > 0 && firstBitmap < blocks ? firstBitmap : sb.FirstDataBlock() + 1) * spb);
  // Each group that keeps a copy of the superblock keeps the descriptors
  // (and the blocks reserved for them) after it; a group whose bitmap was
  // never written marks none of it.
  const uint64_t descBytes = sb.GroupDescSize() ? sb.GroupDescSize() : kExt2GroupDescSize;
  const uint64_t blockBytes = spb * kSectorSize;
  const bool metaBg = (sb.FeatureIncompat() & kExt2IncompatMetaBg) != 0;
  const uint64_t copyBlocks =
      1 + (metaBg ? 0 : (groups * descBytes + blockBytes - 1) / blockBytes + Ext2Le16(sb.Bytes() + 206));
  auto hasCopy = [&](uint32_t g) {
    if (g <= 1 || !(sb.FeatureRoCompat() & 1)) return true;  // sparse_super keeps them in 0, 1 and powers of 3, 5, 7
    for (uint32_t base : {3u, 5u, 7u}) {
      uint64_t p = base;
      while (p < g) p *= base;
      if (p == g) return true;
    }
    return false;
  };
  for (uint32_t g = 0; g < groups; ++g) {
    const uint64_t start = sb.FirstDataBlock() + static_cast<uint64_t>(g) * sb.BlocksPerGroup();
    if (hasCopy(g)) c->Add(c->meta, start * spb, copyBlocks * spb);
    const uint32_t bitmap = fs->GetBlockBitmapBlock(g), table = fs->GetInodeTableBlock(g);
    if (bitmap > 0 && bitmap < blocks) c->Add(c->meta, bitmap * spb, spb);
    if (table > 0 && table < blocks) c->Add(c->meta, table * spb, uint64_t(fs->GetInodeTableBlocks()) * spb);
  }
  std::vector<uint8_t> bits((static_cast<size_t>(blocks) + 7) / 8);
  for (uint32_t b = sb.FirstDataBlock(); b < blocks; ++b)
    if (fs->IsBlockMarkedInUse(b) == 1) bits[b / 8] |= static_cast<uint8_t>(1 << (b % 8));
  AddBitmapRuns(bits, blocks, 0, 0, spb, c);
}

}  // namespace

uint64_t RescueUsedAreas::SectorCount() const {
  uint64_t n = 0;
  for (const RescueSpan& s : metadata) n += s.count;
  for (const RescueSpan& s : data) n += s.count;
  return n;
}

std::vector<RescueSpan> MergeRescueSpans(std::vector<RescueSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const RescueSpan& a, const RescueSpan& b) { return a.first < b.first; });
  std::vector<RescueSpan> out;
  for (const RescueSpan& s : spans) {
    if (s.count == 0) continue;
    if (!out.empty() && s.first <= out.back().first + out.back().count) {
      out.back().count = std::max(out.back().first + out.back().count, s.first + s.count) - out.back().first;
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::vector<RescueSpan> SubtractRescueSpans(const std::vector<RescueSpan>& a, const std::vector<RescueSpan>& b) {
  std::vector<RescueSpan> out;
  size_t j = 0;
  for (const RescueSpan& s : a) {
    uint64_t from = s.first;
    const uint64_t end = s.first + s.count;
    while (j < b.size() && b[j].first + b[j].count <= from) ++j;
    for (size_t k = j; k < b.size() && b[k].first < end && from < end; ++k) {
      if (b[k].first > from) out.push_back(RescueSpan{from, b[k].first - from});
      from = std::max(from, b[k].first + b[k].count);
    }
    if (from < end) out.push_back(RescueSpan{from, end - from});
  }
  return out;
}

RescueUsedAreas FindRescueUsedAreas(IStorageDevice* disk) {
  RescueUsedAreas areas;
  BasicPartitionList partitions;
  EnumerateDiskPartitions(disk, &partitions);
  for (BASIC_PARTITION_RECORD* p : partitions) {
    Collector c;
    c.base = p->llStartSector;
    c.limit = p->llSectorCount;
    std::vector<RescueSpan> meta, data;
    c.meta = &meta;
    c.data = &data;
    IStorageDevice* volume = p->pDevice;
    switch (p->fsType) {
      case FS_NTFS: NtfsAreas(volume, &c); break;
      case FS_FAT12:
      case FS_FAT16:
      case FS_FAT32: FatAreas(volume, &c); break;
      case FS_EXFAT: ExfatAreas(volume, &c); break;
      case FS_EXT2:
      case FS_EXT3:
      case FS_EXT4: Ext2Areas(volume, &c); break;
      default: break;
    }
    areas.metadata.insert(areas.metadata.end(), meta.begin(), meta.end());
    areas.data.insert(areas.data.end(), data.begin(), data.end());
  }
  FreeBasicPartitionList(&partitions, true);
  areas.metadata = MergeRescueSpans(areas.metadata);
  areas.data = SubtractRescueSpans(MergeRescueSpans(areas.data), areas.metadata);
  return areas;
}

namespace {

// The runs of one node in sectors of the device; a file's are read only as
// far as its size (uncompressed), a folder's whole.
void AddNodeRuns(CFileNode* node, bool folder, std::vector<RescueSpan>* out) {
  IFileProperties* props = node->m_properties;
  uint64_t start = 0;
  int spcValue = 0;
  if (!props || !node->GetFileSystemInfo(&start, &spcValue)) return;
  const uint16_t attributes = props->GetAttributes();
  IDataRunList* runs = props->GetDataRunList();
  if (!runs) return;
  if (runs->IsResident()) {  // in its file record, which the metadata holds
    delete runs;
    return;
  }
  const uint64_t spc = spcValue > 0 ? static_cast<uint64_t>(spcValue) : 1;
  const bool zeroHoles = (attributes & FILE_ATTR_EXT2_ZERO_HOLES) != 0;
  const bool clip = !folder && !(attributes & FILE_ATTR_COMPRESSED);
  uint64_t left = (props->GetSize() + kSectorSize - 1) / kSectorSize;
  for (DATA_RUN* r = runs->GetFirstRun(); r && (!clip || left > 0); r = runs->GetNextRun()) {
    uint64_t sectors = r->count > UINT64_MAX / spc ? UINT64_MAX : r->count * spc;
    if (clip) {
      sectors = std::min(sectors, left);
      left -= sectors;
    }
    if (r->start == kSparseRunStart || (zeroHoles && r->start == 0) || sectors == 0) continue;
    if (r->start > (UINT64_MAX - start) / spc) continue;
    const uint64_t first = start + r->start * spc;
    out->push_back(RescueSpan{first, std::min(sectors, UINT64_MAX - first)});
  }
  delete runs;
}

// The FAT of the volume at sector 0 of a device, for following folder chains.
struct FatFolders {
  IStorageDevice* device = nullptr;
  bool tried = false, ok = false;
  std::vector<uint8_t> boot, fat;
  FatBootSector b;
  uint64_t dataFirst = 0, clusters = 0, spc = 0;
  bool Load(uint64_t startSector) {
    if (tried) return ok && dataFirst == startSector;
    tried = true;
    if (!device || !ReadBytes(device, 0, 1, &boot)) return false;
    b.Attach(boot.data());
    if (!b.IsFat() || b.GetSectorsPerCluster() == 0) return false;
    const uint64_t fatFirst = b.GetReservedSectorCount(), fatSectors = b.GetFatSize();
    const uint64_t rootSectors = (static_cast<uint64_t>(b.GetRootEntryCount()) * 32 + kSectorSize - 1) / kSectorSize;
    dataFirst = fatFirst + b.GetFatCount() * fatSectors + rootSectors;
    spc = b.GetSectorsPerCluster();
    if (b.GetTotalSectors() <= dataFirst || fatSectors * kSectorSize > kMostTableBytes) return false;
    clusters = (b.GetTotalSectors() - dataFirst) / spc;
    ok = ReadBytes(device, fatFirst, fatSectors, &fat);
    return ok && dataFirst == startSector;
  }
  // Whether a free cluster after a deleted folder's last one holds folder
  // entries only: the listing goes on over such clusters.
  bool HoldsEntries(uint64_t n, std::vector<uint8_t>* scratch) {
    if (FatEntry(b, fat, n) != 0 || !ReadBytes(device, dataFirst + (n - 2) * spc, spc, scratch)) return false;
    return HoldsFolderEntriesOnly(scratch->data(), scratch->size());
  }
  // The folder's clusters as its listing reads them: its chain, or for a
  // deleted folder (its chain freed) the clusters that go on with it.
  void AddFolder(uint64_t first, bool deleted, std::vector<RescueSpan>* out) {
    std::vector<uint8_t> scratch;
    uint64_t n = first;
    for (uint64_t steps = 0; n >= 2 && n - 2 < clusters && steps < clusters; ++steps) {
      out->push_back(RescueSpan{dataFirst + (n - 2) * spc, spc});
      const uint64_t next = FatEntry(b, fat, n);
      if (deleted && next == 0)
        n = HoldsEntries(n + 1, &scratch) ? n + 1 : 0;
      else
        n = next;
    }
  }
};

}  // namespace

std::vector<RescueSpan> FindRescueFileAreas(CFileNode* root, IStorageDevice* device) {
  FatFolders fat;
  fat.device = device;
  std::vector<RescueSpan> spans;
  if (!root) return spans;
  // As the saver walks: an unticked folder is passed by whole. An explicit
  // stack, for trees of damaged media can be very deep.
  std::vector<CFileNode*> stack;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    IFileProperties* p = n->m_properties;
    if (!p || p->GetCheckState() == CHECK_STATE_UNCHECKED) continue;
    const bool folder = (p->GetAttributes() & FILE_ATTR_DIRECTORY) != 0;
    AddNodeRuns(n, folder, &spans);
    uint64_t start = 0;
    int spc = 0;
    if (folder && p->GetPropertiesType() == FILE_PROPERTIES_FAT && n->GetFileSystemInfo(&start, &spc) &&
        fat.Load(start))
      fat.AddFolder(static_cast<CFATFileProperties*>(p)->m_firstCluster, (p->GetState() & 1) != 0, &spans);
    if (folder)
      for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  }
  return MergeRescueSpans(spans);
}

namespace {

bool SpansTouch(const std::vector<RescueSpan>& spans, const CSectorRangeList& unread) {
  const std::vector<SectorRange>& ranges = unread.Ranges();
  for (const RescueSpan& s : spans) {
    // The first range that ends after the span's start.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), s.first,
                               [](uint64_t v, const SectorRange& r) { return v < r.first + r.count; });
    if (it != ranges.end() && it->first < s.first + s.count) return true;
  }
  return false;
}

}  // namespace

std::vector<CFileNode*> FindFilesTouchingSectors(CFileNode* root, const CSectorRangeList& unread) {
  std::vector<CFileNode*> out;
  if (!root || unread.SectorCount() == 0) return out;
  std::vector<CFileNode*> stack;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    if (!p || (p->GetAttributes() & FILE_ATTR_DIRECTORY)) continue;
    std::vector<RescueSpan> spans;
    AddNodeRuns(n, false, &spans);
    if (SpansTouch(spans, unread)) out.push_back(n);
  }
  return out;
}

bool VolumeMetadataTouchesSectors(IStorageDevice* disk, FS_TYPE type, uint64_t start, uint64_t sectors,
                                  const CSectorRangeList& unread) {
  if (!disk || unread.SectorCount() == 0) return false;
  CBasicPartitionDevice volume(disk, start, sectors);
  std::vector<RescueSpan> meta, data;
  Collector c;
  c.base = start;
  c.limit = sectors;
  c.meta = &meta;
  c.data = &data;
  switch (type) {
    case FS_NTFS: NtfsAreas(&volume, &c); break;
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32: FatAreas(&volume, &c); break;
    case FS_EXFAT: ExfatAreas(&volume, &c); break;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4: Ext2Areas(&volume, &c); break;
    default: break;
  }
  // The boot sector or superblock, even where nothing else could be read.
  meta.push_back(
      RescueSpan{start, std::min<uint64_t>(sectors, type == FS_EXT2 || type == FS_EXT3 || type == FS_EXT4 ? 4 : 1)});
  return SpansTouch(meta, unread);
}

BOOL CRescueReadKeeper::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!m_device->ReadSectors(buffer, first, count)) return FALSE;
  const uint64_t bytes = count * kSectorSize;
  if (count && bytes / kSectorSize == count && bytes <= m_mostBytes - std::min(m_mostBytes, m_keptBytes)) {
    m_kept.emplace_back(first, std::vector<uint8_t>(buffer, buffer + bytes));
    m_keptBytes += bytes;
  }
  return TRUE;
}

bool CRescueReadKeeper::StoreIn(IRescueTarget* target, CRescueMap* map, uint64_t* sectors) const {
  uint64_t stored = 0;
  const uint64_t total = map->Size() / kSectorSize;
  for (const auto& k : m_kept) {
    uint64_t first = k.first;
    const uint64_t end = std::min<uint64_t>(total, k.first + k.second.size() / kSectorSize);
    // Only what the map does not already call finished: a resumed run's copy
    // is not written again.
    while (first < end) {
      RescueBlock b;
      if (!map->BlockAt(first * kSectorSize, &b)) break;
      const uint64_t blockEnd = std::min<uint64_t>(end, (b.pos + b.size) / kSectorSize);
      if (blockEnd <= first) break;
      if (b.status != kRescueFinished) {
        const uint8_t* data = k.second.data() + (first - k.first) * kSectorSize;
        if (!target->Write(first, data, blockEnd - first)) return false;
        map->Set(first * kSectorSize, (blockEnd - first) * kSectorSize, kRescueFinished);
        stored += blockEnd - first;
      }
      first = blockEnd;
    }
  }
  if (sectors) *sectors = stored;
  return true;
}
