// The dynamic-disk half of the device collection: the volumes that the LDM
// database of the dynamic disks describes are assembled and added here,
// between the basic volumes and the floppies. Until the LDM reader and the
// dynamic volume devices exist, dynamic disks contribute no volumes (the
// basic-volume walk already leaves them out).
#include "storage/device_collection.h"

void CollectDynamicVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  (void)disks;
  (void)records;
  TraceElapsedTime("CollectDynamicVolumes", start);
}
