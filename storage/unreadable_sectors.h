// Unreadable sectors. A device on a handle that fails a request reads it again
// in halves, down to single sectors, so that every readable sector is kept;
// what stays unreadable is zero-filled and noted for the thread that asked, by
// the memory it landed in. Partition windows and dynamic volumes read into the
// caller's buffer, so a caller finds its own unreadable sectors by looking at
// its buffer, whatever device stack lies between.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

struct SectorRange {
  uint64_t first;
  uint64_t count;
};

// Sorted, merged ranges of sectors.
class CSectorRangeList {
 public:
  void Add(uint64_t first, uint64_t count);
  uint64_t SectorCount() const { return m_sectors; }
  const std::vector<SectorRange>& Ranges() const { return m_ranges; }
  // "first-last" per range, one a line (a single sector as "first").
  std::string ToText() const;
  void Clear();
  // How many of these sectors other lists too.
  uint64_t SectorsAlsoIn(const CSectorRangeList& other) const;

 private:
  std::vector<SectorRange> m_ranges;
  uint64_t m_sectors = 0;
};

// What the handle-level devices of this thread zero-filled as unreadable.
namespace UnreadableNotes {
// Forgets what was noted on this thread.
void Reset();
// Unreadable sectors noted on this thread since Reset (never lost, whatever
// the memory they landed in).
uint64_t Count();
// Of the sectors of this buffer, those noted as unreadable, as 0-based
// sector indices of the buffer, merged.
CSectorRangeList InBuffer(const uint8_t* buffer, uint64_t sectors);
// Unreadable sectors noted on every thread since the process started: a
// run that reads on threads of its own (a tree build) tells its count as
// the difference.
uint64_t AllThreadsCount();
// Called by the devices: sectors x 512 bytes at memory were zero-filled.
void Note(const uint8_t* memory, uint64_t sectors);
// Notes for this thread what another thread read for it and noted already
// (not counted again in AllThreadsCount).
void NoteAgain(const uint8_t* memory, uint64_t sectors);

// While one lives, what this thread's reads note is charged to device (a
// read of another device than the one a run is about: a probe of the other
// disks open). The innermost one holds.
class ChargedTo {
 public:
  explicit ChargedTo(const void* device);
  ~ChargedTo();

 private:
  ChargedTo(const ChargedTo&) = delete;
  ChargedTo& operator=(const ChargedTo&) = delete;
  const void* m_before;
};
// Sectors noted on every thread since the process started while charged to
// device; with null, while charged to any device.
uint64_t ChargedCount(const void* device);
}  // namespace UnreadableNotes

// Logs, when it ends, how many unreadable sectors were read as zeros on any
// thread while it lived: "N unreadable sectors were read as zeros while WHAT."
// With a device, those charged to other devices (ChargedTo) are left out.
class CUnreadableSectorsLog {
 public:
  explicit CUnreadableSectorsLog(const char* what, const void* device = nullptr);
  ~CUnreadableSectorsLog();
  uint64_t Count() const;

 private:
  CUnreadableSectorsLog(const CUnreadableSectorsLog&) = delete;
  CUnreadableSectorsLog& operator=(const CUnreadableSectorsLog&) = delete;
  const char* m_what;
  const void* m_device;
  uint64_t m_start;
  uint64_t m_chargedStart;     // to any device
  uint64_t m_ownChargedStart;  // to m_device
};

// Reads that belong together, such as those of one file being saved. While
// one lives, a run of failures this thread's reads meet, and the stretch it
// skips unread, are the stream's own: reads of another stream (another
// file, read before or after, or beside on another thread) neither count
// toward that run nor are given up for it. Reads outside any stream share
// one.
class CReadStream {
 public:
  CReadStream();  // a stream of its own
  // Joins stream id (a helper thread that reads for it); 0 for none.
  explicit CReadStream(uint64_t id);
  ~CReadStream();
  // The stream this one made or joined.
  uint64_t Id() const { return m_id; }
  // This thread's stream, 0 outside any.
  static uint64_t Current();

 private:
  CReadStream(const CReadStream&) = delete;
  CReadStream& operator=(const CReadStream&) = delete;
  uint64_t m_id;
  uint64_t m_before;
};

// The runs of failures of one device, so that a disk that stops answering is
// not retried sector by sector through gigabytes.
struct ReadFailureRun {
  // The run of one stream of reads (CReadStream).
  struct Streak {
    uint64_t stream = 0;
    uint64_t failedInRow = 0;  // single sectors that failed one after another
    uint64_t skipStep = 0;     // sectors skipped unread at the last skip
    uint64_t skipFrom = 0;     // the stretch skipped unread: [skipFrom, resumeAt);
    uint64_t resumeAt = 0;     // reads outside it are made as asked
  };
  // The streams that read last (a few: an old one's run is forgotten).
  std::vector<Streak> streaks;
  uint64_t skippedTotal = 0;
  // Which sectors: tried alone and failed; skipped unread (neither tried since).
  CSectorRangeList failed, skipped;
};

// One try of the device: 1 read, 0 the end of the data (a short read that is
// no error), -1 an I/O error.
typedef std::function<int(uint8_t* buffer, uint64_t first, uint64_t count)> SectorTry;

// Reads count sectors by tryRead; on an error, reads the request again in
// halves down to single sectors. Unreadable sectors are zero-filled and noted.
// TRUE only when every sector was read. After a run of failed single sectors
// the following sectors are skipped unread in growing steps (zero-filled,
// noted, logged).
BOOL ReadKeepingGoodSectors(const SectorTry& tryRead, uint8_t* buffer, uint64_t first, uint64_t count,
                            ReadFailureRun* run);

// Failed single sectors in a row after which the reader skips ahead.
const uint64_t kFailuresBeforeSkip = 64;
// The largest step skipped at once (32 MiB).
const uint64_t kLargestSkipSectors = 65536;

class IStorageDevice;
// Reads count sectors of device into buffer keeping every sector that reads:
// those that do not are zero-filled and listed in unreadable (0-based within
// the request), whether the device below split the request itself (and noted
// them) or refused it whole (then it is read again a sector at a time). TRUE
// when every sector was read.
BOOL ReadSectorsKeepingGood(IStorageDevice* device, uint8_t* buffer, uint64_t first, uint64_t count,
                            CSectorRangeList* unreadable);
