// The partitions of one basic disk (MBR with its EBR chain, GPT, or a file
// system at sector 0), each as a window with its file system, size, label and
// drive letter; and the drive-letter lookups of dynamic volumes.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "storage/disk_device.h"
#include "storage/partition_device.h"
#include "storage/storage_device.h"
#include "storage/volume_recognition.h"

struct BASIC_PARTITION_RECORD {
  uint64_t llStartSector;
  uint64_t llSectorCount;
  char szLabel[kVolumeLabelSize];
  char cDriveLetter;  // 0 when none
  FS_TYPE fsType;
  CBasicPartitionDevice* pDevice;  // over the disk; owned by whoever takes the record over
};

typedef std::list<BASIC_PARTITION_RECORD*> BasicPartitionList;

// Deletes the records; with deleteDevices also their windows.
void FreeBasicPartitionList(BasicPartitionList* list, bool deleteDevices);

// The number of records in the list afterwards: nothing for a dynamic disk,
// the GPT entries behind a protective MBR, otherwise the file system at
// sector 0 and the MBR and EBR partitions.
int EnumerateDiskPartitions(IStorageDevice* disk, BasicPartitionList* list);

BOOL IsDynamicDiskMbr(IStorageDevice* disk);
BOOL IsGptProtectiveMbr(IStorageDevice* disk);
BOOL EnumerateGptPartitions(IStorageDevice* disk, BasicPartitionList* list);
BOOL AddWholeDiskVolume(IStorageDevice* disk, BasicPartitionList* list);
BOOL EnumerateMbrPartitions(IStorageDevice* disk, BasicPartitionList* list);
// Walks the chain of extended boot records from firstEbr; extendedStart is the
// extended partition's start, which link entries are relative to.
BOOL EnumerateEbrChain(IStorageDevice* disk, BasicPartitionList* list, uint64_t extendedStart, uint64_t firstEbr);
// One table entry: clipped to the disk, sized by its file system, dropped when
// it has no sectors on the disk. TRUE when it was added.
BOOL AddPartition(IStorageDevice* disk, BasicPartitionList* list, uint64_t start, uint64_t count);
BOOL AddMbrPartition(IStorageDevice* disk, BasicPartitionList* list, const uint8_t* entry, uint64_t base);
// scale: device sectors per logical block of the disk (8 for 4096-byte blocks).
BOOL AddGptPartition(IStorageDevice* disk, BasicPartitionList* list, const uint8_t* entry, uint32_t scale = 1);
// 8 when the GPT header lies in the second 4096-byte block instead of sector 1, else 1.
uint32_t GptSectorScale(IStorageDevice* disk);

// Table helpers.
BOOL HasValidBootIndicators(const uint8_t* sector);
BOOL IsPartitionEntryUsed(const uint8_t* entry);
// The registry form of a GUID as stored on disk, upper case, no braces.
std::string FormatGuidText(const uint8_t* guid);
BOOL IsKnownGptPartitionType(const uint8_t* typeGuid);

// How many GPT entries are read, and how many EBRs a chain may have.
const uint32_t kGptEntryCount = 128;
const uint32_t kMaxEbrChain = 1024;

// Drive letters of one disk's records from its drive layout and the mount-point manager.
void AssignPartitionDriveLetters(BasicPartitionList* list, CDiskDevice* disk);

// The letter whose DOS device is "\Device\HarddiskDmVolumes\<group>\<volume>", else 0.
char GetDynamicVolumeDriveLetter(const char* diskGroupName, const char* volumeName);
// The letter of the volume "\\?\Volume{guid}\", else 0.
char GetVolumeGuidDriveLetter(const uint8_t* volumeGuid);

// Control codes and records of the mount-point manager.
const DWORD kIoctlMountmgrQueryPoints = 0x006D0008;
const uint32_t kMountPointRecordSize = 24;
