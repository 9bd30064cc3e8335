// ZIP: the archive is walked record by record from its first local header.
#include <cstring>

#include "scan/raw/raw_analysers.h"

namespace {

const uint32_t kLocalHeader = 0x04034B50;
const uint32_t kCentralHeader = 0x02014B50;
const uint32_t kEndRecord = 0x06054B50;

// A member whose sizes follow its data in a descriptor: its header says 0.
bool SizesInDescriptor(const uint8_t* record) {
  return RawU32(record) == kLocalHeader && (RawU16(record + 6) & 0x8) != 0 && RawU32(record + 18) == 0;
}

// The end of the archive, for a walk stopped at a member with a data
// descriptor at offset from: the end record whose central directory (offset
// + size) ends right where the record starts. 0 when there is none within
// the maximum.
uint64_t FindEndRecord(RawFileWindowReader& reader, uint64_t from, uint64_t max) {
  for (uint64_t sector = from & ~uint64_t(511); sector <= max; sector += 512) {
    const uint8_t* p = reader.GetBytesAt(sector);
    if (!p) return 0;
    RawWalkPump(sector >> 9);
    // The buffer holds a sector more than any window, so a record that starts
    // in these 512 bytes can be read whole.
    for (uint32_t i = 0; i < 512; ++i) {
      if (p[i] != 'P' || p[i + 1] != 'K' || p[i + 2] != 5 || p[i + 3] != 6) continue;
      uint64_t at = sector + i;
      if (at < from) continue;
      uint64_t directoryEnd = uint64_t(RawU32(p + i + 16)) + RawU32(p + i + 12);
      if (directoryEnd == at) return at + 22 + RawU16(p + i + 20);
    }
  }
  return 0;
}

}  // namespace

BOOL GetZipRecordLength(const uint8_t* record, uint64_t* length) {
  switch (RawU32(record)) {
    case kLocalHeader:
      *length = 30ULL + RawU16(record + 26) + RawU16(record + 28) + RawU32(record + 18);
      return TRUE;
    case kCentralHeader:
      *length = 46ULL + RawU16(record + 28) + RawU16(record + 30) + RawU16(record + 32);
      return TRUE;
    case kEndRecord:
      *length = 22ULL + RawU16(record + 20);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL IsValidZipRecord(const uint8_t* record) {
  switch (RawU32(record)) {
    case kCentralHeader:
    case kEndRecord:
      return TRUE;
    case kLocalHeader:
      return RawU16(record + 8) <= 10 && RawU16(record + 26) <= 1040;
    default:
      return FALSE;
  }
}

// Byte 0 of every accepted sector: "PK".
const RawSignatureKey FileZIPAnalyser::kSignatureKey = {0, 1, {0x50}};

BOOL FileZIPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU32(sector) != kLocalHeader) return FALSE;
  if (IsOfficeOpenXmlStart(sector)) return FALSE;  // an analyser of its own names those
  hit->dwFileType = 68;
  return TRUE;
}

BOOL FileZIPAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* record = reader.GetBytesAt(0);
  uint64_t length = 0;
  if (!record || !IsValidZipRecord(record) || !GetZipRecordLength(record, &length)) return FALSE;
  uint64_t position = 0;
  for (;;) {
    if (SizesInDescriptor(record)) {
      uint64_t end = FindEndRecord(reader, position + 30, max);
      if (end == 0) return FALSE;
      hit->llFileSize = end;
      return TRUE;
    }
    position += length;
    if (position > max) break;
    record = reader.GetBytesAt(position);
    if (!record || !IsValidZipRecord(record) || !GetZipRecordLength(record, &length)) break;
  }
  hit->llFileSize = position;
  return TRUE;
}
