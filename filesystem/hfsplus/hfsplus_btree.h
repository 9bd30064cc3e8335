// HFS+ B-tree nodes and the catalog's keys and records, decoded from their
// bytes with every offset and length checked where it is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/hfsplus_volume_header.h"
#include "storage/le_bytes.h"

const int8_t kHfsNodeLeaf = -1;
const int8_t kHfsNodeIndex = 0;
const int8_t kHfsNodeHeader = 1;
const int8_t kHfsNodeMap = 2;

struct HfsNodeDescriptor {
  uint32_t fLink = 0, bLink = 0;
  int8_t kind = 0;
  uint8_t height = 0;
  uint16_t numRecords = 0;
  // numRecords + 1 offsets: each record's start, then the free space's start.
  std::vector<uint16_t> offsets;
  uint16_t FreeSpace() const { return offsets.empty() ? 14 : offsets.back(); }
  // The first byte of the offset table at the node's end.
  size_t TableStart(size_t nodeSize) const { return nodeSize - 2 * (size_t(numRecords) + 1); }
};
// The descriptor and its record offsets: rising, from 14 on, below the
// offset table. False when any is out of range.
bool ParseHfsNode(const uint8_t* node, size_t nodeSize, HfsNodeDescriptor* out);

// The header node's header record.
struct HfsBTreeHeader {
  uint16_t depth = 0;
  uint32_t rootNode = 0, leafRecords = 0, firstLeaf = 0, lastLeaf = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  uint32_t totalNodes = 0, freeNodes = 0;
  uint8_t keyCompareType = 0;  // 0xBC: binary (HFSX case-sensitive); 0xCF: case folding
  uint32_t attributes = 0;
};
// Node 0's bytes (at least 14 + 106 of them): node size a power of two from 512 to 32768.
bool ParseHfsBTreeHeader(const uint8_t* node0, size_t length, HfsBTreeHeader* out);

enum HfsCatalogType {
  kHfsCatalogFolder = 1,
  kHfsCatalogFile = 2,
  kHfsCatalogFolderThread = 3,
  kHfsCatalogFileThread = 4,
};

struct HfsCatalogRecord {
  int16_t type = 0;
  uint32_t parentId = 0;       // the key's parent (a thread: the record's parent)
  std::vector<uint16_t> name;  // the key's name (a thread: the record's name)
  uint32_t id = 0;             // folder or file id (a thread: the key's parent)
  uint16_t flags = 0;
  uint32_t valence = 0;
  uint32_t createDate = 0, contentModDate = 0, accessDate = 0;
  uint8_t ownerFlags = 0;
  uint16_t fileMode = 0;
  uint32_t special = 0;  // a hard link's inode number
  uint32_t fdType = 0, fdCreator = 0;
  HfsPlusFork dataFork, resourceFork;
  size_t bytes = 0;  // key and record
};
// A leaf record of the catalog at p (length bytes there): its key and its
// folder, file or thread record. False when the lengths do not fit.
bool DecodeHfsCatalogRecord(const uint8_t* p, size_t length, HfsCatalogRecord* out);
// Whether a decoded file or folder record is one a volume could hold
// (ids below nextId, forks inside totalBlocks and consistent with their sizes).
bool IsPlausibleHfsRecord(const HfsCatalogRecord& r, uint32_t nextId, uint32_t totalBlocks, uint32_t blockSize);

// An extents-overflow key and its eight extents.
struct HfsExtentRecord {
  uint8_t forkType = 0;  // 0 data, 0xFF resource
  uint32_t fileId = 0, startBlock = 0;
  HfsPlusExtent extents[8];
};
bool DecodeHfsExtentRecord(const uint8_t* p, size_t length, HfsExtentRecord* out);

// An attributes key and an inline-data record (the only kind decmpfs uses).
struct HfsAttributeRecord {
  uint32_t fileId = 0;
  std::vector<uint16_t> name;
  uint32_t recordType = 0;        // 0x10 inline data, 0x20 fork data, 0x30 extents
  const uint8_t* data = nullptr;  // inline data, inside the node
  uint32_t dataLength = 0;
};
bool DecodeHfsAttributeRecord(const uint8_t* p, size_t length, HfsAttributeRecord* out);

// HFS+ dates (seconds from 1904, UTC) as FILETIME ticks from 1601.
uint64_t HfsDateToFileTime(uint32_t date);
