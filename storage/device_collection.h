// The machine's physical disks and every volume the wizard can scan: the
// partitions of basic disks, dynamic volumes and floppy drives, as the records
// the device pages show and the state files store.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "storage/disk_device.h"
#include "storage/partition_table.h"
#include "storage/storage_device.h"

#pragma pack(push, 1)
struct DEVICE_EXTENT {
  uint64_t llStartSector;  // on the disk
  uint64_t llSectorCount;
  CDiskDevice* pDisk;      // null ends the list
};

// Kept byte for byte in recovery-state files.
struct PARTITION_DEVICE_INFO {
  uint32_t nKind;             // 0: a volume of the collection; the wizard writes other kinds
  IStorageDevice* pDevice;    // owned by the record's holder
  uint32_t bDynamic;
  FS_TYPE fsType;
  char cDriveLetter;          // 0 when none
  char szLabel[100];
  uint32_t bFloppy;
  uint32_t bUsb;              // the disk's bus type is USB
  DEVICE_EXTENT Extents[32];
  char szParentDisk[512];
};
#pragma pack(pop)
// Memory images with pointer slots: 20 and 1277 bytes where pointers are 4
// bytes (the product); the 64-bit builds check their own sizes. Whatever stores
// them writes them field by field with 4-byte slots.
static_assert(sizeof(FS_TYPE) == 4, "FS_TYPE is a 32-bit code");
static_assert(sizeof(DEVICE_EXTENT) == 16 + sizeof(void*), "DEVICE_EXTENT is a 20-byte record with 4-byte pointers");
static_assert(sizeof(PARTITION_DEVICE_INFO) == 1145 + 33 * sizeof(void*),
              "PARTITION_DEVICE_INFO is a 1277-byte record with 4-byte pointers");

typedef std::list<CDiskDevice*> DiskDeviceList;
typedef std::list<PARTITION_DEVICE_INFO> CCollectedPartitionDeviceInfoList;

// Tries disk numbers 0 to 31 and keeps every disk that opens (its size asked,
// so that it reads); logs the disk table.
void CollectDiskDevices(DiskDeviceList* disks);
// Deletes the disks and empties the list.
void FreeDiskDevices(DiskDeviceList* disks);
// Deletes every record's device and empties the list.
void FreeCollectedDeviceInfos(CCollectedPartitionDeviceInfoList* records);

// "vendor  product  bus" with the empty parts left out (a vendor or product
// text that begins with '(' counts as empty: a descriptor without the text
// gives its own first bytes, the '(' of its version word).
std::string DiskIdentityText(const DISK_IDENTITY& identity);
// DiskIdentityText, at most 49 characters.
void FormatDiskInfoText(const DISK_IDENTITY& identity, char* text, size_t size);

void CollectBasicVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records);
// The assembled dynamic volumes, added between the basic volumes and the floppies.
void CollectDynamicVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records);
// Appends one record per partition record that has a device; the devices move into the records.
void AddBasicPartitionInfos(BasicPartitionList* partitions, CDiskDevice* disk,
                            CCollectedPartitionDeviceInfoList* records);

class CCollectFloppyDiskDevice {
 public:
  // A, then B when A is a floppy drive.
  void CollectFloppyDiskDevice(CCollectedPartitionDeviceInfoList* records);
};

// One record (letter, type, label, no extents) per letter C to Z that
// GetLogicalDrives lists, no record carries, is neither a CD-ROM nor a remote
// drive and whose volume is recognised at its sector 0: volumes that the disk
// walk cannot reach (a disk it cannot read; under Wine, every volume).
void CollectLetteredVolumes(CCollectedPartitionDeviceInfoList* records);

class CCollectAllBasicPartitionandDynamicVolume {
 public:
  // Basic volumes, dynamic volumes, floppies, lettered volumes, then sort;
  // nothing with no disks.
  void CollectAllBasicPartitionandDynamicVolume(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records);
  // Lettered records from A upward, then the unlettered ones in collection order.
  static void sort(CCollectedPartitionDeviceInfoList* records);
};

// The record of a letter, compared in either case; null for none (or letter 0).
PARTITION_DEVICE_INFO* FindDeviceInfoByDriveLetter(char letter, CCollectedPartitionDeviceInfoList* records);
// An extent of a and one of b on the same disk share a sector.
BOOL DeviceInfoExtentsOverlap(const PARTITION_DEVICE_INFO& a, const PARTITION_DEVICE_INFO& b);

// "%s dwElapsedTime %u \n" to the debugger output.
void FormatTraceText(char* buffer, size_t size, const char* name, DWORD elapsed);
void TraceElapsedTime(const char* name, DWORD startTick);
