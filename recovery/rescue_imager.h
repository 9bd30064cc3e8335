// Imaging a failing disk in passes, the easy areas first, keeping a rescue
// map (storage/rescue_map.h) that a later run resumes from:
//   pass 1  large requests forwards; a failed request is marked not trimmed,
//           and a failed or slow one makes the run skip ahead in growing
//           steps (the skipped stretch stays not tried);
//   pass 2  the skipped stretches, large requests, no skipping;
//   pass 3  each failed area sector by sector from its start forwards and
//           from its end backwards up to the first failure (trimming), then
//           what lies between, a sector at a time (scraping);
//   retries the bad sectors again, a given number of passes.
// The map is written (to a temporary file, then renamed) at least every
// flush interval and at the end of every pass.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_use.h"
#include "platform/win32.h"
#include "storage/rescue_map.h"
#include "storage/storage_device.h"

// Sectors [first, first + count).
struct RescueSpan {
  uint64_t first;
  uint64_t count;
};

struct RescueOptions {
  uint32_t largeSectors = 128;   // a pass-1 and pass-2 request (64 KiB)
  uint64_t slowMsPer64K = 1000;  // a pass-1 read slower than this per 64 KiB counts as trouble
  // So does one that takes at least leastSlowMs and is this many times slower
  // than the pass's good reads so far (0: only the limit above): a disk that
  // reads 64 KiB in a fraction of a millisecond and then takes 20 ms a read
  // is struggling there, however far below the limit.
  uint32_t slowerThanUsual = 10;
  uint64_t leastSlowMs = 10;
  int retryPasses = 0;
  uint64_t flushMs = 30000;
  uint64_t firstSkipSectors = 128;        // the first step skipped after trouble
  uint64_t largestSkipSectors = 2097152;  // 1 GiB
  // Requests read ahead of the writes to the target (a writer thread takes
  // them); 0 writes each on the reading thread.
  uint32_t writeBuffers = 32;
  // Pass 1 and pass 2 requests under way at once, read ahead of the one
  // looked at; 0: the read queue's depth when the source can try reads
  // beside each other (ReadsOnceBeside), else 1. At most writeBuffers; 1 without a writer thread.
  uint32_t readQueueDepth = 0;
  // Areas imaged first, one group after the other, each through passes 1
  // to 3 before the next begins (the file system's metadata, then its
  // data); then the whole source, or with onlyFirstAreas nothing more.
  std::vector<std::vector<RescueSpan>> firstAreas;
  bool onlyFirstAreas = false;
};

// Where the rescued sectors go, at their own positions.
class IRescueTarget {
 public:
  virtual ~IRescueTarget() {}
  virtual bool Write(uint64_t sector, const uint8_t* data, uint64_t count) = 0;
  // Everything written so far on the medium: called before the map is saved.
  virtual bool Flush() = 0;
};

// A raw image file, made when missing and kept as it is when it exists (a resumed run).
class CRescueFileTarget : public IRescueTarget {
 public:
  explicit CRescueFileTarget(const std::string& path);
  ~CRescueFileTarget() override;
  bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
  // The file's length made exactly sectors x 512 (the source's size).
  bool SetLength(uint64_t sectors);
  // In a copy that SetLength made from nothing, stretches of zeros are not
  // written: they are holes already, and a sparse copy costs less to write
  // and flush.
  bool Write(uint64_t sector, const uint8_t* data, uint64_t count) override;
  bool Flush() override;

 private:
  bool WriteAt(uint64_t sector, const uint8_t* data, uint64_t count);
  HANDLE m_file;
  bool m_zeroUnwritten = false;
};

struct RescueFigures {
  int pass = 1;                  // 1, 2, 3, then 4 + the retry pass
  char phase = kRescueNonTried;  // the status line's current_status
  uint64_t pos = 0;              // byte position being read
  RescueSummary summary;
  uint64_t bytesPerSecond = 0;  // rescued this run over its time
  uint64_t msSinceGoodRead = 0;
  uint64_t errorAreas = 0;  // areas failed and not finished: * / and -
  bool slowSkips = false;   // a skip was made for a slow read
};

// The map as a row of cells, each the worst of what it covers: bad (failed
// in any way) before skipped (not tried, behind the first pass or after it)
// before untried (ahead of the first pass) before finished.
enum RescueCell : char { kCellFinished = '+', kCellBad = '-', kCellSkipped = 's', kCellUntried = '?' };
// With only, the sectors imaged (the rest never tried) are those spans.
std::vector<char> RescueMapCells(const CRescueMap& map, uint64_t sizeBytes, size_t cells, const RescueFigures& at,
                                 const std::vector<RescueSpan>* only = nullptr);

// A window of sectors [first, first + count) of a device as a device of its own.
class CRescueRegion : public IStorageDevice {
 public:
  CRescueRegion(IStorageDevice* device, uint64_t first, uint64_t count)
      : m_device(device), m_first(first), m_count(count) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_count; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  bool ReadsBeside() override { return m_device->ReadsBeside(); }
  bool ReadsOnceBeside() override { return m_device->ReadsOnceBeside(); }

 private:
  IStorageDevice* m_device;
  uint64_t m_first, m_count;
};

class IRescueCallback {
 public:
  virtual ~IRescueCallback() {}
  virtual bool StopRequested() = 0;
  // After every request.
  virtual void OnProgress(const RescueFigures& figures) = 0;
};

// Writes to a target on a thread of its own, so that reading the next
// requests overlaps writing the last ones: a ring of a few request-sized slots in
// one block, taken in turn, so that requests that follow each other go out
// as one write. A failed write is sticky and told at the next call. The
// thread works for the operation of the thread that made the writer: a write
// it had no memory for throws std::bad_alloc from the next Put or Flush.
class CRescueWriter {
 public:
  CRescueWriter(IRescueTarget* target, uint32_t buffers, size_t bufferBytes);
  ~CRescueWriter();
  // The next slot to read a request into; waits until it is written.
  uint8_t* Take();
  // The slot after one taken and not yet queued, for the request after it.
  uint8_t* TakeAfter(const uint8_t* previous);
  // Queues the slot's first count sectors for sector; false after a failed write.
  bool Put(uint8_t* buffer, uint64_t sector, uint64_t count);
  void GiveBack(uint8_t* buffer);  // a slot taken and not written
  // Every queued write done and the target flushed; false when any failed.
  bool Flush();
  bool Failed();

 private:
  struct Job {
    size_t slot;
    uint64_t sector, count;
  };
  void Main();
  uint8_t* SlotWhenFree(std::unique_lock<std::mutex>& hold, size_t slot);
  IRescueTarget* m_target;
  size_t m_slots, m_batch, m_slotBytes;
  std::vector<uint8_t> m_arena;
  std::vector<bool> m_queued;  // per slot: waiting or being written
  size_t m_head = 0;           // the slot Take gives next
  std::deque<Job> m_jobs;
  std::mutex m_lock;
  std::condition_variable m_work;     // the writer waits for requests
  std::condition_variable m_written;  // the others wait for slots or for everything written
  bool m_busy = false, m_failed = false, m_stop = false;
  bool m_shortOfMemory = false;  // a write ran out of memory (m_failed too)
  bool m_kick = false;  // someone waits: write what is queued without waiting for more
  const lmx::MemoryUse m_use = lmx::CurrentMemoryUse();
  std::thread m_thread;
};

class CRescueReadAhead;

// What the user is told of an imaging that ran out of memory.
extern const char kImagingOutOfMemoryText[];

class CRescueImager {
 public:
  // The map must already cover the source (Reset to its size, or loaded
  // from the last run); mapPath empty keeps it in memory only.
  CRescueImager(IStorageDevice* source, IRescueTarget* target, CRescueMap* map, const std::string& mapPath,
                const RescueOptions& options);
  ~CRescueImager();
  // Milliseconds of a steady clock (tests give their own).
  void SetClock(std::function<uint64_t()> nowMs) { m_now = std::move(nowMs); }
  // The status line's comments written with the map.
  void SetComments(const std::vector<std::string>& comments) { m_comments = comments; }
  enum Result { kFailed = -1, kCancelled = 0, kDone = 1, kOutOfMemory = 2 };
  // Runs the passes from where the map stands. kFailed when a write to the
  // target or the map failed. kOutOfMemory when memory ran out on this
  // thread or the imager's own (they work for this thread's operation): as
  // at a stop, what was written is kept and the map says so.
  Result Run(IRescueCallback* callback);
  const RescueFigures& Figures() { return m_figures; }
  // Bytes of each map block status, the counts ddrescuelog -t prints.
  static std::string SummaryText(const CRescueMap& map);

 private:
  bool CopyPass(int pass, bool skipping, IRescueCallback* cb);
  bool TrimPass(IRescueCallback* cb);
  bool ScrapePass(IRescueCallback* cb);
  bool RetryPass(int retry, IRescueCallback* cb);
  // One try of sectors [first, first + count): 1 read and stored, 0 past the
  // end of the data, -1 failed; *ms how long it took.
  int TryRead(uint64_t first, uint64_t count, uint64_t* ms);
  // A copy pass's request, read ahead with the ones after it up to end
  // while ahead; a request read ahead that is not the one asked is dropped.
  int CopyRead(uint64_t first, uint64_t count, uint64_t end, bool ahead, uint64_t* ms);
  // What a read into buffer gave: queued for the target and marked finished when read.
  int Keep(uint8_t* buffer, bool queued, uint64_t first, uint64_t count, int result, uint64_t readAt);
  bool TrySector(uint64_t sector);  // true read; marks the map either way
  bool Tick(IRescueCallback* cb, char phase, uint64_t pos);
  bool SaveMap(char phase, uint64_t pos, int pass);
  bool FlushTarget();
  // The next block at or after pos with the status, clipped to the areas being imaged.
  bool NextIn(uint64_t pos, char status, RescueBlock* block) const;
  int PlacePass() const;  // the status line's pass for where the run stands

  IStorageDevice* m_source;
  IRescueTarget* m_target;
  CRescueMap* m_map;
  std::string m_mapPath;
  RescueOptions m_options;
  std::function<uint64_t()> m_now;
  std::vector<std::string> m_comments;
  std::vector<uint8_t> m_buffer;
  std::unique_ptr<CRescueWriter> m_writer;            // null: writes on this thread
  std::unique_ptr<CRescueReadAhead> m_ahead;          // null: reads on this thread
  unsigned m_depth = 1;
  const std::vector<RescueSpan>* m_domain = nullptr;  // null: the whole source
  bool m_keepPlace = false;
  RescuePlace m_resumePlace;
  RescueFigures m_figures;
  uint64_t m_total = 0;  // sectors
  uint64_t m_startMs = 0, m_lastSaveMs = 0, m_lastGoodMs = 0, m_rescuedAtStart = 0, m_summaryMs = 0;
  int m_summaryPass = 0;
  bool m_failed = false, m_cancelled = false;
  // Runs the passes; false when they stopped.
  bool RunPasses(IRescueCallback* callback, const RescuePlace& at);
  Result StopShortOfMemory();
};
