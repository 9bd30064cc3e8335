// Whether a destination folder lies on the volume being recovered.
#pragma once
#include <string>

#include "storage/device_collection.h"

// The volume a path lies on, as Windows names it (GetVolumePathNameA, then
// GetVolumeNameForVolumeMountPointA), so that a mounted folder or a second
// letter of the same volume is recognised; replaceable for tests.
class IVolumeNameIo {
 public:
  virtual ~IVolumeNameIo() {}
  // FALSE when either lookup fails.
  virtual BOOL VolumeNameOfPath(const char* path, std::string* name) = 0;
};
IVolumeNameIo* RealVolumeNameIo();

// For a path that starts with a drive letter: with a lettered source, the
// volume names of the path and of the source's root when both can be looked
// up, else the letters (in either case); with a letterless source, whether the
// volume record of the path's letter shares sectors with it.
BOOL IsPathOnSourceVolume(const char* path, const PARTITION_DEVICE_INFO* source,
                          CCollectedPartitionDeviceInfoList* records, IVolumeNameIo* io = RealVolumeNameIo());
