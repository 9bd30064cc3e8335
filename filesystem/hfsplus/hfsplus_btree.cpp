/*
 * Turns big-endian HFS+ B-tree bytes into plain structs: node descriptors, the tree's header, and
 * catalog, extent and attribute records. Each decoder checks lengths before it reads and returns
 * false on a misfit, when its output may be partly filled. IsPlausibleHfsRecord is a second filter
 * on values, for records picked out of leftover bytes where a fitting length proves little.
 */
#include "filesystem/hfsplus/hfsplus_btree.h"

// With 4096-byte nodes and 3 records the table starts at 4088: the records' offsets sit at 4094,
// 4092 and 4090, and the free space's at 4088. On false the offsets are left empty, though the
// descriptor's other fields may be set.
bool ParseHfsNode(const uint8_t* node, size_t nodeSize, HfsNodeDescriptor* out) {
  if (!node || nodeSize < 512 || nodeSize > 32768) return false;
  out->fLink = lebytes::Be32(node);
  out->bLink = lebytes::Be32(node + 4);
  out->kind = static_cast<int8_t>(node[8]);
  out->height = node[9];
  out->numRecords = lebytes::Be16(node + 10);
  out->offsets.clear();
  if (out->kind < kHfsNodeLeaf || out->kind > kHfsNodeMap) return false;
  const size_t n = out->numRecords;
  // Comes before TableStart, whose subtraction would wrap when the record count is too big for the
  // node.
  if (2 * (n + 1) + 14 > nodeSize) return false;
  const size_t table = out->TableStart(nodeSize);
  uint16_t last = 0;
  out->offsets.reserve(n + 1);
  for (size_t i = 0; i <= n; ++i) {
    // Offsets are stored backwards from the node's end.
    const uint16_t off = lebytes::Be16(node + nodeSize - 2 * (i + 1));
    if (off < 14 || off > table || (i && off < last) || (off & 1)) {
      out->offsets.clear();
      return false;
    }
    last = off;
    out->offsets.push_back(off);
  }
  return true;
}

bool ParseHfsBTreeHeader(const uint8_t* node0, size_t length, HfsBTreeHeader* out) {
  if (!node0 || length < 14 + 106) return false;
  if (static_cast<int8_t>(node0[8]) != kHfsNodeHeader) return false;
  const uint8_t* h = node0 + 14;
  out->depth = lebytes::Be16(h);
  out->rootNode = lebytes::Be32(h + 2);
  out->leafRecords = lebytes::Be32(h + 6);
  out->firstLeaf = lebytes::Be32(h + 10);
  out->lastLeaf = lebytes::Be32(h + 14);
  out->nodeSize = lebytes::Be16(h + 18);
  out->maxKeyLength = lebytes::Be16(h + 20);
  out->totalNodes = lebytes::Be32(h + 22);
  out->freeNodes = lebytes::Be32(h + 26);
  out->keyCompareType = h[37];
  out->attributes = lebytes::Be32(h + 38);
  const uint32_t ns = out->nodeSize;
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143 is
  // 4096 and fails.
  if (ns < 512 || ns > 32768 || (ns & (ns - 1))) return false;
  if (out->totalNodes == 0 || out->freeNodes > out->totalNodes) return false;
  return true;
}

namespace {
bool DecodeName(const uint8_t* p, size_t avail, std::vector<uint16_t>* name) {
  if (avail < 2) return false;
  const size_t units = lebytes::Be16(p);
  if (units > 255 || 2 + 2 * units > avail) return false;
  name->resize(units);
  for (size_t i = 0; i < units; ++i) (*name)[i] = lebytes::Be16(p + 2 + 2 * i);
  return true;
}
}  // namespace

bool DecodeHfsCatalogRecord(const uint8_t* p, size_t length, HfsCatalogRecord* out) {
  if (!p || length < 8) return false;
  const size_t keyLength = lebytes::Be16(p);
  // The key length leaves out its own 2 bytes. The least, 6, is a parent id and an empty name's
  // count; the most, 516, is 6 + 2 * 255. The last 2 bytes asked for are the record's type.
  if (keyLength < 6 || keyLength > 516 || 2 + keyLength + 2 > length) return false;
  out->parentId = lebytes::Be32(p + 2);
  if (!DecodeName(p + 6, keyLength - 4, &out->name)) return false;
  // The name must fill the key exactly: "abc" needs a key length of 12, which puts the record at p
  // + 14.
  if (6 + 2 * out->name.size() != keyLength) return false;
  const uint8_t* r = p + 2 + keyLength;
  const size_t avail = length - 2 - keyLength;
  out->type = static_cast<int16_t>(lebytes::Be16(r));
  switch (out->type) {
    case kHfsCatalogFolder:
    case kHfsCatalogFile: {
      // A file record is the 88 bytes it shares in size with a folder's, then two 80-byte forks,
      // at 88 and 168.
      const size_t need = out->type == kHfsCatalogFolder ? 88 : 248;
      if (avail < need) return false;
      out->flags = lebytes::Be16(r + 2);
      out->valence = out->type == kHfsCatalogFolder ? lebytes::Be32(r + 4) : 0;
      out->id = lebytes::Be32(r + 8);
      out->createDate = lebytes::Be32(r + 12);
      out->contentModDate = lebytes::Be32(r + 16);
      out->accessDate = lebytes::Be32(r + 24);
      out->ownerFlags = r[41];
      out->fileMode = lebytes::Be16(r + 42);
      out->special = lebytes::Be32(r + 44);
      out->fdType = lebytes::Be32(r + 48);
      out->fdCreator = lebytes::Be32(r + 52);
      if (out->type == kHfsCatalogFile) {
        ParseHfsPlusFork(r + 88, &out->dataFork);
        ParseHfsPlusFork(r + 168, &out->resourceFork);
      } else {
        // Callers reuse one record for many decodes, so a folder must not keep the forks of the
        // file before it.
        out->dataFork = HfsPlusFork();
        out->resourceFork = HfsPlusFork();
      }
      out->bytes = 2 + keyLength + need;
      return true;
    }
    case kHfsCatalogFolderThread:
    case kHfsCatalogFileThread: {
      if (avail < 10) return false;
      // A thread is keyed by the item's own id and holds the parent's, so the two change places
      // here. Fields a thread lacks keep their old values.
      out->id = out->parentId;
      out->parentId = lebytes::Be32(r + 4);
      if (!DecodeName(r + 8, avail - 8, &out->name)) return false;
      out->bytes = 2 + keyLength + 10 + 2 * out->name.size();
      return true;
    }
    default: return false;
  }
}

bool IsPlausibleHfsRecord(const HfsCatalogRecord& r, uint32_t nextId, uint32_t totalBlocks, uint32_t blockSize) {
  if (r.type != kHfsCatalogFolder && r.type != kHfsCatalogFile) return false;
  // User ids start at 16; the root folder is 2 below parent 1.
  if (r.id < 2 || r.parentId < 1 || (nextId && (r.id >= nextId || r.parentId >= nextId))) return false;
  if (r.name.empty() && r.parentId != 1) return false;
  // Zero characters pass only right below the root folder, where the private data folder's name
  // starts with four of them.
  for (uint16_t u : r.name)
    if (u == 0 && r.parentId != 2) return false;
  if (r.type == kHfsCatalogFile) {
    for (const HfsPlusFork* f : {&r.dataFork, &r.resourceFork}) {
      uint64_t blocks = 0;
      for (const HfsPlusExtent& e : f->extents) {
        // Subtracting instead of adding avoids 32-bit overflow: of 1000 blocks, start 990 with
        // count 10 passes and count 11 fails.
        if (e.blockCount && (e.startBlock >= totalBlocks || e.blockCount > totalBlocks - e.startBlock)) return false;
        blocks += e.blockCount;
      }
      // Fewer blocks than the total are fine, as the record holds only a fork's first eight
      // extents.
      if (blocks > f->totalBlocks) return false;
      if (f->logicalSize > uint64_t(f->totalBlocks) * blockSize) return false;
      if (f->totalBlocks && f->logicalSize == 0 && f == &r.dataFork && !(r.ownerFlags & 0x20)) return false;
    }
  }
  return true;
}

bool DecodeHfsExtentRecord(const uint8_t* p, size_t length, HfsExtentRecord* out) {
  // 76 bytes: the 2-byte key length, a key of 10, and eight extents of 8.
  if (!p || length < 12 + 64 || lebytes::Be16(p) != 10) return false;
  out->forkType = p[2];
  out->fileId = lebytes::Be32(p + 4);
  out->startBlock = lebytes::Be32(p + 8);
  for (int i = 0; i < 8; ++i) {
    out->extents[i].startBlock = lebytes::Be32(p + 12 + 8 * i);
    out->extents[i].blockCount = lebytes::Be32(p + 16 + 8 * i);
  }
  return true;
}

bool DecodeHfsAttributeRecord(const uint8_t* p, size_t length, HfsAttributeRecord* out) {
  if (!p || length < 16) return false;
  const size_t keyLength = lebytes::Be16(p);
  if (keyLength < 12 || 2 + keyLength + 4 > length) return false;
  out->fileId = lebytes::Be32(p + 4);
  const size_t units = lebytes::Be16(p + 12);
  if (units > 127 || 12 + 2 * units > keyLength) return false;
  out->name.resize(units);
  for (size_t i = 0; i < units; ++i) out->name[i] = lebytes::Be16(p + 14 + 2 * i);
  const uint8_t* r = p + 2 + keyLength;
  const size_t avail = length - 2 - keyLength;
  out->recordType = lebytes::Be32(r);
  out->data = nullptr;
  out->dataLength = 0;
  // Other record types still succeed, with null data. Inline data points into the caller's buffer
  // and lives no longer than that.
  if (out->recordType == 0x10) {
    if (avail < 16) return false;
    const uint32_t size = lebytes::Be32(r + 12);
    if (size > avail - 16) return false;
    out->data = r + 16;
    out->dataLength = size;
  }
  return true;
}

uint64_t HfsDateToFileTime(uint32_t date) {
  // 1601-01-01 to 1904-01-01: 303 years with 73 leap days.
  const uint64_t kSeconds1601To1904 = 9561628800ull;
  // The constant is 110667 days of 86400 seconds. The date is widened first because the sum does
  // not fit 32 bits.
  return (uint64_t(date) + kSeconds1601To1904) * 10000000ull;
}
