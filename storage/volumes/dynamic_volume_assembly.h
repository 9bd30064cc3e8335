// Turns the LDM databases of the dynamic disks into one device and one record
// per dynamic volume. Every disk of a group carries the whole database, so a
// volume met again from another disk is recognised and dropped.
#pragma once
#include <cstdint>
#include <list>

#include "storage/volumes/dynamic_volume_device.h"
#include "storage/volumes/ldm_database.h"
#include "storage/storage_device.h"

struct DYNAMIC_VOLUME_RECORD {
  uint64_t llTotalSectors;
  char szTypeName[40];
  FS_TYPE fsType;
  char szLabel[100];
  char cDriveLetter;  // 0 when none
  IDynamicDevice* pDevice;  // not owned: the device collection takes it over
};
typedef std::list<DYNAMIC_VOLUME_RECORD*> DynamicVolumeRecordList;

// The number of records: every disk in list order, basic ones included (they
// have no private header).
size_t ReadDynamicVolumes(const std::list<IStorageDevice*>& disks, DynamicVolumeRecordList* records);
BOOL ReadDiskLdmVolumes(IStorageDevice* disk, const LdmDiskLookup& all, DynamicVolumeRecordList* records);
void BuildDiskDynamicVolumes(const LDM_PRIVATE_HEADER& header, LdmObjects* objects, const LdmDiskLookup& all,
                             DynamicVolumeRecordList* records);
// Deletes the records (not their devices).
void FreeDynamicVolumeRecords(DynamicVolumeRecordList* records);

// Its type 3 or 4, at least one component, each of type 1 to 3 with at least
// one partition, each partition linked to a disk record.
bool IsLdmVolumeComplete(const LDM_VOLUME_RECORD& volume);
DYNAMIC_VOLUME_DESCRIPTOR FillVolumeDescriptor(const LDM_VOLUME_RECORD& volume, const LDM_PRIVATE_HEADER& header);
// The members of one component, at most as many as its children (at least one), sorted.
DynamicMemberList BuildMemberExtents(const LDM_COMPONENT_RECORD& component, const LdmDiskLookup& all);
// By (volume offset, column index).
void SortMemberExtents(DynamicMemberList* members);
void FreeMemberExtents(DynamicMemberList* members);

FS_TYPE PartitionTypeToFsType(uint8_t type);
// The file system (the partition type's, unless the first member's boot sector
// says otherwise) and the volume's size, never larger than the members hold.
void ComputeDynamicVolumeSize(DYNAMIC_VOLUME_DESCRIPTOR* d, const DynamicMemberList& members, uint32_t code);

// The device for the volume's layout, or null. second is null without a second component.
IDynamicDevice* CreateDynamicVolumeDevice(const LDM_VOLUME_RECORD& volume, DYNAMIC_VOLUME_DESCRIPTOR* d,
                                          const LDM_COMPONENT_RECORD& firstComponent, const DynamicMemberList& first,
                                          const LDM_COMPONENT_RECORD* secondComponent, const DynamicMemberList* second);

BOOL IsDynamicVolumeCollected(const DynamicVolumeRecordList& records, IDynamicDevice* device);
void AddDynamicVolumeRecord(IDynamicDevice* device, const LDM_VOLUME_RECORD& volume, DynamicVolumeRecordList* records);
char AssignDynamicVolumeDriveLetter(IDynamicDevice* device, const LDM_VOLUME_RECORD& volume);
