// Arrays whose md metadata is gone: the level, member order, chunk size,
// parity layout and data offset are found by assembling each candidate and
// checking what it shows. A file system must start the array, or an LVM
// label or a partition table with one in its first volume; its own
// structures (ext group descriptors, bitmaps and inodes with their checksums,
// directory blocks, NTFS file records with their sequence numbers and update
// sequences) must then be where that file system says they are. Parity that
// holds on every sampled block tells RAID 5 from RAID 0; P without Q, RAID 6,
// whose syndromes then rank the orders; RAID 10 copies must be equal.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/volumes/md_array_device.h"
#include "storage/volumes/stacked_volumes.h"

const int32_t kMdSearchAnyLevel = -100;

struct MdSearchCandidate {
  MdGeometry geometry;
  std::vector<uint32_t> order;  // the given member at each role
  uint64_t dataOffset = 0;      // sectors, the same on every member
  uint32_t passed = 0, failed = 0;
  std::string fileSystem;  // "ext", "NTFS"
};

// The candidates ranked best first (at most keep). level is one of linear,
// 0, 1, 4, 5 (4 and the parity-first/last layouts with 5), 6, 10 or kMdSearchAnyLevel;
// empty when no member holds the start of a file system.
std::vector<MdSearchCandidate> SearchMdParameters(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                                  int32_t level, size_t keep = 8);
// What makes a device look like the first member of an array without
// metadata: an ext or NTFS file system (or an LVM label) in its first 16 MiB
// that says it is larger than what the device holds from there ("an ext file system of 49152
// sectors at sector 0, on a disk of 18432 sectors"); empty when none does.
std::string StripedStartOf(IStorageDevice* device);
// "RAID 5 left-symmetric, chunk 64 KiB, data offset 0, order 2 0 1 3 (41 of 41 checks)".
std::string DescribeMdCandidate(const MdSearchCandidate& c);
std::shared_ptr<IStorageDevice> OpenMdCandidate(const std::vector<std::shared_ptr<IStorageDevice>>& members,
                                                const MdSearchCandidate& c);
// The best candidates as volumes ("md/found", then "md/found-2" ... up to
// rows of them) for the user to pick from, the runners-up not made volumes
// in the last one's member lines; nothing when none reads.
void AssembleSearchedArray(const std::vector<StackedMember>& members, int32_t level, std::vector<StackedVolume>* out,
                           std::vector<MdSearchCandidate>* ranked = nullptr, size_t rows = 1);
