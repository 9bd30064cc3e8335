// Software-RAID arrays and LVM2 logical volumes as records of the device
// collection: one row per assembled volume, its members in the disk text.
#pragma once
#include "storage/device_collection.h"
#include "storage/volumes/stacked_volumes.h"

// The disks and their partitions are the candidates; arrays and logical
// volumes found on them are appended as records.
void CollectStackedVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records);
// One record per volume with a device: its type and label as recognised, the
// name and what is missing in the label, the members as the disk text.
void AddStackedVolumeInfos(const std::vector<StackedVolume>& volumes, CCollectedPartitionDeviceInfoList* records);
// "md/data RAID5 ... (degraded: member 2 missing)", as rows and lmximage show it.
std::string StackedVolumeTitle(const StackedVolume& volume);
