// exFAT directory entries: the 32-byte entries and the entry sets they form
// (a File entry, its Stream Extension and its File Name entries), checked by
// their set checksum. Pure decoding of bytes the caller holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

const size_t kExfatEntrySize = 32;

enum : uint8_t {
  kExfatInUse = 0x80,
  kExfatTypeBitmap = 0x81,
  kExfatTypeUpcase = 0x82,
  kExfatTypeLabel = 0x83,
  kExfatTypeFile = 0x85,
  kExfatTypeStream = 0xC0,
  kExfatTypeName = 0xC1,
};

enum : uint8_t { kExfatFlagAllocationPossible = 0x01, kExfatFlagNoFatChain = 0x02 };

struct ExfatEntrySet {
  bool deleted = false;     // every entry has its InUse bit cleared
  uint32_t entryCount = 0;  // 32-byte entries the set spans
  uint16_t attributes = 0;
  uint32_t createTime = 0, modifyTime = 0, accessTime = 0;  // DOS date in the high half, time in the low
  uint8_t create10ms = 0, modify10ms = 0;
  uint8_t createUtc = 0, modifyUtc = 0, accessUtc = 0;
  uint8_t flags = 0;  // GeneralSecondaryFlags of the stream entry
  uint8_t nameLength = 0;
  uint16_t nameHash = 0;
  uint32_t firstCluster = 0;
  uint64_t validDataLength = 0;
  uint64_t dataLength = 0;
  std::vector<uint16_t> name;  // UTF-16 units, nameLength of them

  bool IsDirectory() const { return (attributes & 0x10) != 0; }
  bool NoFatChain() const { return (flags & kExfatFlagNoFatChain) != 0; }
};

enum ExfatSetResult {
  kExfatNotASet = 0,  // no set begins here
  kExfatSet = 1,      // decoded into the output
  kExfatTruncated = 2,  // the set would go on past the bytes given
};

// The checksum over a set's count entries (bytes 2 and 3 left out). With
// restoreInUse, every entry's type is taken with its InUse bit set, as it was
// when the set was written.
uint16_t ExfatSetChecksum(const uint8_t* set, size_t count, bool restoreInUse);

// Decodes the set whose File entry is at p (bytes available from p on).
// A live set must be wholly live, a deleted one wholly deleted; the counts of
// entries and name characters must fit together and the checksum must match.
ExfatSetResult DecodeExfatEntrySet(const uint8_t* p, size_t bytes, ExfatEntrySet* out);

// FILETIME (UTC when the offset byte says it is valid, else as stored) of a
// timestamp, its 10 ms increment and its UTC offset; false for no valid date.
bool ExfatTimeToFileTime(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset, FILETIME* out);

// A file's name as the tree keeps it (see platform/name_text.h).
std::string ExfatNameText(const std::vector<uint16_t>& name);
// The volume label in the ANSI code page ('_' for what it lacks).
std::string ExfatNameToAnsi(const std::vector<uint16_t>& name);
