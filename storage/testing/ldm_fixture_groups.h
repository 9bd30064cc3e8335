// The dynamic disk groups the tests, the benchmark and the fuzz seeds use:
// every layout once, each volume holding one of the fixture file-system images
// (made by the real tools) of exactly the volume's size.
#pragma once
#include <string>
#include <vector>

#include "storage/testing/ldm_image_builder.h"

namespace ldmtest {

struct FixtureVolume {
  std::string image;  // fixture image the volume holds
  uint64_t sectors;
};

// Group "lmxDg0", three disks of 100000 sectors, '4' disk records of two
// blocks each (interleaved with the next record):
//   Volume1 simple   fat16.img      disk 0
//   Volume2 spanned  fat32.img      disks 0, 1
//   Volume3 striped  ntfs.img       disks 1, 2
//   Volume4 mirror   fat12.img      disks 0, 2
//   Volume5 RAID-5   ntfs.img       disks 0, 1, 2
//   Volume6 spanned  ext2-128.img   disks 0, 1, 2
inline GroupLayout FixtureGroupA(std::vector<FixtureVolume>* contents = nullptr) {
  GroupLayout g;
  g.name = "lmxDg0";
  MakeGuid(g.guid, 100);
  g.splitDiskRecords = true;
  for (int i = 0; i < 3; ++i) {
    DiskLayout d;
    d.sectors = 100000;
    MakeGuid(d.guid, 200 + uint32_t(i));
    g.disks.push_back(d);
  }
  auto volume = [&](const char* name, uint8_t volumeType, uint64_t size, uint8_t partType, const char* hint) {
    VolumeLayout v;
    v.name = name;
    v.volumeType = volumeType;
    v.size = size;
    v.partitionType = partType;
    v.hint = hint;
    MakeGuid(v.guid, 300 + uint32_t(g.volumes.size()));
    g.volumes.push_back(v);
    return &g.volumes.back();
  };
  auto part = [](int disk, uint64_t start, uint64_t size, uint64_t offset, int column) {
    PartitionLayout p;
    p.disk = disk;
    p.start = start;
    p.size = size;
    p.volumeOffset = offset;
    p.column = column;
    return p;
  };
  ComponentLayout c;
  VolumeLayout* v = volume("Volume1", 3, 32768, 0x06, "E:");
  c = ComponentLayout();
  c.type = 2;
  c.partitions = {part(0, 0, 32768, 0, -1)};
  v->components.push_back(c);

  v = volume("Volume2", 3, 69632, 0x0C, "F:");
  c = ComponentLayout();
  c.type = 2;
  c.partitions = {part(0, 32768, 40000, 0, -1), part(1, 0, 29632, 40000, -1)};
  v->components.push_back(c);

  v = volume("Volume3", 3, 32768, 0x07, "G:");
  c = ComponentLayout();
  c.type = 1;
  c.stripe = 128;
  c.partitions = {part(1, 29632, 16384, 0, 0), part(2, 0, 16384, 0, 1)};
  v->components.push_back(c);

  v = volume("Volume4", 3, 2880, 0x01, "H:");
  c = ComponentLayout();
  c.type = 2;
  c.partitions = {part(0, 72768, 2880, 0, -1)};
  v->components.push_back(c);
  c.partitions = {part(2, 16384, 2880, 0, -1)};
  v->components.push_back(c);

  v = volume("Volume5", 4, 32768, 0x07, "I:");
  c = ComponentLayout();
  c.type = 3;
  c.stripe = 128;
  c.partitions = {part(0, 75648, 16384, 0, 0), part(1, 46016, 16384, 0, 1), part(2, 19264, 16384, 0, 2)};
  v->components.push_back(c);

  v = volume("Volume6", 3, 12288, 0x83, "");
  c = ComponentLayout();
  c.type = 2;
  c.partitions = {part(0, 92032, 4000, 0, -1), part(1, 62400, 4000, 4000, -1), part(2, 35648, 4288, 8000, -1)};
  v->components.push_back(c);

  if (contents)
    *contents = {{"fat16.img", 32768}, {"fat32.img", 69632}, {"ntfs.img", 32768},
                 {"fat12.img", 2880},  {"ntfs.img", 32768},  {"ext2-128.img", 12288}};
  return g;
}

// Group "lmxDg1", two disks of 40000 sectors, 'D' disk records (raw GUIDs):
//   Data    simple  ntfs.img   disk 1
//   Mirror  mirror  fat12.img  disks 0, 1
inline GroupLayout FixtureGroupB(std::vector<FixtureVolume>* contents = nullptr) {
  GroupLayout g;
  g.name = "lmxDg1";
  MakeGuid(g.guid, 110);
  g.logicalStart = 2048;
  for (int i = 0; i < 2; ++i) {
    DiskLayout d;
    d.sectors = 40000;
    d.rawGuidRecord = true;
    MakeGuid(d.guid, 210 + uint32_t(i));
    g.disks.push_back(d);
  }
  VolumeLayout v;
  v.name = "Data";
  v.size = 32768;
  v.partitionType = 0x07;
  v.hint = "K:";
  MakeGuid(v.guid, 310);
  ComponentLayout c;
  c.type = 2;
  PartitionLayout p;
  p.disk = 1;
  p.start = 0;
  p.size = 32768;
  c.partitions = {p};
  v.components = {c};
  g.volumes.push_back(v);
  v = VolumeLayout();
  v.name = "Mirror";
  v.size = 2880;
  v.partitionType = 0x01;
  v.hint = "L:";
  MakeGuid(v.guid, 311);
  p.disk = 0;
  p.start = 100;
  p.size = 2880;
  c.partitions = {p};
  v.components.push_back(c);
  p.disk = 1;
  p.start = 32768;
  c.partitions = {p};
  v.components.push_back(c);
  g.volumes.push_back(v);
  if (contents) *contents = {{"ntfs.img", 32768}, {"fat12.img", 2880}};
  return g;
}

// Group "lmxDg2", two disks of 20000 sectors, one spanned volume of 33
// partitions taking turns on the two disks, holding ext2-128.img: more
// members than a device record has extents (32).
inline GroupLayout FixtureGroup33(std::vector<FixtureVolume>* contents = nullptr) {
  GroupLayout g;
  g.name = "lmxDg2";
  MakeGuid(g.guid, 120);
  g.sequence = 11;
  for (int i = 0; i < 2; ++i) {
    DiskLayout d;
    d.sectors = 20000;
    MakeGuid(d.guid, 220 + uint32_t(i));
    g.disks.push_back(d);
  }
  VolumeLayout v;
  v.name = "Span33";
  v.size = 12288;
  v.partitionType = 0x83;
  v.hint = "M:";
  MakeGuid(v.guid, 320);
  ComponentLayout c;
  c.type = 2;
  uint64_t offset = 0, next[2] = {0, 0};
  for (int i = 0; i < 33; ++i) {
    PartitionLayout p;
    p.disk = i % 2;
    p.size = i < 32 ? 372 : 384;
    p.start = next[p.disk];
    p.volumeOffset = offset;
    next[p.disk] += p.size + 8;  // a small gap between the partitions of one disk
    offset += p.size;
    c.partitions.push_back(p);
  }
  v.components.push_back(c);
  g.volumes.push_back(v);
  if (contents) *contents = {{"ext2-128.img", 12288}};
  return g;
}

}  // namespace ldmtest
