// One extension record of an NTFS file, as its $ATTRIBUTE_LIST names it; a
// file's list of them is what its NTFS properties keep.
#pragma once
#include <cstdint>
#include <list>

struct AttributeListEntry {
  uint64_t u64Sector = ~0ULL;  // of the extension record; all ones until resolved
  uint32_t dwRecordLow = 0;    // MFT record number, bits 0..31
  uint16_t wRecordHigh = 0;    // and bits 32..47
  uint64_t RecordNumber() const { return (static_cast<uint64_t>(wRecordHigh) << 32) | dwRecordLow; }
  void SetRecordNumber(uint64_t n) {
    dwRecordLow = static_cast<uint32_t>(n);
    wRecordHigh = static_cast<uint16_t>(n >> 32);
  }
};
// In $ATTRIBUTE_LIST order; owned by whoever holds the pointer.
typedef std::list<AttributeListEntry> AttributeList;
