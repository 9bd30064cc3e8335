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
  // Those that take in the disk but cannot be read (members missing, a kind
  // not read), for saying what they lack.
  std::vector<StackedVolume> unread;
};

// The disk itself and each partition its table lists are the disk's
// candidates; others are the devices open beside it (other disks, their
// partitions, images). Volumes that take in none of the disk's candidates are
// left out.
LostStackedRows FindLostStackedRows(const std::shared_ptr<IStorageDevice>& disk, const std::string& name,
                                    const std::vector<StackedMember>& others);
void FreeLostStackedRows(LostStackedRows* rows);
// Each volume that reads appended as an assembled row ("from assembly of
// its members"), as FindLostStackedRows makes them.
void AddAssembledRows(const std::vector<StackedVolume>& volumes, LostStackedRows* rows);

// What the whole-disk scan of one disk says it is part of: the member lines
// ("md member: ...", "LVM physical volume of VG ..."), then per volume taking
// it in, its title and, when members are missing, whether it reads degraded
// or cannot be read and how to add them. Empty when the disk is no member.
std::vector<std::string> StackedOfferLines(const LostStackedRows& rows);
// A disk without md or LVM metadata whose start looks like the first member
// of an array without metadata (StripedStartOf), and the whole devices open
// beside it of its size, over which the array may be searched.
struct ArraySearchOffer {
  std::string hint;                    // empty when the disk does not look so
  std::vector<StackedMember> members;  // the disk first, then the others of its size
};
ArraySearchOffer FindArraySearchOffer(const std::shared_ptr<IStorageDevice>& disk, const std::string& name,
                                      const std::vector<StackedMember>& others);
// What to say of it: the hint, then the search offered or what to open.
std::vector<std::string> ArraySearchOfferLines(const ArraySearchOffer& offer);

// The advice for one volume: "" when it is whole or lacks no member.
std::string StackedOfferAdvice(const StackedVolume& volume);
