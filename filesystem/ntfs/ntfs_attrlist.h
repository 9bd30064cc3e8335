// $ATTRIBUTE_LIST: the extension records of a FILE record, a base record with
// its extension records as one set, and MFT record number <-> sector mapping.
#pragma once
#include <cstdint>
#include <list>

#include "filesystem/attribute_list_entry.h"
#include "filesystem/ntfs/ntfs_runlist.h"

class IStorageDevice;
struct MFTRecordInfo;

// The largest $ATTRIBUTE_LIST value read from disk.
const uint64_t kMaxAttributeListBytes = 256 * 1024;

AttributeList* ReadAttributeListEntries(uint8_t* record, int length, uint64_t partitionStart,
                                        uint8_t sectorsPerCluster, IStorageDevice* device);
bool ReadNonResidentAttributeValue(const uint8_t* pairs, int pairsLength, uint8_t* buffer,
                                   unsigned bufferLength, uint64_t partitionStart, int sectorsPerCluster,
                                   IStorageDevice* device);
void ResolveExtensionSectors(AttributeList* list, uint8_t sectorsPerCluster, uint64_t partitionStart,
                             const NtfsRunList& mftRuns, uint8_t sectorsPerRecord);
void DropUnusableExtensions(AttributeList* list, uint64_t baseSector);
AttributeList* CollectExtensionRecordSectors(uint8_t* record, int length, uint64_t baseSector,
                                             uint8_t sectorsPerCluster, uint64_t partitionStart,
                                             IStorageDevice* device, const NtfsRunList& mftRuns,
                                             uint8_t sectorsPerRecord);
void FreeExtensionList(AttributeList* list);

uint64_t MftRecordNumberToSector(uint64_t recordNumber, uint8_t sectorsPerCluster, uint64_t partitionStart,
                                 const NtfsRunList& mftRuns, uint8_t sectorsPerRecord);
uint64_t MftSectorToRecordNumber(uint8_t sectorsPerCluster, uint64_t sector, const MFTRecordInfo& info,
                                 uint64_t partitionStart);

class NtfsExtensionRecord {
 public:
  NtfsExtensionRecord(IStorageDevice* device, uint64_t sector, uint64_t recordNumber, int recordBytes = 1024)
      : m_device(device), m_sector(sector), m_recordNumber(recordNumber), m_size(recordBytes) {}
  ~NtfsExtensionRecord() { delete[] m_buffer; }
  NtfsExtensionRecord(const NtfsExtensionRecord&) = delete;
  NtfsExtensionRecord& operator=(const NtfsExtensionRecord&) = delete;
  // The record (fix-ups applied when valid), read on first use; null for an unknown sector.
  uint8_t* Load();
  int Size() const { return m_size; }
  bool IsValid() const { return m_valid; }
  uint64_t Sector() const { return m_sector; }
  uint64_t RecordNumber() const { return m_recordNumber; }

 private:
  IStorageDevice* m_device;
  uint64_t m_sector;
  uint64_t m_recordNumber;
  int m_size;
  uint8_t* m_buffer = nullptr;
  bool m_loaded = false;
  bool m_valid = false;
};

class NtfsRecordSet {
 public:
  NtfsRecordSet() {}
  ~NtfsRecordSet() {
    Close();
    delete[] m_owned;
  }
  NtfsRecordSet(const NtfsRecordSet&) = delete;
  NtfsRecordSet& operator=(const NtfsRecordSet&) = delete;

  void Open(uint8_t* record, int length, uint64_t sector, IStorageDevice* device,
            const AttributeList* extensions);
  void Close();
  bool HasRecord() const { return m_record != nullptr; }
  bool IsInUse() const;
  uint8_t* Record() const { return m_record; }
  int Length() const { return m_length; }
  uint64_t Sector() const { return m_sector; }
  // The index-th attribute of the type across the base record and then the
  // valid extension records; offset and sector of the record that holds it.
  const uint8_t* FindAttribute(uint32_t type, int index, int* offset, uint64_t* sector);
  // A buffer (new[]) that lives as long as the set: the base record's.
  void AdoptBuffer(uint8_t* buffer) {
    delete[] m_owned;
    m_owned = buffer;
  }

 private:
  uint8_t* m_owned = nullptr;
  uint8_t* m_record = nullptr;
  int m_length = 0;
  uint64_t m_sector = ~0ULL;
  IStorageDevice* m_device = nullptr;
  bool m_fixed = false;
  std::list<NtfsExtensionRecord*> m_extensions;
};

// Reads the $Volume record (record 3, right after $MFT, $MFTMirr and $LogFile)
// and its label: 2 sectors at the $MFT record's sector + 6 for 1024-byte records.
bool ReadNtfsVolumeLabel(IStorageDevice* device, uint64_t mftRecordSector, char* label, int sectorsPerRecord = 2,
                         bool asName = false);
