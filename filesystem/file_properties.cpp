/*
 * Holds and serialises the metadata of recovered files, with NTFS and FAT classes packing the
 * variable parts (name, run pairs, the NTFS extension list pointer) into a held room beside the
 * fixed fields. A setter of a held part reads the parts with held::Read, changes its own and hands
 * the whole set back to held::Write. NTFS leaves out run pairs that follow from the record sector
 * and makes them again on demand, so that sector and the pairs must change in step. Save and Load
 * walk the same fields in the same order. FitFileProperties swaps an object for a copy whose parts
 * fit inside it.
 */
#include "filesystem/file_properties.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

#include "filesystem/held_bytes.h"
#include "filesystem/rsdata_io.h"

namespace {

void ZeroTime(FILETIME* ft) {
  ft->dwLowDateTime = 0;
  ft->dwHighDateTime = 0;
}

// u16 name length and its characters, no terminator.
void SaveName16(IRSData* data, const char* name, uint16_t length) {
  // A null name must store length 0, or the reader would take the following fields for characters.
  if (!name) length = 0;
  rsio::PutU16(data, length);
  rsio::PutBytes(data, name, length);
}

// The order is creation, last write, last access; both Load methods read the three times back in
// it.
void SaveTimes(IRSData* data, const FILETIME& c, const FILETIME& w, const FILETIME& a) {
  rsio::PutFileTime(data, c);
  rsio::PutFileTime(data, w);
  rsio::PutFileTime(data, a);
}

// Reads the presence flag that Save writes before the list; 0 means no list record follows. The
// callers pass the result to SetPackedRuns, which deletes it.
PACKED_RUN_LIST* LoadOptionalPackedRuns(IRSData* data) {
  const uint32_t present = rsio::GetU32(data);
  return present ? LoadPackedRunList(data) : nullptr;
}

}  // namespace

// Takes length + 1 bytes from the tree pool, the extra one for the terminator. A null text with a
// nonzero length gives that many zero bytes.
char* NewPooledText(const char* text, size_t length) {
  char* p = static_cast<char*>(AllocTreeBlock(length + 1));
  if (text && length) std::memcpy(p, text, length);
  else std::memset(p, 0, length);
  p[length] = 0;
  return p;
}

// The length must be the one given to NewPooledText, since the block size is worked out from it
// again.
void FreePooledText(char* text, size_t length) {
  if (text) FreeTreeBlock(text, length + 1);
}

// ---- EXT2 names ----------------------------------------------------------------

CPooledName& CPooledName::operator=(const CPooledName& other) {
  if (this != &other) assign(other.data(), other.size());
  return *this;
}

CPooledName& CPooledName::operator=(const char* text) {
  assign(text, text ? std::strlen(text) : 0);
  return *this;
}

// Builds one block: two length bytes, low byte first, then the characters and a NUL. "abc" takes 6
// bytes: 3, 0, 'a', 'b', 'c', 0. Longer texts are cut to kMaxStoredNameLength, and an empty one
// gets no block at all.
void CPooledName::assign(const char* text, size_t length) {
  if (length > kMaxStoredNameLength) length = kMaxStoredNameLength;
  uint8_t* block = nullptr;
  if (length) {
    block = static_cast<uint8_t*>(AllocTreeBlock(length + 3));
    block[0] = static_cast<uint8_t>(length);
    block[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(block + 2, text, length);
    block[length + 2] = 0;
  }
  // The old block goes only after the copy is made, so text may point into the present name, and
  // an allocation that throws leaves that name in place.
  clear();
  m_block = block;
}

void CPooledName::clear() {
  // The size freed must match the length + 3 that assign allocated, so it is taken while m_block
  // is still set.
  if (m_block) FreeTreeBlock(m_block, size() + 3);
  m_block = nullptr;
}

// A null b compares as the empty text. A name with a NUL inside equals no C string, because sizes
// and bytes are both compared.
bool operator==(const CPooledName& a, const char* b) {
  const size_t n = b ? std::strlen(b) : 0;
  return a.size() == n && std::memcmp(a.data(), b ? b : "", n) == 0;
}

bool operator==(const CPooledName& a, const std::string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

// Writes by length, so a NUL inside the name goes out too; being unformatted output, it ignores
// the stream's field width.
std::ostream& operator<<(std::ostream& out, const CPooledName& name) {
  return out.write(name.data(), static_cast<std::streamsize>(name.size()));
}

// ---- NTFS -----------------------------------------------------------------

namespace {

// With 4-byte pointers the room follows the fixed fields at once: a 12-byte
// name and one extent (20 bytes) make a 72-byte object.
static_assert(sizeof(void*) != 4 || sizeof(held::PropertiesIn<CNTFSFileProperties, 20>) == 72,
              "NTFS properties layout");

// A short list of pairs measured from their own bytes (our encoders'), with the 0.
uint32_t PairsLength(const PACKED_RUN_LIST* packed) { return GetPackedRunListLength(packed); }

// The pairs of data resident in the file's own record (one sector, the
// record's) are not kept: a resident offset without pairs stands for them.
// Only pairs that are made again byte for byte are left out, so a state file
// stores what it did.
void SetRunParts(held::Parts& p, const PACKED_RUN_LIST* packed, uint64_t recordSector) {
  // Clears the run fields first, so a null list or one without pairs leaves neither pairs nor a
  // resident offset. The name and extension list in p stay as they were.
  p.pairs = nullptr;
  p.pairsLength = 0;
  p.u16 = 0;
  p.hasU16 = false;
  if (!packed || !packed->Pairs()) return;
  p.u16 = packed->residentOffset;
  // Offset 0 counts as not resident; such pairs are always kept in full.
  p.hasU16 = p.u16 != 0;
  const uint8_t* pairs = packed->Pairs();
  const uint32_t length = PairsLength(packed);
  if (p.hasU16) {
    uint8_t made[kOneRunPairsBytes];
    const size_t n = PutOneRunPairs(made, DATA_RUN{recordSector, 1});
    // The pairs equal a single run of one sector at recordSector, so only the offset stays in p.
    // Any other run, say two sectors long or at another sector, falls through and is kept.
    if (n == length && std::memcmp(made, pairs, n) == 0) return;
  }
  p.pairs = pairs;
  p.pairsLength = length;
}

// Null pairs with an offset mean "make them from the record sector"; null pairs without one mean
// there are no runs.
bool PairsMade(const held::Parts& p) { return !p.pairs && p.hasU16; }

}  // namespace

CNTFSFileProperties::CNTFSFileProperties()
    : m_attributes(0),
      m_nameLength(0),
      m_size(0),
      m_recordSector(0),
      m_state(0),
      m_checkState(0),
      m_mark(0),
      m_heldFlags(0) {
  ZeroTime(&m_creationTime);
  ZeroTime(&m_lastWriteTime);
  ZeroTime(&m_lastAccessTime);
}

// The list pointer is itself a held part, so the list must be deleted before Drop discards the
// pointer to it.
void CNTFSFileProperties::DropHeld() {
  delete GetExtensionList();
  held::Drop(Room(), m_heldFlags, m_nameLength);
}

// Null means no name is held, which GetName turns into an empty text. Don't keep the pointer
// across a setter, which may rewrite the held parts.
const char* CNTFSFileProperties::GetNameOrNull() { return held::Read(Room(), m_heldFlags, m_nameLength).name; }

const char* CNTFSFileProperties::GetName() {
  const char* name = GetNameOrNull();
  return name ? name : "";
}

AttributeList* CNTFSFileProperties::GetExtensionList() {
  return static_cast<AttributeList*>(held::Read(Room(), m_heldFlags, m_nameLength).a);
}

// The result points either into the caller's made buffer or at the held pairs, so it must not
// outlive that buffer or a later change of the object. It is null with length 0 when there are no
// runs.
const uint8_t* CNTFSFileProperties::GetPairs(uint8_t (&made)[kOneRunPairsBytes], uint32_t* length,
                                             uint16_t* residentOffset) {
  const held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  if (residentOffset) *residentOffset = p.u16;
  if (PairsMade(p)) {
    const size_t n = PutOneRunPairs(made, DATA_RUN{m_recordSector, 1});
    if (length) *length = static_cast<uint32_t>(n);
    return made;
  }
  if (length) *length = p.pairs ? p.pairsLength : 0;
  return p.pairs;
}

// For left-out pairs it builds a new resident list directly: one sector at m_recordSector, with
// the data starting at the held offset. Otherwise the held pairs are unpacked.
IDataRunList* CNTFSFileProperties::GetDataRunList() {
  const held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  if (PairsMade(p)) {
    CResidentNTFSDataRunList* list = new CResidentNTFSDataRunList;
    list->SetRun(m_recordSector, 1, p.u16);
    return list;
  }
  return UnpackPairs(p.pairs, p.pairsLength, p.u16);
}

// Left-out pairs are derived from m_recordSector, so changing it alone would silently move the
// file's data. With the record at sector 1000 and a new value of 2000, the run at 1000 is first
// written out as real pairs, and only then is the sector replaced.
void CNTFSFileProperties::SetRecordSector(uint64_t sector) {
  if (sector == m_recordSector) return;
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  if (PairsMade(p)) {
    uint8_t made[kOneRunPairsBytes];
    p.pairsLength = static_cast<uint32_t>(PutOneRunPairs(made, DATA_RUN{m_recordSector, 1}));
    p.pairs = made;
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  }
  m_recordSector = sector;
}

// Returns the mark it replaces. Only the low byte is kept: 300 is stored as 44.
int CNTFSFileProperties::SetMark(int value) {
  const int previous = m_mark;
  m_mark = static_cast<uint8_t>(value);
  return previous;
}

void CNTFSFileProperties::SetName(const char* text) {
  // Write takes the full set of parts, so the pairs and extension list are read first and handed
  // back with the new name.
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  p.name = text;
  // The length field has 16 bits, so the text is cut at 65535 bytes; a null text leaves no name.
  p.nameLength = text ? static_cast<uint16_t>(std::min<size_t>(std::strlen(text), 0xFFFF)) : 0;
  held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
}

// Applies the same SetRunParts rule as SetFileInfo, so pairs that will be left out are not counted
// in the room needed.
size_t CNTFSFileProperties::HeldLengthOf(const NTFS_FILE_INFO& info) {
  held::Parts p;
  if (info.name) p.name = info.name, p.nameLength = info.nameLength;
  SetRunParts(p, info.packedRuns, info.recordSector);
  return held::Length(p);
}

// Takes over the name and packed runs of info: both are deleted and set to null once copied. If
// the write throws, info still owns them and the plain fields below are unchanged.
void CNTFSFileProperties::SetFileInfo(NTFS_FILE_INFO* info) {
  if (!info) return;
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  // The record's name may hold a NUL before its length: it ends there.
  std::string name;
  if (info->name) name.assign(info->name, strnlen(info->name, info->nameLength));
  // Pads with zeros back to the recorded length, which is kept. A 5-byte name "ab", NUL, "cd"
  // becomes "ab" and three NULs, still 5 long.
  name.resize(info->name ? info->nameLength : 0, '\0');
  p.name = info->name ? name.c_str() : nullptr;
  p.nameLength = info->name ? info->nameLength : 0;
  // The pairs are judged against the new record's sector, as m_recordSector still holds the old
  // one. That is why the sector can be assigned directly below, without SetRecordSector.
  SetRunParts(p, info->packedRuns, info->recordSector);
  held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  m_size = info->size;
  m_attributes = info->attributes;
  m_creationTime = info->creationTime;
  m_lastWriteTime = info->lastWriteTime;
  m_lastAccessTime = info->lastAccessTime;
  m_state = info->state;
  m_recordSector = info->recordSector;
  delete[] info->name;
  delete info->packedRuns;
  info->name = nullptr;
  info->packedRuns = nullptr;
}

// Owns packed from the call on and deletes it whether or not the write succeeds. m_recordSector
// must already be right, because it decides whether the pairs can be left out.
void CNTFSFileProperties::SetPackedRuns(PACKED_RUN_LIST* packed) {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  SetRunParts(p, packed, m_recordSector);
  try {
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  } catch (...) {
    delete packed;
    throw;
  }
  // Not earlier: until the write is done, p.pairs points into packed.
  delete packed;
}

// Takes ownership of list, and deletes it if it cannot be stored. The previous list is deleted
// only after the new pointer is in place.
void CNTFSFileProperties::SetExtensionList(AttributeList* list) {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  AttributeList* old = static_cast<AttributeList*>(p.a);
  // Setting the held list again must stop here, or the last line would delete the list just kept.
  if (old == list) return;
  p.a = list;
  try {
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  } catch (...) {
    delete list;
    throw;
  }
  delete old;
}

// Returns null, changing nothing, unless the parts lie outside the object and are short enough to
// fit inside one. Otherwise it returns a copy and leaves this object without its held parts, fit
// only to be deleted.
CNTFSFileProperties* CNTFSFileProperties::Fitted() {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  const size_t length = held::Length(p);
  if (!(m_heldFlags & held::kOut) || !held::RoomFor(length)) return nullptr;
  std::unique_ptr<CNTFSFileProperties> to(NewNtfsFileProperties(length));
  held::Write(to->Room(), to->RoomBytes(), to->m_heldFlags, to->m_nameLength, p);
  to->m_attributes = m_attributes;
  to->m_size = m_size;
  // Needed for the runs as well: left-out pairs travel as a bare offset and are made again from
  // this sector.
  to->m_recordSector = m_recordSector;
  to->m_creationTime = m_creationTime;
  to->m_lastWriteTime = m_lastWriteTime;
  to->m_lastAccessTime = m_lastAccessTime;
  to->m_state = m_state;
  to->m_checkState = m_checkState;
  to->m_mark = m_mark;
  // The extension list now belongs to the new object; this one keeps nothing.
  held::Drop(Room(), m_heldFlags, m_nameLength);
  return to.release();
}

// GetPairs supplies left-out pairs too, so the record does not show how they were held. The check
// state and mark are not written.
int CNTFSFileProperties::Save(IRSData* data) {
  uint8_t made[kOneRunPairsBytes];
  uint32_t pairsLength = 0;
  uint16_t residentOffset = 0;
  const uint8_t* pairs = GetPairs(made, &pairsLength, &residentOffset);
  SaveName16(data, GetNameOrNull(), m_nameLength);
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  SaveTimes(data, m_creationTime, m_lastWriteTime, m_lastAccessTime);
  rsio::PutU8(data, m_state);
  rsio::PutU64(data, m_recordSector);
  // Presence flag and packed-list record.
  rsio::PutU32(data, pairs ? 1 : 0);
  if (pairs) {
    rsio::PutU32(data, pairsLength);
    rsio::PutBytes(data, pairs, pairsLength);
    rsio::PutU16(data, residentOffset);
  }
  AttributeList* extensions = GetExtensionList();
  const uint64_t entries = extensions ? extensions->size() : 0;
  // A null list and an empty one both store 0, and Load turns 0 into null.
  rsio::PutU64(data, entries);
  if (extensions) {
    for (const AttributeListEntry& e : *extensions) {
      rsio::PutU64(data, e.u64Sector);
      rsio::PutU64(data, e.RecordNumber());
    }
  }
  return 1;
}

int CNTFSFileProperties::Load(IRSData* data) {
  const uint16_t n = rsio::GetU16(data);
  rsio::ReadBuffer buffer;
  const uint8_t* name = rsio::GetBytesInto(data, n, buffer);
  // Drops the former name, so a stored length of 0 ends as no name rather than the old one.
  SetName(nullptr);
  if (n) {
    // The stored text may hold NULs: it is kept at its stored length.
    held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
    p.name = reinterpret_cast<const char*>(name);
    p.nameLength = n;
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  }
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_creationTime = rsio::GetFileTime(data);
  m_lastWriteTime = rsio::GetFileTime(data);
  m_lastAccessTime = rsio::GetFileTime(data);
  m_state = rsio::GetU8(data);
  // Must come before the runs: SetPackedRuns compares the loaded pairs with this sector to decide
  // whether to keep them.
  SetRecordSector(rsio::GetU64(data));
  SetPackedRuns(nullptr);
  SetPackedRuns(LoadOptionalPackedRuns(data));
  const uint64_t entries = rsio::GetU64(data);
  if (entries > kMaxStoredExtensionEntries) rsio::FailDamaged();
  SetExtensionList(nullptr);
  if (entries) {
    // Entries are appended as they are read: a damaged count meets the end of
    // the section before it can allocate much.
    std::unique_ptr<AttributeList> list(new AttributeList);
    // The unique_ptr frees the partly filled list if a read throws; release then passes it to
    // SetExtensionList, which deletes it on failure.
    for (uint64_t i = 0; i < entries; ++i) {
      AttributeListEntry e;
      e.u64Sector = rsio::GetU64(data);
      e.SetRecordNumber(rsio::GetU64(data));
      list->push_back(e);
    }
    SetExtensionList(list.release());
  }
  // Neither value is in the record, so a reloaded object starts unchecked and unmarked.
  m_checkState = 0;
  m_mark = 0;
  return 1;
}

// ---- FAT ------------------------------------------------------------------

static_assert(sizeof(void*) != 4 || sizeof(held::PropertiesIn<CFATFileProperties, 20>) == 72,
              "FAT properties layout");

CFATFileProperties::CFATFileProperties()
    : m_attributes(0),
      m_nameLength(0),
      m_size(0),
      m_firstCluster(0),
      m_parentCluster(0),
      m_state(0),
      m_checkState(0),
      m_mark(0),
      m_heldFlags(0) {
  ZeroTime(&m_creationTime);
  ZeroTime(&m_lastWriteTime);
  ZeroTime(&m_lastAccessTime);
}

void CFATFileProperties::DropHeld() { held::Drop(Room(), m_heldFlags, m_nameLength); }

const char* CFATFileProperties::GetName() {
  const char* name = held::Read(Room(), m_heldFlags, m_nameLength).name;
  return name ? name : "";
}

// FAT pairs are never left out, so unlike the NTFS version this needs no caller buffer. No pairs
// gives null and length 0.
const uint8_t* CFATFileProperties::GetPairs(uint32_t* length) {
  const held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  if (length) *length = p.pairs ? p.pairsLength : 0;
  return p.pairs;
}

IDataRunList* CFATFileProperties::GetDataRunList() {
  uint32_t length = 0;
  const uint8_t* pairs = GetPairs(&length);
  return UnpackPairs(pairs, length, 0);
}

int CFATFileProperties::SetMark(int value) {
  m_mark = static_cast<uint8_t>(value);
  return 1;
}

void CFATFileProperties::SetName(const char* text) {
  size_t len = text ? std::strlen(text) : 0;
  // Cuts the text before the length is narrowed to 16 bits.
  if (len > kMaxStoredNameLength) len = kMaxStoredNameLength;
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  // Never null: an empty name is an empty text.
  p.name = text ? text : "";
  p.nameLength = static_cast<uint16_t>(len);
  held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
}

void CFATFileProperties::SetCreationTimeFromDos(WORD date, WORD time) {
  // A date that does not convert, such as 0 with its month 0 and day 0, gives a zero time instead
  // of leaving the earlier one.
  if (!DosDateTimeToFileTime(date, time, &m_creationTime)) ZeroTime(&m_creationTime);
}

void CFATFileProperties::SetLastWriteTimeFromDos(WORD date, WORD time) {
  if (!DosDateTimeToFileTime(date, time, &m_lastWriteTime)) ZeroTime(&m_lastWriteTime);
}

// Copies the pairs and deletes packed on both paths, as the NTFS version does, but drops its
// resident offset: FAT data is read with offset 0.
void CFATFileProperties::SetPackedRuns(PACKED_RUN_LIST* packed) {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  p.pairs = nullptr;
  p.pairsLength = 0;
  if (packed && packed->Pairs()) {
    p.pairs = packed->Pairs();
    p.pairsLength = PairsLength(packed);
  }
  try {
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  } catch (...) {
    delete packed;
    throw;
  }
  delete packed;
}

bool CFATFileProperties::PartsOutside() const { return (m_heldFlags & held::kOut) != 0; }

// Works like the NTFS version, except that no held part is an owned pointer. This object therefore
// keeps its parts and stays whole until the caller deletes it.
CFATFileProperties* CFATFileProperties::Fitted() {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  const size_t length = held::Length(p);
  if (!PartsOutside() || !held::RoomFor(length)) return nullptr;
  std::unique_ptr<CFATFileProperties> to(NewFatFileProperties(length));
  held::Write(to->Room(), to->RoomBytes(), to->m_heldFlags, to->m_nameLength, p);
  to->m_attributes = m_attributes;
  to->m_size = m_size;
  to->m_creationTime = m_creationTime;
  to->m_lastWriteTime = m_lastWriteTime;
  to->m_lastAccessTime = m_lastAccessTime;
  to->m_firstCluster = m_firstCluster;
  to->m_parentCluster = m_parentCluster;
  to->m_state = m_state;
  to->m_checkState = m_checkState;
  to->m_mark = m_mark;
  return to.release();
}

int CFATFileProperties::Save(IRSData* data) {
  const held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  SaveName16(data, p.name, m_nameLength);
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  SaveTimes(data, m_creationTime, m_lastWriteTime, m_lastAccessTime);
  rsio::PutU8(data, m_state);
  rsio::PutU32(data, m_firstCluster);
  rsio::PutU32(data, m_parentCluster);
  // Presence flag and packed-list record.
  rsio::PutU32(data, p.pairs ? 1 : 0);
  if (p.pairs) {
    rsio::PutU32(data, p.pairsLength);
    rsio::PutBytes(data, p.pairs, p.pairsLength);
    // Fills the place of the NTFS resident offset, so LoadPackedRunList can read both kinds of
    // record.
    rsio::PutU16(data, 0);
  }
  return 1;
}

int CFATFileProperties::Load(IRSData* data) {
  const uint16_t n = rsio::GetU16(data);
  rsio::ReadBuffer buffer;
  const uint8_t* name = rsio::GetBytesInto(data, n, buffer);
  {
    // The stored text may hold NULs: it is kept at its stored length.
    held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
    p.name = reinterpret_cast<const char*>(name);
    p.nameLength = n;
    // Written even when n is 0, so that the former name is replaced.
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  }
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_creationTime = rsio::GetFileTime(data);
  m_lastWriteTime = rsio::GetFileTime(data);
  m_lastAccessTime = rsio::GetFileTime(data);
  m_state = rsio::GetU8(data);
  m_firstCluster = rsio::GetU32(data);
  m_parentCluster = rsio::GetU32(data);
  // Drops the former runs before the next read, so a read that throws does not leave them beside
  // the newly loaded fields.
  SetPackedRuns(nullptr);
  SetPackedRuns(LoadOptionalPackedRuns(data));
  m_checkState = 0;
  m_mark = 0;
  return 1;
}

// ---- plain ----------------------------------------------------------------

CPlainFileProperties::CPlainFileProperties() { std::memset(&m_props, 0, sizeof(m_props)); }

// Copies the record, so the caller keeps its own; a null record gives all-zero properties. The
// last byte of the name is forced to NUL, which ends a name that fills the whole array.
CPlainFileProperties* CPlainFileProperties::Create(const MY_FILE_PROPERTIES* record) {
  CPlainFileProperties* p = new CPlainFileProperties;
  if (record) {
    p->m_props = *record;
    p->m_props.name[sizeof(p->m_props.name) - 1] = 0;
  }
  return p;
}

int CPlainFileProperties::SetMark(int value) {
  const int previous = m_props.mark;
  m_props.mark = value;
  return previous;
}

// ---- factories --------------------------------------------------------------

CNTFSFileProperties* NewNtfsFileProperties(size_t heldLength) {
  return held::NewPropertiesFor<CNTFSFileProperties>(heldLength);
}
CFATFileProperties* NewFatFileProperties(size_t heldLength) {
  return held::NewPropertiesFor<CFATFileProperties>(heldLength);
}
CRAWFileProperties* NewRawFileProperties() { return new CRAWFileProperties; }

namespace {

// The right-sized copy of a properties object of class T, or p itself.
template <class T>
IFileProperties* FitAs(IFileProperties* p) {
  // The cast is unchecked: T must be the class that GetPropertiesType reported.
  T* from = static_cast<T*>(p);
  T* to = from->Fitted();
  if (!to) return p;
  // Reached only once the copy is complete; if Fitted throws, p has not been deleted.
  delete from;
  return to;
}

}  // namespace

// The caller must go on with the returned pointer, because p is deleted when a fitted copy
// replaces it. Null, other types and objects that need no refit come back as they are, and so does
// p when memory runs out.
IFileProperties* FitFileProperties(IFileProperties* p) {
  if (!p) return p;
  try {
    switch (p->GetPropertiesType()) {
      case FILE_PROPERTIES_NTFS: return FitAs<CNTFSFileProperties>(p);
      case FILE_PROPERTIES_FAT: return FitAs<CFATFileProperties>(p);
      case FILE_PROPERTIES_EXT2: return FitAs<CExt2FileProperties>(p);
      default: break;
    }
  } catch (const std::bad_alloc&) {
    // The object as it is still holds everything.
  }
  return p;
}

// Gives an empty object of the class for the type, to be filled by its setters or Load. A type not
// listed gives null, so the caller has to check.
IFileProperties* NewFilePropertiesOfType(int type) {
  switch (type) {
    case FILE_PROPERTIES_NTFS: return NewNtfsFileProperties();
    case FILE_PROPERTIES_FAT: return NewFatFileProperties();
    case FILE_PROPERTIES_EXT2: return NewExt2FileProperties();
    case FILE_PROPERTIES_RAW: return NewRawFileProperties();
    default: return nullptr;
  }
}
