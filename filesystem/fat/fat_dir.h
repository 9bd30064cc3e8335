// FAT 32-byte directory entries, directory sectors, the first sector of a FAT
// and the volume-label reader. The views point at memory the caller owns.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "storage/fat_boot_sector.h"
#include "storage/storage_device.h"

const uint32_t kFatDirEntrySize = 32;
// Bytes of an 8.3 name as the tree keeps it, NUL included (12 OEM characters, 3 bytes each).
const size_t kFatShortNameText = 40;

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
  // The 8.3 name in the ANSI code page into out (at least 13 bytes); noDot
  // joins name and extension. For labels.
  void GetShortName(char* out, BOOL noDot) const;
  // The 8.3 name as the tree keeps names (out: kFatShortNameText bytes).
  void GetShortNameText(char* out, BOOL noDot) const;
  // The 8.3 name in the OEM code page, as stored (out: 13 bytes).
  void GetShortNameOem(char* out, BOOL noDot) const;
  // The 13 characters of a long-name entry as the tree keeps names (out: 100 bytes).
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
// A first name byte 0x05 stands for a real first character 0xE5, which would
// otherwise mark the entry deleted.
const char kFatNameE5Stand = 0x05;
BOOL IsValidShortNameBytes(const uint8_t* entry);
BOOL IsValidLongNameChar(char c);
BOOL IsValidLongName(const char* text);
// Whether a cluster read after a deleted folder's last one goes on with it:
// folder entries only (in use, deleted or long-name ones; after an end mark
// only end marks), at least one, and the first no "." entry (that starts
// another folder).
bool HoldsFolderEntriesOnly(const uint8_t* data, size_t size);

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
