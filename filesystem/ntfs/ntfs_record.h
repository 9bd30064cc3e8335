// NTFS FILE records in memory: header checks, update-sequence fix-ups, the
// attribute walk and the fields of the attributes the readers use.
//
// A record is the start of a buffer; `length` is the number of bytes that
// belong to it (at least the 1024 that a default record has, unless stated).
// Every function stays inside that length and inside each attribute's own
// length, whatever the bytes say.
#pragma once
#include <cstdint>

enum : uint32_t {
  NTFS_ATTR_STANDARD_INFORMATION = 0x10,
  NTFS_ATTR_ATTRIBUTE_LIST = 0x20,
  NTFS_ATTR_FILE_NAME = 0x30,
  NTFS_ATTR_VOLUME_NAME = 0x60,
  NTFS_ATTR_DATA = 0x80,
  NTFS_ATTR_INDEX_ROOT = 0x90,
  NTFS_ATTR_INDEX_ALLOCATION = 0xA0,
  NTFS_ATTR_LOGGED_UTILITY_STREAM = 0x100,
  NTFS_ATTR_END = 0xFFFFFFFF,
};

const int kNtfsDefaultRecordSize = 1024;
const int kNtfsLargestRecordSize = 4096;
// Attributes are looked for only in a 1024-byte record's first 1016 bytes; a
// larger record (2048 or 4096 bytes, as volumes of larger sectors have) is
// walked to 8 bytes before its end.
const int kNtfsAttributeWalkLimit = 1016;
// The size a FILE record's update sequence covers (one entry per 512 bytes):
// 1024, 2048 or 4096; 1024 for any other count.
int NtfsFileRecordBytes(const uint8_t* record);

// FILE header.
bool CheckNtfsFileRecordHeader(const uint8_t* record, int length);
bool CheckNtfsFixups(const uint8_t* record, int length = kNtfsDefaultRecordSize);
bool ApplyNtfsFixups(uint8_t* record, int length = kNtfsDefaultRecordSize);
void UndoNtfsFixups(uint8_t* record, int length = kNtfsDefaultRecordSize);
bool ValidateNtfsFileRecord(uint8_t* record, int length);

bool IsNtfsExtensionRecord(const uint8_t* record);
bool IsNtfsDirectoryRecord(const uint8_t* record);
bool IsNtfsRecordInUse(const uint8_t* record);
uint64_t GetNtfsRecordLsn(const uint8_t* record);
bool NtfsRecordHasNumber(const uint8_t* record);
uint32_t GetNtfsRecordNumber(const uint8_t* record);

// Attribute walk. Only attributes that lie wholly inside the record are found.
const uint8_t* FindNtfsAttribute(const uint8_t* record, uint32_t type, int index,
                                 int length = kNtfsDefaultRecordSize);
int CountNtfsAttributes(const uint8_t* record, uint32_t type, int length = kNtfsDefaultRecordSize);
bool HasNtfsAttributeList(const uint8_t* record, int length = kNtfsDefaultRecordSize);

bool CheckNtfsAttribute(const uint8_t* attribute, int64_t remaining);
bool CheckNtfsAttributes(const uint8_t* record, int length);
bool CheckNtfsFileNameAttribute(const uint8_t* attribute, int64_t remaining);
bool IsValidMappingPairs(const uint8_t* pairs, int length);

// Attribute fields. A field that lies outside the attribute reads as 0.
uint32_t GetNtfsAttributeType(const uint8_t* a);
uint32_t GetNtfsAttributeLength(const uint8_t* a);
bool IsNtfsAttributeResident(const uint8_t* a);
bool IsNtfsAttributeNamed(const uint8_t* a);
bool IsNtfsAttributeCompressed(const uint8_t* a);
bool IsNtfsAttributeEncrypted(const uint8_t* a);
uint32_t GetNtfsAttributeValueLength(const uint8_t* a);
uint16_t GetNtfsAttributeValueOffset(const uint8_t* a);
// The resident value when it lies inside the attribute, else null.
const uint8_t* GetNtfsResidentValue(const uint8_t* a, uint32_t* length);
uint64_t GetNtfsLowestVcn(const uint8_t* a);
uint64_t GetNtfsHighestVcn(const uint8_t* a);
// Mapping pairs of a non-resident attribute; null and 0 when there are none.
const uint8_t* GetNtfsMappingPairs(const uint8_t* a, int* length);
uint64_t GetNtfsAllocatedSize(const uint8_t* a);
uint64_t GetNtfsDataSize(const uint8_t* a);
uint64_t GetNtfsInitializedSize(const uint8_t* a);

// $STANDARD_INFORMATION, read inside its resident value.
bool HasNtfsStdInfoTimes(const uint8_t* a);
uint64_t GetNtfsStdInfoCreationTime(const uint8_t* a);
uint64_t GetNtfsStdInfoLastWriteTime(const uint8_t* a);
uint64_t GetNtfsStdInfoLastAccessTime(const uint8_t* a);
uint32_t GetNtfsStdInfoAttributes(const uint8_t* a);

// $FILE_NAME, read inside its resident value at the stored value offset.
uint64_t GetNtfsFileNameParent(const uint8_t* a);
uint64_t GetNtfsFileNameCreationTime(const uint8_t* a);
uint64_t GetNtfsFileNameModificationTime(const uint8_t* a);
uint64_t GetNtfsFileNameAccessTime(const uint8_t* a);
uint64_t GetNtfsFileNameDataSize(const uint8_t* a);
uint32_t GetNtfsFileNameFlags(const uint8_t* a);
// Name length in UTF-16 characters; 0 when the name does not fit in the value.
int GetNtfsFileNameLength(const uint8_t* a);
int GetNtfsFileNameNamespace(const uint8_t* a);
// The name's bytes (UTF-16LE, possibly unaligned); null when it does not fit.
const uint8_t* GetNtfsFileNameText(const uint8_t* a);

bool NtfsFileNameEquals(const uint8_t* fileNameAttribute, const char16_t* name);

// A holder of one FILE record, opened in place or as a private copy.
class NtfsFileRecord {
 public:
  NtfsFileRecord() {}
  ~NtfsFileRecord() { Release(); }
  NtfsFileRecord(const NtfsFileRecord&) = delete;
  NtfsFileRecord& operator=(const NtfsFileRecord&) = delete;

  bool Open(uint8_t* record, int length, bool copy);
  void Release();
  bool IsOpen() const { return m_record != nullptr; }
  uint8_t* Data() const { return m_record; }
  int Length() const { return m_length; }
  bool FixupsApplied() const { return m_fixed; }

  const uint8_t* FindAttribute(uint32_t type, int index) const;
  bool IsExtension() const;
  bool IsDirectory() const;
  uint64_t GetLsn() const;
  bool HasRecordNumber() const;
  uint32_t GetRecordNumber() const;

  bool IsSystemFile(const char16_t* name) const;
  bool IsMft() const { return IsSystemFile(u"$MFT"); }
  bool IsMftMirr() const { return IsSystemFile(u"$MFTMirr"); }
  bool IsBitmap() const { return IsSystemFile(u"$Bitmap"); }
  bool IsMetadataFile() const;

 private:
  uint8_t* m_record = nullptr;
  int m_length = 0;
  bool m_owns = false;
  bool m_fixed = false;
};

struct NtfsSystemFileRow {
  int number;
  const char16_t* name;
};
extern const NtfsSystemFileRow NtfsSystemFileTable[15];

bool IsNtfsSystemFileRecord(uint8_t* record, const char16_t* name, int length = kNtfsDefaultRecordSize);
bool IsNtfsMftRecord(uint8_t* record, int length = kNtfsDefaultRecordSize);
bool IsNtfsMftMirrRecord(uint8_t* record, int length = kNtfsDefaultRecordSize);
bool IsNtfsLogFileRecord(uint8_t* record, int length = kNtfsDefaultRecordSize);
bool IsNtfsVolumeRecord(uint8_t* record, int length = kNtfsDefaultRecordSize);

int GetNtfsSystemFileNumber(const NtfsFileRecord& record);
bool IsNtfsMetadataFileRecord(uint8_t* record, int length);
bool IsNtfsFolderWithIndexAllocation(const uint8_t* record, int length = kNtfsDefaultRecordSize);

// Writes at most 80 bytes of label text into label (not terminated at 80).
// label: in the ANSI code page (at most 80 bytes), or with asName as a name
// (UTF-8, at most 128 bytes); the buffer holds 160.
void ReadNtfsVolumeLabelFromRecord(uint8_t* record, char* label, int length = kNtfsDefaultRecordSize,
                                   bool asName = false);
