/*
 * Turns the LDM databases found on a set of disks into volume devices and the records that
 * describe them. ReadDynamicVolumes first builds a lookup over all the disks, then reads the
 * database of each disk that has a private header. For each complete volume,
 * BuildDiskDynamicVolumes makes sorted member extents, settles the size, builds the device and
 * adds a record. Several disks can describe the same volume, so a device that matches one already
 * collected is dropped. Members whose disk is absent stay in the lists with a null pDisk.
 */
#include "storage/volumes/dynamic_volume_assembly.h"

#include <cstring>
#include <vector>

#include "storage/fat_boot_sector.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/partition_table.h"
#include "storage/recognition_checks.h"
#include "storage/volume_recognition.h"

namespace {

// The test subtracts instead of adding, so it cannot wrap itself; a sum past kUnknown64 stays at
// kUnknown64.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kUnknown64 - b ? kUnknown64 : a + b; }

// The caller's buffer must hold 512 bytes. A null device counts as a failed read.
bool ReadFirstSector(IStorageDevice* device, uint64_t sector, uint8_t* buffer) {
  std::memset(buffer, 0, 512);
  return device && device->ReadSectors(buffer, sector, 1);
}

// Sum of the member sizes; for RAID-5 the (n - 1) / n of it that carries data.
uint64_t MemberCapacity(const DynamicMemberList& members, uint32_t code) {
  uint64_t sum = 0;
  for (const DYNAMIC_MEMBER_EXTENT* e : members) sum = SaturatingAdd(sum, e->llSize);
  if (code == DYNAMIC_RAID5 && !members.empty()) {
    uint64_t n = members.size();
    // Rounds down as the plain formula would: a sum of 10 over 3 members gives 10 - 3 - 1 = 6, and
    // a sum of 9 gives 9 - 3 = 6.
    sum = sum - sum / n - (sum % n ? 1 : 0);  // (n - 1) x sum / n without overflow
  }
  return sum;
}

// Builds one side of a mirror, which is why the parts carry the DYNAMIC_MIRROR code whatever their
// own layout. A component of type 3 gives nullptr.
IDynamicDevice* BuildPlexDevice(const LDM_COMPONENT_RECORD& c, const DynamicMemberList& m,
                                const DYNAMIC_VOLUME_DESCRIPTOR& d) {
  if (c.nType == 1) return BuildStripedVolumeDevice(DYNAMIC_MIRROR, d, m, c.bHasStripe ? c.llColumns : 0);
  if (c.nType == 2)
    return c.llChildren <= 1 ? BuildSimpleVolumeDevice(DYNAMIC_MIRROR, d, m)
                             : BuildSpannedVolumeDevice(DYNAMIC_MIRROR, d, m);
  return nullptr;
}

// The label is emptied first, so each early return leaves a valid empty string. size must be at
// least 1.
void ReadDeviceLabel(IStorageDevice* device, FS_TYPE fs, char* label, size_t size) {
  label[0] = 0;
  uint8_t boot[2048];
  std::memset(boot, 0, sizeof boot);
  // Four sectors are tried first; if that fails, the first alone will do, with the rest of the
  // buffer zeroed.
  if (!device->ReadSectors(boot, 0, 4) && !ReadFirstSector(device, 0, boot)) return;
  char text[260];
  std::memset(text, 0, sizeof text);
  if (fs == FS_FAT12 || fs == FS_FAT16 || fs == FS_FAT32) {
    FatBootSector fat;
    fat.Attach(boot);
    if (!fat.IsFat() || !recognition::ReadFatVolumeLabel(device, 0, fat, text, sizeof text)) return;
  } else if (fs == FS_NTFS) {
    CNTFSDBR ntfs;
    if (!ntfs.Assign(boot) || !recognition::ReadNtfsVolumeLabel(device, 0, ntfs, text, sizeof text)) return;
  } else {
    return;
  }
  text[sizeof text - 1] = 0;
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(label, text, n);
  label[n] = 0;
}

}  // namespace

void FreeDynamicVolumeRecords(DynamicVolumeRecordList* records) {
  for (DYNAMIC_VOLUME_RECORD* r : *records) delete r;
  records->clear();
}

// An empty list is fine: BuildDiskDynamicVolumes passes m2 that way for a volume with one
// component.
void FreeMemberExtents(DynamicMemberList* members) {
  for (DYNAMIC_MEMBER_EXTENT* e : *members) delete e;
  members->clear();
}

// Checks that the records are linked, not that the disks are attached: p->pDisk is a disk record
// of the database, and BuildMemberExtents looks for the device itself. A true result guarantees
// the non-null pComponents that BuildDiskDynamicVolumes dereferences.
bool IsLdmVolumeComplete(const LDM_VOLUME_RECORD& v) {
  if (v.nVolumeType != 3 && v.nVolumeType != 4) return false;
  if (!v.pComponents) return false;
  for (const LDM_COMPONENT_RECORD* c = v.pComponents; c; c = c->pNext) {
    if (c->nType < 1 || c->nType > 3 || !c->pPartitions) return false;
    for (const LDM_PARTITION_RECORD* p = c->pPartitions; p; p = p->pNext)
      if (!p->pDisk) return false;
  }
  return true;
}

// The type and size set here come from the database and are starting values;
// ComputeDynamicVolumeSize may replace both. Copying one byte less than each name array holds
// keeps the zero from memset as terminator.
DYNAMIC_VOLUME_DESCRIPTOR FillVolumeDescriptor(const LDM_VOLUME_RECORD& v, const LDM_PRIVATE_HEADER& h) {
  DYNAMIC_VOLUME_DESCRIPTOR d;
  std::memset(&d, 0, sizeof d);
  d.fsType = PartitionTypeToFsType(v.nPartitionType);
  d.llSize = v.llSize;
  std::memcpy(d.szVolumeName, v.szName, sizeof d.szVolumeName - 1);
  std::memcpy(d.szDiskGroupName, h.szGroupName, sizeof d.szDiskGroupName - 1);
  return d;
}

// Extents given as (0, 1), (100, 0), (0, 0) end up as (0, 0), (0, 1), (100, 0), so the front one
// is where the volume begins.
void SortMemberExtents(DynamicMemberList* members) {
  // (volume offset, column) in that order: a strict weak ordering, which
  // "offset smaller or column smaller" is not.
  members->sort([](const DYNAMIC_MEMBER_EXTENT* a, const DYNAMIC_MEMBER_EXTENT* b) {
    if (a->llVolumeOffset != b->llVolumeOffset) return a->llVolumeOffset < b->llVolumeOffset;
    return a->nColumnIndex < b->nColumnIndex;
  });
}

// Makes one extent for each partition record, up to the component's child count, and leaves pDisk
// null where the disk is not found or the extent does not fit it. The caller owns the extents and
// releases them with FreeMemberExtents.
DynamicMemberList BuildMemberExtents(const LDM_COMPONENT_RECORD& c, const LdmDiskLookup& all) {
  DynamicMemberList list;
  // A member whose disk is missing holds at most what the largest disk of
  // the group holds.
  uint64_t largestDisk = 0;
  for (const LdmDiskInfo& d : all) {
    const uint64_t total = d.pDisk ? d.pDisk->GetTotalSectors() : 0;
    if (total != kUnknown64 && total > largestDisk) largestDisk = total;
  }
  // A child count of 0 is read as 1, so a component with a partition still yields a member.
  uint64_t limit = c.llChildren < 1 ? 1 : c.llChildren;
  for (const LDM_PARTITION_RECORD* p = c.pPartitions; p && list.size() < limit; p = p->pNext) {
    DYNAMIC_MEMBER_EXTENT* e = new DYNAMIC_MEMBER_EXTENT;
    std::memset(e, 0, sizeof *e);
    e->nColumnIndex = uint32_t(p->llColumnIndex);
    e->llVolumeOffset = p->llVolumeOffset;
    e->llSize = p->llSize;
    if (p->pDisk) std::memcpy(e->szDiskId, p->pDisk->szDiskId, sizeof e->szDiskId);
    // The identifier is terminated before it is used in the lookup below.
    e->szDiskId[sizeof e->szDiskId - 1] = 0;
    if (const LdmDiskInfo* disk = FindDiskByGuid(all, e->szDiskId)) {
      const uint64_t logical = disk->header.llLogicalDiskStart;
      const uint64_t total = disk->pDisk ? disk->pDisk->GetTotalSectors() : kUnknown64;
      // A disk that reports 0 or kUnknown64 sectors has no usable size, so the extent is then
      // tested for wrap-around alone.
      const bool known = total != 0 && total != kUnknown64;
      // An extent that leaves its disk is refused: its member reads as missing.
      if (p->llStart <= kUnknown64 - logical &&
          (!known || (p->llStart + logical <= total && p->llSize <= total - (p->llStart + logical)))) {
        e->pDisk = disk->pDisk;
        // Partition starts count from the disk's logical start: start 2048 on a disk whose logical
        // area begins at 63 is sector 2111.
        e->llStart = p->llStart + logical;
      }
    }
    // The size of an absent member is just what the database says; without this limit one bad
    // record could inflate the volume's capacity.
    if (!e->pDisk && largestDisk != 0 && e->llSize > largestDisk) e->llSize = largestDisk;
    list.push_back(e);
  }
  SortMemberExtents(&list);
  return list;
}

// Codes such as 0x11, 0x16, 0x17 and 0x1B are the hidden variants of their types. Since a code can
// cover more than one file system, the result is a first guess that detection from the boot sector
// may override.
FS_TYPE PartitionTypeToFsType(uint8_t t) {
  switch (t) {
    case 0x01: case 0x11: return FS_FAT12;
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E: return FS_FAT16;
    case 0x0B: case 0x0C: case 0x1B: return FS_FAT32;
    case 0x07: case 0x17: return FS_NTFS;
    case 0x82: case 0x83: case 0x85: case 0x8E: case 0x92: case 0x93: return FS_EXT2;
    default: return FS_UNKNOWN;
  }
}

// Needs sorted members, because the front one is taken to hold the boot sector. When all members
// are present and fit their disks, their capacity is the size. Otherwise the size comes from the
// FAT or NTFS boot sector, or else stays at the database value, and is capped by the capacity; an
// empty list gives 0.
void ComputeDynamicVolumeSize(DYNAMIC_VOLUME_DESCRIPTOR* d, const DynamicMemberList& members, uint32_t code) {
  const DYNAMIC_MEMBER_EXTENT* first = members.empty() ? nullptr : members.front();
  uint8_t boot[512];
  const bool bootRead = first && first->pDisk && ReadFirstSector(first->pDisk, first->llStart, boot);
  if (bootRead) {
    FS_TYPE detected = DetectFileSystemType(boot);
    if (detected != FS_UNKNOWN) d->fsType = detected;
  }
  const uint64_t capacity = MemberCapacity(members, code);
  bool allFit = !members.empty();
  for (const DYNAMIC_MEMBER_EXTENT* e : members) {
    if (!e->pDisk) {
      allFit = false;
      break;
    }
    uint64_t diskSize = e->pDisk->GetTotalSectors();
    // The start is tested first so that diskSize - e->llStart cannot wrap.
    if (e->llStart > diskSize || e->llSize > diskSize - e->llStart) {
      allFit = false;
      break;
    }
  }
  if (allFit) {
    d->llSize = capacity;
    return;
  }
  if (bootRead) {
    CNTFSDBR ntfs;
    if (d->fsType == FS_FAT12 || d->fsType == FS_FAT16 || d->fsType == FS_FAT32) {
      FatBootSector fat;
      fat.Attach(boot);
      if (fat.IsFat()) d->llSize = fat.GetTotalSectors();
    } else if (ntfs.Assign(boot)) {
      // NTFS leaves its backup boot sector out of its own count, so the volume is one sector
      // longer.
      d->llSize = SaturatingAdd(ntfs.GetTotalSectors(), 1);
    }
  }
  // The boot sector and the LDM size are disk data: never more than the members hold.
  if (d->llSize > capacity) d->llSize = capacity;
}

// Picks the layout from the volume type and the first component. In each branch the size is
// computed before the device is built, since the builder receives *d. Type 3 with more than one
// child is a mirror of the first two components, sized from m1; type 4 is RAID-5 whatever the
// component's type.
IDynamicDevice* CreateDynamicVolumeDevice(const LDM_VOLUME_RECORD& v, DYNAMIC_VOLUME_DESCRIPTOR* d,
                                          const LDM_COMPONENT_RECORD& c1, const DynamicMemberList& m1,
                                          const LDM_COMPONENT_RECORD* c2, const DynamicMemberList* m2) {
  const uint64_t columns = c1.bHasStripe ? c1.llColumns : 0;
  if (v.nVolumeType == 3) {
    if (v.llChildren > 1) {
      ComputeDynamicVolumeSize(d, m1, DYNAMIC_MIRROR);
      IDynamicDevice* a = BuildPlexDevice(c1, m1, *d);
      IDynamicDevice* b = c2 && m2 ? BuildPlexDevice(*c2, *m2, *d) : nullptr;
      return BuildMirrorVolumeDevice(*d, a, b);
    }
    switch (c1.nType) {
      case 1:
        ComputeDynamicVolumeSize(d, m1, DYNAMIC_STRIPED);
        return BuildStripedVolumeDevice(DYNAMIC_STRIPED, *d, m1, columns);
      case 2:
        if (c1.llChildren <= 1) {
          ComputeDynamicVolumeSize(d, m1, DYNAMIC_SIMPLE);
          return BuildSimpleVolumeDevice(DYNAMIC_SIMPLE, *d, m1);
        }
        ComputeDynamicVolumeSize(d, m1, DYNAMIC_SPANNED);
        return BuildSpannedVolumeDevice(DYNAMIC_SPANNED, *d, m1);
      case 3:
        ComputeDynamicVolumeSize(d, m1, DYNAMIC_RAID5);
        return BuildRaid5VolumeDevice(*d, m1, columns);
      default:
        return nullptr;
    }
  }
  if (v.nVolumeType == 4) {
    ComputeDynamicVolumeSize(d, m1, DYNAMIC_RAID5);
    return BuildRaid5VolumeDevice(*d, m1, columns);
  }
  return nullptr;
}

// device must not be null. Records without a device are skipped, as they cannot be compared.
BOOL IsDynamicVolumeCollected(const DynamicVolumeRecordList& records, IDynamicDevice* device) {
  for (const DYNAMIC_VOLUME_RECORD* r : records) {
    if (!r->pDevice) continue;
    if (r->pDevice == device || device->IsSameVolume(r->pDevice)) return TRUE;
  }
  return FALSE;
}

// A member on a disk that is not dynamic rules out a letter, while an absent member does not. The
// device's own letter comes before the one found through the volume GUID.
char AssignDynamicVolumeDriveLetter(IDynamicDevice* device, const LDM_VOLUME_RECORD& v) {
  DynamicMemberList members;
  device->GetMembers(&members);
  for (const DYNAMIC_MEMBER_EXTENT* e : members)
    if (e->pDisk && !IsDynamicDisk(e->pDisk)) return 0;
  char letter = device->GetDriveLetter();
  return letter ? letter : GetVolumeGuidDriveLetter(v.Guid);
}

void AddDynamicVolumeRecord(IDynamicDevice* device, const LDM_VOLUME_RECORD& v, DynamicVolumeRecordList* records) {
  DYNAMIC_VOLUME_RECORD* r = new DYNAMIC_VOLUME_RECORD;
  std::memset(r, 0, sizeof *r);
  r->pDevice = device;
  r->llTotalSectors = device->GetTotalSectors();
  r->cDriveLetter = AssignDynamicVolumeDriveLetter(device, v);
  r->fsType = device->GetFileSystemType();
  r->fsType = RecognizeVolume(device, 0).type;
  // The label reader branches on the file system type, so the type has to be settled before this
  // call.
  ReadDeviceLabel(device, r->fsType, r->szLabel, sizeof r->szLabel);
  uint32_t code = device->GetVolumeType();
  // Type codes 2 to 6 map to name indexes 0 to 4, so code 4 asks for name 2.
  const char* name = code >= 2 && code <= 6 ? GetDynamicVolumeTypeName(int(code) - 2) : "UNKNOWN";
  std::strncpy(r->szTypeName, name, sizeof r->szTypeName - 1);
  records->push_back(r);
}

void BuildDiskDynamicVolumes(const LDM_PRIVATE_HEADER& header, LdmObjects* objects, const LdmDiskLookup& all,
                             DynamicVolumeRecordList* records) {
  for (const LDM_VOLUME_RECORD& v : objects->volumes) {
    if (!IsLdmVolumeComplete(v)) continue;
    DYNAMIC_VOLUME_DESCRIPTOR d = FillVolumeDescriptor(v, header);
    const LDM_COMPONENT_RECORD* c1 = v.pComponents;
    const LDM_COMPONENT_RECORD* c2 = c1->pNext;
    DynamicMemberList m1 = BuildMemberExtents(*c1, all);
    DynamicMemberList m2;
    if (c2) m2 = BuildMemberExtents(*c2, all);
    IDynamicDevice* device = CreateDynamicVolumeDevice(v, &d, *c1, m1, c2, c2 ? &m2 : nullptr);
    // The extents are freed as soon as the device is built, so a device must not keep pointers to
    // them.
    FreeMemberExtents(&m1);
    FreeMemberExtents(&m2);
    if (!device) continue;
    if (IsDynamicVolumeCollected(*records, device)) {
      delete device;
      continue;
    }
    AddDynamicVolumeRecord(device, v, records);
  }
}

BOOL ReadDiskLdmVolumes(IStorageDevice* disk, const LdmDiskLookup& all, DynamicVolumeRecordList* records) {
  uint8_t sector[512];
  if (!FindPrivHead(disk, sector)) return FALSE;
  LDM_PRIVATE_HEADER header = ParsePrivHead(sector);
  VblkRecordList raw;
  ReadLdmDatabase(disk, header, &raw);
  LdmObjects objects;
  ParseLdmObjects(raw, &objects);
  raw.clear();
  // Building walks the pointers between volumes, components, partitions and disks, so the objects
  // are linked first.
  LinkLdmObjects(&objects);
  BuildDiskDynamicVolumes(header, &objects, all, records);
  // TRUE means that a private header was found, even when no volume was added.
  return TRUE;
}

size_t ReadDynamicVolumes(const std::list<IStorageDevice*>& disks, DynamicVolumeRecordList* records) {
  // The lookup covers all the disks before a database is read, because a volume described on one
  // disk can have members on the others.
  LdmDiskLookup all = BuildLdmDiskLookup(disks);
  for (const LdmDiskInfo& d : all)
    if (d.bHasPrivHead) ReadDiskLdmVolumes(d.pDisk, all, records);
  // Counts the whole list, including records it held before the call.
  return records->size();
}
