/*
 * Finds and reads an APFS container that starts at a given sector of a device. The free parsers
 * turn raw blocks into structs and fill their output only once the checks have passed.
 * ApfsContainer::Open settles on one superblock, m_sb, and the later reads take their block size
 * and bounds from it, so Open comes before the other queries. Volumes and Snapshots then go
 * through WalkTree, which reads B-tree nodes and hands leaf entries to a callback. The recognizer
 * at the end runs this path once, in its constructor, and keeps just the results.
 */
#include "storage/apfs_container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/le_bytes.h"
#include "storage/volume_recognition.h"

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

namespace {
// Most blocks of a checkpoint descriptor area searched for superblocks.
const uint32_t kMaxDescBlocks = 4096;
// 4 KiB blocks after block 0 searched for a checkpoint's copy when block 0 is damaged.
const uint64_t kCopyProbeBlocks = 15;
const size_t kNodeHeader = 56;  // object header and btree_node_phys fields
const size_t kBtreeInfo = 40;   // btree_info_t at the end of a root node

// lo must be above 0: zero would pass the bit test, and callers divide by the value once it is
// accepted.
bool PowerOfTwoIn(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }
}  // namespace

// Sums the 32-bit words after the first 8 bytes, which hold the stored checksum itself. The two
// check words are chosen so that running both sums on over them brings each to 0 modulo 2^32-1. An
// all-zero block gives a = b = 0, so c1 and c2 are both 0xFFFFFFFF and the result is all ones.
uint64_t ApfsFletcher64(const uint8_t* block, size_t size) {
  const uint64_t mod = 0xFFFFFFFFull;
  uint64_t a = 0, b = 0;
  for (size_t i = 8; i + 4 <= size; i += 4) {
    // Reducing at each step keeps both sums below 2^32, so the 64-bit additions cannot overflow at
    // any block size.
    a = (a + Le32(block + i)) % mod;
    b = (b + a) % mod;
  }
  const uint64_t c1 = mod - ((a + b) % mod);
  const uint64_t c2 = mod - ((a + c1) % mod);
  return (c2 << 32) | c1;
}

// size must be the object's whole block: the sum covers every word up to it, so a shorter or
// longer buffer fails.
bool ApfsChecksumValid(const uint8_t* block, size_t size) {
  if (size < 32) return false;
  const uint64_t stored = Le64(block);
  // A computed checksum is never 0, as c1 lies between 1 and 0xFFFFFFFF; testing for 0 first
  // spares summing blocks of zeros.
  return stored != 0 && stored == ApfsFletcher64(block, size);
}

// Needs 32 readable bytes and checks nothing. type is kept whole; callers compare its low 16 bits,
// since the upper half carries flags.
ApfsObjectHeader ParseApfsObjectHeader(const uint8_t* p) {
  ApfsObjectHeader h;
  h.oid = Le64(p + 8);
  h.xid = Le64(p + 16);
  h.type = Le32(p + 24);
  h.subtype = Le32(p + 28);
  return h;
}

// The buffer may be longer than the block but not shorter. The block size is validated before the
// checksum because it decides how many bytes the checksum covers.
bool ParseApfsContainerSuperblock(const uint8_t* p, size_t size, ApfsContainerSuperblock* out) {
  if (size < kApfsMinBlockSize || Le32(p + 32) != kApfsContainerMagic) return false;
  ApfsContainerSuperblock s;
  s.blockSize = Le32(p + 36);
  if (!PowerOfTwoIn(s.blockSize, kApfsMinBlockSize, kApfsMaxBlockSize) || s.blockSize > size) return false;
  if (!ApfsChecksumValid(p, s.blockSize)) return false;
  if ((Le32(p + 24) & 0xFFFF) != kApfsObjContainer) return false;
  s.xid = Le64(p + 16);
  s.blockCount = Le64(p + 40);
  s.incompatible = Le64(p + 64);
  std::memcpy(s.uuid, p + 72, 16);
  s.nextXid = Le64(p + 96);
  s.descBlocks = Le32(p + 104);
  s.dataBlocks = Le32(p + 108);
  s.descBase = Le64(p + 112);
  s.dataBase = Le64(p + 120);
  s.descIndex = Le32(p + 136);
  s.descLen = Le32(p + 140);
  s.spacemanOid = Le64(p + 152);
  s.omapOid = Le64(p + 160);
  s.maxFileSystems = Le32(p + 180);
  // The upper bound keeps sector arithmetic within 64 bits: 2^48 blocks of 4 KiB, 8 sectors each,
  // come to 2^51 sectors.
  if (s.blockCount < 16 || s.blockCount > (uint64_t(1) << 48)) return false;
  // The container's object map is addressed by block number, so its id has to lie inside the
  // container.
  if (s.omapOid == 0 || s.omapOid >= s.blockCount) return false;
  // The clamp limits how far the id array is read, whatever count the disk gives; a count of 0 is
  // taken as the maximum.
  const uint32_t slots = std::min<uint32_t>(s.maxFileSystems ? s.maxFileSystems : kApfsMaxVolumes, kApfsMaxVolumes);
  // Empty slots are dropped, so a position in volumeOids is not the slot number.
  for (uint32_t i = 0; i < slots; ++i)
    if (const uint64_t oid = Le64(p + 184 + 8 * i)) s.volumeOids.push_back(oid);
  if (out) *out = s;
  return true;
}

// Unlike the container's superblock, this one does not state its block size, so size must be
// exactly the container's.
bool ParseApfsVolumeSuperblock(const uint8_t* p, size_t size, ApfsVolumeSuperblock* out) {
  if (size < kApfsMinBlockSize || Le32(p + 32) != kApfsVolumeMagic || !ApfsChecksumValid(p, size)) return false;
  ApfsVolumeSuperblock v;
  const ApfsObjectHeader h = ParseApfsObjectHeader(p);
  if ((h.type & 0xFFFF) != kApfsObjFs) return false;
  v.oid = h.oid;
  v.xid = h.xid;
  v.index = Le32(p + 36);
  v.incompatible = Le64(p + 56);
  v.omapOid = Le64(p + 128);
  v.rootTreeOid = Le64(p + 136);
  v.snapMetaTreeOid = Le64(p + 152);
  v.numFiles = Le64(p + 184);
  v.numDirectories = Le64(p + 192);
  v.numSymlinks = Le64(p + 200);
  v.numSnapshots = Le64(p + 216);
  v.fsFlags = Le64(p + 264);
  const char* name = reinterpret_cast<const char*>(p + 704);
  // The name field is 256 bytes at offset 704, ending at 960, and may fill it without a
  // terminator; strnlen stops at whichever comes first.
  v.name.assign(name, strnlen(name, 256));
  v.role = Le16(p + 964);
  if (v.omapOid == 0 || v.rootTreeOid == 0) return false;
  if (out) *out = v;
  return true;
}

// The result points into block rather than copying it, so the buffer must stay unchanged while the
// node is used. The checksum is the caller's to verify, as WalkTree does.
bool ParseApfsBtreeNode(const uint8_t* block, size_t size, ApfsBtreeNode* out) {
  if (size < kApfsMinBlockSize) return false;
  ApfsBtreeNode n;
  const uint32_t type = Le32(block + 24) & 0xFFFF;
  if (type != kApfsObjBtree && type != kApfsObjBtreeNode) return false;
  n.flags = Le16(block + 32);
  n.level = Le16(block + 34);
  n.count = Le32(block + 36);
  const size_t tocOff = Le16(block + 40), tocLen = Le16(block + 42);
  n.block = block;
  n.size = size;
  // Offsets count from the end of the 56-byte header: tocOff 0 and tocLen 448 put the table at 56
  // and the keys at 504. In a 4096-byte root the values end at 4056, before the tree info; in
  // other nodes they end at 4096.
  n.toc = kNodeHeader + tocOff;
  n.keys = n.toc + tocLen;
  n.valuesEnd = n.IsRoot() ? size - kBtreeInfo : size;
  if (n.keys > n.valuesEnd || n.level > 64) return false;
  const size_t entry = n.Fixed() ? 4 : 8;
  // The table must hold all the entries it claims: 448 bytes take 112 fixed or 56 variable ones.
  // The 64-bit product cannot wrap where size_t has 32 bits.
  if (uint64_t(n.count) * entry > tocLen) return false;
  // WalkTree picks its branch by the leaf flag and checks depth by the level, so the two have to
  // agree.
  if (n.IsLeaf() != (n.level == 0)) return false;
  if (out) *out = n;
  return true;
}

// Gives pointers into the node's block, and leaves the outputs untouched when it returns false.
// keySize and valueSize matter just for nodes with fixed-size entries, whose table stores offsets
// without lengths; a non-leaf's value there is an 8-byte child id.
bool ApfsBtreeEntry(const ApfsBtreeNode& n, uint32_t i, size_t keySize, size_t valueSize, const uint8_t** key,
                    size_t* keyLength, const uint8_t** value, size_t* valueLength) {
  if (i >= n.count) return false;
  size_t ko, kl, vo, vl;
  if (n.Fixed()) {
    const uint8_t* t = n.block + n.toc + 4 * size_t(i);
    ko = Le16(t);
    vo = Le16(t + 2);
    kl = keySize;
    vl = n.IsLeaf() ? valueSize : 8;
  } else {
    const uint8_t* t = n.block + n.toc + 8 * size_t(i);
    ko = Le16(t);
    kl = Le16(t + 2);
    vo = Le16(t + 4);
    vl = Le16(t + 6);
  }
  const size_t keyAt = n.keys + ko;
  // A zero-length key is refused, so a caller passing keySize 0 gets no entries from a fixed-size
  // node.
  if (keyAt + kl > n.valuesEnd || kl == 0) return false;
  // A value offset counts back from the end of the value area; 0xFFFF is a value-less entry.
  if (vo == 0xFFFF) {
    // With both at 0 the range test below passes and the value points at the end of the value
    // area, where nothing may be read.
    vl = 0;
    vo = 0;
  }
  // The value must start after the keys' beginning and end within the area. With valuesEnd 4056,
  // vo 16 and vl 16 give bytes 4040 to 4055; vl 20 would run past the end and is refused.
  if (vo > n.valuesEnd - n.keys || vl > vo) return false;
  const size_t valueAt = n.valuesEnd - vo;
  *key = n.block + keyAt;
  *keyLength = kl;
  *value = n.block + valueAt;
  *valueLength = vl;
  return true;
}

// Does no reading; the device has to stay alive for as long as blocks are read through this
// object.
ApfsContainer::ApfsContainer(IStorageDevice* device, uint64_t firstSector) : m_device(device), m_first(firstSector) {}

// Also works before a superblock is known: a block size of 0 means the minimum size, and a block
// count of 0 skips the container bound. On false the contents of out are not to be used, as it may
// already be resized.
bool ApfsContainer::ReadBlock(uint64_t block, std::vector<uint8_t>* out) const {
  const uint32_t bs = m_sb.blockSize ? m_sb.blockSize : kApfsMinBlockSize;
  if (m_sb.blockCount && block >= m_sb.blockCount) return false;
  const uint64_t spb = bs / kSectorSize;
  const uint64_t total = m_device->GetTotalSectors();
  // The first test caps block before it is multiplied, so the second cannot wrap. With 8 sectors
  // per block, m_first 40 and 80000 sectors in all, block 9994 ends exactly at the end and 9995 is
  // refused.
  if (block > (total / spb) || m_first + (block + 1) * spb > total) return false;
  out->resize(bs);
  return m_device->ReadSectors(out->data(), m_first + block * spb, spb) != FALSE;
}

// An oid of 0 accepts any object of the type.
bool ApfsContainer::ReadObject(uint64_t block, uint32_t type, uint64_t oid, std::vector<uint8_t>* out) const {
  if (!ReadBlock(block, out) || !ApfsChecksumValid(out->data(), out->size())) return false;
  const ApfsObjectHeader h = ParseApfsObjectHeader(out->data());
  return (h.type & 0xFFFF) == type && (!oid || h.oid == oid);
}

// On success m_checkpoints is not empty, runs from newest to oldest, and its first element is the
// superblock kept in m_sb.
bool ApfsContainer::Open() {
  if (!m_device) return false;
  std::vector<uint8_t> b;
  ApfsContainerSuperblock zero;
  bool haveZero = false;
  // Block 0 gives the block size; unreadable or damaged, the 4 KiB guess finds the area only through it.
  if (ReadBlock(0, &b) && Le32(b.data() + 32) == kApfsContainerMagic) {
    const uint32_t bs = Le32(b.data() + 36);
    // The first read took 4 KiB, but the checksum covers the whole block: a 16 KiB superblock has
    // to be read again at its own size, which ReadBlock takes from m_sb.
    if (PowerOfTwoIn(bs, kApfsMinBlockSize, kApfsMaxBlockSize) && bs != b.size()) {
      m_sb.blockSize = bs;
      if (!ReadBlock(0, &b)) b.clear();
    }
    haveZero = !b.empty() && ParseApfsContainerSuperblock(b.data(), b.size(), &zero);
  }
  if (!haveZero) {
    // Block 0 damaged: a checkpoint's copy near the start gives the area, as block 0 would.
    m_sb = ApfsContainerSuperblock();
    if (!FindCheckpointCopy(&zero)) return false;
    // From here on zero holds the copy that was found, not block 0.
    m_fromArea = m_zeroDamaged = true;
  }
  // Set before the ring is read, because ReadBlock takes the block size and count from m_sb.
  m_sb = zero;
  // A ring outside the container or of absurd size is not searched (block 0 still holds).
  const bool ringInside = zero.descBase < zero.blockCount && zero.descBlocks <= zero.blockCount - zero.descBase;
  // The range test subtracts rather than adds, so large values cannot wrap: with 1000 blocks and
  // descBase 990, 10 descriptor blocks fit and 11 do not. An area kept as a tree is not
  // consecutive and is not scanned.
  if (!zero.DescIsTree() && ringInside) {
    const uint32_t n = std::min<uint32_t>(zero.descBlocks, kMaxDescBlocks);
    for (uint32_t i = 0; i < n; ++i) {
      ApfsContainerSuperblock c;
      // The ring also holds checkpoint maps, which fail to parse as superblocks; neither they nor
      // a damaged block end the search.
      if (!ReadBlock(zero.descBase + i, &b) || !ParseApfsContainerSuperblock(b.data(), b.size(), &c)) continue;
      // A copy of another container or of another block size is not ours.
      if (c.blockSize != zero.blockSize || std::memcmp(c.uuid, zero.uuid, 16) != 0) continue;
      c.at = zero.descBase + i;
      m_checkpoints.push_back(c);
    }
  }
  std::sort(m_checkpoints.begin(), m_checkpoints.end(),
            [](const ApfsContainerSuperblock& a, const ApfsContainerSuperblock& b) { return a.xid > b.xid; });
  if (!haveZero) {
    // If the ring yields nothing usable, the copy that led here is the only checkpoint.
    if (m_checkpoints.empty()) m_checkpoints.push_back(zero);
    m_sb = m_checkpoints.front();
  } else if (!m_checkpoints.empty() && m_checkpoints.front().xid >= zero.xid) {
    // At equal transactions the ring's copy is taken but does not count as coming from the area.
    // With block 0 at 500, a newest ring copy of 500 leaves the flag false and 501 sets it.
    m_fromArea = m_checkpoints.front().xid > zero.xid;
    m_sb = m_checkpoints.front();
  } else {
    // Block 0 is newer than every usable ring copy, so putting it first keeps the order.
    m_checkpoints.insert(m_checkpoints.begin(), zero);
  }
  if (!haveZero)
    LogInfo(
        "The APFS container's block 0 is damaged: it is opened from its checkpoint at block %I64u (transaction "
        "%I64u).",
        static_cast<unsigned long long>(m_sb.at), static_cast<unsigned long long>(m_sb.xid));
  else if (m_fromArea)
    LogInfo(
        "The APFS container is opened from its checkpoint at block %I64u (transaction %I64u, newer than block 0's).",
        static_cast<unsigned long long>(m_sb.at), static_cast<unsigned long long>(m_sb.xid));
  return true;
}

// at4k counts 4 KiB units from the container's start, whatever its real block size, and first4k
// holds that unit's bytes.
bool ApfsContainer::CopyAt(uint64_t at4k, const uint8_t* first4k, ApfsContainerSuperblock* out) {
  if (Le32(first4k + 32) != kApfsContainerMagic) return false;
  // Whole in its own block size, where that puts a block.
  const uint32_t bs = Le32(first4k + 36);
  // With 16 KiB blocks, unit 4 is block 1, while unit 5 falls inside a block and is refused. The
  // size test comes first so that the remainder is never taken by 0.
  if (!PowerOfTwoIn(bs, kApfsMinBlockSize, kApfsMaxBlockSize) || (at4k * kApfsMinBlockSize) % bs) return false;
  const uint64_t block = at4k * kApfsMinBlockSize / bs, sectors = bs / kSectorSize;
  std::vector<uint8_t> b(first4k, first4k + kApfsMinBlockSize);
  if (bs != kApfsMinBlockSize) {
    b.resize(bs);
    const uint64_t total = m_device->GetTotalSectors();
    if (m_first + (block + 1) * sectors > total || !m_device->ReadSectors(b.data(), m_first + block * sectors, sectors))
      return false;
  }
  ApfsContainerSuperblock c;
  // descBlocks of 0 must be ruled out before the remainder below.
  if (!ParseApfsContainerSuperblock(b.data(), b.size(), &c) || c.DescIsTree() || c.descBlocks == 0) return false;
  // A copy lies in the slot that ends its checkpoint: else the container does not start here.
  if (c.descBase + (uint64_t(c.descIndex) + c.descLen + c.descBlocks - 1) % c.descBlocks != block) return false;
  c.at = block;
  *out = c;
  return true;
}

// Tries the hinted unit first, 0 meaning no hint, then units 1 to 15. The first valid copy wins
// even if it is old, since Open goes on to search that copy's ring for the newest.
bool ApfsContainer::FindCheckpointCopy(ApfsContainerSuperblock* out) {
  const uint64_t spb = kApfsMinBlockSize / kSectorSize;
  const uint64_t total = m_device->GetTotalSectors();
  std::vector<uint8_t> b(kApfsMinBlockSize);
  bool found = m_hint && m_first + (m_hint + 1) * spb <= total &&
               m_device->ReadSectors(b.data(), m_first + m_hint * spb, spb) && CopyAt(m_hint, b.data(), out);
  // Else the first blocks after block 0, in one read (every volume without an APFS block 0 comes here).
  if (!found && m_first + (kCopyProbeBlocks + 1) * spb <= total) {
    b.resize(size_t(kCopyProbeBlocks * kApfsMinBlockSize));
    if (m_device->ReadSectors(b.data(), m_first + spb, kCopyProbeBlocks * spb))
      for (uint64_t i = 0; i < kCopyProbeBlocks && !found; ++i)
        found = CopyAt(i + 1, b.data() + i * kApfsMinBlockSize, out);
  }
  if (!found) return false;
  m_sb.blockSize = out->blockSize;
  m_sb.blockCount = out->blockCount;
  return true;
}

// Walks depth first with its own stack. resolve turns a child id into a block, 0 meaning skip it;
// fn gets pointers valid only during the call and returns false to stop. Damaged nodes are passed
// over, so true means that the root was read, not that every entry was seen.
bool ApfsContainer::WalkTree(uint64_t rootBlock, const std::function<uint64_t(uint64_t)>& resolve, size_t keySize,
                             size_t valueSize, const EntryFn& fn) const {
  struct Pending {
    uint64_t block;
    int level;  // the level the node must have; -1 for the root
  };
  std::vector<Pending> stack = {{rootBlock, -1}};
  std::unordered_set<uint64_t> visited;
  std::vector<uint8_t> b;
  bool rootRead = false;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    // A node is visited once, so a damaged tree that points back at itself still ends; past the
    // node limit the rest of the stack is dropped unread.
    if (!visited.insert(p.block).second || visited.size() > kApfsMaxTreeNodes) continue;
    ApfsBtreeNode n;
    if (!ReadBlock(p.block, &b) || !ApfsChecksumValid(b.data(), b.size()) ||
        !ParseApfsBtreeNode(b.data(), b.size(), &n))
      continue;
    // Levels must fall by exactly one per step, as 2, 1, 0, so a stray pointer to a valid node of
    // another depth is not followed.
    if (p.level < 0) {
      if (!n.IsRoot()) continue;
      rootRead = true;
    } else if (n.level != p.level || n.IsRoot()) {
      continue;
    }
    if (n.IsLeaf()) {
      for (uint32_t i = 0; i < n.count; ++i) {
        const uint8_t *k, *v;
        size_t kl, vl;
        if (!ApfsBtreeEntry(n, i, keySize, valueSize, &k, &kl, &v, &vl)) continue;
        // A stop asked for by the callback is not a failure.
        if (!fn(k, kl, v, vl)) return true;
      }
      continue;
    }
    // Children pushed last first, so they come off the stack in key order.
    std::vector<uint64_t> children;
    for (uint32_t i = 0; i < n.count; ++i) {
      const uint8_t *k, *v;
      size_t kl, vl;
      if (!ApfsBtreeEntry(n, i, keySize, valueSize, &k, &kl, &v, &vl) || vl < 8) continue;
      const uint64_t child = resolve(Le64(v));
      if (child) children.push_back(child);
    }
    // A non-leaf has a level of at least 1, as the parser checked, so a child's expected level is
    // never mistaken for the root's -1.
    for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], int(n.level) - 1});
  }
  return rootRead;
}

// The map's own tree is addressed by block number, hence the resolver that returns its argument.
// On false there are no entries to use.
bool ApfsContainer::ReadOmap(uint64_t omapBlock, std::vector<ApfsOmapEntry>* out) const {
  std::vector<uint8_t> b;
  if (!ReadObject(omapBlock, kApfsObjOmap, 0, &b)) return false;
  const uint64_t tree = Le64(b.data() + 48);
  out->clear();
  const bool ok = WalkTree(
      tree, [](uint64_t oid) { return oid; }, 16, 16,
      [out](const uint8_t* k, size_t kl, const uint8_t* v, size_t vl) {
        if (kl < 16 || vl < 16) return true;
        ApfsOmapEntry e;
        e.oid = Le64(k);
        e.xid = Le64(k + 8);
        e.flags = Le32(v);
        e.paddr = Le64(v + 8);
        out->push_back(e);
        return true;
      });
  // ApfsOmapLookup searches by halves and depends on this order, which a damaged tree may not
  // deliver.
  std::sort(out->begin(), out->end(), [](const ApfsOmapEntry& a, const ApfsOmapEntry& b) {
    return a.oid != b.oid ? a.oid < b.oid : a.xid < b.xid;
  });
  return ok;
}

// Finds the newest mapping of oid no later than maxXid, in entries sorted as ReadOmap leaves them.
// With transactions 10, 20 and 30, a limit of 25 stops at 30 and steps back to 20; a limit of 5
// steps back to another object or the beginning and gives null. The pointer is into entries.
const ApfsOmapEntry* ApfsOmapLookup(const std::vector<ApfsOmapEntry>& entries, uint64_t oid, uint64_t maxXid) {
  auto it = std::upper_bound(entries.begin(), entries.end(), std::make_pair(oid, maxXid),
                             [](const std::pair<uint64_t, uint64_t>& k, const ApfsOmapEntry& e) {
                               return k.first != e.oid ? k.first < e.oid : k.second < e.xid;
                             });
  if (it == entries.begin()) return nullptr;
  --it;
  // A deleted mapping (flag 1) hides the older ones.
  if (it->oid != oid || (it->flags & 1)) return nullptr;
  return &*it;
}

// sb may be an older checkpoint: its transaction limits the lookup, giving the volumes as of that
// time. Volumes that cannot be read are left out, so the result can be shorter than volumeOids.
std::vector<ApfsVolumeSuperblock> ApfsContainer::Volumes(const ApfsContainerSuperblock& sb) const {
  std::vector<ApfsVolumeSuperblock> volumes;
  std::vector<ApfsOmapEntry> omap;
  if (!ReadOmap(sb.omapOid, &omap)) return volumes;
  std::vector<uint8_t> b;
  for (uint64_t oid : sb.volumeOids) {
    const ApfsOmapEntry* e = ApfsOmapLookup(omap, oid, sb.xid);
    ApfsVolumeSuperblock v;
    // The id is compared as well, since a valid volume superblock in that block may belong to
    // another volume.
    if (!e || !ReadBlock(e->paddr, &b) || !ParseApfsVolumeSuperblock(b.data(), b.size(), &v) || v.oid != oid)
      continue;
    v.at = e->paddr;
    volumes.push_back(v);
  }
  return volumes;
}

std::vector<ApfsSnapshot> ApfsContainer::Snapshots(const ApfsVolumeSuperblock& v) const {
  std::vector<ApfsSnapshot> out;
  if (!v.snapMetaTreeOid) return out;
  // A physical tree: its children are blocks.
  WalkTree(
      v.snapMetaTreeOid, [](uint64_t oid) { return oid; }, 0, 0,
      [&out, this](const uint8_t* k, size_t kl, const uint8_t* val, size_t vl) {
        // Metadata records (type 1); the name records (type 11) repeat what they hold.
        if (kl < 8 || (Le64(k) >> 60) != 1 || vl < 50) return true;
        ApfsSnapshot s;
        // The key's top 4 bits are the record type and the other 60 the transaction:
        // 0x1000000000000123 is type 1, transaction 0x123.
        s.xid = Le64(k) & 0x0FFFFFFFFFFFFFFFull;
        s.sblock = Le64(val + 8);
        s.createTime = Le64(val + 16);
        // The stored name length is held to what the value contains: a 60-byte value leaves at
        // most 10 bytes after the 50 fixed ones.
        const size_t len = std::min<size_t>(Le16(val + 48), vl - 50);
        const char* name = reinterpret_cast<const char*>(val + 50);
        s.name.assign(name, strnlen(name, len));
        // Records newer than the opened checkpoint or pointing outside the container are skipped,
        // and the walk goes on.
        if (s.xid == 0 || s.xid > m_sb.xid || s.sblock >= m_sb.blockCount) return true;
        out.push_back(s);
        return out.size() < kApfsMaxSnapshots;
      });
  // unique drops only neighbours, so equal transactions have to be brought together first.
  std::sort(out.begin(), out.end(), [](const ApfsSnapshot& a, const ApfsSnapshot& b) { return a.xid < b.xid; });
  // One transaction is one snapshot: a damaged tree that repeats one is read once.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ApfsSnapshot& a, const ApfsSnapshot& b) { return a.xid == b.xid; }),
            out.end());
  return out;
}

// Looks oid up in the checkpoint maps written with sb's transaction. 0 means not found, or an
// address outside the container.
uint64_t ApfsContainer::EphemeralBlock(const ApfsContainerSuperblock& sb, uint64_t oid) const {
  if (sb.DescIsTree()) return 0;
  std::vector<uint8_t> b;
  const uint32_t n = std::min<uint32_t>(sb.descBlocks, kMaxDescBlocks);
  for (uint32_t i = 0; i < n; ++i) {
    if (!ReadObject(sb.descBase + i, kApfsObjCheckpointMap, 0, &b)) continue;
    // Maps of other checkpoints share the ring and may place the same object elsewhere.
    if (ParseApfsObjectHeader(b.data()).xid != sb.xid) continue;
    const uint32_t count = Le32(b.data() + 36);
    // Entries are 40 bytes each from offset 40, so a 4096-byte block holds at most 101, even if
    // its count says more.
    for (size_t j = 0; j < count && 40 + 40 * (j + 1) <= b.size(); ++j) {
      const uint8_t* m = b.data() + 40 + 40 * j;
      if (Le64(m + 24) == oid) {
        const uint64_t paddr = Le64(m + 32);
        return paddr < sb.blockCount ? paddr : 0;
      }
    }
  }
  return 0;
}

// Works back from a checkpoint copy at a known sector to the container's first sector, the reverse
// of CopyAt's slot check. With 4 KiB blocks, a copy at sector 100016 in slot block 2 gives 100016
// - 2 * 8 = 100000. start is set only on success.
bool ApfsStartOfCheckpointCopy(IStorageDevice* device, uint64_t copySector, uint64_t* start) {
  if (!device) return false;
  const uint64_t total = device->GetTotalSectors();
  std::vector<uint8_t> b(kApfsMinBlockSize);
  const uint64_t first = kApfsMinBlockSize / kSectorSize;
  // copySector is compared with total first so that the subtraction cannot wrap.
  if (copySector > total || total - copySector < first || !device->ReadSectors(b.data(), copySector, first))
    return false;
  const uint32_t bs = Le32(b.data() + 36);
  if (!PowerOfTwoIn(bs, kApfsMinBlockSize, kApfsMaxBlockSize)) return false;
  const uint64_t sectors = bs / kSectorSize;
  b.resize(bs);
  ApfsContainerSuperblock c;
  if (total - copySector < sectors || !device->ReadSectors(b.data(), copySector, sectors) ||
      !ParseApfsContainerSuperblock(b.data(), b.size(), &c) || c.DescIsTree() || c.descBlocks == 0)
    return false;
  const uint64_t slot = c.descBase + (uint64_t(c.descIndex) + c.descLen + c.descBlocks - 1) % c.descBlocks;
  // Slot 0 would be block 0 itself, and a slot beyond copySector / sectors would put the start
  // before the device's first sector.
  if (slot == 0 || slot >= c.blockCount || slot > copySector / sectors) return false;
  *start = copySector - slot * sectors;
  return true;
}

// Two volumes, one named Data and one encrypted without a name, give "Data, (no name)
// (encrypted)"; no volumes give an empty text.
std::string ApfsVolumeListText(const std::vector<ApfsVolumeSuperblock>& volumes) {
  std::string text;
  for (const ApfsVolumeSuperblock& v : volumes) {
    if (!text.empty()) text += ", ";
    text += v.name.empty() ? "(no name)" : v.name;
    if (v.Encrypted()) text += " (encrypted)";
  }
  return text;
}

namespace {

class CApfsVolumeAnalyze : public CRecognizedVolume {
 public:
  // If Open fails, the members stay as the base class set them, which is how a device without APFS
  // is told apart. The container is local, so its blocks and checkpoints are gone once the
  // constructor ends.
  CApfsVolumeAnalyze(IStorageDevice* device, uint64_t firstSector) {
    ApfsContainer c(device, firstSector);
    if (!c.Open()) return;
    m_type = FS_APFS;
    m_sectors = c.Super().VolumeSectors();
    const std::vector<ApfsVolumeSuperblock> volumes = c.Volumes(c.Super());
    // The names come from the disk, so they go through "%s" rather than serve as the format; a
    // list too long for m_label is cut off.
    std::snprintf(m_label, sizeof m_label, "%s", ApfsVolumeListText(volumes).c_str());
    for (const ApfsVolumeSuperblock& v : volumes)
      if (v.Encrypted())
        LogInfo("The APFS volume \"%s\" is encrypted (FileVault): its files are not read.", v.name.c_str());
    if (c.FromCheckpointArea())
      std::snprintf(m_copy, sizeof m_copy, "checkpoint superblock at block %llu",
                    static_cast<unsigned long long>(c.Super().at));
  }
};

}  // namespace

// Returns a new object even when no APFS container is found, so the caller has to look at the
// recognized type, not at the pointer.
IVolume* NewVolumeRecognizer_Apfs(IStorageDevice* device, uint64_t firstSector) {
  return new CApfsVolumeAnalyze(device, firstSector);
}
