// NTFS index records ("INDX" buffers of $INDEX_ALLOCATION), $INDEX_ROOT
// entries and $LogFile record pages ("RCRD"): checks used as evidence.
#pragma once
#include <cstdint>

bool IsIndxRecord(const uint8_t* record);
bool CheckIndxRecordHeader(const uint8_t* record, int length);
bool ValidateIndxRecord(uint8_t* record, int length);
bool CheckIndxEntries(const uint8_t* record, int length);
// entry: an index entry with at least 72 bytes readable.
bool IsIndexEntrySizeSane(const uint8_t* entry);
uint64_t GetIndxRecordVcn(const uint8_t* record);
uint64_t GetIndxRecordLsn(const uint8_t* record);
// Low 32 bits of the first entry's parent reference; 0 when it lies outside length.
uint32_t GetIndxFirstEntryParent(const uint8_t* record, int length = 4096);
uint64_t GetIndexRootCommonParent(const uint8_t* indexRootAttribute);

bool IsRcrdRecord(const uint8_t* page);
bool CheckRcrdFixups(const uint8_t* page);  // page: 4096 bytes
bool IsValidRcrdPage(const uint8_t* page);

bool IsClusterStartSector(uint64_t sector, uint64_t lcn, uint64_t partitionStart, uint8_t sectorsPerCluster);
