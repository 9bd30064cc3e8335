/*
 * Finds the physical disks, then turns what is on them into one list of records, each holding the
 * device its volume is read through. Partition walks, dynamic and stacked volumes, floppies and
 * leftover drive letters append to that list in turn, and a final sort puts it in letter order.
 * Devices belong to whoever holds the records, while the disks stay in their own list and are only
 * pointed at from the extents. BitLocker volumes pass through one shared step that may exchange a
 * record's device for its decrypted view. The rest builds disk texts, looks records up and
 * compares their extents.
 */
#include "storage/device_collection.h"
#include "storage/volumes/stacked_volume_collection.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/volume_device.h"
#include "storage/volume_recognition.h"
#include "storage/volumes/bitlocker_unlock.h"

namespace {

// Inclusive: CollectDiskDevices makes 32 tries, 0 to 31.
const int kMaxDiskNumber = 31;

std::string Hyphens() { return std::string(106, '-') + "\r\n"; }

const char* FsName(FS_TYPE t) { return GetFileSystemTypeName(t); }

// Zero is meaningful in these fields: a null pDisk ends the extent list at once and a letter of 0
// means none, so a caller fills in just what it knows.
PARTITION_DEVICE_INFO ZeroRecord() {
  PARTITION_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  return info;
}

// A BitLocker partition reads through its decrypted view once unlocked (a
// clear key, or what the prompt gives); its row names the layer and its
// protectors while locked or when the volume inside has no label.
void OpenBitLockerRecord(PARTITION_DEVICE_INFO* r) {
  // The signature goes before the type: a To Go volume's first sector also reads as FAT32.
  BitLockerMetadata m;
  // Without BitLocker metadata the record keeps the type and label the caller gave it.
  if (!r->pDevice || !ReadBitLockerMetadata(r->pDevice, 0, &m)) return;
  r->fsType = FS_UNKNOWN;
  // Emptied so that the last step can tell whether the volume inside supplied a label; the outer
  // one must not survive.
  r->szLabel[0] = 0;
  BitLockerUnlock why;
  IStorageDevice* plain = UnlockBitLockerVolume(r->pDevice, true, 0, r->pDevice->GetTotalSectors(), &why);
  if (plain) {
    const RecognizedVolume v = RecognizeVolume(plain, 0);
    r->pDevice = plain;
    r->fsType = v.type;
    std::memcpy(r->szLabel, v.label, sizeof r->szLabel);
    r->szLabel[sizeof r->szLabel - 1] = 0;
  }
  // Reached both when the volume stayed locked and when it opened without a label. Text too long
  // for the field is cut to 99 characters.
  if (!r->szLabel[0]) std::snprintf(r->szLabel, sizeof r->szLabel, "%s", BitLockerRowText(m).c_str());
}

}  // namespace

void FormatTraceText(char* buffer, size_t size, const char* name, DWORD elapsed) {
  std::snprintf(buffer, size, "%s dwElapsedTime %u \n", name, static_cast<unsigned>(elapsed));
}

// The subtraction is unsigned, so it stays right when the tick counter wraps: a start of
// 0xFFFFFFF0 and an end of 0x10 give 32.
void TraceElapsedTime(const char* name, DWORD startTick) {
  char text[256];
  FormatTraceText(text, sizeof text, name, GetTickCount() - startTick);
  OutputDebugStringA(text);
}

std::string DiskIdentityText(const DISK_IDENTITY& id) {
  // The identity texts are fixed arrays that may fill their whole size without a terminator, so
  // the scan is bounded by size as well as by a zero.
  auto field = [](const char* text, size_t size, bool bracketIsEmpty) {
    size_t n = 0;
    while (n < size && text[n]) ++n;
    if (bracketIsEmpty && n && text[0] == '(') n = 0;
    return std::string(text, n);
  };
  std::string out;
  // With an empty vendor, product "Disk" and bus "USB" this gives "Disk  USB": the separator goes
  // in only between parts that are present.
  for (const std::string& part : {field(id.Vendor, sizeof id.Vendor, true), field(id.Product, sizeof id.Product, true),
                                  field(id.BusTypeName, sizeof id.BusTypeName, false)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += "  ";
    out += part;
  }
  return out;
}

void FormatDiskInfoText(const DISK_IDENTITY& id, char* text, size_t size) {
  const std::string full = DiskIdentityText(id);
  size_t n = full.size();
  // Two limits apply and the tighter one wins: a 64-byte buffer keeps 49 characters, a 20-byte one
  // 19 and its terminator.
  if (n > 49) n = 49;
  if (n > size - 1) n = size - 1;
  std::memcpy(text, full.data(), n);
  text[n] = 0;
}

void CollectDiskDevices(DiskDeviceList* disks) {
  DWORD start = GetTickCount();
  LogInfo("%s", Hyphens().c_str());
  LogInfo("Disk    TotalSectors       Cylinders    Heads    Sectors/Track     DIskInfo");
  for (int n = 0; n <= kMaxDiskNumber; ++n) {
    CDiskDevice* disk = new CDiskDevice(n);
    if (!disk->IsOpen()) {
      // Goes on rather than stopping, since disk numbers may have gaps.
      delete disk;
      continue;
    }
    DISK_GEOMETRY g;
    // Fields that GetGeometry leaves unset are then logged as 0.
    std::memset(&g, 0, sizeof g);
    disk->GetGeometry(&g);
    DISK_IDENTITY id;
    disk->GetDiskIdentity(&id);
    char info[64];
    FormatDiskInfoText(id, info, sizeof info);
    uint64_t total = disk->GetTotalSectors();  // also what its reads are bounded by
    LogInfo("%d  %16I64d  %10I64d  %10d   %16d   %30s", n, static_cast<long long>(total),
            static_cast<long long>(g.Cylinders.QuadPart), static_cast<int>(g.TracksPerCylinder),
            static_cast<int>(g.SectorsPerTrack), info);
    disks->push_back(disk);
  }
  LogInfo("%s", Hyphens().c_str());
  TraceElapsedTime("CollectDiskDevices", start);
}

// Extents in collected records point at these disks, so records must not be compared by
// DeviceInfoExtentsOverlap once their disks are gone.
void FreeDiskDevices(DiskDeviceList* disks) {
  for (CDiskDevice* d : *disks) delete d;
  disks->clear();
}

// Each device is deleted through its record, so a copy of a record kept elsewhere is left with a
// dangling pDevice.
void FreeCollectedDeviceInfos(CCollectedPartitionDeviceInfoList* records) {
  for (PARTITION_DEVICE_INFO& r : *records) delete r.pDevice;
  records->clear();
}

void AddBasicPartitionInfos(BasicPartitionList* partitions, CDiskDevice* disk,
                            CCollectedPartitionDeviceInfoList* records) {
  DISK_IDENTITY id;
  // Asked once per disk: the bus type and the text are the same for all of its partitions.
  disk->GetDiskIdentity(&id);
  char info[64];
  FormatDiskInfoText(id, info, sizeof info);
  for (BASIC_PARTITION_RECORD* p : *partitions) {
    if (!p->pDevice) continue;
    PARTITION_DEVICE_INFO r = ZeroRecord();
    r.nKind = 0;
    r.pDevice = p->pDevice;
    p->pDevice = nullptr;  // the record holds it now
    r.bDynamic = 0;
    r.fsType = p->fsType;
    r.cDriveLetter = p->cDriveLetter;
    std::memcpy(r.szLabel, p->szLabel, sizeof r.szLabel);
    r.szLabel[sizeof r.szLabel - 1] = 0;
    r.bUsb = id.BusType == kBusTypeUsb ? 1 : 0;
    r.Extents[0].llStartSector = p->llStartSector;
    r.Extents[0].llSectorCount = p->llSectorCount;
    // One extent is enough for a basic partition; Extents[1] keeps the null pDisk that ends the
    // list.
    r.Extents[0].pDisk = disk;
    std::memcpy(r.szParentDisk, info, std::strlen(info) + 1);
    // The GPT copy and entry name that listed it go with the window, for the rows.
    const std::string source = PartitionSourceText(*p);
    if (CBasicPartitionDevice* window = dynamic_cast<CBasicPartitionDevice*>(r.pDevice))
      window->SetTableSource(source);
    // Comes after SetTableSource, because it may replace r.pDevice with the decrypted view, and
    // before push_back, which copies the record.
    OpenBitLockerRecord(&r);
    records->push_back(r);
    // Logs the type and label from the partition record, so a BitLocker partition shows here what
    // was found before unlocking.
    LogInfo("%c  %16s  %16I64d  %16I64d  %16d  %20s  %s\r\n", p->cDriveLetter ? p->cDriveLetter : '*',
            FsName(p->fsType), static_cast<long long>(p->llStartSector), static_cast<long long>(p->llSectorCount),
            disk->GetDiskNumber(), p->szLabel, source.c_str());
  }
}

void CollectBasicVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  LogInfo("-----------------------------begin collect basic volume-----------------------------------");
  LogInfo("DriverLetter   FileSystem  StartSector     TotalSectors     ParentDisk: Disk      VolumeLabel\r\n");
  for (CDiskDevice* disk : *disks) {
    // Dynamic disks are left to CollectDynamicVolumes; their table entries do not describe the
    // volumes on them.
    if (IsDynamicDiskMbr(disk)) continue;
    BasicPartitionList partitions;
    if (EnumerateDiskPartitions(disk, &partitions) > 0) {
      // Letters must be set before the records are made, which copy them.
      AssignPartitionDriveLetters(&partitions, disk);
      AddBasicPartitionInfos(&partitions, disk, records);
    }
    FreeBasicPartitionList(&partitions, true);  // only devices no record took
  }
  LogInfo("-----------------------------end collect basic volume-----------------------------------\r\n");
  TraceElapsedTime("CollectBasicVolumes", start);
}

void CCollectFloppyDiskDevice::CollectFloppyDiskDevice(CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  for (char letter : {'A', 'B'}) {
    CVolumeDevice* volume = new CVolumeDevice(letter);
    uint32_t media = volume->GetMediaType();
    // Unknown, removable and fixed media are no floppy drive; B is asked only after A was one.
    if (media == 0 || media == 11 || media == 12) {
      delete volume;
      break;
    }
    PARTITION_DEVICE_INFO r = ZeroRecord();
    r.nKind = 0;
    r.pDevice = volume;
    r.cDriveLetter = letter;
    r.bFloppy = 1;
    // The type may stay unknown and the record is still added, unlike a lettered volume: here the
    // drive itself is what gets listed.
    RecognizedVolume fs = RecognizeVolume(volume, 0);
    r.fsType = fs.type;
    std::memcpy(r.szLabel, fs.label, sizeof r.szLabel);
    r.szLabel[sizeof r.szLabel - 1] = 0;
    records->push_back(r);
  }
  TraceElapsedTime("CollectFloppyDiskDevice", start);
}

void CollectLetteredVolumes(CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  IDeviceIo* io = GetDeviceIo();
  DWORD drives = io->LogicalDrives();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // Bit 0 stands for A, so C is tested with 1 << 2.
    if (!(drives & (1u << (letter - 'A')))) continue;
    bool carried = false;
    for (const PARTITION_DEVICE_INFO& r : *records)
      if (std::toupper(static_cast<unsigned char>(r.cDriveLetter)) == letter) carried = true;
    // A letter some record already carries would otherwise list the same volume twice, so this has
    // to run after the other collectors.
    if (carried) continue;
    char root[4] = {letter, ':', '\\', 0};
    UINT type = io->DriveType(root);
    if (type == DRIVE_CDROM || type == DRIVE_REMOTE) continue;
    CVolumeDevice* volume = new CVolumeDevice(letter);
    RecognizedVolume fs;
    if (volume->IsOpen()) fs = RecognizeVolume(volume, 0);
    // A BitLocker volume is listed too: opened with its clear key, else named and left locked.
    const bool bitLocker = volume->IsOpen() && IsBitLockerVolume(volume, 0);
    // An unrecognised volume is dropped unless it is BitLocker, whose contents cannot be
    // recognised until it is unlocked.
    if (fs.type == FS_UNKNOWN && !bitLocker) {
      delete volume;
      continue;
    }
    PARTITION_DEVICE_INFO r = ZeroRecord();
    r.nKind = 0;
    r.pDevice = volume;
    r.cDriveLetter = letter;
    r.fsType = fs.type;
    std::memcpy(r.szLabel, fs.label, sizeof r.szLabel);
    r.szLabel[sizeof r.szLabel - 1] = 0;
    // Runs after the type and label are filled in, because it overwrites them and may change
    // pDevice.
    if (bitLocker) OpenBitLockerRecord(&r);
    records->push_back(r);
    LogInfo("%c  %16s  %16s  %16I64d  %16s  %20s\r\n", letter, FsName(r.fsType), "-",
            static_cast<long long>(volume->GetTotalSectors()), "-", r.szLabel);
  }
  TraceElapsedTime("CollectLetteredVolumes", start);
}

void CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume(
    DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  // Floppies and lettered volumes are not looked for either in this case.
  if (disks->empty()) return;
  CollectBasicVolumes(disks, records);
  CollectDynamicVolumes(disks, records);
  CollectStackedVolumes(disks, records);
  CCollectFloppyDiskDevice floppies;
  floppies.CollectFloppyDiskDevice(records);
  // Last of the collectors, since it skips the letters found by those before it.
  CollectLetteredVolumes(records);
  sort(records);
  TraceElapsedTime("CollectAllBasicPartitionandDynamicVolume", start);
}

// Letter 0 sorts lowest, so unlettered records gather at the front and are then moved behind the
// rest. The list sort is stable: D, none(1), C, none(2) becomes none(1), none(2), C, D and finally
// C, D, none(1), none(2). Nodes are relinked and not copied, so pointers to records stay valid.
void CCollectAllBasicPartitionandDynamicVolume::sort(CCollectedPartitionDeviceInfoList* records) {
  records->sort([](const PARTITION_DEVICE_INFO& a, const PARTITION_DEVICE_INFO& b) {
    return static_cast<unsigned char>(a.cDriveLetter) < static_cast<unsigned char>(b.cDriveLetter);
  });
  // The unlettered records came first; they go to the end in the order they had.
  CCollectedPartitionDeviceInfoList unlettered;
  while (!records->empty() && records->front().cDriveLetter == 0)
    unlettered.splice(unlettered.end(), *records, records->begin());
  records->splice(records->end(), unlettered);
}

PARTITION_DEVICE_INFO* FindDeviceInfoByDriveLetter(char letter, CCollectedPartitionDeviceInfoList* records) {
  // Letters typed by the user may be in lower case.
  const int wanted = std::toupper(static_cast<unsigned char>(letter));
  // Unlettered records hold 0 as well, so without this check a letter of 0 would match the first
  // of them.
  if (!letter) return nullptr;
  for (PARTITION_DEVICE_INFO& r : *records)
    if (std::toupper(static_cast<unsigned char>(r.cDriveLetter)) == wanted) return &r;
  return nullptr;
}

// Disks are compared by number and not by pointer, so two CDiskDevice objects for one disk still
// count as the same. Each extent list ends at its first null pDisk.
BOOL DeviceInfoExtentsOverlap(const PARTITION_DEVICE_INFO& a, const PARTITION_DEVICE_INFO& b) {
  for (const DEVICE_EXTENT& ea : a.Extents) {
    if (!ea.pDisk) break;
    for (const DEVICE_EXTENT& eb : b.Extents) {
      if (!eb.pDisk) break;
      if (ea.pDisk->GetDiskNumber() != eb.pDisk->GetDiskNumber()) continue;
      // Ends are exclusive: sectors 0 to 99 and an extent starting at 100 only touch, as 0 + 100 >
      // 100 is false.
      if (ea.llStartSector + ea.llSectorCount > eb.llStartSector &&
          ea.llStartSector < eb.llStartSector + eb.llSectorCount)
        return TRUE;
    }
  }
  return FALSE;
}
