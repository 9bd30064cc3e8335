// Dynamic volumes read as the scan reads them, in windows of 1000 sectors:
// MB/s of each layout, and as a ratio to reading the same bytes straight
// from one member disk. A RAID-5 volume with one member out separately.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/testing/ldm_fixture_groups.h"
#include "storage/testing/memory_device.h"

namespace {

double SecondsToRead(IStorageDevice* d, uint64_t sectors, int rounds, uint64_t* sum) {
  std::vector<uint8_t> buf(1000 * 512);
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (uint64_t s = 0; s < sectors; s += 1000) {
      uint64_t n = sectors - s < 1000 ? sectors - s : 1000;
      d->ReadSectors(buf.data(), s, n);
      *sum += buf[17];
    }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Bench(const char* title, const std::vector<std::vector<uint8_t>>& images, const std::vector<int>& missing) {
  std::vector<MemoryDevice*> disks;
  std::list<IStorageDevice*> list;
  for (size_t i = 0; i < images.size(); ++i) {
    disks.push_back(new MemoryDevice(images[i]));
    bool out = false;
    for (int m : missing) out = out || m == int(i);
    if (!out) list.push_back(disks.back());
  }
  DynamicVolumeRecordList volumes;
  ReadDynamicVolumes(list, &volumes);
  const int kRounds = 20;
  uint64_t sum = 0;
  std::printf("%s\n", title);
  for (DYNAMIC_VOLUME_RECORD* v : volumes) {
    uint64_t sectors = v->pDevice->GetTotalSectors();
    double t = SecondsToRead(v->pDevice, sectors, kRounds, &sum);
    double base = SecondsToRead(disks[0], sectors, kRounds, &sum);
    double mb = double(sectors) * 512 * kRounds / 1e6;
    std::printf("  %-8s %-9s %7llu sectors  %8.1f MB/s  one member disk %8.1f MB/s  ratio %.2f\n",
                static_cast<CDynamicVolumeDevice*>(v->pDevice)->Descriptor().szVolumeName, v->szTypeName,
                (unsigned long long)sectors, mb / t, mb / base, base / t);
    delete v->pDevice;
  }
  FreeDynamicVolumeRecords(&volumes);
  for (MemoryDevice* d : disks) delete d;
  std::printf("  (checksum %llu)\n", (unsigned long long)sum);
}

}  // namespace

int main() {
  ldmtest::GroupLayout g = ldmtest::FixtureGroupA();
  std::vector<std::vector<uint8_t>> images = ldmtest::BuildDisks(g);
  // Contents that differ per sector, so that nothing reads as a shortcut of zeros.
  for (auto& image : images)
    for (size_t i = 0; i + 512 <= image.size() - 2048 * 512; i += 512) image[i + 17] = uint8_t(i >> 9);
  for (size_t i = 0; i < images.size(); ++i) ldmtest::WriteDiskMetadata(g, int(i), &images[i]);
  Bench("all members present:", images, {});
  Bench("disk 0 out (RAID-5 rebuilt from the other two members):", images, {0});
  return 0;
}
