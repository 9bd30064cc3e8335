// A device of 512-byte sectors addressed by 64-bit sector numbers.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "storage/file_system_kinds.h"

const uint32_t kSectorSize = 512;

// A 64-bit sector, cluster, record number or count with every bit set means "not known".
const uint64_t kUnknown64 = ~0ULL;

class CSectorRangeList;

class IStorageDevice {
 public:
  virtual ~IStorageDevice() {}
  // Reads count sectors starting at first into buffer (count x 512 bytes).
  // TRUE only when every sector set out to be read was read. A device that
  // clips a request at its end sets out to read only the sectors up to its end
  // (who zero-fills the rest is the device's own rule). Never throws, never
  // retries; after a failure the buffer's content is unspecified. One
  // request's byte count must fit in 32 bits.
  virtual BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) = 0;
  // Size in 512-byte sectors.
  virtual uint64_t GetTotalSectors() = 0;
  // (Re)opens and closes the underlying handle.
  virtual BOOL Open() = 0;
  virtual BOOL Close() = 0;
  // Whether TryReadBeside may run on several threads at once (an image
  // file); a disk reads one request at a time.
  virtual bool ReadsBeside() { return false; }
  // One try of count sectors that leaves no trace: no retry, no split, no
  // note of unreadable sectors, nothing learnt of failures. kTriedRead every
  // sector read; kTriedHole every sector reads as zeros, and the buffer was
  // not written; kTriedNot anything else (read it by ReadSectors instead).
  enum { kTriedNot = 0, kTriedRead = 1, kTriedHole = 2 };
  virtual int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) {
    (void)buffer;
    (void)first;
    (void)count;
    return kTriedNot;
  }
  // Whether ReadOnce may run on several threads at once.
  virtual bool ReadsOnceBeside() { return false; }
  // One try of count sectors for an imager that makes its own passes: no
  // retry, no split, no note of unreadable sectors. 1 every sector read, 0
  // the end of the data, -1 an I/O error. Devices that cannot try once read
  // by ReadSectors.
  virtual int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) {
    return ReadSectors(buffer, first, count) ? 1 : -1;
  }
  // The sectors of the device itself that its reads have failed alone, and
  // those skipped unread after a run of failures, since it was made; false
  // for devices that do not read a medium themselves (windows, images read
  // through a map, layers).
  virtual bool GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) {
    (void)failed;
    (void)skipped;
    return false;
  }
};

// File-system type codes: FS_<Id> of each row of the kinds' list.
#define LMX_FS_ENUMERATOR(code, Id, ...) FS_##Id = code,
enum FS_TYPE { LMX_FILE_SYSTEM_KINDS(LMX_FS_ENUMERATOR) };
#undef LMX_FS_ENUMERATOR
