// LVM2 on-disk metadata: the label ("LABELONE") in one of the first four
// sectors, the physical-volume header after it, the metadata areas with their
// ring of text copies, and the volume group that the text describes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage_device.h"

// The label's CRC (and the metadata area's): CRC-32 without the final inversion, from 0xf597a6cf.
uint32_t LvmChecksum(const uint8_t* bytes, size_t size, uint32_t seed = 0xf597a6cf);

struct LvmTextCopy {
  uint64_t seqno = 0;
  std::string text;
  bool current = false;  // the copy the area's header names
};

struct LvmPhysicalVolume {
  std::string uuid;  // 32 characters, no dashes
  uint64_t deviceBytes = 0;
  uint64_t dataOffset = 0;          // bytes, the first data area's
  std::vector<LvmTextCopy> copies;  // every copy the metadata areas hold that parses, newest first
  bool currentDamaged = false;      // an area's header names a copy that does not check or parse
};

// Reads the label, the header and the metadata areas; false without a label.
bool ReadLvmPhysicalVolume(IStorageDevice* device, LvmPhysicalVolume* out);

// Whether the physical volume's header gives a device larger than the one it
// was read from: the first member of a striped array laid over several.
bool LvmLabelOfALargerDevice(IStorageDevice* device, const LvmPhysicalVolume& pv);

// The text's tree: sections hold values and sections.
struct LvmValue {
  enum Kind { kNumber, kString, kList, kSection } kind = kNumber;
  std::string key;
  int64_t number = 0;
  std::string text;
  std::vector<LvmValue> items;  // a list's values or a section's members
  const LvmValue* Find(const std::string& name) const;
  int64_t Number(const std::string& name, int64_t otherwise) const;
  std::string Text(const std::string& name) const;
};
// False on a syntax error, nesting deeper than 32 or more than 100,000 values.
bool ParseLvmText(const std::string& text, LvmValue* root);

struct LvmSegment {
  uint64_t startExtent = 0, extentCount = 0;
  std::string type;  // "striped", "mirror", "raid1", "thin", "snapshot", ...
  uint64_t stripeSectors = 0;
  struct Area {
    std::string name;  // a physical volume ("pv0") or a logical volume
    uint64_t extent = 0;
  };
  std::vector<Area> areas;
};

struct LvmLogicalVolume {
  std::string name;
  bool visible = false;
  std::vector<LvmSegment> segments;
};

struct LvmPvEntry {
  std::string key;   // "pv0"
  std::string uuid;  // no dashes
  uint64_t peStart = 0, peCount = 0;
};

struct LvmVolumeGroup {
  std::string name, uuid;
  uint64_t seqno = 0;
  uint64_t extentSectors = 0;
  std::vector<LvmPvEntry> pvs;
  std::vector<LvmLogicalVolume> lvs;
};

// The group a copy's text describes; false when it is not one.
bool ReadLvmVolumeGroup(const std::string& text, LvmVolumeGroup* out);
