/*
 * Maps a file's logical blocks to physical ones through an ext4 extent tree, and reads content
 * kept inside the inode itself. Load walks the tree from its root in i_block and leaves a list of
 * extents sorted by logical block, without overlaps, which the lookups then search.
 * Ext2BlockIterator builds such a map at its first request and keeps it for later ones. Inline
 * data takes another path: its first 60 bytes come from i_block and the rest from an attribute in
 * the inode, and LoadInline hands the result to the directory reader.
 */
#include "filesystem/ext2/ext2_extents.h"

#include <algorithm>

#include <cstring>
#include <exception>

#include "filesystem/ext2/ext2_inode.h"
#include "storage/ext2_superblock.h"

namespace {

// The header and each entry take 12 bytes, so the 60 bytes of i_block hold (60 - 12) / 12 = 4
// entries.
const uint32_t kHeaderBytes = 12;
const uint32_t kEntryBytes = 12;
// Uninitialised extents store their length plus this.
const uint32_t kUninitialisedBase = 32768;
// Tree blocks read at most for one file.
const size_t kMaxTreeBlocks = 1u << 18;

}  // namespace

// Checks the magic only; the counts and the depth behind it may still be damaged.
bool Ext2ExtentMap::HasRootHeader(const uint8_t* iBlock) { return iBlock && Ext2Le16(iBlock) == kExt2ExtentMagic; }

// Starts from nothing each time, so one map can be loaded again. A null iBlock leaves a loaded map
// without extents. Damaged parts of the tree are skipped, and what was found elsewhere stays.
void Ext2ExtentMap::Load(const uint8_t* iBlock, uint32_t blockSize, uint64_t volumeBlocks,
                         const BlockReader& readBlock) {
  m_extents.clear();
  m_treeBlocks.clear();
  m_visited.clear();
  m_loaded = true;
  m_sorted = true;
  m_outside = 0;
  if (!iBlock) return;
  // The root may have any depth, hence -1; below it each node must be exactly one level less deep
  // than its parent.
  ReadNode(iBlock, 60, -1, blockSize, volumeBlocks, readBlock, 0);
  // The sort is stable so that, of two extents with the same logical start, the one met first in
  // the tree stays first and is the one kept below.
  if (!m_sorted)
    std::stable_sort(m_extents.begin(), m_extents.end(),
                     [](const Ext2Extent& a, const Ext2Extent& b) { return a.logical < b.logical; });
  // An extent that overlaps one before it is damage: the earlier one stands.
  std::vector<Ext2Extent> kept;
  kept.reserve(m_extents.size());
  uint64_t end = 0;
  for (const Ext2Extent& e : m_extents) {
    // The later extent is dropped whole: after blocks 0 to 9, one for 5 to 14 goes, and 10 to 14
    // become a hole.
    if (!kept.empty() && e.logical < end) continue;
    kept.push_back(e);
    end = static_cast<uint64_t>(e.logical) + e.count;
  }
  m_extents.swap(kept);
}

// Extents past the limit are dropped silently. Noting here whether one starts before its
// predecessor spares Load the sort for a tree in good order.
void Ext2ExtentMap::AddExtent(const Ext2Extent& e) {
  if (m_extents.size() >= kExt2ExtentMaxCount) return;
  if (!m_extents.empty() && e.logical < m_extents.back().logical) m_sorted = false;
  m_extents.push_back(e);
}

// Depth 0 is a leaf whose entries are extents; a deeper node lists child blocks, which are read
// and walked in turn. A bad node returns without adding anything.
void Ext2ExtentMap::ReadNode(const uint8_t* node, uint32_t bytes, int expectedDepth, uint32_t blockSize,
                             uint64_t volumeBlocks, const BlockReader& readBlock, int level) {
  if (bytes < kHeaderBytes || Ext2Le16(node) != kExt2ExtentMagic) return;
  const uint32_t entries = Ext2Le16(node + 2), max = Ext2Le16(node + 4), depth = Ext2Le16(node + 6);
  if (depth > kExt2ExtentMaxDepth || level > kExt2ExtentMaxDepth) return;
  if (expectedDepth >= 0 && depth != static_cast<uint32_t>(expectedDepth)) return;
  // Entries past what the node can hold are damage: read only those that fit.
  const uint32_t capacity = (bytes - kHeaderBytes) / kEntryBytes;
  // A max of 0 is taken as unknown and replaced by the capacity: a root with 9 entries and max 0
  // is read as 4.
  const uint32_t n = std::min(entries, std::min(max ? max : capacity, capacity));
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = node + kHeaderBytes + static_cast<size_t>(i) * kEntryBytes;
    if (depth == 0) {
      Ext2Extent x;
      x.logical = Ext2Le32(e);
      uint32_t len = Ext2Le16(e + 4);
      // A length of exactly 32768 is still an initialised extent; 32769 means one uninitialised
      // block.
      if (len > kUninitialisedBase) {
        len -= kUninitialisedBase;
        x.uninitialised = true;
      }
      x.count = len;
      x.physical = static_cast<uint64_t>(Ext2Le16(e + 6)) << 32 | Ext2Le32(e + 8);
      if (len == 0 || static_cast<uint64_t>(x.logical) + len > (1ull << 32)) continue;
      // Comparing with the space left avoids a sum that could wrap, and the test before it keeps
      // the subtraction from going below zero. With 1000 blocks, an extent of 20 at 990 is
      // outside, as only 10 remain.
      if (x.physical == 0 || x.physical >= volumeBlocks || len > volumeBlocks - x.physical) {
        ++m_outside;
        continue;
      }
      AddExtent(x);
      continue;
    }
    // An index entry has its low 32 bits before the high 16, the reverse of a leaf entry.
    const uint64_t child = static_cast<uint64_t>(Ext2Le16(e + 8)) << 32 | Ext2Le32(e + 4);
    if (child == 0 || child >= volumeBlocks || !readBlock || blockSize < kHeaderBytes) continue;
    // A block met twice makes a loop (or a shared subtree): read it once.
    if (m_treeBlocks.size() >= kMaxTreeBlocks || m_extents.size() >= kExt2ExtentMaxCount) return;
    if (!m_visited.insert(child).second) continue;
    m_treeBlocks.push_back(child);
    std::vector<uint8_t> block(blockSize);
    // A block that cannot be read loses only its own subtree; it stays listed in m_treeBlocks.
    if (!readBlock(child, block.data())) continue;
    ReadNode(block.data(), blockSize, static_cast<int>(depth) - 1, blockSize, volumeBlocks, readBlock, level + 1);
  }
}

// Finds the first extent that starts after the block and steps back one. An extent of 5 blocks at
// 10 holds 14 (4 < 5) but not 15. The pointer leads into m_extents, so it does not outlive the
// next Load.
const Ext2Extent* Ext2ExtentMap::Find(uint32_t logical) const {
  auto it = std::upper_bound(m_extents.begin(), m_extents.end(), logical,
                             [](uint32_t l, const Ext2Extent& e) { return l < e.logical; });
  if (it == m_extents.begin()) return nullptr;
  --it;
  return logical - it->logical < it->count ? &*it : nullptr;
}

uint64_t Ext2ExtentMap::EndLogical() const {
  uint64_t end = 0;
  for (const Ext2Extent& e : m_extents) end = std::max<uint64_t>(end, static_cast<uint64_t>(e.logical) + e.count);
  return end;
}

// 0 means the block reads as zeros, being a hole or uninitialised. It cannot be a real answer,
// since ReadNode refuses physical block 0.
uint64_t Ext2ExtentMap::Lookup(uint32_t logical) const {
  const Ext2Extent* e = Find(logical);
  if (!e || e->uninitialised) return 0;
  return e->physical + (logical - e->logical);
}

// Tells how many blocks can be skipped from here. In an uninitialised extent of 8 blocks at 100,
// block 103 gives 5. A mapped block gives 1, and past the last extent there is no end to the hole.
uint64_t Ext2ExtentMap::HoleSpan(uint32_t logical) const {
  const Ext2Extent* e = Find(logical);
  if (e) return e->uninitialised ? e->count - (logical - e->logical) : 1;
  auto it = std::upper_bound(m_extents.begin(), m_extents.end(), logical,
                             [](uint32_t l, const Ext2Extent& x) { return l < x.logical; });
  return it == m_extents.end() ? UINT64_MAX : it->logical - logical;
}

// ---------------------------------------------------------------- inodes

BOOL Ext2Inode::UsesExtents() const { return (Flags() & kExt2InodeFlagExtents) != 0 && !HasInlineData(); }
BOOL Ext2Inode::HasInlineData() const { return (Flags() & kExt2InodeFlagInlineData) != 0; }

// Stricter than ReadNode, which cuts bad counts down to what fits: here they make the inode
// implausible. Inline data has no header to check, so it passes.
int Ext2ExtentInodePlausible(const Ext2Inode& inode) {
  if (inode.HasInlineData()) return TRUE;
  const uint8_t* h = inode.Bytes() + 40;
  if (!Ext2ExtentMap::HasRootHeader(h)) return FALSE;
  const uint32_t entries = Ext2Le16(h + 2), max = Ext2Le16(h + 4), depth = Ext2Le16(h + 6);
  return entries <= max && max <= 4 && depth <= kExt2ExtentMaxDepth;
}

uint32_t Ext2BlockIterator::ExtentBlock() {
  if (m_inode->HasInlineData()) return 0;
  CExt2FileSystem* fs = m_inode->GetFileSystem();
  if (!m_extents) {
    m_extents = new Ext2ExtentMap;
    m_extents->Load(m_inode->Bytes() + 40, fs->GetBlockSize(), fs->GetSuperBlock().BlocksCount(),
                    [fs](uint64_t block, uint8_t* out) {
                      try {
                        // A failed read throws; turned into false, it costs one subtree instead of
                        // ending the whole walk.
                        fs->ReadBlocks(out, static_cast<uint32_t>(block), 1);
                        return true;
                      } catch (const std::exception&) {
                        return false;
                      }
                    });
  }
  const uint64_t b = m_extents->Lookup(m_logical);
  return b <= UINT32_MAX && fs->IsBlockInRange(static_cast<uint32_t>(b)) ? static_cast<uint32_t>(b) : 0;
}

uint64_t Ext2BlockIterator::MappedEnd() {
  if (!m_inode->UsesExtents()) return 0;
  // Called only to build the map; the block it returns is not used.
  if (!m_extents) ExtentBlock();
  return m_extents->EndLogical();
}

bool Ext2BlockIterator::ReachedOutside() {
  if (m_inode->UsesExtents()) {
    if (!m_extents) ExtentBlock();
    if (m_extents->OutsideExtents() > 0) return true;
  }
  return m_outside;
}

uint64_t Ext2BlockIterator::ExtentHoleSpan() {
  // This return must come first: ExtentBlock builds no map for inline data, so m_extents could be
  // null below.
  if (m_inode->HasInlineData()) return UINT64_MAX;
  if (!m_extents) ExtentBlock();
  return m_extents->HoleSpan(m_logical);
}

// False means only that the inode has no inline data or out is null. When the rest cannot be read,
// the result is still true, with the 60 bytes of i_block alone.
bool Ext2ReadInlineData(const Ext2Inode& inode, std::vector<uint8_t>* out) {
  if (!inode.HasInlineData() || !out) return false;
  out->assign(inode.Bytes() + 40, inode.Bytes() + 100);
  CExt2FileSystem* fs = inode.GetFileSystem();
  const uint32_t isz = fs->GetInodeSize();
  if (isz <= kExt2InodeBytes + 4) return true;
  uint32_t block = 0, offset = 0;
  if (!fs->LocateInode(inode.GetNumber(), &block, &offset) || offset + isz > fs->GetBlockSize()) return true;
  std::vector<uint8_t> full(isz);
  try {
    fs->ReadBlockBytes(full.data(), block, offset, isz);
  } catch (const std::exception&) {
    return true;
  }
  // The inode as read now may differ from the object's bytes (a journal copy): i_block is the object's.
  std::vector<uint8_t> value;
  Ext2ParseInlineData(full.data(), isz, &value);
  // The first 60 bytes of value repeat i_block as it is on the device, so only what follows them
  // is added.
  if (value.size() > 60) out->insert(out->end(), value.begin() + 60, value.end());
  return true;
}

void Ext2ParseInlineData(const uint8_t* inode, uint32_t isz, std::vector<uint8_t>* out) {
  out->assign(inode + 40, inode + 100);
  if (isz <= kExt2InodeBytes + 4) return;
  // The in-inode attributes: after i_extra_isize, a magic, then entries
  // whose values lie at offsets from the first entry.
  const uint32_t extra = Ext2Le16(inode + 128);
  const uint32_t header = kExt2InodeBytes + extra;
  if (extra % 4 != 0 || header + 4 > isz || Ext2Le32(inode + header) != 0xEA020000u) return;
  const uint32_t first = header + 4;
  for (uint32_t at = first; at + 16 <= isz;) {
    const uint8_t* e = inode + at;
    if (Ext2Le32(e) == 0) break;
    const uint32_t nameLen = e[0], index = e[1], valueOffset = Ext2Le16(e + 2), valueInode = Ext2Le32(e + 4),
                   valueSize = Ext2Le32(e + 8);
    if (at + 16 + nameLen > isz) break;
    if (index == 7 && nameLen == 4 && std::memcmp(e + 16, "data", 4) == 0 && valueInode == 0) {
      // Offset first, then size against what remains, so no sum can wrap. With isz 256 and first
      // 164 there are 92 bytes: offset 80 with size 20 is refused, as only 12 are left.
      if (valueOffset <= isz - first && valueSize <= isz - first - valueOffset)
        out->insert(out->end(), inode + first + valueOffset, inode + first + valueOffset + valueSize);
      break;
    }
    // Entries are padded to 4 bytes: a name of 4 gives a step of 20, a name of 5 one of 24.
    at += (16 + nameLen + 3) & ~3u;
  }
}

// Without usable inline data m_size stays 0, and the directory has no entries to give.
void CExt2DirEntry::LoadInline() {
  m_inline = true;
  m_position = m_size = 0;
  std::vector<uint8_t> bytes;
  if (!Ext2ReadInlineData(*m_dir, &bytes) || bytes.size() <= 4) return;
  // The first 4 bytes name the parent; the entries follow ("." and ".." are not stored).
  const size_t n = std::min<size_t>(bytes.size() - 4, 2 * static_cast<size_t>(m_blockSize));
  // The window has its full two blocks, zeroed, however little data there is, so the bytes after
  // the entries are zeros.
  m_window = new uint8_t[2 * static_cast<size_t>(m_blockSize)]();
  std::memcpy(m_window, bytes.data() + 4, n);
  m_size = n;
}
