/*
 * Reads inodes, maps their logical blocks to volume blocks, and walks directories and names on top
 * of that. The block iterator resolves one logical block at a time and keeps the pointer blocks it
 * passed through; the directory iterator feeds those blocks into a sliding two-block window and
 * steps by record length. A child inode is then loaded by the number in its entry. Damage is
 * contained near where it is met: an unreadable pointer block becomes holes, and a malformed
 * record ends its folder. The inode walk buffers one group's table, so it is cheapest in number
 * order.
 */
#include "filesystem/ext2/ext2_inode.h"

#include <gc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/ext2/ext2_extents.h"

Ext2Inode::Ext2Inode(CExt2FileSystem* fs, uint32_t number, const uint8_t* bytes) : m_fs(fs), m_number(number) {
  if (bytes) std::memcpy(m_bytes, bytes, kExt2InodeBytes);
}

void Ext2Inode::Load(uint32_t number) {
  m_number = number;
  // Cleared first, so an inode that cannot be located, or whose read throws, is left as zeros and
  // not as the bytes of the previous one.
  std::memset(m_bytes, 0, sizeof(m_bytes));
  uint32_t block = 0, offset = 0;
  if (!m_fs || !m_fs->LocateInode(number, &block, &offset)) return;
  if (offset + kExt2InodeBytes <= m_fs->GetBlockSize()) m_fs->ReadBlockBytes(m_bytes, block, offset, kExt2InodeBytes);
}

void Ext2Inode::Assign(CExt2FileSystem* fs, uint32_t number, const uint8_t* bytes) {
  m_fs = fs;
  m_number = number;
  m_nameLength = 0;
  // Ending the name at its first byte is enough for readers of the string and avoids clearing the
  // whole array.
  m_name[0] = 0;
  if (bytes) std::memcpy(m_bytes, bytes, kExt2InodeBytes);
  else std::memset(m_bytes, 0, kExt2InodeBytes);
}

namespace {

// The entry's name as the inode object keeps it: its bytes, which the tree
// takes as UTF-8 (platform/name_text.h). name holds 256 bytes; the result is
// its length.
int DecodeEntryName(const uint8_t* e, char* name) {
  // The length is a single byte, so at most 255 bytes are copied and the last of the 256 stays the
  // terminator. The caller must have made sure that the name lies within its buffer.
  const uint32_t nameLen = e[6];
  std::memset(name, 0, 256);
  std::memcpy(name, e + 8, nameLen);
  return static_cast<int>(nameLen);
}

}  // namespace

void Ext2Inode::FromDirEntry(const uint8_t* e) {
  m_number = Ext2Le32(e);
  m_nameLength = DecodeEntryName(e, m_name);
  // Number and name are kept even when the record is malformed; only the inode bytes are then
  // zero, which IsPlausible refuses.
  if (IsValidExt2DirEntry(e)) Load(m_number);
  else std::memset(m_bytes, 0, sizeof(m_bytes));
}

uint64_t Ext2Inode::GetSize() const {
  // A size of 0 falls back to the allocated sectors: 16 of them give 8192 bytes.
  uint32_t s = RawSize();
  if (s) return s;
  return static_cast<uint32_t>(Blocks512() * 512u);
}

BOOL Ext2Inode::IsPlausible() const {
  if (Mode() == 0) return FALSE;
  // These inodes keep a tree or file data where others keep block pointers, so the pointer test
  // below would judge unrelated bytes.
  if (UsesExtents() || HasInlineData()) return Ext2ExtentInodePlausible(*this);
  uint32_t bs = m_fs->GetBlockSize();
  uint32_t n = RawSize() / bs;
  // Covers the twelve direct pointers and the single indirect one. A size of 10000 in 4096-byte
  // blocks checks pointers 0 and 1. A hole passes, since block 0 counts as in range.
  if (n > 13) n = 13;
  for (uint32_t i = 0; i < n; ++i)
    if (!m_fs->IsBlockInRange(BlockPointer(static_cast<int>(i)))) return FALSE;
  return TRUE;
}

BOOL Ext2Inode::HasShortAllocation() const { return Blocks512() < RawSize() / m_fs->GetBlockSize(); }

uint32_t Ext2Inode::GetBlockCount() const {
  uint32_t bySize = RawSize() / m_fs->GetBlockSize();
  // The allocation is in sectors, so a value below the number of whole blocks cannot hold the file
  // and the size decides. Otherwise 40 sectors at 8 per block give 5 blocks.
  if (Blocks512() < bySize) return bySize;
  return Blocks512() / m_fs->GetSectorsPerBlock();
}

// Loads the inode of each entry and passes on the plausible ones. A standard exception from a
// child, or from onName itself, skips that entry alone, because the step to the next one is
// outside the try block.
void Ext2Inode::ReadDirectoryNames(const std::function<void(uint32_t, const char*)>& onName) const {
  CExt2DirEntry it(this);
  while (!it.IsAtEnd()) {
    try {
      Ext2Inode child(m_fs);
      child.FromDirEntry(it.Current());
      if (child.IsPlausible() && std::strcmp(child.GetName(), ".") != 0 && std::strcmp(child.GetName(), "..") != 0)
        onName(child.GetNumber(), child.GetName());
    } catch (const std::exception&) {
    }
    it.Next();
  }
}

namespace {

// Entries removed from a directory stay in the slack of the entry before
// them (its record grew over them): the plausible ones in [e + own length,
// e + record length), within the bytes available.
void CollectSlackEntries(const uint8_t* e, uint32_t available, uint32_t inodes,
                         std::vector<std::pair<uint32_t, std::string>>* out) {
  if (available < 8) return;
  // An entry's own length is its 8-byte header plus the name, rounded up to 4. A live entry with a
  // 5-byte name takes 16 bytes; if its record spans 40, bytes 16 to 39 are searched.
  const uint32_t recLen = Ext2Le16(e + 4), own = (8u + e[6] + 3u) & ~3u;
  const uint32_t end = std::min(recLen, available);
  char name[256];
  for (uint32_t at = own; at + 8 <= end;) {
    const uint8_t* s = e + at;
    const uint32_t number = Ext2Le32(s), nameLen = s[6];
    const uint32_t sOwn = (8u + nameLen + 3u) & ~3u;
    // The name has to end within the slack before the next loop reads its characters.
    bool plausible = number != 0 && number <= inodes && nameLen != 0 && at + 8 + nameLen <= end && s[7] <= 7 &&
                     IsValidExt2DirEntry(s);
    for (uint32_t i = 0; plausible && i < nameLen; ++i) plausible = s[8 + i] != 0 && s[8 + i] != '/';
    if (!plausible) {
      // Records start on 4-byte boundaries, so the search moves to the next possible start.
      at += 4;
      continue;
    }
    DecodeEntryName(s, name);
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) out->emplace_back(number, name);
    // Steps by the entry's own length and not its record length, so entries hidden in the slack of
    // a removed one are found too.
    at += sOwn;
  }
}

}  // namespace

// Reports live entries from the directory bytes alone, without loading their inodes. Removed ones
// are collected on the way and reported last, since a live entry further on may name the same
// inode.
void Ext2Inode::ReadDirectoryEntryNames(const std::function<void(uint32_t, const char*)>& onName) const {
  const uint32_t inodes = m_fs->GetSuperBlock().InodesCount();
  char name[256];
  std::vector<uint32_t> named;  // sorted only when removed entries need it
  std::vector<std::pair<uint32_t, std::string>> slack;
  CExt2DirEntry it(this);
  while (!it.IsAtEnd()) {
    try {
      const uint8_t* e = it.Current();
      const uint32_t number = Ext2Le32(e);
      // What FromDirEntry would leave without an inode: a bad entry, inode 0
      // and a number past the tables.
      if (IsValidExt2DirEntry(e) && number != 0 && number <= inodes) {
        DecodeEntryName(e, name);
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
          onName(number, name);
          named.push_back(number);
        }
      }
      if (IsValidExt2DirEntry(e)) CollectSlackEntries(e, it.BytesAvailable(), inodes, &slack);
    } catch (const std::exception&) {
    }
    it.Next();
  }
  // A removed entry names its inode only while that inode is deleted too: a
  // reused inode belongs to the entry that names it now.
  if (slack.empty()) return;
  // Sorted for the binary search below, which runs once for each removed entry.
  std::sort(named.begin(), named.end());
  std::set<uint32_t> namedFromSlack;
  for (const auto& s : slack) {
    if (std::binary_search(named.begin(), named.end(), s.first) || namedFromSlack.count(s.first)) continue;
    try {
      Ext2Inode child(m_fs);
      child.Load(s.first);
      // Only an inode with a deletion time, and still plausible, keeps its removed name.
      if (child.DTime() == 0 || !child.IsPlausible()) continue;
      // The first removed name found for an inode wins; later ones for the same number are
      // skipped.
      namedFromSlack.insert(s.first);
      onName(s.first, s.second.c_str());
    } catch (const std::exception&) {
    }
  }
}

uint32_t Ext2Inode::GetParentInode() const {
  // An inline directory stores its parent's number in the first four bytes of i_block and has no
  // ".." record to read. A zero there gives inode 2, the root, like the other failures below.
  if (HasInlineData()) return Ext2Le32(m_bytes + 40) ? Ext2Le32(m_bytes + 40) : 2;
  try {
    CExt2DirEntry it(this);
    if (it.IsAtEnd()) return 2;
    // The parent is taken from the second entry, where ".." is stored.
    it.Next();
    if (it.IsAtEnd()) return 2;
    Ext2Inode second(m_fs);
    second.FromDirEntry(it.Current());
    if (second.IsPlausible()) return second.GetNumber();
  } catch (const std::exception&) {
  }
  return 2;
}

Ext2Inode* Ext2CollectedInodes::Next(CExt2FileSystem* fs) {
  if (!m_block || m_used == kInodesPerBlock) {
    // The objects hold no pointer into collected memory: the collector need not scan them.
    void* mem = GC_MALLOC_ATOMIC(sizeof(Ext2Inode) * kInodesPerBlock);
    if (!mem) throw std::bad_alloc();
    m_block = static_cast<Ext2Inode*>(mem);
    // The remembered object belongs to the previous block, which is left to the collector.
    m_givenBack = nullptr;
    m_used = 0;
  }
  Ext2Inode* inode = m_block + m_used++;
  // One given back is made empty again, not built anew: a walk gives back
  // nearly every inode, and building clears the whole name room each time.
  if (m_givenBack == inode)
    inode->Assign(fs, 0, nullptr);
  else
    new (inode) Ext2Inode(fs);
  m_givenBack = nullptr;
  return inode;
}

void Ext2CollectedInodes::GiveBack(Ext2Inode* inode) {
  // Objects are handed out in order from one block, so only the newest can be taken back by
  // lowering the count; any other pointer is ignored.
  if (m_block && m_used && inode == m_block + m_used - 1) {
    --m_used;
    m_givenBack = inode;
  }
}

// ---------------------------------------------------------------- inode walk

void Ext2InodeIterator::Current(Ext2Inode* out) {
  const uint32_t ipg = m_fs->GetSuperBlock().InodesPerGroup();
  const uint32_t isz = m_fs->GetInodeSize();
  uint32_t group = (m_number - 1) / ipg;
  // For number 0 the subtraction above wraps around, so it is tested here before group is used.
  // Numbers without a table come out as empty inodes.
  if (m_number == 0 || group >= m_fs->GetGroupCount()) {
    out->Assign(m_fs, m_number, nullptr);
    return;
  }
  if (group != m_group) {
    // The buffer belongs to this group from now on, even when the read fails:
    // the group's other inodes then read as unused.
    m_group = group;
    uint32_t blocks = m_fs->GetInodeTableBlocks();
    // Every byte is read over; a read that fails leaves zeros.
    m_table.resize(static_cast<size_t>(blocks) * m_fs->GetBlockSize());
    m_bad.Clear();
    try {
      // Reads the group's whole table in one request; m_bad then lists the unreadable sectors
      // counted from the start of m_table.
      m_fs->ReadBlocksKeepingGood(m_table.data(), m_fs->GetInodeTableBlock(group), blocks, &m_bad);
    } catch (...) {
      std::fill(m_table.begin(), m_table.end(), uint8_t(0));
      throw;
    }
  }
  size_t off = static_cast<size_t>((m_number - 1) % ipg) * isz;
  for (const SectorRange& r : m_bad.Ranges()) {
    // An inode touched by an unreadable sector is counted as lost and left empty instead of being
    // parsed from zero-filled parts. With 512-byte sectors, bad sector 1 covers bytes 512 to 1023
    // and takes the 256-byte inodes at 512 and 768.
    if (r.first * kSectorSize < off + isz && off < (r.first + r.count) * kSectorSize) {
      ++m_lost;
      out->Assign(m_fs, m_number, nullptr);
      return;
    }
  }
  out->Assign(m_fs, m_number, off + kExt2InodeBytes > m_table.size() ? nullptr : m_table.data() + off);
}

// ---------------------------------------------------------------- block map

Ext2BlockIterator::~Ext2BlockIterator() {
  delete m_extents;
  delete[] m_data;
  for (Slot& s : m_slots) delete[] s.data;
}

// Brings a pointer block into the slot of its depth. FALSE means that there is no such block,
// because the pointer is a hole or lies outside the volume; the latter is also noted in m_outside.
BOOL Ext2BlockIterator::LoadIndirect(uint32_t block, int level) {
  CExt2FileSystem* fs = m_inode->GetFileSystem();
  if (block != 0 && !fs->IsBlockInRange(block)) m_outside = true;
  if (block == 0 || !fs->IsBlockInRange(block)) return FALSE;
  Slot& s = m_slots[level];
  // Neighbouring logical blocks share their pointer blocks, so a sequential read loads each of
  // them once.
  if (s.data && s.block == block) return TRUE;
  uint32_t bs = fs->GetBlockSize();
  if (!s.data) s.data = new uint8_t[bs];
  // Set before the read, so the zeros that replace an unreadable block are kept and the device is
  // not asked again for each entry.
  s.block = block;
  try {
    fs->ReadBlocks(s.data, block, 1);
  } catch (const std::exception&) {
    std::memset(s.data, 0, bs);  // unreadable: every pointer of it is a hole
  }
  return TRUE;
}

uint32_t Ext2BlockIterator::SlotEntry(int level, uint32_t index) const {
  return Ext2Le32(m_slots[level].data + static_cast<size_t>(index) * 4);
}

// Picks the level of indirection from the logical number. With 1024-byte blocks p is 256: 0 to 11
// are direct, 12 to 267 single, 268 to 65803 double, and triple follows. Block 1000 leaves r =
// 732, which is entry 2 of the double block, then entry 220 of the block that names. The result is
// 0 for a hole, an address outside the volume or a number past the map.
uint32_t Ext2BlockIterator::GetPhysicalBlock() {
  CExt2FileSystem* fs = m_inode->GetFileSystem();
  const uint64_t p = fs->GetBlockSize() / 4;
  const uint64_t l = m_logical;
  uint32_t result = 0;
  if (m_inode->UsesExtents() || m_inode->HasInlineData()) return ExtentBlock();
  if (l <= 11) {
    result = m_inode->BlockPointer(static_cast<int>(l));
  } else if (l < 12 + p) {
    if (!LoadIndirect(m_inode->BlockPointer(12), 0)) return 0;
    result = SlotEntry(0, static_cast<uint32_t>(l - 12));
  } else if (l < 12 + p + p * p) {
    uint64_t r = l - 12 - p;
    if (!LoadIndirect(m_inode->BlockPointer(13), 0)) return 0;
    if (!LoadIndirect(SlotEntry(0, static_cast<uint32_t>(r / p)), 1)) return 0;
    result = SlotEntry(1, static_cast<uint32_t>(r % p));
  } else {
    uint64_t r = l - (12 + p + p * p);
    if (r / (p * p) >= p) return 0;  // beyond what triple indirection maps
    if (!LoadIndirect(m_inode->BlockPointer(14), 0)) return 0;
    if (!LoadIndirect(SlotEntry(0, static_cast<uint32_t>(r / (p * p))), 1)) return 0;
    if (!LoadIndirect(SlotEntry(1, static_cast<uint32_t>((r % (p * p)) / p)), 2)) return 0;
    result = SlotEntry(2, static_cast<uint32_t>(r % p));
  }
  // A hole also passes here, as 0 is in range, so m_outside is set only by a pointer that really
  // leads outside.
  if (fs->IsBlockInRange(result)) return result;
  if (result != 0) m_outside = true;
  return 0;
}

// Tells a caller standing on a hole how many blocks it may skip. When a pointer block is missing,
// everything left under it is skipped: with p = 256 and no single indirect block, block 20 gives
// 268 - 20 = 248. When the last pointer block exists the answer is 1, since its next entry may be
// mapped.
uint64_t Ext2BlockIterator::HoleSpan() {
  const uint64_t p = m_inode->GetFileSystem()->GetBlockSize() / 4;
  const uint64_t l = m_logical;
  if (m_inode->UsesExtents() || m_inode->HasInlineData()) return ExtentHoleSpan();
  if (l <= 11) return 1;
  if (l < 12 + p) return LoadIndirect(m_inode->BlockPointer(12), 0) ? 1 : 12 + p - l;
  if (l < 12 + p + p * p) {
    const uint64_t r = l - 12 - p;
    if (!LoadIndirect(m_inode->BlockPointer(13), 0)) return p * p - r;
    return LoadIndirect(SlotEntry(0, static_cast<uint32_t>(r / p)), 1) ? 1 : p - r % p;
  }
  const uint64_t r = l - (12 + p + p * p);
  if (r / (p * p) >= p) return UINT64_MAX;  // nothing is mapped beyond triple indirection
  if (!LoadIndirect(m_inode->BlockPointer(14), 0)) return p * p * p - r;
  if (!LoadIndirect(SlotEntry(0, static_cast<uint32_t>(r / (p * p))), 1)) return p * p - r % (p * p);
  return LoadIndirect(SlotEntry(1, static_cast<uint32_t>((r % (p * p)) / p)), 2) ? 1 : p - r % p;
}

const uint8_t* Ext2BlockIterator::ReadCurrentBlock(uint32_t* length, uint32_t* block) {
  *length = 0;
  *block = 0;
  uint32_t b = GetPhysicalBlock();
  // A null result with block 0 is a hole; null with a block number means that the block could not
  // be used. The data returned stays valid until the next call.
  if (b == 0) return nullptr;
  *block = b;
  CExt2FileSystem* fs = m_inode->GetFileSystem();
  uint64_t groupsSpan = static_cast<uint64_t>(fs->GetGroupCount()) * fs->GetSuperBlock().BlocksPerGroup();
  if (b > groupsSpan) return nullptr;
  uint32_t bs = fs->GetBlockSize();
  if (!m_data) m_data = new uint8_t[bs];
  try {
    fs->ReadBlocks(m_data, b, 1);
  } catch (const std::exception&) {
    return nullptr;
  }
  *length = bs;
  // Shortens the block that holds the end of the file: 10000 bytes in 4096-byte blocks leave 1808
  // for logical block 2. A size that is a multiple of the block size keeps the full length.
  uint32_t rem = m_inode->RawSize() % bs;
  if (m_inode->GetSize() < static_cast<uint64_t>(bs) * (m_logical + 1ull) && rem != 0) *length = rem;
  return m_data;
}

// ---------------------------------------------------------------- directories

BOOL IsValidExt2DirEntry(const uint8_t* e) {
  uint32_t recLen = Ext2Le16(e + 4), nameLen = e[6];
  // Room for the header and name, rounded up to 4: 5 name bytes need 16. The minimum is 8 even
  // without a name, so a record length of 0 is refused and the walk moves forward with each valid
  // entry.
  return recLen % 4 == 0 && recLen >= ((nameLen + 11) & ~3u);
}

CExt2DirEntry::CExt2DirEntry(const Ext2Inode* dir)
    : m_dir(dir), m_size(dir->GetSize()), m_blockSize(dir->GetFileSystem()->GetBlockSize()), m_blocks(dir, 0) {
  if (dir->HasInlineData()) {
    LoadInline();
    return;
  }
  // Setting the position to the size is how this class marks the end, here when the first block is
  // missing.
  if (m_size > 0 && !FillBuffer()) m_position = m_size;
}

CExt2DirEntry::~CExt2DirEntry() { delete[] m_window; }

BOOL CExt2DirEntry::FillBuffer() {
  if (m_position >= m_size) return FALSE;
  if (m_blocks.GetPhysicalBlock() == 0) return FALSE;
  uint32_t len = 0, block = 0;
  const uint8_t* data = m_blocks.ReadCurrentBlock(&len, &block);
  if (!data || len == 0) return FALSE;
  if (!m_window) m_window = new uint8_t[2 * static_cast<size_t>(m_blockSize)]();
  // Blocks 0 and 1 fill the two halves. From block 2 on the second half moves down first, so with
  // block 5 loaded the window holds blocks 4 and 5. This needs blocks to be loaded one after
  // another.
  uint32_t l = m_blocks.GetLogical();
  uint8_t* half;
  if (l == 0) {
    half = m_window;
  } else if (l == 1) {
    half = m_window + m_blockSize;
  } else {
    std::memcpy(m_window, m_window + m_blockSize, m_blockSize);
    half = m_window + m_blockSize;
  }
  // A short last block leaves zeros behind its data, and a zero record ends the walk.
  std::memset(half, 0, m_blockSize);
  std::memcpy(half, data, len);
  return TRUE;
}

uint32_t CExt2DirEntry::BytesAvailable() const {
  if (!m_window) return 0;
  uint64_t l = m_blocks.GetLogical();
  // The directory offset at which the window starts: with block 5 of 4096 bytes loaded it is
  // 16384.
  uint64_t base = l < 2 ? 0 : (l - 1) * m_blockSize;
  if (m_position < base) return 0;
  uint64_t off = m_position - base;
  uint64_t window = 2ull * m_blockSize;
  return off < window ? static_cast<uint32_t>(window - off) : 0;
}

const uint8_t* CExt2DirEntry::Current() const {
  if (!m_window) throw CBadDir();
  uint64_t l = m_blocks.GetLogical();
  uint64_t base = l < 2 ? 0 : (l - 1) * m_blockSize;
  // An entry must lie wholly in the window: header and name.
  uint32_t avail = BytesAvailable();
  if (avail < 8) throw CBadDir();
  const uint8_t* e = m_window + (m_position - base);
  // The header must be inside the window before its name length is read, and then the name as
  // well. The pointer returned leads into the window, so Next can change what it points to.
  if (8u + e[6] > avail) throw CBadDir();
  return e;
}

void CExt2DirEntry::Next() {
  const uint8_t* e = nullptr;
  try {
    e = Current();
  } catch (const std::exception&) {
    m_position = m_size;
    return;
  }
  uint32_t recLen = Ext2Le16(e + 4);
  // With a record limited to one block, the next position needs at most one more block, which is
  // all that the step below loads.
  if (!IsValidExt2DirEntry(e) || recLen > m_blockSize) {
    m_position = m_size;
    return;
  }
  m_position += recLen;
  if (m_position >= m_size || m_inline) return;
  // The next block comes in once an entry starting here could reach into it
  // (8 bytes of header and 255 of name). The last block has none after it:
  // the window stays on it, or entries near its end would be read from the
  // wrong half.
  const uint64_t last = (m_size - 1) / m_blockSize;
  // At position 3900 in 4096-byte blocks, 3900 + 264 reaches block 1, so that block is loaded
  // while the entry still starts in block 0, now in the first half.
  const uint64_t k = std::min<uint64_t>((m_position + 264) / m_blockSize, last);
  if (k != m_blocks.GetLogical()) {
    ++m_blocks;
    if (!FillBuffer()) m_position = m_size;
  }
}

BOOL CExt2DirEntry::IsAtEnd() const {
  if (m_position >= m_size || !m_window) return TRUE;
  const uint8_t* e;
  try {
    e = Current();
  } catch (const std::exception&) {
    return TRUE;
  }
  if (!IsValidExt2DirEntry(e)) return TRUE;
  // Either an inode number or a name makes this an entry to visit; a record with neither is
  // examined below.
  if (Ext2Le32(e) != 0 || e[6] != 0) return FALSE;
  // An unused entry that runs to its block's end (the checksum tail of
  // metadata_csum folders, an htree index block, an emptied block) is passed
  // over; zeros end the folder.
  const uint32_t recLen = Ext2Le16(e + 4);
  // With 4096-byte blocks, an unused record of 12 bytes at position 4084 ends exactly at 4096 and
  // the walk goes on to the next block.
  return !(recLen >= 12 && recLen <= m_blockSize && (m_position + recLen) % m_blockSize == 0 && !m_inline);
}

// ---------------------------------------------------------------- names

int Utf8ToUtf16(const uint8_t* in, int length, uint16_t* out, int capacity) {
  // The marker bits of lead and continuation bytes are added up along with the payload, and the
  // entry for the sequence length takes them out again. C3 A9 adds up to 0x3169; less 0x3080 that
  // is 0xE9.
  static const uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                       0x03C82080u, 0xFA082080u, 0x82082080u};
  if (!in || length <= 0 || !out || capacity <= 0) return 0;
  int written = 0, i = 0;
  while (i < length && written < capacity) {
    uint8_t lead = in[i];
    int trail;
    if (lead < 0x80) trail = 0;
    else if ((lead & 0xE0) == 0xC0) trail = 1;
    else if ((lead & 0xF0) == 0xE0) trail = 2;
    else if ((lead & 0xF8) == 0xF0) trail = 3;
    else if ((lead & 0xFC) == 0xF8) trail = 4;
    else if ((lead & 0xFE) == 0xFC) trail = 5;
    else return 0;  // a continuation byte as a lead, or 0xFE / 0xFF
    if (i + trail >= length) break;  // the sequence does not fit: keep what was decoded
    uint32_t v = 0;
    for (int k = 0; k <= trail; ++k) {
      uint8_t c = in[i + k];
      // A broken sequence rejects the whole text, unlike one that is cut off by the end of the
      // input.
      if (k > 0 && (c & 0xC0) != 0x80) return 0;
      v = (v << 6) + c;
    }
    v -= kOffsets[trail];
    i += trail + 1;
    if (v <= 0xFFFF) {
      out[written++] = static_cast<uint16_t>(v);
    } else if (v > 0x10FFFF) {
      // A value past the last code point ends the text when more than 32 units are written, and
      // rejects it otherwise.
      if (written > 32) break;
      return 0;
    } else {
      // A surrogate pair is written whole or not at all.
      if (written + 2 > capacity) break;
      // For U+1F600 this leaves 0xF600; its upper ten bits give D83D and its lower ten DE00.
      v -= 0x10000;
      out[written++] = static_cast<uint16_t>(0xD800 + (v >> 10));
      out[written++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return written;
}

// Converts through UTF-16 into the system's ANSI code page and returns the bytes written, or 0 for
// malformed text or a result that does not fit. The length is passed explicitly, so no terminator
// is added and the caller has to end the string.
int Utf8ToAnsiName(const uint8_t* bytes, int length, char* out, int capacity) {
  if (capacity <= 0) return 0;
  uint16_t local[256];
  std::vector<uint16_t> heap;
  uint16_t* units = local;
  // The stack array covers ordinary names; only a larger capacity needs the heap.
  if (capacity > 256) {
    heap.resize(static_cast<size_t>(capacity));
    units = heap.data();
  }
  int n = Utf8ToUtf16(bytes, length, units, capacity);
  if (n <= 0) return 0;
  int r = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWCH>(units), n, out, capacity, nullptr, nullptr);
  return r > 0 ? r : 0;
}
