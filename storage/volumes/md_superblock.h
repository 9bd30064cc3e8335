// Linux software-RAID member superblocks: 0.90 and 1.0 near the end of the
// member, 1.1 at its start, 1.2 4 KiB in. Every field is checked against the
// member's size before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/storage_device.h"

const uint32_t kMdMagic = 0xa92b4efc;

// Levels as the superblock stores them.
enum MdLevel { kMdLinear = -1, kMdRaid0 = 0, kMdRaid1 = 1, kMdRaid4 = 4, kMdRaid5 = 5, kMdRaid6 = 6, kMdRaid10 = 10 };
// RAID-4/5/6 parity placements.
enum MdParityLayout {
  kMdLeftAsymmetric = 0,
  kMdRightAsymmetric = 1,
  kMdLeftSymmetric = 2,
  kMdRightSymmetric = 3,
  kMdParityFirst = 4,
  kMdParityLast = 5,
  // RAID 6 only: a RAID 5 layout over all members but the last, Q on the last.
  kMdLeftAsymmetric6 = 16,
  kMdRightAsymmetric6 = 17,
  kMdLeftSymmetric6 = 18,
  kMdRightSymmetric6 = 19,
  kMdParityFirst6 = 20,
};

struct MdSuperblock {
  int version = 0;  // 90, 100, 110 or 120
  uint8_t uuid[16] = {};
  std::string name;  // 1.x only
  int32_t level = 0;
  uint32_t layout = 0;
  uint32_t chunkSectors = 0;
  uint32_t raidDisks = 0;
  int32_t role = -1;  // this member's slot, -1 for a spare or a failed member
  uint64_t events = 0;
  uint64_t dataOffset = 0;        // sectors from the member's start
  uint64_t dataSectors = 0;       // sectors of array data the member holds from dataOffset
  uint64_t componentSectors = 0;  // what each member gives the array (striped and mirrored levels)
  uint32_t minor = 0;             // 0.90: the array's device number
  uint64_t superSector = 0;
  bool reshaping = false;
};

// Parses one superblock of 4096 (0.90) or at least 512 (1.x) bytes found at
// superSector of a member of memberSectors; false unless magic, version,
// checksum and every offset and count are sound.
bool ParseMdSuperblock090(const uint8_t* bytes, size_t size, uint64_t superSector, uint64_t memberSectors,
                          MdSuperblock* out);
bool ParseMdSuperblock1(const uint8_t* bytes, size_t size, uint64_t superSector, uint64_t memberSectors,
                        MdSuperblock* out);
// The 1.x checksum of a superblock with maxDev roles (the stored one left out).
uint32_t MdSuperblock1Checksum(const uint8_t* bytes, size_t size);
uint32_t MdSuperblock090Checksum(const uint8_t* bytes);

// Where each version keeps its superblock on a member of that many sectors.
uint64_t MdSuperblock090Sector(uint64_t memberSectors);
uint64_t MdSuperblock10Sector(uint64_t memberSectors);

// Looks for a superblock of any version on the device (1.2, 1.1, 0.90, 1.0).
bool FindMdSuperblock(IStorageDevice* device, MdSuperblock* out);

// "RAID5", "linear", ...; the layout in words ("left-symmetric", "near=2").
std::string MdLevelText(int32_t level);
std::string MdLayoutText(int32_t level, uint32_t layout);
std::string MdUuidText(const uint8_t uuid[16]);
// The array as rows name it: "md/" and the name after the host's colon
// (1.x), or "md" and the device number (0.90).
std::string MdArrayName(const MdSuperblock& sb);
