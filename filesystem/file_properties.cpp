#include "filesystem/file_properties.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "filesystem/rsdata_io.h"

namespace {

void ZeroTime(FILETIME* ft) {
  ft->dwLowDateTime = 0;
  ft->dwHighDateTime = 0;
}

// u16 name length and its characters, no terminator.
void SaveName16(IRSData* data, const char* name, uint16_t length) {
  if (!name) length = 0;
  rsio::PutU16(data, length);
  rsio::PutBytes(data, name, length);
}

// A text of length characters plus NUL, read from the stream (PooledText).
char* LoadNameText(IRSData* data, uint32_t length) {
  std::vector<uint8_t> bytes;
  rsio::GetBytesChunked(data, length, bytes);
  return NewPooledText(reinterpret_cast<const char*>(bytes.data()), length);
}

void SaveTimes(IRSData* data, const FILETIME& c, const FILETIME& w, const FILETIME& a) {
  rsio::PutFileTime(data, c);
  rsio::PutFileTime(data, w);
  rsio::PutFileTime(data, a);
}

// Presence flag and packed-list record.
void SaveOptionalPackedRuns(IRSData* data, const PACKED_RUN_LIST* packed) {
  const bool present = packed && packed->Pairs();
  rsio::PutU32(data, present ? 1 : 0);
  if (present) SavePackedRunList(data, packed);
}

PACKED_RUN_LIST* LoadOptionalPackedRuns(IRSData* data) {
  const uint32_t present = rsio::GetU32(data);
  return present ? LoadPackedRunList(data) : nullptr;
}

}  // namespace

char* NewPooledText(const char* text, size_t length) {
  char* p = static_cast<char*>(AllocTreeBlock(length + 1));
  if (text && length) std::memcpy(p, text, length);
  else std::memset(p, 0, length);
  p[length] = 0;
  return p;
}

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
  clear();
  m_block = block;
}

void CPooledName::clear() {
  if (m_block) FreeTreeBlock(m_block, size() + 3);
  m_block = nullptr;
}

bool operator==(const CPooledName& a, const char* b) {
  const size_t n = b ? std::strlen(b) : 0;
  return a.size() == n && std::memcmp(a.data(), b ? b : "", n) == 0;
}

bool operator==(const CPooledName& a, const std::string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

std::ostream& operator<<(std::ostream& out, const CPooledName& name) {
  return out.write(name.data(), static_cast<std::streamsize>(name.size()));
}

// ---- NTFS -----------------------------------------------------------------

CNTFSFileProperties::CNTFSFileProperties()
    : m_name(nullptr),
      m_nameLength(0),
      m_attributes(0),
      m_state(0),
      m_checkState(0),
      m_mark(0),
      m_size(0),
      m_recordSector(0),
      m_packedRuns(nullptr),
      m_extensions(nullptr) {
  ZeroTime(&m_creationTime);
  ZeroTime(&m_lastWriteTime);
  ZeroTime(&m_lastAccessTime);
}

CNTFSFileProperties::~CNTFSFileProperties() {
  FreePooledText(m_name, m_nameLength);
  delete m_packedRuns;
  delete m_extensions;
}

IDataRunList* CNTFSFileProperties::GetDataRunList() { return UnpackRunList(m_packedRuns); }

int CNTFSFileProperties::SetMark(int value) {
  const int previous = m_mark;
  m_mark = static_cast<uint8_t>(value);
  return previous;
}

void CNTFSFileProperties::SetName(const char* text) {
  const size_t length = text ? std::min<size_t>(std::strlen(text), 0xFFFF) : 0;
  char* name = text ? NewPooledText(text, length) : nullptr;
  FreePooledText(m_name, m_nameLength);
  m_name = name;
  m_nameLength = static_cast<uint16_t>(length);
}

void CNTFSFileProperties::SetFileInfo(NTFS_FILE_INFO* info) {
  if (!info) return;
  // The record's new[] name moves into the tree's pool.
  char* name = nullptr;
  if (info->name) {
    name = NewPooledText(nullptr, info->nameLength);
    std::memcpy(name, info->name, strnlen(info->name, info->nameLength));
  }
  FreePooledText(m_name, m_nameLength);
  if (m_name != info->name) delete[] info->name;
  m_name = name;
  m_nameLength = m_name ? info->nameLength : 0;
  m_size = info->size;
  m_attributes = info->attributes;
  m_creationTime = info->creationTime;
  m_lastWriteTime = info->lastWriteTime;
  m_lastAccessTime = info->lastAccessTime;
  m_state = info->state;
  m_recordSector = info->recordSector;
  if (m_packedRuns != info->packedRuns) delete m_packedRuns;
  m_packedRuns = info->packedRuns;
  info->name = nullptr;
  info->packedRuns = nullptr;
}

void CNTFSFileProperties::SetExtensionList(AttributeList* list) {
  if (m_extensions != list) delete m_extensions;
  m_extensions = list;
}

int CNTFSFileProperties::Save(IRSData* data) {
  SaveName16(data, m_name, m_nameLength);
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  SaveTimes(data, m_creationTime, m_lastWriteTime, m_lastAccessTime);
  rsio::PutU8(data, m_state);
  rsio::PutU64(data, m_recordSector);
  SaveOptionalPackedRuns(data, m_packedRuns);
  const uint64_t entries = m_extensions ? m_extensions->size() : 0;
  rsio::PutU64(data, entries);
  if (m_extensions) {
    for (const AttributeListEntry& e : *m_extensions) {
      rsio::PutU64(data, e.u64Sector);
      rsio::PutU64(data, e.RecordNumber());
    }
  }
  return 1;
}

int CNTFSFileProperties::Load(IRSData* data) {
  const uint16_t n = rsio::GetU16(data);
  FreePooledText(m_name, m_nameLength);
  m_name = nullptr;
  m_nameLength = 0;
  if (n) {
    m_name = LoadNameText(data, n);
    m_nameLength = n;
  }
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_creationTime = rsio::GetFileTime(data);
  m_lastWriteTime = rsio::GetFileTime(data);
  m_lastAccessTime = rsio::GetFileTime(data);
  m_state = rsio::GetU8(data);
  m_recordSector = rsio::GetU64(data);
  delete m_packedRuns;
  m_packedRuns = nullptr;
  m_packedRuns = LoadOptionalPackedRuns(data);
  const uint64_t entries = rsio::GetU64(data);
  if (entries > kMaxStoredExtensionEntries) rsio::FailDamaged();
  SetExtensionList(nullptr);
  if (entries) {
    // Entries are appended as they are read: a damaged count meets the end of
    // the section before it can allocate much.
    AttributeList* list = new AttributeList;
    m_extensions = list;
    for (uint64_t i = 0; i < entries; ++i) {
      AttributeListEntry e;
      e.u64Sector = rsio::GetU64(data);
      e.SetRecordNumber(rsio::GetU64(data));
      list->push_back(e);
    }
  }
  m_checkState = 0;
  m_mark = 0;
  return 1;
}

// ---- FAT ------------------------------------------------------------------

CFATFileProperties::CFATFileProperties()
    : m_name(nullptr),
      m_nameLength(0),
      m_attributes(0),
      m_state(0),
      m_checkState(0),
      m_mark(0),
      m_size(0),
      m_firstCluster(0),
      m_parentCluster(0),
      m_packedRuns(nullptr) {
  ZeroTime(&m_creationTime);
  ZeroTime(&m_lastWriteTime);
  ZeroTime(&m_lastAccessTime);
}

CFATFileProperties::~CFATFileProperties() {
  FreePooledText(m_name, m_nameLength);
  delete m_packedRuns;
}

IDataRunList* CFATFileProperties::GetDataRunList() { return UnpackRunList(m_packedRuns); }

int CFATFileProperties::SetMark(int value) {
  m_mark = static_cast<uint8_t>(value);
  return 1;
}

void CFATFileProperties::SetName(const char* text) {
  size_t len = text ? std::strlen(text) : 0;
  if (len > kMaxStoredNameLength) len = kMaxStoredNameLength;
  char* name = NewPooledText(text, len);
  FreePooledText(m_name, m_nameLength);
  m_name = name;
  m_nameLength = static_cast<uint16_t>(len);
}

void CFATFileProperties::SetCreationTimeFromDos(WORD date, WORD time) {
  if (!DosDateTimeToFileTime(date, time, &m_creationTime)) ZeroTime(&m_creationTime);
}

void CFATFileProperties::SetLastWriteTimeFromDos(WORD date, WORD time) {
  if (!DosDateTimeToFileTime(date, time, &m_lastWriteTime)) ZeroTime(&m_lastWriteTime);
}

void CFATFileProperties::SetPackedRuns(PACKED_RUN_LIST* packed) {
  if (m_packedRuns != packed) delete m_packedRuns;
  m_packedRuns = packed;
}

int CFATFileProperties::Save(IRSData* data) {
  SaveName16(data, m_name, m_nameLength);
  rsio::PutU64(data, m_size);
  rsio::PutU16(data, m_attributes);
  SaveTimes(data, m_creationTime, m_lastWriteTime, m_lastAccessTime);
  rsio::PutU8(data, m_state);
  rsio::PutU32(data, m_firstCluster);
  rsio::PutU32(data, m_parentCluster);
  SaveOptionalPackedRuns(data, m_packedRuns);
  return 1;
}

int CFATFileProperties::Load(IRSData* data) {
  const uint16_t n = rsio::GetU16(data);
  char* name = LoadNameText(data, n);
  FreePooledText(m_name, m_nameLength);
  m_name = name;
  m_nameLength = n;
  m_size = rsio::GetU64(data);
  m_attributes = rsio::GetU16(data);
  m_creationTime = rsio::GetFileTime(data);
  m_lastWriteTime = rsio::GetFileTime(data);
  m_lastAccessTime = rsio::GetFileTime(data);
  m_state = rsio::GetU8(data);
  m_firstCluster = rsio::GetU32(data);
  m_parentCluster = rsio::GetU32(data);
  SetPackedRuns(nullptr);
  m_packedRuns = LoadOptionalPackedRuns(data);
  m_checkState = 0;
  m_mark = 0;
  return 1;
}

// ---- plain ----------------------------------------------------------------

CPlainFileProperties::CPlainFileProperties() { std::memset(&m_props, 0, sizeof(m_props)); }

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

CNTFSFileProperties* NewNtfsFileProperties() { return new CNTFSFileProperties; }
CFATFileProperties* NewFatFileProperties() { return new CFATFileProperties; }
CRAWFileProperties* NewRawFileProperties() { return new CRAWFileProperties; }
CExt2FileProperties* NewExt2FileProperties() { return new CExt2FileProperties; }

IFileProperties* NewFilePropertiesOfType(int type) {
  switch (type) {
    case FILE_PROPERTIES_NTFS: return NewNtfsFileProperties();
    case FILE_PROPERTIES_FAT: return NewFatFileProperties();
    case FILE_PROPERTIES_EXT2: return NewExt2FileProperties();
    case FILE_PROPERTIES_RAW: return NewRawFileProperties();
    default: return nullptr;
  }
}
