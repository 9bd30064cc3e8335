// The dynamic-disk half of the device collection: the volumes that the LDM
// databases of the dynamic disks describe are assembled and added here,
// between the basic volumes and the floppies.
#include <cstring>
#include <string>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/device_collection.h"
#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/volumes/dynamic_volume_collection.h"
#include "storage/volume_recognition.h"

namespace {

const char* FsName(FS_TYPE t) { return GetFileSystemTypeName(t); }

// Compares addresses after converting to the base type, so both sides are the same kind of
// pointer. A member whose disk is not in the collection gives null, and the caller skips it.
CDiskDevice* FindCollectedDisk(DiskDeviceList* disks, IStorageDevice* device) {
  for (CDiskDevice* d : *disks)
    if (static_cast<IStorageDevice*>(d) == device) return d;
  return nullptr;
}

}  // namespace

// Expects info zeroed by the caller: the number of extents filled is not stored, so unused entries
// keep what they held. Members past the 32nd still add their line of text.
void FillDynamicVolumeExtents(IDynamicDevice* device, DiskDeviceList* disks, PARTITION_DEVICE_INFO* info) {
  DynamicMemberList members;
  device->GetMembers(&members);
  size_t used = 0;
  std::string text;
  for (const DYNAMIC_MEMBER_EXTENT* e : members) {
    CDiskDevice* disk = FindCollectedDisk(disks, e->pDisk);
    if (!disk) continue;
    if (used < 32) {
      info->Extents[used].llStartSector = e->llStart;
      info->Extents[used].llSectorCount = e->llSize;
      info->Extents[used].pDisk = disk;
      ++used;
    }
    DISK_IDENTITY id;
    std::memset(&id, 0, sizeof id);
    disk->GetDiskIdentity(&id);
    char line[64];
    FormatDiskInfoText(id, line, sizeof line);
    std::string next = text + line + "\n";
    // A line goes in whole or not at all, with one byte kept for the terminator. After one that
    // does not fit, a shorter one may still be added.
    if (next.size() <= sizeof info->szParentDisk - 1) text = next;
  }
  if (text.size() > 2) text.erase(text.size() - 1);  // the final line feed
  std::memcpy(info->szParentDisk, text.c_str(), text.size() + 1);
}

void AddDynamicVolumeInfos(DynamicVolumeRecordList* volumes, DiskDeviceList* disks,
                           CCollectedPartitionDeviceInfoList* records) {
  for (DYNAMIC_VOLUME_RECORD* v : *volumes) {
    if (!v->pDevice) continue;
    PARTITION_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.nKind = 0;
    r.pDevice = v->pDevice;
    r.bDynamic = 1;
    r.fsType = v->fsType;
    std::memcpy(r.szLabel, v->szLabel, sizeof r.szLabel);
    r.szLabel[sizeof r.szLabel - 1] = 0;
    r.cDriveLetter = v->cDriveLetter;
    FillDynamicVolumeExtents(v->pDevice, disks, &r);
    // Cleared so that the cleanup in CollectDynamicVolumes does not delete a device the new record
    // points to. The extents are filled first because they are read through this pointer.
    v->pDevice = nullptr;  // the record holds it now
    records->push_back(r);
    LogInfo("%c  %16s  %16s  %16I64d  %20s  %50s\r\n", r.cDriveLetter ? r.cDriveLetter : '*', FsName(r.fsType),
            v->szTypeName, static_cast<long long>(v->llTotalSectors), r.szLabel, r.szParentDisk);
  }
}

void CollectDynamicVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  LogInfo("-----------------------------begin collect dynamic volume-----------------------------------");
  LogInfo("DriverLetter   FileSystem   DynamicVolumeType   TotalSectors       VolumeLabel      ParentDiskInfo\r\n");
  // Members can be matched by FindCollectedDisk only when they point to these same disk objects.
  std::list<IStorageDevice*> all(disks->begin(), disks->end());
  DynamicVolumeRecordList volumes;
  ReadDynamicVolumes(all, &volumes);
  AddDynamicVolumeInfos(&volumes, disks, records);
  LogInfo("-----------------------------end collect dynamic volume-------------------------------------\r\n");
  // Must run before the records are freed, since the pointers live in them; deleting a null one
  // does nothing.
  for (DYNAMIC_VOLUME_RECORD* v : volumes) delete v->pDevice;  // only those no record took
  FreeDynamicVolumeRecords(&volumes);
  TraceElapsedTime("CollectDynamicVolumes", start);
}
