// One extension record of an NTFS file, as its $ATTRIBUTE_LIST names it.
#pragma once
#include <cstdint>
#include <list>

struct AttributeListEntry {
  uint64_t sector;     // device sector of the extension record; all ones until located
  uint32_t recordLow;  // MFT record number, low 32 bits
  uint16_t recordHigh; // and bits 32..47

  uint64_t RecordNumber() const { return (static_cast<uint64_t>(recordHigh) << 32) | recordLow; }
  void SetRecordNumber(uint64_t n) {
    recordLow = static_cast<uint32_t>(n);
    recordHigh = static_cast<uint16_t>(n >> 32);
  }
};

// In $ATTRIBUTE_LIST order; owned by whoever holds the pointer.
typedef std::list<AttributeListEntry> AttributeEntryList;
