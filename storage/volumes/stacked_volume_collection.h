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
// An image (or disk) and each partition its table lists, as candidates;
// a partition that is the whole image is left out.
void AddImageCandidates(const std::shared_ptr<IStorageDevice>& image, const std::string& name,
                        std::vector<StackedMember>* out);
// A record per assembled volume that reads, for the rows of opened images:
// kind and label given, the members as the disk text. New records; their
// devices are owned by them.
std::vector<PARTITION_DEVICE_INFO*> MakeStackedVolumeRecords(const std::vector<StackedVolume>& volumes,
                                                             uint32_t kind);
// "md/data RAID5 ... (degraded: member 2 missing)", as rows and lmximage show it.
std::string StackedVolumeTitle(const StackedVolume& volume);
