// Logical volumes over the physical volumes found: each segment maps its
// extents onto physical volumes (linear, striped) or onto other logical
// volumes (mirror, raid1 images).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>

#include "storage/volumes/lvm_metadata.h"
#include "storage/volumes/stacked_volumes.h"

namespace {

// One place a segment's data comes from. An area with no device still keeps its slot in the list,
// because the position decides which stripes it holds.
struct Area {
  std::shared_ptr<IStorageDevice> device;  // null when missing
  uint64_t start = 0;                      // sector on it
};

// One run of the volume with a single mapping; areas start at the sector that matches the
// segment's own sector 0.
struct Segment {
  uint64_t first = 0, sectors = 0;  // in the volume
  bool mirrored = false;            // areas are copies, else stripes
  uint64_t stripeSectors = 0;
  std::vector<Area> areas;
};

// Presents the mapped segments as one read-only run of sectors. Shared pointers in the areas keep
// the underlying devices alive, so the volume can outlast the Builder that made it.
class CLvmVolumeDevice : public IStorageDevice {
 public:
  CLvmVolumeDevice(std::vector<Segment> segments, uint64_t total) : m_segments(std::move(segments)), m_total(total) {}
  BOOL ReadSectors(uint8_t* out, uint64_t first, uint64_t count) override {
    // Written as a subtraction, so that a huge count cannot wrap past the limit.
    if (first > m_total || count > m_total - first) return FALSE;
    while (count) {
      const Segment* seg = nullptr;
      // Each round serves one piece that stays inside a single segment, and inside a single stripe
      // when striped. Sectors that no segment covers make the read fail, though earlier pieces may
      // already be in out.
      for (const Segment& s : m_segments)
        if (first >= s.first && first - s.first < s.sectors) seg = &s;
      if (!seg || seg->areas.empty()) return FALSE;
      const uint64_t in = first - seg->first;
      uint64_t n = std::min(count, seg->sectors - in);
      bool ok = false;
      if (seg->mirrored) {
        // Copies are tried in order until one reads; a later copy overwrites whatever a failed one
        // left in out.
        for (const Area& a : seg->areas)
          if (!ok && a.device) ok = ReadArea(a, in, n, out);
      } else if (seg->areas.size() == 1 || seg->stripeSectors == 0) {
        ok = ReadArea(seg->areas[0], in, n, out);
      } else {
        // Stripes go round the areas in turn. With 128-sector stripes on 2 areas, sector 300 is in
        // chunk 2 at offset 44, so it lies on area 0 at 1 * 128 + 44 = 172, and at most 84 sectors
        // are read before the next area takes over. Both divisors are nonzero here.
        const uint64_t ss = seg->stripeSectors, k = seg->areas.size();
        const uint64_t chunk = in / ss, offset = in % ss;
        n = std::min(n, ss - offset);
        ok = ReadArea(seg->areas[size_t(chunk % k)], (chunk / k) * ss + offset, n, out);
      }
      if (!ok) return FALSE;
      out += n * kSectorSize;
      first += n;
      count -= n;
    }
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_total; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  static bool ReadArea(const Area& a, uint64_t sector, uint64_t count, uint8_t* out) {
    if (!a.device) return false;
    const uint64_t total = a.device->GetTotalSectors();
    // The order counts: each test makes the next subtraction valid, so no sum of start, sector and
    // count can wrap.
    if (a.start > total || sector > total - a.start || count > total - a.start - sector) return false;
    return a.device->ReadSectors(out, a.start + sector, count) != FALSE;
  }
  std::vector<Segment> m_segments;
  uint64_t m_total;
};

// A volume group with the newest metadata seen for it. pvByUuid and members point into the
// caller's candidates.
struct Group {
  LvmVolumeGroup vg;
  std::string note;
  std::map<std::string, const StackedMember*> pvByUuid;
  std::vector<IStorageDevice*> members;
};

// Builds the devices of one group's volumes, calling itself for the volumes that mirrors refer to.
// It holds the group by reference, so the group must outlive it and stay in place.
class Builder {
 public:
  Builder(const Group& g) : m_g(g) {}
  // The device of one volume, or null with why in *state.
  std::shared_ptr<IStorageDevice> Build(const std::string& name, int depth, std::string* state) {
    // A finished volume is shared, not built twice; failures are not kept and are worked out
    // again.
    auto done = m_built.find(name);
    if (done != m_built.end()) return done->second;
    // m_busy holds the names now being built, which catches a volume that reaches itself through
    // its images. The depth limit bounds long chains that do not loop.
    if (depth > 8 || m_busy.count(name)) {
      *state = "not read: its segments refer to each other";
      return nullptr;
    }
    const LvmLogicalVolume* lv = nullptr;
    // Hidden volumes are searched too, since mirror images are usually not visible.
    for (const LvmLogicalVolume& l : m_g.vg.lvs)
      if (l.name == name) lv = &l;
    if (!lv) {
      *state = "not read: it names a volume the group lacks (" + name + ")";
      return nullptr;
    }
    // Paired with the erase below the loop. Errors inside the loop therefore set *state and break;
    // a return there would leave the name marked busy.
    m_busy.insert(name);
    std::vector<Segment> segments;
    uint64_t total = 0;
    const uint64_t es = m_g.vg.extentSectors;
    for (const LvmSegment& s : lv->segments) {
      if (s.type == "thin" || s.type == "thin-pool") {
        *state = "not read: thin volume";
        break;
      }
      if (s.type == "snapshot" || s.type == "cache" || s.type == "cache-pool" || s.type == "vdo" ||
          s.type == "writecache" || s.type == "integrity") {
        *state = "not read: " + s.type + " volume";
        break;
      }
      // Ensures that (startExtent + extentCount) * es fits in 64 bits. With 8192-sector extents
      // the two together may reach 2^51 - 1. es is never 0, because ReadLvmVolumeGroup refuses
      // such a group.
      if (s.extentCount > (~0ull / es) || s.startExtent > (~0ull / es) - s.extentCount) {
        *state = "not read: a segment out of range";
        break;
      }
      Segment seg;
      seg.first = s.startExtent * es;
      seg.sectors = s.extentCount * es;
      seg.stripeSectors = s.stripeSectors;
      if (s.type == "striped") {
        for (const LvmSegment::Area& a : s.areas) {
          Area area;
          const LvmPvEntry* pv = nullptr;
          // Stripes name a physical volume by its key in the text, such as pv0. The uuid behind
          // that key leads to the device found.
          for (const LvmPvEntry& e : m_g.vg.pvs)
            if (e.key == a.name) pv = &e;
          if (pv) {
            auto it = m_g.pvByUuid.find(pv->uuid);
            if (it != m_g.pvByUuid.end() && a.extent <= pv->peCount) {
              area.device = it->second->device;
              area.start = pv->peStart + a.extent * es;
            }
          }
          if (!area.device) m_missing.insert(a.name);
          // Pushed even without a device: dropping it would change the number of areas and send
          // every stripe to the wrong place.
          seg.areas.push_back(area);
        }
      } else if (s.type == "mirror" || s.type == "raid1") {
        seg.mirrored = true;
        for (const LvmSegment::Area& a : s.areas) {
          // RAID areas alternate metadata and image volumes.
          if (s.type == "raid1" && a.name.find("_rmeta_") != std::string::npos) continue;
          std::string inner;
          Area area;
          // Images are volumes of the same group, built one level deeper. Their own reason for
          // failing goes to inner and is not passed on; the name is recorded as missing instead.
          area.device = Build(a.name, depth + 1, &inner);
          area.start = s.type == "mirror" ? a.extent * es : 0;
          if (!area.device) m_missing.insert(a.name);
          seg.areas.push_back(area);
        }
        bool any = false;
        // One present image is enough to read the volume.
        for (const Area& a : seg.areas) any = any || a.device;
        if (!any) {
          *state = "not read: no image of the mirror is present";
          break;
        }
      } else {
        *state = "not read: " + (s.type.empty() ? std::string("unknown") : s.type) + " segments";
        break;
      }
      segments.push_back(seg);
      // The volume ends at its furthest segment, so segments may come in any order.
      total = std::max(total, seg.first + seg.sectors);
    }
    m_busy.erase(name);
    // One unreadable segment refuses the whole volume, even if others were mapped before it.
    if (!state->empty() || segments.empty()) {
      if (state->empty()) *state = "not read: no segments";
      return nullptr;
    }
    std::shared_ptr<IStorageDevice> d(new CLvmVolumeDevice(std::move(segments), total));
    m_built[name] = d;
    return d;
  }
  const std::set<std::string>& Missing() const { return m_missing; }
  void ResetMissing() { m_missing.clear(); }

 private:
  const Group& m_g;
  std::map<std::string, std::shared_ptr<IStorageDevice>> m_built;
  std::set<std::string> m_busy;
  std::set<std::string> m_missing;
};

}  // namespace

// Works in three steps: read the labels, settle on one metadata text per group, then build each
// visible volume. Only pointers to the candidates are kept, so the vector must not change during
// the call.
void AssembleLvmVolumes(const std::vector<StackedMember>& candidates, std::vector<StackedVolume>* out) {
  struct Pv {
    const StackedMember* member;
    LvmPhysicalVolume pv;
  };
  std::vector<Pv> pvs;
  for (const StackedMember& c : candidates) {
    LvmPhysicalVolume pv;
    // A label that gives a larger device than the one it is on starts an
    // array without metadata (its first member) and is read through that array.
    if (c.device && ReadLvmPhysicalVolume(c.device.get(), &pv) && !LvmLabelOfALargerDevice(c.device.get(), pv))
      pvs.push_back({&c, pv});
  }
  // Groups by identity; each takes the newest copy any of its volumes holds.
  std::vector<Group> groups;
  for (const Pv& p : pvs) {
    for (const LvmTextCopy& copy : p.pv.copies) {
      // Copies come sorted, the current one first and then by falling seqno, so the first that
      // parses is used.
      LvmVolumeGroup vg;
      if (!ReadLvmVolumeGroup(copy.text, &vg)) continue;
      Group* g = nullptr;
      for (Group& e : groups)
        if (e.vg.uuid == vg.uuid) g = &e;
      if (!g) {
        // Growing the vector moves the groups, so g is taken again from back() and looked up anew
        // for each physical volume.
        groups.push_back(Group());
        g = &groups.back();
        g->vg = vg;
        g->note =
            copy.current ? "" : "read from an older copy of the metadata (seqno " + std::to_string(vg.seqno) + ")";
      } else if (vg.seqno > g->vg.seqno) {
        g->vg = vg;
        g->note =
            copy.current ? "" : "read from an older copy of the metadata (seqno " + std::to_string(vg.seqno) + ")";
      }
      break;  // the first copy in order is this volume's best
    }
  }
  for (Group& g : groups) {
    for (const Pv& p : pvs)
      for (const LvmPvEntry& e : g.vg.pvs)
        if (e.uuid == p.pv.uuid && !g.pvByUuid.count(e.uuid)) {
          g.pvByUuid[e.uuid] = p.member;
          g.members.push_back(p.member->device.get());
        }
    Builder builder(g);
    for (const LvmLogicalVolume& lv : g.vg.lvs) {
      if (!lv.visible) continue;
      StackedVolume v;
      v.name = g.vg.name + "/" + lv.name;
      std::set<std::string> kinds;
      // A set, so each kind is named once however many segments have it.
      for (const LvmSegment& s : lv.segments)
        kinds.insert(s.type == "striped" && s.areas.size() == 1 ? "linear" : s.type);
      v.description = "LVM2 logical volume:";
      for (const std::string& k : kinds) v.description += " " + k;
      v.description += ", " + std::to_string(lv.segments.size()) + " segment(s)";
      std::string state;
      builder.ResetMissing();
      v.device = builder.Build(lv.name, 0, &state);
      v.state = state;
      if (v.device) v.description += ", " + std::to_string(v.device->GetTotalSectors()) + " sectors";
      // The volume could be built but some areas have no device, so reads that need those areas
      // fail while others work.
      if (v.device && !builder.Missing().empty()) {
        std::string names;
        for (const std::string& m : builder.Missing()) names += (names.empty() ? "" : ", ") + m;
        v.state = "degraded: missing " + names;
      }
      if (!g.note.empty()) v.state += (v.state.empty() ? "" : "; ") + g.note;
      // Lists every physical volume of the group, including those this volume does not use.
      for (const LvmPvEntry& e : g.vg.pvs) {
        auto it = g.pvByUuid.find(e.uuid);
        v.memberLines.push_back(it != g.pvByUuid.end() ? it->second->name + ": physical volume " + e.key
                                                       : "physical volume " + e.key + ": missing");
      }
      v.memberDevices = g.members;
      out->push_back(v);
    }
  }
}
