// Reading a file's MFT record again for the saver: resident data and the raw
// $EFS stream of an encrypted file.
#pragma once
#include <cstdint>

class CFileNode;
class IStorageDevice;
class NtfsRecordSet;

// The file's record and its extension records, or null (folder, not NTFS, unreadable).
NtfsRecordSet* OpenFileMftRecord(CFileNode* node, IStorageDevice* device);
const uint8_t* FindFirstUnnamedData(NtfsRecordSet& set);
bool CopyResidentValue(const uint8_t* attribute, uint8_t* buffer, unsigned capacity, uint64_t* length);
// Reads the value into a buffer of 0x10000 bytes; false when it is longer
// than that, or its runs cannot be read or end before its initialized size.
bool ReadAttributeValue(const uint8_t* attribute, uint64_t* length, uint8_t* buffer, uint64_t partitionStart,
                        int sectorsPerCluster, IStorageDevice* device);

const unsigned kNtfsResidentDataBuffer = 4096;
const unsigned kNtfsEfsStreamBuffer = 0x10000;

bool ReadNtfsResidentData(IStorageDevice* device, CFileNode* node, uint64_t* length, uint8_t* buffer);
bool ReadNtfsEfsStream(uint8_t* buffer, CFileNode* node, IStorageDevice* device, uint64_t* length);
