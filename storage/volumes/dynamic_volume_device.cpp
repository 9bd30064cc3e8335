/*
 * Turns reads of volume sectors into reads of member disks for five layouts. The builders check
 * the member list and refuse with null, and the constructors then copy the members, so the
 * caller's list is not needed afterwards. Each ReadSectors first calls BeginRead, which zeroes the
 * buffer and clips the request, then walks the rest piece by piece, turning a volume position into
 * a member and a sector on its disk. A mirror holds no members itself but owns one device per plex
 * and reads through those.
 */
#include "storage/volumes/dynamic_volume_device.h"

#include <cstring>

#include "storage/partition_table.h"

namespace {

size_t PresentCount(const DynamicMemberList& m) {
  size_t n = 0;
  for (const DYNAMIC_MEMBER_EXTENT* e : m)
    if (e->pDisk) ++n;
  return n;
}

// Striped and RAID-5 reads take the member at position "column": only a list
// whose columns are exactly 0 to k - 1, and as many as the component says,
// maps every chunk to its own member.
bool ColumnsInOrder(const DynamicMemberList& m, uint64_t columns) {
  // A count of 0 from the component means no check against it. Columns 0, 2, 3 are refused at the
  // second entry, where 1 is expected: reading by position would take column 2's data for column
  // 1's.
  if (columns != 0 && columns != m.size()) return false;
  uint32_t expected = 0;
  for (const DYNAMIC_MEMBER_EXTENT* e : m)
    if (e->nColumnIndex != expected++) return false;
  return true;
}

// The member-relative range [first, first + count) inside the member's extent.
bool InsideMember(const DYNAMIC_MEMBER_EXTENT& e, uint64_t first, uint64_t count) {
  // Written with subtractions so that large values from the database cannot wrap around. With
  // offset 0 and size 1000, first 896 and count 128 fail, because only 104 sectors are left.
  return first >= e.llVolumeOffset && first - e.llVolumeOffset <= e.llSize &&
         count <= e.llSize - (first - e.llVolumeOffset);
}

}  // namespace

// Two missing disks both have a null pointer, so the identifier is what tells them apart.
BOOL IsSameMemberExtent(const DYNAMIC_MEMBER_EXTENT& a, const DYNAMIC_MEMBER_EXTENT& b) {
  return a.llSize == b.llSize && a.llStart == b.llStart && a.llVolumeOffset == b.llVolumeOffset &&
         a.pDisk == b.pDisk && std::strcmp(a.szDiskId, b.szDiskId) == 0;
}

CDynamicVolumeDevice::CDynamicVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& descriptor,
                                           const DynamicMemberList& members)
    : m_descriptor(descriptor), m_code(code) {
  for (const DYNAMIC_MEMBER_EXTENT* e : members) m_members.push_back(*e);
}

// The pointers lead into this device's own vector and are valid only while the device exists.
void CDynamicVolumeDevice::GetMembers(DynamicMemberList* list) {
  for (DYNAMIC_MEMBER_EXTENT& e : m_members) list->push_back(&e);
}

BOOL CDynamicVolumeDevice::IsSameVolume(IDynamicDevice* other) {
  if (!other || other->GetVolumeType() != GetVolumeType()) return FALSE;
  DynamicMemberList mine, theirs;
  GetMembers(&mine);
  other->GetMembers(&theirs);
  for (const DYNAMIC_MEMBER_EXTENT* a : mine) {
    bool found = false;
    for (const DYNAMIC_MEMBER_EXTENT* b : theirs)
      if (IsSameMemberExtent(*a, *b)) {
        found = true;
        break;
      }
    if (!found) return FALSE;
  }
  return TRUE;
}

char CDynamicVolumeDevice::GetDriveLetter() {
  return GetDynamicVolumeDriveLetter(m_descriptor.szDiskGroupName, m_descriptor.szVolumeName);
}

bool CDynamicVolumeDevice::BeginRead(uint8_t* buffer, uint64_t first, uint64_t count, uint64_t* n) {
  const uint64_t size = m_descriptor.llSize;
  if (count > 0xFFFFFFFFu / kSectorSize) return false;  // one request's bytes fit in 32 bits
  // Comes after the size limit, which bounds the bytes written, and before the range check, so a
  // request outside the volume still leaves zeros. With size 1000, first 990 and count 20, n
  // becomes 10 and the last 10 sectors stay zero.
  std::memset(buffer, 0, size_t(count) * kSectorSize);
  if (first >= size || count > size) return false;
  *n = count < size - first ? count : size - first;
  return true;
}

// ---- simple

BOOL CSimpleVolumeDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  uint64_t n = 0;
  if (!BeginRead(buffer, first, count, &n)) return FALSE;
  // The builder only counts present members, so the one at position 0 may still lack its disk.
  if (m_members.empty() || !m_members[0].pDisk) return FALSE;
  return m_members[0].pDisk->ReadSectors(buffer, m_members[0].llStart + first, n) ? TRUE : FALSE;
}

// ---- spanned

BOOL CSpannedVolumeDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  uint64_t n = 0;
  if (!BeginRead(buffer, first, count, &n)) return FALSE;
  uint64_t p = first, r = n;
  // One pass is enough only because the members ascend by volume offset. With members of 100 and
  // 50 sectors, a read of 20 from sector 90 takes 10 from the first, moves p to 100 and takes 10
  // from the second. In a gap no member accepts p, so r stays above zero and the result is FALSE.
  for (const DYNAMIC_MEMBER_EXTENT& e : m_members) {
    if (r == 0) break;
    if (p < e.llVolumeOffset || p - e.llVolumeOffset >= e.llSize) continue;
    uint64_t k = e.llSize - (p - e.llVolumeOffset);
    if (k > r) k = r;
    if (e.pDisk) e.pDisk->ReadSectors(buffer + size_t(p - first) * kSectorSize, e.llStart + (p - e.llVolumeOffset), k);
    p += k;
    r -= k;
  }
  return r == 0 ? TRUE : FALSE;
}

// ---- striped

BOOL CStripedVolumeDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  uint64_t n = 0;
  if (!BeginRead(buffer, first, count, &n)) return FALSE;
  if (m_members.empty()) return FALSE;
  const uint64_t S = kStripeSize, k = m_members.size();
  uint64_t p = first, remaining = n;
  uint8_t* out = buffer;
  while (remaining > 0) {
    // With 3 members and p = 500, a row holds 384 sectors: row 1, column 0, offset 116. At most 12
    // sectors are read before the next column, starting at member sector 128 + 116 = 244.
    uint64_t row = p / (S * k), column = (p / S) % k, o = p % S;
    uint64_t c = S - o < remaining ? S - o : remaining;
    const DYNAMIC_MEMBER_EXTENT& e = m_members[size_t(column)];
    uint64_t at = row * S + o;  // in the member's part of the volume
    // Never past the member's extent into whatever follows it on the disk.
    if (!InsideMember(e, at, c)) return FALSE;
    if (e.pDisk) e.pDisk->ReadSectors(out, e.llStart + at - e.llVolumeOffset, c);
    p += c;
    out += size_t(c) * kSectorSize;
    remaining -= c;
  }
  return TRUE;
}

// ---- mirror

CMirrorVolumeDevice::CMirrorVolumeDevice(const DYNAMIC_VOLUME_DESCRIPTOR& descriptor, IDynamicDevice* first,
                                         IDynamicDevice* second)
    : CDynamicVolumeDevice(DYNAMIC_MIRROR, descriptor, DynamicMemberList()) {
  // The base got an empty member list, so code that needs the members must go through GetMembers,
  // which asks the plexes.
  if (first) m_plexes.push_back(first);
  if (second) m_plexes.push_back(second);
}

CMirrorVolumeDevice::~CMirrorVolumeDevice() {
  for (IDynamicDevice* p : m_plexes) delete p;
}

void CMirrorVolumeDevice::GetMembers(DynamicMemberList* list) {
  for (IDynamicDevice* p : m_plexes) p->GetMembers(list);
}

// The base version calls the virtual GetMembers on both sides, so the plexes' members are what
// gets compared.
BOOL CMirrorVolumeDevice::IsSameVolume(IDynamicDevice* other) { return CDynamicVolumeDevice::IsSameVolume(other); }

bool CMirrorVolumeDevice::ReadFromAnyPlex(uint8_t* buffer, uint64_t first, uint64_t count) {
  for (IDynamicDevice* p : m_plexes)
    if (p->ReadSectors(buffer, first, count)) return true;
  return false;
}

BOOL CMirrorVolumeDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  uint64_t n = 0;
  if (!BeginRead(buffer, first, count, &n)) return FALSE;
  uint64_t p = first, remaining = n;
  uint8_t* out = buffer;
  while (remaining > 0) {
    uint64_t m = remaining < kChunkSize ? remaining : kChunkSize;
    if (!ReadFromAnyPlex(out, p, m)) {
      // Retrying by sector saves more than either plex could give alone: if one fails at sector 5
      // and the other at sector 40, both fail the chunk, yet each supplies the sector the other
      // lacks.
      for (uint64_t s = 0; s < m; ++s) {
        uint8_t* sector = out + size_t(s) * kSectorSize;
        // Zeroed again because a failed read may have left something in the buffer.
        if (!ReadFromAnyPlex(sector, p + s, 1)) std::memset(sector, 0, kSectorSize);
      }
    }
    p += m;
    out += size_t(m) * kSectorSize;
    remaining -= m;
  }
  return TRUE;
}

// ---- RAID-5

bool CRaid5VolumeDevice::ReadMemberChunk(size_t member, uint64_t row, uint64_t offset, uint64_t count, uint8_t* out) {
  const DYNAMIC_MEMBER_EXTENT& e = m_members[member];
  if (!e.pDisk) return false;
  uint64_t at = row * kStripeSize + offset;
  if (!InsideMember(e, at, count)) return false;
  return e.pDisk->ReadSectors(out, e.llStart + at - e.llVolumeOffset, count) != FALSE;
}

// The chunks of a row, parity included, XOR to zero, so any one equals the XOR of the others: with
// data 5 and 3 the parity is 6, and 5 ^ 6 gives back 3. One more unreadable member makes this
// impossible, hence the early false.
bool CRaid5VolumeDevice::RebuildChunk(size_t member, uint64_t row, uint64_t offset, uint64_t count, uint8_t* out) {
  // One accumulator and one read buffer, however many members the database names.
  const size_t bytes = size_t(count) * kSectorSize;
  std::vector<uint8_t> piece(bytes);
  std::memset(out, 0, bytes);
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (i == member) continue;
    if (!ReadMemberChunk(i, row, offset, count, piece.data())) return false;
    for (size_t b = 0; b < bytes; b += 8) {  // sectors are whole 8-byte words
      uint64_t x, y;
      // Copying through memcpy avoids relying on the alignment of the caller's buffer.
      std::memcpy(&x, out + b, 8);
      std::memcpy(&y, piece.data() + b, 8);
      x ^= y;
      std::memcpy(out + b, &x, 8);
    }
  }
  return true;
}

BOOL CRaid5VolumeDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  uint64_t n = 0;
  if (!BeginRead(buffer, first, count, &n)) return FALSE;
  if (m_members.size() < 2) return FALSE;
  const uint64_t S = kStripeSize, k = m_members.size();
  uint64_t p = first, remaining = n;
  uint8_t* out = buffer;
  while (remaining > 0) {
    // Each row has k - 1 data chunks, and the first one moves back a member per row, just after
    // the parity. With 4 members and p = 1000: r = 2, t = 1, o = 104, so m = (4 - 2 + 1) % 4 = 3.
    // In that row the data lies on members 2, 3, 0 and the parity on member 1.
    uint64_t r = p / (S * (k - 1)), t = (p / S) % (k - 1), o = p % S;
    uint64_t c = S - o < remaining ? S - o : remaining;
    size_t m = size_t((k - (r % k) + t) % k);
    // The rebuild starts by zeroing out, so remains of the failed direct read do not mix into the
    // XOR.
    if (!ReadMemberChunk(m, r, o, c, out) && !RebuildChunk(m, r, o, c, out)) return FALSE;
    p += c;
    out += size_t(c) * kSectorSize;
    remaining -= c;
  }
  return TRUE;
}

// ---- builders

IDynamicDevice* BuildSimpleVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m) {
  if (PresentCount(m) != 1) return nullptr;
  return new CSimpleVolumeDevice(code, d, m);
}

IDynamicDevice* BuildSpannedVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m) {
  if (PresentCount(m) == 0) return nullptr;
  return new CSpannedVolumeDevice(code, d, m);
}

IDynamicDevice* BuildStripedVolumeDevice(uint32_t code, const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m,
                                         uint64_t columns) {
  if (PresentCount(m) == 0 || !ColumnsInOrder(m, columns)) return nullptr;
  return new CStripedVolumeDevice(code, d, m);
}

IDynamicDevice* BuildMirrorVolumeDevice(const DYNAMIC_VOLUME_DESCRIPTOR& d, IDynamicDevice* first,
                                        IDynamicDevice* second) {
  // Refuses only when there is no plex to own, so a null result leaves nothing for the caller to
  // delete.
  if (!first && !second) return nullptr;
  return new CMirrorVolumeDevice(d, first, second);
}

IDynamicDevice* BuildRaid5VolumeDevice(const DYNAMIC_VOLUME_DESCRIPTOR& d, const DynamicMemberList& m,
                                       uint64_t columns) {
  // With fewer than two members there is no data column (and the row division would be by zero).
  if (m.size() < 2) return nullptr;
  size_t present = PresentCount(m);
  // Parity replaces one chunk per row, so of 4 members at least 3 must be present. The size check
  // above keeps the subtraction from wrapping.
  if (present != m.size() && present != m.size() - 1) return nullptr;
  if (!ColumnsInOrder(m, columns)) return nullptr;
  return new CRaid5VolumeDevice(DYNAMIC_RAID5, d, m);
}
