// One copy of a FAT read into memory, and the holder that answers from the
// first usable copy.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

// GetNextCluster's end answer for FAT12/16 end marks.
const uint32_t kFatEndAnswer = 0x0FFFFFF8;

class IFATTable {
 public:
  virtual ~IFATTable() {}
  virtual uint32_t GetNextCluster(uint32_t cluster) = 0;
};

class IRealFATTable : public IFATTable {
 public:
  IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  ~IRealFATTable() override;
  virtual BOOL IsValid() = 0;
  // No chain of the copy loops or runs into another.
  virtual BOOL IsSound() { return TRUE; }
  // Reads the copy; sectors that do not read are zeros (free entries) and
  // listed. FALSE when none reads.
  BOOL Load(uint32_t sectorOffset);
  const CSectorRangeList& UnreadableSectors() const { return m_bad; }
  // The unreadable sectors taken from another copy of the same size where
  // that one read them.
  void FillUnreadableFrom(const IRealFATTable& other);
  uint32_t GetSectorCount() const { return m_sectorCount; }
  uint32_t GetEntryCount() const { return m_entryCount; }

 protected:
  BOOL Allocate();
  IStorageDevice* m_device;
  uint64_t m_firstSector;
  uint32_t m_sectorCount;
  uint32_t m_entryCount;
  uint8_t* m_table;
  CSectorRangeList m_bad;
};

class CFAT12Table : public IRealFATTable {
 public:
  CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetNextCluster(uint32_t cluster) override;
  BOOL IsValid() override;
};

class CFAT16Table : public IRealFATTable {
 public:
  CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetNextCluster(uint32_t cluster) override;
  BOOL IsValid() override;
  BOOL IsSound() override;
};

class CFAT32Table : public IRealFATTable {
 public:
  CFAT32Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetNextCluster(uint32_t cluster) override;
  BOOL IsValid() override;
  BOOL IsSound() override;
};

class CDoubleFATTable : public IFATTable {
 public:
  CDoubleFATTable(IRealFATTable* first, IRealFATTable* second) : m_first(first), m_second(second) {}
  ~CDoubleFATTable() override;
  uint32_t GetNextCluster(uint32_t cluster) override;
  BOOL HasCopy() const { return m_first || m_second; }
  IRealFATTable* GetFirstCopy() const { return m_first; }
  IRealFATTable* GetSecondCopy() const { return m_second; }

 private:
  IRealFATTable* m_first;
  IRealFATTable* m_second;
};

IRealFATTable* CreateFatTable(IStorageDevice* device, int fatType, uint64_t firstSector, uint32_t sectorCount);
CDoubleFATTable* CreateDoubleFatTable(IStorageDevice* device, uint64_t firstFatSector, int fatType,
                                      uint32_t sectorsPerFat, BOOL useFirstCopy, BOOL useSecondCopy);

// The range and loop checks of a FAT16 or FAT32 copy over its first n entries.
// entry(i) gives entry i as stored; endLimit is 0xFFF7 or 0x0FFFFFF7.
BOOL FatRangeCheck(const uint8_t* table, uint32_t n, BOOL fat32);
BOOL FatSelfLinkFree(const uint8_t* table, uint32_t n, BOOL fat32);
BOOL FatLoopCheck(const uint8_t* table, uint32_t n, BOOL fat32);
