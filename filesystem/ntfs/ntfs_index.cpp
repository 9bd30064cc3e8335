/*
 * Judges raw bytes as NTFS index buffers, index root attributes or log pages, and reads parent
 * folder references out of index entries. ValidateIndxRecord chains the buffer checks: the header
 * first, then the entry walk between applying the fixups and undoing them. The functions share no
 * state. Offsets taken from the bytes are added in 64 bits, so a huge value fails a bound check
 * instead of wrapping.
 */
#include "filesystem/ntfs/ntfs_index.h"

#include <cstring>

#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_record.h"

using ntfs::Rd16;
using ntfs::Rd32;
using ntfs::Rd64;

namespace {
const int kEntryKeyEnd = 81;  // through the key's name-length byte
}

bool IsIndxRecord(const uint8_t* r) { return r && std::memcmp(r, "INDX", 4) == 0; }

bool CheckIndxRecordHeader(const uint8_t* r, int length) {
  if (!IsIndxRecord(r) || length < 40) return false;
  uint32_t first = Rd32(r + 24), inUse = Rd32(r + 28), alloc = Rd32(r + 32);
  if (alloc > static_cast<uint32_t>(length)) return false;
  if (inUse > alloc) return false;
  unsigned count = Rd16(r + 6), usaOff = Rd16(r + 4);
  if (count > 16) return false;
  if (count == 0) return false;  // count - 1 must name the sectors of the buffer
  if (count - 1 > static_cast<unsigned>(length) / 512) return false;
  // The first word of the update sequence array is the number itself, so count - 1 sectors are
  // covered. With first 40 and alloc 4072 the sum is 4112, and 4112 / 512 = 8 demands a count of
  // 9.
  if (static_cast<uint16_t>(count - 1) != static_cast<uint16_t>((static_cast<uint64_t>(alloc) + first) / 512))
    return false;
  if (usaOff < 40 || usaOff > 256) return false;
  return true;
}

bool IsIndexEntrySizeSane(const uint8_t* e) { return e && Rd64(e + 56) >= Rd64(e + 64); }

// Needs the fixups applied, or entries that cross a sector end are read with the sequence number
// in them. Reaching the end, a zero entry length and the end flag (2) all pass, so a buffer
// without entries does too.
bool CheckIndxEntries(const uint8_t* r, int length) {
  if (!r || length < 40) return false;
  uint64_t pos = 24ULL + Rd32(r + 24);
  uint64_t end = 24ULL + Rd32(r + 28);
  if (end > static_cast<uint64_t>(length)) end = static_cast<uint64_t>(length);
  bool haveFirst = false;
  uint64_t firstParent = 0;
  // Bounded: every step advances by at least one byte.
  while (pos < end) {
    if (pos + 16 > static_cast<uint64_t>(length)) return false;
    const uint8_t* e = r + pos;
    uint16_t len = Rd16(e + 8), flags = Rd16(e + 12);
    if (flags & 2) return true;
    if (len == 0) return true;
    if (!haveFirst) {
      // The first entry's parent is the folder this buffer belongs to.
      if (pos + 24 > static_cast<uint64_t>(length)) return false;
      firstParent = Rd64(e + 16);
      haveFirst = true;
    }
    // Entries with flags of exactly 1 skip these tests, though one that comes first still sets
    // firstParent. The parent is compared in all 64 bits, sequence number included.
    if (flags != 1) {
      if (pos + kEntryKeyEnd > static_cast<uint64_t>(length)) return false;
      if (!IsIndexEntrySizeSane(e)) return false;
      if (Rd64(e + 16) != firstParent) return false;
    }
    pos += len;
  }
  return true;
}

bool ValidateIndxRecord(uint8_t* r, int length) {
  if (!CheckIndxRecordHeader(r, length)) return false;
  if (!ApplyNtfsFixups(r, length)) return false;
  bool ok = CheckIndxEntries(r, length);
  UndoNtfsFixups(r, length);
  return ok;
}

uint64_t GetIndxRecordVcn(const uint8_t* r) { return r ? Rd64(r + 16) : 0; }
uint64_t GetIndxRecordLsn(const uint8_t* r) { return r ? Rd64(r + 8) : 0; }

uint32_t GetIndxFirstEntryParent(const uint8_t* r, int length) {
  if (!r || length < 40) return 0;
  uint64_t pos = 24ULL + Rd32(r + 24);
  if (pos + 24 > static_cast<uint64_t>(length)) return 0;
  return Rd32(r + pos + 16);
}

uint64_t GetIndexRootCommonParent(const uint8_t* a) {
  const uint64_t kNone = ~0ULL;
  if (!a || !CheckNtfsAttribute(a, GetNtfsAttributeLength(a)) || !IsNtfsAttributeResident(a)) return kNone;
  uint32_t vlen = 0;
  const uint8_t* v = GetNtfsResidentValue(a, &vlen);
  if (!v || vlen < 32) return kNone;
  uint32_t first = Rd32(v + 16), inUse = Rd32(v + 20);
  if (vlen < static_cast<uint64_t>(inUse) + 16) return kNone;
  // Entries lie between value + 16 + first and value + 16 + inUse; the walk
  // is kept inside the value, so bytes in use below 16 walk nothing.
  uint64_t result = kNone;
  bool have = false;
  uint64_t walked = 0;
  uint64_t base = 16ULL + first;
  // An entry that fails a check ends the walk but keeps the parent found so far; two different
  // parents give kNone.
  while (walked + 16 < inUse) {
    uint64_t pos = base + walked;
    if (pos + 16 > vlen) break;
    const uint8_t* e = v + pos;
    uint16_t len = Rd16(e + 8), flags = Rd16(e + 12);
    if (len == 0) break;
    if (flags == 2) break;
    if (pos + kEntryKeyEnd > vlen) break;
    if (flags != 1 && (e[80] == 0 || !IsIndexEntrySizeSane(e))) break;
    // The low 48 bits are the record number, so references that differ only in the sequence number
    // above them agree.
    uint64_t parent = Rd64(e + 16) & 0x0000FFFFFFFFFFFFULL;
    if (!have) {
      result = parent;
      have = true;
    } else if (parent != result) {
      return kNone;
    }
    walked += len;
  }
  return result;
}

bool IsRcrdRecord(const uint8_t* p) { return p && std::memcmp(p, "RCRD", 4) == 0; }

bool CheckRcrdFixups(const uint8_t* p) {
  if (!p) return false;
  if (Rd16(p + 6) != 9 || Rd16(p + 4) != 40) return false;
  uint16_t usn = Rd16(p + 40);
  // Works on the page as stored, before fixups: bytes 510, 1022 and so on to 4094 must repeat the
  // sequence number.
  for (int i = 0; i < 8; ++i) {
    if (Rd16(p + i * 512 + 510) != usn) return false;
  }
  return true;
}

bool IsValidRcrdPage(const uint8_t* p) { return IsRcrdRecord(p) && CheckRcrdFixups(p); }

bool IsClusterStartSector(uint64_t sector, uint64_t lcn, uint64_t start, uint8_t spc) {
  // A sector before the start would wrap the subtraction. With start 2048 and spc 8, sector 2128
  // lies 80 sectors in and matches lcn 10 only.
  if (spc == 0 || sector < start) return false;
  uint64_t d = sector - start;
  return d % spc == 0 && d / spc == lcn;
}
