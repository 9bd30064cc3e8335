/*
 * Reads an LVM2 physical volume from its label down to the volumes described in its metadata.
 * ReadLvmPhysicalVolume checks the label, follows it to the metadata areas and gathers the texts
 * found there, the current one as well as older ones left in the ring. TextParser turns such a
 * text into a tree of LvmValue, and ReadLvmVolumeGroup reduces the tree to physical volumes,
 * logical volumes and segments. The same reduction also serves as the test of whether a text is
 * usable, so every copy handed out has been parsed once.
 */
#include "storage/volumes/lvm_metadata.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "storage/le_bytes.h"

using lebytes::Le32;
using lebytes::Le64;

namespace {

const char kAreaMagic[] = " LVM2 x[5A%r0N*>";
// Bounds the memory taken for one metadata area, whose size comes from the disk.
const uint64_t kMaxAreaBytes = 64ull << 20;

// The metadata text writes identifiers with dashes and the label holds 32 plain characters;
// without this the two would not compare equal.
std::string NoDashes(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '-') out += c;
  return out;
}

bool ReadBytes(IStorageDevice* device, uint64_t offset, uint64_t size, std::vector<uint8_t>* out) {
  const uint64_t total = device->GetTotalSectors();
  // The end is rounded up to whole sectors, so out can be longer than size: offset 4096 with size
  // 1000 reads sectors 8 and 9, 1024 bytes, when a sector has 512. last < first catches a sum that
  // wrapped.
  const uint64_t first = offset / kSectorSize, last = (offset + size + kSectorSize - 1) / kSectorSize;
  if (offset % kSectorSize || last > total || last < first) return false;
  out->resize(size_t((last - first) * kSectorSize));
  if (out->empty()) return true;
  return device->ReadSectors(out->data(), first, last - first) != FALSE;
}

// The text from at (within the ring after the header) up to its NUL, at most
// limit bytes, wrapping once at the area's end.
std::string RingText(const std::vector<uint8_t>& area, uint64_t at, uint64_t limit) {
  std::string text;
  uint64_t p = at;
  bool wrapped = false;
  while (text.size() < limit) {
    // In a 4096-byte area, a text of 1000 bytes at 3584 takes 512 bytes up to the end and the
    // other 488 from offset 512, past the header. A second arrival at the end stops the loop.
    if (p >= area.size()) {
      if (wrapped) break;
      wrapped = true;
      p = 512;
    }
    const char c = char(area[size_t(p++)]);
    if (!c) break;
    text += c;
  }
  return text;
}

// A cheap test for "name {" before the costly parse. The check for a nonzero byte is needed
// because strchr also finds the terminating NUL, which would make zero bytes count as name
// characters.
bool LooksLikeGroupStart(const std::vector<uint8_t>& area, size_t at) {
  size_t i = at;
  while (i < area.size() && i - at < 128 &&
         (std::isalnum(area[i]) || (area[i] && std::strchr("_.+-", area[i]) != nullptr)))
    ++i;
  return i > at && i + 2 < area.size() && area[i] == ' ' && area[i + 1] == '{';
}

}  // namespace

// A reflected CRC-32 by table, with no final inversion. The result can thus be passed back as crc
// to go on with a second piece, which the wrapped text below depends on.
uint32_t LvmChecksum(const uint8_t* bytes, size_t size, uint32_t crc) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

bool LvmLabelOfALargerDevice(IStorageDevice* device, const LvmPhysicalVolume& pv) {
  // Compared in whole sectors, so a partial last sector in the label's size does not count as
  // larger.
  return pv.deviceBytes / kSectorSize > device->GetTotalSectors();
}

bool ReadLvmPhysicalVolume(IStorageDevice* device, LvmPhysicalVolume* out) {
  std::vector<uint8_t> head;
  if (device->GetTotalSectors() < 8 || !ReadBytes(device, 0, 4 * kSectorSize, &head)) return false;
  const uint8_t* label = nullptr;
  for (int s = 0; s < 4 && !label; ++s) {
    const uint8_t* p = head.data() + s * kSectorSize;
    // A label must state the number of the sector it lies in, so one copied to another sector is
    // not accepted. The checksum covers the sector from byte 20 on, just behind the stored sum.
    if (std::memcmp(p, "LABELONE", 8) == 0 && Le64(p + 8) == uint64_t(s) && std::memcmp(p + 24, "LVM2 001", 8) == 0 &&
        Le32(p + 16) == LvmChecksum(p + 20, kSectorSize - 20))
      label = p;
  }
  if (!label) return false;
  const uint32_t headerAt = Le32(label + 20);
  if (headerAt < 32 || headerAt + 32 + 8 + 16 > kSectorSize) return false;
  const uint8_t* pv = label + headerAt;
  const uint8_t* end = label + kSectorSize;
  LvmPhysicalVolume v;
  v.uuid.assign(reinterpret_cast<const char*>(pv), 32);
  v.deviceBytes = Le64(pv + 32);
  const uint8_t* p = pv + 40;
  // Data areas, then metadata areas, each list ended by a zero pair.
  std::vector<std::pair<uint64_t, uint64_t>> lists[2];
  for (int list = 0; list < 2; ++list) {
    for (;;) {
      if (p + 16 > end) return false;
      const uint64_t offset = Le64(p), size = Le64(p + 8);
      p += 16;
      if (!offset && !size) break;
      // Pairs beyond the eighth are read but not kept. The walk has to reach the zero pair, or the
      // second list would start in the wrong place.
      if (lists[list].size() < 8) lists[list].push_back({offset, size});
    }
  }
  if (lists[0].empty()) return false;
  v.dataOffset = lists[0][0].first;
  const uint64_t deviceBytes = device->GetTotalSectors() * kSectorSize;
  for (const auto& area : lists[1]) {
    // An area needs at least 1024 bytes, a 512-byte header and as much text. The start is compared
    // first, so that the subtraction cannot wrap.
    if (area.first % kSectorSize || area.second < 1024 || area.second > kMaxAreaBytes || area.first > deviceBytes ||
        area.second > deviceBytes - area.first)
      continue;
    std::vector<uint8_t> bytes;
    if (!ReadBytes(device, area.first, area.second, &bytes)) continue;
    // Cuts off the rounding, since the size of bytes is used as the point where the ring wraps.
    bytes.resize(size_t(area.second));
    const uint8_t* h = bytes.data();
    if (std::memcmp(h + 4, kAreaMagic, 16) != 0 || Le32(h) != LvmChecksum(h + 4, kSectorSize - 4)) {
      v.currentDamaged = true;
      continue;
    }
    // The copy the header names, checked by its own sum.
    bool currentOk = false;
    const uint64_t at = Le64(h + 40), size = Le64(h + 48);
    const uint32_t sum = Le32(h + 56);
    // The text must start behind the header and be no longer than the ring; these limits keep both
    // checksum pieces below inside the buffer.
    if (at >= 512 && at < bytes.size() && size > 0 && size <= bytes.size() - 512) {
      std::string text = RingText(bytes, at, size);
      // A wrapped text is summed in two pieces, the second starting from the first one's result.
      const uint64_t firstPart = std::min<uint64_t>(size, bytes.size() - at);
      uint32_t crc = LvmChecksum(h + at, size_t(firstPart));
      if (firstPart < size) crc = LvmChecksum(h + 512, size_t(size - firstPart), crc);
      LvmVolumeGroup vg;
      if (crc == sum && ReadLvmVolumeGroup(text, &vg)) {
        LvmTextCopy c;
        c.seqno = vg.seqno;
        c.text = text;
        c.current = true;
        v.copies.push_back(c);
        currentOk = true;
      }
    }
    if (!currentOk) v.currentDamaged = true;
    // Older copies left in the ring, each written at a sector boundary.
    for (size_t off = 512; off < bytes.size(); off += 512) {
      // The offset the header names was tried above and is left out whether it passed or not, so a
      // text with a bad sum does not return as an older copy.
      if (off == at || !LooksLikeGroupStart(bytes, off)) continue;
      std::string text = RingText(bytes, off, bytes.size() - 512);
      LvmVolumeGroup vg;
      if (!ReadLvmVolumeGroup(text, &vg)) continue;
      bool seen = false;
      // Metadata areas often hold the same texts, so one equal in both number and content is kept
      // once.
      for (const LvmTextCopy& c : v.copies) seen = seen || (c.seqno == vg.seqno && c.text == text);
      if (seen) continue;
      LvmTextCopy c;
      c.seqno = vg.seqno;
      c.text = text;
      v.copies.push_back(c);
    }
  }
  // The current copy goes first, then the highest seqno; the stable sort leaves equal ones in area
  // order. AssembleLvmVolumes relies on this when it takes the first usable copy.
  std::stable_sort(v.copies.begin(), v.copies.end(), [](const LvmTextCopy& a, const LvmTextCopy& b) {
    return a.current != b.current ? a.current : a.seqno > b.seqno;
  });
  *out = v;
  return true;
}

// Returns the first direct member of that name and does not search deeper. The pointer is valid
// only while items is unchanged.
const LvmValue* LvmValue::Find(const std::string& name) const {
  for (const LvmValue& v : items)
    if (v.key == name) return &v;
  return nullptr;
}

// A member of another kind counts as absent, so a quoted number gives otherwise.
int64_t LvmValue::Number(const std::string& name, int64_t otherwise) const {
  const LvmValue* v = Find(name);
  return v && v->kind == kNumber ? v->number : otherwise;
}

std::string LvmValue::Text(const std::string& name) const {
  const LvmValue* v = Find(name);
  return v && v->kind == kString ? v->text : std::string();
}

namespace {

// Recursive descent over one text, with m_p as the shared position. It refers to the text without
// copying it. The depth limit of 32 bounds the recursion, and m_count bounds the values of the
// whole text, not of one section.
class TextParser {
 public:
  explicit TextParser(const std::string& t) : m_t(t) {}
  bool ParseMembers(LvmValue* section, int depth, bool top) {
    if (depth > 32) return false;
    for (;;) {
      Skip();
      // Running out of text is the proper end at the top level and an error inside a section; a
      // closing brace is the reverse.
      if (m_p >= m_t.size()) return top;
      if (m_t[m_p] == '}') {
        if (top) return false;
        ++m_p;
        return true;
      }
      std::string key;
      if (!Name(&key)) return false;
      Skip();
      if (m_p >= m_t.size()) return false;
      LvmValue v;
      v.key = key;
      if (m_t[m_p] == '{') {
        ++m_p;
        v.kind = LvmValue::kSection;
        if (!ParseMembers(&v, depth + 1, false)) return false;
      } else if (m_t[m_p] == '=') {
        ++m_p;
        if (!Value(&v, depth + 1)) return false;
      } else {
        return false;
      }
      if (++m_count > 100000) return false;
      section->items.push_back(std::move(v));
    }
  }

 private:
  void Skip() {
    while (m_p < m_t.size()) {
      const char c = m_t[m_p];
      if (c == '#') {
        while (m_p < m_t.size() && m_t[m_p] != '\n') ++m_p;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++m_p;
      } else {
        break;
      }
    }
  }
  bool Name(std::string* out) {
    const size_t start = m_p;
    while (m_p < m_t.size() &&
           (std::isalnum(static_cast<unsigned char>(m_t[m_p])) || (m_t[m_p] && std::strchr("_.+-", m_t[m_p]))))
      ++m_p;
    // An empty name means the character cannot start one, so stray punctuation ends the parse.
    if (m_p == start || m_p - start > 256) return false;
    out->assign(m_t, start, m_p - start);
    return true;
  }
  bool Value(LvmValue* v, int depth) {
    if (depth > 32) return false;
    Skip();
    if (m_p >= m_t.size()) return false;
    const char c = m_t[m_p];
    if (c == '"') {
      v->kind = LvmValue::kString;
      ++m_p;
      while (m_p < m_t.size() && m_t[m_p] != '"') {
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // string.
        if (m_t[m_p] == '\\' && m_p + 1 < m_t.size()) ++m_p;
        v->text += m_t[m_p++];
      }
      if (m_p >= m_t.size()) return false;
      ++m_p;
      return true;
    }
    if (c == '[') {
      v->kind = LvmValue::kList;
      ++m_p;
      for (;;) {
        Skip();
        if (m_p >= m_t.size()) return false;
        if (m_t[m_p] == ']') {
          ++m_p;
          return true;
        }
        LvmValue item;
        if (!Value(&item, depth + 1)) return false;
        if (++m_count > 100000) return false;
        v->items.push_back(std::move(item));
        Skip();
        // The comma is optional, so a list with a comma before its closing bracket is accepted as
        // well.
        if (m_p < m_t.size() && m_t[m_p] == ',') ++m_p;
      }
    }
    v->kind = LvmValue::kNumber;
    const size_t start = m_p;
    if (m_p < m_t.size() && m_t[m_p] == '-') ++m_p;
    int64_t n = 0;
    bool any = false;
    while (m_p < m_t.size() && m_t[m_p] >= '0' && m_t[m_p] <= '9') {
      // Guarantees that n * 10 + 9 still fits. The largest number accepted is 9223372036854775799,
      // and since n is not negative, -n cannot overflow either.
      if (n > (INT64_MAX - 9) / 10) return false;
      n = n * 10 + (m_t[m_p++] - '0');
      any = true;
    }
    // A float (LVM writes none in the group) is read as its whole part.
    if (m_p < m_t.size() && m_t[m_p] == '.') {
      ++m_p;
      while (m_p < m_t.size() && m_t[m_p] >= '0' && m_t[m_p] <= '9') ++m_p;
    }
    // Refuses a lone minus sign and any character that starts no value.
    if (!any) return false;
    v->number = m_t[start] == '-' ? -n : n;
    return true;
  }

  const std::string& m_t;
  size_t m_p = 0;
  size_t m_count = 0;
};

bool HasFlag(const LvmValue& lv, const char* key, const char* flag) {
  const LvmValue* list = lv.Find(key);
  if (!list || list->kind != LvmValue::kList) return false;
  for (const LvmValue& v : list->items)
    if (v.kind == LvmValue::kString && v.text == flag) return true;
  return false;
}

// Pairs of (name, extent) or, for RAID, bare names.
void ReadAreas(const LvmValue* list, bool pairs, std::vector<LvmSegment::Area>* out) {
  if (!list || list->kind != LvmValue::kList) return;
  for (size_t i = 0; i < list->items.size() && out->size() < 4096; ++i) {
    const LvmValue& name = list->items[i];
    if (name.kind != LvmValue::kString) continue;
    LvmSegment::Area a;
    a.name = name.text;
    if (pairs && i + 1 < list->items.size() && list->items[i + 1].kind == LvmValue::kNumber) {
      // A negative extent becomes all ones, which is above any peCount, so a stripe with it is
      // treated as missing yet keeps its slot. For a list "pv0", 0, "pv1", 10 the result is pv0 at
      // 0 and pv1 at 10.
      a.extent = list->items[i + 1].number < 0 ? ~0ull : uint64_t(list->items[i + 1].number);
      ++i;
    }
    out->push_back(a);
  }
}

}  // namespace

// root is emptied first, but a failed parse can leave members in it, so it is usable only when the
// result is true.
bool ParseLvmText(const std::string& text, LvmValue* root) {
  root->kind = LvmValue::kSection;
  root->items.clear();
  TextParser parser(text);
  return parser.ParseMembers(root, 0, true);
}

bool ReadLvmVolumeGroup(const std::string& text, LvmVolumeGroup* out) {
  LvmValue root;
  if (!ParseLvmText(text, &root)) return false;
  const LvmValue* group = nullptr;
  // The group is recognized by its contents, since its key is the group's own name. Other
  // top-level values are passed over.
  for (const LvmValue& v : root.items)
    if (v.kind == LvmValue::kSection && v.Find("seqno") && v.Find("physical_volumes")) group = &v;
  if (!group) return false;
  LvmVolumeGroup vg;
  vg.name = group->key;
  vg.uuid = NoDashes(group->Text("id"));
  const int64_t seqno = group->Number("seqno", -1), extent = group->Number("extent_size", 0);
  // The extent size must not be 0, because Builder divides by it.
  if (seqno < 0 || extent <= 0 || extent > (int64_t(1) << 32)) return false;
  vg.seqno = uint64_t(seqno);
  vg.extentSectors = uint64_t(extent);
  for (const LvmValue& pv : group->Find("physical_volumes")->items) {
    if (pv.kind != LvmValue::kSection) continue;
    LvmPvEntry e;
    e.key = pv.key;
    e.uuid = NoDashes(pv.Text("id"));
    const int64_t start = pv.Number("pe_start", -1), count = pv.Number("pe_count", -1);
    // An entry without a valid start or count is left out, and the stripes that name it then find
    // no device.
    if (start < 0 || count < 0) continue;
    e.peStart = uint64_t(start);
    e.peCount = uint64_t(count);
    vg.pvs.push_back(e);
  }
  if (const LvmValue* lvs = group->Find("logical_volumes")) {
    for (const LvmValue& lv : lvs->items) {
      if (lv.kind != LvmValue::kSection) continue;
      LvmLogicalVolume l;
      l.name = lv.key;
      l.visible = HasFlag(lv, "status", "VISIBLE");
      for (const LvmValue& seg : lv.items) {
        // Other members can share this prefix, such as segment_count, but those are numbers and
        // not sections.
        if (seg.kind != LvmValue::kSection || seg.key.compare(0, 7, "segment") != 0) continue;
        LvmSegment s;
        const int64_t start = seg.Number("start_extent", -1), count = seg.Number("extent_count", -1);
        if (start < 0 || count <= 0) continue;
        s.startExtent = uint64_t(start);
        s.extentCount = uint64_t(count);
        s.type = seg.Text("type");
        const int64_t stripe = seg.Number("stripe_size", 0);
        s.stripeSectors = stripe > 0 && stripe <= (int64_t(1) << 24) ? uint64_t(stripe) : 0;
        if (s.type == "striped")
          ReadAreas(seg.Find("stripes"), true, &s.areas);
        else if (s.type == "mirror")
          ReadAreas(seg.Find("mirrors"), true, &s.areas);
        else if (s.type.compare(0, 4, "raid") == 0)
          ReadAreas(seg.Find("raids"), false, &s.areas);
        // Segments of other types are kept without areas, so that Builder can name the type in its
        // reason for not reading the volume.
        if (l.segments.size() < 4096) l.segments.push_back(s);
      }
      if (vg.lvs.size() < 4096) vg.lvs.push_back(l);
    }
  }
  *out = vg;
  // *out is written only on success; every failure above leaves it as it was.
  return true;
}
