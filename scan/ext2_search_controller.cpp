/*
 * Finds ext2/3 file systems from their superblock copies while the disk is read in ascending
 * order. A ring of the last 8 sectors moves on by one sector at a time; a superblock in its first
 * two sectors starts a record, and later sectors fill that record's group descriptor table. A
 * record whose table is complete and valid becomes a candidate, or raises the copy count of an
 * equal one. CollectPartitions merges candidates with equal superblock keys, weighs them and hands
 * them over. BuildFileSystem makes a tree of such a record, reading its table again if it holds
 * none.
 */
#include "scan/ext2_search_controller.h"

#include <cstring>
#include <new>
#include <map>
#include <memory>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/irsdata.h"
#include "scan/file_system_collectors.h"
#include "scan/raw_analyser.h"
#include "scan/raw_file_info_container.h"
#include "scan/sector_prefetch.h"
#include "storage/partition_device.h"

namespace {

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Works on a copy, so a record keeps its superblock bytes as read. IsValid() on the record
// therefore judges the raw bytes, which CollectPartitions turns into a higher weight.
CExt2SuperBlock Normalised(const CExt2SuperBlock& sb) {
  CExt2SuperBlock n(sb.Bytes());
  n.Normalize();
  return n;
}

uint32_t SectorsPerBlockOf(const CExt2SuperBlock& sb) { return sb.BlockSize() / kSectorSize; }

// Bytes per group descriptor of a normalised superblock (32 when it names none sensible).
uint32_t DescriptorStride(const CExt2SuperBlock& n) {
  const uint32_t d = n.GroupDescSize();
  return d ? d : kExt2GroupDescSize;
}

// Low 32 bits of the file system's length in sectors, the product formed in 64 bits.
uint64_t PartitionSectorsOf(const CExt2SuperBlock& sb) {
  return static_cast<uint64_t>(sb.BlocksCount()) * sb.BlockSize() / kSectorSize;
}

}  // namespace

CExt2SearchedPartitionInfo::CExt2SearchedPartitionInfo() {}

// Derives the partition start from where this copy lies. With 4 KB blocks, 32768 blocks per group
// and first data block 0, the copy of group 1 lies 8 * 32768 = 262144 sectors into the partition.
// With 1 KB blocks, 8192 per group and first data block 1 it lies at 16386; taking off 16384
// leaves the 2 sectors that the last subtraction removes.
CExt2SearchedPartitionInfo::CExt2SearchedPartitionInfo(const uint8_t* raw, uint64_t s) : CExt2SuperBlock(raw) {
  CExt2SuperBlock n = Normalised(*this);
  uint32_t spb = SectorsPerBlockOf(n);
  uint64_t g = n.BlockGroupNr();
  uint64_t p = s;
  if (g != 0) {
    p = s - g * spb * n.BlocksPerGroup();
    // With first data block 0 a backup sits at the very start of its group, while the primary sits
    // 2 sectors in. Adding 2 gives both the same form before the common subtraction below.
    if (n.FirstDataBlock() == 0) p += 2;
  }
  m_nFileSystemType = Ext2FileSystemType(n);
  m_bySectorsPerCluster = static_cast<uint8_t>(spb);
  // The sector of this superblock copy, not of file data: ReloadFromDisk reads the superblock from
  // here, and a distance of 2 to the partition start marks a primary copy.
  m_u64DataAreaStartSector = s;
  m_u64PartitionStartSector = p - 2;
  m_dwPartitionSectors = PartitionSectorsOf(n);
  m_dwCopies = 1;
  m_u64LowestSuperBlockSector = s;
  m_dwLowestSuperBlockValid = IsValid() ? 1 : 0;
}

CExt2SearchedPartitionInfo::~CExt2SearchedPartitionInfo() { delete[] m_pDescriptorTable; }

// Writes the base fields, then 12 bytes: the table's sector (8) and the validity flag (4). Load
// must take them in the same order. Superblock and table are left out, and ReloadFromDisk fetches
// them.
void CExt2SearchedPartitionInfo::Save(IRSData* rs) const {
  SaveBase(rs);
  spi_detail::Out o;
  o.Put(m_u64DescriptorTableSector, 8);
  o.Put(m_dwLowestSuperBlockValid, 4);
  rs->Write(o.b, static_cast<uint32_t>(o.n));
}

void CExt2SearchedPartitionInfo::Load(IRSData* rs) {
  LoadBase(rs);
  uint8_t b[12];
  rs->Read(b, sizeof(b));
  spi_detail::In in{b};
  m_u64DescriptorTableSector = in.Get(8);
  m_dwLowestSuperBlockValid = static_cast<uint32_t>(in.Get(4));
}

uint32_t CExt2SearchedPartitionInfo::GetDescriptorCount() const { return Normalised(*this).GroupCount(); }

uint32_t CExt2SearchedPartitionInfo::GetSectorsPerBlock() const { return SectorsPerBlockOf(*this); }

// Descriptors begin in the block after the one that holds the superblock. With 8 sectors per block
// the superblock at offset 2 is in block 0, so sectors from start + 8 qualify; with 2 per block it
// is in block 1, so they begin at start + 4.
bool CExt2SearchedPartitionInfo::IsAfterSuperBlockBlock(uint64_t w) const {
  int64_t spb = GetSectorsPerBlock();
  if (spb == 0) return false;
  int64_t k = static_cast<int64_t>(m_u64DataAreaStartSector - m_u64PartitionStartSector) / spb;
  return w >= m_u64PartitionStartSector + static_cast<uint64_t>((k + 1) * spb);
}

// Takes the next descriptors in table order, so sectors have to arrive in that order. With 32-byte
// descriptors a sector gives 16; a table of 20 takes 16 from the first sector and 4 from the
// second. The first sector fed also fixes where the table starts on the disk.
void CExt2SearchedPartitionInfo::AddGroupDescriptors(const uint8_t* sector, uint64_t w) {
  uint32_t g = GetDescriptorCount();
  const uint32_t stride = DescriptorStride(Normalised(*this));
  if (!m_pDescriptorTable) {
    // The extra byte keeps the allocation from being empty when the group count is 0.
    m_pDescriptorTable = new uint8_t[static_cast<size_t>(g) * stride + 1];
    m_u64DescriptorTableSector = w;
  }
  if (m_dwDescriptorCount < g) {
    uint32_t n = g - m_dwDescriptorCount;
    if (n > kSectorSize / stride) n = kSectorSize / stride;
    std::memcpy(m_pDescriptorTable + static_cast<size_t>(m_dwDescriptorCount) * stride, sector,
                static_cast<size_t>(n) * stride);
    m_dwDescriptorCount += n;
  }
}

// Turns the number of descriptors already held into a table block and a sector within it. With 4
// KB blocks and 32-byte descriptors a block holds 128; 144 held means block 1, and 16 * 32 / 512 =
// sector 1 of it. Of up to three copies of that block the nearest one at or after `from` wins,
// since the scan does not go back.
uint64_t CExt2SearchedPartitionInfo::NextMetaBgDescriptorSector(uint64_t from) const {
  const CExt2SuperBlock n = Normalised(*this);
  const uint32_t stride = DescriptorStride(n), spb = SectorsPerBlockOf(n);
  if (stride > kSectorSize || spb == 0 || n.BlockSize() < stride || IsGroupDescriptorSetComplete()) return kUnknown64;
  const uint32_t perBlock = n.BlockSize() / stride;
  const uint32_t block = m_dwDescriptorCount / perBlock;
  const uint64_t within = static_cast<uint64_t>(m_dwDescriptorCount % perBlock) * stride / kSectorSize;
  uint64_t next = kUnknown64;
  for (int copy = 0; copy < 3; ++copy) {
    const uint64_t b = Ext2MetaBgDescriptorBlock(n, block, copy);
    // Passes over a copy that does not exist, and one whose sector number would wrap round in 64
    // bits.
    if (b == ~0ull || b > (kUnknown64 - m_u64PartitionStartSector - within) / spb) continue;
    const uint64_t s = m_u64PartitionStartSector + b * spb + within;
    if (s >= from && s < next) next = s;
  }
  return next;
}

bool CExt2SearchedPartitionInfo::HasValidGroupDescriptors() const {
  CExt2SuperBlock n = Normalised(*this);
  return n.IsValid() && IsValidGroupDescriptorTable(m_pDescriptorTable, n);
}

// Compares content, cheapest tests first: the superblocks, the number and size of the descriptors
// held, then each descriptor. Records without a table are equal to themselves alone.
bool CExt2SearchedPartitionInfo::IsSamePartition(const CExt2SearchedPartitionInfo* a,
                                                 const CExt2SearchedPartitionInfo* b) {
  if (a == b) return true;
  if (!a->m_pDescriptorTable || !b->m_pDescriptorTable) return false;
  // Two copies that both name group 0 may match at different partition starts. Once a backup is
  // involved, the starts computed from the two copies must agree.
  if ((a->BlockGroupNr() != 0 || b->BlockGroupNr() != 0) && a->m_u64PartitionStartSector != b->m_u64PartitionStartSector)
    return false;
  if (!a->Equals(*b)) return false;
  // Only the descriptors each table holds are compared.
  if (a->m_dwDescriptorCount != b->m_dwDescriptorCount) return false;
  // Tables of other descriptor sizes are other layouts (and buffers of other lengths).
  const uint32_t stride = DescriptorStride(Normalised(*a));
  if (stride != DescriptorStride(Normalised(*b))) return false;
  for (uint32_t i = 0; i < a->m_dwDescriptorCount; ++i) {
    size_t off = static_cast<size_t>(i) * stride;
    if (Ext2GroupDescriptorDiffers(a->m_pDescriptorTable + off, b->m_pDescriptorTable + off)) return false;
  }
  return true;
}

// Moves the partition start down to that of a lower copy, provided this record is itself a group 0
// copy. Its own superblock sector stays, so the superblock can still be read from where it was
// found.
void CExt2SearchedPartitionInfo::AbsorbLowerSuperBlock(const CExt2SearchedPartitionInfo* other) {
  if (other->m_u64DataAreaStartSector < m_u64LowestSuperBlockSector && BlockGroupNr() == 0) {
    m_u64LowestSuperBlockSector = other->m_u64DataAreaStartSector;
    m_u64PartitionStartSector = other->m_u64PartitionStartSector;
    m_dwLowestSuperBlockValid = other->IsValid() ? 1 : 0;
  }
}

// Compares the keys one by one, the first difference deciding. The group number is not among them,
// so copies from different groups count as equal in the map of CollectPartitions.
bool Ext2SearchedPartitionLess(const CExt2SearchedPartitionInfo* a, const CExt2SearchedPartitionInfo* b) {
  uint64_t ka[7] = {Le64(a->Uuid()), Le64(a->Uuid() + 8), a->LogBlockSize(), a->BlocksCount(),
                    a->MountTime(), a->WriteTime(), a->LastCheck()};
  uint64_t kb[7] = {Le64(b->Uuid()), Le64(b->Uuid() + 8), b->LogBlockSize(), b->BlocksCount(),
                    b->MountTime(), b->WriteTime(), b->LastCheck()};
  for (int i = 0; i < 7; ++i)
    if (ka[i] != kb[i]) return ka[i] < kb[i];
  return false;
}

CEXT2SearchController::CEXT2SearchController()
    : m_pDevice(nullptr), m_pContainer(nullptr), m_dwBlockSectors(0), m_dwFill(0), m_dwHead(0),
      m_pPending(nullptr) {
  std::memset(m_window, 0, sizeof(m_window));
  // Slots start on their own zeroed storage, so Slot() has bytes to read before the ring is full.
  for (uint32_t i = 0; i < 8; ++i) m_slot[i] = m_window[i];
  InstallStructuredExceptionTranslator();
}

// Frees what is still owned here; records given away by CollectPartitions have left m_records by
// then.
CEXT2SearchController::~CEXT2SearchController() {
  for (CExt2SearchedPartitionInfo* r : m_records) delete r;
  delete m_pPending;
  for (auto& p : m_metaBgPending) delete p.first;
}

// Takes over the record: it is queued, or deleted when no descriptor sector lies ahead.
void CEXT2SearchController::AddMetaBgPending(CExt2SearchedPartitionInfo* record, uint64_t from) {
  // Every copy of the superblock starts one; the oldest gives way beyond a few.
  const size_t kMost = 16;
  const uint64_t next = record->NextMetaBgDescriptorSector(from);
  if (next == kUnknown64) {
    delete record;
    return;
  }
  if (m_metaBgPending.size() == kMost) {
    delete m_metaBgPending.front().first;
    m_metaBgPending.erase(m_metaBgPending.begin());
  }
  // If the queue cannot grow, nobody else holds the record, so it is freed before the exception
  // goes on.
  try {
    m_metaBgPending.push_back({record, next});
  } catch (...) {
    delete record;
    throw;
  }
}

void CEXT2SearchController::AddKindCounts(SearchKindCounts* counts) const {
  counts->EXTSuperblocks += m_superblocks.load(std::memory_order_relaxed);
  counts->EXTGroupTables += m_groupTables.load(std::memory_order_relaxed);
}

// Gives sector w to every queued record waiting for exactly that sector. The index moves on when
// an entry stays; when one is erased, the next slides into its place.
void CEXT2SearchController::FeedMetaBgPending(const uint8_t* sector, uint64_t w) {
  for (size_t k = 0; k < m_metaBgPending.size();) {
    CExt2SearchedPartitionInfo* r = m_metaBgPending[k].first;
    if (m_metaBgPending[k].second != w) {
      ++k;
      continue;
    }
    r->AddGroupDescriptors(sector, w);
    // Looks from w + 1 on, as sector w has just been used.
    const uint64_t next = r->NextMetaBgDescriptorSector(w + 1);
    if (!r->IsGroupDescriptorSetComplete() && next != kUnknown64) {
      m_metaBgPending[k++].second = next;
      continue;
    }
    // The entry goes first, because AddCandidate may delete the record as a duplicate and the
    // queue must not keep a dangling pointer.
    m_metaBgPending.erase(m_metaBgPending.begin() + static_cast<long>(k));
    if (r->IsGroupDescriptorSetComplete() && r->HasValidGroupDescriptors()) AddCandidate(r);
    else delete r;
  }
}

// Resets the window and lets go of the device. The records stay for CollectPartitions.
void CEXT2SearchController::EndSearch() {
  m_dwFill = 0;
  m_dwHead = 0;
  m_pDevice = nullptr;
}

// An exception costs the rest of this block: it is logged and the answer is still TRUE.
BOOL CEXT2SearchController::AnalyzeBlock(uint64_t first, uint64_t count, SearchStats*) {
  try {
    Ext2Guarded([&] { AnalyzeSectors(first, count); });
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  }
  return TRUE;
}

void CEXT2SearchController::AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors,
                                              SearchStats* stats) {
  const uint64_t end = first + blocks * blockSectors;
  // Once the window of the last 8 sectors holds zeros, no record waits for
  // its descriptors and no meta_bg record for a window the zeros still reach
  // (one that starts up to 7 sectors before them, or in them), a zero
  // sector only moves the window on: no superblock magic, nothing to feed.
  const uint64_t fed = FeedZeroBlocksWhile(this, first, blocks, blockSectors, stats, [&](uint64_t at) {
    if (m_dwFill < 8 || m_pPending) return true;
    // A window is looked at when its eighth sector arrives, so a record waiting for sector n is
    // served at n + 7. That is why the wait reaches 7 sectors past it.
    for (const auto& p : m_metaBgPending)
      if (p.second + 7 >= at && p.second < end) return true;
    for (uint32_t i = 0; i < 8; ++i)
      for (uint32_t k = 0; k < 512; ++k)
        if (Slot(i)[k]) return true;
    return false;
  });
  const uint64_t skipped = (blocks - fed) * blockSectors;
  // Turns the ring as far as the skipped sectors would have: with the head at 6 and 12 sectors
  // skipped it ends at 2. The slots need no change, as they all hold zeros.
  m_dwHead = static_cast<uint32_t>((m_dwHead + skipped % 8) % 8);
}

// Puts each sector into the ring and looks at the window that ends with it. The first seven
// sectors of a search just fill the ring, since a window needs eight.
void CEXT2SearchController::AnalyzeSectors(uint64_t first, uint64_t count) {
  CStorageDeviceWithCache* cache = dynamic_cast<CStorageDeviceWithCache*>(m_pDevice);
  // The next block's window replaces the one the slots point into: on the
  // way out, also by an exception, the slots keep their bytes.
  struct Keep {
    CEXT2SearchController* c;
    ~Keep() {
      for (uint32_t i = 0; i < 8; ++i) {
        if (c->m_slot[i] != c->m_window[i]) {
          std::memcpy(c->m_window[i], c->m_slot[i], 512);
          c->m_slot[i] = c->m_window[i];
        }
      }
    }
  } keep{this};
  // A block the window holds whole is looked at in place.
  const uint8_t* block = cache ? cache->PeekLoadedSectors(first, count) : nullptr;
  for (uint64_t s = first; s < first + count; ++s) {
    uint32_t at;
    if (m_dwFill < 8) {
      at = m_dwFill++;
    } else {
      // The oldest slot is overwritten and the head steps past it. With the head at 3 the new
      // sector goes to slot 3 and the head becomes 4, so Slot(7) is slot 3 again.
      at = m_dwHead;
      m_dwHead = (m_dwHead + 1) % 8;
    }
    const uint8_t* p = block ? block + (s - first) * 512 : cache ? cache->PeekLoadedSectors(s, 1) : nullptr;
    PrefetchSectorAhead(block, s - first, count, kFirstLine);
    if (p) {
      m_slot[at] = p;
    } else {
      // The slot may still point into the cache's memory; it returns to its own storage before
      // that is filled.
      m_slot[at] = m_window[at];
      // An unreadable sector counts as zeros, never as what the slot held before.
      if (!m_pDevice || !m_pDevice->ReadSectors(m_window[at], s, 1)) std::memset(m_window[at], 0, 512);
    }
    // Without a record waiting for its descriptors only a superblock's magic
    // in the window's first sector starts any work (AnalyzeWindow's first test).
    if (m_dwFill == 8 && (m_pPending || !m_metaBgPending.empty() || Ext2Le16(Slot(0) + 56) == 0xEF53))
      AnalyzeWindow(s - 7);
  }
}

// Starts a record when the window begins with a superblock, otherwise offers its first sector to
// the records waiting for descriptors. A sector accepted as a superblock is not fed to any of
// them.
void CEXT2SearchController::AnalyzeWindow(uint64_t w) {
  // The magic lies in the first sector: test it before assembling and
  // normalising a copy (same answer).
  const uint8_t* s0 = Slot(0);
  if (Ext2Le16(s0 + 56) == 0xEF53) {
    uint8_t raw[kExt2SuperBlockSize];
    std::memcpy(raw, s0, 512);
    std::memcpy(raw + 512, Slot(1), 512);
    CExt2SuperBlock n(raw);
    n.Normalize();
    if (n.IsValid()) {
      // Sectors between the primary superblock and this copy. For group 1 with 4 KB blocks and
      // 32768 per group that is 262144 - 2 = 262142. For group 0 it can be -2, so the primary is
      // then taken to be w itself.
      int64_t d = static_cast<int64_t>(n.BlockGroupNr()) * (n.BlockSize() / kSectorSize) * n.BlocksPerGroup();
      if (n.FirstDataBlock() == 0) d -= 2;
      // The primary superblock lies 2 sectors into the partition: it must be
      // at sector 2 or later.
      uint64_t primary = n.BlockGroupNr() == 0 ? w : w - static_cast<uint64_t>(d);
      if (d <= static_cast<int64_t>(w) && primary >= 2) {
        m_superblocks.fetch_add(1, std::memory_order_relaxed);
        // The record gets the raw bytes, not the normalised copy, so that their own validity can
        // still be told.
        CExt2SearchedPartitionInfo* record = new CExt2SearchedPartitionInfo(raw, w);
        if (record->IsMetaBg()) {
          AddMetaBgPending(record, w + 1);
          return;
        }
        // One record with a contiguous table is gathered at a time, so a new superblock replaces
        // one that is still unfinished.
        delete m_pPending;
        m_pPending = record;
        return;
      }
    }
  }
  if (!m_metaBgPending.empty()) FeedMetaBgPending(s0, w);
  if (m_pPending && !m_pPending->IsGroupDescriptorSetComplete() && m_pPending->IsAfterSuperBlockBlock(w)) {
    m_pPending->AddGroupDescriptors(s0, w);
    if (m_pPending->IsGroupDescriptorSetComplete()) {
      if (m_pPending->HasValidGroupDescriptors()) {
        AddCandidate(m_pPending);
      } else {
        delete m_pPending;
      }
      // AddCandidate has taken the record or it was deleted; either way the pointer must not stay.
      m_pPending = nullptr;
    }
  }
}

// Takes ownership. A record equal to a held one adds to that one's copy count and is deleted;
// otherwise it joins m_records. m_pPending is cleared in both cases if it was this record.
void CEXT2SearchController::AddCandidate(CExt2SearchedPartitionInfo* record) {
  m_groupTables.fetch_add(1, std::memory_order_relaxed);
  for (CExt2SearchedPartitionInfo* e : m_records) {
    if (CExt2SearchedPartitionInfo::IsSamePartition(e, record)) {
      e->m_dwCopies++;
      if (record != m_pPending) delete record;
      else { delete record; m_pPending = nullptr; }
      return;
    }
  }
  m_records.push_back(record);
  if (record == m_pPending) m_pPending = nullptr;
}

void CEXT2SearchController::CollectPartitions(SearchedPartitionList& list) {
  try {
    Ext2Guarded([&] {
      struct Less {
        bool operator()(const CExt2SearchedPartitionInfo* a, const CExt2SearchedPartitionInfo* b) const {
          return Ext2SearchedPartitionLess(a, b);
        }
      };
      std::map<CExt2SearchedPartitionInfo*, CExt2SearchedPartitionInfo*, Less> merged;
      for (CExt2SearchedPartitionInfo* r : m_records) {
        auto it = merged.find(r);
        if (it == merged.end()) {
          merged.emplace(r, r);
          continue;
        }
        CExt2SearchedPartitionInfo* e = it->second;
        // The record with more copies survives and learns of the other's lower position. Copy
        // counts are not added together.
        if (r->m_dwCopies > e->m_dwCopies) {
          // Key and value are the same pointer, and emplacing an equal key would change nothing,
          // so the old entry has to go first.
          merged.erase(it);
          merged.emplace(r, r);
          r->AbsorbLowerSuperBlock(e);
        } else {
          e->AbsorbLowerSuperBlock(r);
        }
      }
      for (auto& kv : merged) {
        CExt2SearchedPartitionInfo* r = kv.second;
        uint32_t copies = r->m_dwCopies;
        if (copies == 0) continue;
        // A group 0 superblock lies 2 sectors into its partition; a larger distance means the
        // record rests on a backup.
        bool primary = r->m_u64DataAreaStartSector - r->m_u64PartitionStartSector == 2;
        bool raw = r->IsValid() != 0;
        bool low = r->m_dwLowestSuperBlockValid != 0;
        uint64_t w;
        // A repeated find outweighs a single one in every case: a lone primary with valid raw
        // bytes gets 60, while the weakest repeated find gets 70. The full 100 needs repetition,
        // valid raw bytes, a primary and a valid lowest copy.
        if (copies == 1)
          w = raw ? (primary ? 60 : 45) : (primary ? 30 : 20);
        else
          w = raw ? ((primary && low) ? 100 : 90) : ((primary && low) ? 80 : 70);
        r->m_u64Weight = w;
      }
      // Reserving first means handing over cannot fail halfway and leave a record owned by both
      // lists. Records that lost their merge stay in m_records until the controller is destroyed.
      list.reserve(list.size() + merged.size());  // none is held by both
      for (auto& kv : merged) {
        list.push_back(kv.second);
        m_records.remove(kv.second);
      }
    });
  } catch (const std::bad_alloc&) {
    throw;  // the records not handed over stay here, and the caller says so
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  }
}

// Reads superblock and descriptor table from the remembered sectors. The stored superblock is
// replaced at once, but the table and the fields derived from it change after the new table has
// passed its checks.
bool CExt2SearchedPartitionInfo::ReloadFromDisk(IStorageDevice* disk) {
  uint8_t raw[kExt2SuperBlockSize];
  if (!disk || !disk->ReadSectors(raw, m_u64DataAreaStartSector, 2)) return false;
  Assign(raw);
  CExt2SuperBlock n = Normalised(*this);
  if (!n.IsValid()) return false;
  const uint32_t g = n.GroupCount();
  uint8_t* table = nullptr;
  if (IsMetaBg()) {
    // Its blocks lie in their meta groups, not after one another.
    std::unique_ptr<uint8_t[]> held;
    // The allocator parks its buffer in `held`, so a failed choice frees it on return; release()
    // then passes it to the record.
    Ext2TableAllocator allocate = [](size_t bytes, void* context) {
      std::unique_ptr<uint8_t[]>* h = static_cast<std::unique_ptr<uint8_t[]>*>(context);
      h->reset(new uint8_t[bytes]());
      return h->get();
    };
    if (!ChooseExt2GroupDescriptors(disk, m_u64PartitionStartSector, n, allocate, &held)) return false;
    table = held.release();
  } else {
    // Rounds up to whole sectors: 20 descriptors of 32 bytes are 640 bytes, so 2 sectors.
    const uint64_t sectors = (static_cast<uint64_t>(g) * DescriptorStride(n) + kSectorSize - 1) / kSectorSize;
    const uint64_t total = disk->GetTotalSectors();
    // Tested before allocating, so a table that would not fit on the disk is not given memory. The
    // subtraction form cannot overflow.
    if (m_u64DescriptorTableSector > total || sectors > total - m_u64DescriptorTableSector) return false;
    table = new uint8_t[static_cast<size_t>(sectors ? sectors : 1) * kSectorSize]();
    if (!disk->ReadSectors(table, m_u64DescriptorTableSector, sectors) || !IsValidGroupDescriptorTable(table, n)) {
      delete[] table;
      return false;
    }
  }
  delete[] m_pDescriptorTable;
  m_pDescriptorTable = table;
  m_dwDescriptorCount = g;
  m_nFileSystemType = Ext2FileSystemType(n);
  m_bySectorsPerCluster = static_cast<uint8_t>(SectorsPerBlockOf(n));
  m_dwPartitionSectors = PartitionSectorsOf(n);
  m_dwCopies = 1;
  return true;
}

// Returns null for a record of another type, a missing disk, or a superblock or table that can no
// longer be read. A std::exception while building also ends in null.
CFileSystemNode* CEXT2SearchController::BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk,
                                                        int partitionIndex, IDIRBuildCallback* callback) {
  CExt2SearchedPartitionInfo* record = dynamic_cast<CExt2SearchedPartitionInfo*>(partition);
  if (!record || !disk) return nullptr;
  if (!record->DescriptorTable() && !record->ReloadFromDisk(disk)) return nullptr;
  CExt2FileSystem* fs = nullptr;
  CFileSystemNode* root = nullptr;
  try {
    fs = CExt2FileSystem::InitFromSuperBlock(disk, record->m_u64PartitionStartSector, record->Bytes(),
                                             record->DescriptorTable());
    Ext2FoundTreeBuilder builder;
    FoundRawHits raw;
    // An iterator of this build's own: trees of other partitions may be built at the same time.
    ListIterator<CRawFileInfo*> hits(m_pContainer ? &m_pContainer->Hits() : nullptr);
    raw.hits = m_pContainer ? &hits : nullptr;
    raw.catalog = GetRawFileCatalog();
    root = builder.Run(fs, callback, raw, static_cast<uint32_t>(partitionIndex));
  } catch (const std::exception&) {
    FreeFileTree(root);
    root = nullptr;
  }
  // The file system object goes on both paths, so the returned tree must not depend on it.
  delete fs;
  return root;
}

namespace {
IFileSystemSearchController* NewExt2Collector() { return new (std::nothrow) CEXT2SearchController; }
}  // namespace

const CollectorFamily kCollector_Ext2 = {SEARCH_CONTROLLER_EXT2, &NewExt2Collector};
