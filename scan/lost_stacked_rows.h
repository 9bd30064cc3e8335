// The rows the lost-partition search adds for software-RAID members and LVM
// physical volumes on the searched disk: one per member found ("md member:
// array md/data, role 1 of 4, level RAID5", "LVM physical volume of VG vg0"),
// and one per array or logical volume those members assemble into with the
// other devices open, read through the assembly.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "scan/lost_partition_info.h"
#include "storage/volumes/stacked_volumes.h"

struct LostStackedRows {
  // New-allocated records: member rows hold no device, assembled rows a
  // CSharedStorageDevice over the volume. The caller owns both.
  std::vector<LOST_PARTITION_INFO*> rows;
  // The volumes behind the assembled rows, in their order.
  std::vector<StackedVolume> volumes;
};

// The disk itself and each partition its table lists are the disk's
// candidates; others are the devices open beside it (other disks, their
// partitions, images). Volumes that take in none of the disk's candidates are
// left out.
LostStackedRows FindLostStackedRows(const std::shared_ptr<IStorageDevice>& disk, const std::string& name,
                                    const std::vector<StackedMember>& others);
void FreeLostStackedRows(LostStackedRows* rows);
