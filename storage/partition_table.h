// The partitions of one basic disk (MBR with its EBR chain, GPT, or a file
// system at sector 0), each as a window with its file system, size, label and
// drive letter; and the drive-letter lookups of dynamic volumes.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "storage/disk_device.h"
#include "storage/partition_device.h"
#include "storage/storage_device.h"
#include "storage/volume_recognition.h"

// Which copy of a GPT the entries came from: none for MBR disks, unchecked when
// neither header holds and the entries were taken from their usual place.
enum GptCopy { kGptCopyNone = 0, kGptCopyPrimary, kGptCopyBackup, kGptCopyUnchecked };

struct BASIC_PARTITION_RECORD {
  uint64_t llStartSector;
  uint64_t llSectorCount;
  char szLabel[kVolumeLabelSize];
  char cDriveLetter;  // 0 when none
  FS_TYPE fsType;
  CBasicPartitionDevice* pDevice;  // over the disk; owned by whoever takes the record over
  GptCopy gptCopy;                 // in memory only, as are the fields below
  uint16_t wszName[36];            // GPT: the entry's name, UTF-16 as stored, NUL-padded
  uint8_t typeGuid[16];            // GPT: the type and unique GUIDs as stored
  uint8_t uniqueGuid[16];
  uint8_t mbrType;                 // MBR: the entry's type byte
  char copyUsed[64];               // the copy its volume was read from, "" for the primary
  uint64_t llEntrySectors;         // what the table entry gives (clipped to the disk), before a volume's own size
};

// The entry name in the ANSI code page, as the rows show labels ("" when none).
std::string GptEntryNameText(const BASIC_PARTITION_RECORD& record);
// Where a record came from, for its row and the log: "" for an MBR entry,
// else "primary GPT", "backup GPT" or "unchecked GPT", with the name after it;
// then, when its volume was recognised from a copy, "read from its <copy>".
std::string PartitionSourceText(const BASIC_PARTITION_RECORD& record);
const char* GptCopyName(GptCopy copy);

typedef std::list<BASIC_PARTITION_RECORD*> BasicPartitionList;

// Deletes the records; with deleteDevices also their windows.
void FreeBasicPartitionList(BasicPartitionList* list, bool deleteDevices);

// The number of records in the list afterwards: nothing for a dynamic disk,
// the GPT entries behind a protective MBR, otherwise the file system at
// sector 0 and the MBR and EBR partitions.
int EnumerateDiskPartitions(IStorageDevice* disk, BasicPartitionList* list);

BOOL IsDynamicDiskMbr(IStorageDevice* disk);
BOOL IsGptProtectiveMbr(IStorageDevice* disk);
// The entries of the primary GPT when its header and array hold, else of the
// backup; when neither holds, the entries at block 2 as written there.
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

// A GPT header's fields, as read and checked by ReadGptHeader.
struct GptHeader {
  uint64_t myLba, alternateLba, firstUsableLba, lastUsableLba, entriesLba;
  uint32_t entryCount, entrySize, entriesCrc;
};
// The header in block lba (scale device sectors per block): TRUE when its
// signature, revision, size and CRC hold, it names lba as its own, and its entry
// array is bounded, lies on the disk and overlaps neither header.
BOOL ReadGptHeader(IStorageDevice* disk, uint64_t lba, uint32_t scale, GptHeader* header);
// The header's entry array, TRUE when it was read and its CRC holds.
BOOL ReadGptEntries(IStorageDevice* disk, const GptHeader& header, uint32_t scale, std::vector<uint8_t>* entries);
// Each GPT copy whose header and entry array hold, the primary before the
// backup, 512-byte blocks before 4096-byte ones, until visit returns false.
void ForEachSoundGptCopy(IStorageDevice* disk,
                         const std::function<bool(const GptHeader&, uint32_t scale, const std::vector<uint8_t>& entries)>& visit);
// The CRC-32 of GPT headers and entry arrays (reflected, polynomial 0x04C11DB7).
uint32_t GptCrc32(const uint8_t* data, size_t length);

// Table helpers.
BOOL HasValidBootIndicators(const uint8_t* sector);
// A sector that holds a partition table: an MBR or EBR (signed, every used
// entry with a boot flag, a type, a start and a size; no volume boot sector)
// or a GPT header.
bool IsPartitionTableSector(const uint8_t* sector);
BOOL IsPartitionEntryUsed(const uint8_t* entry);
// The registry form of a GUID as stored on disk, upper case, no braces.
std::string FormatGuidText(const uint8_t* guid);
BOOL IsKnownGptPartitionType(const uint8_t* typeGuid);

// How many GPT entries are read without a sound header, the most entry bytes a
// header may name, and how many EBRs a chain may have.
const uint32_t kGptEntryCount = 128;
const uint32_t kMaxGptEntryBytes = 1u << 20;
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
