/*
 * Decides whether a drive-letter path lies on the same volume as a given partition record.
 * IsPathOnSourceVolume compares volume names from a replaceable lookup, falls back to letters, and
 * for a source without a letter compares disk extents through the collected records.
 */
#include "app/wizard/same_drive.h"

#include <cctype>
#include <cstring>

namespace {

class CRealVolumeNameIo : public IVolumeNameIo {
 public:
  BOOL VolumeNameOfPath(const char* path, std::string* name) override {
#ifdef _WIN32
    char mount[MAX_PATH + 1] = {0}, volume[MAX_PATH + 1] = {0};
    if (!::GetVolumePathNameA(path, mount, sizeof mount)) return FALSE;
    if (!::GetVolumeNameForVolumeMountPointA(mount, volume, sizeof volume)) return FALSE;
    *name = volume;
    return TRUE;
#else
    (void)path;
    (void)name;
    return FALSE;
#endif
  }
};

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: toupper is undefined for the negative values a plain char may hold.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

IVolumeNameIo* RealVolumeNameIo() {
  static CRealVolumeNameIo io;
  return &io;
}

BOOL IsPathOnSourceVolume(const char* path, const PARTITION_DEVICE_INFO* source,
                          CCollectedPartitionDeviceInfoList* records, IVolumeNameIo* io) {
  // A share such as \\srv\share has no colon in second place, so it answers FALSE.
  if (!path || std::strlen(path) < 2 || path[1] != ':') return FALSE;
  const char letter = Upper(path[0]);
  if (letter < 'A' || letter > 'Z' || !source) return FALSE;
  if (source->cDriveLetter) {
    const char sourceRoot[4] = {Upper(source->cDriveLetter), ':', '\\', 0};
    std::string a, b;
    if (io && io->VolumeNameOfPath(path, &a) && io->VolumeNameOfPath(sourceRoot, &b)) return SameText(a, b);
    return letter == Upper(source->cDriveLetter);
  }
  if (!records) return FALSE;
  const PARTITION_DEVICE_INFO* other = FindDeviceInfoByDriveLetter(letter, records);
  return other && DeviceInfoExtentsOverlap(*source, *other);
}
