#include <algorithm>
#include <cstring>
#include <vector>

#include "filesystem/file_properties.h"
#include "filesystem/rsdata_io.h"

namespace {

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

CRAWFileProperties::~CRAWFileProperties() {
  if (m_name) FreePooledText(m_name, m_nameLength - 1u);
  delete m_packedRuns;
}

FILETIME* CRAWFileProperties::GetCreationTime(FILETIME* out) { return ZeroTime(out); }
FILETIME* CRAWFileProperties::GetLastWriteTime(FILETIME* out) { return ZeroTime(out); }
FILETIME* CRAWFileProperties::GetLastAccessTime(FILETIME* out) { return ZeroTime(out); }

IDataRunList* CRAWFileProperties::GetDataRunList() { return UnpackRunList(m_packedRuns); }

int CRAWFileProperties::SetMark(int value) {
  m_mark = static_cast<uint8_t>(value);
  return 1;
}

void CRAWFileProperties::SetDataExtent(uint64_t startSector, uint64_t size) {
  m_size = size;
  const uint64_t sectors = size / 512 + (size % 512 ? 1 : 0);
  CRAWDataRunList list;
  list.AddRun(startSector, sectors);
  delete m_packedRuns;
  m_packedRuns = PackRunList(&list);
}

void CRAWFileProperties::SetDataRuns(const DATA_RUN* runs, size_t count, uint64_t size) {
  m_size = size;
  CRAWDataRunList list;
  for (size_t i = 0; i < count; ++i) list.AddRun(runs[i].start, runs[i].count);
  delete m_packedRuns;
  m_packedRuns = PackRunList(&list);
}

void CRAWFileProperties::SetName(const char* text) {
  size_t len = text ? std::strlen(text) : 0;
  if (len > kMaxRawNameChars) {
    len = kMaxRawNameChars;
    // Never inside a character's UTF-8 bytes.
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  }
  char* name = NewPooledText(text, len);
  if (m_name) FreePooledText(m_name, m_nameLength - 1u);
  m_name = name;
  m_nameLength = static_cast<uint8_t>(len + 1);
}

int CRAWFileProperties::Save(IRSData* data) {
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
  m_packedRuns = nullptr;
  m_packedRuns = LoadPackedRunList(data);
  m_checkState = 0;
  m_mark = 0;
  return 1;
}

// ---- EXT2 -----------------------------------------------------------------

class Ext2EntryNames {
 public:
  void Set(uint32_t inode, const char* name) {
    // Directory blocks list their entries in any order; in ascending order none needs sorting.
    const bool inOrder = m_sortedUpTo == m_index.size() && (m_index.empty() || inode > m_index.back().inode);
    m_index.push_back(Entry{inode, static_cast<uint32_t>(m_text.size())});
    m_text.append(name ? name : "");
    m_text.push_back(0);
    if (inOrder) m_sortedUpTo = m_index.size();
  }
  const char* Find(uint32_t inode) {
    Sort();
    auto it = std::lower_bound(m_index.begin(), m_index.end(), inode,
                               [](const Entry& e, uint32_t n) { return e.inode < n; });
    return it == m_index.end() || it->inode != inode ? nullptr : m_text.data() + it->offset;
  }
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
    auto later = [](const Entry& a, const Entry& b) { return a.inode < b.inode || (a.inode == b.inode && a.offset > b.offset); };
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


CExt2FileProperties::CExt2FileProperties()
    : m_size(0),
      m_attributes(0),
      m_heldLength(0),
      m_inode(0),
      m_state(0),
      m_checkState(0),
      m_mark(0),
      m_packedRuns(nullptr),
      m_entryNames(nullptr),
      m_held(nullptr) {
  ZeroTime(&m_creationTime);
  ZeroTime(&m_lastWriteTime);
  ZeroTime(&m_lastAccessTime);
}

CExt2FileProperties::~CExt2FileProperties() {
  delete m_packedRuns;
  delete m_entryNames;
  delete[] m_held;
}

void CExt2FileProperties::SetHeldBytes(const uint8_t* bytes, size_t length) {
  delete[] m_held;
  m_held = nullptr;
  m_heldLength = 0;
  if (!bytes || length == 0) return;
  if (length > kMaxHeldBytes) length = kMaxHeldBytes;
  m_held = new uint8_t[length];
  std::memcpy(m_held, bytes, length);
  m_heldLength = static_cast<uint16_t>(length);
}

IDataRunList* CExt2FileProperties::GetDataRunList() { return UnpackRunList(m_packedRuns); }

int CExt2FileProperties::SetMark(int value) {
  const int previous = m_mark ? 1 : 0;
  m_mark = value ? 1 : 0;
  return previous;
}

void CExt2FileProperties::SetRunList(IDataRunList* list) {
  delete m_packedRuns;
  m_packedRuns = nullptr;
  if (list) {
    m_packedRuns = PackRunList(list);
    delete list;
  }
}

void CExt2FileProperties::SetEntryName(uint32_t inode, const char* name) {
  if (!m_entryNames) m_entryNames = new Ext2EntryNames;
  m_entryNames->Set(inode, name);
}

std::string CExt2FileProperties::GetEntryName(uint32_t inode) const {
  const char* name = m_entryNames ? m_entryNames->Find(inode) : nullptr;
  return name ? std::string(name) : std::string();
}

void CExt2FileProperties::ForEachEntryName(const std::function<void(uint32_t, const std::string&)>& fn) const {
  if (m_entryNames) m_entryNames->ForEach(fn);
}

void CExt2FileProperties::FreeEntryNames() {
  delete m_entryNames;
  m_entryNames = nullptr;
}

int CExt2FileProperties::Save(IRSData* data) {
  size_t n = m_name.size();
  if (n > kMaxStoredNameLength) n = kMaxStoredNameLength;
  rsio::PutU16(data, static_cast<uint16_t>(n));
  rsio::PutBytes(data, m_name.data(), static_cast<uint32_t>(n));
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  rsio::PutFileTime(data, m_creationTime);
  rsio::PutFileTime(data, m_lastWriteTime);
  rsio::PutFileTime(data, m_lastAccessTime);
  rsio::PutU8(data, m_state);
  // Bit 0: a run list follows; bit 1: the bytes the inode holds follow (records
  // written before them have only 0 or 1 here).
  const bool present = m_packedRuns && m_packedRuns->Pairs();
  const bool held = m_held && m_heldLength;
  rsio::PutU32(data, (present ? 1u : 0u) | (held ? 2u : 0u));
  if (present) SavePackedRunList(data, m_packedRuns);
  if (held) {
    rsio::PutU16(data, m_heldLength);
    rsio::PutBytes(data, m_held, m_heldLength);
  }
  return 1;
}

int CExt2FileProperties::Load(IRSData* data) {
  const uint16_t n = rsio::GetU16(data);
  m_name.clear();
  if (n) {
    std::vector<uint8_t> bytes;
    rsio::GetBytesChunked(data, n, bytes);
    m_name.assign(reinterpret_cast<const char*>(bytes.data()), n);
  }
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_creationTime = rsio::GetFileTime(data);
  m_lastWriteTime = rsio::GetFileTime(data);
  m_lastAccessTime = rsio::GetFileTime(data);
  m_state = rsio::GetU8(data);
  m_checkState = 0;
  m_mark = 0;
  m_inode = 0;
  FreeEntryNames();
  delete m_packedRuns;
  m_packedRuns = nullptr;
  SetHeldBytes(nullptr, 0);
  const uint32_t present = rsio::GetU32(data);
  if (present & 1) m_packedRuns = LoadPackedRunList(data);
  if (present & 2) {
    const uint16_t length = rsio::GetU16(data);
    std::vector<uint8_t> bytes;
    rsio::GetBytesChunked(data, length, bytes);
    SetHeldBytes(bytes.data(), bytes.size());
  }
  return 1;
}
