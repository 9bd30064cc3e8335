// The Logical Disk Manager database of a dynamic disk: the private header and
// the VBLK records near the end of the disk, read into linked records of
// volumes, components, partitions and disks. Numbers on disk are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "storage/storage_device.h"

const uint32_t kVblkSize = 128;
const uint32_t kVblkHeaderSize = 24;       // of a record's first block
const uint32_t kVblkFirstData = 104;       // data bytes in a first block
const uint32_t kVblkContinuationData = 112;  // data bytes in each further block, from offset 0x10
const uint32_t kLdmDatabaseSectors = 2048;

// What the engine uses of a private header.
struct LDM_PRIVATE_HEADER {
  char szDiskId[65];     // disk GUID text, as stored
  char szGroupName[33];  // disk group name
  uint64_t llLogicalDiskStart;
  uint64_t llConfigStart;
};

struct LDM_DISK_RECORD {
  uint64_t llId = 0;
  char szDiskId[65] = {0};  // GUID text; a 16-byte GUID ('D' records) in the private header's text form
};

struct LDM_PARTITION_RECORD {
  uint64_t llId = 0;
  uint64_t llStart = 0;  // relative to the disk's logical disk start
  uint64_t llVolumeOffset = 0;
  uint64_t llSize = 0;
  uint64_t llParentId = 0;
  uint64_t llDiskId = 0;
  uint64_t llColumnIndex = 0;  // 0 when the record has none
  LDM_PARTITION_RECORD* pNext = nullptr;  // next partition of the same component
  LDM_DISK_RECORD* pDisk = nullptr;
};

struct LDM_COMPONENT_RECORD {
  uint64_t llId = 0;
  uint8_t nType = 0;  // 1 striped, 2 spanned, 3 RAID-5
  uint64_t llChildren = 0;
  uint64_t llParentId = 0;
  bool bHasStripe = false;  // stripe size and column count were read
  uint64_t llStripeSize = 0;
  uint64_t llColumns = 0;
  LDM_COMPONENT_RECORD* pNext = nullptr;  // next component of the same volume
  LDM_PARTITION_RECORD* pPartitions = nullptr;
};

struct LDM_VOLUME_RECORD {
  uint64_t llId = 0;
  char szName[128] = {0};
  uint8_t nVolumeType = 0;  // 3 generic, 4 RAID-5
  uint64_t llChildren = 0;
  uint64_t llSize = 0;
  uint8_t nPartitionType = 0;
  uint8_t Guid[16] = {0};
  LDM_COMPONENT_RECORD* pComponents = nullptr;
};

// One record's first block with its joined data: 24 + data length bytes.
typedef std::list<std::vector<uint8_t>> VblkRecordList;

// The four kinds of records of one database; std::list keeps the links valid.
struct LdmObjects {
  std::list<LDM_VOLUME_RECORD> volumes;
  std::list<LDM_COMPONENT_RECORD> components;
  std::list<LDM_PARTITION_RECORD> partitions;
  std::list<LDM_DISK_RECORD> disks;
};

// Reads the last sector, then sector 6, then sector 2081, and stops at the first
// that begins with PRIVHEAD; the raw sector stays in buffer (512 bytes).
BOOL FindPrivHead(IStorageDevice* disk, uint8_t* buffer);
// The fields of a raw private header.
LDM_PRIVATE_HEADER ParsePrivHead(const uint8_t* buffer);

// Reads up to 2048 sectors from the configuration start and parses them.
BOOL ReadLdmDatabase(IStorageDevice* disk, const LDM_PRIVATE_HEADER& header, VblkRecordList* records);
// Every record found in length bytes of database, continuation blocks joined.
void ParseVblkRecords(const uint8_t* buffer, size_t length, VblkRecordList* records);
// A number: a length byte L (1 to 64) and L big-endian bytes, of which the last
// 8 count. Bad or cut short: all ones, one byte consumed. remaining counts from
// the length byte; with nothing remaining 0 bytes are consumed.
size_t ReadLdmVarNumber(const uint8_t* bytes, uint64_t* value, size_t remaining);
// Sorts the records into the four kinds and parses their data; records too
// short for their fields are dropped.
void ParseLdmObjects(const VblkRecordList& records, LdmObjects* objects);
// Components to their volumes, partitions to their components and disks.
void LinkLdmObjects(LdmObjects* objects);

// The first GPT entry is the LDM metadata partition, or the MBR has an entry of type 0x42.
BOOL IsDynamicDisk(IStorageDevice* disk);

// A disk and its private header, for finding the disk that holds a partition.
struct LdmDiskInfo {
  IStorageDevice* pDisk;
  bool bHasPrivHead;
  LDM_PRIVATE_HEADER header;
};
typedef std::vector<LdmDiskInfo> LdmDiskLookup;
LdmDiskLookup BuildLdmDiskLookup(const std::list<IStorageDevice*>& disks);
// The disk whose private header carries exactly this disk identifier, else null.
const LdmDiskInfo* FindDiskByGuid(const LdmDiskLookup& disks, const char* diskId);
