// The dynamic volumes as records of the device collection.
#pragma once
#include "storage/device_collection.h"
#include "storage/volumes/dynamic_volume_assembly.h"

// One record per volume record with a device; the devices move into the records.
void AddDynamicVolumeInfos(DynamicVolumeRecordList* volumes, DiskDeviceList* disks,
                           CCollectedPartitionDeviceInfoList* records);
// An extent per member on a collected disk (at most 32) and one line of disk
// text per such member, without the last line feed.
void FillDynamicVolumeExtents(IDynamicDevice* device, DiskDeviceList* disks, PARTITION_DEVICE_INFO* info);
