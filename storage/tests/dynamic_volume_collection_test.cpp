// Dynamic volumes of generated dynamic disks whose volumes hold the fixture
// file systems: the collection's records, the volumes' contents (whole and
// degraded), and ldmtool's reading of the same disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/device_collection.h"
#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/volumes/dynamic_volume_collection.h"
#include "storage/scan_settings.h"
#include "storage/testing/ldm_fixture_groups.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"

// For an unparenthesised member access, decltype gives the field's declared type, so the cast
// yields a copy. gtest's comparison macros take their arguments by reference and then bind to that
// temporary and not to the record's own storage, which a packed field would not allow.
#define V(x) (static_cast<decltype(x)>(x))

using ldmtest::FixtureVolume;
using ldmtest::GroupLayout;

namespace {

// contents[v] describes the file system image that goes into layout.volumes[v], and disks[i] holds
// the raw bytes of layout.disks[i]. The tests index these pairs with one number, so their order
// must stay in step.
struct Group {
  GroupLayout layout;
  std::vector<FixtureVolume> contents;
  std::vector<std::vector<uint8_t>> disks;
};

// A function-local static lives until the program ends, and map nodes do not move on insertion, so
// the references Image hands out stay valid while further images are loaded.
std::map<std::string, std::vector<uint8_t>>& ImageCache() {
  static std::map<std::string, std::vector<uint8_t>> cache;
  return cache;
}

// Loads a fixture file on its first use and answers from the cache afterwards. A file that cannot
// be opened or read in full gives an empty vector.
const std::vector<uint8_t>& Image(const std::string& name) {
  auto& cache = ImageCache();
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(lmxtest::FixturePath(name).c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      bytes.resize(size_t(std::ftell(f)));
      std::fseek(f, 0, SEEK_SET);
      // A short read drops all the bytes, so a partial image can't pass for a whole one;
      // MakeGroup's size check then reports it.
      if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
      std::fclose(f);
    }
    // Failures are cached too: a missing file is looked for once per process, and later calls get
    // the same empty vector.
    it = cache.emplace(name, std::move(bytes)).first;
  }
  return it->second;
}

// Builds the disks first, since WriteVolumeData then puts each volume's image into those same
// buffers through the layout. make also fills g.contents, which tells which image belongs to which
// volume.
Group MakeGroup(GroupLayout (*make)(std::vector<FixtureVolume>*)) {
  Group g;
  g.layout = make(&g.contents);
  g.disks = ldmtest::BuildDisks(g.layout);
  for (size_t v = 0; v < g.contents.size(); ++v) {
    const std::vector<uint8_t>& image = Image(g.contents[v].image);
    // An EXPECT and not an ASSERT, because gtest's fatal assertions need a function that returns
    // void. A wrong or missing image is reported here, and the building goes on.
    EXPECT_EQ(g.contents[v].sectors * 512, image.size()) << g.contents[v].image;
    ldmtest::WriteVolumeData(g.layout, int(v), image, &g.disks);
  }
  return g;
}

// Probes two images to stand for the set. Another one that is missing, say the ext2 image, does
// not cause a skip but shows up as a size mismatch in MakeGroup.
bool HaveFixtures() { return lmxtest::FixtureExists("ntfs.img") && lmxtest::FixtureExists("fat32.img"); }

// Reads a device whole in windows of 1000 sectors, as the scan does.
std::vector<uint8_t> ReadWhole(IStorageDevice* d, bool* allOk = nullptr) {
  uint64_t total = d->GetTotalSectors();
  std::vector<uint8_t> out(size_t(total) * 512);
  bool ok = true;
  for (uint64_t s = 0; s < total; s += 1000) {
    // The last window is cut to what is left: 2048 sectors are read as 1000, 1000 and 48.
    uint64_t n = total - s < 1000 ? total - s : 1000;
    // A failed window is noted and the reading goes on, so the caller still gets the windows that
    // follow. The output starts as zeros, and a failed window holds whatever the device left
    // there.
    if (!d->ReadSectors(out.data() + size_t(s) * 512, s, n)) ok = false;
  }
  if (allOk) *allOk = ok;
  return out;
}

// Stores the value low byte first whatever the host's byte order, as the Windows structure built
// below needs.
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// Follows the layout of Windows' STORAGE_DEVICE_DESCRIPTOR: the vendor and product texts are found
// through the offsets stored at bytes 12 and 16, and byte 28 holds the bus type, 3 for ATA. The
// zero fill terminates both texts, so product must stay under 351 characters.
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
  // The division rounds down to whole cylinders of 1008 sectors, so the geometry can describe less
  // than the disk: 100000 sectors give 99 cylinders, or 99792 sectors.
  d.geometry.Cylinders.QuadPart = int64_t(sectors / (16 * 63));
  d.geometry.TracksPerCylinder = 16;
  d.geometry.SectorsPerTrack = 63;
  d.geometry.BytesPerSector = 512;
  d.geometry.MediaType = FixedMedia;
  // The exact length is scripted beside the geometry, as the sectors after the last whole cylinder
  // appear only here.
  d.hasLength = true;
  d.lengthBytes = sectors * 512;
  d.hasDescriptor = true;
  d.descriptor = Descriptor(product.c_str());
}

// start is counted from the beginning of the disk, not from the group's data area, because that is
// how the collected records give it.
struct ExpectedExtent {
  uint64_t start, size;
  int disk;  // collection disk number
};

// The extents a volume of the group should list: its members on present
// disks, in member order (by volume offset, then column).
std::vector<ExpectedExtent> ExpectedExtents(const GroupLayout& g, size_t v, int firstDiskNumber) {
  std::vector<ExpectedExtent> out;
  // Components come in reverse database order (a mirror's second plex first).
  const auto& components = g.volumes[v].components;
  for (auto ci = components.rbegin(); ci != components.rend(); ++ci) {
    const ldmtest::ComponentLayout& c = *ci;
    // Sorted in a copy, since the layout is const and its own partition order is also the order
    // the disks were built from.
    std::vector<ldmtest::PartitionLayout> parts = c.partitions;
    std::stable_sort(parts.begin(), parts.end(), [](const ldmtest::PartitionLayout& a, const ldmtest::PartitionLayout& b) {
      return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.column < b.column;
    });
    // Partition starts count from logicalStart, and disk indices from the group's first disk. With
    // firstDiskNumber 3, the group's disk 1 is collection disk 4.
    for (const auto& p : parts) out.push_back({g.logicalStart + p.start, p.size, firstDiskNumber + p.disk});
  }
  return out;
}

}  // namespace

// Runs the whole path: disks are written to image files, a scripted device layer presents them as
// physical drives, the collection finds them and makes partition records, and these are compared
// with the table below, down to the volumes' contents.
TEST(DynamicVolumeCollection, BothGroupsThroughTheCollection) {
  if (!HaveFixtures()) GTEST_SKIP() << "fixture images not made";
  ResetScanSettingsForTests();
  Group a = MakeGroup(ldmtest::FixtureGroupA), b = MakeGroup(ldmtest::FixtureGroupB);
  std::string dir = lmxtest::MakeTempDir("dyncollect");
  ScriptedDeviceIo io;
  // Declared after io and therefore destroyed before it, so the scope does not outlive the script
  // it refers to.
  ScopedDeviceIo scope(&io);
  int n = 0;
  // n runs on across both groups: group A's disks become drives 0 to 2 and group B's 3 and 4. The
  // firstDisk column of the table relies on this.
  for (Group* g : {&a, &b})
    for (size_t i = 0; i < g->disks.size(); ++i, ++n) {
      std::string path = dir + "disk" + std::to_string(n) + ".img";
      ASSERT_TRUE(ldmtest::WriteSparseFile(path, g->disks[i]));
      ScriptDisk(io, n, path, g->layout.disks[i].sectors, "Dyn" + std::to_string(n));
    }
  // The DOS devices of the volumes that carry a drive-letter hint.
  for (Group* g : {&a, &b})
    for (const auto& v : g->layout.volumes)
      if (!v.hint.empty()) io.dosDevices[v.hint] = "\\Device\\HarddiskDmVolumes\\" + g->layout.name + "\\" + v.name;

  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  ASSERT_EQ(5u, disks.size());
  CCollectedPartitionDeviceInfoList records;
  CCollectAllBasicPartitionandDynamicVolume all;
  all.CollectAllBasicPartitionandDynamicVolume(&disks, &records);

  // volume indexes the group's layout and contents, and firstDisk is the drive number of that
  // group's disk 0.
  struct Expect {
    Group* group;
    size_t volume;
    int firstDisk;
    const char* layout;
    FS_TYPE fs;
    const char* label;
  };
  // The rows stand in the order the records must come in: group A's volume 5 follows both volumes
  // of group B. STRIPPED is the spelling GetDynamicVolumeTypeName returns and has to match letter
  // for letter.
  const Expect expected[] = {
      {&a, 0, 0, "SIMPLE", FS_FAT16, "LMX16"},     {&a, 1, 0, "SPANNED", FS_FAT32, "LMX32"},
      {&a, 2, 0, "STRIPPED", FS_NTFS, "LMXNTFS"},  {&a, 3, 0, "MIRROR", FS_FAT12, "LMX12"},
      {&a, 4, 0, "RAID5", FS_NTFS, "LMXNTFS"},     {&b, 0, 3, "SIMPLE", FS_NTFS, "LMXNTFS"},
      {&b, 1, 3, "MIRROR", FS_FAT12, "LMX12"},     {&a, 5, 0, "SPANNED", FS_EXT2, ""},
  };
  // Fatal on a mismatch, because the loop below advances through the records without testing for
  // the end.
  ASSERT_EQ(sizeof expected / sizeof expected[0], records.size());
  auto it = records.begin();
  for (const Expect& e : expected) {
    const PARTITION_DEVICE_INFO& r = *it++;
    const ldmtest::VolumeLayout& vs = e.group->layout.volumes[e.volume];
    SCOPED_TRACE(vs.name);
    EXPECT_EQ(0u, V(r.nKind));
    EXPECT_EQ(1u, V(r.bDynamic));
    EXPECT_EQ(0u, V(r.bUsb));
    EXPECT_EQ(e.fs, V(r.fsType));
    EXPECT_STREQ(e.label, r.szLabel);
    // The record keeps just the letter of a hint, and 0 where the volume has none.
    EXPECT_EQ(vs.hint.empty() ? 0 : vs.hint[0], r.cDriveLetter);
    IDynamicDevice* device = dynamic_cast<IDynamicDevice*>(r.pDevice);
    ASSERT_NE(nullptr, device);
    uint32_t code = device->GetVolumeType();
    // Volume type codes start at 2 and the name table at 0, hence the subtraction.
    EXPECT_STREQ(e.layout, GetDynamicVolumeTypeName(int(code) - 2));
    EXPECT_EQ(vs.size, r.pDevice->GetTotalSectors());
    std::vector<ExpectedExtent> extents = ExpectedExtents(e.group->layout, e.volume, e.firstDisk);
    std::string text;
    // The record has 32 extent slots. The first one after the expected extents must have a null
    // disk, which marks the end of the list, and the slots behind it are not looked at.
    for (size_t i = 0; i < 32; ++i) {
      if (i >= extents.size()) {
        EXPECT_EQ(nullptr, V(r.Extents[i].pDisk));
        break;
      }
      EXPECT_EQ(extents[i].start, V(r.Extents[i].llStartSector));
      EXPECT_EQ(extents[i].size, V(r.Extents[i].llSectorCount));
      ASSERT_NE(nullptr, V(r.Extents[i].pDisk));
      EXPECT_EQ(extents[i].disk, r.Extents[i].pDisk->GetDiskNumber());
      // The parent text has one line per extent, made from the vendor, product and bus of the
      // scripted descriptor. Extents on drives 0 and 1 give "LMX  Dyn0  ATA Bus", a newline and
      // "LMX  Dyn1  ATA Bus".
      text += (i ? "\n" : "") + std::string("LMX  Dyn") + std::to_string(extents[i].disk) + "  ATA Bus";
    }
    EXPECT_EQ(text, std::string(r.szParentDisk));
    // The volume reads back as the file system put into it.
    bool ok = false;
    std::vector<uint8_t> bytes = ReadWhole(r.pDevice, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(bytes == Image(e.group->contents[e.volume].image));
  }
  // The records go before the disks, because their extents point at the disk devices.
  FreeCollectedDeviceInfos(&records);
  FreeDiskDevices(&disks);
  // Checked after both lists are freed, when no device should still hold a handle opened through
  // the script.
  EXPECT_EQ(0, io.openHandles);
}


namespace {

// Group A on memory disks, some of them left out; the records of ReadDynamicVolumes by volume name.
struct Assembled {
  // The memory disks are owned here. The assembled volumes read from them through plain pointers,
  // so the disks must live as long as the volumes.
  std::vector<MemoryDevice*> devices;
  DynamicVolumeRecordList records;
  // Tears down from the top: first the volume devices, which are reached through the records, then
  // the records, and last the disks beneath them.
  ~Assembled() {
    for (DYNAMIC_VOLUME_RECORD* r : records) delete r->pDevice;
    FreeDynamicVolumeRecords(&records);
    for (MemoryDevice* d : devices) delete d;
  }
  // Gives null for a volume that was not assembled, which the tests use to check for absence. The
  // device stays owned by its record.
  IDynamicDevice* Find(const char* name) {
    for (DYNAMIC_VOLUME_RECORD* r : records)
      if (std::strcmp(static_cast<CDynamicVolumeDevice*>(r->pDevice)->Descriptor().szVolumeName, name) == 0)
        return r->pDevice;
    return nullptr;
  }
};

void Assemble(const Group& g, const std::vector<int>& missing, Assembled* out) {
  // The drive-letter look-ups answer from a script, never from the machine.
  ScriptedDeviceIo io;
  // The script is in force during assembly and ends with this function. Later reads of the volumes
  // go to the memory disks and don't need it.
  ScopedDeviceIo scope(&io);
  std::list<IStorageDevice*> list;
  for (size_t i = 0; i < g.disks.size(); ++i) {
    // A missing disk is left out of the list altogether, so the assembly sees neither its data nor
    // its copy of the database.
    if (std::find(missing.begin(), missing.end(), int(i)) != missing.end()) continue;
    out->devices.push_back(new MemoryDevice(g.disks[i]));
    list.push_back(out->devices.back());
  }
  ReadDynamicVolumes(list, &out->records);
}

}  // namespace

TEST(DynamicVolumeCollection, DegradedVolumes) {
  if (!HaveFixtures()) GTEST_SKIP() << "fixture images not made";
  static const Group a = MakeGroup(ldmtest::FixtureGroupA);
  struct Case {
    const char* volume;
    std::vector<int> missing;
    // kSame wants the whole image back, kPresentPartsOnly the image with zeros where the missing
    // disk's sectors were, and kAbsent no device at all.
    enum { kSame, kPresentPartsOnly, kAbsent } expect;
  } cases[] = {
      {"Volume5", {0}, Case::kSame},  // RAID-5, each member out in turn
      {"Volume5", {1}, Case::kSame},
      {"Volume5", {2}, Case::kSame},
      {"Volume4", {0}, Case::kSame},  // either plex of the mirror
      {"Volume4", {2}, Case::kSame},
      {"Volume2", {1}, Case::kPresentPartsOnly},  // spanned, second member out
      {"Volume2", {0}, Case::kPresentPartsOnly},  // spanned, first member out
      {"Volume6", {1}, Case::kPresentPartsOnly},  // 3-disk spanned
      {"Volume3", {2}, Case::kPresentPartsOnly},  // striped
      {"Volume1", {0}, Case::kAbsent},            // simple, its disk out
      {"Volume5", {0, 1}, Case::kAbsent},         // RAID-5, two members out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.volume) + " without disk " + std::to_string(c.missing[0]));
    Assembled as;
    Assemble(a, c.missing, &as);
    IDynamicDevice* d = as.Find(c.volume);
    if (c.expect == Case::kAbsent) {
      EXPECT_EQ(nullptr, d);
      continue;
    }
    ASSERT_NE(nullptr, d);
    // The search has no end test, so a case must name a volume that exists in the layout.
    size_t v = 0;
    while (a.layout.volumes[v].name != c.volume) ++v;
    const std::vector<uint8_t>& image = Image(a.contents[v].image);
    std::vector<uint8_t> bytes = ReadWhole(d);
    if (c.expect == Case::kSame) {
      EXPECT_TRUE(bytes == image);
      continue;
    }
    // The size from the first member's boot sector (or the LDM size), never
    // beyond the members; present members' sectors as in the image, the rest zero.
    EXPECT_EQ(a.contents[v].sectors, d->GetTotalSectors());
    ASSERT_EQ(image.size(), bytes.size());
    std::vector<uint8_t> want(image.size(), 0);
    const ldmtest::ComponentLayout& comp = a.layout.volumes[v].components[0];
    // The number of columns, as used for the striped volume below.
    const uint64_t k = comp.partitions.size();
    for (uint64_t s = 0; s < a.contents[v].sectors; ++s) {
      // A sector that no partition covers keeps -1, which equals no missing disk, so it is
      // expected as in the image.
      int disk = -1;
      if (comp.type == 1) {
        // Chunks of 128 sectors go round the columns: with three columns, sector 300 lies in chunk
        // 2 and so in column 2, and sector 400 in chunk 3, back in column 0. The partitions must
        // be listed in column order for this index to work.
        disk = comp.partitions[size_t((s / 128) % k)].disk;
      } else {
        for (const auto& p : comp.partitions)
          if (s >= p.volumeOffset && s < p.volumeOffset + p.size) disk = p.disk;
      }
      // Looking at the first missing disk is enough, since the cases that reach this point leave
      // out one disk each.
      if (disk != c.missing[0]) std::memcpy(&want[size_t(s) * 512], &image[size_t(s) * 512], 512);
    }
    EXPECT_TRUE(bytes == want);
  }
}

TEST(DynamicVolumeCollection, EachVolumeOnceFromEveryDisk) {
  // Every disk carries the whole database: each volume is met three times.
  Group a;
  // The layout is made without contents and no image is written, so this test needs no fixture
  // files: names and types come from the database alone.
  a.layout = ldmtest::FixtureGroupA();
  a.disks = ldmtest::BuildDisks(a.layout);
  Assembled as;
  Assemble(a, {}, &as);
  // Six records and not eighteen: the copies met on the second and third disk must be recognised
  // as volumes already listed.
  ASSERT_EQ(6u, as.records.size());
  const char* names[] = {"SIMPLE", "SPANNED", "STRIPPED", "MIRROR", "RAID5", "SPANNED"};
  auto it = as.records.begin();
  for (const char* n : names) EXPECT_STREQ(n, (*it++)->szTypeName);
}

// Sizes and starts no disk holds: every assembled volume ends within what its
// members' disks hold, and an extent that leaves its disk is not read.
TEST(DynamicVolumeCollection, HugeSizesAreClippedToTheDisks) {
  // Both values are chosen to break careless arithmetic: 2^62 sectors overflow 64 bits when turned
  // into bytes, and ~0 wraps to 0 as soon as 1 is added.
  for (uint64_t huge : {1ULL << 62, ~0ULL}) {
    // -1 stands for no missing disk.
    for (int missing : {-1, 1}) {
      SCOPED_TRACE(std::to_string(huge) + (missing < 0 ? "" : ", disk 1 missing"));
      Group a;
      a.layout = ldmtest::FixtureGroupA();
      auto& volumes = a.layout.volumes;
      // Volume1 (simple): start and size past the disk, and the volume's size.
      volumes[0].size = huge;
      volumes[0].components[0].partitions[0].start = huge;
      volumes[0].components[0].partitions[0].size = huge;
      // Volume2 (spanned): its second member's size and the volume's.
      volumes[1].size = huge;
      volumes[1].components[0].partitions[1].size = huge;
      // Volume6 (spanned): only the volume's size.
      volumes[5].size = huge;
      a.disks = ldmtest::BuildDisks(a.layout);
      Assembled as;
      Assemble(a, missing < 0 ? std::vector<int>{} : std::vector<int>{missing}, &as);
      // Its start lies on no disk, so there is nothing to read and the volume must not appear,
      // whether or not disk 1 is there.
      EXPECT_EQ(nullptr, as.Find("Volume1"));
      IDynamicDevice* spanned = as.Find("Volume2");
      ASSERT_NE(nullptr, spanned);
      // The first member's 40000 sectors and at most one disk for the refused one.
      EXPECT_GE(spanned->GetTotalSectors(), 40000u);
      EXPECT_LE(spanned->GetTotalSectors(), 40000u + 100000u);
      IDynamicDevice* three = as.Find("Volume6");
      ASSERT_NE(nullptr, three);
      // The same size is expected in all four passes: the members are unchanged, so neither the
      // huge volume size nor the missing disk may alter it.
      EXPECT_EQ(12288u, three->GetTotalSectors());
      for (DYNAMIC_VOLUME_RECORD* r : as.records) {
        EXPECT_LE(r->llTotalSectors, 300000u) << r->szTypeName;
        EXPECT_GT(r->llTotalSectors, 0u) << r->szTypeName;
        std::vector<uint8_t> first(512);
        // The EXPECT above does not stop the test, and with a total of 0 the subtraction below
        // would wrap round to the largest sector number.
        if (r->llTotalSectors == 0) continue;
        // The last sector is a sector of the device; one past it is not.
        r->pDevice->ReadSectors(first.data(), r->llTotalSectors - 1, 1);
        EXPECT_FALSE(r->pDevice->ReadSectors(first.data(), r->llTotalSectors, 1));
      }
    }
  }
}

// A record has room for 32 extents and this volume has 33 members: the list is cut, but the device
// must still read all of them.
TEST(DynamicVolumeCollection, ThirtyThreeMembersKeepThirtyTwoExtents) {
  if (!HaveFixtures()) GTEST_SKIP() << "fixture images not made";
  Group g = MakeGroup(ldmtest::FixtureGroup33);
  std::string dir = lmxtest::MakeTempDir("dyn33");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  for (size_t i = 0; i < g.disks.size(); ++i) {
    std::string path = dir + "disk" + std::to_string(i) + ".img";
    ASSERT_TRUE(ldmtest::WriteSparseFile(path, g.disks[i]));
    ScriptDisk(io, int(i), path, g.layout.disks[i].sectors, "Dyn" + std::to_string(i));
  }
  DiskDeviceList disks;
  CollectDiskDevices(&disks);
  CCollectedPartitionDeviceInfoList records;
  CollectDynamicVolumes(&disks, &records);
  ASSERT_EQ(1u, records.size());
  const PARTITION_DEVICE_INFO& r = records.front();
  const auto& parts = g.layout.volumes[0].components[0].partitions;
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(g.layout.logicalStart + parts[i].start, V(r.Extents[i].llStartSector));
    EXPECT_EQ(parts[i].size, V(r.Extents[i].llSectorCount));
    ASSERT_NE(nullptr, V(r.Extents[i].pDisk));
    EXPECT_EQ(parts[i].disk, r.Extents[i].pDisk->GetDiskNumber());
  }
  // A line such as "LMX  Dyn0  ATA Bus" takes 18 characters, so 32 lines with 31 newlines need at
  // least 607. The text has to be cut to fit, with room for its terminator.
  EXPECT_LE(std::strlen(r.szParentDisk), 511u);
  EXPECT_EQ(12288u, r.pDevice->GetTotalSectors());
  // The comparison covers the 33rd member's sectors as well, although no extent slot lists it.
  EXPECT_TRUE(ReadWhole(r.pDevice) == Image("ext2-128.img"));
  FreeCollectedDeviceInfos(&records);
  FreeDiskDevices(&disks);
}

#ifndef _WIN32
using lmxtest::JsonField;
using lmxtest::ShellOutput;

// ldmtool, a reader of its own, sees the generated disks as the tests expect them.
TEST(DynamicVolumeCollection, GeneratedDisksAsLdmtoolReadsThem) {
  // The shell's "command -v" prints nothing when the program can't be found, so empty output means
  // there is no ldmtool.
  if (ShellOutput("command -v ldmtool").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("ldmtool is not installed (scripts/setup installs it)");
  std::string dir = lmxtest::MakeTempDir("ldmtool");
  for (GroupLayout g : {ldmtest::FixtureGroupA(), ldmtest::FixtureGroupB(), ldmtest::FixtureGroup33()}) {
    SCOPED_TRACE(g.name);
    std::vector<std::vector<uint8_t>> disks = ldmtest::BuildDisks(g);
    std::string args;
    for (size_t i = 0; i < disks.size(); ++i) {
      // The three groups share one directory, so the group's name keeps their image files apart.
      std::string path = dir + g.name + "-" + std::to_string(i) + ".img";
      ASSERT_TRUE(ldmtest::WriteSparseFile(path, disks[i]));
      args += " -d " + path;
    }
    const std::string ldm = "ldmtool" + args + " show ";
    const std::string guid = ldmtest::GuidText(g.guid);
    std::string group = ShellOutput(ldm + "diskgroup " + guid);
    EXPECT_EQ(g.name, JsonField(group, "name")) << group;
    // Our own reading of the same disks, disk by disk and volume by volume.
    Assembled as;
    Group mine;
    mine.layout = g;
    mine.disks = disks;
    Assemble(mine, {}, &as);
    for (const ldmtest::VolumeLayout& v : g.volumes) {
      SCOPED_TRACE(v.name);
      std::string json = ShellOutput(ldm + "volume " + guid + " " + v.name);
      IDynamicDevice* d = as.Find(v.name.c_str());
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(std::to_string(d->GetTotalSectors()), JsonField(json, "size")) << json;
      EXPECT_EQ(v.hint, JsonField(json, "hint"));
      static const char* const kTypes[] = {"simple", "mirrored", "spanned", "striped", "RAID5"};
      // The table follows the type codes from 2 up: 2 is simple, 3 mirrored, 4 spanned, 5 striped
      // and 6 RAID-5.
      EXPECT_EQ(kTypes[d->GetVolumeType() - 2], JsonField(json, "type"));
      // Each member: its start and size as ldmtool gives them for the partition.
      DynamicMemberList members;
      d->GetMembers(&members);
      size_t found = 0;
      // Starting at the partitions key skips names that come earlier in the JSON. If the key is
      // missing, the position is npos, the loop does not run and the count below fails the test.
      size_t at = json.find("\"partitions\"");
      while ((at = json.find("\"Disk", at)) != std::string::npos) {
        size_t end = json.find('"', at + 1);
        // at is on the opening quote and end on the closing one, so the name is what lies between
        // them. The search then resumes behind the closing quote.
        std::string name = json.substr(at + 1, end - at - 1);
        at = end + 1;
        std::string part = ShellOutput(ldm + "partition " + guid + " " + name);
        uint64_t start = std::stoull(JsonField(part, "start")), size = std::stoull(JsonField(part, "size"));
        // Disks are named "Disk<n>" after their place in the group.
        std::string diskGuid = ldmtest::GuidText(g.disks[std::stoul(JsonField(part, "disk").substr(4)) - 1].guid);
        for (const DYNAMIC_MEMBER_EXTENT* e : members)
          if (e->llStart == start + g.logicalStart && e->llSize == size && diskGuid == e->szDiskId) ++found;
      }
      EXPECT_EQ(members.size(), found) << json;
    }
  }
}
#endif
