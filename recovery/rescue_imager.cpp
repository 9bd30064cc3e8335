#include "recovery/rescue_imager.h"
#include "platform/name_text.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "storage/read_queue.h"

// ---- CRescueFileTarget

CRescueFileTarget::CRescueFileTarget(const std::string& path) {
  m_file = CreateFileByName(NameOfAnsiPath(path.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

CRescueFileTarget::~CRescueFileTarget() {
  if (IsOpen()) CloseHandle(m_file);
}

bool CRescueFileTarget::SetLength(uint64_t sectors) {
  if (!IsOpen()) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_file, &size)) return false;
  const uint64_t want = sectors * kSectorSize;
  // A new (empty) copy grown to its length holds zeros wherever nothing was
  // written: zeros read need not be written there (the copy stays sparse).
  m_zeroUnwritten = size.QuadPart == 0;
  if (static_cast<uint64_t>(size.QuadPart) == want) return true;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(want);
  return SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) && SetEndOfFile(m_file);
}

namespace {
bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }
}  // namespace

bool CRescueFileTarget::Write(uint64_t sector, const uint8_t* data, uint64_t count) {
  if (!IsOpen()) return false;
  if (m_zeroUnwritten) {
    // Only the pieces that hold data; what lies between stays a hole.
    const uint64_t piece = 128;
    uint64_t s = 0;
    while (s < count) {
      const uint64_t n = std::min(piece, count - s);
      if (AllZero(data + s * kSectorSize, static_cast<size_t>(n * kSectorSize))) {
        s += n;
        continue;
      }
      uint64_t e = s + n;
      while (e < count) {
        const uint64_t m = std::min(piece, count - e);
        if (AllZero(data + e * kSectorSize, static_cast<size_t>(m * kSectorSize))) break;
        e += m;
      }
      if (!WriteAt(sector + s, data + s * kSectorSize, e - s)) return false;
      s = e;
    }
    return true;
  }
  return WriteAt(sector, data, count);
}

bool CRescueFileTarget::WriteAt(uint64_t sector, const uint8_t* data, uint64_t count) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(sector * kSectorSize);
  if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) return false;
  uint64_t left = count * kSectorSize;
  while (left > 0) {
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, 1u << 24));
    DWORD written = 0;
    if (!WriteFile(m_file, data, n, &written, nullptr) || written != n) return false;
    data += n;
    left -= n;
  }
  return true;
}

bool CRescueFileTarget::Flush() { return IsOpen() && FlushFileBuffers(m_file); }

// ---- CRescueWriter

CRescueWriter::CRescueWriter(IRescueTarget* target, uint32_t buffers, size_t bufferBytes)
    : m_target(target),
      m_slots(std::max<uint32_t>(buffers, 1)),
      m_batch(std::max<size_t>(m_slots / 4, 1)),
      m_slotBytes(bufferBytes),
      m_arena(m_slots * bufferBytes),
      m_queued(m_slots, false) {
  m_thread = std::thread([this] {
    lmx::MemoryUseScope use(m_use);
    Main();
  });
}

CRescueWriter::~CRescueWriter() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_work.notify_all();
  m_thread.join();
}

void CRescueWriter::Main() {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    // Woken for a few requests at once, not for each: fewer wakes, longer writes.
    m_work.wait(hold, [this] { return m_stop || (!m_jobs.empty() && (m_kick || m_jobs.size() >= m_batch)); });
    if (m_jobs.empty()) return;  // stopping, everything written
    // Whole requests that follow each other on the source and in the ring go out as one write.
    Job run = m_jobs.front();
    size_t taken = 1;
    while (taken < m_jobs.size()) {
      const Job& next = m_jobs[taken];
      const size_t lastSlot = run.slot + taken - 1;
      if (next.slot != lastSlot + 1 || next.sector != run.sector + run.count ||
          m_jobs[taken - 1].count * kSectorSize != m_slotBytes)
        break;
      run.count += next.count;
      ++taken;
    }
    m_busy = true;
    const bool skip = m_failed;
    hold.unlock();
    bool ok = false, shortOfMemory = false;
    try {
      ok = skip || m_target->Write(run.sector, m_arena.data() + run.slot * m_slotBytes, run.count);
    } catch (const std::bad_alloc&) {
      shortOfMemory = true;
    }
    hold.lock();
    m_busy = false;
    if (!ok) m_failed = true;
    if (shortOfMemory) m_shortOfMemory = true;
    for (size_t i = 0; i < taken; ++i) {
      m_queued[m_jobs.front().slot] = false;
      m_jobs.pop_front();
    }
    if (m_jobs.empty()) m_kick = false;
    m_written.notify_all();
  }
}

uint8_t* CRescueWriter::SlotWhenFree(std::unique_lock<std::mutex>& hold, size_t slot) {
  if (m_queued[slot]) {
    // Waiting for it: what is queued goes out now.
    m_kick = true;
    m_work.notify_one();
    m_written.wait(hold, [this, slot] { return !m_queued[slot]; });
  }
  return m_arena.data() + slot * m_slotBytes;
}

uint8_t* CRescueWriter::Take() {
  std::unique_lock<std::mutex> hold(m_lock);
  return SlotWhenFree(hold, m_head);
}

uint8_t* CRescueWriter::TakeAfter(const uint8_t* previous) {
  std::unique_lock<std::mutex> hold(m_lock);
  return SlotWhenFree(hold, (static_cast<size_t>(previous - m_arena.data()) / m_slotBytes + 1) % m_slots);
}

void CRescueWriter::GiveBack(uint8_t*) {}  // the slot stays the next one taken

bool CRescueWriter::Put(uint8_t* buffer, uint64_t sector, uint64_t count) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_shortOfMemory) throw std::bad_alloc();
  if (m_failed) return false;
  const size_t slot = static_cast<size_t>(buffer - m_arena.data()) / m_slotBytes;
  m_queued[slot] = true;
  m_jobs.push_back(Job{slot, sector, count});
  m_head = (slot + 1) % m_slots;
  if (m_kick || m_jobs.size() >= m_batch) m_work.notify_one();
  return true;
}

bool CRescueWriter::Flush() {
  {
    std::unique_lock<std::mutex> hold(m_lock);
    m_kick = true;
    m_work.notify_one();
    m_written.wait(hold, [this] { return m_jobs.empty() && !m_busy; });
    m_kick = false;
    if (m_shortOfMemory) throw std::bad_alloc();
    if (m_failed) return false;
  }
  return m_target->Flush();
}

bool CRescueWriter::Failed() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_failed;
}

// ---- CRescueReadAhead

// Reads of the source on threads of their own, a few under way at once,
// handed back in the order they were asked. Each read's time is taken on
// the thread that made it.
class CRescueReadAhead {
 public:
  struct Read {
    uint8_t* buffer;
    uint64_t first, count;
    int result;
    uint64_t ms;
    bool started, done;
    bool shortOfMemory;  // the read ran out of memory: no result
  };
  CRescueReadAhead(IStorageDevice* source, unsigned threads, std::function<uint64_t()> now)
      : m_source(source), m_now(std::move(now)) {
    // The threads work for the operation of the thread that reads.
    const lmx::MemoryUse use = lmx::CurrentMemoryUse();
    for (unsigned k = 0; k < threads; ++k) {
      try {
        m_threads.emplace_back([this, use] {
          lmx::MemoryUseScope scope(use);
          Main();
        });
      } catch (const std::system_error&) {
        break;  // fewer threads: fewer reads at once
      }
    }
  }
  ~CRescueReadAhead() {
    Drop();
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    m_toRead.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }
  // Main thread only from here on: nothing else adds or takes reads.
  size_t Pending() const { return m_pending; }
  bool FrontIs(uint64_t first, uint64_t count) const {
    return m_pending && m_reads.front().first == first && m_reads.front().count == count;
  }
  uint64_t BackEnd() const { return m_reads.back().first + m_reads.back().count; }
  const uint8_t* BackBuffer() const { return m_reads.back().buffer; }
  void Ask(uint8_t* buffer, uint64_t first, uint64_t count) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_reads.push_back(Read{buffer, first, count, 0, 0, false, false, false});
      ++m_pending;
    }
    m_toRead.notify_one();
  }
  // The oldest read asked, once it is done; taken off the queue. One that
  // ran out of memory throws std::bad_alloc here, on the reading thread.
  Read TakeFront() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_done.wait(hold, [this] { return m_reads.front().done; });
    const Read r = m_reads.front();
    m_reads.pop_front();
    --m_pending;
    if (r.shortOfMemory) throw std::bad_alloc();
    return r;
  }
  // Forgets every read asked; those under way are waited for.
  void Drop() {
    std::unique_lock<std::mutex> hold(m_lock);
    // The threads start reads in order: those not started are the last.
    while (!m_reads.empty() && !m_reads.back().started) m_reads.pop_back();
    m_done.wait(hold, [this] {
      for (const Read& r : m_reads)
        if (!r.done) return false;
      return true;
    });
    m_reads.clear();
    m_pending = 0;
  }

 private:
  void Main() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      Read* job = nullptr;
      m_toRead.wait(hold, [this, &job] {
        if (m_stop) return true;
        for (Read& r : m_reads)
          if (!r.started) {
            job = &r;
            return true;
          }
        return false;
      });
      if (m_stop) return;
      job->started = true;
      hold.unlock();
      const uint64_t before = m_now();
      int result = -1;
      bool shortOfMemory = false;
      try {
        result = m_source->ReadOnce(job->buffer, job->first, job->count);
      } catch (const std::bad_alloc&) {
        shortOfMemory = true;  // not a failed read: nothing is learnt of the sectors
      } catch (...) {
        result = -1;
      }
      const uint64_t after = m_now();
      hold.lock();
      // A deque keeps its other elements in place as reads come and go.
      job->result = result;
      job->shortOfMemory = shortOfMemory;
      job->ms = after - before;
      job->done = true;
      m_done.notify_one();  // only the imager's thread waits for reads
    }
  }

  IStorageDevice* m_source;
  std::function<uint64_t()> m_now;
  std::deque<Read> m_reads;
  size_t m_pending = 0;
  std::mutex m_lock;
  std::condition_variable m_toRead;  // the threads wait for a read to make
  std::condition_variable m_done;    // the imager waits for a read made
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

// ---- CRescueImager

const char kImagingOutOfMemoryText[] =
    "Not enough memory to make the whole disk image. What was read is kept: making the image again to the same "
    "file goes on from there.";

namespace {

std::vector<RescueSpan> MergeSpans(std::vector<RescueSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const RescueSpan& a, const RescueSpan& b) { return a.first < b.first; });
  std::vector<RescueSpan> out;
  for (const RescueSpan& s : spans) {
    if (s.count == 0) continue;
    if (!out.empty() && s.first <= out.back().first + out.back().count)
      out.back().count = std::max(out.back().first + out.back().count, s.first + s.count) - out.back().first;
    else
      out.push_back(s);
  }
  return out;
}

// Sorted, merged and inside [0, total).
std::vector<RescueSpan> ClipSpans(const std::vector<RescueSpan>& spans, uint64_t total) {
  std::vector<RescueSpan> in;
  for (const RescueSpan& s : spans)
    if (s.first < total) in.push_back(RescueSpan{s.first, std::min(s.count, total - s.first)});
  return MergeSpans(in);
}

}  // namespace

namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sizes as ddrescuelog prints them: decimal prefixes, truncated.
std::string SizeText(uint64_t n) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  int u = 0;
  while (n > 999999 && u < 6) {
    n /= 1000;
    ++u;
  }
  char number[40], text[48];
  std::snprintf(number, sizeof number, "%" PRIu64 " %s", n, kUnits[u]);
  std::snprintf(text, sizeof text, "%10s", number);
  return text;
}

std::string PercentText(uint64_t n, uint64_t total) {
  char text[24];
  if (total == 0 || (n * 100) % total == 0)
    std::snprintf(text, sizeof text, "%3d%%", total ? static_cast<int>(n * 100 / total) : 0);
  else
    std::snprintf(text, sizeof text, "%6.2f%%", 100.0 * static_cast<double>(n) / static_cast<double>(total));
  return text;
}

const char* PhaseName(char status) {
  switch (status) {
    case '?': return "copying";
    case '*': return "trimming";
    case '/': return "scraping";
    case '-': return "retrying";
    case 'F': return "filling";
    case 'G': return "generating";
    default: return "finished";
  }
}

}  // namespace

std::vector<char> RescueMapCells(const CRescueMap& map, uint64_t sizeBytes, size_t cells, const RescueFigures& at,
                                 const std::vector<RescueSpan>* only) {
  std::vector<char> out(cells, kCellFinished);
  if (cells == 0 || sizeBytes == 0) return out;
  auto rank = [](char c) { return c == kCellBad ? 3 : c == kCellSkipped ? 2 : c == kCellUntried ? 1 : 0; };
  // Only drawn: a double's precision is enough.
  auto cellOf = [&](uint64_t pos) {
    const double c = static_cast<double>(pos) * static_cast<double>(cells) / static_cast<double>(sizeBytes);
    return std::min(cells - 1, static_cast<size_t>(c));
  };
  const bool firstPass = at.pass == 1 && at.phase == kRescueNonTried;
  for (const RescueBlock& b : map.Blocks()) {
    if (b.pos >= sizeBytes) break;
    const uint64_t end = std::min(sizeBytes, b.pos + b.size);
    if (b.status == kRescueFinished) continue;
    // A stretch not tried behind the first pass (or after it) was skipped.
    auto mark = [&](uint64_t from, uint64_t to, char c) {
      if (from >= to) return;
      for (size_t i = cellOf(from), last = cellOf(to - 1); i <= last; ++i)
        if (rank(c) > rank(out[i])) out[i] = c;
    };
    auto markNotTried = [&](uint64_t from, uint64_t to) {
      if (!firstPass) {
        mark(from, to, kCellSkipped);
      } else {
        const uint64_t split = std::min(to, std::max(from, at.pos));
        mark(from, split, kCellSkipped);
        mark(split, to, kCellUntried);
      }
    };
    if (b.status != kRescueNonTried) {
      mark(b.pos, end, kCellBad);
    } else if (!only) {
      markNotTried(b.pos, end);
    } else {
      // Outside the areas imaged nothing is ever tried: untried, not skipped.
      mark(b.pos, end, kCellUntried);
      for (const RescueSpan& s : *only) {
        const uint64_t from = std::max(b.pos, s.first * kSectorSize);
        const uint64_t to = std::min(end, (s.first + s.count) * kSectorSize);
        if (from < to) markNotTried(from, to);
      }
    }
  }
  return out;
}

BOOL CRescueRegion::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first >= m_count) return FALSE;
  const uint64_t n = std::min(count, m_count - first);
  if (n < count) std::memset(buffer + n * kSectorSize, 0, (count - n) * kSectorSize);
  return m_device->ReadSectors(buffer, m_first + first, n) && n == count;
}

int CRescueRegion::ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first >= m_count) return 0;
  const uint64_t n = std::min(count, m_count - first);
  const int r = m_device->ReadOnce(buffer, m_first + first, n);
  return r > 0 && n < count ? 0 : r;
}

std::string CRescueImager::SummaryText(const CRescueMap& map) {
  const RescueSummary s = map.Summary();
  const uint64_t areas = s.rescuedAreas + s.nonTriedAreas + s.nonTrimmedAreas + s.nonScrapedAreas + s.badAreas;
  char line[160];
  std::string t = "\n";
  std::snprintf(line, sizeof line, "   current pos: %s,  current status: %s\n", SizeText(map.place.pos).c_str(),
                PhaseName(map.place.status));
  t += line;
  std::snprintf(line, sizeof line, "mapfile extent: %s,  in %6" PRIu64 " area(s)\n\n", SizeText(s.size).c_str(),
                areas);
  t += line;
  const struct {
    const char* name;
    uint64_t bytes, areas;
  } rows[] = {{"non-tried", s.nonTried, s.nonTriedAreas},
              {"rescued", s.rescued, s.rescuedAreas},
              {"non-trimmed", s.nonTrimmed, s.nonTrimmedAreas},
              {"non-scraped", s.nonScraped, s.nonScrapedAreas},
              {"bad-sector", s.bad, s.badAreas}};
  for (const auto& r : rows) {
    std::snprintf(line, sizeof line, "%14s: %s,  in %6" PRIu64 " area(s)  (%s)\n", r.name, SizeText(r.bytes).c_str(),
                  r.areas, PercentText(r.bytes, s.size).c_str());
    t += line;
  }
  return t;
}

CRescueImager::CRescueImager(IStorageDevice* source, IRescueTarget* target, CRescueMap* map,
                             const std::string& mapPath, const RescueOptions& options)
    : m_source(source), m_target(target), m_map(map), m_mapPath(mapPath), m_options(options), m_now(SteadyMs) {
  if (m_options.largeSectors == 0) m_options.largeSectors = 1;
  if (m_options.firstSkipSectors == 0) m_options.firstSkipSectors = 1;
  m_options.largestSkipSectors = std::max(m_options.largestSkipSectors, m_options.firstSkipSectors);
}

CRescueImager::~CRescueImager() {
  // The reads under way write into the writer's slots.
  m_ahead.reset();
  m_writer.reset();
}

int CRescueImager::PlacePass() const {
  if (m_figures.phase == kRescueNonTried) return m_figures.pass;
  return m_figures.phase == kRescueBad && m_figures.pass > 3 ? m_figures.pass - 3 : 1;
}

bool CRescueImager::SaveMap(char phase, uint64_t pos, int pass) {
  if (m_keepPlace) {
    // Imaging the first areas: the whole run's place stays where it was.
    m_map->place = m_resumePlace;
  } else {
    m_map->place.status = phase;
    m_map->place.pos = pos;
    m_map->place.pass = pass;
  }
  m_lastSaveMs = m_now();
  if (m_mapPath.empty()) return true;
  // The data the map calls finished must be on the medium before the map says so.
  if (!FlushTarget() || !m_map->Save(m_mapPath, m_comments)) {
    m_failed = true;
    return false;
  }
  return true;
}

bool CRescueImager::NextIn(uint64_t pos, char status, RescueBlock* block) const {
  const std::vector<RescueSpan>* domain = m_domain;
  for (;;) {
    if (!m_map->NextWith(pos, status, block)) return false;
    if (!domain) return true;
    // The first span that ends after the block's start.
    const uint64_t first = block->pos / kSectorSize;
    auto it = std::upper_bound(domain->begin(), domain->end(), first,
                               [](uint64_t s, const RescueSpan& d) { return s < d.first + d.count; });
    if (it == domain->end()) return false;
    const uint64_t from = std::max(block->pos, it->first * kSectorSize);
    const uint64_t to = std::min(block->pos + block->size, (it->first + it->count) * kSectorSize);
    if (from < to) {
      block->pos = from;
      block->size = to - from;
      return true;
    }
    pos = std::max(pos + 1, it->first * kSectorSize);
  }
}

bool CRescueImager::FlushTarget() {
  if (m_writer) return m_writer->Flush();
  return m_target->Flush();
}

bool CRescueImager::Tick(IRescueCallback* cb, char phase, uint64_t pos) {
  const uint64_t now = m_now();
  // The summary walks the whole map: a few times a second, and as a pass begins.
  if (m_figures.phase != phase || m_figures.pass != m_summaryPass || now - m_summaryMs >= 200 || !cb) {
    m_figures.summary = m_map->Summary();
    m_summaryMs = now;
    m_summaryPass = m_figures.pass;
  }
  m_figures.phase = phase;
  m_figures.pos = pos;
  const RescueSummary& s = m_figures.summary;
  m_figures.errorAreas = s.nonTrimmedAreas + s.nonScrapedAreas + s.badAreas;
  const uint64_t ms = now - m_startMs;
  const uint64_t gained = s.rescued > m_rescuedAtStart ? s.rescued - m_rescuedAtStart : 0;
  m_figures.bytesPerSecond = ms ? gained * 1000 / ms : 0;
  m_figures.msSinceGoodRead = now - m_lastGoodMs;
  if (cb) {
    cb->OnProgress(m_figures);
    if (cb->StopRequested()) m_cancelled = true;
  }
  if (m_cancelled) return false;
  if (m_now() - m_lastSaveMs >= m_options.flushMs && !SaveMap(phase, pos, PlacePass())) return false;
  return !m_failed;
}

int CRescueImager::TryRead(uint64_t first, uint64_t count, uint64_t* ms) {
  const size_t bytes = static_cast<size_t>(count * kSectorSize);
  uint8_t* buffer = nullptr;
  if (m_writer && count <= m_options.largeSectors) {
    buffer = m_writer->Take();
  } else {
    m_buffer.resize(bytes);
    buffer = m_buffer.data();
  }
  const bool queued = buffer != m_buffer.data();
  const uint64_t before = m_now();
  const int r = m_source->ReadOnce(buffer, first, count);
  const uint64_t after = m_now();
  if (ms) *ms = after - before;
  return Keep(buffer, queued, first, count, r, after);
}

int CRescueImager::Keep(uint8_t* buffer, bool queued, uint64_t first, uint64_t count, int result, uint64_t readAt) {
  if (result <= 0) {
    if (queued) m_writer->GiveBack(buffer);
    return result;
  }
  // Marked finished before it is written: the map on disk is saved only
  // after the writes queued before it are on the medium.
  if (queued ? !m_writer->Put(buffer, first, count)
             : (m_writer && !m_writer->Flush()) || !m_target->Write(first, buffer, count)) {
    m_failed = true;
    return -1;
  }
  m_lastGoodMs = readAt;
  m_map->Set(first * kSectorSize, count * kSectorSize, kRescueFinished);
  return 1;
}

int CRescueImager::CopyRead(uint64_t first, uint64_t count, uint64_t end, bool ahead, uint64_t* ms) {
  if (!m_ahead) return TryRead(first, count, ms);
  // Reads ahead that the pass no longer wants (it skipped) are not used.
  if (m_ahead->Pending() && !m_ahead->FrontIs(first, count)) m_ahead->Drop();
  if (ahead) {
    // This request and those after it in the area, up to the depth.
    uint64_t next = m_ahead->Pending() ? m_ahead->BackEnd() : first;
    while (m_ahead->Pending() < m_depth && next < end) {
      const uint64_t n = std::min<uint64_t>(m_options.largeSectors, end - next);
      uint8_t* buffer = m_ahead->Pending() ? m_writer->TakeAfter(m_ahead->BackBuffer()) : m_writer->Take();
      m_ahead->Ask(buffer, next, n);
      next += n;
    }
  }
  // One at a time: on this thread, once the reads already under way are used.
  if (!m_ahead->Pending()) return TryRead(first, count, ms);
  const CRescueReadAhead::Read r = m_ahead->TakeFront();
  *ms = r.ms;
  return Keep(r.buffer, true, first, count, r.result, m_now());
}

bool CRescueImager::TrySector(uint64_t sector) {
  const int r = TryRead(sector, 1, nullptr);
  if (r > 0) return true;
  if (!m_failed) m_map->Set(sector * kSectorSize, kSectorSize, kRescueBad);
  return false;
}

bool CRescueImager::CopyPass(int pass, bool skipping, IRescueCallback* cb) {
  m_figures.pass = pass;
  uint64_t sector = !m_domain && pass == 1 && m_map->place.status == kRescueNonTried && m_map->place.pass == 1
                        ? m_map->place.pos / kSectorSize
                        : 0;
  uint64_t step = 0;
  // The pass's good reads: what is usual for this disk.
  const uint64_t kUsualAfterReads = 16;
  uint64_t goodReads = 0, goodBytes = 0, goodMs = 0;
  // After a failed read (or in pass 1 a slow one, which it skips), one
  // request at a time until one reads well.
  bool alone = false;
  RescueBlock b;
  while (sector < m_total && NextIn(sector * kSectorSize, kRescueNonTried, &b)) {
    const uint64_t first = b.pos / kSectorSize;
    const uint64_t end = std::min(m_total, (b.pos + b.size + kSectorSize - 1) / kSectorSize);
    if (first >= end) break;
    const uint64_t n = std::min<uint64_t>(m_options.largeSectors, end - first);
    uint64_t ms = 0;
    const int r = CopyRead(first, n, end, !alone, &ms);
    if (m_failed) return false;
    // Slower than the limit for its size, or far slower than the pass's good
    // reads (once there are enough of them): the drive is struggling there.
    const uint64_t bytes = n * kSectorSize;
    const bool slower = m_options.slowerThanUsual && goodReads >= kUsualAfterReads && ms >= m_options.leastSlowMs &&
                        ms * goodBytes > m_options.slowerThanUsual * bytes * std::max<uint64_t>(goodMs, 1);
    const bool slow = r > 0 && (ms * 65536 > m_options.slowMsPer64K * bytes || slower);
    alone = r <= 0 || (skipping && slow);
    if (r > 0 && !slow) {
      ++goodReads;
      goodBytes += bytes;
      goodMs += ms;
    }
    if (r <= 0) m_map->Set(first * kSectorSize, n * kSectorSize, kRescueNonTrimmed);
    sector = first + n;
    if (skipping && (r <= 0 || slow)) {
      step = step ? std::min(step * 2, m_options.largestSkipSectors) : m_options.firstSkipSectors;
      sector = std::min(m_total, sector + step);
      if (slow) m_figures.slowSkips = true;
    } else if (r > 0) {
      step = 0;
    }
    if (!Tick(cb, kRescueNonTried, sector * kSectorSize)) return false;
  }
  if (m_ahead) m_ahead->Drop();
  // The next run goes on with the pass after this one.
  return pass == 1 ? SaveMap(kRescueNonTried, 0, 2) : SaveMap(kRescueNonTrimmed, 0, 1);
}

bool CRescueImager::TrimPass(IRescueCallback* cb) {
  m_figures.pass = 3;
  RescueBlock b;
  uint64_t pos = 0;
  while (NextIn(pos, kRescueNonTrimmed, &b)) {
    const uint64_t first = b.pos / kSectorSize;
    const uint64_t end = std::min(m_total, (b.pos + b.size + kSectorSize - 1) / kSectorSize);
    pos = b.pos + b.size;
    if (first >= end) {
      m_map->Set(b.pos, b.size, kRescueBad);  // past the source's end
      continue;
    }
    // Forwards from its start up to the first failure...
    uint64_t s = first;
    while (s < end && TrySector(s)) {
      ++s;
      if (!Tick(cb, kRescueNonTrimmed, s * kSectorSize)) return false;
    }
    if (m_failed) return false;
    // ...then backwards from its end up to the next.
    uint64_t e = end;
    while (e > s + 1 && TrySector(e - 1)) {
      --e;
      if (!Tick(cb, kRescueNonTrimmed, e * kSectorSize)) return false;
    }
    if (m_failed) return false;
    if (e > s + 1 && e < end) {
      // e - 1 failed backwards: what lies between the two failures is left to scraping.
      m_map->Set((s + 1) * kSectorSize, (e - 1 - (s + 1)) * kSectorSize, kRescueNonScraped);
    } else if (e > s + 1) {
      m_map->Set((s + 1) * kSectorSize, (e - (s + 1)) * kSectorSize, kRescueNonScraped);
    }
    if (!Tick(cb, kRescueNonTrimmed, pos)) return false;
  }
  return SaveMap(kRescueNonScraped, 0, 1);
}

bool CRescueImager::ScrapePass(IRescueCallback* cb) {
  m_figures.pass = 3;
  RescueBlock b;
  uint64_t pos = 0;
  while (NextIn(pos, kRescueNonScraped, &b)) {
    const uint64_t first = b.pos / kSectorSize;
    const uint64_t end = std::min(m_total, (b.pos + b.size + kSectorSize - 1) / kSectorSize);
    if (first >= end) {
      m_map->Set(b.pos, b.size, kRescueBad);
      pos = b.pos + b.size;
      continue;
    }
    for (uint64_t s = first; s < end; ++s) {
      TrySector(s);
      if (m_failed || !Tick(cb, kRescueNonScraped, (s + 1) * kSectorSize)) return false;
    }
    pos = end * kSectorSize;
  }
  return SaveMap(kRescueBad, 0, 1);
}

bool CRescueImager::RetryPass(int retry, IRescueCallback* cb) {
  m_figures.pass = 3 + retry;
  uint64_t pos = m_map->place.status == kRescueBad && m_map->place.pass == retry ? m_map->place.pos : 0;
  RescueBlock b;
  while (NextIn(pos, kRescueBad, &b)) {
    const uint64_t first = b.pos / kSectorSize;
    const uint64_t end = std::min(m_total, (b.pos + b.size + kSectorSize - 1) / kSectorSize);
    if (first >= end) break;
    for (uint64_t s = first; s < end; ++s) {
      TrySector(s);
      if (m_failed || !Tick(cb, kRescueBad, (s + 1) * kSectorSize)) return false;
    }
    pos = end * kSectorSize;
  }
  return SaveMap(kRescueBad, 0, retry + 1);
}

CRescueImager::Result CRescueImager::Run(IRescueCallback* callback) {
  m_total = m_source->GetTotalSectors();
  m_failed = m_cancelled = false;
  bool ok = true;
  try {
    if (m_map->Size() < m_total * kSectorSize)
      m_map->Set(m_map->Size(), m_total * kSectorSize - m_map->Size(), kRescueNonTried);
    m_startMs = m_lastSaveMs = m_lastGoodMs = m_now();
    m_rescuedAtStart = m_map->Summary().rescued;
    m_buffer.reserve(static_cast<size_t>(m_options.largeSectors) * kSectorSize);
    if (m_options.writeBuffers > 0)
      m_writer.reset(new CRescueWriter(m_target, m_options.writeBuffers,
                                       static_cast<size_t>(m_options.largeSectors) * kSectorSize));
    // Reads beside each other only where the source allows them, each into a
    // slot of its own.
    m_depth = 1;
    if (m_writer && m_source->ReadsOnceBeside())
      m_depth = m_options.readQueueDepth ? std::min(m_options.readQueueDepth, kMostReadQueueDepth)
                                         : ReadQueueDepthFor(false);
    m_depth = std::min(m_depth, std::max<uint32_t>(m_options.writeBuffers, 1));
    m_ahead.reset();
    if (m_depth > 1) {
      m_ahead.reset(new CRescueReadAhead(m_source, m_depth, m_now));
      m_depth = m_ahead->Threads();
      if (m_depth <= 1) m_ahead.reset();
    }
    // Where the last run stopped: a later pass never goes back to an earlier one
    // but pass 2, which takes every stretch still not tried.
    const RescuePlace at = m_map->place;
    m_resumePlace = at;
    ok = RunPasses(callback, at);
    if (ok) ok = SaveMap(kRescueFinished, 0, 1);
    m_domain = nullptr;
    m_keepPlace = false;
    Tick(nullptr, m_map->place.status, m_map->place.pos);
  } catch (const std::bad_alloc&) {
    return StopShortOfMemory();
  }
  if (!m_failed && !ok) {
    // Stopped by the user: where it stood is kept for the next run.
    SaveMap(m_figures.phase, m_figures.pos, PlacePass());
    if (!m_failed) {
      m_ahead.reset();
      m_writer.reset();
      return kCancelled;
    }
  }
  // Everything queued is written (or failed) before the caller reads the target.
  m_ahead.reset();
  if (m_writer && !m_writer->Flush()) m_failed = true;
  m_writer.reset();
  return m_failed ? kFailed : kDone;
}

CRescueImager::Result CRescueImager::StopShortOfMemory() {
  // The reads under way end first (they write into the writer's slots); then
  // what was queued is written, and the map says what the copy holds.
  m_ahead.reset();
  bool written = true;
  try {
    written = !m_writer || m_writer->Flush();
  } catch (const std::bad_alloc&) {
    written = false;  // the map saved last still says what the copy holds
  }
  m_writer.reset();
  std::vector<uint8_t>().swap(m_buffer);
  if (written) {
    lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);  // what the imaging held is given back by now
    SaveMap(m_figures.phase, m_figures.pos, PlacePass());
  }
  m_domain = nullptr;
  m_keepPlace = false;
  return kOutOfMemory;
}

bool CRescueImager::RunPasses(IRescueCallback* callback, const RescuePlace& at) {
  bool ok = true;
  // The first areas, each group through passes 1 to 3; a stop there keeps
  // the place, so the next run does them again (quickly: what is finished is
  // not read) and goes on with the whole run as it stood.
  std::vector<std::vector<RescueSpan>> groups;
  for (const std::vector<RescueSpan>& g : m_options.firstAreas) groups.push_back(ClipSpans(g, m_total));
  m_keepPlace = true;
  for (const std::vector<RescueSpan>& g : groups) {
    if (!ok || g.empty()) continue;
    m_domain = &g;
    if (ok) ok = CopyPass(1, true, callback);
    if (ok) ok = CopyPass(2, false, callback);
    if (ok) ok = TrimPass(callback);
    if (ok) ok = ScrapePass(callback);
  }
  std::vector<RescueSpan> all;
  if (m_options.onlyFirstAreas) {
    for (const std::vector<RescueSpan>& g : groups) all.insert(all.end(), g.begin(), g.end());
    all = MergeSpans(all);
    m_domain = &all;
  } else {
    m_domain = nullptr;
    m_keepPlace = false;
  }
  const int phase = at.status == kRescueNonTried     ? (at.pass <= 1 ? 0 : 1)
                    : at.status == kRescueNonTrimmed ? 2
                    : at.status == kRescueNonScraped ? 3
                    : at.status == kRescueBad        ? 4
                                                     : 5;
  if (ok && phase <= 0) ok = CopyPass(1, true, callback);
  if (ok && phase <= 1) ok = CopyPass(2, false, callback);
  if (ok && phase <= 2) ok = TrimPass(callback);
  if (ok && phase <= 3) ok = ScrapePass(callback);
  const int firstRetry = phase == 4 && at.pass >= 1 ? at.pass : 1;
  for (int r = phase == 5 ? 1 : firstRetry; ok && r <= m_options.retryPasses; ++r) ok = RetryPass(r, callback);
  // With only the first areas imaged, the rest is still to be tried by a later whole run.
  if (ok && m_options.onlyFirstAreas) m_resumePlace = RescuePlace();
  m_domain = nullptr;  // the spans above end here
  return ok;
}
