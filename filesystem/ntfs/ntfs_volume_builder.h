// Tree of files and folders of an NTFS volume whose sector 0 is its boot
// sector, read from the MFT, deleted records included.
#pragma once
#include <cstdint>

#include "filesystem/attribute_list_entry.h"
#include "filesystem/file_node.h"
#include "filesystem/searched_partition_info.h"
#include "platform/worker.h"

class IDIRBuildCallback;
class IStorageDevice;
class CNTFSDBR;
class NtfsRunList;
struct MFTRecordInfo;
struct MftRecordGroup;
class NtfsParentIndex;

struct NtfsTreeBuildParams {
  MftRecordGroup* pGroup = nullptr;
  NtfsParentIndex* pIndex = nullptr;  // the records read, while they are read
  CSearchedPartitionInfo partition;  // geometry: data-area start, sectors per cluster
  IStorageDevice* pDevice = nullptr;
  IDIRBuildCallback* pCallback = nullptr;
  CFileSystemNode* pResult = nullptr;
  bool outOfMemory = false;  // the reading stopped there: what was read is linked
  lmx::DoneFlag done;
  NtfsTreeBuildParams() {}
  NtfsTreeBuildParams(const NtfsTreeBuildParams&) = delete;
  NtfsTreeBuildParams& operator=(const NtfsTreeBuildParams&) = delete;
};

// Sectors of one MFT read batch.
const unsigned kNtfsBatchSectors = 128;

// Runs the build on a worker thread while this thread dispatches its window
// messages; the root of the tree, or null (no NTFS, nothing found, cancelled).
CFileSystemNode* BuildNtfsFileTree(NtfsTreeBuildParams& params, IStorageDevice* device, IDIRBuildCallback* callback);
DWORD WINAPI NtfsTreeBuildThread(LPVOID params);
CFileSystemNode* BuildNtfsTreeMain(IStorageDevice* device, IDIRBuildCallback* callback, NtfsTreeBuildParams& params,
                                   const CSearchedPartitionInfo& partition);

bool ReadNtfsBootSector(IStorageDevice* device, CNTFSDBR& dbr, uint64_t sector);
bool LocateMft(const CNTFSDBR& dbr, MFTRecordInfo& info, const CSearchedPartitionInfo& partition,
               IStorageDevice* device);
bool TryMftAt(IStorageDevice* device, uint64_t sector, uint8_t sectorsPerRecord, MFTRecordInfo& info,
              uint64_t partitionStart, uint8_t sectorsPerCluster);
void FollowMftAttributeList(uint8_t* record, uint8_t sectorsPerRecord, NtfsRunList& mftRuns,
                            uint64_t partitionStart, uint8_t sectorsPerCluster, IStorageDevice* device);
void DropRecordZeroEntries(AttributeList* list);
// Adds the $DATA runs of the extension records that the runs gathered so far
// reach; entries that stay out of reach are given up.
void ResolveMftExtensions(IStorageDevice* device, AttributeList* list, uint8_t sectorsPerCluster,
                          uint64_t partitionStart, NtfsRunList& mftRuns, uint8_t sectorsPerRecord);
void ReadMftRecords(IStorageDevice* device, const NtfsRunList& mftRuns, NtfsTreeBuildParams& params,
                    int sectorsPerRecord, uint8_t sectorsPerCluster, uint64_t partitionStart,
                    IDIRBuildCallback* callback);
void ParseMftRecordBatch(NtfsTreeBuildParams& params, uint8_t* buffer, unsigned sectorCount,
                         uint8_t sectorsPerRecord, uint64_t sectorsDone, uint8_t sectorsPerCluster,
                         uint64_t partitionStart, const NtfsRunList& mftRuns, IStorageDevice* device,
                         const uint64_t* sectorTable);
