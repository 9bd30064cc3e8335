#include "storage/unreadable_sectors.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/thread_owned.h"
#include "storage/storage_device.h"

void CSectorRangeList::Add(uint64_t first, uint64_t count) {
  if (count == 0) return;
  if (first > ~0ULL - count) count = ~0ULL - first;
  uint64_t end = first + count;
  // The first range that ends at or after first.
  auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                             [](const SectorRange& r, uint64_t s) { return r.first + r.count < s; });
  // Merge every range that touches [first, end).
  auto last = it;
  while (last != m_ranges.end() && last->first <= end) {
    first = std::min(first, last->first);
    end = std::max(end, last->first + last->count);
    m_sectors -= last->count;
    ++last;
  }
  it = m_ranges.erase(it, last);
  m_ranges.insert(it, SectorRange{first, end - first});
  m_sectors += end - first;
}

std::string CSectorRangeList::ToText() const {
  std::string text;
  char line[64];
  for (const SectorRange& r : m_ranges) {
    if (r.count == 1)
      std::snprintf(line, sizeof line, "%" PRIu64 "\r\n", r.first);
    else
      std::snprintf(line, sizeof line, "%" PRIu64 "-%" PRIu64 "\r\n", r.first, r.first + r.count - 1);
    text += line;
  }
  return text;
}

uint64_t CSectorRangeList::SectorsAlsoIn(const CSectorRangeList& other) const {
  uint64_t both = 0;
  auto a = m_ranges.begin();
  auto b = other.m_ranges.begin();
  while (a != m_ranges.end() && b != other.m_ranges.end()) {
    const uint64_t from = std::max(a->first, b->first);
    const uint64_t aEnd = a->first + a->count, bEnd = b->first + b->count;
    const uint64_t to = std::min(aEnd, bEnd);
    if (from < to) both += to - from;
    if (aEnd < bEnd)
      ++a;
    else
      ++b;
  }
  return both;
}

void CSectorRangeList::Clear() {
  m_ranges.clear();
  m_sectors = 0;
}

namespace {

struct NotedMemory {
  const uint8_t* at;
  uint64_t sectors;
};

// Bounded: a reader that never resets (a tree build over a dead disk) keeps
// the count but not every place.
const size_t kMostNotes = 65536;

struct ThreadNotes {
  std::vector<NotedMemory> places;
  uint64_t count = 0;
  const void* chargedTo = nullptr;
};

std::atomic<uint64_t> g_allThreads{0};

// Sectors charged to a device, by device, and to any device.
struct Charges {
  std::mutex lock;
  std::map<const void*, uint64_t> byDevice;
  uint64_t all = 0;
};
Charges& TheCharges() {
  static Charges charges;
  return charges;
}

ThreadNotes& Notes() { return ThreadOwned<ThreadNotes>(); }

}  // namespace

namespace UnreadableNotes {

void Reset() {
  ThreadNotes& n = Notes();
  n.places.clear();
  n.count = 0;
}

uint64_t Count() { return Notes().count; }

uint64_t AllThreadsCount() { return g_allThreads.load(); }

void Note(const uint8_t* memory, uint64_t sectors) {
  if (sectors == 0) return;
  // Counted in all before it is charged: a count taken meanwhile never finds more charged than noted.
  g_allThreads += sectors;
  if (const void* device = Notes().chargedTo) {
    Charges& c = TheCharges();
    std::lock_guard<std::mutex> hold(c.lock);
    c.byDevice[device] += sectors;
    c.all += sectors;
  }
  NoteAgain(memory, sectors);
}

ChargedTo::ChargedTo(const void* device) : m_before(Notes().chargedTo) { Notes().chargedTo = device; }

ChargedTo::~ChargedTo() { Notes().chargedTo = m_before; }

uint64_t ChargedCount(const void* device) {
  Charges& c = TheCharges();
  std::lock_guard<std::mutex> hold(c.lock);
  if (!device) return c.all;
  auto it = c.byDevice.find(device);
  return it == c.byDevice.end() ? 0 : it->second;
}

void NoteAgain(const uint8_t* memory, uint64_t sectors) {
  if (sectors == 0) return;
  ThreadNotes& n = Notes();
  n.count += sectors;
  if (!n.places.empty()) {
    NotedMemory& back = n.places.back();
    if (back.at + back.sectors * kSectorSize == memory) {
      back.sectors += sectors;
      return;
    }
  }
  if (n.places.size() < kMostNotes) n.places.push_back(NotedMemory{memory, sectors});
}

CSectorRangeList InBuffer(const uint8_t* buffer, uint64_t sectors) {
  CSectorRangeList inside;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t end = begin + sectors * kSectorSize;
  for (const NotedMemory& m : Notes().places) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(m.at);
    const uintptr_t b = a + m.sectors * kSectorSize;
    if (b <= begin || a >= end) continue;
    const uintptr_t from = std::max(a, begin), to = std::min(b, end);
    inside.Add((from - begin) / kSectorSize, (to - from + kSectorSize - 1) / kSectorSize);
  }
  return inside;
}

}  // namespace UnreadableNotes

CUnreadableSectorsLog::CUnreadableSectorsLog(const char* what, const void* device)
    : m_what(what),
      m_device(device),
      m_start(UnreadableNotes::AllThreadsCount()),
      m_chargedStart(device ? UnreadableNotes::ChargedCount(nullptr) : 0),
      m_ownChargedStart(device ? UnreadableNotes::ChargedCount(device) : 0) {}

uint64_t CUnreadableSectorsLog::Count() const {
  if (!m_device) return UnreadableNotes::AllThreadsCount() - m_start;
  const uint64_t own = UnreadableNotes::ChargedCount(m_device) - m_ownChargedStart;
  const uint64_t elsewhere = UnreadableNotes::ChargedCount(nullptr) - m_chargedStart - own;
  const uint64_t all = UnreadableNotes::AllThreadsCount() - m_start;
  return elsewhere > all ? 0 : all - elsewhere;
}

CUnreadableSectorsLog::~CUnreadableSectorsLog() {
  const uint64_t n = Count();
  if (n > 0) LogInfo("%" PRIu64 " unreadable sectors were read as zeros while %s.", n, m_what);
}

namespace {

// A plain value: nothing for the thread's end to destroy.
thread_local uint64_t g_streamOfThread = 0;
std::atomic<uint64_t> g_lastStream{0};

// Runs of failures kept per device: more than the saver's writers.
const size_t kStreaksKept = 32;

}  // namespace

CReadStream::CReadStream() : m_id(++g_lastStream), m_before(g_streamOfThread) { g_streamOfThread = m_id; }

CReadStream::CReadStream(uint64_t id) : m_id(id), m_before(g_streamOfThread) { g_streamOfThread = id; }

CReadStream::~CReadStream() { g_streamOfThread = m_before; }

uint64_t CReadStream::Current() { return g_streamOfThread; }

namespace {

typedef ReadFailureRun::Streak Streak;

void GiveUp(uint8_t* buffer, uint64_t count) {
  std::memset(buffer, 0, count * kSectorSize);
  UnreadableNotes::Note(buffer, count);
}

// Of sectors [first, first + count), those at the start that the last skip
// passed over are not tried; sectors below the skipped stretch are.
uint64_t SkippedPrefix(uint64_t first, uint64_t count, const Streak* streak) {
  if (!streak || first >= streak->resumeAt || first < streak->skipFrom) return 0;
  return std::min(count, streak->resumeAt - first);
}

// Sectors of [first, first + count) before the skipped stretch begins, when
// the request runs into it from below; count when it does not.
uint64_t BeforeSkipped(uint64_t first, uint64_t count, const Streak* streak) {
  if (!streak || first >= streak->skipFrom || streak->resumeAt <= streak->skipFrom) return count;
  return std::min(count, streak->skipFrom - first);
}

struct ReadState {
  ReadFailureRun* run;  // the device's record, or null
  Streak* streak;       // the run of this read's stream, with run
  bool ended;
};

BOOL ReadPart(const SectorTry& tryRead, uint8_t* buffer, uint64_t first, uint64_t count, ReadState* st) {
  if (count == 0 || st->ended) return count == 0;
  ReadFailureRun* run = st->run;
  Streak* streak = st->streak;
  const uint64_t below = BeforeSkipped(first, count, streak);
  if (below < count) {
    // Reads below the skipped stretch are made as asked; only the stretch is given up.
    BOOL a = ReadPart(tryRead, buffer, first, below, st);
    BOOL b = ReadPart(tryRead, buffer + below * kSectorSize, first + below, count - below, st);
    return a && b;
  }
  BOOL ok = TRUE;
  const uint64_t skipped = SkippedPrefix(first, count, streak);
  if (skipped > 0) {
    GiveUp(buffer, skipped);
    run->skipped.Add(first, skipped);
    buffer += skipped * kSectorSize;
    first += skipped;
    count -= skipped;
    ok = FALSE;
    if (count == 0) return FALSE;
  }
  const int r = tryRead(buffer, first, count);
  if (r > 0) {
    if (streak) {
      streak->failedInRow = 0;
      streak->skipStep = 0;
    }
    return ok;
  }
  if (r == 0) {
    st->ended = true;  // the end of the data, not a bad sector: the caller's rule holds
    return FALSE;
  }
  if (count > 1) {
    const uint64_t half = count / 2;
    BOOL a = ReadPart(tryRead, buffer, first, half, st);
    BOOL b = ReadPart(tryRead, buffer + half * kSectorSize, first + half, count - half, st);
    return ok && a && b;
  }
  GiveUp(buffer, 1);
  if (run) run->failed.Add(first, 1);
  if (streak && ++streak->failedInRow >= kFailuresBeforeSkip) {
    const uint64_t step =
        streak->skipStep ? std::min(streak->skipStep * 2, kLargestSkipSectors) : kFailuresBeforeSkip;
    streak->skipStep = step;
    streak->skipFrom = first + 1;
    streak->resumeAt = first + 1 + step;
    run->skippedTotal += step;
    // One more failure after the skip doubles the next one.
    streak->failedInRow = kFailuresBeforeSkip - 1;
    LogInfo("The device stopped answering at sector %" PRIu64 ": sectors %" PRIu64 " to %" PRIu64
            " are skipped unread and saved as zeros.",
            first, first + 1, first + step);
  }
  return FALSE;
}

}  // namespace

BOOL ReadKeepingGoodSectors(const SectorTry& tryRead, uint8_t* buffer, uint64_t first, uint64_t count,
                            ReadFailureRun* run) {
  ReadState st = {run, nullptr, false};
  if (!run) return ReadPart(tryRead, buffer, first, count, &st);
  // The run of this thread's stream; a stream that met no failure yet is
  // kept only once it meets one.
  const uint64_t stream = CReadStream::Current();
  std::vector<Streak>& kept = run->streaks;
  auto it = std::find_if(kept.begin(), kept.end(), [&](const Streak& s) { return s.stream == stream; });
  if (it != kept.end()) {
    st.streak = &*it;
    return ReadPart(tryRead, buffer, first, count, &st);
  }
  Streak fresh;
  fresh.stream = stream;
  st.streak = &fresh;
  const BOOL ok = ReadPart(tryRead, buffer, first, count, &st);
  if (fresh.failedInRow > 0 || fresh.resumeAt > fresh.skipFrom) {
    if (kept.size() >= kStreaksKept) kept.erase(kept.begin());  // the one kept longest
    kept.push_back(fresh);
  }
  return ok;
}

BOOL ReadSectorsKeepingGood(IStorageDevice* device, uint8_t* buffer, uint64_t first, uint64_t count,
                            CSectorRangeList* unreadable) {
  CSectorRangeList bad;
  // Sectors past the device's end (when it tells one) are not asked for: they read as missing.
  const uint64_t total = device->GetTotalSectors();
  const uint64_t inside = total == 0 ? count : first >= total ? 0 : std::min(count, total - first);
  if (inside < count) {
    std::memset(buffer + inside * kSectorSize, 0, (count - inside) * kSectorSize);
    bad.Add(inside, count - inside);
  }
  UnreadableNotes::Reset();
  BOOL ok = inside == 0 || device->ReadSectors(buffer, first, inside);
  if (!ok) {
    CSectorRangeList noted = UnreadableNotes::InBuffer(buffer, inside);
    if (noted.SectorCount() == 0) {
      // Refused whole: each sector on its own, so one bad sector costs only itself.
      for (uint64_t s = 0; s < inside; ++s)
        if (!device->ReadSectors(buffer + s * kSectorSize, first + s, 1)) bad.Add(s, 1);
    }
    for (const SectorRange& r : noted.Ranges()) bad.Add(r.first, r.count);
    for (const SectorRange& r : bad.Ranges()) std::memset(buffer + r.first * kSectorSize, 0, r.count * kSectorSize);
  }
  ok = bad.SectorCount() == 0;
  UnreadableNotes::Reset();
  if (unreadable) *unreadable = bad;
  return ok;
}
