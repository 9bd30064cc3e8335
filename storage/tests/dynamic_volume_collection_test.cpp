// Dynamic volumes of generated dynamic disks whose volumes hold the fixture
// file systems: the collection's records, the volumes' contents (whole and
// degraded), and ldmtool's reading of the same disks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/device_collection.h"
#include "storage/dynamic_volume_assembly.h"
#include "storage/dynamic_volume_collection.h"
#include "storage/scan_settings.h"
#include "storage/testing/ldm_fixture_groups.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"

#define V(x) (static_cast<decltype(x)>(x))

using ldmtest::FixtureVolume;
using ldmtest::GroupSpec;

namespace {

struct Group {
  GroupSpec spec;
  std::vector<FixtureVolume> contents;
  std::vector<std::vector<uint8_t>> disks;
};

std::map<std::string, std::vector<uint8_t>>& ImageCache() {
  static std::map<std::string, std::vector<uint8_t>> cache;
  return cache;
}

const std::vector<uint8_t>& Image(const std::string& name) {
  auto& cache = ImageCache();
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(lmxtest::FixturePath(name).c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      bytes.resize(size_t(std::ftell(f)));
      std::fseek(f, 0, SEEK_SET);
      if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
      std::fclose(f);
    }
    it = cache.emplace(name, std::move(bytes)).first;
  }
  return it->second;
}

Group MakeGroup(GroupSpec (*make)(std::vector<FixtureVolume>*)) {
  Group g;
  g.spec = make(&g.contents);
  g.disks = ldmtest::BuildDisks(g.spec);
  for (size_t v = 0; v < g.contents.size(); ++v) {
    const std::vector<uint8_t>& image = Image(g.contents[v].image);
    EXPECT_EQ(g.contents[v].sectors * 512, image.size()) << g.contents[v].image;
    ldmtest::WriteVolumeData(g.spec, int(v), image, &g.disks);
  }
  return g;
}

bool HaveFixtures() { return lmxtest::FixtureExists("ntfs.img") && lmxtest::FixtureExists("fat32.img"); }

// Reads a device whole in windows of 1000 sectors, as the scan does.
std::vector<uint8_t> ReadWhole(IStorageDevice* d, bool* allOk = nullptr) {
  uint64_t total = d->GetTotalSectors();
  std::vector<uint8_t> out(size_t(total) * 512);
  bool ok = true;
  for (uint64_t s = 0; s < total; s += 1000) {
    uint64_t n = total - s < 1000 ? total - s : 1000;
    if (!d->ReadSectors(out.data() + size_t(s) * 512, s, n)) ok = false;
  }
  if (allOk) *allOk = ok;
  return out;
}

void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

std::vector<uint8_t> Descriptor(const char* product) {
  std::vector<uint8_t> d(551, 0);
  Put32(&d[0], 40);
  Put32(&d[4], 551);
  Put32(&d[28], 3);
  Put32(&d[12], 100);
  std::memcpy(&d[100], "LMX", 3);
  Put32(&d[16], 200);
  std::memcpy(&d[200], product, std::strlen(product));
  return d;
}

std::string DiskPath(int n) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(n); }

void ScriptDisk(ScriptedDeviceIo& io, int n, const std::string& image, uint64_t sectors, const std::string& product) {
  ScriptedDevice& d = io.Device(DiskPath(n));
  d.imagePath = image;
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  d.geometry.Cylinders.QuadPart = int64_t(sectors / (16 * 63));
  d.geometry.TracksPerCylinder = 16;
  d.geometry.SectorsPerTrack = 63;
  d.geometry.BytesPerSector = 512;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = sectors * 512;
  d.hasDescriptor = true;
  d.descriptor = Descriptor(product.c_str());
}

struct ExpectedExtent {
  uint64_t start, size;
  int disk;  // collection disk number
};

// The extents a volume of the group should list: its members on present
// disks, in member order (by volume offset, then column).
std::vector<ExpectedExtent> ExpectedExtents(const GroupSpec& g, size_t v, int firstDiskNumber) {
  std::vector<ExpectedExtent> out;
  // Components come in reverse database order (a mirror's second plex first).
  const auto& components = g.volumes[v].components;
  for (auto ci = components.rbegin(); ci != components.rend(); ++ci) {
    const ldmtest::ComponentSpec& c = *ci;
    std::vector<ldmtest::PartitionSpec> parts = c.partitions;
    std::stable_sort(parts.begin(), parts.end(), [](const ldmtest::PartitionSpec& a, const ldmtest::PartitionSpec& b) {
      return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.column < b.column;
    });
    for (const auto& p : parts) out.push_back({g.logicalStart + p.start, p.size, firstDiskNumber + p.disk});
  }
  return out;
}

}  // namespace

TEST(DynamicVolumeCollection, BothGroupsThroughTheCollection) {
  if (!HaveFixtures()) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  Group a = MakeGroup(ldmtest::FixtureGroupA), b = MakeGroup(ldmtest::FixtureGroupB);
  std::string dir = lmxtest::MakeTempDir("dyncollect");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  int n = 0;
  for (Group* g : {&a, &b})
    for (size_t i = 0; i < g->disks.size(); ++i, ++n) {
      std::string path = dir + "disk" + std::to_string(n) + ".img";
      ASSERT_TRUE(ldmtest::WriteSparseFile(path, g->disks[i]));
      ScriptDisk(io, n, path, g->spec.disks[i].sectors, "Dyn" + std::to_string(n));
    }
  // The DOS devices of the volumes that carry a drive-letter hint.
  for (Group* g : {&a, &b})
    for (const auto& v : g->spec.volumes)
      if (!v.hint.empty()) io.dosDevices[v.hint] = "\\Device\\HarddiskDmVolumes\\" + g->spec.name + "\\" + v.name;

  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  ASSERT_EQ(5u, disks.size());
  CCollectedPartitionDeviceInfoList records;
  CCollectAllBasicPartitionandDynamicVolume all;
  all.CollectAllBasicPartitionandDynamicVolume(&disks, &records);

  struct Expect {
    Group* group;
    size_t volume;
    int firstDisk;
    const char* layout;
    FS_TYPE fs;
    const char* label;
  };
  const Expect expected[] = {
      {&a, 0, 0, "SIMPLE", FS_FAT16, "LMX16"},     {&a, 1, 0, "SPANNED", FS_FAT32, "LMX32"},
      {&a, 2, 0, "STRIPPED", FS_NTFS, "LMXNTFS"},  {&a, 3, 0, "MIRROR", FS_FAT12, "LMX12"},
      {&a, 4, 0, "RAID5", FS_NTFS, "LMXNTFS"},     {&b, 0, 3, "SIMPLE", FS_NTFS, "LMXNTFS"},
      {&b, 1, 3, "MIRROR", FS_FAT12, "LMX12"},     {&a, 5, 0, "SPANNED", FS_EXT2, ""},
  };
  ASSERT_EQ(sizeof expected / sizeof expected[0], records.size());
  auto it = records.begin();
  for (const Expect& e : expected) {
    const PARTITION_DEVICE_INFO& r = *it++;
    const ldmtest::VolumeSpec& vs = e.group->spec.volumes[e.volume];
    SCOPED_TRACE(vs.name);
    EXPECT_EQ(0u, V(r.nKind));
    EXPECT_EQ(1u, V(r.bDynamic));
    EXPECT_EQ(0u, V(r.bUsb));
    EXPECT_EQ(e.fs, V(r.fsType));
    EXPECT_STREQ(e.label, r.szLabel);
    EXPECT_EQ(vs.hint.empty() ? 0 : vs.hint[0], r.cDriveLetter);
    IDynamicDevice* device = dynamic_cast<IDynamicDevice*>(r.pDevice);
    ASSERT_NE(nullptr, device);
    uint32_t code = device->GetVolumeType();
    EXPECT_STREQ(e.layout, GetDynamicVolumeTypeName(int(code) - 2));
    EXPECT_EQ(vs.size, r.pDevice->GetTotalSectors());
    std::vector<ExpectedExtent> extents = ExpectedExtents(e.group->spec, e.volume, e.firstDisk);
    std::string text;
    for (size_t i = 0; i < 32; ++i) {
      if (i >= extents.size()) {
        EXPECT_EQ(nullptr, V(r.Extents[i].pDisk));
        break;
      }
      EXPECT_EQ(extents[i].start, V(r.Extents[i].llStartSector));
      EXPECT_EQ(extents[i].size, V(r.Extents[i].llSectorCount));
      ASSERT_NE(nullptr, V(r.Extents[i].pDisk));
      EXPECT_EQ(extents[i].disk, r.Extents[i].pDisk->GetDiskNumber());
      text += (i ? "\n" : "") + std::string("LMX  Dyn") + std::to_string(extents[i].disk) + "  ATA Bus";
    }
    EXPECT_EQ(text, std::string(r.szParentDisk));
    // The volume reads back as the file system put into it.
    bool ok = false;
    std::vector<uint8_t> bytes = ReadWhole(r.pDevice, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(bytes == Image(e.group->contents[e.volume].image));
  }
  FreeCollectedDeviceInfos(&records);
  FreeDiskDevices(&disks);
  EXPECT_EQ(0, io.openHandles);
}

