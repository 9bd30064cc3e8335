// Files-match evidence: file entries met by the FAT and NTFS searches (the type
// their name promises and their first cluster), counted against the carved
// hits of the same scan for a found partition.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/searched_partition_info.h"

class CRawFileInfoContainer;
struct CRawFileInfo;

struct FoundFileEntry {
  uint16_t wRawType;         // a built-in type id, never 0 in a kept entry
  uint64_t u64FirstCluster;  // from the start of the data area
  uint64_t u64Sector;        // where the entry itself was found
};
typedef std::vector<FoundFileEntry> FoundFileEntryList;

// Raw type id of an extension (0 to 4 UTF-16 characters), case-insensitive;
// 0 when no built-in type has that name.
uint16_t GetRawTypeFromExtension(const char16_t* ext, int length);
// The raw type the extension of a name promises; 0 when it has none.
uint16_t GetRawTypeFromName(const char16_t* name, int length);
uint16_t GetRawTypeFromName(const char* name, int length);

void AddFoundFileEntryFromShortName(FoundFileEntryList& list, const char* name, int length, int64_t firstCluster,
                                    int64_t sector);
// From a raw 1024-byte FILE record: its first name and the LCN of VCN 0.
bool MakeFoundFileEntryFromFileRecord(uint8_t* record, uint64_t sector, FoundFileEntry& entry, int length = 1024);

CRawFileInfo* FindRawHitAtSector(uint64_t sector, const CRawFileInfoContainer* container);
// Adds the matches of this partition to its files-match count.
void CountFilesMatch(const FoundFileEntryList& list, const CRawFileInfoContainer* container,
                     CSearchedPartitionInfo* partition);
