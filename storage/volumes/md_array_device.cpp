/*
 * Maps sectors of a Linux md array onto its members and reads them, recomputing lost data when a
 * member is absent or fails. Create checks the geometry against the members and fixes the array
 * size and, for RAID 0, the zones; these do not change afterwards. ReadSectors checks the range
 * and passes the request to the reader for the level, which cuts it at chunk or member boundaries
 * and sends each piece through ReadMember. RAID 1 and 10 answer a failed read from another copy,
 * while the parity levels call Rebuild, which uses the Galois-field tables and the slots from
 * MapStripe.
 */
#include "storage/volumes/md_array_device.h"

#include <algorithm>
#include <cstring>

#include "storage/volumes/md_superblock.h"

namespace {

// Powers of the generator 2 and their logarithms, so a product becomes an addition of logs. The
// power table repeats after 255 entries: two logs add up to at most 508, which indexes it without
// a modulo.
struct GaloisTables {
  uint8_t exp[512];
  uint8_t log[256];
  GaloisTables() {
    uint32_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = uint8_t(x);
      log[x] = uint8_t(i);
      x <<= 1;
      // Reduces by the field polynomial once the value leaves eight bits: 2^7 is 0x80, doubling
      // gives 0x100, and 0x100 ^ 0x11d makes 2^8 equal 0x1d.
      if (x & 0x100) x ^= 0x11d;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    // Zero has no logarithm. The entry only holds a defined value, so code that looks up logs has
    // to handle a zero operand first.
    log[0] = 0;
  }
};

// Built on the first call and shared from then on; the language makes the initialization of a
// local static thread-safe.
const GaloisTables& Tables() {
  static const GaloisTables tables;
  return tables;
}

void XorInto(uint8_t* to, const uint8_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] ^= from[i];
}

// to ^= factor * from, byte by byte.
void MultiplyXorInto(uint8_t* to, const uint8_t* from, size_t n, uint8_t factor) {
  if (factor == 0) return;
  const GaloisTables& t = Tables();
  const uint32_t lf = t.log[factor];
  for (size_t i = 0; i < n; ++i)
    if (from[i]) to[i] ^= t.exp[t.log[from[i]] + lf];
}

// Scales the buffer in place. Zero bytes stay as they are, and a zero factor clears the rest
// without using its meaningless log.
void Multiply(uint8_t* data, size_t n, uint8_t factor) {
  const GaloisTables& t = Tables();
  const uint32_t lf = t.log[factor];
  for (size_t i = 0; i < n; ++i)
    if (data[i]) data[i] = factor ? t.exp[t.log[data[i]] + lf] : 0;
}

// Members' worth of space lost to parity, which is also the number of missing members a parity
// array tolerates.
uint32_t ParityMembers(int32_t level) { return level == kMdRaid6 ? 2 : 1; }

}  // namespace

uint8_t Raid6Multiply(uint8_t a, uint8_t b) {
  if (!a || !b) return 0;
  const GaloisTables& t = Tables();
  return t.exp[t.log[a] + t.log[b]];
}

// The powers repeat with period 255, so 255 gives 1 again just as 0 does.
uint8_t Raid6Power(uint32_t exponent) { return Tables().exp[exponent % 255]; }

// With a = g^n the inverse is g^(255-n): 2 has log 1, and g^254 = 0x8e, which times 2 is 1. For a
// = 1 the index is 255, inside the repeated half of the table. Zero has no inverse and yields 0.
uint8_t Raid6Inverse(uint8_t a) {
  if (!a) return 0;
  const GaloisTables& t = Tables();
  return t.exp[255 - t.log[a]];
}

// Gives the roles of the members in one stripe, with data[i] being the member of the stripe's i-th
// data chunk. On four RAID 5 members, stripe 1 has its parity on member 2 in both left layouts;
// the symmetric one then puts the data on 3, 0, 1 and the asymmetric one on 0, 1, 3.
CMdArrayDevice::StripeMap CMdArrayDevice::MapStripe(int32_t level, uint32_t layout, uint32_t disks, uint64_t stripe) {
  StripeMap m;
  const uint32_t parity = ParityMembers(level);
  const uint32_t dataDisks = disks - parity;
  // RAID 4 keeps its parity on the last member whatever the layout field says.
  if (level == kMdRaid4) layout = kMdParityLast;
  const uint32_t turn = uint32_t(stripe % disks);
  m.data.resize(dataDisks);
  if (level != kMdRaid6) {
    uint32_t pd = 0;
    switch (layout) {
      case kMdLeftAsymmetric:
      case kMdLeftSymmetric: pd = dataDisks - turn; break;
      case kMdRightAsymmetric:
      case kMdRightSymmetric: pd = turn; break;
      case kMdParityFirst: pd = 0; break;
      default: pd = dataDisks; break;
    }
    m.p = int32_t(pd);
    // Symmetric layouts start the data just after the parity and wrap around; the others go in
    // member order and step over the parity member.
    for (uint32_t i = 0; i < dataDisks; ++i) {
      if (layout == kMdLeftSymmetric || layout == kMdRightSymmetric)
        m.data[i] = (pd + 1 + i) % disks;
      else
        m.data[i] = i >= pd ? i + 1 : i;
    }
    // q stays -1 and slot stays empty here, which tells Rebuild that there is no second parity.
    return m;
  }
  uint32_t pd = 0, qd = 0;
  if (layout >= kMdLeftAsymmetric6 && layout <= kMdParityFirst6) {
    // The RAID 5 layouts over all members but the last, which holds Q.
    const uint32_t inner = disks - 1, turn5 = uint32_t(stripe % inner);
    switch (layout) {
      case kMdLeftAsymmetric6:
      case kMdLeftSymmetric6: pd = dataDisks - turn5; break;
      case kMdRightAsymmetric6:
      case kMdRightSymmetric6: pd = turn5; break;
      default: pd = 0; break;
    }
    qd = disks - 1;
    for (uint32_t i = 0; i < dataDisks; ++i)
      m.data[i] = (layout == kMdLeftSymmetric6 || layout == kMdRightSymmetric6) ? (pd + 1 + i) % inner
                                                                                : (i >= pd ? i + 1 : i);
  } else {
    // Here P and Q rotate together over all members, with Q on the member after P. With five
    // members, left layouts put P on 4 and Q on 0 in stripe 0, then P on 3 and Q on 4 in stripe 1.
    switch (layout) {
      case kMdLeftAsymmetric:
      case kMdLeftSymmetric: pd = disks - 1 - turn; break;
      case kMdRightAsymmetric:
      case kMdRightSymmetric: pd = turn; break;
      case kMdParityFirst: pd = 0; break;
      default: pd = dataDisks; break;
    }
    qd = (pd + 1) % disks;
    for (uint32_t i = 0; i < dataDisks; ++i) {
      if (layout == kMdLeftSymmetric || layout == kMdRightSymmetric) {
        m.data[i] = (pd + 2 + i) % disks;
      } else if (layout == kMdParityFirst) {
        m.data[i] = i + 2;
      } else if (layout == kMdParityLast) {
        m.data[i] = i;
      } else if (pd == disks - 1) {
        m.data[i] = i + 1;  // Q wrapped to member 0
      } else {
        // Steps over the adjacent P and Q: with P on 1 and Q on 2 of five members, the data is on
        // 0, 3 and 4.
        m.data[i] = i >= pd ? i + 2 : i;
      }
    }
  }
  m.p = int32_t(pd);
  m.q = int32_t(qd);
  // Q sums the data members in member order from the one after Q, wrapping,
  // which is not the order of the chunks in the asymmetric layouts.
  std::vector<uint8_t> slotOf(disks, 0);
  // Five members, left asymmetric, stripe 2: P is on 2, Q on 3 and the data on 0, 1, 4. Counting
  // starts at member 4, so members 4, 0, 1 get powers 0, 1, 2 and slot becomes 1, 2, 0.
  uint32_t count = 0;
  for (uint32_t k = 0, member = qd == disks - 1 ? 0 : qd + 1; k < disks; ++k, member = (member + 1) % disks)
    if (member != pd && member != qd) slotOf[member] = uint8_t(count++);
  m.slot.resize(dataDisks);
  for (uint32_t i = 0; i < dataDisks; ++i) m.slot[i] = slotOf[m.data[i]];
  return m;
}

namespace {
// The RAID 10 layout word unpacked, plus the distance in sectors between successive far copies on
// the members.
struct Raid10Shape {
  uint32_t nearCopies, farCopies, farSetSize, disks;
  bool offset;
  uint32_t chunkShift;
  uint64_t strideSectors;
};

// Smallest shift that reaches the chunk size; it is exact because Create accepts only powers of
// two for striped levels.
uint32_t Shift(uint32_t chunkSectors) {
  uint32_t s = 0;
  while ((1u << s) < chunkSectors) ++s;
  return s;
}

// Array capacity in chunks. Dividing by the far copies first drops a remainder that cannot hold a
// full set of them. Four members of 100 chunks with two near copies give 100 / 1 * 4 / 2 = 200.
// Both copy counts must be nonzero, which Create checks before it gets here.
uint64_t Raid10ArrayChunks(const MdGeometry& g) {
  const uint32_t nc = g.layout & 0xff, fc = (g.layout >> 8) & 0xff;
  uint64_t size = g.componentSectors >> Shift(g.chunkSectors);
  size /= fc;
  size *= g.raidDisks;
  return size / nc;
}

Raid10Shape Shape(const MdGeometry& g) {
  Raid10Shape s;
  s.nearCopies = g.layout & 0xff;
  s.farCopies = (g.layout >> 8) & 0xff;
  s.offset = (g.layout & 0x10000) != 0;
  s.disks = g.raidDisks;
  switch (g.layout >> 17) {
    case 1: s.farSetSize = g.raidDisks / s.farCopies; break;
    case 2: s.farSetSize = s.farCopies * s.nearCopies; break;
    default: s.farSetSize = g.raidDisks; break;
  }
  // The set size is a divisor in Raid10Copies, so it must not be zero; it falls to zero when there
  // are more far copies than members.
  if (s.farSetSize == 0) s.farSetSize = g.raidDisks;
  s.chunkShift = Shift(g.chunkSectors);
  const uint64_t copies = uint64_t(s.nearCopies) * s.farCopies;
  // Chunks used on each member, rounded up. Four members of 100 chunks with two far copies hold
  // 200 array chunks, so 100 are used and the second copies start 50 chunks further on. In the
  // offset layout they start only one chunk further.
  uint64_t used = (Raid10ArrayChunks(g) * copies + g.raidDisks - 1) / g.raidDisks;
  s.strideSectors = s.offset ? (uint64_t(1) << s.chunkShift) : ((used / s.farCopies) << s.chunkShift);
  return s;
}
}  // namespace

uint64_t CMdArrayDevice::Raid10ArraySectors(const MdGeometry& g) {
  return Raid10ArrayChunks(g) << Shift(g.chunkSectors);
}

// Lists the copies of one sector, each near copy followed by its far copies; ReadRaid10 tries them
// in this order. With three members and two near copies, array chunk 1 becomes position 2: its
// first copy is on member 2 in row 0, and the second wraps to member 0 in row 1.
std::vector<CMdArrayDevice::Copy> CMdArrayDevice::Raid10Copies(const MdGeometry& g, uint64_t arraySector) {
  const Raid10Shape s = Shape(g);
  std::vector<Copy> copies;
  const uint64_t mask = (uint64_t(1) << s.chunkShift) - 1;
  uint64_t chunk = (arraySector >> s.chunkShift) * s.nearCopies;
  uint64_t sector = arraySector & mask;
  uint64_t stripe = chunk / s.disks;
  uint32_t dev = uint32_t(chunk % s.disks);
  // In the offset layout each stripe is followed directly by its shifted copies, so it takes up
  // farCopies rows.
  if (s.offset) stripe *= s.farCopies;
  sector += stripe << s.chunkShift;
  // When the set size does not divide the member count, the last set takes in the remainder: five
  // members in sets of two form 0-1 and 2-4.
  const uint32_t lastFarSetStart = (s.disks / s.farSetSize - 1) * s.farSetSize;
  const uint32_t lastFarSetSize = s.farSetSize + s.disks % s.farSetSize;
  for (uint32_t n = 0; n < s.nearCopies; ++n) {
    uint32_t d = dev;
    uint64_t at = sector;
    copies.push_back({d, at});
    for (uint32_t f = 1; f < s.farCopies; ++f) {
      const uint32_t set = d / s.farSetSize;
      d += s.nearCopies;
      // Far copies rotate inside their own set. In the 0-1 and 2-4 example with one near copy,
      // member 1 steps to 2, which is not past the start of the last set, and so wraps to 0;
      // member 4 steps to 5 and wraps to 2.
      if ((s.disks % s.farSetSize) && d > lastFarSetStart) {
        d -= lastFarSetStart;
        d %= lastFarSetSize;
        d += lastFarSetStart;
      } else {
        d %= s.farSetSize;
        d += s.farSetSize * set;
      }
      at += s.strideSectors;
      copies.push_back({d, at});
    }
    if (++dev >= s.disks) {
      dev = 0;
      sector += mask + 1;
    }
  }
  return copies;
}

CMdArrayDevice::CMdArrayDevice(const MdGeometry& g, std::vector<MdMemberSlot> slots)
    : m_geometry(g), m_slots(std::move(slots)) {}

// Checks run before any size is computed, because a zero chunk size or copy count would become a
// divisor. The caller owns the returned object.
CMdArrayDevice* CMdArrayDevice::Create(const MdGeometry& g0, std::vector<MdMemberSlot> slots, bool anyMissing) {
  MdGeometry g = g0;
  if (g.raidDisks == 0 || slots.size() != g.raidDisks) return nullptr;
  const bool striped = g.level != kMdLinear && g.level != kMdRaid1;
  if (striped && (g.chunkSectors < 8 || (g.chunkSectors & (g.chunkSectors - 1)))) return nullptr;
  uint32_t missing = 0;
  for (MdMemberSlot& s : slots) {
    // A member whose data area runs past the end of its device counts as missing. Subtracting
    // instead of adding keeps large offsets from wrapping around.
    if (s.device &&
        (s.dataOffset > s.device->GetTotalSectors() || s.dataSectors > s.device->GetTotalSectors() - s.dataOffset))
      s.device.reset();
    if (!s.device) ++missing;
  }
  if (anyMissing) missing = 0;
  std::unique_ptr<CMdArrayDevice> d(new CMdArrayDevice(g, std::move(slots)));
  std::vector<MdMemberSlot>& m = d->m_slots;
  auto rounded = [&](uint64_t sectors) {
    return g.chunkSectors ? sectors / g.chunkSectors * g.chunkSectors : sectors;
  };
  switch (g.level) {
    case kMdLinear:
      if (missing) return nullptr;
      for (const MdMemberSlot& s : m) d->m_total += rounded(s.dataSectors);
      break;
    case kMdRaid0: {
      if (missing) return nullptr;
      uint64_t previous = 0, arrayStart = 0;
      // Each pass makes one zone from the members that still have space beyond the previous
      // boundary, ending at the smallest of their sizes. Members of 10, 10 and 25 chunks give a
      // zone of 30 chunks over all three, then one of 15 on the last member starting at its chunk
      // 10.
      for (;;) {
        uint64_t next = ~uint64_t(0);
        for (const MdMemberSlot& s : m)
          if (rounded(s.dataSectors) > previous) next = std::min(next, rounded(s.dataSectors));
        if (next == ~uint64_t(0)) break;
        Zone z;
        for (uint32_t i = 0; i < m.size(); ++i)
          if (rounded(m[i].dataSectors) > previous) z.members.push_back(i);
        z.arrayStart = arrayStart;
        z.memberStart = previous;
        z.sectors = (next - previous) * z.members.size();
        arrayStart += z.sectors;
        previous = next;
        d->m_zones.push_back(z);
      }
      d->m_total = arrayStart;
      break;
    }
    case kMdRaid1:
      if (missing == g.raidDisks) return nullptr;
      d->m_total = g.componentSectors;
      break;
    case kMdRaid4:
    case kMdRaid5:
    case kMdRaid6:
      if (missing > ParityMembers(g.level)) return nullptr;
      // Only whole chunks take part in stripes: with 128-sector chunks, 1000 sectors count as 896,
      // and four RAID 5 members give 2688.
      d->m_geometry.componentSectors = rounded(g.componentSectors);
      d->m_total = d->m_geometry.componentSectors * (g.raidDisks - ParityMembers(g.level));
      break;
    case kMdRaid10: {
      const uint32_t nc = g.layout & 0xff, fc = (g.layout >> 8) & 0xff;
      // Each copy needs a member of its own, and the zero tests protect the divisions in
      // Raid10ArraySectors and Shape.
      if (nc == 0 || fc == 0 || uint64_t(nc) * fc > g.raidDisks) return nullptr;
      d->m_total = Raid10ArraySectors(g);
      // Every chunk needs one copy on a present member: checked on the first
      // stripes, which meet every member in every copy position.
      const uint64_t probe = std::min<uint64_t>(d->m_total, uint64_t(g.chunkSectors) * g.raidDisks * 2);
      for (uint64_t s = 0; s < probe; s += g.chunkSectors) {
        bool any = false;
        for (const Copy& c : Raid10Copies(g, s)) any = any || (c.member < m.size() && m[c.member].device);
        if (!any && !anyMissing) return nullptr;
      }
      break;
    }
    default: return nullptr;
  }
  // Every member must hold what the geometry asks of it.
  if (g.level == kMdRaid1 || g.level == kMdRaid4 || g.level == kMdRaid5 || g.level == kMdRaid6 ||
      g.level == kMdRaid10) {
    // Linear and RAID 0 are left out of this check because they use each member's own size.
    for (MdMemberSlot& s : m)
      if (s.device && s.dataSectors < g.componentSectors) return nullptr;
  }
  if (d->m_total == 0) return nullptr;
  return d.release();
}

uint32_t CMdArrayDevice::MissingMembers() const {
  uint32_t n = 0;
  for (const MdMemberSlot& s : m_slots) n += s.device ? 0 : 1;
  return n;
}

// The only way to the members' devices. A missing member, a range outside its data area and a
// device error all come back as false, so callers turn to a copy or parity in the same way for
// each.
bool CMdArrayDevice::ReadMember(uint32_t member, uint64_t sector, uint64_t count, uint8_t* out) {
  if (member >= m_slots.size()) return false;
  MdMemberSlot& s = m_slots[member];
  if (!s.device || sector > s.dataSectors || count > s.dataSectors - sector) return false;
  return s.device->ReadSectors(out, s.dataOffset + sector, count) != FALSE;
}

// After a failure the buffer may already hold part of the data.
BOOL CMdArrayDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first > m_total || count > m_total - first) return FALSE;
  if (count == 0) return TRUE;
  bool ok = false;
  switch (m_geometry.level) {
    case kMdLinear: ok = ReadLinear(buffer, first, count); break;
    case kMdRaid0: ok = ReadRaid0(buffer, first, count); break;
    case kMdRaid1: ok = ReadRaid1(buffer, first, count); break;
    case kMdRaid10: ok = ReadRaid10(buffer, first, count); break;
    default: ok = ReadParity(buffer, first, count); break;
  }
  return ok ? TRUE : FALSE;
}

bool CMdArrayDevice::ReadLinear(uint8_t* out, uint64_t first, uint64_t count) {
  uint64_t start = 0;
  for (uint32_t i = 0; i < m_slots.size() && count; ++i) {
    // Must round as Create did when it summed the total, or the member boundaries would shift.
    const uint64_t size = m_geometry.chunkSectors
                              ? m_slots[i].dataSectors / m_geometry.chunkSectors * m_geometry.chunkSectors
                              : m_slots[i].dataSectors;
    if (first < start + size) {
      // Splits at the member's end: with members of 1000 and 500 sectors and no chunk size, 20
      // sectors from 990 become 10 from the first and 10 from the second.
      const uint64_t n = std::min(count, start + size - first);
      if (!ReadMember(i, first - start, n, out)) return false;
      out += n * kSectorSize;
      first += n;
      count -= n;
    }
    start += size;
  }
  return count == 0;
}

bool CMdArrayDevice::ReadRaid0(uint8_t* out, uint64_t first, uint64_t count) {
  const uint64_t chunk = m_geometry.chunkSectors;
  while (count) {
    const Zone* zone = nullptr;
    for (const Zone& z : m_zones)
      if (first >= z.arrayStart && first - z.arrayStart < z.sectors) zone = &z;
    if (!zone) return false;
    const uint64_t inZone = first - zone->arrayStart;
    const uint64_t nb = zone->members.size();
    // Zones consist of whole chunks, so the offset in the array's chunk is also the offset in the
    // zone's, and a piece that ends with its chunk cannot cross into the next zone.
    const uint64_t offset = first % chunk;
    // The original layout picks the member from the array sector, the
    // alternative one from the sector within the zone.
    const uint64_t pick = m_geometry.layout == 2 ? inZone : first;
    // The two layouts differ in later zones: with one member of 10 chunks and three of 20, the
    // second zone starts at array chunk 40, where the original picks index 40 % 3 = 1 and the
    // alternative index 0.
    const uint32_t member = zone->members[size_t((pick / chunk) % nb)];
    const uint64_t memberSector = zone->memberStart + inZone / (nb * chunk) * chunk + offset;
    const uint64_t n = std::min(count, chunk - offset);
    if (!ReadMember(member, memberSector, n, out)) return false;
    out += n * kSectorSize;
    first += n;
    count -= n;
  }
  return true;
}

bool CMdArrayDevice::ReadRaid1(uint8_t* out, uint64_t first, uint64_t count) {
  for (uint32_t i = 0; i < m_slots.size(); ++i)
    if (ReadMember(i, first, count, out)) return true;
  // No member reads it all: piece by piece from any that reads the piece.
  const uint64_t piece = 128;
  // Members with unreadable spots in different places can still answer together, since each piece
  // may come from another member.
  for (uint64_t done = 0; done < count; done += piece) {
    const uint64_t n = std::min(piece, count - done);
    bool ok = false;
    for (uint32_t i = 0; i < m_slots.size() && !ok; ++i)
      ok = ReadMember(i, first + done, n, out + done * kSectorSize);
    if (!ok) return false;
  }
  return true;
}

bool CMdArrayDevice::ReadRaid10(uint8_t* out, uint64_t first, uint64_t count) {
  const uint64_t chunk = m_geometry.chunkSectors;
  while (count) {
    // Stops at the chunk's end, because the next chunk has its own set of copies.
    const uint64_t n = std::min(count, chunk - first % chunk);
    bool ok = false;
    for (const Copy& c : Raid10Copies(m_geometry, first))
      if (!ok) ok = ReadMember(c.member, c.sector, n, out);
    if (!ok) return false;
    out += n * kSectorSize;
    first += n;
    count -= n;
  }
  return true;
}

// Four RAID 5 members, left symmetric, 128-sector chunks, sector 700: chunk 5, offset 60, so
// stripe 1 and data index 2. MapStripe gives 3, 0, 1 for the stripe, so the read goes to member 1
// at sector 128 + 60 = 188.
bool CMdArrayDevice::ReadParity(uint8_t* out, uint64_t first, uint64_t count) {
  const uint64_t chunk = m_geometry.chunkSectors;
  const uint32_t dataDisks = m_geometry.raidDisks - ParityMembers(m_geometry.level);
  while (count) {
    const uint64_t chunkNumber = first / chunk, offset = first % chunk;
    const uint64_t stripe = chunkNumber / dataDisks;
    const uint32_t index = uint32_t(chunkNumber % dataDisks);
    const StripeMap map = MapStripe(m_geometry.level, m_geometry.layout, m_geometry.raidDisks, stripe);
    const uint64_t n = std::min(count, chunk - offset);
    const uint64_t memberSector = stripe * chunk + offset;
    if (!ReadMember(map.data[index], memberSector, n, out) && !Rebuild(map, index, memberSector, n, out))
      return false;
    out += n * kSectorSize;
    first += n;
    count -= n;
  }
  return true;
}

// Recomputes data chunk want from the same sectors of the other members. The wanted chunk counts
// as lost without another read, and other data members that fail join it, so lost is in ascending
// order and includes want. The buffers for P and Q double as accumulators.
bool CMdArrayDevice::Rebuild(const StripeMap& map, uint32_t want, uint64_t sector, uint64_t count, uint8_t* out) {
  const size_t bytes = size_t(count) * kSectorSize;
  const uint32_t dataDisks = uint32_t(map.data.size());
  std::vector<std::vector<uint8_t>> data(dataDisks);
  std::vector<uint32_t> lost;
  for (uint32_t i = 0; i < dataDisks; ++i) {
    data[i].resize(bytes);
    if (i == want || !ReadMember(map.data[i], sector, count, data[i].data())) lost.push_back(i);
  }
  std::vector<uint8_t> p(bytes), q;
  const bool haveP = ReadMember(uint32_t(map.p), sector, count, p.data());
  bool haveQ = false;
  if (map.q >= 0) {
    q.resize(bytes);
    haveQ = ReadMember(uint32_t(map.q), sector, count, q.data());
  }
  // P is the XOR of all data chunks, so removing the ones that were read leaves the wanted one.
  if (lost.size() == 1 && haveP) {
    for (uint32_t i = 0; i < dataDisks; ++i)
      if (i != want) XorInto(p.data(), data[i].data(), bytes);
    std::memcpy(out, p.data(), bytes);
    return true;
  }
  if (lost.size() == 1 && haveQ) {
    // Q ^ (the syndrome of the others) = g^want * D_want.
    for (uint32_t i = 0; i < dataDisks; ++i)
      if (i != want) MultiplyXorInto(q.data(), data[i].data(), bytes, Raid6Power(map.slot[i]));
    Multiply(q.data(), bytes, Raid6Inverse(Raid6Power(map.slot[want])));
    std::memcpy(out, q.data(), bytes);
    return true;
  }
  if (lost.size() == 2 && haveP && haveQ) {
    const uint32_t x = lost[0], y = lost[1];
    for (uint32_t i = 0; i < dataDisks; ++i) {
      if (i == x || i == y) continue;
      XorInto(p.data(), data[i].data(), bytes);
      MultiplyXorInto(q.data(), data[i].data(), bytes, Raid6Power(map.slot[i]));
    }
    // p = Dx ^ Dy, q = g^x Dx ^ g^y Dy: Dx = (q ^ g^y p) / (g^x ^ g^y).
    const uint8_t gy = Raid6Power(map.slot[y]);
    // The two slots differ, so their powers differ and the divisor is not zero. With powers 1 and
    // 2, Dx = 5 and Dy = 7: p = 2, q = 0x0b, q ^ 2p = 0x0f, and dividing by 3 gives 5 again.
    const uint8_t divisor = Raid6Inverse(uint8_t(Raid6Power(map.slot[x]) ^ gy));
    std::vector<uint8_t> dx(q);
    MultiplyXorInto(dx.data(), p.data(), bytes, gy);
    Multiply(dx.data(), bytes, divisor);
    if (want == x) {
      std::memcpy(out, dx.data(), bytes);
    } else {
      // With Dx known, p ^ Dx leaves Dy.
      XorInto(p.data(), dx.data(), bytes);
      std::memcpy(out, p.data(), bytes);
    }
    return true;
  }
  return false;
}
