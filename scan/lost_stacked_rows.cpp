/*
 * Turns the md superblocks and LVM labels found on one disk into rows for the lost-partition list,
 * then assembles the volumes they belong to and adds those too. FindLostStackedRows drives this:
 * it collects member rows first, and only if there are some does it assemble, with the other open
 * devices as extra candidates. Volumes with a device become rows through AddAssembledRows, and the
 * rest are kept as unread. The caller ends with FreeLostStackedRows, since rows are raw pointers.
 * A separate path, FindArraySearchOffer, handles a disk that seems to start a striped array
 * without metadata.
 */
#include "scan/lost_stacked_rows.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "storage/partition_device.h"
#include "storage/volume_recognition.h"
#include "storage/volumes/lvm_metadata.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/md_superblock.h"
#include "storage/volumes/stacked_volume_collection.h"

namespace {

// Returns null when memory runs out. The record is zeroed first, so the label stays terminated
// after a cut copy and pDevice stays null: a member row has no window to open or free. The start
// is 0 for a candidate that is not a partition window.
LOST_PARTITION_INFO* NewRow(IStorageDevice* candidate, const std::string& label, uint32_t source) {
  LOST_PARTITION_INFO* r = new (std::nothrow) LOST_PARTITION_INFO;
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  const CBasicPartitionDevice* window = dynamic_cast<const CBasicPartitionDevice*>(candidate);
  r->llStartSector = window ? window->GetStartSector() : 0;
  r->llSectorCount = candidate->GetTotalSectors();
  r->fsType = FS_UNKNOWN;
  std::strncpy(r->szLabel, label.c_str(), sizeof r->szLabel - 1);
  r->nSource = source;
  return r;
}

std::string MemberText(const MdSuperblock& sb) {
  char text[160];
  std::snprintf(text, sizeof text, "md member: array %s, role %d of %u, level %s", MdArrayName(sb).c_str(),
                static_cast<int>(sb.role), sb.raidDisks, MdLevelText(sb.level).c_str());
  return text;
}

// The group the newest copy names; empty when no copy is a volume group.
std::string VolumeGroupName(const LvmPhysicalVolume& pv) {
  // Copies are tried in their stored order and the first that parses wins, so a damaged copy falls
  // through to the next.
  for (const LvmTextCopy& copy : pv.copies) {
    LvmVolumeGroup vg;
    if (ReadLvmVolumeGroup(copy.text, &vg)) return vg.name;
  }
  return std::string();
}

// Whether the volume reads from one of the devices, directly or through the
// arrays under it.
bool TakesIn(const StackedVolume& v, const std::vector<IStorageDevice*>& devices,
             const std::vector<StackedVolume>& all, int depth) {
  for (IStorageDevice* m : v.memberDevices) {
    for (IStorageDevice* d : devices)
      if (m == d) return true;
    // The depth limit ends the recursion even if volumes named each other in a circle. Starting
    // from 0, the deepest call is at depth 4, which checks direct members only. For LVM over md,
    // the volume's member is the array's device, and the array's own members then match the disk.
    if (depth < 4)
      for (const StackedVolume& under : all)
        if (under.device.get() == m && TakesIn(under, devices, all, depth + 1)) return true;
  }
  return false;
}

}  // namespace

LostStackedRows FindLostStackedRows(const std::shared_ptr<IStorageDevice>& disk, const std::string& name,
                                    const std::vector<StackedMember>& others) {
  LostStackedRows out;
  if (!disk) return out;
  std::vector<StackedMember> own;
  AddImageCandidates(disk, name, &own);
  std::vector<IStorageDevice*> ownDevices;
  bool anyMember = false;
  for (const StackedMember& c : own) {
    ownDevices.push_back(c.device.get());
    MdSuperblock sb;
    LvmPhysicalVolume pv;
    LOST_PARTITION_INFO* row = nullptr;
    // The md test comes first because a mirror member can show the LVM label of the array's
    // contents at its own start; the superblock decides that it is a member, not a physical
    // volume.
    if (FindMdSuperblock(c.device.get(), &sb)) {
      row = NewRow(c.device.get(), MemberText(sb), kLostFromMdSuperblock);
    } else if (ReadLvmPhysicalVolume(c.device.get(), &pv) && !LvmLabelOfALargerDevice(c.device.get(), pv)) {
      const std::string vg = VolumeGroupName(pv);
      row =
          NewRow(c.device.get(),
                 vg.empty() ? "LVM physical volume, its volume group unreadable" : "LVM physical volume of VG " + vg,
                 kLostFromLvmLabel);
    }
    if (!row) continue;
    // Set before the repeat test, so it records that a member was seen, not that a row was kept.
    anyMember = true;
    // A superblock near the disk's end is seen from its last partition too.
    bool again = false;
    for (const LOST_PARTITION_INFO* r : out.rows) again = again || std::strcmp(r->szLabel, row->szLabel) == 0;
    if (again) {
      delete row;
      continue;
    }
    out.rows.push_back(row);
  }
  if (!anyMember) return out;
  std::vector<StackedMember> candidates = own;
  candidates.insert(candidates.end(), others.begin(), others.end());
  std::vector<StackedVolume> volumes;
  AssembleStackedVolumes(candidates, &volumes);
  for (const StackedVolume& v : volumes) {
    // The other devices may form volumes among themselves; those have nothing to do with this disk
    // and are dropped.
    if (!TakesIn(v, ownDevices, volumes, 0)) continue;
    if (!v.device) {
      out.unread.push_back(v);
      continue;
    }
    AddAssembledRows({v}, &out);
  }
  return out;
}

// Row and volume are appended together or, when the row cannot be allocated, both skipped. The nth
// volume therefore matches the nth row whose source is kLostFromAssembly, though member rows may
// stand before it.
void AddAssembledRows(const std::vector<StackedVolume>& volumes, LostStackedRows* rows) {
  for (const StackedVolume& v : volumes) {
    if (!v.device) continue;
    LOST_PARTITION_INFO* r = new (std::nothrow) LOST_PARTITION_INFO;
    if (!r) continue;
    std::memset(r, 0, sizeof *r);
    // The start stays 0: an assembled volume is addressed from its own beginning, not by a place
    // on the disk.
    r->llSectorCount = v.device->GetTotalSectors();
    const RecognizedVolume found = RecognizeVolume(v.device.get(), 0);
    r->fsType = found.type;
    std::strncpy(r->szLabel, StackedVolumeTitle(v).c_str(), sizeof r->szLabel - 1);
    r->pDevice = new (std::nothrow) CSharedStorageDevice(v.device);
    r->nSource = kLostFromAssembly;
    rows->rows.push_back(r);
    rows->volumes.push_back(v);
  }
}

void FreeLostStackedRows(LostStackedRows* rows) {
  for (LOST_PARTITION_INFO* r : rows->rows) {
    // Deletes each row's device along with the row, so a caller that passes a pDevice on must null
    // it in the row first.
    delete r->pDevice;
    delete r;
  }
  rows->rows.clear();
  rows->volumes.clear();
  rows->unread.clear();
}

std::string StackedOfferAdvice(const StackedVolume& v) {
  // Depends on the wording of the state text: without "missing" in it, no advice is given, and the
  // empty string tells callers so.
  if (v.state.find("missing") == std::string::npos) return std::string();
  if (v.device)
    return "it reads degraded; to read it whole, open the missing members' images (or choose their disks) beside "
           "this one";
  return "it cannot be read; open the missing members' images (or choose their disks) beside this one";
}

std::vector<std::string> StackedOfferLines(const LostStackedRows& rows) {
  std::vector<std::string> lines;
  // Assembled rows are skipped here because the loop below prints them from their volumes, with
  // state advice added.
  for (const LOST_PARTITION_INFO* r : rows.rows)
    if (r->nSource != kLostFromAssembly)
      lines.push_back(std::string(r->szLabel, strnlen(r->szLabel, sizeof r->szLabel)));
  for (const std::vector<StackedVolume>* list : {&rows.volumes, &rows.unread})
    for (const StackedVolume& v : *list) {
      std::string line = (v.device ? "assembled: " : "not readable: ") + StackedVolumeTitle(v);
      const std::string advice = StackedOfferAdvice(v);
      if (!advice.empty()) line += ": " + advice;
      lines.push_back(line);
    }
  return lines;
}

ArraySearchOffer FindArraySearchOffer(const std::shared_ptr<IStorageDevice>& disk, const std::string& name,
                                      const std::vector<StackedMember>& others) {
  ArraySearchOffer out;
  if (!disk) return out;
  // The hint doubles as the flag: when it is empty there is no offer, and ArraySearchOfferLines
  // prints nothing.
  out.hint = StripedStartOf(disk.get());
  if (out.hint.empty()) return out;
  out.members.push_back({disk, name});
  const uint64_t total = disk->GetTotalSectors();
  for (const StackedMember& m : others) {
    // Whole devices only: a partition window of the same size is its disk again.
    if (!m.device || m.device == disk || dynamic_cast<const CBasicPartitionDevice*>(m.device.get()) ||
        m.device->GetTotalSectors() != total)
      continue;
    bool again = false;
    for (const StackedMember& k : out.members) again = again || k.device == m.device;
    // The disk itself takes the first place, so at most 15 others join. A device listed twice
    // under different names counts once.
    if (!again && out.members.size() < 16) out.members.push_back(m);
  }
  return out;
}

std::vector<std::string> ArraySearchOfferLines(const ArraySearchOffer& offer) {
  std::vector<std::string> lines;
  if (offer.hint.empty()) return lines;
  lines.push_back("not itself an md member or an LVM physical volume, but " + offer.hint +
                  ": it may be the first member of an array without metadata");
  // The disk is not counted among the others: four members give "3 other disk(s)".
  if (offer.members.size() > 1)
    lines.push_back("an array may be searched for over it and the " + std::to_string(offer.members.size() - 1) +
                    " other disk(s) of its size open beside it");
  else
    lines.push_back(
        "to search for the array, open the other members' images (or choose their disks) beside this "
        "one, or choose all members together");
  return lines;
}
