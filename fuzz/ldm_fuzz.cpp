// The LDM database reader and the dynamic volume assembly over hostile VBLK records.
#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include "fuzz/ldm_fuzz.h"
#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/volumes/ldm_database.h"
#include "storage/testing/ldm_image_builder.h"
#include "storage/testing/memory_device.h"

namespace {

const uint64_t kDiskSectors = 2700;

// Three disks; each volume's members take whole stripes of 128 sectors.
ldmtest::GroupLayout FuzzGroup(bool rawGuids, bool split) {
  // The extents are placed by hand so that none overlap: disk 0 holds sectors 0-127 (Simple),
  // 128-255 (Spanned), 256-319 (Mirror) and 384-511 (Raid5). A new volume must take sectors still
  // free on its disks.
  ldmtest::GroupLayout g;
  g.name = "fuzzDg0";
  ldmtest::MakeGuid(g.guid, 7);
  g.splitDiskRecords = split;
  for (int i = 0; i < 3; ++i) {
    ldmtest::DiskLayout d;
    d.sectors = kDiskSectors;
    d.rawGuidRecord = rawGuids;
    ldmtest::MakeGuid(d.guid, 70 + uint32_t(i));
    g.disks.push_back(d);
  }
  // The offset is where the member starts inside its volume: Spanned's second part has 128 because
  // the first covers 0-127. Striped and Raid5 members all have offset 0 and are told apart by
  // column; the others pass -1.
  auto part = [](int disk, uint64_t start, uint64_t size, uint64_t offset, int column) {
    ldmtest::PartitionLayout p;
    p.disk = disk;
    p.start = start;
    p.size = size;
    p.volumeOffset = offset;
    p.column = column;
    return p;
  };
  auto volume = [&](const char* name, uint8_t type, uint64_t size, uint8_t compType, uint64_t stripe,
                    std::vector<std::vector<ldmtest::PartitionLayout>> comps) {
    ldmtest::VolumeLayout v;
    v.name = name;
    v.volumeType = type;
    v.size = size;
    v.hint = "E:";
    // The seed counts on from the volumes already pushed, 80 to 84, so it never meets the group's
    // 7 or the disks' 70 to 72.
    ldmtest::MakeGuid(v.guid, uint32_t(80 + g.volumes.size()));
    for (auto& parts : comps) {
      ldmtest::ComponentLayout c;
      c.type = compType;
      c.stripe = stripe;
      c.partitions = parts;
      v.components.push_back(c);
    }
    g.volumes.push_back(v);
  };
  volume("Simple", 3, 128, 2, 0, {{part(0, 0, 128, 0, -1)}});
  volume("Spanned", 3, 256, 2, 0, {{part(0, 128, 128, 0, -1), part(1, 0, 128, 128, -1)}});
  volume("Striped", 3, 256, 1, 128, {{part(1, 128, 128, 0, 0), part(2, 0, 128, 0, 1)}});
  volume("Mirror", 3, 64, 2, 0, {{part(0, 256, 64, 0, -1)}, {part(2, 128, 64, 0, -1)}});
  // Three members of 128 sectors give a volume of 256, as one member's worth goes to parity: (3 -
  // 1) * 128.
  volume("Raid5", 4, 256, 3, 128, {{part(0, 384, 128, 0, 0), part(1, 256, 128, 0, 1), part(2, 256, 128, 0, 2)}});
  return g;
}

size_t VblkOffset(const ldmtest::GroupLayout& g, int disk) {
  return size_t(ldmtest::ConfigStart(g, disk) + 17) * 512 + 512;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parse alone, over exactly the bytes given.
  {
    VblkRecordList records;
    ParseVblkRecords(data, size, &records);
    LdmObjects objects;
    ParseLdmObjects(records, &objects);
    LinkLdmObjects(&objects);
    for (const LDM_VOLUME_RECORD& v : objects.volumes) IsLdmVolumeComplete(v);
  }
  // The same records as the database of every disk of a group.
  static const ldmtest::GroupLayout g = FuzzGroup(false, false);
  static const std::vector<std::vector<uint8_t>> images = ldmtest::BuildDisks(g);
  // Measured on disk 0 but used for every disk, so their databases must lie alike. The last sector
  // of the disk is left as built, and longer input is cut.
  const size_t room = size_t(kDiskSectors) * 512 - VblkOffset(g, 0) - 512;
  const size_t n = std::min(size, room);
  std::vector<MemoryDevice*> disks;
  std::list<IStorageDevice*> list;
  for (size_t i = 0; i < images.size(); ++i) {
    // The static images are shared by all runs, so each run overwrites a copy and no records carry
    // over to the next input.
    std::vector<uint8_t> bytes = images[i];
    uint8_t* at = bytes.data() + VblkOffset(g, int(i));
    // Clears the generated records first; a short input is then followed by zeros, not by the rest
    // of a valid database.
    std::memset(at, 0, room);
    std::memcpy(at, data, n);
    disks.push_back(new MemoryDevice(std::move(bytes)));
    list.push_back(disks.back());
  }
  DynamicVolumeRecordList volumes;
  ReadDynamicVolumes(list, &volumes);
  std::vector<uint8_t> buffer(64 * 512);
  for (DYNAMIC_VOLUME_RECORD* v : volumes) {
    uint64_t total = v->pDevice->GetTotalSectors();
    // Never larger than what the three disks hold.
    if (total > 3 * kDiskSectors) __builtin_trap();
    for (uint64_t s = 0; s < total; s += 64) v->pDevice->ReadSectors(buffer.data(), s, std::min<uint64_t>(64, total - s));
    DynamicMemberList members;
    v->pDevice->GetMembers(&members);
    // Volume devices go first, then their records, and the disks beneath them last.
    delete v->pDevice;
  }
  FreeDynamicVolumeRecords(&volumes);
  for (MemoryDevice* d : disks) delete d;
  return 0;
}

// Each seed is the blocks joined end to end, the form the target copies to VblkOffset. Variant 1
// sets raw GUID disk records, variant 2 split ones.
std::vector<std::vector<uint8_t>> LdmFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (int variant = 0; variant < 3; ++variant) {
    std::vector<uint8_t> s;
    for (const auto& b : ldmtest::BuildVblkBlocks(FuzzGroup(variant == 1, variant == 2))) s.insert(s.end(), b.begin(), b.end());
    seeds.push_back(s);
  }
  return seeds;
}
