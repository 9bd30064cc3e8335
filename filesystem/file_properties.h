// What a node of the recovered-file tree is: name, size, attributes, times,
// state, check state, mark and data runs. One implementation per file system.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "filesystem/attribute_list_entry.h"
#include "filesystem/data_run_list.h"
#include "filesystem/irsdata.h"
#include "filesystem/tree_block_pool.h"
#include "platform/win32.h"

// FILE_ATTRIBUTES (u16): the Windows attribute bits.
enum {
  FILE_ATTR_READONLY = 0x0001,
  FILE_ATTR_HIDDEN = 0x0002,
  FILE_ATTR_SYSTEM = 0x0004,
  FILE_ATTR_DIRECTORY = 0x0010,
  FILE_ATTR_ARCHIVE = 0x0020,
  FILE_ATTR_ENCRYPTED = 0x0040,
  FILE_ATTR_EXT2_ZERO_HOLES = 0x0200,  // runs at block 0 read as zeros
  FILE_ATTR_COMPRESSED = 0x0800,
  FILE_ATTR_CONTENT_GUESSED = 0x1000,  // runs inferred for a deleted file (no chain was left)
  FILE_ATTR_POSSIBLY_OVERWRITTEN = 0x2000,  // a deleted file's blocks are in use again
  FILE_ATTR_DATA_OUTSIDE = 0x4000,  // a run or extent of it lies outside the volume: its data there is missing
};

// FILE_STATE (one byte).
enum {
  FILE_STATE_DELETED = 0x01,
  FILE_STATE_MARK2 = 0x02,
  FILE_STATE_MARK4 = 0x04,
  FILE_STATE_VIRTUAL_FOLDER = 0x08,      // folder made by a tree builder
  FILE_STATE_FAT_PLACEHOLDER = 0x09,     // FAT placeholder folder
  FILE_STATE_RAW_FOLDER = 0x10,          // folder made by the carved-file tree builder
};

// CHECK_STATE (byte).
enum CHECK_STATE {
  CHECK_STATE_UNCHECKED = 0,
  CHECK_STATE_PARTIAL = 1,  // folders only
  CHECK_STATE_CHECKED = 2,
};

// VALID_FIELDS: which getters carry real values.
enum {
  VALID_NAME = 0x1,
  VALID_SIZE = 0x2,
  VALID_ATTRIBUTES = 0x4,
  VALID_CREATION_TIME = 0x8,
  VALID_LAST_WRITE_TIME = 0x10,
  VALID_LAST_ACCESS_TIME = 0x20,
  VALID_STATE = 0x40,
  VALID_EXTRA_80 = 0x80,
  VALID_EXTRA_100 = 0x100,
};

// FILE_PROPERTIES_TYPE: also the code written before every properties record.
enum FILE_PROPERTIES_TYPE {
  FILE_PROPERTIES_NTFS = 0,
  FILE_PROPERTIES_FAT = 1,
  FILE_PROPERTIES_EXT2 = 2,
  FILE_PROPERTIES_RAW = 3,
  FILE_PROPERTIES_PLAIN = 4,
};

class IFileProperties {
 public:
  virtual ~IFileProperties() {}
  LMX_TREE_POOLED_CLASS
  virtual int GetNameLength() = 0;
  virtual const char* GetName() = 0;  // never null
  virtual uint64_t GetSize() = 0;
  virtual uint16_t GetAttributes() = 0;
  virtual FILETIME* GetCreationTime(FILETIME* out) = 0;
  virtual FILETIME* GetLastWriteTime(FILETIME* out) = 0;
  virtual FILETIME* GetLastAccessTime(FILETIME* out) = 0;
  virtual uint16_t GetState() = 0;
  virtual uint8_t GetCheckState() = 0;
  virtual void SetCheckState(uint8_t state) = 0;
  // A new list that the caller deletes, or null when there are no runs.
  virtual IDataRunList* GetDataRunList() = 0;
  virtual int GetValidFields() = 0;
  virtual int GetMark() = 0;
  virtual int SetMark(int value) = 0;
  virtual int Save(IRSData* data) = 0;
  virtual int GetPropertiesType() = 0;
  virtual int Load(IRSData* data) = 0;
};

// Longest name that a state file may give an NTFS, FAT or EXT2 object (u16 length).
const uint32_t kMaxStoredNameLength = 0xFFFF;
// Most extension-record entries accepted for one NTFS file from a state file.
const uint64_t kMaxStoredExtensionEntries = 1u << 20;

// Filled by the NTFS builders while they parse a FILE record.
struct NTFS_FILE_INFO {
  char* name;  // new[]-allocated; ownership passes to the properties
  uint16_t nameLength;
  uint64_t size;
  uint16_t attributes;
  FILETIME creationTime;
  FILETIME lastWriteTime;
  FILETIME lastAccessTime;
  uint8_t state;
  uint8_t checkState;
  uint8_t mark;
  uint64_t recordSector;
  PACKED_RUN_LIST* packedRuns;  // ownership passes to the properties
};

// The name, the mapping pairs, the resident offset and the extension list
// live in the object's held room (see held_bytes.h): objects come in a few
// room sizes, made by NewNtfsFileProperties. Data resident in the file's own
// record keeps only its offset there: its pairs, one sector at the record's,
// are made again when asked for.
class CNTFSFileProperties : public IFileProperties {
 public:
  ~CNTFSFileProperties() override {}
  int GetNameLength() override { return m_nameLength; }
  const char* GetName() override;
  uint64_t GetSize() override { return m_size; }
  uint16_t GetAttributes() override { return m_attributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { *out = m_creationTime; return out; }
  FILETIME* GetLastWriteTime(FILETIME* out) override { *out = m_lastWriteTime; return out; }
  FILETIME* GetLastAccessTime(FILETIME* out) override { *out = m_lastAccessTime; return out; }
  uint16_t GetState() override { return m_state; }
  uint8_t GetCheckState() override { return m_checkState; }
  void SetCheckState(uint8_t state) override { m_checkState = state; }
  IDataRunList* GetDataRunList() override;
  int GetValidFields() override { return 255; }
  int GetMark() override { return m_mark; }
  int SetMark(int value) override;
  int Save(IRSData* data) override;
  int GetPropertiesType() override { return FILE_PROPERTIES_NTFS; }
  int Load(IRSData* data) override;

  // Takes over the record's name and packed runs; keeps check state and mark.
  void SetFileInfo(NTFS_FILE_INFO* info);
  // A copy of the text (cut to 65535 characters); null gives no name.
  void SetName(const char* text);
  // Null when there is none (GetName then gives "").
  const char* GetNameOrNull();
  // Takes over the list (replacing and freeing an older one).
  void SetExtensionList(AttributeList* list);
  AttributeList* GetExtensionList();
  // Takes over the packed runs (a copy is kept; the list is deleted).
  void SetPackedRuns(PACKED_RUN_LIST* packed);
  uint64_t GetRecordSector() const { return m_recordSector; }
  // Keeps the runs as they are: pairs made from the old sector are stored first.
  void SetRecordSector(uint64_t sector);
  // The mapping pairs with their 0 byte (null for none), and the resident
  // offset; pairs that are not stored are made in made.
  const uint8_t* GetPairs(uint8_t (&made)[kOneRunPairsBytes], uint32_t* length = nullptr,
                          uint16_t* residentOffset = nullptr);
  // A copy in the smallest room that holds the parts inline, taking over the
  // extension list; null when this one already does or none can.
  CNTFSFileProperties* Fitted();
  // The room bytes the parts of info take.
  static size_t HeldLengthOf(const NTFS_FILE_INFO& info);

  // After the vtable pointer: two 16-bit fields, then the 64-bit ones aligned
  // with no padding, and the bytes last, so the held room follows at once.
  uint16_t m_attributes;
  uint16_t m_nameLength;
  uint64_t m_size;

 private:
  // Resident pairs that are not stored are made from it: set through SetRecordSector.
  uint64_t m_recordSector;

 public:
  FILETIME m_creationTime;
  FILETIME m_lastWriteTime;
  FILETIME m_lastAccessTime;
  uint8_t m_state;
  uint8_t m_checkState;
  uint8_t m_mark;
  uint8_t m_heldFlags;

 protected:
  CNTFSFileProperties();
  virtual uint8_t* Room() = 0;
  virtual size_t RoomBytes() const = 0;
  // Frees what the room holds; each room class calls it from its destructor.
  void DropHeld();

 private:
  CNTFSFileProperties(const CNTFSFileProperties&) = delete;
  CNTFSFileProperties& operator=(const CNTFSFileProperties&) = delete;
};

// The name and the mapping pairs live in the object's held room (see
// held_bytes.h): objects come in a few room sizes, made by NewFatFileProperties.
class CFATFileProperties : public IFileProperties {
 public:
  ~CFATFileProperties() override {}
  int GetNameLength() override { return m_nameLength; }
  const char* GetName() override;
  uint64_t GetSize() override { return m_size; }
  uint16_t GetAttributes() override { return m_attributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { *out = m_creationTime; return out; }
  FILETIME* GetLastWriteTime(FILETIME* out) override { *out = m_lastWriteTime; return out; }
  FILETIME* GetLastAccessTime(FILETIME* out) override { *out = m_lastAccessTime; return out; }
  uint16_t GetState() override { return m_state; }
  uint8_t GetCheckState() override { return m_checkState; }
  void SetCheckState(uint8_t state) override { m_checkState = state; }
  IDataRunList* GetDataRunList() override;
  int GetValidFields() override { return 255; }
  int GetMark() override { return m_mark; }
  int SetMark(int value) override;
  int Save(IRSData* data) override;
  int GetPropertiesType() override { return FILE_PROPERTIES_FAT; }
  int Load(IRSData* data) override;

  // A copy of the text (cut to 65535 characters); null gives an empty name.
  void SetName(const char* text);
  void SetCreationTimeFromDos(WORD date, WORD time);
  void SetLastWriteTimeFromDos(WORD date, WORD time);
  // Takes over the packed runs (a copy is kept; the list is deleted).
  void SetPackedRuns(PACKED_RUN_LIST* packed);
  // The mapping pairs with their 0 byte, or null for none.
  const uint8_t* GetPairs(uint32_t* length = nullptr);
  bool PartsOutside() const;
  // A copy in the smallest room that holds the parts inline; null when this
  // one already does or none can.
  CFATFileProperties* Fitted();

  // After the vtable pointer: two 16-bit fields, then the 64-bit one aligned
  // with no padding, and the bytes last, so the held room follows at once.
  uint16_t m_attributes;
  uint16_t m_nameLength;
  uint64_t m_size;
  FILETIME m_creationTime;
  FILETIME m_lastWriteTime;
  FILETIME m_lastAccessTime;
  uint32_t m_firstCluster;
  uint32_t m_parentCluster;
  uint8_t m_state;
  uint8_t m_checkState;
  uint8_t m_mark;
  uint8_t m_heldFlags;

 protected:
  CFATFileProperties();
  virtual uint8_t* Room() = 0;
  virtual size_t RoomBytes() const = 0;
  // Frees what the room holds; each room class calls it from its destructor.
  void DropHeld();

 private:
  CFATFileProperties(const CFATFileProperties&) = delete;
  CFATFileProperties& operator=(const CFATFileProperties&) = delete;
};

struct MY_FILE_PROPERTIES {
  char name[260];  // NUL-terminated
  uint32_t nameLength;
  uint64_t size;
  uint16_t attributes;
  FILETIME creationTime;
  FILETIME lastWriteTime;
  FILETIME lastAccessTime;
  uint16_t state;
  uint8_t checkState;
  int mark;
  uint32_t validFields;
};

// Plain properties of virtual folders; never stored.
class CPlainFileProperties : public IFileProperties {
 public:
  // A new object holding a copy of the record, or an all-zero record.
  static CPlainFileProperties* Create(const MY_FILE_PROPERTIES* record = nullptr);
  int GetNameLength() override { return static_cast<int>(m_props.nameLength); }
  const char* GetName() override { return m_props.name; }
  uint64_t GetSize() override { return m_props.size; }
  uint16_t GetAttributes() override { return m_props.attributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { *out = m_props.creationTime; return out; }
  FILETIME* GetLastWriteTime(FILETIME* out) override { *out = m_props.lastWriteTime; return out; }
  FILETIME* GetLastAccessTime(FILETIME* out) override { *out = m_props.lastAccessTime; return out; }
  uint16_t GetState() override { return m_props.state; }
  uint8_t GetCheckState() override { return m_props.checkState; }
  void SetCheckState(uint8_t state) override { m_props.checkState = state; }
  IDataRunList* GetDataRunList() override { return nullptr; }
  int GetValidFields() override { return static_cast<int>(m_props.validFields); }
  int GetMark() override { return m_props.mark; }
  int SetMark(int value) override;
  int Save(IRSData*) override { return 0; }
  int GetPropertiesType() override { return FILE_PROPERTIES_PLAIN; }
  int Load(IRSData*) override { return 0; }

  const MY_FILE_PROPERTIES& GetRecord() const { return m_props; }

 private:
  CPlainFileProperties();
  MY_FILE_PROPERTIES m_props;
};

// A carved file, or a folder of the carved-file tree or of a deleted-files view.
class CRAWFileProperties : public IFileProperties {
 public:
  CRAWFileProperties();
  ~CRAWFileProperties() override;
  int GetNameLength() override { return m_nameLength; }  // characters + 1
  const char* GetName() override { return m_name ? m_name : ""; }
  uint64_t GetSize() override { return m_size; }
  uint16_t GetAttributes() override { return m_attributes; }
  FILETIME* GetCreationTime(FILETIME* out) override;
  FILETIME* GetLastWriteTime(FILETIME* out) override;
  FILETIME* GetLastAccessTime(FILETIME* out) override;
  uint16_t GetState() override { return m_state; }
  uint8_t GetCheckState() override { return m_checkState; }
  void SetCheckState(uint8_t state) override { m_checkState = state; }
  IDataRunList* GetDataRunList() override;
  int GetValidFields() override { return 0x1C7; }
  int GetMark() override { return m_mark; }
  int SetMark(int value) override;
  int Save(IRSData* data) override;
  int GetPropertiesType() override { return FILE_PROPERTIES_RAW; }
  int Load(IRSData* data) override;

  // Size in bytes and one run {start sector, whole sectors}; (all ones, 0) for a folder.
  void SetDataExtent(uint64_t startSector, uint64_t size);
  // Size in bytes and the runs {start sector, sectors} of a file put together
  // from pieces, in file order.
  void SetDataRuns(const DATA_RUN* runs, size_t count, uint64_t size);
  // A copy of the text, cut to 254 characters.
  void SetName(const char* text);
  const PACKED_RUN_LIST* GetPackedRuns() const { return m_packedRuns; }

  uint8_t m_nameLength;  // characters + 1; 0 without a name
  char* m_name;          // PooledText of m_nameLength - 1, or null
  uint64_t m_size;
  uint16_t m_attributes;
  uint8_t m_checkState;
  uint8_t m_mark;
  uint8_t m_state;
  PACKED_RUN_LIST* m_packedRuns;

 private:
  CRAWFileProperties(const CRAWFileProperties&) = delete;
  CRAWFileProperties& operator=(const CRAWFileProperties&) = delete;
};

// An EXT2 file's name: one block in the tree's pool holding a u16 length, the
// text and a NUL (a string object would cost 32 bytes more per file, and a
// heap block of its own past 15 characters). Texts are cut to 65535 bytes.
class CPooledName {
 public:
  CPooledName() : m_block(nullptr) {}
  ~CPooledName() { clear(); }
  CPooledName(const CPooledName&) = delete;
  CPooledName& operator=(const CPooledName& other);
  CPooledName& operator=(const char* text);  // null gives an empty name
  CPooledName& operator=(const std::string& text) {
    assign(text.data(), text.size());
    return *this;
  }
  // length bytes as they are, NULs included.
  void assign(const char* text, size_t length);
  void clear();
  size_t size() const { return m_block ? static_cast<size_t>(m_block[0] | m_block[1] << 8) : 0; }
  bool empty() const { return m_block == nullptr; }
  const char* c_str() const { return m_block ? reinterpret_cast<const char*>(m_block + 2) : ""; }
  const char* data() const { return c_str(); }
  std::string str() const { return std::string(c_str(), size()); }

 private:
  uint8_t* m_block;  // null for an empty name
};
bool operator==(const CPooledName& a, const char* b);
inline bool operator==(const char* a, const CPooledName& b) { return b == a; }
bool operator==(const CPooledName& a, const std::string& b);
inline bool operator==(const std::string& a, const CPooledName& b) { return b == a; }
std::ostream& operator<<(std::ostream& out, const CPooledName& name);

// A folder's entry names by inode while its tree is linked: one text block
// and an index, not a node and a string per entry.
class Ext2EntryNames;

// The name, the mapping pairs, the entry names of a folder being linked and
// the bytes the inode holds live in the object's held room (see
// held_bytes.h): objects come in a few room sizes, made by NewExt2FileProperties.
class CExt2FileProperties : public IFileProperties {
 public:
  ~CExt2FileProperties() override {}
  int GetNameLength() override { return m_nameLength; }
  const char* GetName() override;
  uint64_t GetSize() override { return m_size; }
  uint16_t GetAttributes() override { return m_attributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { *out = m_creationTime; return out; }
  FILETIME* GetLastWriteTime(FILETIME* out) override { *out = m_lastWriteTime; return out; }
  FILETIME* GetLastAccessTime(FILETIME* out) override { *out = m_lastAccessTime; return out; }
  uint16_t GetState() override { return m_state; }
  uint8_t GetCheckState() override { return m_checkState; }
  void SetCheckState(uint8_t state) override { m_checkState = state; }
  IDataRunList* GetDataRunList() override;
  int GetValidFields() override { return 255; }
  int GetMark() override { return m_mark ? 1 : 0; }
  int SetMark(int value) override;
  int Save(IRSData* data) override;
  int GetPropertiesType() override { return FILE_PROPERTIES_EXT2; }
  int Load(IRSData* data) override;

  // The name's bytes as they are, NULs included, cut to 65535; null or empty
  // gives an empty name.
  void SetName(const char* text);
  void SetName(const std::string& text);
  void SetName(const char* text, size_t length);
  // Packs the list and deletes it (null just drops the runs).
  void SetRunList(IDataRunList* list);
  // Takes over the packed runs (a copy is kept; the list is deleted).
  void SetPackedRuns(PACKED_RUN_LIST* packed);
  void SetPairs(const uint8_t* pairs, uint32_t length);
  void SetEntryName(uint32_t inode, const char* name);
  std::string GetEntryName(uint32_t inode) const;
  // Frees the entry-name map (the builder calls it once it has linked the tree).
  void FreeEntryNames();
  // Gives back the map's spare room once a folder's names are all in.
  void CompactEntryNames();
  // In inode order; the last name given for an inode.
  void ForEachEntryName(const std::function<void(uint32_t, const std::string&)>& fn) const;
  bool HasEntryNames() const { return EntryNames() != nullptr; }
  // The mapping pairs with their 0 byte, or null for none.
  const uint8_t* GetPairs(uint32_t* length = nullptr) const;
  // The contents the inode itself holds (a fast link's target, inline data);
  // a copy of at most kMaxHeldBytes of them, null length drops them. Stored
  // after the run list.
  void SetHeldBytes(const uint8_t* bytes, size_t length);
  const uint8_t* GetHeldBytes() const;
  size_t GetHeldLength() const { return m_heldLength; }
  static const size_t kMaxHeldBytes = 0xFFFF;
  // Whether the parts outgrew the room (Fitted then gives a smaller object).
  bool PartsOutside() const;
  // A copy in the smallest room that holds the parts inline (and atLeast
  // bytes), taking over what they own; null when this one already does or
  // none can.
  CExt2FileProperties* Fitted(size_t atLeast = 0);

  // After the vtable pointer: two 16-bit fields, then the 64-bit one aligned
  // with no padding, and the bytes last, so the held room follows at once.
  uint16_t m_attributes;
  uint16_t m_nameLength;
  uint64_t m_size;
  FILETIME m_creationTime;
  FILETIME m_lastWriteTime;
  FILETIME m_lastAccessTime;
  uint32_t m_inode;  // not stored
  uint16_t m_heldLength;
  uint8_t m_state;  // 1 deleted
  uint8_t m_checkState;
  uint8_t m_mark;  // 0 or 1
  uint8_t m_heldFlags;

 protected:
  CExt2FileProperties();
  virtual const uint8_t* Room() const = 0;
  virtual size_t RoomBytes() const = 0;
  uint8_t* Room() { return const_cast<uint8_t*>(static_cast<const CExt2FileProperties*>(this)->Room()); }
  // Frees what the room holds; each room class calls it from its destructor.
  void DropHeld();

 private:
  Ext2EntryNames* EntryNames() const;
  CExt2FileProperties(const CExt2FileProperties&) = delete;
  CExt2FileProperties& operator=(const CExt2FileProperties&) = delete;
};

// Names of the NTFS, FAT and RAW properties: length bytes of text (zeros for
// null) plus NUL, in the tree's pool. Freed with the same length.
char* NewPooledText(const char* text, size_t length);
void FreePooledText(char* text, size_t length);

// An object whose room fits heldLength bytes of parts (a smallest room by default).
CNTFSFileProperties* NewNtfsFileProperties(size_t heldLength = 0);
// An object whose room fits heldLength bytes of parts (a smallest room by default).
CFATFileProperties* NewFatFileProperties(size_t heldLength = 0);
CRAWFileProperties* NewRawFileProperties();
// An object whose room fits heldLength bytes of parts (a smallest room by default).
CExt2FileProperties* NewExt2FileProperties(size_t heldLength = 0);
// The room bytes a name of nameLength and pairsLength bytes of pairs take.
size_t Ext2HeldLength(size_t nameLength, size_t pairsLength);
// An empty object of the class that a stored FILE_PROPERTIES_TYPE code names
// (0 to 3), ready for Load; null for any other code.
IFileProperties* NewFilePropertiesOfType(int type);
// p, or an equal object that keeps its parts in less memory (p is then
// deleted): for objects filled after they were made, as by Load.
IFileProperties* FitFileProperties(IFileProperties* p);
