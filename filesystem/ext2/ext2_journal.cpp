/*
 * Indexes the block copies that a jbd2 journal still holds, then uses them to recover earlier
 * forms of inodes and folder names. The constructor maps the journal inode's logical blocks into
 * m_physical and gives ReadJournalBlock to ParseLog, which fills m_copies, keyed by file-system
 * block. Lookups start from that index: CopiesOf orders a block's copies by age, ReadCopy fetches
 * their bytes, and the caller checks what they contain. ParseLog must run first, since it also
 * sets the m_blockSize the lookups use. Without a usable journal superblock the index stays empty
 * and the lookups find nothing.
 */
#include "filesystem/ext2/ext2_journal.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "filesystem/ext2/ext2_extents.h"

namespace {

// Journal fields are big-endian, unlike the little-endian inode and folder fields read with
// Ext2Le16 and Ext2Le32: bytes C0 3B 39 98 give 0xC03B3998.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

const uint32_t kBlockDescriptor = 1, kBlockRevoke = 5, kBlockSuperV1 = 3, kBlockSuperV2 = 4;
const uint32_t kIncompatRevoke = 0x1, kIncompat64Bit = 0x2, kIncompatCsumV2 = 0x8, kIncompatCsumV3 = 0x10;
const uint32_t kTagEscape = 0x1, kTagSameUuid = 0x2, kTagLast = 0x8;
// Journal blocks mapped at most (a 4 GiB journal of 4 KiB blocks).
const uint32_t kMaxJournalBlocks = 1u << 20;
const uint32_t kCompatHasJournal = 0x0004;

}  // namespace

Ext2Journal::Ext2Journal(CExt2FileSystem* fs) : m_fs(fs) {
  if (!fs) return;
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  const uint32_t inum = sb.JournalInum();
  if (inum == 0 || !(sb.FeatureCompat() & kCompatHasJournal)) return;
  m_blockSize = fs->GetBlockSize();
  m_volumeBlocks = sb.BlocksCount();
  try {
    Ext2Inode journal(fs);
    journal.Load(inum);
    if (journal.Mode() == 0 || journal.DTime() != 0) return;
    const uint64_t size = journal.RawSize() | static_cast<uint64_t>(journal.SizeHigh()) << 32;
    const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(size / m_blockSize, kMaxJournalBlocks));
    // Zero marks a hole, which ReadJournalBlock refuses. The map must be filled before ParseLog,
    // whose reads go through it.
    m_physical.assign(blocks, 0);
    Ext2BlockIterator it(&journal);
    for (uint32_t l = 0; l < blocks;) {
      it.SetLogical(l);
      const uint32_t p = it.GetPhysicalBlock();
      if (p) {
        m_physical[l++] = p;
        continue;
      }
      const uint64_t span = it.HoleSpan();
      // The span is compared in 64 bits before it is narrowed, so a huge hole ends the loop
      // instead of wrapping l: with blocks 10 and l 4, a span of 100 gives 10.
      l = span >= blocks - l ? blocks : l + static_cast<uint32_t>(span);
    }
    ParseLog([this](uint32_t l, uint8_t* out) { return ReadJournalBlock(l, out); }, blocks, m_blockSize);
  } catch (const std::exception&) {
    // A failure part way leaves no half-built index, so IsEmpty reports true.
    m_copies.clear();
  }
}

// Turns a failed read into false, so that one bad block costs the scan or a lookup only that
// block.
bool Ext2Journal::ReadJournalBlock(uint32_t logical, uint8_t* out) const {
  if (logical >= m_physical.size() || m_physical[logical] == 0 || !m_fs) return false;
  try {
    m_fs->ReadBlocks(out, m_physical[logical], 1);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void Ext2Journal::ParseLog(const std::function<bool(uint32_t, uint8_t*)>& read, uint32_t journalBlocks,
                           uint32_t blockSize) {
  m_copies.clear();
  m_blockSize = blockSize;
  if (blockSize < 1024 || journalBlocks < 2) return;
  std::vector<uint8_t> block(blockSize);
  if (!read(0, block.data())) return;
  const uint8_t* js = block.data();
  const uint32_t type = Be32(js + 4);
  if (Be32(js) != kJbd2Magic || (type != kBlockSuperV1 && type != kBlockSuperV2)) return;
  if (Be32(js + 12) != blockSize) return;
  // The superblock's own length is capped by what is mapped, so a damaged value cannot drive the
  // scan past the journal.
  const uint32_t maxLen = std::min(Be32(js + 16), journalBlocks);
  const uint32_t first = Be32(js + 20);
  const uint32_t next = Be32(js + 24);  // the sequence the next transaction takes
  // Block 0 is the superblock, so the log starts at 1 or later. Keeping first below maxLen also
  // keeps the modulus of the wrap below from being zero.
  if (first == 0 || first >= maxLen) return;
  // A version 1 superblock has no feature words, so its tags are read in the plain 8-byte form.
  const uint32_t incompat = type == kBlockSuperV2 ? Be32(js + 40) : 0;
  const bool csum3 = (incompat & kIncompatCsumV3) != 0;
  const bool wide = (incompat & kIncompat64Bit) != 0;
  const uint32_t tagBytes = csum3 ? 16 : (wide ? 12 : 8);
  // With checksums the last 4 bytes of a descriptor block are its checksum and must not be read as
  // a tag.
  const uint32_t tail = (incompat & (kIncompatCsumV2 | kIncompatCsumV3)) ? 4 : 0;
  for (uint32_t b = first; b < maxLen; ++b) {
    if (!read(b, block.data())) continue;
    const uint8_t* h = block.data();
    if (Be32(h) != kJbd2Magic) continue;
    const uint32_t kind = Be32(h + 4), sequence = Be32(h + 8);
    if (kind == kBlockRevoke) {
      // Revoked blocks matter to a replay, not to what the log still holds.
      ++m_revoked;
      continue;
    }
    if (kind != kBlockDescriptor) continue;
    uint32_t at = 12, k = 0;
    const uint32_t limit = blockSize - tail;
    while (at + tagBytes <= limit) {
      const uint8_t* t = h + at;
      const uint64_t high = wide ? Be32(t + 8) : 0;
      const uint64_t fsBlock = high << 32 | Be32(t);
      const uint32_t flags = csum3 ? Be32(t + 4) : Be16(t + 6);
      // A tag without the same-UUID flag is followed by a 16-byte UUID, which has to be stepped
      // over to reach the next tag.
      at += tagBytes + ((flags & kTagSameUuid) ? 0 : 16);
      // The k-th tag's copy is the k-th block after the descriptor, wrapping to the log's start.
      uint64_t d = static_cast<uint64_t>(b) + 1 + k;
      // With first 1, maxLen 1024 and a descriptor at 1022, the tag with k = 1 gives 1024, which
      // wraps to block 1.
      if (d >= maxLen) d = first + (d - maxLen) % (maxLen - first);
      // Counted before the range check, because a tag with an unusable block number still takes up
      // a block in the log.
      ++k;
      if (fsBlock != 0 && fsBlock < m_volumeBlocks) {
        Ext2JournalCopy c;
        c.sequence = sequence;
        // Unsigned subtraction carries over the wrap: next 1 and sequence 0xFFFFFFFF give an age
        // of 2.
        c.age = next - sequence;  // older transactions lie further behind, across a wrap of the numbers too
        c.journalBlock = static_cast<uint32_t>(d);
        c.escaped = (flags & kTagEscape) != 0;
        m_copies.emplace(static_cast<uint32_t>(fsBlock), c);
      }
      if (flags & kTagLast) break;
    }
    // The copies follow the descriptor: jump over them unless the log wraps there.
    if (b + static_cast<uint64_t>(k) < maxLen) b += k;
  }
}

std::vector<Ext2JournalCopy> Ext2Journal::CopiesOf(uint32_t fsBlock) const {
  std::vector<Ext2JournalCopy> out;
  auto range = m_copies.equal_range(fsBlock);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  // A stable sort keeps copies of equal age in the order the scan met them.
  std::stable_sort(out.begin(), out.end(),
                   [](const Ext2JournalCopy& a, const Ext2JournalCopy& b) { return a.age < b.age; });
  return out;
}

bool Ext2Journal::ReadCopy(const Ext2JournalCopy& copy, uint32_t, std::vector<uint8_t>* out) const {
  // The cache holds the bytes as they lie in the journal; the escaped first word is put back in
  // the caller's buffer afterwards, on a hit as well as on a fresh read.
  auto cached = m_recent.find(copy.journalBlock);
  if (cached != m_recent.end()) {
    *out = cached->second;
  } else {
    out->assign(m_blockSize, 0);
    if (!ReadJournalBlock(copy.journalBlock, out->data())) return false;
    // Emptying the whole cache at 256 blocks bounds its memory, 1 MiB with 4 KiB blocks.
    if (m_recent.size() >= 256) m_recent.clear();
    m_recent.emplace(copy.journalBlock, *out);
  }
  if (copy.escaped) {
    (*out)[0] = 0xC0;
    (*out)[1] = 0x3B;
    (*out)[2] = 0x39;
    (*out)[3] = 0x98;
  }
  return true;
}

bool Ext2InodeLostItsMap(const Ext2Inode& inode) {
  // Deleting clears inline contents in place: only an earlier form still holds them.
  if (inode.HasInlineData()) return inode.DTime() != 0;
  // The 16-bit word at offset 2 of the extent header counts its entries; zero means the root leads
  // to no blocks.
  if (inode.UsesExtents()) return Ext2Le16(inode.Bytes() + 40 + 2) == 0 || !Ext2ExtentMap::HasRootHeader(inode.Bytes() + 40);
  for (int i = 0; i < 15; ++i)
    if (inode.BlockPointer(i) != 0) return false;
  return true;
}

// Walks the copies of the inode's table block from the newest and takes the first that passes all
// the tests. When none does, out and sequence stay untouched.
bool Ext2Journal::FindEarlierInode(const Ext2Inode& deleted, Ext2Inode* out, uint32_t* sequence) const {
  if (!m_fs || m_copies.empty()) return false;
  uint32_t block = 0, offset = 0;
  if (!m_fs->LocateInode(deleted.GetNumber(), &block, &offset) || offset + kExt2InodeBytes > m_blockSize)
    return false;
  // Offset 100 holds the inode's generation, which tells apart successive files that used the same
  // inode number.
  const uint32_t generation = Ext2Le32(deleted.Bytes() + 100);
  std::vector<uint8_t> bytes;
  for (const Ext2JournalCopy& c : CopiesOf(block)) {
    if (!ReadCopy(c, block, &bytes)) continue;
    Ext2Inode candidate(m_fs, deleted.GetNumber(), bytes.data() + offset);
    if (candidate.Mode() == 0 || candidate.DTime() != 0) continue;
    // The same file: its kind, and the generation the inode had while it was that file.
    if (deleted.Mode() != 0 && (candidate.Mode() & 0xF000) != (deleted.Mode() & 0xF000)) continue;
    // A deleted inode whose mode is zero gives nothing to compare, so both identity tests are
    // skipped and the remaining ones decide.
    if (deleted.Mode() != 0 && Ext2Le32(candidate.Bytes() + 100) != generation) continue;
    if (Ext2InodeLostItsMap(candidate)) continue;
    if (candidate.RawSize() == 0 && candidate.SizeHigh() == 0) continue;
    if (!candidate.IsPlausible()) continue;
    *out = candidate;
    if (sequence) *sequence = c.sequence;
    return true;
  }
  return false;
}


namespace {

// Entries of a folder block (or inline area) from `at` on; false when they do not chain to `end`.
bool ParseEntries(const uint8_t* bytes, uint32_t at, uint32_t end, std::vector<std::pair<uint32_t, std::string>>* found) {
  while (at + 8 <= end) {
    const uint8_t* e = bytes + at;
    const uint32_t recLen = Ext2Le16(e + 4), nameLen = e[6];
    // The record length must be nonzero or the walk would never advance, and it must stay within
    // the area. Entries found before a bad one remain in found.
    if (!IsValidExt2DirEntry(e) || recLen == 0 || recLen > end - at || 8 + nameLen > recLen) return false;
    const uint32_t number = Ext2Le32(e);
    // An entry with inode number 0 is unused, but its length still leads to the next one.
    if (number != 0 && nameLen > 0) {
      // The name's bytes, as the tree keeps ext names.
      std::string s(reinterpret_cast<const char*>(e + 8), nameLen);
      // Names reach the callback as C strings, so one with an embedded zero byte would arrive cut
      // short.
      if (s != "." && s != ".." && s.find('\0') == std::string::npos) found->emplace_back(number, s);
    }
    at += recLen;
  }
  // With end 4096, an entry at 4084 of length 12 lands exactly on the end and the chain holds.
  return at == end;
}

}  // namespace

void Ext2Journal::ReadInlineFolderNames(const Ext2Inode& folder,
                                        const std::function<void(uint32_t, const char*)>& onName) const {
  if (!m_fs) return;
  uint32_t block = 0, offset = 0;
  const uint32_t isz = m_fs->GetInodeSize();
  // The full on-disk inode is needed here, not just its first 128 bytes, because the attribute
  // with further entries lies beyond them.
  if (!m_fs->LocateInode(folder.GetNumber(), &block, &offset) || offset + isz > m_blockSize) return;
  std::vector<uint8_t> bytes, inlineData;
  std::vector<std::pair<uint32_t, std::string>> found;
  for (const Ext2JournalCopy& c : CopiesOf(block)) {
    if (!ReadCopy(c, block, &bytes)) continue;
    const uint8_t* inode = bytes.data() + offset;
    // The inode may have been something else when this copy was made, so each copy must itself be
    // a folder with inline data.
    if ((Ext2Le16(inode) & 0xF000) != 0x4000 || !(Ext2Le32(inode + 32) & kExt2InodeFlagInlineData)) continue;
    Ext2ParseInlineData(inode, isz, &inlineData);
    found.clear();
    // i_block: the parent, then entries to its end; the attribute's value: entries of its own.
    ParseEntries(inlineData.data(), 4, std::min<uint32_t>(60, static_cast<uint32_t>(inlineData.size())), &found);
    if (inlineData.size() > 60)
      ParseEntries(inlineData.data(), 60, static_cast<uint32_t>(inlineData.size()), &found);
    // The name pointer is good only during the call, as found is cleared for the next copy. A name
    // present in several copies is reported once for each.
    for (auto& f : found) onName(f.first, f.second.c_str());
  }
}

void Ext2Journal::ReadFolderNames(uint32_t fsBlock, const std::function<void(uint32_t, const char*)>& onName) const {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, std::string>> found;
  for (const Ext2JournalCopy& c : CopiesOf(fsBlock)) {
    if (!ReadCopy(c, fsBlock, &bytes)) continue;
    // Drops what the previous copy left, including entries gathered before its chain broke.
    found.clear();
    // Only a block whose entries chain to its very end is a folder block.
    if (!ParseEntries(bytes.data(), 0, m_blockSize, &found)) continue;
    for (auto& f : found) onName(f.first, f.second.c_str());
  }
}
