/*
 * Implements the properties of carved files and of EXT2 files: setting their parts, handing out
 * their data runs, and saving and loading them. A carved file owns a pooled name and a packed run
 * list directly, while an EXT2 object keeps its parts in a room behind its fields, which can only
 * be read together with m_heldFlags and m_nameLength. A change to one EXT2 part reads all parts,
 * replaces that one and writes them all back, so pointers fetched earlier should not be kept
 * across it. Save and Load of one class must handle the same fields in the same order; check state
 * and mark are not stored, and Load sets both to 0.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filesystem/file_properties.h"
#include "filesystem/held_bytes.h"
#include "filesystem/rsdata_io.h"

namespace {

// Returns its argument, so that the time getters of carved files can be a single expression.
FILETIME* ZeroTime(FILETIME* ft) {
  ft->dwLowDateTime = 0;
  ft->dwHighDateTime = 0;
  return ft;
}

// Longest carved-file name: its length byte counts the NUL too.
const size_t kMaxRawNameChars = 254;

}  // namespace

// ---- RAW ------------------------------------------------------------------

CRAWFileProperties::CRAWFileProperties()
    : m_nameLength(0),
      m_name(nullptr),
      m_size(0),
      m_attributes(0),
      m_checkState(0),
      m_mark(0),
      m_state(0),
      m_packedRuns(nullptr) {}

// The pool needs the length the text was allocated with, which leaves out the NUL that
// m_nameLength counts. A non-null m_name goes with an m_nameLength of at least 1, so the
// subtraction cannot wrap.
CRAWFileProperties::~CRAWFileProperties() {
  if (m_name) FreePooledText(m_name, m_nameLength - 1u);
  delete m_packedRuns;
}

// Carved files carry no times: all three getters give zero, and the mask 0x1C7 from GetValidFields
// leaves out the three time bits (0x8, 0x10 and 0x20).
FILETIME* CRAWFileProperties::GetCreationTime(FILETIME* out) { return ZeroTime(out); }
FILETIME* CRAWFileProperties::GetLastWriteTime(FILETIME* out) { return ZeroTime(out); }
FILETIME* CRAWFileProperties::GetLastAccessTime(FILETIME* out) { return ZeroTime(out); }

IDataRunList* CRAWFileProperties::GetDataRunList() { return UnpackRunList(m_packedRuns); }

// Keeps the low byte of value and returns 1, not the previous mark as the EXT2 version does.
int CRAWFileProperties::SetMark(int value) {
  m_mark = static_cast<uint8_t>(value);
  return 1;
}

void CRAWFileProperties::SetDataExtent(uint64_t startSector, uint64_t size) {
  m_size = size;
  // Rounds up to whole sectors: 1000 bytes give 1 + 1 = 2 sectors, 1024 give 2, and 0 gives 0.
  // Testing the remainder instead of adding 511 first cannot overflow for sizes near the top of
  // the range.
  const uint64_t sectors = size / 512 + (size % 512 ? 1 : 0);
  CRAWDataRunList list;
  list.AddRun(startSector, sectors);
  delete m_packedRuns;
  m_packedRuns = PackRunList(&list);
}

// The size is taken as given and not compared with the runs, whose sector total normally exceeds
// it by the unused end of the last sector.
void CRAWFileProperties::SetDataRuns(const DATA_RUN* runs, size_t count, uint64_t size) {
  m_size = size;
  CRAWDataRunList list;
  for (size_t i = 0; i < count; ++i) list.AddRun(runs[i].start, runs[i].count);
  delete m_packedRuns;
  m_packedRuns = PackRunList(&list);
}

// A null text gives an empty name, not a missing one: m_name is then set and m_nameLength is 1.
// When the text is cut, text[len] is the first byte dropped, and a continuation byte there means a
// character would be split. With a three-byte character at 253 to 255, len goes from 254 to 253
// and the whole character is left out.
void CRAWFileProperties::SetName(const char* text) {
  size_t len = text ? std::strlen(text) : 0;
  if (len > kMaxRawNameChars) {
    len = kMaxRawNameChars;
    // Never inside a character's UTF-8 bytes.
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  }
  // The copy is made before the old name is freed, so text may point into the present name, and a
  // failed allocation leaves the object as it was.
  char* name = NewPooledText(text, len);
  if (m_name) FreePooledText(m_name, m_nameLength - 1u);
  m_name = name;
  m_nameLength = static_cast<uint8_t>(len + 1);
}

int CRAWFileProperties::Save(IRSData* data) {
  // The stored length counts the NUL, so 0 means no name and 1 an empty one.
  const uint8_t length = m_name ? m_nameLength : 0;
  rsio::PutU8(data, length);
  rsio::PutBytes(data, m_name, length);
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  rsio::PutU8(data, m_state);
  if (m_packedRuns && m_packedRuns->Pairs()) {
    SavePackedRunList(data, m_packedRuns);
  } else {
    // Only after a damaged state file: an empty list keeps the record readable.
    static const uint8_t kNoRuns = 0;
    // The same shape as a run list in an EXT2 record: the length of the pairs, the pairs with
    // their closing 0 byte, then a 16-bit zero. Load reads a run list in every case, so something
    // must be written here.
    rsio::PutU32(data, 1);
    rsio::PutBytes(data, &kNoRuns, 1);
    rsio::PutU16(data, 0);
  }
  return 1;
}

int CRAWFileProperties::Load(IRSData* data) {
  const uint8_t length = rsio::GetU8(data);
  if (m_name) FreePooledText(m_name, m_nameLength - 1u);
  m_name = nullptr;
  m_nameLength = 0;
  if (length) {
    // The length is one byte, at most 255, so the buffer holds the longest stored name.
    char read[256];
    data->Read(read, length);
    // The stored length counts the terminator; without it the name would run on.
    if (read[length - 1] != 0) rsio::FailDamaged();
    m_name = NewPooledText(read, length - 1u);
    m_nameLength = length;
  }
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_state = rsio::GetU8(data);
  delete m_packedRuns;
  // Cleared before the read, so that if LoadPackedRunList throws, the destructor does not delete
  // the old list a second time.
  m_packedRuns = nullptr;
  m_packedRuns = LoadPackedRunList(data);
  m_checkState = 0;
  m_mark = 0;
  return 1;
}

// ---- EXT2 -----------------------------------------------------------------

class Ext2EntryNames {
 public:
  // Appends without looking for an earlier entry of the same inode; Sort drops the replaced ones
  // later. A null name is kept as an empty one.
  void Set(uint32_t inode, const char* name) {
    // Directory blocks list their entries in any order; in ascending order none needs sorting.
    const bool inOrder = m_sortedUpTo == m_index.size() && (m_index.empty() || inode > m_index.back().inode);
    m_index.push_back(Entry{inode, static_cast<uint32_t>(m_text.size())});
    m_text.append(name ? name : "");
    m_text.push_back(0);
    // Once one entry is out of order, those after it stay in the unsorted tail too, until Sort
    // runs. After inodes 5, 9, 7, 12 the sorted part is still 2 entries long, although 12 is above
    // 7. A repeated inode also counts as out of order, since the test is strictly greater.
    if (inOrder) m_sortedUpTo = m_index.size();
  }
  // May rearrange the index, though it is only a lookup. The pointer leads into m_text and is good
  // only until the next Set, Compact or Clear.
  const char* Find(uint32_t inode) {
    Sort();
    auto it = std::lower_bound(m_index.begin(), m_index.end(), inode,
                               [](const Entry& e, uint32_t n) { return e.inode < n; });
    return it == m_index.end() || it->inode != inode ? nullptr : m_text.data() + it->offset;
  }
  // Sorting first removes replaced entries, so the index shrinks to one entry per inode. The text
  // of replaced names stays in m_text, because offsets into it must not move.
  void Compact() {
    Sort();
    m_index.shrink_to_fit();
    m_text.shrink_to_fit();
  }
  void Clear() {
    // Swapping with an empty temporary gives the memory back, which clear() need not do.
    std::vector<Entry>().swap(m_index);
    std::string().swap(m_text);
    m_sortedUpTo = 0;
  }
  // The string passed to fn is reused for the next entry, so fn must copy what it wants to keep.
  // It must not add names to this map, as that could move the index during the loop.
  void ForEach(const std::function<void(uint32_t, const std::string&)>& fn) {
    Sort();
    std::string name;
    for (const Entry& e : m_index) {
      name.assign(m_text.data() + e.offset);
      fn(e.inode, name);
    }
  }

 private:
  struct Entry {
    uint32_t inode;
    uint32_t offset;  // into m_text; a later entry for one inode replaces an earlier one
  };
  // Sorted by inode with one entry each, the latest kept; names added out of
  // order are merged in here.
  void Sort() {
    if (m_sortedUpTo == m_index.size()) return;
    // For equal inodes the larger offset, which is the later name, comes first, because
    // std::unique keeps the first of a group. If inode 7 was added at offsets 10 and 42, the entry
    // at 42 survives.
    auto later = [](const Entry& a, const Entry& b) { return a.inode < b.inode || (a.inode == b.inode && a.offset > b.offset); };
    // Only the tail is sorted and then merged with the part already in order. For 5, 9, 7, 9 the
    // tail becomes 7, 9, the merge gives 5, 7, 9, 9, and the newer 9 remains.
    std::sort(m_index.begin() + static_cast<ptrdiff_t>(m_sortedUpTo), m_index.end(), later);
    std::inplace_merge(m_index.begin(), m_index.begin() + static_cast<ptrdiff_t>(m_sortedUpTo), m_index.end(), later);
    m_index.erase(std::unique(m_index.begin(), m_index.end(),
                              [](const Entry& a, const Entry& b) { return a.inode == b.inode; }),
                  m_index.end());
    m_sortedUpTo = m_index.size();
  }
  std::vector<Entry> m_index;
  size_t m_sortedUpTo = 0;  // m_index[0, m_sortedUpTo) is sorted with one entry per inode
  std::string m_text;       // the names, each ending with NUL
};

namespace {

// An EXT2 properties object with room bytes for its parts.
template <size_t K>
class CExt2PropertiesIn final : public CExt2FileProperties {
 public:
  CExt2PropertiesIn() {}
  // The parts must be dropped here and not in the base destructor: by then m_room is gone and
  // Room() no longer leads to this class.
  ~CExt2PropertiesIn() override { DropHeld(); }

 protected:
  const uint8_t* Room() const override { return m_room; }
  size_t RoomBytes() const override { return K; }

 private:
  uint8_t m_room[K];
};

// With 4-byte pointers the vtable pointer and the fields take 50 bytes, so a 20-byte room directly
// behind them ends at 70, which alignment rounds up to 72. Other pointer sizes are not checked.
static_assert(sizeof(void*) != 4 || sizeof(CExt2PropertiesIn<20>) == 72, "EXT2 properties layout");

}  // namespace

// Leaves the room alone, since Room() cannot be called until the derived class is constructed. The
// zero m_heldFlags and m_nameLength stand for a room without parts.
CExt2FileProperties::CExt2FileProperties()
    : m_attributes(0),
      m_nameLength(0),
      m_size(0),
      m_inode(0),
      m_heldLength(0),
      m_state(0),
      m_checkState(0),
      m_mark(0),
      m_heldFlags(0) {
  ZeroTime(&m_creationTime);
  ZeroTime(&m_lastWriteTime);
  ZeroTime(&m_lastAccessTime);
}

// The entry names and the inode's bytes are heap objects of which the room holds just the
// pointers, so they are read out and deleted before held::Drop empties the room. held::Drop does
// not delete them itself; Fitted relies on that.
void CExt2FileProperties::DropHeld() {
  const held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  delete static_cast<Ext2EntryNames*>(p.a);
  delete[] static_cast<uint8_t*>(p.b);
  held::Drop(Room(), m_heldFlags, m_nameLength);
  m_heldLength = 0;
}

Ext2EntryNames* CExt2FileProperties::EntryNames() const {
  return static_cast<Ext2EntryNames*>(held::Read(Room(), m_heldFlags, m_nameLength).a);
}

const char* CExt2FileProperties::GetName() {
  const char* name = held::Read(Room(), m_heldFlags, m_nameLength).name;
  return name ? name : "";
}

void CExt2FileProperties::SetName(const char* text) { SetName(text, text ? std::strlen(text) : 0); }
void CExt2FileProperties::SetName(const std::string& text) { SetName(text.data(), text.size()); }

void CExt2FileProperties::SetName(const char* text, size_t length) {
  // The cut must come before the cast to 16 bits: a length of 70000 would otherwise turn into
  // 4464.
  if (length > kMaxStoredNameLength) length = kMaxStoredNameLength;
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  p.name = length ? text : nullptr;
  p.nameLength = static_cast<uint16_t>(length);
  held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
}

const uint8_t* CExt2FileProperties::GetPairs(uint32_t* length) const {
  const held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  if (length) *length = p.pairs ? p.pairsLength : 0;
  return p.pairs;
}

void CExt2FileProperties::SetPairs(const uint8_t* pairs, uint32_t length) {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  p.pairs = length ? pairs : nullptr;
  p.pairsLength = length;
  held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
}

// The list is deleted on both paths, as SetPairs can throw when the parts need a new block. Its
// pairs are passed straight from the list, so it has to live until SetPairs returns.
void CExt2FileProperties::SetPackedRuns(PACKED_RUN_LIST* packed) {
  try {
    if (packed && packed->Pairs())
      SetPairs(packed->Pairs(), GetPackedRunListLength(packed));
    else
      SetPairs(nullptr, 0);
  } catch (...) {
    delete packed;
    throw;
  }
  delete packed;
}

const uint8_t* CExt2FileProperties::GetHeldBytes() const {
  return static_cast<const uint8_t*>(held::Read(Room(), m_heldFlags, m_nameLength).b);
}

// The room holds only a pointer to these bytes. The new copy is made first and the old one freed
// last, so bytes may point at the present contents, and if the write throws, the copy is freed
// while m_heldLength still describes the old bytes.
void CExt2FileProperties::SetHeldBytes(const uint8_t* bytes, size_t length) {
  if (!bytes) length = 0;
  if (length > kMaxHeldBytes) length = kMaxHeldBytes;
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  uint8_t* old = static_cast<uint8_t*>(p.b);
  uint8_t* copy = nullptr;
  if (length) {
    copy = new uint8_t[length];
    std::memcpy(copy, bytes, length);
  }
  p.b = copy;
  try {
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  } catch (...) {
    delete[] copy;
    throw;
  }
  delete[] old;
  m_heldLength = static_cast<uint16_t>(length);
}

bool CExt2FileProperties::PartsOutside() const { return (m_heldFlags & held::kOut) != 0; }

CExt2FileProperties* CExt2FileProperties::Fitted(size_t atLeast) {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  const size_t length = std::max(held::Length(p), atLeast);
  // Parts that are already inline are left where they are, even if a smaller room would do or
  // atLeast asks for more.
  if (!PartsOutside() || !held::RoomFor(length)) return nullptr;
  std::unique_ptr<CExt2FileProperties> to(NewExt2FileProperties(length));
  // From here until held::Drop below, both objects hold the same entry-name and inode-byte
  // pointers, so nothing in between may throw, or both destructors would delete them. DropHeld
  // would be wrong for the old object, since it deletes what the new one now owns.
  held::Write(to->Room(), to->RoomBytes(), to->m_heldFlags, to->m_nameLength, p);
  to->m_attributes = m_attributes;
  to->m_size = m_size;
  to->m_creationTime = m_creationTime;
  to->m_lastWriteTime = m_lastWriteTime;
  to->m_lastAccessTime = m_lastAccessTime;
  to->m_inode = m_inode;
  to->m_heldLength = m_heldLength;
  to->m_state = m_state;
  to->m_checkState = m_checkState;
  to->m_mark = m_mark;
  // What the parts own now belongs to the new object; this one keeps nothing.
  held::Drop(Room(), m_heldFlags, m_nameLength);
  m_heldLength = 0;
  return to.release();
}

IDataRunList* CExt2FileProperties::GetDataRunList() {
  uint32_t length = 0;
  const uint8_t* pairs = GetPairs(&length);
  return UnpackPairs(pairs, length, 0);
}

// Any nonzero value is kept as 1; returns the mark as it was before.
int CExt2FileProperties::SetMark(int value) {
  const int previous = m_mark ? 1 : 0;
  m_mark = value ? 1 : 0;
  return previous;
}

void CExt2FileProperties::SetRunList(IDataRunList* list) {
  // Owned from the start, so the list is deleted even if packing it throws.
  std::unique_ptr<IDataRunList> owned(list);
  SetPackedRuns(list ? PackRunList(list) : nullptr);
}

void CExt2FileProperties::SetEntryName(uint32_t inode, const char* name) {
  Ext2EntryNames* names = EntryNames();
  if (!names) {
    // The map is made with the first name. It is released only after the room has its pointer, so
    // a failed write deletes it instead of leaking it.
    std::unique_ptr<Ext2EntryNames> made(new Ext2EntryNames);
    held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
    p.a = made.get();
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
    names = made.release();
  }
  names->Set(inode, name);
}

// Returns a copy, because the pointer from Find does not outlast a change to the map. An unknown
// inode and an empty name both give an empty string.
std::string CExt2FileProperties::GetEntryName(uint32_t inode) const {
  Ext2EntryNames* names = EntryNames();
  const char* name = names ? names->Find(inode) : nullptr;
  return name ? std::string(name) : std::string();
}

void CExt2FileProperties::ForEachEntryName(const std::function<void(uint32_t, const std::string&)>& fn) const {
  if (Ext2EntryNames* names = EntryNames()) names->ForEach(fn);
}

void CExt2FileProperties::CompactEntryNames() {
  if (Ext2EntryNames* names = EntryNames()) {
    try {
      names->Compact();
    } catch (const std::bad_alloc&) {
      // The names stay as they are.
    }
  }
}

void CExt2FileProperties::FreeEntryNames() {
  held::Parts p = held::Read(Room(), m_heldFlags, m_nameLength);
  Ext2EntryNames* names = static_cast<Ext2EntryNames*>(p.a);
  if (!names) return;
  p.a = nullptr;
  // Fewer parts: a room they fit needs no new block; a block may fail, and
  // the map then stays until the object goes.
  try {
    held::Write(Room(), RoomBytes(), m_heldFlags, m_nameLength, p);
  } catch (const std::bad_alloc&) {
    // The room still points at the map here, so it is emptied and not deleted. HasEntryNames then
    // stays true although no names are left.
    names->Clear();
    return;
  }
  delete names;
}

// Besides check state and mark, the inode number and the entry names are left out of the record.
int CExt2FileProperties::Save(IRSData* data) {
  const held::Parts parts = held::Read(Room(), m_heldFlags, m_nameLength);
  const size_t n = parts.name ? m_nameLength : 0;
  rsio::PutU16(data, static_cast<uint16_t>(n));
  rsio::PutBytes(data, parts.name, static_cast<uint32_t>(n));
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  rsio::PutFileTime(data, m_creationTime);
  rsio::PutFileTime(data, m_lastWriteTime);
  rsio::PutFileTime(data, m_lastAccessTime);
  rsio::PutU8(data, m_state);
  // Bit 0: a run list follows; bit 1: the bytes the inode holds follow (records
  // written before them have only 0 or 1 here).
  const bool present = parts.pairs != nullptr;
  const bool heldBytes = parts.b && m_heldLength;
  // A file with runs and inode-held bytes stores 3, one with only inode-held bytes 2, and one with
  // neither 0.
  rsio::PutU32(data, (present ? 1u : 0u) | (heldBytes ? 2u : 0u));
  if (present) {
    // Written field by field because the object keeps bare pairs, not a PACKED_RUN_LIST; the
    // layout must stay one that LoadPackedRunList can read.
    rsio::PutU32(data, parts.pairsLength);
    rsio::PutBytes(data, parts.pairs, parts.pairsLength);
    rsio::PutU16(data, 0);
  }
  if (heldBytes) {
    rsio::PutU16(data, m_heldLength);
    rsio::PutBytes(data, parts.b, m_heldLength);
  }
  return 1;
}

int CExt2FileProperties::Load(IRSData* data) {
  const uint16_t n = rsio::GetU16(data);
  rsio::ReadBuffer nameBuffer;
  const uint8_t* name = rsio::GetBytesInto(data, n, nameBuffer);
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_creationTime = rsio::GetFileTime(data);
  m_lastWriteTime = rsio::GetFileTime(data);
  m_lastAccessTime = rsio::GetFileTime(data);
  m_state = rsio::GetU8(data);
  m_checkState = 0;
  m_mark = 0;
  m_inode = 0;
  // The object may already hold parts, and a record with neither flag bit set would not replace
  // its old runs or bytes. The new name is set after this, or it would be dropped as well.
  DropHeld();
  SetName(reinterpret_cast<const char*>(name), n);
  const uint32_t present = rsio::GetU32(data);
  if (present & 1) SetPackedRuns(LoadPackedRunList(data));
  if (present & 2) {
    const uint16_t length = rsio::GetU16(data);
    rsio::ReadBuffer buffer;
    SetHeldBytes(rsio::GetBytesInto(data, length, buffer), length);
  }
  return 1;
}

// The room size is a template argument, so the run-time size has to be mapped to a class here.
// Each size that held::RoomFor can return needs a case, or the object silently gets the 12-byte
// room. That room also serves when no size fits, and the parts then go outside it.
CExt2FileProperties* NewExt2FileProperties(size_t heldLength) {
  switch (held::RoomFor(heldLength)) {
    case 20: return new CExt2PropertiesIn<20>;
    case 28: return new CExt2PropertiesIn<28>;
    case 36: return new CExt2PropertiesIn<36>;
    case 44: return new CExt2PropertiesIn<44>;
    case 52: return new CExt2PropertiesIn<52>;
    case 60: return new CExt2PropertiesIn<60>;
    default: return new CExt2PropertiesIn<12>;
  }
}

// A name takes its NUL as well, a missing name takes nothing: 10 characters and 6 bytes of pairs
// give 11 + 6 = 17. Entry names and inode-held bytes are not counted.
size_t Ext2HeldLength(size_t nameLength, size_t pairsLength) {
  return (nameLength ? nameLength + 1 : 0) + pairsLength;
}
