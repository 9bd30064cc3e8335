// FAT12/16/32 boot sectors, 32-byte directory entries, directory sectors and
// the volume-label reader. The views point at memory the caller owns.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "storage/storage_device.h"

// Little-endian loads from disk bytes (no alignment assumed).
inline uint16_t FatLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t FatLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

const uint32_t kFatDirEntrySize = 32;

class FatBootSector {
 public:
  FatBootSector() : m_sector(nullptr), m_type(FS_UNKNOWN) {}
  // Keeps the 512-byte sector and classifies it; the type is fixed until the next Attach.
  FatBootSector& Attach(const uint8_t* sector);

  FS_TYPE GetFatType() const { return m_type; }
  BOOL IsFat() const { return m_type != FS_UNKNOWN; }
  BOOL IsFat12() const;
  BOOL IsFat16() const;
  BOOL IsFat32() const;

  uint32_t GetSectorsPerCluster() const;
  uint32_t GetReservedSectorCount() const;
  uint32_t GetReservedSectors() const;  // also for a sector that is not FAT
  uint32_t GetFatCount() const;
  uint32_t GetRootEntryCount() const;
  uint32_t GetTotalSectors() const;
  uint32_t GetFatSize() const;
  uint32_t GetRootCluster() const;
  const uint8_t* GetSector() const { return m_sector; }

 private:
  BOOL CommonTests(const char* typeText, uint32_t typeOffset) const;
  const uint8_t* m_sector;
  FS_TYPE m_type;
};

BOOL HasBootSignature(const uint8_t* sector);
BOOL IsFatTableStart(const uint8_t* sector);
BOOL IsValidFatClusterNumber(uint64_t cluster);

class FatDirEntry {
 public:
  FatDirEntry() : m_entry(nullptr) {}
  explicit FatDirEntry(const uint8_t* entry) : m_entry(entry) {}
  FatDirEntry& Attach(const uint8_t* entry) {
    m_entry = entry;
    return *this;
  }
  BOOL AttachAndCheck(const uint8_t* entry) {
    Attach(entry);
    return IsValid(FALSE);
  }
  const uint8_t* Get() const { return m_entry; }

  BOOL IsDeleted() const { return m_entry[0] == 0xE5; }
  BOOL IsNameEmpty() const { return m_entry[0] == 0; }
  BOOL IsDirectory() const { return (m_entry[11] & 0x10) != 0; }
  BOOL IsLongNameEntry() const { return m_entry[11] == 0x0F; }
  BOOL IsVolumeLabel() const { return m_entry[11] == 0x08; }
  uint8_t GetAttributes() const { return m_entry[11]; }
  uint32_t GetSize() const { return FatLe32(m_entry + 28); }
  uint16_t GetCreationTime() const { return FatLe16(m_entry + 14); }
  uint16_t GetCreationDate() const { return FatLe16(m_entry + 16); }
  uint16_t GetLastAccessDate() const { return FatLe16(m_entry + 18); }
  uint16_t GetLastWriteTime() const { return FatLe16(m_entry + 22); }
  uint16_t GetLastWriteDate() const { return FatLe16(m_entry + 24); }
  uint32_t GetFirstCluster() const {
    return (static_cast<uint32_t>(FatLe16(m_entry + 20)) << 16) | FatLe16(m_entry + 26);
  }

  BOOL CompareShortName(const char* name8, const char* ext3) const;
  // The 8.3 name as text into out (at least 13 bytes); noDot joins name and extension.
  void GetShortName(char* out, BOOL noDot) const;
  // The 13 characters of a long-name entry as ANSI text (out: 100 bytes).
  BOOL GetLongNamePart(char* out) const;
  // Validity with the date and time checks of the scan settings.
  BOOL IsValid(BOOL strict) const;
  // The same with the two checks given.
  BOOL IsValidWith(BOOL strict, BOOL checkDate, BOOL checkTime) const;

 private:
  const uint8_t* m_entry;
};

BOOL IsZeroDirEntry(const uint8_t* entry);
BOOL IsDotDirEntry(const FatDirEntry& entry);
BOOL IsDotDotDirEntry(const FatDirEntry& entry);
BOOL IsValidShortNameBytes(const uint8_t* entry);
BOOL IsValidLongNameChar(char c);
BOOL IsValidLongName(const char* text);

struct FatDirSectorInfo {
  int kind = 0;  // 0 not a directory sector, 1 a piece of one, 2 its first sector
  uint32_t entryCount = 0;
  uint32_t dotCluster = 0;
  uint32_t dotDotCluster = 0;
  BOOL Analyze(const uint8_t* sector);
};

class CNTFSDBR;

class VolumeLabelReader {
 public:
  explicit VolumeLabelReader(IStorageDevice* device) : m_device(device) {}
  // out: at least 100 bytes, zeroed by the caller; untouched when no label is found.
  BOOL ReadFatLabel(uint64_t partitionFirstSector, const FatBootSector& boot, char* out);
  // TRUE when the $Volume record could be read (its label may still be empty).
  BOOL ReadNtfsLabel(uint64_t partitionFirstSector, const CNTFSDBR& boot, char* out);
  uint64_t FatClusterToSector(uint64_t partitionFirstSector, const FatBootSector& boot, uint64_t cluster) const;

 private:
  int SearchLabelPiece(uint64_t sector, uint32_t count, char* out);
  IStorageDevice* m_device;
};
