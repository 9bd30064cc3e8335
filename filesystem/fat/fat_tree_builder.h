// Builds the recovered-file tree of a FAT12/16/32 file system: the machinery
// shared by the FAT builds and the quick build from a partition's boot sector.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/fat/fat_table.h"
#include "platform/win32.h"
#include "platform/worker.h"
#include "storage/storage_device.h"

class CFileNode;
class CFileSystemNode;
class CFATFileProperties;
class CFATDataRunList;

// Evidence bits of a found FAT partition that the builds read.
enum : uint32_t {
  kFatEvidenceBootMask = 0x07,   // a boot sector at the partition's first sector
  kFatEvidenceBackupBoot = 0x08, // the FAT32 backup boot sector (first sector + 6)
  kFatEvidenceUseFirstCopy = 0x80,
  kFatEvidenceUseSecondCopy = 0x200,
};

// The found FAT partition the builds read (the quick build only its first
// sector and its evidence bits).
typedef CFATSearchedPartitionInfo FatPartitionRecord;

// The record the wizard prepares for a volume of the given FAT type: first
// sector 0, the boot-sector bits, and the FAT copies the scan settings allow.
FatPartitionRecord MakeFatQuickBuildRecord(FS_TYPE type);

typedef std::deque<CFileNode*> FatNodeQueue;

struct FatTreeBuilder {
  IDIRBuildCallback* callback = nullptr;
  IStorageDevice* device = nullptr;
  int fatType = FS_UNKNOWN;
  uint64_t partitionFirstSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint64_t rootDirFirstSector = 0;
  uint32_t rootDirSectors = 0;
  uint32_t rootCluster = 0;
  BOOL rootKnown = FALSE;
  uint64_t dataAreaFirstSector = 0;
  uint64_t totalSectors = 0;
  IFATTable* fatTable = nullptr;
  int status = 0;
  std::map<uint32_t, CFileNode*> directoryMap;
  std::set<uint32_t> visitedClusters;
  // Sectors of folders that did not read (their entries are not listed).
  uint64_t unreadableFolderSectors = 0;
  // The listing ran out of memory: what is in the tree stays, the rest is not read.
  bool outOfMemory = false;
  std::vector<bool> usedClusters;  // bit i: cluster i + 2 is used by a live file
  CFileSystemNode* root = nullptr;

  void Init(IDIRBuildCallback* cb, IStorageDevice* dev, int type, uint64_t partitionFirst, uint32_t spc,
            uint64_t rootFirst, uint32_t rootSectors, uint32_t rootClus, BOOL known, uint64_t dataFirst,
            uint64_t total, IFATTable* table);
  void Release();
  static void DeleteTree(FatTreeBuilder* builder, CFileNode* root);
};

struct FatQuickBuildParams {
  IDIRBuildCallback* callback = nullptr;
  const FatPartitionRecord* record = nullptr;
  IStorageDevice* device = nullptr;
  BOOL includeLiveFiles = FALSE;
  CFileSystemNode* result = nullptr;
  lmx::DoneFlag done;
};

CFileSystemNode* BuildFatFileTreeQuick(IDIRBuildCallback* callback, const FatPartitionRecord& record,
                                       IStorageDevice* device, FatQuickBuildParams* params, BOOL includeLiveFiles);
void FatQuickBuildThread(FatQuickBuildParams* params);
CFileSystemNode* FatQuickBuildMain(IDIRBuildCallback* callback, const FatPartitionRecord& record,
                                   IStorageDevice* device, BOOL includeLiveFiles);
BOOL AcceptFatBootSector(IStorageDevice* device, const uint8_t* sector, uint64_t partitionFirstSector);
CFileSystemNode* FatQuickBuildDirectories(FatTreeBuilder* builder, BOOL includeLiveFiles);
int ParseFatRootDirectory(FatTreeBuilder* builder, CFileSystemNode* root, FatNodeQueue* queue,
                          BOOL includeLiveFiles);
BOOL ParseFatDirectoryChain(FatNodeQueue* queue, FatTreeBuilder* builder, CFileNode* dir, uint32_t firstCluster,
                            BOOL isRoot, BOOL includeLiveFiles);
int ParseFatDirectoryBuffer(FatNodeQueue* queue, FatTreeBuilder* builder, const uint8_t* buffer, uint32_t length,
                            CFileNode* parent, BOOL lostMode, BOOL includeLiveFiles);
CFATFileProperties* NewFatPropertiesFromEntries(const uint8_t* entries, uint32_t byteCount);
CFATFileProperties* NewFatPropertiesFromEntry(const char* name, const uint8_t* entry);
int FatDuplicateDirLess(CFATFileProperties* newProps, CFATFileProperties* existing);
CFATDataRunList* BuildFatClusterRuns(uint32_t firstCluster, FatTreeBuilder* builder, uint64_t size, BOOL deleted);
BOOL BuildDeletedFatRuns(uint32_t firstCluster, CFATDataRunList* list, uint64_t size, IFATTable* table,
                         uint32_t sectorsPerCluster, uint64_t totalSectors);
void PruneDeletedEmptyFolders(CFileNode* root);
void DeleteFatTree(CFileNode* root);
void RemoveFromNodeQueue(FatNodeQueue* queue, CFileNode* node);

CFileSystemNode* NewFatRootNode(int index, int fatType, uint64_t dataAreaFirstSector, uint32_t sectorsPerCluster);
CFileNode* NewFatPlaceholderFolder(uint32_t dotCluster, uint32_t dotDotCluster);
CFileNode* NewLostFoldersNode();
