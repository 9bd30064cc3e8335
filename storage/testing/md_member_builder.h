// Members of a software-RAID 1 with 1.2 superblocks around a volume's bytes,
// for tests that need an array without the tools.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/volumes/md_superblock.h"

namespace mdtest {

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

// One member (role of disks) of the RAID 1 "host:NAME": 2048 sectors, then the volume.
inline std::vector<uint8_t> Raid1Member(const std::vector<uint8_t>& volume, uint32_t role, uint32_t disks,
                                        const char* name) {
  const uint64_t sectors = volume.size() / 512;
  std::vector<uint8_t> m(size_t(2048 + sectors) * 512, 0);
  uint8_t* b = m.data() + 8 * 512;
  Put32(b, kMdMagic);
  Put32(b + 4, 1);
  std::memcpy(b + 16, "raid1-test-uuid!", 16);
  std::memcpy(b + 32, "host:", 5);
  std::strncpy(reinterpret_cast<char*>(b + 37), name, 26);
  Put32(b + 72, 1);
  Put64(b + 80, sectors);
  Put32(b + 92, disks);
  Put64(b + 128, 2048);
  Put64(b + 136, sectors);
  Put64(b + 144, 8);
  Put32(b + 160, role);
  Put64(b + 200, 1);
  Put32(b + 220, disks);
  for (uint32_t i = 0; i < disks; ++i) b[256 + 2 * i] = uint8_t(i);
  Put32(b + 216, MdSuperblock1Checksum(b, 256 + size_t(disks) * 2));
  std::memcpy(m.data() + 2048 * 512, volume.data(), volume.size());
  return m;
}

}  // namespace mdtest
