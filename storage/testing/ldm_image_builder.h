// Writes dynamic disks for tests: the MBR with its type 0x42 entry, the
// private headers, TOCBLOCK, VMDB and the VBLK records of one disk group, as
// the LDM format lays them out (numbers big-endian); and scatters a file-system
// image over the member extents of a volume (simple, spanned, striped, mirror,
// RAID-5 left-symmetric with XOR parity).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ldmtest {

struct PartitionLayout {
  int disk = 0;
  uint64_t start = 0;  // relative to the logical disk start
  uint64_t size = 0;
  uint64_t volumeOffset = 0;
  int column = -1;  // -1: no column index in the record
};

struct ComponentLayout {
  uint8_t type = 2;  // 1 striped, 2 spanned, 3 RAID-5
  uint64_t stripe = 0;  // when not 0: the record carries stripe size and column count
  int64_t columns = -1;  // column count written (-1: the number of partitions)
  std::vector<PartitionLayout> partitions;
};

struct VolumeLayout {
  std::string name;
  uint8_t volumeType = 3;  // 3 generic, 4 RAID-5
  uint64_t size = 0;
  uint8_t partitionType = 0x07;
  uint8_t guid[16] = {0};
  std::string hint;  // drive-letter hint, e.g. "F:"; written when not empty
  std::vector<ComponentLayout> components;
};

struct DiskLayout {
  uint64_t sectors = 0;
  uint8_t guid[16] = {0};
  std::string name;
  bool rawGuidRecord = false;  // a 'D' disk record (16 raw bytes) instead of a '4' one (text)
};

struct GroupLayout {
  std::string name;
  uint8_t guid[16] = {0};
  uint64_t logicalStart = 63;
  uint64_t sequence = 10;
  // Disk records padded to two blocks, the second placed after the next record's block.
  bool splitDiskRecords = false;
  bool privHeadAtEnd = true;  // a copy of the private header in the disk's last sector
  std::vector<DiskLayout> disks;
  std::vector<VolumeLayout> volumes;
};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, bytes in stored order.
std::string GuidText(const uint8_t* guid);
void MakeGuid(uint8_t* guid, uint32_t seed);

uint64_t ConfigStart(const GroupLayout& g, int disk);

// The disk images of the group, each of its disk's size, zero but for the metadata.
std::vector<std::vector<uint8_t>> BuildDisks(const GroupLayout& g);
// The metadata of one disk written into its image.
void WriteDiskMetadata(const GroupLayout& g, int disk, std::vector<uint8_t>* image);

// Scatters image (the volume's contents, size x 512 bytes) over the members of volume v.
void WriteVolumeData(const GroupLayout& g, int volume, const std::vector<uint8_t>& image,
                     std::vector<std::vector<uint8_t>>* disks);

// Writes bytes to a file, leaving zero 4 KiB blocks as holes.
bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The config area's VBLK blocks as written (128 bytes each), for tests that cut them.
std::vector<std::vector<uint8_t>> BuildVblkBlocks(const GroupLayout& g);

}  // namespace ldmtest
