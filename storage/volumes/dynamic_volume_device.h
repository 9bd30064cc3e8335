// Devices over dynamic-disk volumes: each maps a volume sector to a sector of
// one of its member disks. Simple, spanned, striped, mirrored and RAID-5.
//
// Unlike IStorageDevice's general rule, these reads are best effort: a member
// disk that is missing reads as zeros and most layouts still answer TRUE, so
// that the file-system readers above can salvage a degraded volume. Each
// class says where it departs.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "storage/storage_device.h"

// Layout codes.
enum DYNAMIC_VOLUME_TYPE {
  DYNAMIC_SIMPLE = 2,
  DYNAMIC_MIRROR = 3,
  DYNAMIC_SPANNED = 4,
  DYNAMIC_STRIPED = 5,
  DYNAMIC_RAID5 = 6,
};

// One LDM partition of a volume.
struct DYNAMIC_MEMBER_EXTENT {
  uint32_t nColumnIndex;
  char szDiskId[65];
  uint64_t llStart;  // on the disk (partition start + the disk's logical disk start); 0 when the disk is missing
  uint64_t llVolumeOffset;
  uint64_t llSize;
  IStorageDevice* pDisk;  // not owned; null when no present disk carries the identifier
};

struct DYNAMIC_VOLUME_DESCRIPTOR {
  char szDiskGroupName[33];
  char szVolumeName[128];
  FS_TYPE fsType;
  uint64_t llSize;
};

typedef std::list<DYNAMIC_MEMBER_EXTENT*> DynamicMemberList;

class IDynamicDevice : public IStorageDevice {
 public:
  // Same layout code and every member of this device has an equal one in the other's.
  virtual BOOL IsSameVolume(IDynamicDevice* other) = 0;
  virtual uint32_t GetVolumeType() = 0;
  virtual FS_TYPE GetFileSystemType() = 0;
  // Appends pointers to the device's members (a mirror: those of its plexes); not owned by the list.
  virtual void GetMembers(DynamicMemberList* list) = 0;
  // The letter whose DOS device is this volume, else 0.
  virtual char GetDriveLetter() = 0;
};

// Size, start, volume offset, disk and disk identifier equal; the column is not compared.
BOOL IsSameMemberExtent(const DYNAMIC_MEMBER_EXTENT& a, const DYNAMIC_MEMBER_EXTENT& b);

// What the dynamic devices share: owned member copies, the descriptor and the code.
class CDynamicVolumeDevice : public IDynamicDevice {
 public:
  CDynamicVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& descriptor, const DynamicMemberList& members);
  uint64_t GetTotalSectors() override { return m_descriptor.llSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL IsSameVolume(IDynamicDevice* other) override;
  uint32_t GetVolumeType() override { return m_code; }
  FS_TYPE GetFileSystemType() override { return m_descriptor.fsType; }
  void GetMembers(DynamicMemberList* list) override;
  char GetDriveLetter() override;
  const DYNAMIC_VOLUME_DESCRIPTOR& Descriptor() const { return m_descriptor; }

 protected:
  // Zero-fills the request and clips it to the volume; false when it starts at
  // or beyond the end or is longer than the volume.
  bool BeginRead(uint8_t* buffer, uint64_t first, uint64_t count, uint64_t* n);
  std::vector<DYNAMIC_MEMBER_EXTENT> m_members;
  DYNAMIC_VOLUME_DESCRIPTOR m_descriptor;
  uint32_t m_code;
};

// The first member only; a failed read fails the request.
class CSimpleVolumeDevice : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

// Members by ascending volume offset. A missing or failing member leaves its
// sectors zero and the request still succeeds; a gap in the offsets fails it.
class CSpannedVolumeDevice : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

// Stripes of 128 sectors over the members in column order. A missing or
// failing member leaves its chunks zero and the request still succeeds; a
// chunk outside its member's extent ends the request with FALSE.
class CStripedVolumeDevice : public CDynamicVolumeDevice {
 public:
  static const uint32_t kStripeSize = 128;
  using CDynamicVolumeDevice::CDynamicVolumeDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

// Reads each chunk of 63 sectors from the first plex that reads all of it,
// else sector by sector; a sector no plex reads is zero and the request still
// succeeds.
class CMirrorVolumeDevice : public CDynamicVolumeDevice {
 public:
  static const uint32_t kChunkSize = 63;
  // Takes the plexes that are not null, in order.
  CMirrorVolumeDevice(const DYNAMIC_VOLUME_DESCRIPTOR& descriptor, IDynamicDevice* first, IDynamicDevice* second);
  ~CMirrorVolumeDevice() override;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  void GetMembers(DynamicMemberList* list) override;
  BOOL IsSameVolume(IDynamicDevice* other) override;

 private:
  bool ReadFromAnyPlex(uint8_t* buffer, uint64_t first, uint64_t count);
  std::vector<IDynamicDevice*> m_plexes;
};

// RAID-5, left-symmetric, 128-sector stripes, members in column order. A chunk
// whose member is missing or fails is rebuilt from the others; the request
// fails when that is not possible.
class CRaid5VolumeDevice : public CDynamicVolumeDevice {
 public:
  static const uint32_t kStripeSize = 128;
  using CDynamicVolumeDevice::CDynamicVolumeDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;

 private:
  bool ReadMemberChunk(size_t member, uint64_t row, uint64_t offset, uint64_t count, uint8_t* out);
  bool RebuildChunk(size_t member, uint64_t row, uint64_t offset, uint64_t count, uint8_t* out);
};

// Builders: copy the descriptor and the members; null when they refuse.
// Exactly one member with its disk present.
IDynamicDevice* BuildSimpleVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m);
// At least one member with its disk present.
IDynamicDevice* BuildSpannedVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m);
// At least one member present, and the columns exactly 0 to k - 1 in list
// order (k = columns when that is not 0).
IDynamicDevice* BuildStripedVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m,
                                         uint64_t columns);
// At least one plex; owns the plexes it keeps.
IDynamicDevice* BuildMirrorVolumeDevice(const DYNAMIC_VOLUME_DESCRIPTOR& d, IDynamicDevice* first,
                                        IDynamicDevice* second);
// At least 2 members, at most one missing, columns as for striped.
IDynamicDevice* BuildRaid5VolumeDevice(const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m,
                                       uint64_t columns);
