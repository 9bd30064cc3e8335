// Groups member superblocks by array and builds each array from its freshest
// members.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "storage/volumes/md_array_device.h"
#include "storage/volumes/md_superblock.h"
#include "storage/volumes/stacked_volumes.h"

namespace {

// A candidate that carries a superblock. The pointer refers into the caller's candidate list, so
// it is valid only while that list is unchanged.
struct Found {
  const StackedMember* member;
  MdSuperblock sb;
};

std::string Describe(const MdSuperblock& sb, uint64_t sectors) {
  std::string text = MdLevelText(sb.level);
  const std::string layout = MdLayoutText(sb.level, sb.layout);
  if (!layout.empty()) text += " " + layout;
  char more[96];
  // RAID 1 and linear arrays show no chunk size. For the others, halving the count of 512-byte
  // sectors gives KiB: 1024 becomes 512.
  if (sb.level != kMdRaid1 && sb.level != kMdLinear) {
    std::snprintf(more, sizeof more, ", chunk %u KiB", sb.chunkSectors / 2);
    text += more;
  }
  std::snprintf(more, sizeof more, ", %u members, metadata %s, %" PRIu64 " sectors", sb.raidDisks,
                sb.version == 90    ? "0.90"
                : sb.version == 100 ? "1.0"
                : sb.version == 110 ? "1.1"
                                    : "1.2",
                sectors);
  return text + more;
}

}  // namespace

// Drops everything up to the first colon: "host:data" becomes "md/data". Without a name the minor
// number is used, so 127 gives "md127".
std::string MdArrayName(const MdSuperblock& sb) {
  if (!sb.name.empty()) {
    const size_t colon = sb.name.find(':');
    return "md/" + (colon == std::string::npos ? sb.name : sb.name.substr(colon + 1));
  }
  return "md" + std::to_string(sb.minor);
}

// Adds one volume for each array UUID, in the order the candidates first show it. Arrays that
// cannot be read are added too, without a device and with the reason in state.
void AssembleMdArrays(const std::vector<StackedMember>& candidates, std::vector<StackedVolume>* out) {
  std::vector<Found> found;
  for (const StackedMember& c : candidates) {
    if (!c.device) continue;
    MdSuperblock sb;
    if (FindMdSuperblock(c.device.get(), &sb)) found.push_back({&c, sb});
  }
  std::vector<bool> used(found.size(), false);
  for (size_t first = 0; first < found.size(); ++first) {
    if (used[first]) continue;
    std::vector<size_t> group;
    for (size_t i = first; i < found.size(); ++i)
      if (!used[i] && std::memcmp(found[i].sb.uuid, found[first].sb.uuid, 16) == 0) {
        group.push_back(i);
        used[i] = true;
      }
    // The freshest superblock speaks for the array.
    size_t lead = group[0];
    // The strict comparison keeps the earliest candidate when event counts are equal.
    for (size_t i : group)
      if (found[i].sb.events > found[lead].sb.events) lead = i;
    const MdSuperblock& head = found[lead].sb;
    StackedVolume v;
    v.name = MdArrayName(head);
    std::vector<MdMemberSlot> slots(head.raidDisks);
    std::vector<std::string> slotNames(head.raidDisks);
    char line[256];
    for (size_t i : group) {
      const Found& f = found[i];
      // A lower event count means the member missed updates, and mixing its old blocks with
      // current ones would give wrong data. Its role then shows as missing unless another
      // candidate fills it.
      if (f.sb.events < head.events) {
        std::snprintf(line, sizeof line, "%s: stale (events %" PRIu64 ", the array's %" PRIu64 "), left out",
                      f.member->name.c_str(), f.sb.events, head.events);
        v.memberLines.push_back(line);
        continue;
      }
      // The sign is tested before the cast, and the upper bound keeps the index inside slots,
      // which has raidDisks entries.
      if (f.sb.role < 0 || uint32_t(f.sb.role) >= head.raidDisks) {
        v.memberLines.push_back(f.member->name + ": spare, left out");
        continue;
      }
      MdMemberSlot& slot = slots[size_t(f.sb.role)];
      // The first candidate with a role keeps it.
      if (slot.device) {
        v.memberLines.push_back(f.member->name + ": member " + std::to_string(f.sb.role) + " again (" +
                                slotNames[size_t(f.sb.role)] + " is it), left out");
        continue;
      }
      slot.device = f.member->device;
      slot.dataOffset = f.sb.dataOffset;
      slot.dataSectors = f.sb.dataSectors;
      slotNames[size_t(f.sb.role)] = f.member->name;
      // Only members that fill a slot are recorded. Stale, spare and repeated ones are not, so
      // AssembleStackedVolumes still offers them to the LVM step.
      v.memberDevices.push_back(f.member->device.get());
    }
    std::string missing;
    // A second pass lists the members in role order, after the lines about those left out, and
    // collects the gaps as text such as "1, 3".
    for (uint32_t r = 0; r < head.raidDisks; ++r) {
      if (slots[r].device) {
        v.memberLines.push_back(slotNames[r] + ": member " + std::to_string(r));
      } else {
        v.memberLines.push_back("member " + std::to_string(r) + ": missing");
        missing += (missing.empty() ? "" : ", ") + std::to_string(r);
      }
    }
    MdGeometry g;
    g.level = head.level;
    g.layout = head.layout;
    g.chunkSectors = head.chunkSectors;
    g.raidDisks = head.raidDisks;
    g.componentSectors = head.componentSectors;
    // During a reshape parts of the array follow different geometries, which a single MdGeometry
    // cannot describe.
    if (head.reshaping) {
      v.state = "not read: a reshape is in progress";
    } else if (CMdArrayDevice* device = CMdArrayDevice::Create(g, slots)) {
      v.device.reset(device);
      if (!missing.empty()) v.state = "degraded: member " + missing + " missing";
    } else {
      // With no empty role, the refusal must come from the geometry, not from absent members.
      v.state = missing.empty() ? "not read: the members do not fit the array's geometry"
                                : "not read: too many members missing (" + missing + ")";
    }
    v.description = Describe(head, v.device ? v.device->GetTotalSectors() : 0);
    out->push_back(v);
  }
}

// Arrays come first because an LVM physical volume may lie on one. Entries already in the list
// before the call are not examined.
void AssembleStackedVolumes(const std::vector<StackedMember>& candidates, std::vector<StackedVolume>* out) {
  const size_t before = out->size();
  AssembleMdArrays(candidates, out);
  // An array's members are read through the array only.
  std::vector<StackedMember> all;
  for (const StackedMember& c : candidates) {
    bool member = false;
    for (size_t i = before; i < out->size(); ++i)
      for (IStorageDevice* m : (*out)[i].memberDevices) member = member || m == c.device.get();
    // A raw member can show the same LVM label as its array, as with RAID 1, so offering both
    // would present one physical volume twice.
    if (!member) all.push_back(c);
  }
  // The arrays that could be built become candidates themselves, under their array names.
  for (size_t i = before; i < out->size(); ++i)
    if ((*out)[i].device) all.push_back({(*out)[i].device, (*out)[i].name});
  AssembleLvmVolumes(all, out);
}
