/*
 * Works out where the blocks of a carved file lie on an ext or APFS volume when just its first
 * block is known. ExtCarveLayout grows a list of runs on demand, stepping over used blocks and
 * recognised metadata. CExtCarvedFileView shows those runs as one continuous device, so an
 * analyser can size the file as if it were unfragmented. SizeHitInExtVolume joins the steps and
 * turns the result into pieces on the disk. The used-block bitmap and the index of indirect blocks
 * are kept per thread for one sizing scope.
 */
#include "scan/ext_carve.h"

#include <algorithm>
#include <new>

#include "filesystem/apfs/apfs_tree_builder.h"
#include "platform/thread_owned.h"
#include "scan/raw_analyser.h"
#include "storage/le_bytes.h"

namespace {

const uint16_t kExtentMagic = 0xF30A;
// The extent trees of ext4 go no deeper than this, so a larger depth means the block is no extent
// node.
const uint16_t kMostExtentDepth = 5;
// The read-ahead of the layout's block checks.
const uint64_t kBufferBytes = 256 * 1024;

using lebytes::Le16;
using lebytes::Le32;

// A list of block numbers below end, zeros after it, in runs: the kernel's
// allocator gives a file's blocks in chunks of 16 and more, not always in
// ascending order, so three in four steps go to the next block.
bool LooksLikeBlockList(const uint8_t* p, uint64_t perBlock, uint64_t end) {
  // The first number must name a block of the volume; zero would make the list empty.
  uint64_t previous = Le32(p), steps = 0, count = 1;
  if (previous == 0 || previous >= end) return false;
  for (; count < perBlock; ++count) {
    const uint64_t e = Le32(p + count * 4);
    if (e == 0) break;
    if (e >= end || e == previous) return false;
    if (e == previous + 1) ++steps;
    previous = e;
  }
  for (uint64_t i = count; i < perBlock; ++i)
    if (Le32(p + i * 4) != 0) return false;
  // The share is taken over the steps, not the numbers: 9 numbers make 8 steps, of which 6 must go
  // to the next block. A single number makes no step and passes.
  return steps * 4 >= (count - 1) * 3;
}

// What is learnt of one volume, once per sizing scope of a thread.
template <class T>
struct ScopeCache {
  IStorageDevice* device = nullptr;
  uint64_t first = 0, epoch = 0;
  bool ready = false;
  T value;
  // The value is that of this volume in this scope (never without a scope).
  bool Holds(IStorageDevice* d, const RawExtVolume& v, uint64_t e) const {
    // Epoch 0 stands for no scope, so nothing is reused then.
    return e != 0 && epoch == e && device == d && first == v.u64FirstSector;
  }
  void Claim(IStorageDevice* d, const RawExtVolume& v, uint64_t e) {
    device = d;
    first = v.u64FirstSector;
    epoch = e;
  }
};

}  // namespace

// The used-block rule is dropped when the first block is itself in use, since the bitmap then
// contradicts the hit. The index is left for volumes with a bitmap that use neither extents nor
// APFS; epoch 0 switches it off. m_indexEpoch is computed from m_used, so m_used has to be
// declared before it.
ExtCarveLayout::ExtCarveLayout(IStorageDevice* device, const RawExtVolume& volume, uint64_t firstBlock,
                               const ExtUsedBlocks* used, uint64_t indexEpoch)
    : m_device(device),
      m_volume(volume),
      m_firstBlock(firstBlock),
      m_endBlock(0),
      m_blockBytes(volume.dwSectorsPerBlock * 512),
      m_perBlock(volume.dwSectorsPerBlock * 512 / 4),
      m_nextBlock(firstBlock),
      m_extentRule(volume.bExtents),
      m_used(used && !used->IsUsed(firstBlock) ? used : nullptr),
      m_indexEpoch(m_used && !volume.bExtents && !volume.bApfs ? indexEpoch : 0) {
  m_blockMapRule = !volume.bApfs;
  // Leaves the end block at 0, with which Block() finds nothing and Extend() adds nothing.
  if (!device || !volume.IsUsable()) return;
  const uint64_t total = device->GetTotalSectors();
  // The disk may be shorter than the volume claims to be, so the smaller of the two block counts
  // limits the layout.
  const uint64_t held = total > volume.u64FirstSector ? (total - volume.u64FirstSector) / volume.dwSectorsPerBlock : 0;
  m_endBlock = std::min(volume.u64BlockCount, held);
}

// How many indirect blocks a classic block map puts just before this logical block. With n = 1024:
// block 12 has 1, the single indirect; block 1036 has 2, the double indirect and its first
// indirect; block 2060 has 1; block 1049612 has 3, where the triple range begins.
uint32_t ExtCarveLayout::MetaBefore(uint64_t logical) const {
  const uint64_t n = m_perBlock, direct = 12;
  if (logical == direct) return 1;
  if (logical < direct + n) return 0;
  const uint64_t r = logical - direct - n;
  if (r < n * n) return r == 0 ? 2 : (r % n == 0 ? 1 : 0);
  const uint64_t r2 = r - n * n;
  if (r2 >= n * n * n) return 0;
  if (r2 == 0) return 3;
  if (r2 % (n * n) == 0) return 2;
  return r2 % n == 0 ? 1 : 0;
}

// How many data blocks can follow before MetaBefore() may be non-zero again. With n = 1024: 12
// from block 0, 1024 from block 12 and 1019 from block 1041. It is at least 1, so a run bounded by
// it makes progress.
uint64_t ExtCarveLayout::ToNextMeta(uint64_t logical) const {
  const uint64_t n = m_perBlock, direct = 12;
  if (logical < direct) return direct - logical;
  if (logical < direct + n) return direct + n - logical;
  const uint64_t r = logical - direct - n;
  if (r < n * n + n * n * n) return n - r % n;
  return ~0ULL;
}

// Returns a block through the read-ahead buffer, or null past the end or when unreadable. The
// pointer holds until the next call, which may refill the buffer.
const uint8_t* ExtCarveLayout::Block(uint64_t block) {
  if (block >= m_endBlock) return nullptr;
  if (block >= m_bufferFirst && block - m_bufferFirst < m_bufferBlocks)
    return m_buffer.data() + (block - m_bufferFirst) * m_blockBytes;
  const uint64_t spb = m_volume.dwSectorsPerBlock;
  uint64_t count = std::max<uint64_t>(1, kBufferBytes / m_blockBytes);
  count = std::min(count, m_endBlock - block);
  m_buffer.resize(size_t(count * m_blockBytes));
  // Declares the buffer empty before it is overwritten, so a failed read cannot leave the old
  // range looking valid.
  m_bufferBlocks = 0;
  const uint64_t sector = m_volume.u64FirstSector + block * spb;
  if (!m_device->ReadSectors(m_buffer.data(), sector, count * spb)) {
    // One bad sector must not spoil the whole read-ahead, so the wanted block is tried alone.
    count = 1;
    if (!m_device->ReadSectors(m_buffer.data(), sector, spb)) return nullptr;
  }
  m_bufferFirst = block;
  m_bufferBlocks = count;
  return m_buffer.data();
}

// Stricter than LooksLikeBlockList: the first number must be the block right behind this one and
// the rest must rise. That suits an indirect block met in place, directly before its data.
bool ExtCarveLayout::IsIndirect(const uint8_t* data, uint64_t block) const {
  const uint64_t first = Le32(data);
  if (first != block + 1 || first >= m_endBlock) return false;
  uint64_t previous = first;
  bool ended = false;
  for (uint64_t i = 1; i < m_perBlock; ++i) {
    const uint64_t e = Le32(data + i * 4);
    if (ended || e == 0) {
      if (e != 0) return false;  // a number after the end of the list
      ended = true;
      continue;
    }
    // A file written in one go takes its blocks in ascending order.
    if (e >= m_endBlock || e <= previous) return false;
    previous = e;
  }
  return true;
}

// Each block of the chain must name the next: for two levels, block b points to b + 1 and that one
// to b + 2, the first data block.
bool ExtCarveLayout::IsIndirectChain(uint64_t block, uint32_t levels) {
  for (uint32_t i = 0; i < levels; ++i) {
    const uint8_t* data = Block(block + i);
    if (!data || !IsIndirect(data, block + i)) return false;
  }
  return true;
}

// Header and entries of an extent node take 12 bytes each, so a node filling a 4096-byte block
// must state room for (4096 - 12) / 12 = 340 entries. That exact match keeps file data with the
// magic by chance from passing easily.
bool ExtCarveLayout::IsExtentNode(uint64_t block) {
  const uint8_t* data = Block(block);
  if (!data || Le16(data) != kExtentMagic) return false;
  const uint16_t entries = Le16(data + 2), most = Le16(data + 4), depth = Le16(data + 6);
  return most == (m_blockBytes - 12) / 12 && entries <= most && depth <= kMostExtentDepth;
}

// Adds data blocks at the current logical end, lengthening the last run when they join it. A block
// below m_nextBlock, as a map may give, is no step forward and adds nothing to the skipped count.
void ExtCarveLayout::Append(uint64_t block, uint64_t count) {
  // Blocks an indirect block's map passes over count as stepped over.
  if (block > m_nextBlock) m_skipped += block - m_nextBlock;
  if (!m_runs.empty() && m_runs.back().block + m_runs.back().count == block) m_runs.back().count += count;
  else m_runs.push_back({m_nextLogical, block, count});
  m_nextLogical += count;
  m_nextBlock = block + count;
}

void ExtCarveLayout::AppendMappedBy(uint64_t indirect) {
  const uint8_t* data = Block(indirect);
  if (!data) return;
  // Copied first: appending reads no blocks, but the buffer is the layout's.
  std::vector<uint32_t> entries;
  for (uint64_t i = 0; i < m_perBlock; ++i) {
    const uint32_t e = Le32(data + i * 4);
    if (e == 0) break;
    entries.push_back(e);
  }
  // Neighbouring numbers become one run: 500, 501, 502, 700 give a run of 3 and a run of 1.
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j] == entries[j - 1] + 1) ++j;
    Append(entries[i], j - i);
    i = j;
  }
}

// Grows the layout until it covers the logical block or the volume ends, so callers must allow for
// a shorter layout. Each turn either steps over something that is not file data or appends a run.
// Used blocks are tested first, then the block map, then extent nodes; each step starts the turn
// again because the next block may be of any kind.
void ExtCarveLayout::Extend(uint64_t logical) {
  while (m_nextLogical <= logical && m_nextBlock < m_endBlock) {
    if (m_runs.size() >= kMostRuns) {
      // Too many fragments: all rules are dropped and the rest of the volume is taken as one run,
      // which also ends the loop.
      m_blockMapRule = m_extentRule = false;
      m_used = nullptr;
    }
    if (m_used && m_used->IsUsed(m_nextBlock)) {
      // Keeps the first place where the file stops being contiguous, for FirstSkipWithin().
      if (m_firstSkip == ~0ULL) m_firstSkip = m_nextBlock;
      const uint64_t free = m_used->NextFree(m_nextBlock, m_endBlock);
      m_skipped += free - m_nextBlock;
      m_nextBlock = free;
      continue;
    }
    if (m_blockMapRule && m_metaDoneFor != m_nextLogical) {
      m_metaDoneFor = m_nextLogical;
      // Non-zero means an indirect block is due here if the file uses a block map.
      const uint32_t levels = MetaBefore(m_nextLogical);
      if (levels != 0) {
        // The chain must leave at least one block behind it for data, and the number of metadata
        // blocks stepped over is capped.
        if (m_metaSkips + levels <= kMostSkips && m_endBlock - m_nextBlock > levels &&
            IsIndirectChain(m_nextBlock, levels)) {
          // The indirect block says where its blocks are: past a gap, too
          // (the next group's own metadata lies between them).
          if (m_firstSkip == ~0ULL) m_firstSkip = m_nextBlock;
          // The last block of the chain is the one that lists data; those above it merely lead to
          // it.
          const uint64_t indirect = m_nextBlock + levels - 1;
          m_metaSkips += levels;
          m_skipped += levels;
          m_nextBlock = indirect + 1;
          AppendMappedBy(indirect);
          continue;
        }
        // The index costs a pass over the free blocks, so it is asked for when the block in place
        // fails the test. Clearing the epoch keeps this layout from asking twice.
        if (m_indexEpoch != 0) {
          m_index = ExtIndirectIndexOf(m_device, m_volume, m_used, m_indexEpoch);
          m_indexEpoch = 0;
        }
        if (m_index && FollowIndex(levels)) continue;
        // No map where one was due: the file is taken not to use one, and its remaining blocks are
        // not tested for it.
        m_blockMapRule = false;
      }
    }
    if (m_extentRule) {
      if (IsExtentNode(m_nextBlock)) {
        if (m_metaSkips < kMostSkips) {
          if (m_firstSkip == ~0ULL) m_firstSkip = m_nextBlock;
          ++m_nextBlock;
          ++m_metaSkips;
          ++m_skipped;
          continue;
        }
        m_extentRule = false;
      }
      // One block at a time, as a node may come before any later block.
      Append(m_nextBlock, 1);
      continue;
    }
    // Takes the longest stretch no rule objects to: up to the volume's end, the next due indirect
    // block or the next used block, whichever is nearest.
    uint64_t count = m_endBlock - m_nextBlock;
    if (m_blockMapRule) count = std::min(count, ToNextMeta(m_nextLogical));
    if (m_used) count = m_used->NextUsed(m_nextBlock, m_nextBlock + count) - m_nextBlock;
    Append(m_nextBlock, count);
  }
}

// Finds the disk block of a logical block and how many follow it without a break, itself included.
// With runs of 12 blocks at 100 and 1024 at 113, logical block 20 is block 121 with 1016
// following.
bool ExtCarveLayout::Map(uint64_t logical, uint64_t* block, uint64_t* following) {
  Extend(logical);
  // Yields the first run that begins after the block, so the one before it is the candidate.
  auto after = std::upper_bound(m_runs.begin(), m_runs.end(), logical,
                                [](uint64_t l, const Run& r) { return l < r.logical; });
  if (after == m_runs.begin()) return false;
  const Run& r = *(after - 1);
  if (logical - r.logical >= r.count) return false;
  *block = r.block + (logical - r.logical);
  *following = r.count - (logical - r.logical);
  return true;
}

RawFilePieces ExtCarveLayout::Pieces(uint64_t bytes) {
  // Rounds up to whole sectors, 1000 bytes to 2. Adding the remainder separately avoids overflow
  // for huge sizes.
  return PiecesOfSectors(0, bytes / 512 + (bytes % 512 ? 1 : 0));
}

// Cuts the runs to the wanted sectors, counted from the file's start. With 8 sectors per block and
// the runs of 12 blocks at 100 and more at 113, sectors 90 to 109 give 6 sectors at volume sector
// 890 and 14 at 904. The answer is shorter than asked when the layout ends early.
RawFilePieces ExtCarveLayout::PiecesOfSectors(uint64_t first, uint64_t sectors) {
  RawFilePieces pieces;
  const uint64_t spb = m_volume.dwSectorsPerBlock;
  if (sectors == 0 || first > ~0ULL - sectors) return pieces;
  const uint64_t end = first + sectors;
  Extend((end - 1) / spb);
  for (const Run& r : m_runs) {
    const uint64_t runFirst = r.logical * spb, runEnd = runFirst + r.count * spb;
    if (runEnd <= first) continue;
    // Runs are in logical order, so nothing later can overlap.
    if (runFirst >= end) break;
    const uint64_t from = std::max(first, runFirst), to = std::min(end, runEnd);
    pieces.push_back({m_volume.u64FirstSector + r.block * spb + (from - runFirst), to - from});
  }
  return pieces;
}

// Finds an indirect block lying elsewhere by the data it should list, assuming that the file goes
// on at m_nextBlock. Where the double-indirect block is already known, its numbers give the answer
// directly. A triple level finds nothing and returns false, as does a list that fails the checks;
// no run is added then.
bool ExtCarveLayout::FollowIndex(uint32_t levels) {
  const uint64_t n = m_perBlock, direct = 12, logical = m_nextLogical;
  uint64_t indirect = ~0ULL;
  if (levels == 1 && logical > direct + n && (logical - direct - n) / n < m_doubleEntries.size()) {
    // The double range begins at block 1036 for n = 1024, so logical block 2060 takes entry 1.
    indirect = m_doubleEntries[size_t((logical - direct - n) / n)];
  } else if (levels == 1) {
    indirect = m_index->Find(m_nextBlock);
  } else if (levels == 2 && logical == direct + n) {
    // The double-indirect block's first number is its first indirect block.
    indirect = m_index->Find(m_nextBlock);
    const uint64_t upper = indirect != ~0ULL ? m_index->Find(indirect) : ~0ULL;
    const uint8_t* data = upper != ~0ULL ? Block(upper) : nullptr;
    if (!data) return false;
    m_doubleEntries.clear();
    for (uint64_t i = 0; i < n && Le32(data + i * 4) != 0; ++i) m_doubleEntries.push_back(Le32(data + i * 4));
  }
  const uint8_t* data = indirect < m_endBlock ? Block(indirect) : nullptr;
  if (!data || !LooksLikeBlockList(data, m_perBlock, m_endBlock) || m_metaSkips + levels > kMostSkips) return false;
  if (m_firstSkip == ~0ULL) m_firstSkip = m_nextBlock;
  m_metaSkips += levels;
  // From here on data may lie below the first block, which LogicalBlocksBound() has to allow for.
  m_scattered = true;
  AppendMappedBy(indirect);
  return true;
}

// Up to the first skip the file is contiguous, so distance on the disk equals logical distance.
// Extending to `blocks` makes sure a skip in that range has been met.
uint64_t ExtCarveLayout::FirstSkipWithin(uint64_t blocks) {
  Extend(blocks);
  return m_firstSkip != ~0ULL && m_firstSkip - m_firstBlock < blocks ? m_firstSkip : ~0ULL;
}

uint64_t ExtCarveLayout::LogicalBlocksBound() const {
  // A map taken from elsewhere may reach back before the file's first block.
  if (m_scattered) return m_endBlock;
  // Skips found so far are taken off, so the bound can shrink as the layout is extended.
  const uint64_t span = m_endBlock > m_firstBlock ? m_endBlock - m_firstBlock : 0;
  return span > m_skipped ? span - m_skipped : 0;
}

// ---------------------------------------------------------------- used blocks

uint64_t ExtUsedBlocks::NextUsed(uint64_t block, uint64_t limit) const {
  if (limit > m_blocks) limit = m_blocks;
  for (; block < limit; ++block) {
    // On a byte boundary, empty bytes of the bitmap are passed eight blocks at a time; the test
    // below handles the single bits.
    if ((block & 7) == 0) {
      while (block + 8 <= limit && m_bits[size_t(block >> 3)] == 0) block += 8;
      if (block >= limit) break;
    }
    if (IsUsed(block)) return block;
  }
  return limit > block ? limit : block;
}

uint64_t ExtUsedBlocks::NextFree(uint64_t block, uint64_t limit) const {
  for (; block < limit; ++block) {
    // Blocks beyond the bitmap count as free.
    if (block >= m_blocks) return block;
    // The same shortcut for full bytes, kept within the bitmap.
    if ((block & 7) == 0) {
      while (block + 8 <= limit && block + 8 <= m_blocks && m_bits[size_t(block >> 3)] == 0xFF) block += 8;
      if (block >= limit) break;
    }
    if (!IsUsed(block)) return block;
  }
  return block < limit ? block : limit;
}

// On false no used-block rule applies; ExtUsedBlocksOf then returns null.
bool ExtUsedBlocks::Load(IStorageDevice* device, const RawExtVolume& volume) {
  m_bits.clear();
  m_blocks = 0;
  // A bitmap of a huge volume may not fit beside the rest in a 32-bit
  // process: then the rule is not used.
  try {
    return LoadBitmaps(device, volume);
  } catch (const std::bad_alloc&) {
    // Swapping gives the memory back, which clear() would not be sure to do.
    std::vector<uint8_t>().swap(m_bits);
    m_blocks = 0;
    return false;
  }
}

bool ExtUsedBlocks::LoadBitmaps(IStorageDevice* device, const RawExtVolume& volume) {
  if (!device || !volume.IsUsable()) return false;
  if (volume.bApfs) {
    ApfsContainer c(device, volume.u64FirstSector);
    ApfsAllocation a;
    // The container must open with the block size the volume was described with, or the bits would
    // stand for other blocks.
    if (!c.Open() || c.BlockSize() != volume.dwSectorsPerBlock * 512 || !a.Load(c, c.Super())) return false;
    m_blocks = std::min(a.Blocks(), volume.u64BlockCount);
    m_bits.assign(a.Bits().begin(), a.Bits().begin() + size_t((m_blocks + 7) / 8));
    m_bits.push_back(0);
    return true;
  }
  uint8_t bytes[1024];
  if (!device->ReadSectors(bytes, volume.u64FirstSector + 2, 2)) return false;
  const CExt2SuperBlock sb(bytes);
  const uint32_t blockBytes = sb.BlockSize();
  // meta_bg scatters the descriptor tables: not read here.
  if (!sb.IsValid() || blockBytes != volume.dwSectorsPerBlock * 512 || (sb.FeatureIncompat() & 0x10)) return false;
  const uint64_t blocks = std::min<uint64_t>(sb.BlocksCount(), volume.u64BlockCount);
  const uint32_t perGroup = sb.BlocksPerGroup(), groups = sb.GroupCount(), descSize = sb.GroupDescSize();
  const uint64_t firstData = sb.FirstDataBlock();
  // A group's bitmap is one block, so a group cannot have more blocks than that block has bits;
  // the copying loop relies on it.
  if (perGroup == 0 || perGroup > blockBytes * 8 || groups == 0 || descSize < 32) return false;
  const uint64_t tableBytes = uint64_t(groups) * descSize;
  const uint64_t tableBlocks = (tableBytes + blockBytes - 1) / blockBytes;
  // The table must lie within the volume, and its size is limited to 64 MB before memory is taken
  // for it.
  if (firstData + 1 + tableBlocks > blocks || tableBytes > (64u << 20)) return false;
  const uint64_t spb = volume.dwSectorsPerBlock;
  std::vector<uint8_t> table(size_t(tableBlocks * blockBytes));
  if (!device->ReadSectors(table.data(), volume.u64FirstSector + (firstData + 1) * spb, tableBlocks * spb)) return false;
  m_bits.assign(size_t(blocks / 8 + 1), 0);
  m_blocks = blocks;
  // Blocks before the first data block belong to no group, such as block 0 with 1 KB blocks, so
  // they are marked used by hand.
  for (uint64_t b = 0; b < firstData && b < blocks; ++b) m_bits[size_t(b >> 3)] |= uint8_t(1u << (b & 7));
  std::vector<uint8_t> bitmap(blockBytes);
  for (uint32_t g = 0; g < groups; ++g) {
    const uint8_t* d = table.data() + size_t(g) * descSize;
    const uint16_t flags = Le16(d + 0x12);
    uint64_t at = Le32(d);
    // Descriptors of 64 bytes hold the upper half of the bitmap's block number separately.
    if (descSize >= 64) at |= uint64_t(Le32(d + 0x20)) << 32;
    // A group whose bitmap was never written (BLOCK_UNINIT) reads as free.
    if ((flags & 0x2) || at >= blocks) continue;
    // An unreadable bitmap leaves its group free instead of failing the whole load.
    if (!device->ReadSectors(bitmap.data(), volume.u64FirstSector + at * spb, spb)) continue;
    // Bit 0 of a group is its first block: with first data block 1 and 8192 per group, group 2
    // starts at block 16385.
    const uint64_t base = firstData + uint64_t(g) * perGroup;
    for (uint64_t i = 0; i < perGroup && base + i < blocks; ++i)
      if ((bitmap[size_t(i >> 3)] >> (i & 7)) & 1) m_bits[size_t((base + i) >> 3)] |= uint8_t(1u << ((base + i) & 7));
  }
  return true;
}

// Loads the bitmap once per volume and scope. The pointer is to the thread's cache entry, whose
// content is replaced when this thread asks for another volume or scope.
const ExtUsedBlocks* ExtUsedBlocksOf(IStorageDevice* device, const RawExtVolume& volume) {
  ScopeCache<ExtUsedBlocks>& cache = ThreadOwned<ScopeCache<ExtUsedBlocks>>();
  const uint64_t epoch = RawSizingEpoch();
  if (!cache.Holds(device, volume, epoch)) {
    // Claimed before loading, so within a scope a failed load is remembered as well and not
    // repeated.
    cache.Claim(device, volume, epoch);
    cache.ready = cache.value.Load(device, volume);
  }
  return cache.ready ? &cache.value : nullptr;
}

// Lists which free block looks like an indirect block and the first number it holds. Just free
// blocks are read, as the blocks of a deleted file are released with its data.
bool ExtIndirectIndex::Build(IStorageDevice* device, const RawExtVolume& volume, const ExtUsedBlocks& used) {
  m_byFirst.clear();
  // Block numbers in the lists have 32 bits, so larger volumes are refused.
  if (!device || !volume.IsUsable() || volume.u64BlockCount > 0xFFFFFFFFull) return false;
  const uint64_t spb = volume.dwSectorsPerBlock, blockBytes = spb * 512, perBlock = blockBytes / 4;
  const uint64_t total = device->GetTotalSectors();
  const uint64_t end = std::min(volume.u64BlockCount, total > volume.u64FirstSector ? (total - volume.u64FirstSector) / spb : 0);
  // Adds up the free space first, so a volume with too much of it is refused before anything is
  // read.
  uint64_t freeBlocks = 0;
  for (uint64_t b = used.NextFree(0, end); b < end;) {
    const uint64_t stop = used.NextUsed(b, end);
    freeBlocks += stop - b;
    b = used.NextFree(stop, end);
  }
  if (freeBlocks > kMostBytes / blockBytes) return false;
  const uint64_t chunk = std::max<uint64_t>(1, (1u << 20) / blockBytes);
  std::vector<uint8_t> buffer(size_t(chunk * blockBytes));
  for (uint64_t b = used.NextFree(0, end); b < end;) {
    const uint64_t stop = std::min(used.NextUsed(b, end), b + chunk);
    // A stretch that cannot be read is passed over; its lists are missing from the index.
    if (device->ReadSectors(buffer.data(), volume.u64FirstSector + b * spb, (stop - b) * spb)) {
      for (uint64_t k = b; k < stop; ++k) {
        const uint8_t* p = buffer.data() + (k - b) * blockBytes;
        const uint64_t first = Le32(p);
        // A cheap look at the first number spares most blocks the full check.
        if (first == 0 || first >= end) continue;
        if (LooksLikeBlockList(p, perBlock, end)) m_byFirst.push_back({uint32_t(first), uint32_t(k)});
      }
    }
    b = used.NextFree(stop, end);
  }
  // Find() searches by halves, so the pairs must be in order.
  std::sort(m_byFirst.begin(), m_byFirst.end());
  return true;
}

// Returns the block whose list starts with `first`, or ~0. Two blocks with the same first number
// leave no way to choose, so that counts as not found.
uint64_t ExtIndirectIndex::Find(uint64_t first) const {
  const std::pair<uint32_t, uint32_t> key{uint32_t(first), 0};
  auto at = std::lower_bound(m_byFirst.begin(), m_byFirst.end(), key);
  if (first > 0xFFFFFFFFull || at == m_byFirst.end() || at->first != first) return ~0ULL;
  if (at + 1 != m_byFirst.end() && (at + 1)->first == first) return ~0ULL;  // two claim it
  return at->second;
}

// Kept like the used-block bitmap: one index per thread, volume and scope, with a failed build
// remembered too. Running out of memory just means no index.
const ExtIndirectIndex* ExtIndirectIndexOf(IStorageDevice* device, const RawExtVolume& volume,
                                           const ExtUsedBlocks* used, uint64_t epoch) {
  ScopeCache<ExtIndirectIndex>& cache = ThreadOwned<ScopeCache<ExtIndirectIndex>>();
  if (!used || volume.bExtents || volume.bApfs) return nullptr;
  if (!cache.Holds(device, volume, epoch)) {
    cache.Claim(device, volume, epoch);
    try {
      cache.ready = cache.value.Build(device, volume, *used);
    } catch (const std::bad_alloc&) {
      cache.ready = false;
    }
  }
  return cache.ready ? &cache.value : nullptr;
}

// ---------------------------------------------------------------- the view

BOOL CExtCarvedFileView::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!m_device || !m_layout) return FALSE;
  uint64_t sector = first, left = count;
  uint8_t* out = buffer;
  // Sectors before the file keep their disk positions, so the view has the same numbering as the
  // disk up to the file's start.
  if (sector < m_start) {
    const uint64_t n = std::min(left, m_start - sector);
    if (!m_device->ReadSectors(out, sector, n)) return FALSE;
    out += n * 512;
    sector += n;
    left -= n;
  }
  const RawExtVolume& v = m_layout->Volume();
  const uint64_t spb = v.dwSectorsPerBlock;
  // Each turn reads to the end of a run at most. With 8 sectors per block, offset 20 is sector 4
  // of logical block 2; if 10 blocks follow, up to 76 sectors come in one read. Past the mapped
  // end the read fails, though earlier sectors may already be in the buffer.
  while (left > 0) {
    const uint64_t offset = sector - m_start;
    uint64_t block = 0, following = 0;
    if (!m_layout->Map(offset / spb, &block, &following)) return FALSE;
    const uint64_t within = offset % spb;
    const uint64_t n = std::min(left, following * spb - within);
    if (!m_device->ReadSectors(out, v.u64FirstSector + block * spb + within, n)) return FALSE;
    out += n * 512;
    sector += n;
    left -= n;
  }
  return TRUE;
}

uint64_t CExtCarvedFileView::GetTotalSectors() {
  if (!m_layout) return 0;
  const uint64_t spb = m_layout->Volume().dwSectorsPerBlock;
  const uint64_t blocks = m_layout->LogicalBlocksBound();
  // Stops at the largest number instead of wrapping round.
  return blocks > (~0ULL - m_start) / spb ? ~0ULL : m_start + blocks * spb;
}

// ---------------------------------------------------------------- volumes and hits

bool ReadRawExtVolume(IStorageDevice* device, uint64_t superBlockSector, RawExtVolume* volume) {
  // The primary superblock lies 2 sectors into its volume, so a lower sector cannot hold one.
  if (!device || !volume || superBlockSector < 2) return false;
  uint8_t bytes[1024];
  if (!device->ReadSectors(bytes, superBlockSector, 2)) return false;
  CExt2SuperBlock sb(bytes);
  if (!sb.IsValid()) return false;
  *volume = RawExtVolumeOf(sb, superBlockSector - 2);
  return volume->IsUsable();
}

bool ReadRawApfsVolume(IStorageDevice* device, uint64_t firstSector, RawExtVolume* volume) {
  if (!device || !volume) return false;
  ApfsContainer c(device, firstSector);
  if (!c.Open()) return false;
  *volume = RawApfsVolumeOf(firstSector, c.BlockSize(), c.Super().blockCount);
  return volume->IsUsable();
}

// Sizes a hit through the layout of its volume and gives the pieces it occupies. False leaves the
// outputs untouched: the hit is not on a block boundary of the volume, or its known size already
// holds because nothing was stepped over.
bool SizeHitInExtVolume(IRawFileAnalyser* analyser, const CRawFileInfo* hit, IStorageDevice* device,
                        const RawExtVolume& volume, uint64_t* size, uint32_t* type, RawFilePieces* pieces) {
  if (!hit || !device || !size || !type || !pieces || !volume.IsUsable()) return false;
  const uint64_t start = hit->llStartSector, spb = volume.dwSectorsPerBlock;
  if (start < volume.u64FirstSector || (start - volume.u64FirstSector) % spb != 0) return false;
  const uint64_t firstBlock = (start - volume.u64FirstSector) / spb;
  if (firstBlock >= volume.u64BlockCount) return false;
  ExtCarveLayout layout(device, volume, firstBlock, ExtUsedBlocksOf(device, volume), RawSizingEpoch());
  const uint64_t blockBytes = spb * 512;
  // A size known already (from the header, or a walk over the bytes as they
  // lie) stands unless a block stepped over lies within it or right behind it.
  const uint64_t known = hit->llFileSize;
  // A known size of 10000 bytes with 4096-byte blocks gives 2 + 2 = 4: the three blocks of the
  // file and the one behind it.
  if (known != 0 && layout.FirstSkipWithin(known / blockBytes + 2) == ~0ULL) return false;

  uint64_t found = 0;
  uint32_t foundType = hit->dwFileType;
  RawFilePieces viewPieces;
  if (analyser) {
    CRawFileInfo probe = *hit;
    // With the size cleared, the analyser's own answer can be told from the old one.
    probe.llFileSize = 0;
    CExtCarvedFileView view(device, &layout, start);
    // Each file's view is a device of its own: what walks learnt of another's bytes is no part of it.
    RawSizingWithoutMemo isolated;
    // The copied pointer belongs to the hit. Cleared, it leaves the release at the end with just
    // what this walk has made.
    probe.pPieces = nullptr;
    try {
      analyser->ComputeFileSize(&probe, &view);
      found = probe.llFileSize;
      foundType = probe.dwFileType;
    } catch (...) {
      // A failed walk counts as no answer, and the known size and type take its place.
      found = 0;
      foundType = hit->dwFileType;
    }
    // A walk that put the file together from pieces of the view (a split
    // JPEG): the same pieces on the device.
    if (probe.pPieces && found != 0) {
      for (const RawFilePiece& p : *probe.pPieces) {
        // A piece before the file's start has no place in the layout, so the whole set is dropped
        // and the walk's size with it.
        if (p.llStartSector < start) {
          viewPieces.clear();
          break;
        }
        const RawFilePieces part = layout.PiecesOfSectors(p.llStartSector - start, p.llSectors);
        viewPieces.insert(viewPieces.end(), part.begin(), part.end());
      }
      if (viewPieces.empty()) found = 0;
    }
    FreeRawFilePieces(&probe);
  }
  // Without an answer from the walk the known size is used, then cut to the general maximum and to
  // what the layout has room for. If both are 0, the result is an empty file and still true.
  if (found == 0) found = known;
  const uint64_t max = RawMaxFileSize();
  if (found > max) found = max;
  const uint64_t bound = layout.LogicalBlocksBound();
  // Guards the product against overflow, which would make the room look small.
  const uint64_t room = bound > ~0ULL / blockBytes ? ~0ULL : bound * blockBytes;
  if (found > room) found = room;
  *size = found;
  *type = foundType;
  *pieces = viewPieces.empty() ? layout.Pieces(found) : viewPieces;
  return true;
}
