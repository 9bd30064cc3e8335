/*
 * Checks and reads NTFS FILE records held in memory. Validation tests the header, puts the fix-ups
 * in, follows the attribute chain and then restores the raw bytes, so the caller's buffer ends as
 * it began. NtfsFileRecord builds on this: Open validates a record and applies its fix-ups, and
 * Release takes them out again. The tests for system files and the volume label reader open the
 * record in place in this way. Attribute pointers lead into the record's buffer and are valid only
 * as long as it is.
 */
#include "filesystem/ntfs/ntfs_record.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/ntfs/ntfs_bytes.h"
#include "platform/name_text.h"
#include "platform/win32.h"

using ntfs::Rd16;
using ntfs::Rd32;
using ntfs::Rd64;
using ntfs::Wr16;

namespace {

// Smallest header that holds every field read from a resident / non-resident attribute.
const uint32_t kResidentHeader = 24;
const uint32_t kNonResidentHeader = 64;

// Reads bytes 4 to 7, so the caller must know that at least 8 bytes are readable there.
uint32_t AttrLen(const uint8_t* a) { return Rd32(a + 4); }

// Field of width w at offset off of the attribute, or 0 when outside it.
uint64_t Field(const uint8_t* a, uint32_t off, uint32_t w) {
  if (!a) return 0;
  uint32_t len = AttrLen(a);
  // The length comes from the attribute itself, so this keeps the read inside the attribute but
  // not inside the record; the attribute must already have passed the walk or a check.
  if (off + w > len) return 0;
  switch (w) {
    case 1: return a[off];
    case 2: return Rd16(a + off);
    case 4: return Rd32(a + off);
    default: return Rd64(a + off);
  }
}

// The attribute at off is whole inside the record and its header can be read.
bool IsWellFormedAt(const uint8_t* record, int off, int limit) {
  // The type, the length and the non-resident flag at offset 8 lie in these 16 bytes, so they are
  // readable from here on.
  if (off < 0 || off + 16 > limit) return false;
  const uint8_t* a = record + off;
  uint32_t len = AttrLen(a);
  // Comparing with limit - off, rather than adding off to len, keeps a huge length from wrapping
  // round and passing.
  if (len < kResidentHeader || len > static_cast<uint32_t>(limit - off)) return false;
  // Byte 8 is non-zero for a non-resident attribute, whose size fields run up to byte 63.
  if (a[8] != 0 && len < kNonResidentHeader) return false;
  return true;
}

// Where the attribute walk stops: 1016 for 1024-byte records, as always.
int WalkLimit(const uint8_t* record, int length) {
  // A 4096-byte record is walked to 4088 when length is 4096, and to 2040 when length is 2048. The
  // result can exceed a length below 1024, so the loops that use it test off against length as
  // well.
  int size = NtfsFileRecordBytes(record);
  if (size <= kNtfsDefaultRecordSize) return kNtfsAttributeWalkLimit;
  int limit = (size < length ? size : length) - 8;
  return limit > kNtfsAttributeWalkLimit ? limit : kNtfsAttributeWalkLimit;
}

// Walks the attributes; calls f(offset) for each well-formed one until f returns false.
template <class F>
void WalkAttributes(const uint8_t* record, int length, F f) {
  if (!record || length < 24) return;
  int off = Rd16(record + 20);
  const int limit = WalkLimit(record, length);
  // Bounded: every step advances by at least 24 bytes.
  while (off < limit && off + 8 <= length) {
    const uint8_t* a = record + off;
    if (Rd32(a) == NTFS_ATTR_END) return;
    // The bound is length, not limit: an attribute must start before limit but may reach the end
    // of the buffer. A damaged attribute ends the walk without an error; CheckNtfsAttributes is
    // the one that reports it.
    if (!IsWellFormedAt(record, off, length)) return;
    if (!f(off)) return;
    off += static_cast<int>(AttrLen(a));
  }
}

// The 66 bytes are the fixed part of the value, with the name length at 64 and the namespace at
// 65. Whether the name itself fits is left to the callers. vlen must not be null.
const uint8_t* FileNameValue(const uint8_t* a, uint32_t* vlen) {
  if (!a || GetNtfsAttributeType(a) != NTFS_ATTR_FILE_NAME) return nullptr;
  const uint8_t* v = GetNtfsResidentValue(a, vlen);
  if (!v || *vlen < 66) return nullptr;
  return v;
}

// The type is not tested, so callers must pass a $STANDARD_INFORMATION attribute.
const uint8_t* StdInfoValue(const uint8_t* a, uint32_t* vlen) {
  if (!a) return nullptr;
  return GetNtfsResidentValue(a, vlen);
}

// A field beyond a short value reads as 0 and cannot be told from a stored 0.
uint64_t ValueField(const uint8_t* v, uint32_t vlen, uint32_t off, uint32_t w) {
  if (!v || off + w > vlen) return 0;
  switch (w) {
    case 1: return v[off];
    case 2: return Rd16(v + off);
    case 4: return Rd32(v + off);
    default: return Rd64(v + off);
  }
}

}  // namespace

// ---- header -------------------------------------------------------------

int NtfsFileRecordBytes(const uint8_t* record) {
  if (!record) return kNtfsDefaultRecordSize;
  // The count is the update sequence number plus one saved word per 512 bytes: 5 means 4 * 512 =
  // 2048 and 9 means 8 * 512 = 4096. The usual 3 takes the default branch.
  switch (Rd16(record + 6)) {
    case 5: return 2048;
    case 9: return 4096;
    default: return kNtfsDefaultRecordSize;
  }
}

bool CheckNtfsFileRecordHeader(const uint8_t* record, int length) {
  if (!record || length < 48) return false;
  if (std::memcmp(record, "FILE", 4) != 0) return false;
  unsigned usaOff = Rd16(record + 4);
  unsigned count = Rd16(record + 6);
  if (count > 16) return false;
  // For length 1024, a count of 3 passes (2 blocks) and 4 does not. Counts 0 and 1 pass as records
  // without fix-ups.
  if (count > 1 && count - 1 > static_cast<unsigned>(length) / 512) return false;
  // 42 is where a header without a record number ends; headers that store the number place the
  // array at 48 or later.
  if (usaOff < 42 || usaOff > 256) return false;
  return true;
}

// The last two bytes of each 512-byte block must equal the update sequence number; with a count of
// 3 those are the words at 510 and 1022. A mismatch means that a block was not written with the
// others, or that the fix-ups have already been applied.
bool CheckNtfsFixups(const uint8_t* record, int length) {
  if (!record || length < 8) return false;
  unsigned usaOff = Rd16(record + 4);
  unsigned count = Rd16(record + 6);
  if (count <= 1) return true;
  if (usaOff + 2u * count > static_cast<unsigned>(length)) return false;
  if ((count - 1) * 512u > static_cast<unsigned>(length)) return false;
  uint16_t usn = Rd16(record + usaOff);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (Rd16(record + i * 512 + 510) != usn) return false;
  }
  return true;
}

bool ApplyNtfsFixups(uint8_t* record, int length) {
  // Testing first makes this all or nothing: if one block's tail differs, no byte is changed.
  if (!CheckNtfsFixups(record, length)) return false;
  unsigned usaOff = Rd16(record + 4);
  unsigned count = Rd16(record + 6);
  for (unsigned i = 0; i + 1 < count; ++i) {
    // The saved words follow the sequence number, so block 0 takes its word from usaOff + 2 and
    // block 1 from usaOff + 4.
    Wr16(record + i * 512 + 510, Rd16(record + usaOff + 2 + 2 * i));
  }
  return true;
}

// Call this only after a successful ApplyNtfsFixups. It does not compare the tails, and on a raw
// record it would replace the saved words with the sequence number.
void UndoNtfsFixups(uint8_t* record, int length) {
  if (!record || length < 8) return;
  unsigned usaOff = Rd16(record + 4);
  unsigned count = Rd16(record + 6);
  if (count <= 1) return;
  if (usaOff + 2u * count > static_cast<unsigned>(length)) return;
  if ((count - 1) * 512u > static_cast<unsigned>(length)) return;
  uint16_t usn = Rd16(record + usaOff);
  for (unsigned i = 0; i + 1 < count; ++i) {
    // The tail must be saved before the next line overwrites it. Taking its present value also
    // keeps a change made to those two bytes while the fix-ups were in.
    Wr16(record + usaOff + 2 + 2 * i, Rd16(record + i * 512 + 510));
    Wr16(record + i * 512 + 510, usn);
  }
}

// Writes to the buffer for a moment, so it must be writable and no other thread may read it
// meanwhile. Fix-ups that do not match are no failure here: the attributes are then judged on the
// bytes as they stand.
bool ValidateNtfsFileRecord(uint8_t* record, int length) {
  if (!CheckNtfsFileRecordHeader(record, length)) return false;
  bool applied = ApplyNtfsFixups(record, length);
  bool ok = CheckNtfsAttributes(record, length);
  if (applied) UndoNtfsFixups(record, length);
  return ok;
}

// Offset 32 refers to the base record that an extension record belongs to; it is 0 in a base
// record.
bool IsNtfsExtensionRecord(const uint8_t* r) { return r && Rd64(r + 32) != 0; }
bool IsNtfsDirectoryRecord(const uint8_t* r) { return r && (Rd16(r + 22) & 2) != 0; }
bool IsNtfsRecordInUse(const uint8_t* r) { return r && (Rd16(r + 22) & 1) != 0; }
uint64_t GetNtfsRecordLsn(const uint8_t* r) { return r ? Rd64(r + 8) : 0; }
// The number at offset 44 exists only when the update sequence array starts at 48 or later; an
// earlier array would overlap it.
bool NtfsRecordHasNumber(const uint8_t* r) { return r && Rd16(r + 4) >= 48 && Rd16(r + 42) == 0; }
// 0 is also the number of $MFT, so NtfsRecordHasNumber must tell the two cases apart.
uint32_t GetNtfsRecordNumber(const uint8_t* r) { return NtfsRecordHasNumber(r) ? Rd32(r + 44) : 0; }

// ---- attribute walk -----------------------------------------------------

const uint8_t* FindNtfsAttribute(const uint8_t* record, uint32_t type, int index, int length) {
  const uint8_t* found = nullptr;
  int seen = 0;
  WalkAttributes(record, length, [&](int off) {
    if (Rd32(record + off) == type) {
      // index counts only attributes of the wanted type, from 0, so index 1 means the second one
      // in record order.
      if (seen == index) {
        found = record + off;
        return false;
      }
      ++seen;
    }
    return true;
  });
  return found;
}

int CountNtfsAttributes(const uint8_t* record, uint32_t type, int length) {
  int n = 0;
  WalkAttributes(record, length, [&](int off) {
    if (Rd32(record + off) == type) ++n;
    return true;
  });
  return n;
}

bool HasNtfsAttributeList(const uint8_t* record, int length) {
  return FindNtfsAttribute(record, NTFS_ATTR_ATTRIBUTE_LIST, 0, length) != nullptr;
}

bool IsValidMappingPairs(const uint8_t* pairs, int length) {
  if (!pairs || length <= 0) return false;
  int pos = 0;
  while (pos < length) {
    // The low half of the header byte is the width of the run length, the high half the width of
    // the cluster offset. 0x21 means 1 + 2 bytes, so the next header lies 4 bytes on.
    uint8_t h = pairs[pos];
    if (h == 0) return true;
    int cw = h & 0x0F, ow = h >> 4;
    if (cw > 4 || ow > 4) return false;
    pos += 1 + cw + ow;
  }
  // The list must end in a zero header inside length. A run whose bytes reach past the end also
  // lands here, because pos has then left the range.
  return false;
}

// remaining is the space from the attribute to the end of its record. Passing the attribute's own
// length instead tests only that its parts agree with each other.
bool CheckNtfsAttribute(const uint8_t* a, int64_t remaining) {
  if (!a || remaining < 16) return false;
  uint32_t len = AttrLen(a);
  if (len > remaining) return false;
  bool resident = a[8] == 0;
  if (len < (resident ? kResidentHeader : kNonResidentHeader)) return false;
  uint32_t nameLen = a[9];
  if (nameLen && Rd16(a + 10) + 2 * nameLen > len) return false;
  if (resident) {
    // Added in 64 bits, as a stored value length near 4 GB would wrap a 32-bit sum and seem to
    // fit.
    if (static_cast<uint64_t>(Rd16(a + 20)) + Rd32(a + 16) > len) return false;
  } else {
    uint32_t mp = Rd16(a + 32);
    if (mp > len) return false;
    // Pairs are checked for $DATA only; code that decodes another type has to call
    // IsValidMappingPairs itself.
    if (Rd32(a) == NTFS_ATTR_DATA && !IsValidMappingPairs(a + mp, static_cast<int>(len - mp)))
      return false;
  }
  return true;
}

bool CheckNtfsFileNameAttribute(const uint8_t* a, int64_t remaining) {
  if (!CheckNtfsAttribute(a, remaining)) return false;
  if (GetNtfsAttributeType(a) != NTFS_ATTR_FILE_NAME) return false;
  uint32_t vlen = 0;
  const uint8_t* v = FileNameValue(a, &vlen);
  if (!v) return false;
  int n = v[64];
  // Characters Windows forbids in names are written by other systems: the
  // record stays, and its name is made safe where it is read.
  return 66u + 2u * n <= vlen;
}

// Stricter than WalkAttributes: one bad attribute fails the whole record. Reaching the limit
// without an end marker still passes.
bool CheckNtfsAttributes(const uint8_t* record, int length) {
  if (!record || length < 24) return false;
  int off = Rd16(record + 20);
  const int limit = WalkLimit(record, length);
  while (off < limit) {
    if (off + 8 > length) return false;
    const uint8_t* a = record + off;
    if (Rd32(a) == NTFS_ATTR_END) return true;
    if (!CheckNtfsAttribute(a, static_cast<int64_t>(length) - off)) return false;
    if (Rd32(a) == NTFS_ATTR_FILE_NAME &&
        !CheckNtfsFileNameAttribute(a, static_cast<int64_t>(length) - off))
      return false;
    off += static_cast<int>(AttrLen(a));  // at least 24 after the check
  }
  return true;
}

// ---- attribute fields ---------------------------------------------------

uint32_t GetNtfsAttributeType(const uint8_t* a) { return a ? Rd32(a) : 0; }
uint32_t GetNtfsAttributeLength(const uint8_t* a) { return a ? AttrLen(a) : 0; }
bool IsNtfsAttributeResident(const uint8_t* a) { return a && a[8] == 0; }
bool IsNtfsAttributeNamed(const uint8_t* a) { return a && a[9] != 0; }
bool IsNtfsAttributeCompressed(const uint8_t* a) { return a && (Rd16(a + 12) & 0x0001) != 0; }
bool IsNtfsAttributeEncrypted(const uint8_t* a) { return a && (Rd16(a + 12) & 0x4000) != 0; }

uint32_t GetNtfsAttributeValueLength(const uint8_t* a) {
  // Non-resident attributes keep the lowest VCN at offset 16, so without the resident test part of
  // it would be returned as a length.
  return IsNtfsAttributeResident(a) ? static_cast<uint32_t>(Field(a, 16, 4)) : 0;
}
uint16_t GetNtfsAttributeValueOffset(const uint8_t* a) {
  return IsNtfsAttributeResident(a) ? static_cast<uint16_t>(Field(a, 20, 2)) : 0;
}

// An empty value gives a valid pointer with length 0, so failure must be read from the pointer and
// not from the length.
const uint8_t* GetNtfsResidentValue(const uint8_t* a, uint32_t* length) {
  if (length) *length = 0;
  if (!IsNtfsAttributeResident(a) || AttrLen(a) < kResidentHeader) return nullptr;
  uint32_t vlen = Rd32(a + 16), voff = Rd16(a + 20);
  if (static_cast<uint64_t>(voff) + vlen > AttrLen(a)) return nullptr;
  if (length) *length = vlen;
  return a + voff;
}

// A null attribute does not count as resident; it goes on to Field, which returns 0 for it.
uint64_t GetNtfsLowestVcn(const uint8_t* a) { return IsNtfsAttributeResident(a) ? 0 : Field(a, 16, 8); }
uint64_t GetNtfsHighestVcn(const uint8_t* a) { return IsNtfsAttributeResident(a) ? 0 : Field(a, 24, 8); }

const uint8_t* GetNtfsMappingPairs(const uint8_t* a, int* length) {
  if (length) *length = 0;
  if (!a || IsNtfsAttributeResident(a) || AttrLen(a) < kNonResidentHeader) return nullptr;
  uint32_t mp = Rd16(a + 32);
  if (mp >= AttrLen(a)) return nullptr;
  // This is all that is left of the attribute, padding after the closing zero included, so it is
  // an upper bound for the decoder and not the size of the list.
  if (length) *length = static_cast<int>(AttrLen(a) - mp);
  return a + mp;
}

uint64_t GetNtfsAllocatedSize(const uint8_t* a) { return IsNtfsAttributeResident(a) ? 0 : Field(a, 40, 8); }
uint64_t GetNtfsDataSize(const uint8_t* a) { return IsNtfsAttributeResident(a) ? 0 : Field(a, 48, 8); }
uint64_t GetNtfsInitializedSize(const uint8_t* a) { return IsNtfsAttributeResident(a) ? 0 : Field(a, 56, 8); }

bool HasNtfsStdInfoTimes(const uint8_t* a) {
  uint32_t vlen = 0;
  return StdInfoValue(a, &vlen) && vlen >= 40;
}
uint64_t GetNtfsStdInfoCreationTime(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = StdInfoValue(a, &n);
  return ValueField(v, n, 0, 8);
}
uint64_t GetNtfsStdInfoLastWriteTime(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = StdInfoValue(a, &n);
  return ValueField(v, n, 8, 8);
}
uint64_t GetNtfsStdInfoLastAccessTime(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = StdInfoValue(a, &n);
  // Last access is at 24 because the time of the last MFT record change sits between, at 16.
  return ValueField(v, n, 24, 8);
}
uint32_t GetNtfsStdInfoAttributes(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = StdInfoValue(a, &n);
  return static_cast<uint32_t>(ValueField(v, n, 32, 4));
}

uint64_t GetNtfsFileNameParent(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  // The upper 16 bits of a file reference are a sequence number. Masking leaves the record number:
  // 0x0005000000000005 gives 5.
  return ValueField(v, n, 0, 8) & 0x0000FFFFFFFFFFFFULL;
}
uint64_t GetNtfsFileNameCreationTime(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  return ValueField(v, n, 8, 8);
}
uint64_t GetNtfsFileNameModificationTime(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  return ValueField(v, n, 16, 8);
}
uint64_t GetNtfsFileNameAccessTime(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  return ValueField(v, n, 32, 8);
}
uint64_t GetNtfsFileNameDataSize(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  return ValueField(v, n, 48, 8);
}
uint32_t GetNtfsFileNameFlags(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  return static_cast<uint32_t>(ValueField(v, n, 56, 4));
}
int GetNtfsFileNameLength(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  if (!v) return 0;
  int len = v[64];
  return 66u + 2u * len <= n ? len : 0;
}
int GetNtfsFileNameNamespace(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  if (!v) return 0;
  // Values from 4 up are folded into 4. The 0 returned for a missing value is also the POSIX
  // namespace.
  return v[65] >= 4 ? 4 : v[65];
}
const uint8_t* GetNtfsFileNameText(const uint8_t* a) {
  uint32_t n = 0;
  const uint8_t* v = FileNameValue(a, &n);
  if (!v) return nullptr;
  return 66u + 2u * v[64] <= n ? v + 66 : nullptr;
}

// Compares exactly, upper and lower case being different. Characters are read through Rd16 because
// the text may be unaligned.
bool NtfsFileNameEquals(const uint8_t* a, const char16_t* name) {
  if (!a || !name) return false;
  const uint8_t* text = GetNtfsFileNameText(a);
  if (!text) return false;
  int n = GetNtfsFileNameLength(a);
  int len = 0;
  while (name[len]) ++len;
  if (len != n) return false;
  for (int i = 0; i < n; ++i) {
    if (Rd16(text + 2 * i) != static_cast<uint16_t>(name[i])) return false;
  }
  return true;
}

// ---- holder -------------------------------------------------------------

bool NtfsFileRecord::Open(uint8_t* record, int length, bool copy) {
  // Whatever was open is closed first, so after a failed Open the holder is empty and does not
  // keep the former record.
  Release();
  if (!record) return false;
  if (!ValidateNtfsFileRecord(record, length)) return false;
  if (copy) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!p) return false;
    // Validation has put the raw bytes back, so the copy is raw too and the fix-ups below touch
    // only the copy.
    std::memcpy(p, record, static_cast<size_t>(length));
    m_record = p;
    m_owns = true;
  } else {
    // Opened in place, the caller's buffer holds fixed-up bytes until Release and must outlive
    // this holder, since Release writes to it.
    m_record = record;
  }
  m_length = length;
  // A record with mismatched fix-ups still opens. m_fixed then stays false, which keeps Release
  // from undoing what was never applied.
  if (CheckNtfsFixups(m_record, m_length)) {
    ApplyNtfsFixups(m_record, m_length);
    m_fixed = true;
  }
  return true;
}

void NtfsFileRecord::Release() {
  // Must come before the free and the resets, as it needs the buffer and its length. With the
  // fields cleared afterwards, a second Release, such as the destructor's, does nothing.
  if (m_record && m_fixed) UndoNtfsFixups(m_record, m_length);
  if (m_owns) std::free(m_record);
  m_record = nullptr;
  m_length = 0;
  m_owns = false;
  m_fixed = false;
}

// The result points into the held buffer and must not be used after Release.
const uint8_t* NtfsFileRecord::FindAttribute(uint32_t type, int index) const {
  return m_record ? FindNtfsAttribute(m_record, type, index, m_length) : nullptr;
}
bool NtfsFileRecord::IsExtension() const { return IsNtfsExtensionRecord(m_record); }
bool NtfsFileRecord::IsDirectory() const { return IsNtfsDirectoryRecord(m_record); }
uint64_t NtfsFileRecord::GetLsn() const { return GetNtfsRecordLsn(m_record); }
bool NtfsFileRecord::HasRecordNumber() const { return NtfsRecordHasNumber(m_record); }
uint32_t NtfsFileRecord::GetRecordNumber() const { return GetNtfsRecordNumber(m_record); }

bool NtfsFileRecord::IsSystemFile(const char16_t* name) const {
  if (!m_record) return false;
  const uint8_t* si = FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, 0);
  if (!si) return false;
  uint32_t attrs = GetNtfsStdInfoAttributes(si);
  // 0x02 is hidden and 0x04 is system; both must be set. 0x26 passes, 0x02 alone does not. This
  // tells a real system file from an ordinary one of the same name.
  if ((attrs & 0x06) != 0x06) return false;
  const uint8_t* fn = FindAttribute(NTFS_ATTR_FILE_NAME, 0);
  return fn && NtfsFileNameEquals(fn, name);
}

// Rows are found by name, and the number is stored because it is not always the row index: the row
// after 11 holds 32.
const NtfsSystemFileRow NtfsSystemFileTable[15] = {
    {0, u"$MFT"},     {1, u"$MFTMirr"}, {2, u"$LogFile"}, {3, u"$Volume"}, {4, u"$AttrDef"},
    {5, u"."},        {6, u"$Bitmap"},  {7, u"$Boot"},    {8, u"$BadClus"}, {9, u"$Secure"},
    {10, u"$UpCase"}, {11, u"$Extend"}, {32, u"$Quota"},  {33, u"$ObjId"}, {34, u"$Reparse"},
};

int GetNtfsSystemFileNumber(const NtfsFileRecord& record) {
  // An extension record holds attributes that belong to another record, so it is not taken for a
  // system file itself.
  if (!record.IsOpen() || record.IsExtension()) return -1;
  const uint8_t* fn = record.FindAttribute(NTFS_ATTR_FILE_NAME, 0);
  if (!fn) return -1;
  for (const NtfsSystemFileRow& row : NtfsSystemFileTable) {
    if (NtfsFileNameEquals(fn, row.name)) return row.number;
  }
  return -1;
}

// The name lookup alone would accept a user's file called $Quota, so the hidden and system
// attributes are required too.
bool NtfsFileRecord::IsMetadataFile() const {
  if (GetNtfsSystemFileNumber(*this) == -1) return false;
  const uint8_t* si = FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, 0);
  return si && (GetNtfsStdInfoAttributes(si) & 0x06) == 0x06;
}

// Opens in place, so the buffer must be writable; Release restores its raw bytes before the
// return.
bool IsNtfsSystemFileRecord(uint8_t* record, const char16_t* name, int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  bool yes = r.IsSystemFile(name);
  r.Release();
  return yes;
}
bool IsNtfsMftRecord(uint8_t* r, int n) { return IsNtfsSystemFileRecord(r, u"$MFT", n); }
bool IsNtfsMftMirrRecord(uint8_t* r, int n) { return IsNtfsSystemFileRecord(r, u"$MFTMirr", n); }
bool IsNtfsLogFileRecord(uint8_t* r, int n) { return IsNtfsSystemFileRecord(r, u"$LogFile", n); }
bool IsNtfsVolumeRecord(uint8_t* r, int n) { return IsNtfsSystemFileRecord(r, u"$Volume", n); }

bool IsNtfsMetadataFileRecord(uint8_t* record, int length) {
  if (length < kNtfsDefaultRecordSize) return false;
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  bool yes = r.IsMetadataFile();
  r.Release();
  return yes;
}

// Applies no fix-ups and reads the bytes as given. A small folder keeps its entries in the index
// root and has no index allocation, so it gives false.
bool IsNtfsFolderWithIndexAllocation(const uint8_t* record, int length) {
  if (!IsNtfsDirectoryRecord(record)) return false;
  const uint8_t* a = FindNtfsAttribute(record, NTFS_ATTR_INDEX_ALLOCATION, 0, length);
  return a && !IsNtfsAttributeResident(a);
}

// label is left untouched when the record is not a valid $Volume record or has no readable name,
// so callers should set it beforehand.
void ReadNtfsVolumeLabelFromRecord(uint8_t* record, char* label, int length, bool asName) {
  if (!record || !label) return;
  if (!ValidateNtfsFileRecord(record, length)) return;
  if (!IsNtfsVolumeRecord(record, length)) return;
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return;
  const uint8_t* a = r.FindAttribute(NTFS_ATTR_VOLUME_NAME, 0);
  uint32_t vlen = 0;
  const uint8_t* v = a ? GetNtfsResidentValue(a, &vlen) : nullptr;
  // The value must end before length. With length at most 4096 this leaves at most 2047 whole
  // characters, which text can hold.
  if (v && (a - record) + (v - a) + vlen < static_cast<uint32_t>(length)) {
    // Copied out: the value may sit at an odd offset.
    WCHAR text[2048];
    int n = static_cast<int>(vlen / 2);
    for (int i = 0; i < n; ++i) text[i] = static_cast<WCHAR>(Rd16(v + 2 * i));
    if (asName) {
      std::vector<uint16_t> units(v ? static_cast<size_t>(n < 64 ? n : 64) : 0);
      for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<uint16_t>(text[i]);
      std::string name = NameFromUtf16(units.data(), units.size());
      // Cuts at 128 bytes without splitting a character: 64 characters of three bytes make 192,
      // byte 128 falls inside one, and the loop below moves the cut back to 126.
      size_t cut = name.size() < 128 ? name.size() : 128;
      while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      std::memcpy(label, name.data(), cut);
      // At the full 128 bytes the terminator goes into byte 129 of the buffer.
      label[cut] = 0;
      r.Release();
      return;
    }
    // Converted whole, then cut: a label is at most 80 bytes here.
    char out[4096 * 2];
    // 0x200 is WC_COMPOSITECHECK. An empty name skips the call, since a length of 0 makes it fail.
    int got = n > 0 ? WideCharToMultiByte(CP_ACP, 0x200, text, n, out, sizeof(out), nullptr, nullptr) : 0;
    // No terminator is written on this path, so the caller must clear the buffer first.
    if (got > 0) std::memcpy(label, out, static_cast<size_t>(got < 80 ? got : 80));
  }
  r.Release();
}
